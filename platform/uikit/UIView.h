#pragma once
// Views: geometry, opacity, colour, the subview tree in back-to-front order,
// gesture recognisers, touches, animation and the view's own description for
// snapshots.

#include "UIColor.h"
#include "UIResponder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

class UIView;
class UIViewController;

// What kind of element a screen reader takes a view for, beyond its class.
using UIAccessibilityTraits = unsigned;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitNone = 0;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitHeader = 1u << 0;
class NSCoder;
class UserEvent;
class ViewClass;

class CALayer {
public:
    explicit CALayer(UIView& view) : view_(view) {}

    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w);
    const std::optional<UIColor>& borderColor() const { return borderColor_; }
    void setBorderColor(UIColor c);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);

private:
    UIView& view_;
    double borderWidth_ = 0;
    std::optional<UIColor> borderColor_;
    double cornerRadius_ = 0;
};

class UIGestureRecognizer : public NSObject {
public:
    // initWithTarget:action:
    UIGestureRecognizer(NSObject* target, Selector action) : target_(target), action_(std::move(action)) {}
    template <class T>
    UIGestureRecognizer(T* target, void (T::*method)(), std::string name)
        : UIGestureRecognizer(target, Selector::make(std::move(name), method)) {}
    ~UIGestureRecognizer() override;

    UIView* view() const { return view_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    const std::string& actionName() const { return action_.name; }

    // The platform recognised the gesture.
    void recognise();

private:
    friend class UIView;
    NSObject* target_;
    Selector action_;
    UIView* view_ = nullptr;
    bool enabled_ = true;
};

class UITapGestureRecognizer : public UIGestureRecognizer {
public:
    using UIGestureRecognizer::UIGestureRecognizer;
};

class UIPanGestureRecognizer : public UIGestureRecognizer {
public:
    using UIGestureRecognizer::UIGestureRecognizer;
    // Horizontal translation of the drag being recognised.
    double translationX() const { return translationX_; }
    void recogniseDrag(double dx);

private:
    double translationX_ = 0;
};

class UIView : public UIResponder {
public:
    UIView();
    explicit UIView(CGRect frame);  // initWithFrame:
    ~UIView() override;

    const CGRect& frame() const { return frame_; }
    void setFrame(CGRect frame);
    CGRect bounds() const { return {{0, 0}, frame_.size}; }
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    const std::optional<UIColor>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(UIColor color);
    const std::optional<UIColor>& tintColor() const { return tintColor_; }
    void setTintColor(UIColor color);
    CALayer& layer() { return layer_; }
    const CALayer& layer() const { return layer_; }
    // Labels and image views take no touches unless told to, as on a phone;
    // every other view does.
    bool isUserInteractionEnabled() const { return userInteraction_.value_or(takesTouchesByDefault()); }
    void setUserInteractionEnabled(bool enabled) { userInteraction_ = enabled; }
    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool clips)
    {
        clipsToBounds_ = clips;
        setNeedsDescription();
    }

    // What a screen reader says for the view; empty: what the view shows.
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label)
    {
        accessibilityLabel_ = std::move(label);
        setNeedsDescription();
    }
    UIAccessibilityTraits accessibilityTraits() const { return accessibilityTraits_; }
    void setAccessibilityTraits(UIAccessibilityTraits traits)
    {
        accessibilityTraits_ = traits;
        setNeedsDescription();
    }

    // The subview goes in front of the others; the typed pointer stays valid
    // while the view is in the tree.
    template <class T>
    T* addSubview(std::unique_ptr<T> view)
    {
        T* raw = view.get();
        insertSubview(std::unique_ptr<UIView>(std::move(view)), subviews_.size());
        return raw;
    }
    std::unique_ptr<UIView> removeFromSuperview();
    void bringSubviewToFront(UIView* view);
    void sendSubviewToBack(UIView* view);
    std::vector<UIView*> subviews() const;
    size_t subviewCount() const { return subviews_.size(); }
    UIView* subviewAt(size_t i) const { return subviews_[i].get(); }
    UIView* superview() const { return superview_; }

    // A recogniser lives on one view at a time; adding it elsewhere moves it.
    void addGestureRecognizer(UIGestureRecognizer* recognizer);
    UIGestureRecognizer* addGestureRecognizer(std::unique_ptr<UIGestureRecognizer> recognizer);
    void removeGestureRecognizer(UIGestureRecognizer* recognizer);
    const std::vector<UIGestureRecognizer*>& gestureRecognizers() const { return recognizers_; }

    // ---- touches ----
    // The view a touch at `point` (in this view's coordinates) lands on: the
    // frontmost view under the point that is shown (not hidden, alpha at
    // least 0.01) and takes touches, this view itself when none of the views
    // drawn in it does, or nullptr when this view takes none there. A
    // screen's view also holds the views of the screens its controller shows
    // in it (behind its own subviews).
    virtual UIView* hitTest(CGPoint point);
    bool pointInside(CGPoint point) const;
    // Shown and opaque enough to take a touch, and not switched off for touches.
    bool takesTouches() const { return !hidden_ && alpha_ >= kMinimumTouchAlpha && isUserInteractionEnabled(); }
    // The view this one is drawn in: its superview or, for a screen's root
    // view, the view of the container screen that shows it now; nullptr at
    // the top or when the screen is not shown.
    virtual UIView* touchParent() const;
    // This view, or a view drawn inside it.
    bool isWithin(const UIView* ancestor) const;
    // Where the view lies in the coordinates of the top of its tree (the window).
    CGRect frameInWindow() const;
    // How errors name the view: "hud" (ProgressHUD) of DetailViewController.
    virtual std::string touchName() const;

    static constexpr double kMinimumTouchAlpha = 0.01;

    // Ends editing in this view and every view inside it.
    bool endEditing(bool force);

    // The end state is applied at once; the duration is kept for the snapshot.
    static void animateWithDuration(double duration, const std::function<void()>& animations);

    // The protocol id: the outlet that holds the view, or the action it sends.
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string id)
    {
        identifier_ = std::move(id);
        setNeedsDescription();
    }
    virtual const std::string& actionName() const;
    // The controller whose root view this is, if any.
    UIViewController* owningController() const { return owningController_; }
    void setOwningController(UIViewController* c) { owningController_ = c; }

    // The class's properties (ViewClass): every class that has properties
    // of its own answers its own declaration.
    static const ViewClass& declaration();
    virtual const ViewClass& viewClass() const;
    // Reads the storyboard's attributes of this view (initWithCoder:), as
    // its class declares them.
    void decode(NSCoder& coder);

    // ---- a person's events (display/PROTOCOL.md) ----
    // Whether a view of this class takes events of the type: the display
    // aims an event at the first view the id names that takes it. Every view
    // takes a tap.
    virtual bool acceptsEvent(std::string_view type) const { return type == "tap"; }
    // The part of this view the event's touch lands on, which must be
    // reachable (a table's row: its cell); refuses when the view has no such part.
    virtual const UIView* touchedPart(const UserEvent&) const { return this; }
    // Checks the event against this view's state and acts on it, or refuses
    // it (EventRefused) with nothing changed. A tap goes to the tap
    // recognisers of this view or, failing that, of the nearest view it lies in.
    virtual void handleEvent(const UserEvent& event);

    void describe(json::Writer& w) const;
    // Set before a snapshot: no touch can reach this view or anything inside
    // it, because something drawn in front covers them. Only the outermost
    // such view of a covered part is marked.
    void setCoveredMark(bool covered) const
    {
        coveredMark_ = covered;
        if (covered != coveredDescribed_)
            markWalk();
    }
    bool coveredMark() const { return coveredMark_; }
    // Depth-first within this controller's tree, matching id or action name.
    UIView* findView(std::string_view id);
    const std::optional<double>& animationDuration() const { return animationDuration_; }

    // The view's own state changed: the next snapshot describes it anew.
    void setNeedsDescription()
    {
        descriptionValid_ = false;
        markWalk();
    }
    // How many descriptions of a view's own fields were made anew, by any
    // view, since start: every other description is the kept one.
    static uint64_t descriptionsMade() { return descriptionsMade_; }

    // ---- change sets (display/PROTOCOL.md, version 3) ----
    // The version the next snapshot will carry: a change made now is
    // recorded as made at it. The display sets it after each snapshot.
    static uint64_t pendingVersion() { return pendingVersion_; }
    static void setPendingVersion(uint64_t version)
    {
        if (version != pendingVersion_)
            changedAtPending_ = false;
        pendingVersion_ = version;
    }
    // Whether some view noted a change at the pending version: a field
    // whose bytes differ from its last description, its covered mark, or
    // the parts its description holds. The display takes a new version then.
    static bool changedAtPendingVersion() { return changedAtPending_; }
    // Brings the kept description of this view and of the views its
    // description holds up to date without writing them: describes anew
    // each one marked (setNeedsDescription) or never described, and notes
    // what changed at the pending version, as describe() does. The covered
    // marks are set first (UIWindow::markCoveredViews), and the views that
    // describe outside state asked (noteOutsideChanges). It goes only where
    // something was marked since: a view untouched, with everything in it,
    // costs one look.
    void updateDescription() const;
    // Marks each living view whose description reads outside state that
    // changed since it last asked (see outsideStateChanged): done before
    // each snapshot, and before describing such a view outside one.
    static void noteOutsideChanges();
    // The version at which the view's described children were last added,
    // removed or moved: a reader older than that takes the view whole.
    uint64_t structureVersion() const { return structureAt_; }
    // Whether anything in the view's description (its fields, `covered`,
    // its parts, any view they hold) may have changed after `base`: a
    // reader at `base` needs nothing from a view where this is false, nor
    // from anything in it.
    bool changedInsideSince(uint64_t base) const { return insideAt_ > base; }
    // Whether a field of the view (its own or `covered`) changed after `base`.
    bool changedSince(uint64_t base) const;
    // Writes "fields" (each field that changed after `base`, as described
    // last) and "removed" (those that a newer description left out), each
    // only when it has any.
    void describeChangesSince(uint64_t base, json::Writer& w) const;
    // The views this one's description holds, with where: "children" and
    // an index, or a table's "header" (index -1) and "rows".
    // Borrows the callable for the call alone: every snapshot visits every
    // marked view's parts, which a std::function would wrap each time.
    class PartVisitor {
    public:
        template <class F>
            requires(!std::is_same_v<F, PartVisitor> && std::is_invocable_v<const F&, std::string_view, long, const UIView&>)
        PartVisitor(const F& visit)
            : target_(&visit),
              call_([](const void* target, std::string_view member, long index, const UIView& part) {
                  (*static_cast<const F*>(target))(member, index, part);
              })
        {
        }
        void operator()(std::string_view member, long index, const UIView& part) const { call_(target_, member, index, part); }

    private:
        const void* target_;
        void (*call_)(const void*, std::string_view, long, const UIView&);
    };
    virtual void forEachDescribedPart(const PartVisitor& visit) const;
    struct DescribedPart {
        std::string_view member;
        const UIView* view;
    };
    // The parts the snapshot of version `base` described, in order, when
    // the view still knows them (it keeps its last few orders); else null.
    const std::vector<DescribedPart>* partsAt(uint64_t base) const;

protected:
    // Fields that hold other views (a table's rows): written after the
    // kept description, with the children.
    virtual void describeStructure(json::Writer&) const {}
    // A view whose description reads state kept outside it (the map: the
    // device's position, the tile address) answers whether that changed
    // since it last asked: the view is then marked to be described anew.
    // Such a view is listed while it lives (setReadsOutsideState), to be
    // asked before each snapshot (noteOutsideChanges).
    virtual bool outsideStateChanged() const { return false; }
    void setReadsOutsideState(bool reads);
    virtual bool takesTouchesByDefault() const { return true; }
    virtual void describeChildren(json::Writer& w) const;
    virtual void endEditingHere() {}
    // Table rows repeat their ids, so lookups do not descend into them.
    virtual bool lookupDescends() const { return true; }
    // Records whether the change being made is animated.
    void noteChange();
    void insertSubview(std::unique_ptr<UIView> view, size_t index);

private:
    void describeOwnFields(json::Writer& w) const;
    // Describes the view's own fields anew when they were marked, noting
    // which fields changed.
    void updateOwnFields() const
    {
        if (!descriptionValid_)
            describeOwnFieldsAnew();
    }
    void describeOwnFieldsAnew() const;
    void noteCoveredMark() const;

    CGRect frame_;
    double alpha_ = 1;
    bool hidden_ = false;
    std::optional<UIColor> backgroundColor_;
    std::optional<UIColor> tintColor_;
    CALayer layer_{*this};
    bool clipsToBounds_ = false;
    std::optional<bool> userInteraction_;
    std::string accessibilityLabel_;
    UIAccessibilityTraits accessibilityTraits_ = UIAccessibilityTraitNone;
    std::vector<std::unique_ptr<UIView>> subviews_;
    UIView* superview_ = nullptr;
    std::vector<UIGestureRecognizer*> recognizers_;
    std::vector<std::unique_ptr<UIGestureRecognizer>> ownedRecognizers_;
    std::string identifier_;
    UIViewController* owningController_ = nullptr;
    std::optional<double> animationDuration_;
    void noteStructureChange()
    {
        structureAt_ = pendingVersion_;
        partsChanged_ = true;
        markWalk();
        markInside();
    }
    // This view, and each view it lies in up to its screen's view, holds a
    // change made at the pending version (or may: a structure change that
    // turns out to leave the parts as they were).
    void markInside() const;
    // A change a reader sees was made here: a new version is taken.
    void noteChangeInside() const;
    // The next updateDescription() must come here: this view, and each view
    // it lies in up to its screen's view, is marked. A screen's view is
    // reached from its screen, so the marks stop there; they stop too at a
    // view marked already, whose own holders are.
    void markWalk() const
    {
        if (!walkMarked_)
            markWalkUp();
    }
    void markWalkUp() const;
    void notePartsDescribed() const;
    void noteFieldChanges(std::string_view now, const std::vector<uint32_t>& ends) const;

    static inline uint64_t pendingVersion_ = 1;
    static inline bool changedAtPending_ = false;
    static inline uint64_t descriptionsMade_ = 0;
    // The members describeOwnFields wrote last, without braces, where each
    // property's bytes end in them, and the version each last changed at.
    mutable std::string description_;
    mutable std::vector<uint32_t> fieldEnds_;
    mutable std::vector<uint64_t> fieldAt_;
    mutable bool descriptionValid_ = false;
    // This view, or a view its description holds, was marked, made or
    // moved since the last updateDescription() or describe() here.
    mutable bool walkMarked_ = true;
    mutable bool coveredMark_ = false;
    mutable bool coveredDescribed_ = false;
    mutable uint64_t coveredAt_ = 0;
    uint64_t structureAt_ = pendingVersion_;
    // The newest version at which this view or a view in it changed.
    mutable uint64_t insideAt_ = pendingVersion_;
    // The parts as described at each of the last changes of them, oldest first.
    struct PartsAt {
        uint64_t version;
        std::vector<DescribedPart> parts;
    };
    mutable std::vector<PartsAt> partsHistory_;
    mutable bool partsChanged_ = true;
};

// A touch is offered to the recognisers of the view it lands on, then of
// each view that one is drawn in, nearest first: the enabled recognisers of
// the kind on the first view that has any take it.
template <class R>
std::vector<R*> recognisersTaking(const UIView* touched)
{
    for (const UIView* v = touched; v; v = v->touchParent()) {
        std::vector<R*> found;
        for (auto* r : v->gestureRecognizers())
            if (auto* typed = dynamic_cast<R*>(r); typed && typed->isEnabled())
                found.push_back(typed);
        if (!found.empty())
            return found;
    }
    return {};
}
