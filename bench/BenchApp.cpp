/*
 * Runs the application for timing: one session is started from the default settings file, takes
 * its events one by one, and ends with the platform reset.
 */
#include "BenchApp.h"

#include "InProcessApplication.h"

#include "uikit/UIKit.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {

namespace {

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

BenchApp::BenchApp()
{
    session_ = inprocess::startApplication(fileText(Settings::defaultFile().string()));
}

BenchApp::~BenchApp()
{
    // Ended by hand, since the member would otherwise be destroyed only after resetPlatform() had
    // run.
    session_.reset();
    inprocess::resetPlatform();
}

std::string_view BenchApp::event(std::string_view eventJSON)
{
    auto answer = session_->apply(eventJSON);
    if (answer.status != 200)
        throw std::runtime_error("event refused: " + std::string(eventJSON) + ": " + std::string(answer.body()));
    return session_->snapshot();
}

void BenchApp::events(const std::vector<std::string>& eventsJSON)
{
    // A refused event throws out of the loop: earlier ones stay applied, later ones are not sent.
    for (const auto& e : eventsJSON)
        event(e);
}

const std::vector<std::string>& pickupRoad()
{
    // Read on the first call only; if reading throws, the next call tries again.
    static const std::vector<std::string> road = [] {
        std::vector<std::string> lines;
        std::istringstream in(fileText(LARDERA_BENCH_DIR "/road.jsonl"));
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                lines.push_back(line);
        return lines;
    }();
    return road;
}

} // namespace bench
