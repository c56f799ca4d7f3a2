/*
 * Finds views by storyboard id for the outlets a screen or cell asks for, and binds its named
 * actions to the controls that send them. Outlets resolve at once through find(), which lists the
 * ids on first use, whereas actions are only collected by name until finish() matches them with
 * the pending ones. Each action must therefore be registered before finish(). Anything required
 * but absent throws a ConfigurationError that starts with where_.
 */
#include "OutletConnector.h"

#include "UIStoryboard.h"

#include <functional>

// The views, owner, storyboard and segues are held as plain pointers and must stay alive while
// connecting. All but the owner are tested for null before use.
OutletConnector::OutletConnector(std::string where, UIView* root, UINavigationItem* navigationItem, NSObject* owner,
                                 UIStoryboard* storyboard, const json::Value* segues)
    : where_(std::move(where)), root_(root), navigationItem_(navigationItem), owner_(owner), storyboard_(storyboard), segues_(segues)
{
}

// A view is listed before its subviews, so of two views sharing an id the outer or earlier one is
// found.
void OutletConnector::index(UIView* view) const
{
    if (!view->identifier().empty())
        byId_.emplace_back(view->identifier(), view);
    for (auto* s : view->subviews())
        index(s);
}

UIView* OutletConnector::find(std::string_view name) const
{
    // Outlets are looked up by the id the storyboard gave the view; a screen
    // asks for many, so the tree is walked once rather than once per outlet.
    if (!indexed_) {
        indexed_ = true;
        if (root_)
            index(root_);
        // Bar button items and the title view sit outside the root's tree, so they are listed
        // separately. They come after it, and search() keeps the same order, so both agree on
        // which duplicate wins.
        if (navigationItem_) {
            for (auto* item : navigationItem_->barButtonItems())
                if (!item->identifier().empty())
                    byId_.emplace_back(item->identifier(), item);
            if (auto* title = navigationItem_->titleView())
                index(title);
        }
    }
    // The first in search order wins; a screen has a few dozen ids at most.
    for (const auto& [id, view] : byId_)
        if (id == name)
            return view;
    // A view added while the outlets were being connected is not indexed.
    return search(name);
}

// Walks the live tree and stores nothing, so a late view, or an optional outlet that is absent,
// costs a full walk at every look-up.
UIView* OutletConnector::search(std::string_view name) const
{
    std::function<UIView*(UIView*)> walk = [&](UIView* v) -> UIView* {
        if (v->identifier() == name)
            return v;
        for (auto* s : v->subviews())
            if (UIView* found = walk(s))
                return found;
        return nullptr;
    };
    if (root_)
        if (UIView* v = walk(root_))
            return v;
    if (navigationItem_) {
        for (auto* item : navigationItem_->barButtonItems())
            if (item->identifier() == name)
                return item;
        if (auto* title = navigationItem_->titleView())
            if (UIView* v = walk(title))
                return v;
    }
    return nullptr;
}

void OutletConnector::requireImage(const std::string& name)
{
    if (!UIImage::hasAsset(name))
        throw ConfigurationError(where_ + ": required image \"" + name + "\" is not in the image assets");
}

// Having no storyboard at all counts as the scene being absent.
void OutletConnector::requireScene(const std::string& identifier)
{
    if (!storyboard_ || !storyboard_->hasScene(identifier))
        throw ConfigurationError(where_ + ": the storyboard has no scene with identifier \"" + identifier + "\"");
}

// Only the presence of the segue's key is checked, not what it holds.
void OutletConnector::requireSegue(const std::string& identifier)
{
    if (!segues_ || !segues_->find(identifier))
        throw ConfigurationError(where_ + ": the storyboard has no segue \"" + identifier + "\"");
}

// Binding goes in list order and stops at the first error, leaving earlier controls already bound.
void OutletConnector::finish(const std::vector<std::pair<UIView*, std::string>>& pendingActions)
{
    for (const auto& [view, name] : pendingActions) {
        auto it = actions_.find(name);
        if (it == actions_.end())
            throw ConfigurationError(where_ + ": action " + name + " is not an action of " + owner_->className());
        if (auto* item = dynamic_cast<UIBarButtonItem*>(view)) {
            item->setTarget(owner_);
            item->setAction(it->second);
        } else if (auto* segmented = dynamic_cast<UISegmentedControl*>(view)) {
            // This case stands before the general UIControl one, which would otherwise bind a
            // segmented control to TouchUpInside, and a change of segment is reported as
            // ValueChanged.
            segmented->addTarget(owner_, it->second, UIControlEvents::ValueChanged);
        } else if (auto* control = dynamic_cast<UIControl*>(view)) {
            control->addTarget(owner_, it->second, UIControlEvents::TouchUpInside);
        } else {
            throw ConfigurationError(where_ + ": action " + name + " is bound to a " + view->className() + ", which sends no actions");
        }
    }
}
