// What a new version costs: a refresh describes anew only the views that
// were marked since the last one, and finds from those marks whether there
// is a new version at all. The menu's table and the home screen's map are
// in every snapshot from the start; the rewards and favourites screens add
// tables of their own.

#include "AppHarness.h"
#include "Snapshot.h"

#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kMenu = R"({"type":"tap","target":"menuButton"})";

std::string menuRow(int row)
{
    return R"({"type":"selectRow","target":"tableView","scope":"menu","row":)" + std::to_string(row) + "}";
}

const std::vector<std::string> kHome = {};
const std::vector<std::string> kZolaChosen = {R"({"type":"markerTap","target":"mapView","marker":"Zola"})"};
const std::vector<std::string> kRewards = {kMenu, menuRow(2)};
const std::vector<std::string> kFavourites = {kMenu, menuRow(4)};

struct Case {
    const char* what;
    const std::vector<std::string>* reach;
    // Empty: a refresh with no event.
    std::string event;
    // The views described anew by the event (and the refresh after it).
    uint64_t described;
    bool newVersion;
};

const Case kCases[] = {
    {"a refresh after nothing happened", &kHome, "", 0, false},
    {"the state the application is in already", &kHome, R"({"type":"appState","state":"active"})", 0, false},
    {"the position the device reports already", &kHome, R"({"type":"location","lat":37.4419,"lng":-122.143})", 0, false},
    {"the chosen marker chosen again", &kZolaChosen, R"({"type":"markerTap","target":"mapView","marker":"Zola"})", 0, false},
    // What lies under the open menu or an alert is only marked covered.
    {"the menu opened", &kHome, kMenu, 0, true},
    {"an alert over every screen", &kHome, R"({"type":"push","payload":{"aps":{"alert":"Leftovers at Zola"}}})", 0, true},
    {"a marker chosen: the map", &kHome, R"({"type":"markerTap","target":"mapView","marker":"Zola"})", 1, true},
    {"the device moved: the map that shows it", &kHome, R"({"type":"location","lat":37.45,"lng":-122.15})", 1, true},
    {"a search typed: the search bar and the map's markers", &kHome, R"({"type":"text","target":"searchBar","text":"Zo"})", 2, true},
    {"the segment already chosen", &kRewards, R"({"type":"segment","target":"ActiveOrRedeemSegControl","index":0})", 0, false},
    // The control, the five rows of the table it hides and the screen's
    // view, whose tables change places.
    {"the other segment", &kRewards, R"({"type":"segment","target":"ActiveOrRedeemSegControl","index":1})", 7, true},
    {"the menu opened over a table", &kRewards, kMenu, 0, true},
    {"a reward chosen: its row", &kRewards, R"({"type":"selectRow","target":"activeTableView","row":0})", 1, true},
    // Selected and unselected in one event: the row shows as it did.
    {"a favourite chosen: its row", &kFavourites, R"({"type":"selectRow","target":"tableView","row":0})", 1, false},
};

TEST(DescribedViews, OnlyWhatAnEventTouchedIsDescribedAnew)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        harness::App app;
        for (const auto& e : *c.reach)
            app.event(e);
        // Whatever reaching the screen left marked is described now.
        app.session().refresh();
        const uint64_t version = app.session().version();
        const uint64_t before = UIView::descriptionsMade();
        if (c.event.empty())
            EXPECT_FALSE(app.session().refresh());
        else
            EXPECT_EQ(app.session().apply(c.event).status, 200);
        EXPECT_EQ(UIView::descriptionsMade() - before, c.described);
        EXPECT_EQ(app.session().version(), c.newVersion ? version + 1 : version);
    }
}

// An answer read as a change set leaves the whole snapshot unwritten; asked
// for after, it is written from what the refresh kept, describing nothing.
TEST(DescribedViews, TheWholeSnapshotIsWrittenFromWhatTheRefreshKept)
{
    harness::App app;
    app.session().trackChanges();
    for (const auto& e : kRewards)
        app.event(e);
    const uint64_t base = app.session().version();
    const uint64_t before = UIView::descriptionsMade();
    auto answer = app.session().apply(R"({"type":"segment","target":"ActiveOrRedeemSegControl","index":1})");
    ASSERT_EQ(answer.status, 200);
    ASSERT_TRUE(app.session().changesSince(base));
    const uint64_t described = UIView::descriptionsMade() - before;
    const std::string whole(answer.body());
    EXPECT_EQ(UIView::descriptionsMade() - before, described);
    EXPECT_EQ(json::Value::parse(whole)["version"].asNumber(), static_cast<double>(base + 1));
    std::string fresh;
    display::encodeSnapshotBody(UIApplication::sharedApplication(), fresh);
    EXPECT_EQ(whole.substr(whole.find(',') + 1), fresh.substr(1));
}

} // namespace
