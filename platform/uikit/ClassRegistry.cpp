/*
 * Makes a fresh view or controller from the factory registered under a name, or answers null for
 * an unknown one.
 */
#include "ClassRegistry.h"

ClassRegistry& ClassRegistry::shared()
{
    // Built on first use, so registrations during static initialisation find it ready in any
    // order.
    static ClassRegistry registry;
    return registry;
}

std::unique_ptr<UIView> ClassRegistry::makeView(std::string_view name) const
{
    auto it = views_.find(name);
    return it == views_.end() ? nullptr : it->second();
}

std::unique_ptr<UIViewController> ClassRegistry::makeController(std::string_view name) const
{
    auto it = controllers_.find(name);
    return it == controllers_.end() ? nullptr : it->second();
}

std::vector<std::string> ClassRegistry::viewNames() const
{
    std::vector<std::string> names;
    for (const auto& [name, make] : views_)
        names.push_back(name);
    return names;
}
