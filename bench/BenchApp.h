#pragma once
// The application started in-process as `lardera --headless` starts it, for
// timing: no test framework, a refused event is an exception.

#include "DisplaySession.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

class BenchApp {
public:
    // Shipped settings; each BenchApp is a fresh start of the platform and the shared state.
    BenchApp();
    ~BenchApp();
    BenchApp(const BenchApp&) = delete;
    BenchApp& operator=(const BenchApp&) = delete;

    // Runs one event until idle and answers the snapshot; throws std::runtime_error when refused.
    std::string_view event(std::string_view eventJSON);
    void events(const std::vector<std::string>& eventsJSON);
    display::DisplaySession& session() { return *session_; }

private:
    std::unique_ptr<display::DisplaySession> session_;
};

// bench/road.jsonl: one pickup from the fresh start to the rewards screen,
// then home again through the menu, so the road can be run again.
const std::vector<std::string>& pickupRoad();

} // namespace bench
