// The plates-served screen: the global and the personal graph.

#include "AppHarness.h"

#include "screens/PlatesServedViewController.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using json::Value;

constexpr long kPlatesServedMenuRow = 3;

using harness::field;
using harness::viewIn;

// GoogleTest builds a new fixture for every test, so each one gets its own app and begins on a
// newly opened plates-served screen.
class PlatesServed : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.event(R"({"type":"tap","target":"menuButton"})");
        // The menu has to be open before its row is chosen. The scope says that the table meant is
        // the one in the menu.
        app.event(R"({"type":"selectRow","target":"tableView","row":)" + std::to_string(kPlatesServedMenuRow) + R"(,"scope":"menu"})");
    }
    // Takes a new snapshot on each call, so call it again after an event. The result is returned
    // by value because the snapshot it is read from ends with the call.
    Value screen()
    {
        Value s = app.snapshot();
        return field(s, "front");
    }

    harness::App app;
};

TEST_F(PlatesServed, OpensWithTheGlobalGraph)
{
    Value s = screen();
    EXPECT_EQ(field(s, "class").asString(), "PlatesServedViewController");
    EXPECT_EQ(field(s, "title").asString(), "Plates Served");
    EXPECT_EQ(field(viewIn(s, "menuButton"), "image").asString(), "ic_list_2x");
    EXPECT_EQ(field(viewIn(s, "graphImageView"), "image").asString(), "Global Graph");
    EXPECT_EQ(field(viewIn(s, "segment"), "segments").dump(), R"(["Global","Personal"])");
    EXPECT_EQ(field(viewIn(s, "segment"), "selectedIndex").asNumber(), 0);
}

TEST_F(PlatesServed, TheSegmentSwitchesTheGraph)
{
    struct Step {
        long index;
        const char* graph;
    };
    // Starts from the global graph and goes both ways, with 0 and 1 each chosen twice in a row, so
    // a repeated choice must leave the right picture too.
    for (const Step& step : {Step{1, "Personal Graph"}, Step{0, "Global Graph"}, Step{0, "Global Graph"}, Step{1, "Personal Graph"},
                             Step{1, "Personal Graph"}, Step{0, "Global Graph"}}) {
        SCOPED_TRACE(step.index);
        app.event(R"({"type":"segment","target":"segment","index":)" + std::to_string(step.index) + "}");
        Value s = screen();
        EXPECT_EQ(field(viewIn(s, "segment"), "selectedIndex").asNumber(), step.index);
        EXPECT_EQ(field(viewIn(s, "graphImageView"), "image").asString(), step.graph);
    }
}

TEST_F(PlatesServed, ChoosingTheSelectedSegmentAgainDoesNotRedraw)
{
    // A picture the segment would not give, so a redraw would show.
    auto* nav = dynamic_cast<UINavigationController*>(
        dynamic_cast<UIViewController*>(UIApplication::sharedApplication().keyWindow()->rootViewController())->shownChildViewController());
    // The pointers are followed on the next lines, so a failed cast has to end the test here.
    ASSERT_NE(nav, nullptr);
    auto* plates = dynamic_cast<PlatesServedViewController*>(nav->topViewController());
    ASSERT_NE(plates, nullptr);
    plates->graphImageView->setImage(UIImage::imageNamed("Personal Graph"));

    // Index 0 is selected from the start. If choosing it ran the switch again, the picture would
    // go back to "Global Graph".
    app.event(R"({"type":"segment","target":"segment","index":0})");
    EXPECT_EQ(field(viewIn(screen(), "graphImageView"), "image").asString(), "Personal Graph");
}

} // namespace
