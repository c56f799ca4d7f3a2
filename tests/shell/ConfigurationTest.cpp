/*
 * Checks that a start with a required image, scene or setting left out or malformed ends in a
 * configuration error naming the culprit. The image and scene cases run inside the test process:
 * they build a scratch folder lacking one file, load it and search the exception's text. The
 * settings cases write a patched settings file, run the lardera binary through the shell and look
 * at its exit status and both output streams. Scratch files are deleted before the results are
 * judged.
 */
#include "AppHarness.h"
#include "InProcessApplication.h"

#include "backend/BackendClient.h"
#include "maps/MapView.h"
#include "model/Util.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Only the path is made, not the folder; anything already there is removed first. In process 41,
// scratch("stdout") is lardera-shell-41-stdout in the temporary directory. The same name gives the
// same path, so a second call deletes what the first caller wrote.
fs::path scratch(const std::string& name)
{
    fs::path p = fs::temp_directory_path() / ("lardera-shell-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(p);
    return p;
}

// The image assets with one name left out (the catalogue reads only the names).
fs::path assetsWithout(const std::string& missing)
{
    fs::path folder = scratch("images-" + missing);
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(UIImage::defaultAssetsFolder()))
        if (entry.path().stem() != missing)
            std::ofstream(folder / entry.path().filename()) << "";
    return folder;
}

// The shipped storyboard with one scene file left out.
fs::path storyboardWithout(const std::string& scene)
{
    fs::path folder = scratch("storyboard-" + scene);
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(UIStoryboard::defaultFolder()))
        if (entry.path().extension() == ".json" && entry.path().stem() != scene)
            fs::copy_file(entry.path(), folder / entry.path().filename());
    return folder;
}

// Starts the application as the harness does, but over other image assets;
// answers the configuration error, or empty when it started.
std::string launchWithAssets(const fs::path& assets)
{
    // Only a ConfigurationError becomes text; another exception leaves the function and fails the
    // test. The resets on both sides keep this start apart from the tests before and after it in
    // the same process.
    inprocess::resetPlatform();
    UIImage::loadAssets(assets);
    std::string why;
    try {
        launchApplication(Settings::parse(harness::shippedSettings()), "AppDelegate");
    } catch (const ConfigurationError& e) {
        why = e.what();
    }
    inprocess::resetPlatform();
    return why;
}

class RequiredImages : public ::testing::TestWithParam<const char*> {};

TEST_P(RequiredImages, AMissingOneStopsTheStartNamingIt)
{
    fs::path assets = assetsWithout(GetParam());
    std::string why = launchWithAssets(assets);
    fs::remove_all(assets);
    // The name is looked for with its quotes, so a longer name containing it does not count. A
    // start that succeeds gives an empty text, which fails here too.
    EXPECT_NE(why.find(std::string("\"") + GetParam() + "\""), std::string::npos) << "error: \"" << why << "\"";
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(Names, RequiredImages,
                         ::testing::Values("whiteLogo", "ic_home_3x", "ic_update_3x", "ic_card_giftcard_3x",
                                           "ic_local_dining_3x", "ic_favorite_3x", "ic_list_2x"));

TEST(RequiredImages, TheShippedAssetsStartTheApplication)
{
    EXPECT_EQ(launchWithAssets(UIImage::defaultAssetsFolder()), "");
}

struct MissingScene {
    const char* scene;
    const char* named;
};

class RequiredScenes : public ::testing::TestWithParam<MissingScene> {};

TEST_P(RequiredScenes, AMissingOneIsAConfigurationErrorNamingIt)
{
    harness::App app;  // the services are configured, as they are when the storyboard is checked
    fs::path folder = storyboardWithout(GetParam().scene);
    std::string why;
    try {
        UIStoryboard::storyboardWithFolder(folder)->validate();
    } catch (const ConfigurationError& e) {
        why = e.what();
    }
    fs::remove_all(folder);
    EXPECT_NE(why.find(GetParam().named), std::string::npos) << "error: \"" << why << "\"";
}

INSTANTIATE_TEST_SUITE_P(Scenes, RequiredScenes,
                         ::testing::Values(MissingScene{"Landing", "\"Landing\""}, MissingScene{"Detail", "\"Detail\""},
                                           MissingScene{"Shelter", "\"Shelter\""}, MissingScene{"Rewards", "\"Rewards\""},
                                           MissingScene{"Favorites", "\"Favorites\""}, MissingScene{"Menu", "\"Menu\""},
                                           MissingScene{"Home", "\"Home\""}),
                         [](const auto& p) { return std::string(p.param.scene); });

// ---- the real program ----

struct ProgramRun {
    int status = -1;
    std::string out;
    std::vector<std::string> errLines;
};

// Runs the binary and waits for it. The key variable is unset for the child, so the tester's
// environment cannot supply it, and input from /dev/null ends at once. The arguments reach the
// shell as they are: a caller must quote its paths.
ProgramRun runLardera(const std::string& arguments)
{
    fs::path out = scratch("stdout"), err = scratch("stderr");
    std::string command = "env -u LARDERA_BACKEND_CLIENT_KEY '" LARDERA_BINARY_DIR "/lardera' " +
                          arguments + " < /dev/null > '" + out.string() + "' 2> '" + err.string() + "'";
    int raw = std::system(command.c_str());
    ProgramRun r;
    // system() answers a wait status, not the exit code, so it is unpacked here; -1 stands for a
    // run that did not exit normally. A binary that cannot be found shows as 127.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream o(out), e(err);
    std::stringstream text;
    text << o.rdbuf();
    r.out = text.str();
    for (std::string line; std::getline(e, line);)
        r.errLines.push_back(line);
    fs::remove(out);
    fs::remove(err);
    return r;
}

struct BadFile {
    const char* name;
    const char* patch;  // over the shipped settings; null removes the key
    // The text the error line must contain; a nested key is written as a dotted path, such as
    // device.battery.
    const char* key;
};

class BadSettingsFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadSettingsFile, StopsTheProgramWithStatus2AndOneLineNamingTheKey)
{
    ASSERT_TRUE(fs::exists(LARDERA_BINARY_DIR "/lardera")) << "build the lardera target first";
    json::Value settings = json::Value::parse(harness::shippedSettings());
    json::Value patched = harness::merged(settings, json::Value::parse(GetParam().patch));
    json::Value clean = json::Value::object();
    // merged() stores a null from the patch as null, so the removal happens here, and for
    // top-level keys only: {"backendApplicationId": null} yields a file without that key.
    for (const auto& [key, value] : patched.asObject())
        if (!value.isNull())
            clean.set(key, value);
    // The program's error line also holds this path, so a case name must not contain its key, or
    // the search for the key would match the file name.
    fs::path file = scratch(std::string("settings-") + GetParam().name + ".json");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program reads it.
    std::ofstream(file) << clean.dump();

    ProgramRun r = runLardera("--headless --settings '" + file.string() + "'");
    fs::remove(file);
    EXPECT_EQ(r.status, 2);
    // Fatal, because the checks after it read errLines[0].
    ASSERT_EQ(r.errLines.size(), 1u) << "standard error:\n" << [&] {
        std::string all;
        for (const auto& l : r.errLines)
            all += l + "\n";
        return all;
    }();
    EXPECT_NE(r.errLines[0].find(GetParam().key), std::string::npos) << r.errLines[0];
    EXPECT_NE(r.errLines[0].find(file.string()), std::string::npos) << "the line should name the file: " << r.errLines[0];
    EXPECT_EQ(r.out, "") << "standard output is for console lines only";
}

INSTANTIATE_TEST_SUITE_P(Files, BadSettingsFile,
                         ::testing::Values(BadFile{"shortMapKey", R"({"mapApiKey": "tooShort"})", "mapApiKey"},
                                           BadFile{"missingAppId", R"({"backendApplicationId": null})", "backendApplicationId"},
                                           BadFile{"unknownDeviceKey", R"({"device": {"battery": 5}})", "device.battery"},
                                           BadFile{"badLaunchState", R"({"device": {"launch": {"state": "asleep"}}})", "device.launch.state"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Program, TheShippedSettingsStartAndEndCleanlyWithoutEvents)
{
    ASSERT_TRUE(fs::exists(LARDERA_BINARY_DIR "/lardera"));
    ProgramRun r = runLardera("--headless");
    EXPECT_EQ(r.status, 0);
    // front() is evaluated only when the check fails, and then there is a line to show.
    EXPECT_TRUE(r.errLines.empty()) << r.errLines.front();
}

} // namespace
