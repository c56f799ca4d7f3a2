#include "FuzzApp.h"

#include "ApplicationClasses.h"
#include "PlatformSetup.h"

#include "backend/BackendClient.h"
#include "maps/MapView.h"
#include "model/Util.h"
#include "uikit/UIKit.h"

#include <fstream>
#include <sstream>

namespace fuzz {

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

const std::string& shippedSettings()
{
    static const std::string text = [] {
        std::ifstream in(Settings::defaultFile());
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }();
    return text;
}

} // namespace

std::unique_ptr<display::DisplaySession> startApplication()
{
    resetPlatform();
    registerApplicationClasses();
    launchApplication(Settings::parse(shippedSettings()), "AppDelegate");
    display::configurePlatform();
    return std::make_unique<display::DisplaySession>(UIApplication::sharedApplication());
}

void stopApplication(std::unique_ptr<display::DisplaySession>& session)
{
    session.reset();
    resetPlatform();
}

} // namespace fuzz
