/*
 * Reads a label's properties from a storyboard node and writes them to its JSON description.
 * Decoding goes through the setters, so an absent key leaves the default in place.
 */
#include "UILabel.h"

#include "ClassRegistry.h"
#include "NSCoder.h"

void UILabel::describeFields(json::Writer& w) const
{
    w.field("text", text_);
    w.key("textColor");
    textColor_.describe(w);
    w.field("textAlignment", static_cast<int>(alignment_));
    if (fontSize_)
        w.field("fontSize", *fontSize_);
    if (bold_)
        w.field("bold", true);
    w.field("numberOfLines", numberOfLines_);
}

void UILabel::decode(NSCoder& coder)
{
    UIView::decode(coder);
    if (auto t = coder.decodeString("text"))
        setText(*t);
    if (auto c = coder.decodeColor("textColor"))
        setTextColor(*c);
    if (auto a = coder.decodeNumber("textAlignment")) {
        // Checked before the cast, so a 3 is reported through the coder instead of becoming an
        // alignment that the enum does not have.
        if (*a != 0 && *a != 1 && *a != 2)
            coder.fail("textAlignment must be 0, 1 or 2");
        setTextAlignment(static_cast<NSTextAlignment>(static_cast<int>(*a)));
    }
    if (auto s = coder.decodeNumber("fontSize"))
        setFontSize(*s);
    if (auto b = coder.decodeBool("bold"))
        setBold(*b);
    if (auto n = coder.decodeNumber("numberOfLines"))
        setNumberOfLines(static_cast<int>(*n));
}

REGISTER_VIEW(UILabel)
