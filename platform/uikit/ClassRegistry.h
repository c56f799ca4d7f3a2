#pragma once
// Views and controllers by class name, as the storyboard finds them.

#include "UIView.h"
#include "UIViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
    bool knowsController(std::string_view name) const { return controllers_.find(name) != controllers_.end(); }
    // Every view class the storyboard can name, in no particular order.
    std::vector<std::string> viewNames() const;

private:
    ClassRegistry() = default;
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

// A class registers itself from its own source file, beside its definition:
//     REGISTER_VIEW(MapView)
// The storyboard then finds it by its name; nothing else lists the classes.
template <class T>
struct ViewRegistration {
    ViewRegistration() { ClassRegistry::shared().registerView<T>(); }
};
template <class T>
struct ControllerRegistration {
    ControllerRegistration() { ClassRegistry::shared().registerController<T>(); }
};
#define REGISTER_VIEW(T) \
    namespace { \
    const ViewRegistration<T> registeredView##T; \
    }
#define REGISTER_CONTROLLER(T) \
    namespace { \
    const ControllerRegistration<T> registeredController##T; \
    }
