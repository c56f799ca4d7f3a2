// A long session costs what a short one does: the snapshot carries the newest
// opened URLs and their count, the console keeps its newest lines with their
// count, the backend client's records keep their newest entries, and a push
// payload has a size limit.

#include "AppHarness.h"
#include "ConsoleAnswer.h"

#include "backend/BackendClient.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

namespace {

const char* const kRestaurants[] = {"Zola", "Sancho Taqueria", "Darbar Indian Cuisine", "Buca di Beppo"};

// One pickup that takes directions both times, from Home back to Home.
std::vector<std::string> road(const std::string& restaurant)
{
    const std::string back = R"({"type":"openURL","url":"sourceapp://?resume=true"})";
    return {R"({"type":"infoWindowTap","target":"mapView","marker":")" + restaurant + "\"}",
            R"({"type":"tap","target":"pickUpWasPressed"})",
            R"({"type":"alertAction","title":"Confirm"})",
            R"({"type":"alertAction","title":"Yes"})",
            back,
            R"({"type":"tap","target":"hud"})",
            R"({"type":"infoWindowTap","target":"mapView","marker":"South Palo Alto Food Closet"})",
            R"({"type":"alertAction","title":"Confirm"})",
            R"({"type":"alertAction","title":"Yes"})",
            back,
            R"({"type":"tap","target":"hud"})",
            R"({"type":"alertAction","title":"OK"})",
            R"({"type":"tap","target":"menuButton"})",
            R"({"type":"selectRow","target":"tableView","row":0,"scope":"menu"})"};
}

std::vector<std::string> texts(const json::Value& array)
{
    std::vector<std::string> out;
    for (const auto& item : array.asArray())
        out.push_back(item.asString());
    return out;
}

TEST(LongSession, TheSnapshotCarriesTheNewestTwentyOpenedURLsAndHowManyWereOpened)
{
    harness::App app;
    std::vector<std::string> opened;  // as the snapshot showed each one when it was new
    json::Value s;
    for (int i = 0; i < 13; ++i)
        for (const auto& e : road(kRestaurants[i % 4])) {
            s = app.event(e);
            if (e.find("\"Yes\"") != std::string::npos)
                opened.push_back(texts(harness::field(s, "openedURLs")).back());
        }
    ASSERT_EQ(opened.size(), 26u);
    EXPECT_EQ(harness::field(s, "openedURLCount").asNumber(), 26);
    EXPECT_EQ(texts(harness::field(s, "openedURLs")), std::vector<std::string>(opened.end() - 20, opened.end()));
    // Home again, as after the first road: the same screen, whatever the session's length.
    EXPECT_EQ(harness::innermost(s)["class"].asString(), "LandingViewController");
}

TEST(LongSession, TheConsoleKeepsItsNewestLinesAndAnswersSinceALineItHolds)
{
    // Without a position the map screen goes on logging every location error.
    harness::App app(R"({"device": {"location": "denied"}})");
    const uint64_t before = Console::shared().count();
    for (int i = 0; i < 1005; ++i)
        app.event(R"({"type":"locationError","message":"no fix )" + std::to_string(i) + "\"}");
    const uint64_t total = before + 1005;
    EXPECT_EQ(app.snapshot()["console"].asNumber(), static_cast<double>(total));
    ASSERT_EQ(app.console().size(), Console::kHeldLines);
    EXPECT_EQ(app.console().back(), "Error while updating location no fix 1004");

    struct Case {
        uint64_t since;
        uint64_t first, dropped;
        size_t lines;
    };
    const uint64_t firstHeld = total - Console::kHeldLines + 1;
    const std::vector<Case> cases = {
        {0, firstHeld, firstHeld - 1, Console::kHeldLines},  // everything still held, and how much is not
        {firstHeld - 1, firstHeld, 0, Console::kHeldLines},  // exactly where the ring begins
        {3, firstHeld, firstHeld - 4, Console::kHeldLines},  // some of what was asked for is gone
        {total - 2, total - 1, 0, 2},
        {total, total + 1, 0, 0},        // nothing new
        {total + 50, total + 1, 0, 0},   // a count from another run
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since);
        json::Value answer = json::Value::parse(display::consoleAnswer(Console::shared(), c.since));
        EXPECT_EQ(answer["total"].asNumber(), static_cast<double>(total));
        EXPECT_EQ(answer["first"].asNumber(), static_cast<double>(c.first));
        EXPECT_EQ(answer["dropped"].asNumber(), static_cast<double>(c.dropped));
        ASSERT_EQ(answer["lines"].size(), c.lines);
        if (c.lines) {
            EXPECT_EQ(answer["lines"].asArray().back().asString(), "Error while updating location no fix 1004");
        }
    }
    json::Value last = json::Value::parse(display::consoleAnswer(Console::shared(), total - 1));
    EXPECT_EQ(last.dump(), R"({"total":)" + std::to_string(total) + R"(,"first":)" + std::to_string(total)
                               + R"(,"dropped":0,"lines":["Error while updating location no fix 1004"]})");
}

TEST(LongSession, TheBackendClientKeepsItsNewestRecordsAndCountsThemAll)
{
    harness::App app(R"({"device": {"launch": {"state": "inactive"}}})");
    BackendClient& client = BackendClient::shared();
    const uint64_t opensBefore = client.appOpenCount(), requestsBefore = client.recordedRequestCount();
    for (int i = 0; i < 100; ++i) {
        app.event(R"({"type":"push","payload":{"aps":{"alert":"Leftovers )" + std::to_string(i) + R"("}}})");
        app.event(R"({"type":"alertAction","title":"OK"})");
    }
    EXPECT_EQ(client.shownPushCount(), 100u);
    ASSERT_EQ(client.shownPushAlerts().size(), BackendClient::kKeptRecords);
    EXPECT_EQ(client.shownPushAlerts().front(), "Leftovers " + std::to_string(100 - BackendClient::kKeptRecords));
    EXPECT_EQ(client.shownPushAlerts().back(), "Leftovers 99");
    // Each push while inactive is an app open, and a request to the backend.
    EXPECT_EQ(client.appOpenCount(), opensBefore + 100);
    ASSERT_EQ(client.appOpens().size(), BackendClient::kKeptRecords);
    EXPECT_EQ(client.appOpens().back().data["aps"]["alert"].asString(), "Leftovers 99");
    EXPECT_EQ(client.recordedRequestCount(), requestsBefore + 100);
    EXPECT_EQ(client.recordedRequests().size(), BackendClient::kKeptRecords);
}

TEST(LongSession, APushPayloadOverTheLimitIsRefusedNamingIt)
{
    harness::App app;
    // {"aps":{"alert":"..."}} is 20 bytes around its text.
    const std::string atLimit = R"({"type":"push","payload":{"aps":{"alert":")" + std::string(kMaxNotificationPayloadBytes - 20, 'x') + "\"}}}";
    const std::string overLimit = R"({"type":"push","payload":{"aps":{"alert":")" + std::string(kMaxNotificationPayloadBytes - 19, 'x') + "\"}}}";
    std::string why = app.refused(overLimit);
    EXPECT_NE(why.find("at most 4096 bytes"), std::string::npos) << why;
    EXPECT_NE(why.find("4097 bytes"), std::string::npos) << why;
    EXPECT_EQ(BackendClient::shared().shownPushCount(), 0u);

    json::Value s = app.event(atLimit);
    EXPECT_EQ(s["alert"]["message"].asString().size(), kMaxNotificationPayloadBytes - 20);
}

} // namespace
