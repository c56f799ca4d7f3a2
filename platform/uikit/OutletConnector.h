#pragma once
// Connects a screen's or cell's outlets and actions to the views the storyboard built.

#include "json/JSON.h"
#include "UIControls.h"
#include "UIViewController.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class UIStoryboard;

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
