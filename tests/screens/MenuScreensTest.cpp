// What the screens the side menu opens share: their menu button moves the
// menu, and loaded outside the container it still gets its image but has
// nothing to toggle.

#include "AppHarness.h"

#include "screens/FavoritesViewController.h"
#include "screens/PlatesServedViewController.h"
#include "screens/RecentViewController.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using json::Value;
using harness::field;

// None of the screens listed at the end uses this row, so choosing it puts a different screen in
// front.
constexpr long kRewardsMenuRow = 2;

// One line of the parameter table. The two function pointers let the shared test bodies reach
// members of a concrete screen class without naming it; as plain pointers they accept only lambdas
// that capture nothing.
struct MenuScreen {
    const char* name;
    long menuRow;
    const char* storyboardId;
    const char* className;
    UIBarButtonItem* (*menuButton)(UIViewController&);
    // What else the screen shows once loaded outside the container.
    void (*loadedAlone)(UIViewController&);
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; without it
// the struct would be printed as raw bytes.
void PrintTo(const MenuScreen& screen, std::ostream* os) { *os << screen.name; }

// The screen's menu button outlet, or nullptr when it is another class.
template <class Screen>
UIBarButtonItem* menuButtonOf(UIViewController& vc)
{
    // The pointer form yields nullptr on a mismatch instead of throwing, so the caller can report
    // the expected class by name.
    auto* screen = dynamic_cast<Screen*>(&vc);
    return screen ? screen->menuButton : nullptr;
}

class MenuScreens : public testing::TestWithParam<MenuScreen> {
protected:
    // Answers the screen in front afterwards.
    Value openFromMenu(long row)
    {
        app.event(R"({"type":"tap","target":"menuButton"})");
        // The snapshot returned by the event already shows the state after the selection, so no
        // second one is taken.
        Value s = app.event(R"({"type":"selectRow","target":"tableView","row":)" + std::to_string(row) + R"(,"scope":"menu"})");
        return field(s, "front");
    }
    // The temporary snapshot lives to the end of the full expression, long enough for the nested
    // lookups to read the flag.
    bool menuOpen() { return field(field(app.snapshot(), "sideMenu"), "open").asBool(); }

    harness::App app;
};

TEST_P(MenuScreens, TheMenuButtonAndDragMoveTheMenu)
{
    const MenuScreen& screen = GetParam();
    // Fatal, because the events below would say nothing about this screen if another one were in
    // front.
    ASSERT_EQ(field(openFromMenu(screen.menuRow), "class").asString(), screen.className);
    // Each event has to flip the menu. From closed, the run goes open, closed, open, closed, so
    // the drag to the left is tried on an open menu and the drag to the right on a closed one.
    for (const char* event : {R"({"type":"tap","target":"menuButton"})", R"({"type":"pan","dx":-80})", R"({"type":"pan","dx":80})",
                              R"({"type":"tap","target":"menuButton"})"}) {
        SCOPED_TRACE(event);
        // Read afresh each time, so that an event is judged by the change it makes and not by the
        // results of earlier ones.
        bool wasOpen = menuOpen();
        Value s = app.event(event);
        EXPECT_NE(field(field(s, "sideMenu"), "open").asBool(), wasOpen);
    }
    // Another top-level screen in front, then back: a new instance, wired again.
    openFromMenu(kRewardsMenuRow);
    ASSERT_EQ(field(openFromMenu(screen.menuRow), "class").asString(), screen.className);
    // Checks for open rather than for a flip, so choosing the row must also have left the menu
    // closed.
    EXPECT_TRUE(field(field(app.event(R"({"type":"tap","target":"menuButton"})"), "sideMenu"), "open").asBool());
}

TEST_P(MenuScreens, OutsideTheContainerTheMenuButtonGetsItsImageAndNoTarget)
{
    const MenuScreen& screen = GetParam();
    // Made straight from the storyboard and not through the menu, so no container stands above it
    // even though the harness app is running.
    auto owned = UIApplication::sharedApplication().mainStoryboard()->instantiateViewControllerWithIdentifier(screen.storyboardId);
    ASSERT_NE(owned, nullptr);
    // The view is loaded first and the appearance begun after it, so both stages have to cope with
    // having no container.
    ASSERT_NO_THROW({
        owned->view();
        owned->beginAppearance(false);
    });
    // A non-null result also proves the class, which the reference casts in the loadedAlone
    // functions rely on to avoid std::bad_cast.
    UIBarButtonItem* button = screen.menuButton(*owned);
    ASSERT_NE(button, nullptr) << "a " << screen.className << " with its menu button connected";
    ASSERT_NE(button->image(), nullptr);
    EXPECT_EQ(button->image()->name(), "ic_list_2x");
    EXPECT_EQ(button->target(), nullptr) << "no container to toggle";
    // Runs last because it inspects content that exists once the view has loaded.
    screen.loadedAlone(*owned);
}

// Three parameters and two test bodies give six tests. The values are positional and must follow
// the order of the struct's members. The last argument makes `name` the test suffix, so names must
// be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    TopLevel, MenuScreens,
    testing::Values(MenuScreen{"Recent", 1, "Recent", "RecentViewController", menuButtonOf<RecentViewController>,
                               [](UIViewController& vc) {
                                   auto& recent = dynamic_cast<RecentViewController&>(vc);
                                   EXPECT_EQ(recent.navigationController(), nullptr);
                                   EXPECT_EQ(recent.tableView->numberOfRows(), 3);
                                   EXPECT_FALSE(recent.automaticallyAdjustsScrollViewInsets());
                               }},
                    MenuScreen{"PlatesServed", 3, "PlatesServed", "PlatesServedViewController", menuButtonOf<PlatesServedViewController>,
                               [](UIViewController& vc) {
                                   auto& plates = dynamic_cast<PlatesServedViewController&>(vc);
                                   // A fatal assertion here returns from the lambda alone; it
                                   // protects the image access on the next line.
                                   ASSERT_NE(plates.graphImageView->image(), nullptr);
                                   EXPECT_EQ(plates.graphImageView->image()->name(), "Global Graph");
                               }},
                    MenuScreen{"Favorites", 4, "Favorites", "FavoritesViewController", menuButtonOf<FavoritesViewController>,
                               [](UIViewController& vc) {
                                   // Five is the length of the seed favourites, which the table
                                   // lists without any addition.
                                   EXPECT_EQ(dynamic_cast<FavoritesViewController&>(vc).tableView->numberOfRows(), 5);
                               }}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
