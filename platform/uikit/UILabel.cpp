/*
 * Declares the label's attributes, tying them to the fields they show and the setters that
 * storyboard values go through.
 */
#include "UILabel.h"

#include "ClassRegistry.h"
#include "NSCoder.h"
#include "ViewClass.h"

const ViewClass& UILabel::viewClass() const { return declaration(); }

const ViewClass& UILabel::declaration()
{
    using namespace viewproperty;
    // The JSON defaults repeat the initial values in UILabel.h, for instance [0,0,0,1] for
    // blackColor() and 1 for numberOfLines_, so change them together.
    static const ViewClass declared{"UILabel", &UIView::declaration(), {
        value<"text", &UILabel::text_, &UILabel::setText>(R"("")"),
        value<"textColor", &UILabel::textColor_, &UILabel::setTextColor>("[0,0,0,1]"),
        custom<"textAlignment">("0 left, 1 centre, 2 right", "0", {},
               [](UIView& v, NSCoder& coder, const ViewProperty& p) {
                   if (auto a = coder.decodeNumber(p.attribute)) {
                       // Tested as a number before the cast, so 1.5 is refused and not cut down to
                       // 1.
                       if (*a != 0 && *a != 1 && *a != 2)
                           coder.fail("textAlignment must be 0, 1 or 2");
                       static_cast<UILabel&>(v).setTextAlignment(static_cast<NSTextAlignment>(static_cast<int>(*a)));
                   }
               },
               [](const UIView& v, json::Writer& w, const ViewProperty& p) {
                   // Written as the same number that the decoder takes, so centre goes out as 1.
                   p.writeKey(w).value(static_cast<int>(static_cast<const UILabel&>(v).alignment_));
               }),
        optional<"fontSize", &UILabel::fontSize_, &UILabel::setFontSize>(),
        optional<"bold", &UILabel::bold_, &UILabel::setBold>(),
        value<"numberOfLines", &UILabel::numberOfLines_, &UILabel::setNumberOfLines>("1"),
    }};
    return declared;
}

REGISTER_VIEW(UILabel)
