// Every class a scene names must have registered itself from its own file:
// a class that is used in a scene but forgotten (or dropped by the linker)
// shows up here by its scene and name, before any screen is opened.

#include "maps/MapView.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The view classes a node and its children name, with where each is used.
void viewClasses(const json::Value& node, const std::string& where, std::vector<std::pair<std::string, std::string>>& out)
{
    if (node.isArray()) {
        for (const auto& item : node.asArray())
            viewClasses(item, where, out);
        return;
    }
    if (!node.isObject())
        return;
    if (const json::Value* cls = node.find("class"); cls && cls->isString())
        out.emplace_back(cls->asString(), where);
    for (const auto& [key, value] : node.asObject())
        viewClasses(value, where + " > " + key, out);
}

TEST(SceneClassesTest, EveryClassAShippedSceneNamesIsRegistered)
{
    // A map view is made only once the map component has its key.
    MapServices::provideAPIKey("scene-classes-test");
    size_t scenes = 0;
    for (const auto& entry : fs::directory_iterator(UIStoryboard::defaultFolder())) {
        if (entry.path().extension() != ".json" || entry.path().stem() == "Main")
            continue;
        ++scenes;
        std::ifstream in(entry.path());
        std::ostringstream text;
        text << in.rdbuf();
        const json::Value scene = json::Value::parse(text.str());
        const std::string name = entry.path().stem().string();
        const json::Value* controller = scene.find("class");
        ASSERT_TRUE(controller && controller->isString()) << name;
        EXPECT_TRUE(ClassRegistry::shared().knowsController(controller->asString()))
            << "scene " << name << ": controller class " << controller->asString() << " is not registered";
        std::vector<std::pair<std::string, std::string>> views;
        for (const auto& [key, value] : scene.asObject())
            if (key != "class")
                viewClasses(value, "scene " + name + " > " + key, views);
        for (const auto& [cls, where] : views)
            EXPECT_NE(ClassRegistry::shared().makeView(cls), nullptr) << where << ": view class " << cls << " is not registered";
    }
    EXPECT_GT(scenes, 0u);
    MapServices::resetForTesting();
}

} // namespace
