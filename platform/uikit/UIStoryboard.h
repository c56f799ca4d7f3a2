#pragma once
// The storyboard: scenes by identifier, each with its view tree, outlets,
// actions, prototype cells, navigation item and segues, read from a data
// file. Classes are found by name in the class registry.

#include "ClassRegistry.h"
#include "json/JSON.h"
#include "NSCoder.h"
#include "OutletConnector.h"
#include "UITableView.h"
#include "UIViewController.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

class UIStoryboard {
public:
    using SegueKind = std::function<void(UIViewController& source, std::unique_ptr<UIViewController> destination, NSObject* sender)>;

    // Reads and checks the file's structure: scenes, classes, images, segue destinations.
    // A folder holds Main.json ({"initialScene": ID}) and one SCENE.json per scene.
    static std::unique_ptr<UIStoryboard> storyboardWithFolder(const std::filesystem::path& folder);
    static std::unique_ptr<UIStoryboard> storyboardWithText(std::string_view text, std::string name);
    static std::filesystem::path defaultFolder();
    static void registerSegueKind(const std::string& kind, SegueKind perform);

    // An unknown identifier is a configuration error.
    std::unique_ptr<UIViewController> instantiateViewControllerWithIdentifier(const std::string& identifier);
    std::unique_ptr<UIViewController> instantiateInitialViewController();
    bool hasScene(const std::string& identifier) const { return scenes_->find(identifier) != nullptr; }

    // Builds every scene's views and connects them once, so a missing outlet,
    // identifier or image stops the application at start rather than later.
    void validate();

    void loadSceneView(UIViewController& controller);
    void performSegue(UIViewController& source, const std::string& identifier, NSObject* sender);

private:
    UIStoryboard() = default;
    // The folder's scenes are put together as a document, not written out and read again.
    static std::unique_ptr<UIStoryboard> storyboardWithDocument(json::Value document, std::string name);
    // `where` names the node for errors; children extend it and put it back.
    std::unique_ptr<UIView> buildView(const json::Value& node, std::string& where,
                                      std::vector<std::pair<UIView*, std::string>>& actions, bool root);
    std::unique_ptr<UIViewController> instantiate(const std::string& identifier, bool withRelationships);
    void checkStructure();

    std::string name_;
    json::Value document_;
    const json::Value* scenes_ = nullptr;
    std::string initial_;
    std::map<const json::Value*, std::shared_ptr<const json::Value>> cellNodes_;
    // Every node's attributes were checked against its class's declaration
    // (validate): the document does not change, so once is enough.
    bool validated_ = false;
};

// Controllers that take storyboard relationships (a container's rear and front).
class UIStoryboardRelationshipTarget {
public:
    virtual ~UIStoryboardRelationshipTarget() = default;
    virtual void setRelationship(const std::string& name, std::unique_ptr<UIViewController> controller) = 0;
};
