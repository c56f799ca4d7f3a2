// In-process figures: one protocol event from its text to the next snapshot,
// on each screen; the snapshot of each screen alone, and the same text written
// by the JSON library's writer; the whole road of one pickup.

#include "BenchApp.h"
#include "Snapshot.h"

#include "uikit/UIKit.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Events = std::vector<std::string>;

// One tap opens the menu and the next closes it, so {kMenu, kMenu} is a full cycle. It has to stay
// above the screens, which copy it during static initialisation, and that runs from top to bottom
// within a file.
const std::string kMenu = R"({"type":"tap","target":"menuButton"})";
// Rows 0 to 4 are Home, recent, rewards, plates served and favorites. The scope tells the menu's
// table from a screen's own table, which the favorites and recent cases also address as tableView.
std::string menuRow(int row)
{
    return R"({"type":"selectRow","target":"tableView","scope":"menu","row":)" + std::to_string(row) + "}";
}

// How to reach each screen from the fresh start.
struct Screen {
    const char* name;
    Events reach;
};
const Screen kHomeMap{"home-map", {}};
const Screen kDetail{"detail", {R"({"type":"infoWindowTap","target":"mapView","marker":"Zola"})"}};
const Screen kShelters{"shelters",
                       {R"({"type":"infoWindowTap","target":"mapView","marker":"Zola"})",
                        R"({"type":"tap","target":"pickUpWasPressed"})", R"({"type":"alertAction","title":"Confirm"})",
                        R"({"type":"alertAction","title":"No"})", R"({"type":"tap","target":"hud"})"}};
const Screen kRecent{"recent", {kMenu, menuRow(1)}};
const Screen kRewards{"rewards", {kMenu, menuRow(2)}};
const Screen kPlates{"plates-served", {kMenu, menuRow(3)}};
const Screen kFavorites{"favorites", {kMenu, menuRow(4)}};
const Screen kMenuOpen{"menu-open", {kMenu}};

// A cycle of events that leaves the screen as it found it, so it can run any
// number of times; each iteration is one event.
struct Case {
    const Screen* screen;
    const char* what;
    Events cycle;
};

const std::vector<Case>& cases()
{
    // Static because registerAll's lambdas hold references to these elements and run later. The
    // last case shows a closed cycle: from the open menu on Home, row 2 goes to rewards, the menu
    // opens, row 0 goes Home and the final tap opens the menu again.
    static const std::vector<Case> all{
        {&kHomeMap, "tap-menuButton", {kMenu, kMenu}},
        {&kHomeMap, "markerTap",
         {R"({"type":"markerTap","target":"mapView","marker":"Zola"})",
          R"({"type":"markerTap","target":"mapView","marker":"Sancho Taqueria"})"}},
        {&kHomeMap, "mapTap", {R"({"type":"mapTap","target":"mapView","lat":37.44,"lng":-122.15})"}},
        {&kHomeMap, "infoWindowTap+tap-cancel",
         {R"({"type":"infoWindowTap","target":"mapView","marker":"Zola"})",
          R"({"type":"tap","target":"cancelWasPressed"})"}},
        {&kHomeMap, "text",
         {R"({"type":"text","target":"searchBar","text":"Zo"})", R"({"type":"text","target":"searchBar","text":""})"}},
        {&kHomeMap, "searchButton", {R"({"type":"searchButton","target":"searchBar"})"}},
        {&kHomeMap, "pan", {R"({"type":"pan","dx":200})", R"({"type":"pan","dx":-200})"}},
        {&kHomeMap, "location",
         {R"({"type":"location","lat":37.4419,"lng":-122.143})", R"({"type":"location","lat":37.45,"lng":-122.15})"}},
        {&kHomeMap, "locationError", {R"({"type":"locationError","message":"no fix"})"}},
        {&kHomeMap, "appState",
         {R"({"type":"appState","state":"inactive"})", R"({"type":"appState","state":"active"})"}},
        {&kHomeMap, "push+alertAction",
         {R"({"type":"push","payload":{"aps":{"alert":"Leftovers at Zola"}}})",
          R"({"type":"alertAction","title":"OK"})"}},
        {&kHomeMap, "openURL", {R"({"type":"openURL","url":"sourceapp://?resume=true"})"}},
        {&kDetail, "tap-pickUp+alertAction",
         {R"({"type":"tap","target":"pickUpWasPressed"})", R"({"type":"alertAction","title":"Cancel"})"}},
        {&kShelters, "markerTap",
         {R"({"type":"markerTap","target":"mapView","marker":"South Palo Alto Food Closet"})",
          R"({"type":"mapTap","target":"mapView","lat":37.43,"lng":-122.12})"}},
        {&kShelters, "infoWindowTap+alertAction",
         {R"({"type":"infoWindowTap","target":"mapView","marker":"South Palo Alto Food Closet"})",
          R"({"type":"alertAction","title":"Cancel"})"}},
        {&kRewards, "segment",
         {R"({"type":"segment","target":"ActiveOrRedeemSegControl","index":1})",
          R"({"type":"segment","target":"ActiveOrRedeemSegControl","index":0})"}},
        {&kRewards, "selectRow+alertAction",
         {R"({"type":"selectRow","target":"activeTableView","row":0})", R"({"type":"alertAction","title":"Cancel"})"}},
        {&kRewards, "tap-menuButton", {kMenu, kMenu}},
        {&kFavorites, "selectRow", {R"({"type":"selectRow","target":"tableView","row":0})"}},
        {&kRecent, "selectRow", {R"({"type":"selectRow","target":"tableView","row":0})"}},
        {&kPlates, "segment",
         {R"({"type":"segment","target":"segment","index":1})", R"({"type":"segment","target":"segment","index":0})"}},
        {&kMenuOpen, "selectRow+tap-menuButton", {menuRow(2), kMenu, menuRow(0), kMenu}},
    };
    return all;
}

// Reaches the screen before the loop starts, so the clock sees only the cycle's events. The figure
// is a mean over those events, not the cost of a full cycle. A refused event, on the way or in the
// loop, throws and turns the result into an error.
void runCase(benchmark::State& state, const Case& c)
{
    bench::BenchApp app;
    size_t i = 0;
    try {
        app.events(c.screen->reach);
        for (auto _ : state) {
            // With two events the index goes 0, 1, 0, 1; stopping halfway does no harm, since app
            // ends with this call.
            std::string_view snapshot = app.event(c.cycle[i++ % c.cycle.size()]);
            benchmark::DoNotOptimize(snapshot.data());
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// The same events answered as a reader of change sets is answered
// (PROTOCOL.md, version 3): the event, then the set from the version before
// it. `bytes`: the largest set of the cycle.
void changeSetCase(benchmark::State& state, const Case& c)
{
    bench::BenchApp app;
    size_t i = 0;
    size_t largest = 0;
    try {
        app.events(c.screen->reach);
        app.session().trackChanges();
        for (auto _ : state) {
            const uint64_t base = app.session().version();
            app.event(c.cycle[i++ % c.cycle.size()]);
            auto set = app.session().changesSince(base);
            if (!set)
                throw std::runtime_error("no change set from the version before the event");
            largest = std::max(largest, set->size());
            benchmark::DoNotOptimize(set->data());
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    state.counters["bytes"] = static_cast<double>(largest);
}

// Times the encoder by itself: no event runs inside the loop, so each pass encodes the same state.
void snapshotOnly(benchmark::State& state, const Screen& screen)
{
    bench::BenchApp app;
    try {
        app.events(screen.reach);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    std::string out;
    for (auto _ : state) {
        // clear() keeps the string's buffer, so after the first pass little but the encoding is
        // timed.
        out.clear();
        display::encodeSnapshotBody(UIApplication::sharedApplication(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
    // Takes the last size for all passes, which fits because the state does not change between
    // them.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

// The same snapshot written by the JSON library, which writes only from a tree
// of its own: the tree is built off the clock, so this is its writer's best
// case beside ours, which writes straight from the views.
void snapshotByLibrary(benchmark::State& state, const Screen& screen)
{
    bench::BenchApp app;
    try {
        app.events(screen.reach);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    std::string ours;
    display::encodeSnapshotBody(UIApplication::sharedApplication(), ours);
    const nlohmann::ordered_json tree = nlohmann::ordered_json::parse(ours);
    std::string out;
    for (auto _ : state) {
        out = tree.dump();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}

// The road from the fresh start through a pickup to the rewards screen and
// home again; per_event is the time of one of its events. The application
// starts afresh every kRoadsPerStart roads, off the clock, so that each run
// measures the same early part of a session (bench_session measures a long one).
void pickupRoad(benchmark::State& state)
{
    constexpr int kRoadsPerStart = 10;
    auto app = std::make_unique<bench::BenchApp>();
    const auto& road = bench::pickupRoad();
    int roads = 0;
    try {
        for (auto _ : state) {
            // The count goes up before the test, so the first application runs roads 1 to 9 and
            // the next ones ten each: 10 to 19, 20 to 29.
            if (++roads % kRoadsPerStart == 0) {
                state.PauseTiming();
                // The old application must go first. Assigning alone would build the new one while
                // the old still lived, and then the old one's destructor would reset the platform
                // under it.
                app.reset();
                app = std::make_unique<bench::BenchApp>();
                state.ResumeTiming();
            }
            for (const auto& e : road)
                benchmark::DoNotOptimize(app->event(e).data());
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["events"] = static_cast<double>(road.size());
    // kIsRate divides the count by the elapsed seconds and kInvert turns that over into seconds
    // per event: 4,000 events in 2 s are 2,000 per second, which becomes 0.0005 s.
    state.counters["per_event"] = benchmark::Counter(static_cast<double>(state.iterations() * road.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void startUp(benchmark::State& state)
{
    // The application is destroyed inside the loop, so the figure covers the settings read, the
    // start, the first snapshot and the shutdown.
    for (auto _ : state) {
        bench::BenchApp app;
        benchmark::DoNotOptimize(app.session().snapshot().data());
    }
}

void registerAll()
{
    for (const Case& c : cases())
        benchmark::RegisterBenchmark((std::string("event/") + c.screen->name + "/" + c.what).c_str(),
                                     [&c](benchmark::State& s) { runCase(s, c); });
    for (const Case& c : cases())
        benchmark::RegisterBenchmark((std::string("changes/") + c.screen->name + "/" + c.what).c_str(),
                                     [&c](benchmark::State& s) { changeSetCase(s, c); });
    for (const Screen* s : {&kHomeMap, &kDetail, &kShelters, &kRewards, &kFavorites, &kRecent, &kPlates, &kMenuOpen})
        benchmark::RegisterBenchmark((std::string("snapshot/") + s->name).c_str(),
                                     [s](benchmark::State& st) { snapshotOnly(st, *s); });
    for (const Screen* s : {&kHomeMap, &kDetail, &kShelters, &kRewards, &kFavorites, &kRecent, &kPlates, &kMenuOpen})
        benchmark::RegisterBenchmark((std::string("snapshot-library/") + s->name).c_str(),
                                     [s](benchmark::State& st) { snapshotByLibrary(st, *s); });
    benchmark::RegisterBenchmark("road/pickup", pickupRoad);
    benchmark::RegisterBenchmark("startup/in-process", startUp)->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char** argv)
{
    registerAll();
    // Initialize takes the library's own flags out of argv, so whatever is left counts as an
    // unknown argument and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
