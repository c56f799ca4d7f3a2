// Thousands of random events a person could send, each built from what the
// current snapshot shows, with the shared state's invariants and the screens'
// own rules (one overlay per screen, the detail under an overlay is the
// overlay's restaurant) checked after every one; some are aimed on purpose
// at what the snapshot shows as covered, and must be refused. Change sets
// and versions, made from the views' own marks, are checked against whole
// snapshots. The seed is printed with a failure; LARDERA_SEED=N replays it,
// LARDERA_LONG=1 runs a hundred times longer.

#include "AppHarness.h"
#include "ChangeSetReader.h"
#include "Snapshot.h"

#include "model/Util.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using resilience::applyChanges;
using resilience::canonical;
using Reward = std::tuple<std::string, std::string, std::string>;

// Zips three parallel lists into one tuple per reward, so that two sets of rewards can be compared
// as values whatever the order of the lists.
std::vector<Reward> rewardsOf(const std::vector<std::string>& names, const std::vector<std::string>& descriptions,
                              const std::vector<std::string>& images)
{
    std::vector<Reward> out;
    // Stops at the shortest list, so lists of unequal length are not read past their end. With 5
    // names, 5 descriptions and 4 images it gives 4 rewards; the unequal lengths are reported by
    // the caller.
    for (size_t i = 0; i < std::min({names.size(), descriptions.size(), images.size()}); ++i)
        out.emplace_back(names[i], descriptions[i], images[i]);
    return out;
}

// Every reward is active or redeemed, exactly once; parallel lists stay parallel.
std::string sharedStateProblem(const std::vector<Reward>& seedRewards)
{
    // Problems are gathered in one string instead of returning at the first, and an empty string
    // means none was found. The callers test for just that.
    const Util& u = sharedUtil();
    std::ostringstream why;
    if (u.restaurantNames.size() != u.rewardDescriptions.size() || u.restaurantNames.size() != u.rewardImages.size())
        why << "active lists differ in length: " << u.restaurantNames.size() << "/" << u.rewardDescriptions.size() << "/"
            << u.rewardImages.size() << "; ";
    if (u.redeemedNames.size() != u.redeemedDescriptions.size() || u.redeemedNames.size() != u.redeemedImages.size())
        why << "redeemed lists differ in length: " << u.redeemedNames.size() << "/" << u.redeemedDescriptions.size()
            << "/" << u.redeemedImages.size() << "; ";
    if (u.favRestaurantNames.size() != u.favImages.size())
        why << "favourite lists differ in length: " << u.favRestaurantNames.size() << "/" << u.favImages.size() << "; ";
    // Redeeming moves a reward between the two groups, so the rule is checked on both groups
    // joined. The sort takes the order of moves out of the comparison but keeps duplicates: with
    // five at the start, one that is both active and redeemed makes six and fails.
    auto all = rewardsOf(u.restaurantNames, u.rewardDescriptions, u.rewardImages);
    auto redeemed = rewardsOf(u.redeemedNames, u.redeemedDescriptions, u.redeemedImages);
    all.insert(all.end(), redeemed.begin(), redeemed.end());
    auto expected = seedRewards;
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    if (all != expected)
        why << "active and redeemed rewards together are " << all.size() << ", not the " << expected.size()
            << " of the start, or not the same ones; ";
    return why.str();
}

// Parses the text into `s` and returns what is wrong with its outline, or an empty string. When
// the parse throws, `s` keeps its old value; when a later check fails, it already holds the new
// document.
std::string snapshotProblem(std::string_view text, json::Value& s)
{
    try {
        s = json::Value::parse(text);
    } catch (const json::ParseError& e) {
        return std::string("the snapshot is not JSON: ") + e.what();
    }
    // Presence comes first, so that the form checks below and the readers of the snapshot after
    // them can index these members.
    for (const char* key : {"version", "appState", "sideMenu", "menu", "front", "alert", "openedURLs"})
        if (!s.find(key))
            return std::string("the snapshot has no \"") + key + "\"";
    if (!s["front"].isObject() || !s["openedURLs"].isArray() || !s["sideMenu"]["open"].isBool())
        return "the snapshot's front, openedURLs or sideMenu has the wrong form";
    return {};
}

// Collects matches depth first, a parent before its children. The pointers lead into the caller's
// document, so they hold only while that document is neither changed nor destroyed. It goes down
// through "children" alone, so a view kept in a table's "header" is not found.
void viewsOfClass(const json::Value& view, std::string_view cls, std::vector<const json::Value*>& out)
{
    if (!view.isObject())
        return;
    if (view["class"].isString() && view["class"].asString() == cls)
        out.push_back(&view);
    if (const json::Value* children = view.find("children"); children && children->isArray())
        for (const auto& c : children->asArray())
            viewsOfClass(c, cls, out);
}

// States the screens' own rules never lead to: what a touch under an
// overlay used to reach.
std::string screenProblem(const json::Value& s)
{
    // Walks from the front controller down the "child" links until one is not an object. The rules
    // inside the loop are per screen, while `hudShown` remembers an overlay on any screen of the
    // chain for the alert check after it.
    std::ostringstream why;
    bool hudShown = false;
    for (const json::Value* c = &s["front"]; c->isObject(); c = &(*c)["child"]) {
        std::vector<const json::Value*> huds;
        viewsOfClass((*c)["view"], "ProgressHUD", huds);
        if (huds.size() > 1)
            why << huds.size() << " overlays on " << (*c)["class"].asString() << "; ";
        hudShown = hudShown || !huds.empty();
        if (!huds.empty() && (*c)["class"].asString() == "DetailViewController") {
            // The overlay must name the restaurant that the detail below it shows: with "Zola" in
            // the label the overlay has to read "Zola is confirming pickup". If the label is not
            // found, "?" stands in for the name, so the mismatch is reported instead of a null
            // pointer being read.
            const json::Value* name = harness::findView((*c)["view"], "restaurantNameLabel");
            std::string expected = (name ? (*name)["text"].asString() : "?") + " is confirming pickup";
            if ((*huds.front())["label"].asString() != expected)
                why << "the detail shows " << (name ? (*name)["text"].asString() : "?") << " under the overlay \""
                    << (*huds.front())["label"].asString() << "\"; ";
        }
        // `current` is an index from zero: with 3 titles 0 to 2 pass, and 3 or -1 is reported.
        // Controllers without steps are passed over.
        if (const json::Value* steps = c->find("steps"); steps && steps->isObject()) {
            double current = (*steps)["current"].asNumber();
            if (current < 0 || current >= static_cast<double>((*steps)["titles"].size()))
                why << "step " << current << " of " << (*steps)["titles"].size() << "; ";
        }
    }
    // The questions of the screen under an overlay cannot be asked while it waits.
    if (hudShown && s["alert"].isObject()) {
        // Matched by exact title, so a question that is reworded in the application drops out of
        // this check silently unless its title here changes with it.
        static const std::set<std::string> underTheOverlay{"Confirm Pick Up?", "Added to Favorites", "Confirm delivery?", "Get directions?"};
        if (underTheOverlay.count(s["alert"]["title"].asString()))
            why << "\"" << s["alert"]["title"].asString() << "\" was asked under the waiting overlay; ";
    }
    return why.str();
}

// The result brings its own quotation marks, so callers join it straight after a colon and add
// none themselves.
std::string quoted(const std::string& s)
{
    std::string out;
    json::appendQuoted(out, s);
    return out;
}

// What a person can touch on one screen of the snapshot.
struct Touchable {
    // An id found twice is kept twice, which makes it that much likelier to be picked.
    std::vector<std::string> taps;                       // ids or action names
    // Tables without rows are listed as well; whoever picks one must check the count before
    // drawing a row.
    std::vector<std::pair<std::string, long>> tables;    // id, rows
    std::vector<std::pair<std::string, long>> segments;  // id, segments
    std::vector<std::string> searchBars;
    // A map whose markers are all detached stays in the list with no titles, as the map itself can
    // still be tapped.
    std::vector<std::pair<std::string, std::vector<std::string>>> maps;  // id, attached marker titles
};

// What the snapshot shows as covered goes to `covered` instead: no touch may reach it.
void collect(const json::Value& node, Touchable& t, Touchable* covered = nullptr)
{
    // Sorts what one node and its descendants offer into `t` or `covered`. It appends and never
    // clears, so one Touchable can gather several screens.
    if (node.isArray()) {
        for (const auto& item : node.asArray())
            collect(item, t, covered);
        return;
    }
    if (!node.isObject())
        return;
    // Returning here keeps a controller's "child" out of the result. EventMaker::next walks that
    // chain itself and calls this once for each controller.
    if (node.find("view") || node.find("navigationBar")) {  // a controller: its bar, its view; a child is its own screen
        if (const json::Value* bar = node.find("navigationBar"); bar && bar->isObject())
            collect((*bar)["items"], t, covered);
        if (const json::Value* view = node.find("view"))
            collect(*view, t, covered);
        return;
    }
    // Nothing hidden or fully faded takes a touch, nor anything inside it.
    if ((node.find("hidden") && node["hidden"].asBool()) || (node.find("alpha") && node["alpha"].asNumber() <= 0))
        return;
    // The null third argument turns this branch off for the whole subtree. Without it the same
    // node would come back here without end, and with it the descendants land in `covered` even
    // where they carry no mark of their own.
    if (covered && node.find("covered") && node["covered"].asBool()) {
        collect(node, *covered, nullptr);
        return;
    }
    const json::Value& id = node["id"];
    const std::string cls = node["class"].isString() ? node["class"].asString() : "";
    // A view with no id, such as a bar button, is addressed by its action name. With neither there
    // is nothing to aim at, but its children are still visited below.
    std::string name = id.isString() ? id.asString() : node["action"].isString() ? node["action"].asString() : "";
    if (!name.empty()) {
        // A button counts only if it has an action, while the overlay can be tapped without one.
        if ((node.find("action") && (cls == "UIButton" || cls == "UIBarButtonItem")) || cls == "ProgressHUD")
            t.taps.push_back(name);
        if (cls == "UITableView")
            t.tables.emplace_back(name, static_cast<long>(node["rows"].size()));
        if (cls == "UISegmentedControl")
            t.segments.emplace_back(name, static_cast<long>(node["segments"].size()));
        if (cls == "UISearchBar")
            t.searchBars.push_back(name);
        if (cls == "MapView") {
            std::vector<std::string> markers;
            // Titles of detached markers are left out, so marker events are drawn only from those
            // the snapshot shows as attached.
            for (const auto& m : node["markers"].asArray())
                if (m["attached"].asBool())
                    markers.push_back(m["title"].asString());
            t.maps.emplace_back(name, markers);
        }
    }
    // Rows repeat ids; a row is touched by selecting it.
    if (const json::Value* header = node.find("header"))
        collect(*header, t, covered);
    collect(node["children"], t, covered);
}

// Turns a snapshot into one event in the session's JSON form. It depends on nothing but the seed
// and the snapshots it is given, which is what makes a replay possible. Adding, removing or
// reordering a random draw shifts the events after it, so a seed noted earlier then gives another
// session.
class EventMaker {
public:
    explicit EventMaker(uint64_t seed) : random_(seed) {}

    // The last event was aimed at something the snapshot showed as covered.
    bool aimedAtCovered() const { return aimedAtCovered_; }

    // Choices are made from the outside in: an alert first, then the device, then now and then a
    // covered view, and last whatever the screens or the menu offer. `aimedAtCovered()` speaks of
    // the latest call only, so it must be read before the next one.
    std::string next(const json::Value& snapshot)
    {
        aimedAtCovered_ = false;
        const json::Value& alert = snapshot["alert"];
        // Both "inactive" and "background" count as away.
        bool away = snapshot["appState"].asString() != "active";
        // While an alert is up or the application is away, only the alert
        // and the device itself can be reached.
        if (!alert.isNull() && !away && chance(0.85)) {
            const auto& actions = alert["actions"].asArray();
            // An alert without actions is not answered; the next test then sends a device event,
            // because the alert is still up.
            if (!actions.empty())
                return R"({"type":"alertAction","title":)" + quoted(pick(actions).asString()) + "}";
        }
        if (!alert.isNull() || away || chance(0.08))
            return deviceEvent(away);

        bool menuOpen = snapshot["sideMenu"]["open"].asBool();
        Touchable front, frontCovered, menu, menuCovered;
        // The chain below the front controller is gathered first and the front controller itself
        // afterwards, into the same two lists. One draw can thus hit a control on any screen of
        // the chain, for example a bar item or a row further in.
        const json::Value* child = &snapshot["front"]["child"];
        while (child->isObject()) {
            collect(*child, front, &frontCovered);
            child = &(*child)["child"];
        }
        collect(snapshot["front"], front, &frontCovered);
        collect(snapshot["menu"], menu, &menuCovered);
        // One time in ten a covered view is looked for. If none is found, or its id is shared with
        // something reachable, the event is chosen as usual from here on.
        if (chance(0.1)) {
            // Without a scope an id is looked up in the menu too while it is open.
            Touchable reachable = front;
            // An unscoped id that the open menu also offers could be taken there and be accepted.
            // Such ids have to count as reachable, or the test would expect a refusal wrongly.
            if (menuOpen) {
                reachable.taps.insert(reachable.taps.end(), menu.taps.begin(), menu.taps.end());
                reachable.tables.insert(reachable.tables.end(), menu.tables.begin(), menu.tables.end());
            }
            if (std::string e = coveredEvent(frontCovered, reachable, ""); !e.empty())
                return e;
            // With the menu scope only the menu's own uncovered ids can be confused with the
            // target, so `menu` alone is compared.
            if (std::string e = coveredEvent(menuCovered, menu, R"(,"scope":"menu")"); !e.empty())
                return e;
        }
        // The target list and the scope change together: an id from the menu is sent with the menu
        // scope, one from the screens without any.
        Touchable t = front;
        std::string scope;
        if (menuOpen && chance(0.5)) {
            t = menu;
            scope = R"(,"scope":"menu")";
        }
        // A drawn kind may have nothing to act on, so up to eight draws are made. Taps hold two of
        // the seven numbers and come up twice as often. A pan needs no target: on an empty screen
        // all eight draws miss it with a chance of (6/7)^8, about 0.29, and a device event is sent
        // instead.
        for (int attempt = 0; attempt < 8; ++attempt) {
            switch (index(7)) {
            case 0:
            case 1:
                if (!t.taps.empty())
                    return R"({"type":"tap","target":)" + quoted(pick(t.taps)) + scope + "}";
                break;
            case 2:
                if (!t.tables.empty()) {
                    const auto& [table, rows] = pick(t.tables);
                    // An empty table must not reach index(), which needs at least one item to
                    // choose from.
                    if (rows > 0)
                        return R"({"type":"selectRow","target":)" + quoted(table) + R"(,"row":)"
                               + std::to_string(index(static_cast<size_t>(rows))) + scope + "}";
                }
                break;
            case 3:
                if (!t.segments.empty()) {
                    const auto& [control, count] = pick(t.segments);
                    return R"({"type":"segment","target":)" + quoted(control) + R"(,"index":)"
                           + std::to_string(index(static_cast<size_t>(count))) + scope + "}";
                }
                break;
            case 4:
                if (!t.searchBars.empty()) {
                    // The empty text clears the search; the others mix upper and lower case, a
                    // letter outside ASCII and plain blanks.
                    static const std::vector<std::string> texts{"", "z", "Zo", "ZOLA", "taq", "food", "é", "  "};
                    if (chance(0.3))
                        return R"({"type":"searchButton","target":)" + quoted(pick(t.searchBars)) + scope + "}";
                    return R"({"type":"text","target":)" + quoted(pick(t.searchBars)) + R"(,"text":)" + quoted(pick(texts))
                           + scope + "}";
                }
                break;
            case 5:
                if (!t.maps.empty()) {
                    const auto& [map, markers] = pick(t.maps);
                    // Without attached markers the map itself is tapped, as it also is in three of
                    // ten draws with them.
                    if (!markers.empty() && chance(0.7))
                        return std::string(R"({"type":")") + (chance(0.5) ? "markerTap" : "infoWindowTap")
                               + R"(","target":)" + quoted(map) + R"(,"marker":)" + quoted(pick(markers)) + scope + "}";
                    return R"({"type":"mapTap","target":)" + quoted(map) + R"(,"lat":)" + number(37.40, 37.48)
                           + R"(,"lng":)" + number(-122.20, -122.10) + scope + "}";
                }
                break;
            case 6:
                // Gives whole numbers from -300 to 299, so both directions and, rarely, no
                // movement at all.
                return R"({"type":"pan","dx":)" + std::to_string(static_cast<int>(index(600)) - 300) + "}";
            }
        }
        return deviceEvent(false);
    }

private:
    // A tap or a row aimed at a covered view whose id nothing uncovered shares.
    std::string coveredEvent(const Touchable& covered, const Touchable& shown, const std::string& scope)
    {
        // Taps and tables are searched together, since an id names its target whatever the kind of
        // event: a covered button sharing its id with a shown table is no proof of a refusal.
        auto sharedWithShown = [&](const std::string& id) {
            if (std::find(shown.taps.begin(), shown.taps.end(), id) != shown.taps.end())
                return true;
            return std::any_of(shown.tables.begin(), shown.tables.end(), [&](const auto& table) { return table.first == id; });
        };
        // A tap is tried half the time. If its id turns out to be shared, the tables below still
        // get their turn.
        if (!covered.taps.empty() && chance(0.5)) {
            const std::string& id = pick(covered.taps);
            if (!sharedWithShown(id)) {
                aimedAtCovered_ = true;
                return R"({"type":"tap","target":)" + quoted(id) + scope + "}";
            }
        }
        if (!covered.tables.empty()) {
            const auto& [table, rows] = pick(covered.tables);
            if (rows > 0 && !sharedWithShown(table)) {
                // Set only where an event is really returned, because the test demands status 400
                // for whatever is flagged.
                aimedAtCovered_ = true;
                return R"({"type":"selectRow","target":)" + quoted(table) + R"(,"row":)" + std::to_string(index(static_cast<size_t>(rows)))
                       + scope + "}";
            }
        }
        // Empty tells next() that nothing could be aimed at and that it should go on.
        return {};
    }

    // While away only the first three cases are drawn, and one of them makes the application
    // active again, so a session does not stay in the background for long.
    std::string deviceEvent(bool away)
    {
        switch (index(away ? 3 : 6)) {
        case 0:
            return R"({"type":"openURL","url":"sourceapp://?resume=true"})";
        case 1:
            return R"({"type":"appState","state":"active"})";
        case 2:
            return R"({"type":"location","lat":)" + number(37.40, 37.48) + R"(,"lng":)" + number(-122.20, -122.10) + "}";
        case 3:
            return R"({"type":"locationError","message":"no fix"})";
        case 4:
            // Half of the pushes carry an alert text, the others only a badge.
            return chance(0.5) ? R"({"type":"push","payload":{"aps":{"alert":"Leftovers nearby"}}})"
                               : R"({"type":"push","payload":{"aps":{"badge":2}}})";
        default:
            return std::string(R"({"type":"appState","state":")") + (chance(0.5) ? "inactive" : "background") + "\"}";
        }
    }

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    // `n` must be at least 1. With 0, `n - 1` wraps round to the largest size_t and the result
    // would lie far outside the list.
    size_t index(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    // Returns a reference into `items`, which must be non-empty and must outlive the use of the
    // result.
    template <class T>
    const T& pick(const std::vector<T>& items) { return items[index(items.size())]; }
    std::string number(double lo, double hi)
    {
        // Rounds to five decimals to keep the event text short: 37.441237 becomes 3744123.7, then
        // 3744124, then 37.44124.
        return json::shortestDecimal(std::round(std::uniform_real_distribution<double>(lo, hi)(random_) * 1e5) / 1e5);
    }

    std::mt19937_64 random_;
    bool aimedAtCovered_ = false;
};

// A seed from the environment is read as decimal, and text that is no number gives 0. Otherwise
// two 32-bit draws fill the upper and the lower half of the 64 bits.
uint64_t chosenSeed()
{
    if (const char* s = std::getenv("LARDERA_SEED"))
        return std::strtoull(s, nullptr, 10);
    return (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
}

// Only the exact value "1" selects the long run. Each test in this suite asks here, so the long
// run lengthens all of them.
size_t eventCount()
{
    const char* isLong = std::getenv("LARDERA_LONG");
    return isLong && std::string(isLong) == "1" ? 300000 : 3000;
}

// Each event is made from the snapshot the last accepted one left. An accepted answer brings a new
// snapshot to check, a refused one must leave the old one exactly as it was, and the shared state
// is checked after both.
TEST(RandomSession, SharedStateAndSnapshotHoldAfterEveryEvent)
{
    const uint64_t seed = chosenSeed();
    const size_t count = eventCount();
    RecordProperty("seed", std::to_string(seed));
    std::cout << "[ seed     ] LARDERA_SEED=" << seed << " (" << count << " events)\n";

    harness::App app;
    // A reference to the live state, so reads in the loop see the current lists. `seedRewards` is
    // a copy taken before the first event and serves as the fixed measure.
    const Util& u = sharedUtil();
    const auto seedRewards = rewardsOf(u.restaurantNames, u.rewardDescriptions, u.rewardImages);
    // Pins the starting data. With no rewards at the start, the comparison after each event would
    // pass by comparing nothing.
    ASSERT_EQ(seedRewards.size(), 5u);

    EventMaker maker(seed);
    std::vector<std::string> recent;  // the last events, for the failure message
    size_t refusedCount = 0;
    size_t aimedAtCovered = 0;
    std::set<std::string> screensSeen;
    size_t mostRedeemed = 0;
    std::string current = app.snapshotText();
    json::Value snapshot = json::Value::parse(current);
    for (size_t i = 0; i < count; ++i) {
        std::string event = maker.next(snapshot);
        recent.push_back(event);
        if (recent.size() > 12)
            recent.erase(recent.begin());
        auto answer = app.session().apply(event);
        // A lambda, because the assertions stream their message only on failure; the text is not
        // built for the thousands of events that pass.
        auto context = [&] {
            std::ostringstream out;
            out << "replay with LARDERA_SEED=" << seed << "; event #" << i << " " << event << "\nthe events before it:";
            for (const auto& e : recent)
                out << "\n  " << e;
            return out.str();
        };
        // Checked before the general handling, so that a covered view that did take the touch
        // fails with its own message.
        if (maker.aimedAtCovered()) {
            ASSERT_EQ(answer.status, 400) << "a touch reached a view the snapshot showed as covered\n" << context();
            ++aimedAtCovered;
        }
        if (answer.status != 200) {
            ASSERT_EQ(answer.status, 400) << context();
            // Compares the full text, so even a new version number after a refusal fails.
            // `snapshot` needs no update here, since it still describes the application.
            ASSERT_EQ(current, app.snapshotText()) << "a refused event changed the application\n" << context();
            if (!maker.aimedAtCovered())
                ++refusedCount;
        } else {
            // Also refills `snapshot`, from which the next event is made.
            if (std::string why = snapshotProblem(answer.body(), snapshot); !why.empty())
                FAIL() << why << "\n" << context();
            if (std::string why = screenProblem(snapshot); !why.empty())
                FAIL() << why << "\n" << context();
            current = answer.body();
        }
        if (std::string why = sharedStateProblem(seedRewards); !why.empty())
            FAIL() << why << "\n" << context();
        screensSeen.insert(harness::innermost(snapshot)["class"].asString());
        mostRedeemed = std::max(mostRedeemed, u.redeemedNames.size());
    }
    std::cout << "[ covered  ] " << screensSeen.size() << " screens, up to " << mostRedeemed << " rewards redeemed at once, "
              << refusedCount << " events refused, " << aimedAtCovered << " aimed at covered views and refused\n";
    // Events built from the screen are nearly always taken; many refusals
    // would mean the generator, or the display's lookup, lost track.
    EXPECT_LT(refusedCount, count / 10) << "seed " << seed;
}

// A reader of change sets, after every event, from the snapshot before it
// and from one several answers old (a reader that fell behind), ends at the
// new whole snapshot; and a set is small when little changed.
TEST(RandomSession, ChangeSetsTurnEachOlderSnapshotIntoTheNewOne)
{
    const uint64_t seed = chosenSeed();
    RecordProperty("seed", std::to_string(seed));
    std::cout << "[ seed     ] LARDERA_SEED=" << seed << "\n";

    harness::App app;
    // Tracking starts before the first version is held, so each base asked for below dates from
    // after it.
    app.session().trackChanges();
    EventMaker maker(seed);
    std::vector<std::pair<uint64_t, json::Value>> held;  // the newest snapshots, oldest first
    held.emplace_back(app.session().version(), json::Value::parse(app.snapshotText()));
    std::string last;
    for (size_t i = 0; i < eventCount(); ++i) {
        std::string event = maker.next(held.back().second);
        // The status is not looked at: a set is asked for after a refused event too, and if the
        // version stayed the same that set must be empty.
        app.session().apply(event);
        const std::string context = "replay with LARDERA_SEED=" + std::to_string(seed) + "; event #" +
                                    std::to_string(i) + " " + event + " after " + last;
        last = event;
        const uint64_t version = app.session().version();
        const json::Value whole = canonical(json::Value::parse(app.session().snapshot()));
        // 1 picks the newest held snapshot and `held.size()` the oldest: with six held, indexes 5
        // and 0. At the start one snapshot is both, and it is checked twice.
        for (size_t back : {size_t{1}, held.size()}) {
            const auto& [base, older] = held[held.size() - back];
            auto set = app.session().changesSince(base);
            ASSERT_TRUE(set) << "no change set from version " << base << "\n" << context;
            const json::Value parsed = json::Value::parse(*set);
            ASSERT_EQ(parsed["base"].asNumber(), static_cast<double>(base)) << context;
            ASSERT_EQ(parsed["version"].asNumber(), static_cast<double>(version)) << context;
            if (base == version) {
                ASSERT_EQ(parsed["changes"].size(), 0u) << "changes with nothing changed\n" << context;
            }
            // Applied to a copy, because the held snapshot is needed again as a base for later
            // events.
            json::Value applied = older;
            applyChanges(applied, parsed);
            // Both sides are put in canonical order, since applying a set appends new members at
            // the end. The version is compared too, as applyChanges takes it over from the set.
            ASSERT_TRUE(canonical(applied) == whole)
                << canonical(applied).dump() << "\nis not\n" << whole.dump() << "\nthe change set from " << base << " to " << version << " was " << *set << "\n" << context;
        }
        // Held only when the version moved, so no version is in the list twice. Dropping the front
        // beyond six keeps the oldest base a few versions behind the newest.
        if (version != held.back().first) {
            held.emplace_back(version, json::Value::parse(app.session().snapshot()));
            if (held.size() > 6)
                held.erase(held.begin());
        }
    }
    // A version that does not exist yet must give no set at all, not an empty one, which would
    // tell a reader it is up to date.
    EXPECT_FALSE(app.session().changesSince(app.session().version() + 1)) << "a base newer than the newest";
}

// Every view of every screen, and their bar items, to be described anew.
void markEveryView(UIView& view)
{
    view.setNeedsDescription();
    for (UIView* sub : view.subviews())
        markEveryView(*sub);
}

// Follows child and presented controllers; the null check ends the walk where nothing is
// presented.
void markEveryView(UIViewController* vc)
{
    if (!vc)
        return;
    // In UIKit, asking a controller for its view loads it, so a view not yet loaded is left alone;
    // marking must not change what is being compared.
    if (vc->isViewLoaded())
        markEveryView(*vc->view());
    // Bar items belong to the navigation item and are not reached through the subviews.
    for (UIBarButtonItem* item : vc->navigationItem()->barButtonItems())
        item->setNeedsDescription();
    for (const auto& child : vc->childViewControllers())
        markEveryView(child.get());
    markEveryView(vc->presentedViewController());
}

// Versions come from the views' marks, and snapshots from the descriptions
// the views keep: after every event the newest snapshot is what describing
// every view anew writes, and a new version is a new snapshot.
TEST(RandomSession, EachVersionIsTheApplicationAsItIsAndDiffersFromTheLast)
{
    const uint64_t seed = chosenSeed();
    RecordProperty("seed", std::to_string(seed));
    std::cout << "[ seed     ] LARDERA_SEED=" << seed << "\n";

    harness::App app;
    UIApplication& application = UIApplication::sharedApplication();
    EventMaker maker(seed);
    // Snapshots without their version, which leads them.
    auto body = [](std::string_view snapshot) { return std::string(snapshot.substr(snapshot.find(',') + 1)); };
    // body() cuts through the first comma, so texts of different versions can be compared: a
    // snapshot opening with version 7 and one opening with version 8 give equal bodies if nothing
    // else differs.
    std::string last = body(app.snapshotText());
    json::Value shown = app.snapshot();
    for (size_t i = 0; i < eventCount(); ++i) {
        const std::string event = maker.next(shown);
        const uint64_t before = app.session().version();
        // A refused event is skipped; `last` and `shown` stay as they were.
        if (app.session().apply(event).status != 200)
            continue;
        const std::string context = "replay with LARDERA_SEED=" + std::to_string(seed) + "; event #" + std::to_string(i) + " " + event;
        // Must be taken before the marking below. Afterwards the views would be described anew,
        // and an outdated description could no longer be caught.
        const std::string now = body(app.session().snapshot());
        markEveryView(application.keyWindow()->rootViewController());
        std::string fresh;
        display::encodeSnapshotBody(application, fresh);
        // The first character is dropped to line up with `now`, from which body() removed the text
        // up to and including the first comma.
        ASSERT_EQ(now, fresh.substr(1)) << "a view's kept description is not what it shows\n" << context;
        // The version is read after all the marking, so marks that alter no description must not
        // lead to a new version: the else branch would then find equal texts and fail.
        if (app.session().version() == before) {
            ASSERT_EQ(now, last) << context;
        } else {
            ASSERT_NE(now, last) << "a new version with nothing changed\n" << context;
        }
        last = now;
        shown = json::Value::parse(app.session().snapshot());
    }
}

} // namespace
