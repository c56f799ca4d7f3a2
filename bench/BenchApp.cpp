#include "BenchApp.h"

#include "ApplicationClasses.h"
#include "PlatformSetup.h"

#include "backend/BackendClient.h"
#include "maps/MapView.h"
#include "model/Util.h"
#include "uikit/UIKit.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {

namespace {

void resetPlatform()
{
    UIApplication::sharedApplication().reset();
    RunLoop::main().reset();
    Console::shared().setEcho(false);
    Console::shared().clear();
    sharedUtil() = Util();
    BackendClient::shared().resetForTesting();
    MapServices::resetForTesting();
    UIImage::loadAssets(UIImage::defaultAssetsFolder());
}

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
    resetPlatform();
    registerApplicationClasses();
    launchApplication(Settings::parse(fileText(Settings::defaultFile().string())), "AppDelegate");
    display::configurePlatform();
    session_ = std::make_unique<display::DisplaySession>(UIApplication::sharedApplication());
}

BenchApp::~BenchApp()
{
    session_.reset();
    resetPlatform();
}

const std::string& BenchApp::event(std::string_view eventJSON)
{
    auto answer = session_->apply(eventJSON);
    if (answer.status != 200)
        throw std::runtime_error("event refused: " + std::string(eventJSON) + ": " + answer.body);
    return session_->snapshot();
}

void BenchApp::events(const std::vector<std::string>& eventsJSON)
{
    for (const auto& e : eventsJSON)
        event(e);
}

const std::vector<std::string>& pickupRoad()
{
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
