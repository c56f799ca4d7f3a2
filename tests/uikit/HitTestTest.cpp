// The window's answer to "would a finger reach this view": shown, opaque
// enough, taking touches, and not under anything drawn in front that takes
// touches; across the screens containers show in their views.

#include "uikit/UIKit.h"

#include <gtest/gtest.h>

namespace {

// A container that shows one child screen in its view, behind its own subviews.
class Holder : public UIViewController {
public:
    // Not owned here: the child belongs to the controller through addChildViewController. Null
    // means that no child is shown, even if one is still attached.
    UIViewController* child = nullptr;
    UIViewController* shownChildViewController() const override { return child; }
};

// A window holding a container, which shows an inner screen with one button. The window owns the
// whole tree, so the raw pointers stay good while the scene lives and nothing is removed from it.
struct Scene {
    UIWindow window;
    Holder* holder = nullptr;
    UIViewController* inner = nullptr;
    UIView* button = nullptr;  // in the inner screen's view

    Scene()
    {
        auto h = std::make_unique<Holder>();
        holder = h.get();
        inner = holder->addChildViewController(std::make_unique<UIViewController>());
        holder->child = inner;
        // Called for the loading alone: both views exist before the button goes in and the tree is
        // handed over.
        inner->view();
        holder->view();
        // The button spans x 100 to 200 and y 300 to 340, so its centre is (150, 320). The
        // covering rows below are laid out around that point.
        auto b = std::make_unique<UIButton>(CGRectMake(100, 300, 100, 40));
        b->setIdentifier("button");
        button = inner->view()->addSubview(std::move(b));
        window.setRootViewController(std::move(h));
    }
    // The new view lands in front of its earlier siblings, so the order of calls decides what
    // covers what. The parent owns it.
    UIView* add(UIView* parent, CGRect frame, const std::string& id)
    {
        auto v = std::make_unique<UIView>(frame);
        v->setIdentifier(id);
        return parent->addSubview(std::move(v));
    }
};

// One row: a change to the fresh scene and the expected reason. A plain function pointer is enough
// because the lambdas capture nothing.
struct Case {
    const char* name;
    void (*arrange)(Scene&);
    const char* why;  // empty: the touch reaches the button
};

class Reach : public testing::TestWithParam<Case> {};

TEST_P(Reach, OfAButtonInAChildScreen)
{
    Scene scene;
    GetParam().arrange(scene);
    TouchCheck check = scene.window.reach(scene.button);
    if (std::string(GetParam().why).empty()) {
        EXPECT_TRUE(check.reaches) << check.why;
        // A touch may land on a view inside the button and still count as the button's, so
        // containment is tested, not equality. The null check has to come first.
        EXPECT_TRUE(check.landsOn && check.landsOn->isWithin(scene.button));
    } else {
        EXPECT_FALSE(check.reaches);
        // The reason is matched as a part of the message, so a row may give just the telling
        // words.
        EXPECT_NE(check.why.find(GetParam().why), std::string::npos) << check.why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reach,
    testing::Values(
        Case{"Plain", [](Scene&) {}, ""},
        Case{"ALabelInFrontTakesNoTouch",
             [](Scene& s) { s.inner->view()->addSubview(std::make_unique<UILabel>(CGRectMake(0, 0, 375, 667))); }, ""},
        Case{"AViewInsideTheButtonIsStillTheButton", [](Scene& s) { s.add(s.button, CGRectMake(0, 0, 100, 40), "inside"); }, ""},
        Case{"ALaterSibling", [](Scene& s) { s.add(s.inner->view(), CGRectMake(0, 0, 375, 667), "sheet"); },
             "covered by \"sheet\" (UIView) of UIViewController"},
        Case{"ALaterSiblingAwayFromTheCentre", [](Scene& s) { s.add(s.inner->view(), CGRectMake(0, 300, 120, 40), "corner"); }, ""},
        Case{"TheContainersOwnSubviewInFront", [](Scene& s) { s.add(s.holder->view(), CGRectMake(0, 200, 375, 300), "bar"); },
             "covered by \"bar\" (UIView) of Holder"},
        Case{"AFadedSheetDoesNotCover",
             [](Scene& s) { s.add(s.inner->view(), CGRectMake(0, 0, 375, 667), "sheet")->setAlpha(0.009); }, ""},
        Case{"ASheetJustOpaqueEnoughCovers",
             [](Scene& s) { s.add(s.inner->view(), CGRectMake(0, 0, 375, 667), "sheet")->setAlpha(0.01); }, "covered by \"sheet\""},
        Case{"ASheetThatTakesNoTouches",
             [](Scene& s) { s.add(s.inner->view(), CGRectMake(0, 0, 375, 667), "sheet")->setUserInteractionEnabled(false); }, ""},
        Case{"TheButtonHidden", [](Scene& s) { s.button->setHidden(true); }, "it is hidden"},
        Case{"TheButtonAtOpacityZero", [](Scene& s) { s.button->setAlpha(0); }, "not shown (alpha 0)"},
        Case{"TheScreenTakesNoTouches", [](Scene& s) { s.inner->view()->setUserInteractionEnabled(false); },
             "lies in \"view\" (UIView) of UIViewController, which takes no touches"},
        Case{"TheContainerHidden", [](Scene& s) { s.holder->view()->setHidden(true); }, "which is hidden"},
        Case{"TheScreenNotShown", [](Scene& s) { s.holder->child = nullptr; }, "not on the screen"},
        Case{"OutsideTheViewItIsIn", [](Scene& s) { s.button->setFrame(CGRectMake(100, 700, 100, 40)); }, "off the screen"},
        Case{"APresentedScreen",
             [](Scene& s) { s.holder->presentViewController(std::make_unique<UIViewController>(), false, nullptr); },
             "covered by \"view\" (UIView) of UIViewController"}),
    [](const auto& p) { return std::string(p.param.name); });

// Marks are worked out by markCoveredViews and do not follow later changes, so it is called again
// after each rearrangement. The sheet spans y 250 to 450, which takes in the button at 300 to 340
// and the label at 360 to 380.
TEST(Covered, OnlyTheOutermostViewOfACoveredPartIsMarked)
{
    Scene scene;
    UIView* label = scene.inner->view()->addSubview(std::make_unique<UILabel>(CGRectMake(100, 360, 100, 20)));
    UIView* sheet = scene.add(scene.inner->view(), CGRectMake(0, 250, 375, 200), "sheet");
    scene.window.markCoveredViews();
    EXPECT_TRUE(scene.button->coveredMark());
    EXPECT_TRUE(label->coveredMark());
    EXPECT_FALSE(sheet->coveredMark());
    EXPECT_FALSE(scene.inner->view()->coveredMark()) << "the screen's view is reachable above and below the sheet";

    // A panel that covers a box covers what is inside it: only the box says so.
    UIView* box = scene.add(scene.inner->view(), CGRectMake(0, 0, 375, 200), "box");
    UIView* inBox = scene.add(box, CGRectMake(10, 10, 50, 50), "inBox");
    // Added last and with the same frame as the box, so it hides the box together with its
    // content.
    scene.add(scene.inner->view(), CGRectMake(0, 0, 375, 200), "panel");
    scene.window.markCoveredViews();
    EXPECT_TRUE(box->coveredMark());
    EXPECT_FALSE(inBox->coveredMark());

    // With the sheet hidden, the next pass has to clear the marks set earlier, not just add new
    // ones.
    sheet->setHidden(true);
    scene.window.markCoveredViews();
    EXPECT_FALSE(scene.button->coveredMark());
    EXPECT_FALSE(label->coveredMark());
}

} // namespace
