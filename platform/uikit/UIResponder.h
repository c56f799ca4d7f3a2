#pragma once

#include "Foundation.h"

#include <functional>
#include <string>

class UIResponder : public NSObject {
};

// A named operation of a target, as a control or bar button item sends it.
struct Selector {
    std::string name;
    std::function<void(NSObject* target, NSObject* sender)> invoke;

    explicit operator bool() const { return static_cast<bool>(invoke); }

    // An action taking the sender.
    template <class T>
    static Selector make(std::string name, void (T::*method)(NSObject*))
    {
        return {std::move(name), [method](NSObject* target, NSObject* sender) {
                    if (auto* t = dynamic_cast<T*>(target))
                        (t->*method)(sender);
                }};
    }
    // An action taking nothing.
    template <class T>
    static Selector make(std::string name, void (T::*method)())
    {
        return {std::move(name), [method](NSObject* target, NSObject*) {
                    if (auto* t = dynamic_cast<T*>(target))
                        (t->*method)();
                }};
    }
};
