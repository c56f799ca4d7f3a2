#pragma once
// The storyboard: scenes by identifier, each with its view tree, outlets,
// actions, prototype cells, navigation item and segues, read from a data
// file. Classes are found by name in the class registry.

#include "JSON.h"
#include "UITableView.h"
#include "UIViewController.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

// Reads one storyboard node's attributes; every attribute must be read, so a
// misspelt one is a configuration error rather than silently ignored.
class NSCoder {
public:
    // `where` names the node in errors; a named string is only referred to,
    // so it must outlive the coder (a scene builds hundreds of coders).
    NSCoder(const json::Value& node, const std::string& where);
    NSCoder(const json::Value& node, std::string&& where);
    NSCoder(const NSCoder&) = delete;
    NSCoder& operator=(const NSCoder&) = delete;

    bool contains(std::string_view key) const { return node_.find(key) != nullptr; }
    std::optional<std::string> decodeString(std::string_view key);
    std::optional<double> decodeNumber(std::string_view key);
    std::optional<bool> decodeBool(std::string_view key);
    std::optional<UIColor> decodeColor(std::string_view key);
    std::optional<CGRect> decodeFrame(std::string_view key);
    std::optional<std::vector<std::string>> decodeStrings(std::string_view key);
    // An image the storyboard names must exist.
    UIImagePtr decodeImage(std::string_view key);
    const json::Value* decodeRaw(std::string_view key);
    void finish() const;
    const std::string& where() const { return *where_; }
    [[noreturn]] void fail(const std::string& what) const;

private:
    void start();

    const json::Value& node_;
    std::string ownedWhere_;
    const std::string* where_;
    // Which of the node's members were read, by position; a byte each, held
    // in place for the usual handful of members.
    std::string read_;
    // nameBit of every member's name.
    uint64_t present_ = 0;
};

class ClassRegistry {
public:
    static ClassRegistry& shared();

    template <class T>
    void registerView(const std::string& name)
    {
        views_[name] = [] { return std::unique_ptr<UIView>(std::make_unique<T>()); };
    }
    template <class T>
    void registerController(const std::string& name)
    {
        controllers_[name] = [] { return std::unique_ptr<UIViewController>(std::make_unique<T>()); };
    }
    template <class T>
    void registerController() { registerController<T>(NSStringFromClass<T>()); }
    template <class T>
    void registerView() { registerView<T>(NSStringFromClass<T>()); }

    std::unique_ptr<UIView> makeView(std::string_view name) const;
    std::unique_ptr<UIViewController> makeController(std::string_view name) const;
    bool knowsView(std::string_view name) const { return views_.find(name) != views_.end(); }
    bool knowsController(std::string_view name) const { return controllers_.find(name) != controllers_.end(); }

private:
    ClassRegistry();
    // Every view a screen builds is made by name: hashed, not compared down a tree.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    template <class T>
    using Factories = std::unordered_map<std::string, std::unique_ptr<T> (*)(), NameHash, std::equal_to<>>;
    Factories<UIView> views_;
    Factories<UIViewController> controllers_;
};

// What a screen or cell tells the storyboard it needs, and the actions it has.
class OutletConnector {
public:
    OutletConnector(std::string where, UIView* root, UINavigationItem* navigationItem, NSObject* owner,
                    class UIStoryboard* storyboard, const json::Value* segues);

    // A required outlet: missing, or of another class, is a configuration error.
    template <class T>
    void outlet(std::string_view name, T*& ref)
    {
        ref = typed<T>(name, true);
    }
    template <class T>
    void optionalOutlet(std::string_view name, T*& ref)
    {
        ref = typed<T>(name, false);
    }
    template <class C>
    void action(std::string name, void (C::*method)(NSObject*))
    {
        actions_[name] = Selector::make(name, method);
    }
    void requireImage(const std::string& name);
    void requireScene(const std::string& identifier);
    void requireSegue(const std::string& identifier);

    // Connects the controls' actions to the owner; unknown outlets or actions fail.
    void finish(const std::vector<std::pair<UIView*, std::string>>& pendingActions);

private:
    UIView* find(std::string_view name) const;
    UIView* search(std::string_view name) const;
    void index(UIView* view) const;
    template <class T>
    T* typed(std::string_view name, bool required)
    {
        UIView* v = find(name);
        if (!v) {
            if (required)
                throw ConfigurationError(where_ + ": outlet " + std::string(name) + " (" + NSStringFromClass<T>() + ") is not connected");
            return nullptr;
        }
        auto* t = dynamic_cast<T*>(v);
        if (!t)
            throw ConfigurationError(where_ + ": outlet " + std::string(name) + " must be a " + NSStringFromClass<T>() + ", the storyboard gives a " + v->className());
        return t;
    }

    std::string where_;
    UIView* root_;
    UINavigationItem* navigationItem_;
    NSObject* owner_;
    UIStoryboard* storyboard_;
    const json::Value* segues_;
    std::map<std::string, Selector, std::less<>> actions_;
    // The views with an id, in search order, listed at the first outlet; the
    // ids are the views' own, which outlive the connector.
    mutable std::vector<std::pair<std::string_view, UIView*>> byId_;
    mutable bool indexed_ = false;
};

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
};

// Controllers that take storyboard relationships (a container's rear and front).
class UIStoryboardRelationshipTarget {
public:
    virtual ~UIStoryboardRelationshipTarget() = default;
    virtual void setRelationship(const std::string& name, std::unique_ptr<UIViewController> controller) = 0;
};
