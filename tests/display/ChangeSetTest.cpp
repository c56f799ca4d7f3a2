// Change sets (PROTOCOL.md, version 3) as a reader sees them: what an
// answer carries for a small change, and from which versions one is made.

#include "AppHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The events that lead from the home screen to the rewards screen. The scope picks the menu's
// table, as other screens have one named tableView too.
std::vector<std::string> rewards()
{
    return {R"({"type":"tap","target":"menuButton"})", R"({"type":"selectRow","target":"tableView","row":2,"scope":"menu"})"};
}

// Reads the version before the event, so the set holds what this one event changed. Tracking must
// have begun by then. Without a set the test is marked failed and gets an empty value.
json::Value changesAfter(harness::App& app, const std::string& event)
{
    const uint64_t base = app.session().version();
    EXPECT_EQ(app.session().apply(event).status, 200) << event;
    auto set = app.session().changesSince(base);
    EXPECT_TRUE(set);
    return set ? json::Value::parse(*set) : json::Value();
}

// Where a change is, as text: "front/view/children/2".
std::string placeOf(const json::Value& change)
{
    std::string out;
    // Numbers go through long because std::to_string on a double would write 2 as "2.000000".
    for (const auto& step : change["at"].asArray())
        out += (out.empty() ? "" : "/") + (step.isString() ? step.asString() : std::to_string(static_cast<long>(step.asNumber())));
    return out;
}

TEST(ChangeSet, ASegmentChangeSendsTheViewsItTouchedNotTheScreen)
{
    harness::App app;
    app.session().trackChanges();
    for (const auto& e : rewards())
        ASSERT_EQ(app.session().apply(e).status, 200) << e;
    const json::Value set = changesAfter(app, R"({"type":"segment","target":"ActiveOrRedeemSegControl","index":1})");
    // Without this, an empty set would pass the loop below unchecked.
    ASSERT_GT(set["changes"].size(), 0u);
    for (const auto& change : set["changes"].asArray()) {
        const std::string place = placeOf(change);
        // A change with "value" replaces everything at its place, so its place must lie deeper
        // than the screen or its view. A change with "fields" may name those places, as long as it
        // does not bring the children along.
        if (change.contains("value")) {
            EXPECT_NE(place, "front") << "the whole screen was sent";
            EXPECT_NE(place, "front/view") << "the screen's whole view was sent";
        }
        if (change.contains("fields")) {
            EXPECT_FALSE(change["fields"].contains("children")) << place;
        }
    }
    // The segmented control says which segment is chosen, and nothing else of it.
    bool chosen = false;
    for (const auto& change : set["changes"].asArray())
        if (const json::Value* fields = change.find("fields"); fields && fields->contains("selectedIndex")) {
            chosen = true;
            EXPECT_EQ((*fields)["selectedIndex"].asNumber(), 1);
            EXPECT_FALSE(fields->contains("segments"));
        }
    EXPECT_TRUE(chosen) << set.dump();
}

TEST(ChangeSet, NothingChangedSendsNothingAndUnknownBasesAskForTheWhole)
{
    harness::App app;
    EXPECT_FALSE(app.session().changesSince(app.session().version())) << "before tracking began";
    app.session().trackChanges();
    const uint64_t start = app.session().version();
    // A segment already chosen changes nothing: no new version, no changes.
    for (const auto& e : rewards())
        ASSERT_EQ(app.session().apply(e).status, 200);
    const uint64_t v = app.session().version();
    // Segment 0 is the one chosen at the start. The result is a set with the old version and no
    // changes, which differs from getting no set at all.
    const json::Value none = changesAfter(app, R"({"type":"segment","target":"ActiveOrRedeemSegControl","index":0})");
    EXPECT_EQ(none["version"].asNumber(), static_cast<double>(v));
    EXPECT_EQ(none["changes"].size(), 0u);
    EXPECT_TRUE(app.session().changesSince(start)) << "every version since tracking began is a base";
    // A version not yet made cannot be a base.
    EXPECT_FALSE(app.session().changesSince(v + 1));
    // The version is unsigned, so subtracting from 0 would wrap round to the largest value instead
    // of naming an earlier version.
    if (start > 0) {
        EXPECT_FALSE(app.session().changesSince(start - 1));
    }
}

} // namespace
