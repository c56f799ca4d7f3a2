// A long session in one process, as `lardera --headless` runs it: rounds of
// the pickup road, menu switches to every screen, the rewards screen's
// segments and rows, and pushes while active and inactive, until EVENTS events
// have run (100,000 unless told).
//   bench_session [EVENTS [SESSIONS]]
// It prints `name value unit` lines for bench/run: the cost of one event in
// the first and in the last 1,000 events (whole rounds), the growth of peak
// resident memory after the first road, and the size of the snapshot at the
// end against the one after the first 1,000 events, when the bounded lists
// (the newest 20 opened URLs among them) have filled.

#include "BenchApp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string menuRow(int row)
{
    return R"({"type":"selectRow","target":"tableView","scope":"menu","row":)" + std::to_string(row) + "}";
}

// One round from Home back to Home, the menu closed and no alert up, so
// rounds can follow each other for ever.
std::vector<std::string> round()
{
    const std::string menu = R"({"type":"tap","target":"menuButton"})";
    std::vector<std::string> events = bench::pickupRoad();
    const std::vector<std::string> rest = {
        // The map screen itself.
        R"({"type":"text","target":"searchBar","text":"Zo"})",
        R"({"type":"text","target":"searchBar","text":""})",
        R"({"type":"markerTap","target":"mapView","marker":"Sancho Taqueria"})",
        R"({"type":"mapTap","target":"mapView","lat":37.44,"lng":-122.15})",
        // Every screen of the menu, the rewards screen last.
        menu, menuRow(1), menu, menuRow(3), menu, menuRow(4), menu, menuRow(2),
        R"({"type":"segment","target":"ActiveOrRedeemSegControl","index":1})",
        R"({"type":"segment","target":"ActiveOrRedeemSegControl","index":0})",
        R"({"type":"selectRow","target":"activeTableView","row":0})",
        R"({"type":"alertAction","title":"Cancel"})",
        // A push while active, and one while inactive (an app open as well).
        R"({"type":"push","payload":{"aps":{"alert":"Leftovers at Zola"}}})",
        R"({"type":"alertAction","title":"OK"})",
        R"({"type":"appState","state":"inactive"})",
        R"({"type":"push","payload":{"aps":{"alert":{"body":"Leftovers at Sancho Taqueria"}},"pickup":"Sancho Taqueria"}})",
        R"({"type":"alertAction","title":"OK"})",
        R"({"type":"appState","state":"active"})",
        menu, menuRow(0),
    };
    events.insert(events.end(), rest.begin(), rest.end());
    return events;
}

// Peak resident memory so far, in KiB.
long peakRssKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The quarter point of a window's round times: the machine's slow spells and
// interruptions land above it, the session's own cost does not hide below it.
double lowQuarter(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 4];
}

struct Session {
    double first = 0, last = 0;  // µs per event in the first and the last window
    long rssAfterFirstRoad = 0, rssEnd = 0;  // KiB, peak so far
    size_t snapshotAfterFirstRoad = 0, snapshotAfterFirstWindow = 0, snapshotEnd = 0;
    size_t events = 0, window = 0, perRound = 0;
    double seconds = 0;
};

// A fresh start, then rounds until `wanted` events have run.
Session runSession(long wanted)
{
    bench::BenchApp app;
    const std::vector<std::string> events = round();
    Session out;
    out.perRound = events.size();
    const size_t rounds = (static_cast<size_t>(wanted) + out.perRound - 1) / out.perRound;
    // Enough whole rounds to hold 1,000 events, at the start and at the end.
    const size_t window = (1000 + out.perRound - 1) / out.perRound;
    out.events = rounds * out.perRound;
    out.window = window * out.perRound;

    std::vector<double> perEventUs;  // one figure per round
    perEventUs.reserve(rounds);
    const auto started = Clock::now();
    for (size_t r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        for (size_t i = 0; i < out.perRound; ++i) {
            app.event(events[i]);
            if (r == 0 && i + 1 == bench::pickupRoad().size()) {
                out.rssAfterFirstRoad = peakRssKiB();
                out.snapshotAfterFirstRoad = app.session().snapshot().size();
            }
        }
        perEventUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / out.perRound);
        if (r + 1 == window)
            out.snapshotAfterFirstWindow = app.session().snapshot().size();
    }
    out.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    out.snapshotEnd = app.session().snapshot().size();
    out.rssEnd = peakRssKiB();
    out.first = lowQuarter({perEventUs.begin(), perEventUs.begin() + static_cast<std::ptrdiff_t>(window)});
    out.last = lowQuarter({perEventUs.end() - static_cast<std::ptrdiff_t>(window), perEventUs.end()});
    return out;
}

} // namespace

// Usage: bench_session [EVENTS [SESSIONS]]; 100,000 events, three sessions.
int main(int argc, char** argv)
{
    const long wanted = argc > 1 ? std::atol(argv[1]) : 100000;
    const int sessions = argc > 2 ? std::atoi(argv[2]) : 3;
    if (wanted < 2000 || sessions < 1) {
        std::cerr << "usage: bench_session [EVENTS [SESSIONS]]  (at least 2000 events, 1 session)\n";
        return 2;
    }
    try {
        // Memory and sizes from the first session, which starts the process;
        // the cost from the session whose ratio is the median: this machine's
        // speed wanders between the start and the end of any one of them.
        std::vector<Session> runs;
        for (int i = 0; i < sessions; ++i)
            runs.push_back(runSession(wanted));
        std::vector<size_t> order(runs.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return runs[a].last / runs[a].first < runs[b].last / runs[b].first; });
        const Session& cost = runs[order[order.size() / 2]];
        const Session& first = runs.front();
        std::printf("session_events %zu events\n", first.events);
        std::printf("session_events_per_round %zu events\n", first.perRound);
        std::printf("session_window_events %zu events\n", first.window);
        std::printf("session_runs %zu sessions\n", runs.size());
        std::printf("session_first_per_event %.3f us\n", cost.first);
        std::printf("session_last_per_event %.3f us\n", cost.last);
        std::printf("session_cost_ratio %.3f x\n", cost.last / cost.first);
        std::printf("session_peak_rss_after_first_road %.2f MB\n", static_cast<double>(first.rssAfterFirstRoad) / 1024.0);
        std::printf("session_peak_rss_end %.2f MB\n", static_cast<double>(first.rssEnd) / 1024.0);
        std::printf("session_peak_rss_growth %.1f KB\n", static_cast<double>(first.rssEnd - first.rssAfterFirstRoad));
        std::printf("session_snapshot_first_road %zu bytes\n", first.snapshotAfterFirstRoad);
        std::printf("session_snapshot_start %zu bytes\n", first.snapshotAfterFirstWindow);
        std::printf("session_snapshot_end %zu bytes\n", first.snapshotEnd);
        std::printf("session_time %.2f s\n", first.seconds);
    } catch (const std::exception& e) {
        std::cerr << "bench_session: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
