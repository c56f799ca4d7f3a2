// The recent pickups screen: three built-in map pictures.

#include "AppHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using json::Value;
using Lines = std::vector<std::string>;

constexpr long kRecentMenuRow = 1;
constexpr long kRewardsMenuRow = 2;

using harness::field;
using harness::viewIn;

class Recent : public ::testing::Test {
protected:
    // Opens the menu, picks the row and reads the front screen from the snapshot that the second
    // event returns, so no separate snapshot is needed.
    Value openFromMenu(long row)
    {
        app.event(R"({"type":"tap","target":"menuButton"})");
        Value s = app.event(R"({"type":"selectRow","target":"tableView","row":)" + std::to_string(row) + R"(,"scope":"menu"})");
        return field(s, "front");
    }

    harness::App app;
};

TEST_F(Recent, ShowsTheThreePicturesInTheirOrderOnEveryVisit)
{
    // The order is the screen's own and not that of the times in the names: 9.23, then 9.25, then
    // 9.24. Sorting this list would break the test.
    const Lines pictures{"Screen Shot 2015-11-29 at 9.23.17 PM", "Screen Shot 2015-11-29 at 9.25.06 PM",
                         "Screen Shot 2015-11-29 at 9.24.49 PM"};
    for (int visit = 1; visit <= 2; ++visit) {
        SCOPED_TRACE(visit);
        Value s = openFromMenu(kRecentMenuRow);
        EXPECT_EQ(field(s, "class").asString(), "RecentViewController");
        EXPECT_EQ(field(s, "title").asString(), "Recent Pickups");
        EXPECT_EQ(field(viewIn(s, "menuButton"), "image").asString(), "ic_list_2x");
        // Collected first and compared as a whole, so a missing, extra or misplaced row fails as
        // well as a wrong picture.
        Lines shown;
        for (const auto& row : field(viewIn(s, "tableView"), "rows").asArray()) {
            EXPECT_EQ(field(row, "class").asString(), "RecentTableViewCell");
            EXPECT_EQ(field(row, "height").asNumber(), 180);
            shown.push_back(field(viewIn(row, "mapImage"), "image").asString());
        }
        EXPECT_EQ(shown, pictures);
        // Leaves for another screen, so that the second round really opens this one again.
        openFromMenu(kRewardsMenuRow);
    }
}

TEST_F(Recent, TappingARowTriggersNothing)
{
    openFromMenu(kRecentMenuRow);
    // Counted after the screen is open, so only lines written by the tap can make a difference.
    size_t lines = app.console().size();
    // Without the menu scope this means the table on the recent screen. No alert, no opened menu,
    // no change of screen and no console line may follow.
    Value s = app.event(R"({"type":"selectRow","target":"tableView","row":1})");
    EXPECT_TRUE(field(s, "alert").isNull());
    EXPECT_FALSE(field(field(s, "sideMenu"), "open").asBool());
    EXPECT_EQ(field(field(s, "front"), "class").asString(), "RecentViewController");
    EXPECT_EQ(app.console().size(), lines);
}

} // namespace
