// Views keep their description between snapshots; every change of what a
// person sees must show in the next one.

#include "AppHarness.h"

#include "hud/ProgressHUD.h"
#include "steps/StepsContainer.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using harness::described;

// One row of the table: a fresh view, one alteration to it, and the key in its description that
// must come out different. The text in what serves only as the failure message.
struct Change {
    const char* what;
    std::function<std::unique_ptr<UIView>()> make;
    std::function<void(UIView&)> change;
    // The key need not match the setter: border, corner and clipping changes all show under
    // "layer".
    const char* field;
};

class DescriptionChanges : public testing::TestWithParam<Change> {};

// The first description makes the view keep its text. The later one can differ only if the
// alteration made the view give up what it kept, so a setter that forgets to do so fails here.
TEST_P(DescriptionChanges, ShowInTheNextDescription)
{
    auto view = GetParam().make();
    json::Value before = described(*view);
    EXPECT_EQ(described(*view).dump(), before.dump()) << "describing twice changes nothing";
    GetParam().change(*view);
    json::Value after = described(*view);
    // Comparing one field instead of the whole text keeps a row from passing because something
    // unrelated changed.
    EXPECT_NE(after[GetParam().field].dump(), before[GetParam().field].dump()) << GetParam().what;
}

// Returns a factory instead of a view, so each row builds its own object when its test runs and no
// state passes between rows.
template <class T>
std::function<std::unique_ptr<UIView>()> make()
{
    return [] { return std::unique_ptr<UIView>(std::make_unique<T>()); };
}

// Adapts a function on a concrete type to the base signature the table stores. The reference cast
// throws std::bad_cast if a row makes one type and alters another, so a mismatched row fails
// instead of touching the wrong object.
template <class T>
std::function<void(UIView&)> on(std::function<void(T&)> f)
{
    return [f](UIView& v) { f(dynamic_cast<T&>(v)); };
}

// A new visible property needs a row here to be covered. Rows hold only callables, so no view
// exists until a row's test runs.
INSTANTIATE_TEST_SUITE_P(
    EveryField, DescriptionChanges,
    testing::Values(
        Change{"frame", make<UIView>(), [](UIView& v) { v.setFrame(CGRectMake(1, 2, 3, 4)); }, "frame"},
        Change{"alpha", make<UIView>(), [](UIView& v) { v.setAlpha(0.5); }, "alpha"},
        Change{"hidden", make<UIView>(), [](UIView& v) { v.setHidden(true); }, "hidden"},
        Change{"background", make<UIView>(), [](UIView& v) { v.setBackgroundColor(UIColor::redColor()); }, "backgroundColor"},
        Change{"tint", make<UIView>(), [](UIView& v) { v.setTintColor(UIColor::redColor()); }, "tintColor"},
        Change{"border", make<UIView>(), [](UIView& v) { v.layer().setBorderWidth(2); }, "layer"},
        Change{"corner", make<UIView>(), [](UIView& v) { v.layer().setCornerRadius(4); }, "layer"},
        Change{"clipping", make<UIView>(), [](UIView& v) { v.setClipsToBounds(true); }, "layer"},
        Change{"id", make<UIView>(), [](UIView& v) { v.setIdentifier("panel"); }, "id"},
        Change{"animated change", make<UIView>(), [](UIView& v) { UIView::animateWithDuration(0.3, [&v] { v.setAlpha(0.8); }); }, "animationDuration"},
        Change{"spoken name", make<UIImageView>(), [](UIView& v) { v.setAccessibilityLabel("Lardera"); }, "accessibilityLabel"},
        Change{"heading", make<UILabel>(), [](UIView& v) { v.setAccessibilityTraits(UIAccessibilityTraitHeader); }, "accessibilityTraits"},
        Change{"button image tinted", make<UIButton>(), on<UIButton>([](UIButton& b) { b.setImage(UIImage::imageNamed("ic_favorite_3x")); }), "templateRendering"},
        Change{"label text", make<UILabel>(), on<UILabel>([](UILabel& l) { l.setText("Zola"); }), "text"},
        Change{"label colour", make<UILabel>(), on<UILabel>([](UILabel& l) { l.setTextColor(UIColor::grayColor()); }), "textColor"},
        Change{"label alignment", make<UILabel>(), on<UILabel>([](UILabel& l) { l.setTextAlignment(NSTextAlignmentRight); }), "textAlignment"},
        Change{"image", make<UIImageView>(), on<UIImageView>([](UIImageView& i) { i.setImage(UIImage::imageNamed("zola-logo")); }), "image"},
        Change{"button title", make<UIButton>(), on<UIButton>([](UIButton& b) { b.setTitle("Done"); }), "title"},
        Change{"bar item image", make<UIBarButtonItem>(), on<UIBarButtonItem>([](UIBarButtonItem& b) { b.setImage(UIImage::imageNamed("ic_list_2x")); }), "image"},
        Change{"bar item action", make<UIBarButtonItem>(), on<UIBarButtonItem>([](UIBarButtonItem& b) { b.setAction(Selector{"toggle", [](NSObject*, NSObject*) {}}); }), "action"},
        Change{"segment chosen", [] {
                   auto s = std::make_unique<UISegmentedControl>();
                   // Two segments are set so that choosing index 1 below has "Redeemed" to land
                   // on.
                   s->setSegments({"Active", "Redeemed"});
                   return std::unique_ptr<UIView>(std::move(s));
               },
               on<UISegmentedControl>([](UISegmentedControl& s) { s.choose(1); }), "selectedIndex"},
        Change{"search text", make<UISearchBar>(), on<UISearchBar>([](UISearchBar& s) { s.userChangedText("za"); }), "text"},
        Change{"keyboard down", [] {
                   auto s = std::make_unique<UISearchBar>();
                   // Typing puts the bar into editing; without it endEditing would have nothing to
                   // end and the field would stay the same.
                   s->userChangedText("za");
                   return std::unique_ptr<UIView>(std::move(s));
               },
               [](UIView& v) { v.endEditing(true); }, "editing"},
        Change{"row selected", make<UITableViewCell>(), on<UITableViewCell>([](UITableViewCell& c) { c.setSelected(true, false); }), "selected"},
        Change{"step shown", make<StepsBar>(), on<StepsBar>([](StepsBar& b) { b.setCurrentIndex(2); }), "current"},
        Change{"overlay label", make<ProgressHUD>(), on<ProgressHUD>([](ProgressHUD& h) { h.setLabelText("Waiting"); }), "label"}));

// A parent's description contains those of its children, so a change in a child must also outdate
// what the parent keeps, though no setter of the parent was called.
TEST(Description, AChildsChangeShowsThroughAnUnchangedParent)
{
    UIView parent(CGRectMake(0, 0, 100, 100));
    auto* label = parent.addSubview(std::make_unique<UILabel>());
    // The result is dropped on purpose: the call only makes the parent keep a description with the
    // label's old text.
    described(parent);
    label->setText("Free fries");
    EXPECT_EQ(described(parent)["children"][0]["text"].asString(), "Free fries");
    // The new view is already last when it is brought to the front. The move must neither lose nor
    // repeat it, so label and view give 2.
    parent.bringSubviewToFront(parent.addSubview(std::make_unique<UIView>()));
    EXPECT_EQ(described(parent)["children"].size(), 2u);
}

} // namespace
