/*
 * Starts the application in the calling process by clearing the shared platform state, parsing and
 * launching the settings text, and wrapping the one shared application in a display session, so a
 * second start resets what an earlier session drives.
 */
#include "InProcessApplication.h"

#include "PlatformSetup.h"

#include "backend/BackendClient.h"
#include "maps/MapView.h"
#include "model/Util.h"
#include "uikit/UIKit.h"

#include <fstream>
#include <sstream>

namespace inprocess {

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
    // The file is read on the first call and kept, so later calls reuse the text.
    static const std::string text = [] {
        std::ifstream in(Settings::defaultFile());
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }();
    return text;
}

std::unique_ptr<display::DisplaySession> startApplication(const std::string& settingsText)
{
    resetPlatform();
    launchApplication(Settings::parse(settingsText), "AppDelegate");
    display::configurePlatform();
    return std::make_unique<display::DisplaySession>(UIApplication::sharedApplication());
}

} // namespace inprocess
