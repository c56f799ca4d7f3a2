// The display's event decoding: each kind of bad event is refused with a
// reason and leaves the application exactly as it was.

#include "AppHarness.h"

#include <gtest/gtest.h>

namespace {

// One row of the refusal table: an event text and a fragment its error must contain. Both are C
// strings, so a row cannot carry a NUL character; texts with one go through std::string with
// explicit lengths in a test of their own.
struct BadEvent {
    const char* event;
    const char* reason;  // a part of the error text
};

class RefusedEvents : public testing::TestWithParam<BadEvent> {};

// The reason is matched as a substring, so wording around the fragment may change without breaking
// a row. A fresh App per row keeps one event from setting the stage for the next.
TEST_P(RefusedEvents, AreRefusedWithAReasonAndChangeNothing)
{
    harness::App app;
    std::string why = app.refused(GetParam().event);
    EXPECT_NE(why.find(GetParam().reason), std::string::npos) << "error was: " << why;
}

// The rows start from a launched application with the menu closed. That is why tableView without a
// scope is an unknown target, while scope "menu" still finds the table and gets as far as the row
// check. Row 5 is the first one past the end, since row 4 is accepted elsewhere. Offsets count
// bytes from zero: in the ill-formed push, 38 bytes up to and including "Left" come before the
// \xff, so it sits at offset 38.
INSTANTIATE_TEST_SUITE_P(
    EveryClass, RefusedEvents,
    testing::Values(
        BadEvent{"not json", "not JSON"},
        // What the parser read is not repeated: the answer stays UTF-8 JSON.
        BadEvent{"{\"type\":\"push\",\"payload\":{\"body\":\"Left\xff\t\"}}", "ill-formed UTF-8 byte at offset 38"},
        BadEvent{"[1,2]", "one JSON object"},
        BadEvent{"{\"target\":\"menuButton\"}", "missing field \"type\""},
        BadEvent{"{\"type\":7}", "missing field \"type\""},
        BadEvent{"{\"type\":\"fly\"}", "unknown event type \"fly\""},
        BadEvent{"{\"type\":\"tap\"}", "missing field \"target\""},
        BadEvent{"{\"type\":\"tap\",\"target\":3}", "must be a string"},
        BadEvent{"{\"type\":\"tap\",\"target\":\"menuButton\",\"extra\":1}", "unknown field \"extra\""},
        BadEvent{"{\"type\":\"tap\",\"target\":\"nothingHere\"}", "unknown target \"nothingHere\""},
        BadEvent{"{\"type\":\"tap\",\"target\":\"tableView\",\"scope\":\"menu\"}", "covered by"},
        BadEvent{"{\"type\":\"selectRow\",\"target\":\"searchBar\",\"row\":0}", "not a table"},
        BadEvent{"{\"type\":\"selectRow\",\"target\":\"tableView\",\"row\":5,\"scope\":\"menu\"}", "out of range"},
        BadEvent{"{\"type\":\"selectRow\",\"target\":\"tableView\",\"row\":-1,\"scope\":\"menu\"}", "out of range"},
        BadEvent{"{\"type\":\"selectRow\",\"target\":\"tableView\",\"row\":1.5,\"scope\":\"menu\"}", "whole number"},
        BadEvent{"{\"type\":\"selectRow\",\"target\":\"tableView\",\"row\":0}", "unknown target"},
        BadEvent{"{\"type\":\"selectRow\",\"target\":\"tableView\",\"row\":0,\"scope\":\"rear\"}", "\"scope\" must be \"menu\""},
        BadEvent{"{\"type\":\"text\",\"target\":\"searchBar\"}", "missing field \"text\""},
        BadEvent{"{\"type\":\"segment\",\"target\":\"searchBar\",\"index\":0}", "not a segmented control"},
        BadEvent{"{\"type\":\"alertAction\",\"title\":\"OK\"}", "no alert is up"},
        BadEvent{"{\"type\":\"markerTap\",\"target\":\"mapView\",\"marker\":\"Nowhere\"}", "no marker titled \"Nowhere\""},
        BadEvent{"{\"type\":\"infoWindowTap\",\"target\":\"searchBar\",\"marker\":\"Zola\"}", "not a map"},
        BadEvent{"{\"type\":\"mapTap\",\"target\":\"mapView\",\"lat\":91,\"lng\":0}", "out of range"},
        BadEvent{"{\"type\":\"mapTap\",\"target\":\"mapView\",\"lat\":\"north\",\"lng\":0}", "must be a number"},
        BadEvent{"{\"type\":\"pan\"}", "missing field \"dx\""},
        BadEvent{"{\"type\":\"location\",\"lat\":0}", "missing field \"lng\""},
        BadEvent{"{\"type\":\"locationError\",\"message\":\"\"}", "must not be empty"},
        BadEvent{"{\"type\":\"push\",\"payload\":\"hello\"}", "must be an object"},
        BadEvent{"{\"type\":\"appState\",\"state\":\"asleep\"}", "\"state\" must be"},
        BadEvent{"{\"type\":\"openURL\",\"url\":\"not a url\"}", "not a URL"}));

TEST(Events, AnEventEndsWhereItsTextEndsNotAtANul)
{
    // A body arrives with its length: a NUL in it is a character, and the text after the
    // event is not JSON's end of input.
    harness::App app;
    // This text is 36 characters long, so a character appended directly to it lands at offset 36.
    const std::string tap = "{\"type\":\"tap\",\"target\":\"menuButton\"}";
    // The lengths are spelled out because a std::string built from a bare literal would stop at
    // the first NUL. The second one is 15: the NUL plus the 14 characters of the fly event.
    for (const std::string& event : {tap + std::string("\0", 1), tap + std::string("\0{\"type\":\"fly\"}", 15),
                                     tap + std::string(" \0 ", 3)}) {
        auto answer = app.session().apply(event);
        EXPECT_EQ(answer.status, 400) << answer.body();
        // The expected offset is that of the NUL itself: 36 for the first two texts and 37 for the
        // third, whose leading space is skipped as ordinary whitespace.
        EXPECT_NE(answer.body().find("unexpected NUL character; expected end of input at offset " + std::to_string(event.find('\0'))),
                  std::string::npos) << answer.body();
    }
    // Here the NUL falls inside the string "tap", after its first letter, so the error comes from
    // the middle of the event and not from its end.
    EXPECT_NE(app.refused(tap.substr(0, 10) + std::string("\0", 1) + tap.substr(10)).find("offset 10"), std::string::npos);
}

TEST(Events, AlertBlocksTheScreenUntilAnActionIsTapped)
{
    harness::App app;
    // This tap raises the alert that the remaining steps depend on.
    app.event(R"({"type":"tap","target":"barItem"})");
    EXPECT_NE(app.refused(R"({"type":"tap","target":"menuButton"})").find("an alert is up"), std::string::npos);
    // A title that matches no action must leave the alert up, or the Cancel below would have
    // nothing to answer.
    EXPECT_NE(app.refused(R"({"type":"alertAction","title":"Nope"})").find("no action titled \"Nope\""), std::string::npos);
    auto s = app.event(R"({"type":"alertAction","title":"Cancel"})");
    EXPECT_TRUE(s["alert"].isNull());
}

TEST(Events, TargetsResolveInnermostFirstThenTheMenuOnlyWhileOpen)
{
    harness::App app;
    // The menu's table is not reachable while the menu is closed...
    app.refused(R"({"type":"selectRow","target":"tableView","row":1})");
    // ...and is once it is open, without a scope.
    app.event(R"({"type":"tap","target":"menuButton"})");
    // Choosing a row also closes the menu, so one answer shows both the closed menu and the front
    // screen.
    auto s = app.event(R"({"type":"selectRow","target":"tableView","row":1})");
    EXPECT_FALSE(s["sideMenu"]["open"].asBool());
    EXPECT_NE(s["front"]["class"].asString(), "MyStepsViewController");
}

TEST(Events, ATapThatNoRecogniserOrControlTakesIsRefused)
{
    // The menu has to be open first. While it is closed the same tap is refused earlier, as
    // covered by another view, and never gets to the question of who takes it.
    harness::App app;
    app.event(R"({"type":"tap","target":"menuButton"})");
    // The menu has no tap recogniser of its own, nor does anything it lies in.
    EXPECT_NE(app.refused(R"({"type":"tap","target":"tableView","scope":"menu"})").find("cannot be tapped"), std::string::npos);
}

TEST(Events, VersionGrowsByOneOnlyWhenTheSnapshotChanges)
{
    harness::App app;
    // Versions are compared with the one read here, so the test does not depend on how many the
    // launch used up.
    double v0 = app.snapshot()["version"].asNumber();
    auto s1 = app.event(R"({"type":"tap","target":"menuButton"})");
    EXPECT_EQ(s1["version"].asNumber(), v0 + 1);
    // The same segment again changes nothing: no new version.
    auto s2 = app.event(R"({"type":"appState","state":"active"})");
    EXPECT_EQ(s2["version"].asNumber(), v0 + 1);
}

TEST(Events, ControlsCanBeTargetedByTheirActionName)
{
    harness::App app;
    // The target is the name of the action the control sends, not of the control.
    auto s = app.event(R"({"type":"tap","target":"cancelPressed"})");
    // An assertion, so that a missing alert ends the test before its title is read.
    ASSERT_FALSE(s["alert"].isNull());
    EXPECT_EQ(s["alert"]["title"].asString(), "Problem?");
}

TEST(Events, OpenURLBringsTheApplicationBack)
{
    harness::App app;
    // The application has to leave the active state first; otherwise the final check would hold
    // without openURL doing anything.
    app.event(R"({"type":"appState","state":"background"})");
    EXPECT_EQ(app.snapshot()["appState"].asString(), "background");
    auto s = app.event(R"({"type":"openURL","url":"sourceapp://?resume=true"})");
    EXPECT_EQ(s["appState"].asString(), "active");
}

} // namespace
