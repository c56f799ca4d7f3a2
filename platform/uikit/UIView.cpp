/*
 * Keeps a tree of views that own their subviews, finds the view a touch falls on, and writes views
 * as JSON, whole or as changes since a version. Setters mark a view; the next describe or
 * updateDescription writes its fields anew, compares them with the kept ones and stamps the
 * differences with pendingVersion_. describeChangesSince and partsAt read those stamps, so
 * descriptions must be brought up to date first. A screen's root view has an owning controller,
 * through which touches, names and frames pass on to the container's view. The buffers and current
 * animation are globals, for one thread.
 */
#include "UIView.h"

#include "ClassRegistry.h"
#include "NSCoder.h"
#include "UIViewController.h"
#include "UserEvent.h"
#include "ViewClass.h"

#include <algorithm>

namespace {
// The duration of the animation block being run, if any.
std::optional<double> currentAnimation;
// actionName returns a reference, so the empty answer needs a string that outlives the call.
const std::string kNoAction;
} // namespace

UIGestureRecognizer::~UIGestureRecognizer()
{
    // Leaves no dangling pointer in the view's list. view_ is null if the view died first, as
    // ~UIView clears it.
    if (view_)
        view_->removeGestureRecognizer(this);
}

void UIGestureRecognizer::recognise()
{
    // A disabled recognizer, or one with no action, does nothing and reports nothing.
    if (enabled_ && action_)
        action_.invoke(target_, this);
}

void UIPanGestureRecognizer::recogniseDrag(double dx)
{
    // The translation holds only while the action runs: a handler must read it there, since it is
    // 0 again afterwards.
    translationX_ = dx;
    recognise();
    translationX_ = 0;
}

void CALayer::setBorderWidth(double w)
{
    borderWidth_ = w;
    // The layer has no description of its own; its values are written among the view's fields, so
    // the view is the one to mark.
    view_.setNeedsDescription();
}

void CALayer::setBorderColor(UIColor c)
{
    borderColor_ = c;
    view_.setNeedsDescription();
}

void CALayer::setCornerRadius(double r)
{
    cornerRadius_ = r;
    view_.setNeedsDescription();
}

UIView::UIView() = default;

UIView::UIView(CGRect frame) : frame_(frame) {}

UIView::~UIView()
{
    // Runs before the members are destroyed: the recognizers this view owns die after this body,
    // and with view_ cleared their destructors do not call back into a view half gone.
    for (auto* r : recognizers_)
        r->view_ = nullptr;
    recognizers_.clear();
}

void UIView::noteChange()
{
    // Outside an animation block this clears the duration, so an old one does not cling to a
    // later, immediate change. A frame set in a block of 0.3 and set again outside it therefore
    // counts as a change, though the frame is equal.
    animationDuration_ = currentAnimation;
    setNeedsDescription();
}

// Set again as it was, outside an animation or in one as long as the last,
// the view shows the same: it is not described again.
void UIView::setFrame(CGRect frame)
{
    if (frame == frame_ && animationDuration_ == currentAnimation)
        return;
    frame_ = frame;
    noteChange();
}

void UIView::setAlpha(double alpha)
{
    // Clamped before the comparison, so 1.5 set on a view whose alpha is 1 changes nothing.
    alpha = std::clamp(alpha, 0.0, 1.0);
    if (alpha == alpha_ && animationDuration_ == currentAnimation)
        return;
    alpha_ = alpha;
    noteChange();
}

void UIView::setHidden(bool hidden)
{
    if (hidden == hidden_ && animationDuration_ == currentAnimation)
        return;
    hidden_ = hidden;
    noteChange();
}

void UIView::setBackgroundColor(UIColor color)
{
    backgroundColor_ = color;
    setNeedsDescription();
}

void UIView::setTintColor(UIColor color)
{
    tintColor_ = color;
    setNeedsDescription();
}

void UIView::insertSubview(std::unique_ptr<UIView> view, size_t index)
{
    if (!view)
        return;
    // The index is capped at the end: 10 among three subviews appends. Later subviews lie in
    // front, as hitTest searches from the back of the list. A null view is ignored.
    view->superview_ = this;
    noteStructureChange();
    subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), std::move(view));
}

std::unique_ptr<UIView> UIView::removeFromSuperview()
{
    // Ownership passes to the caller, and dropping the result destroys the view. A view without a
    // superview, such as a screen's root, gives null and stays with its owner.
    if (!superview_)
        return nullptr;
    auto& siblings = superview_->subviews_;
    auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; });
    // Taken out before the erase, which would otherwise destroy this view while its own method is
    // running.
    std::unique_ptr<UIView> self = std::move(*it);
    siblings.erase(it);
    // The old superview must be told before the pointer to it is cleared.
    superview_->noteStructureChange();
    superview_ = nullptr;
    return self;
}

void UIView::bringSubviewToFront(UIView* view)
{
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [view](const auto& v) { return v.get() == view; });
    if (it == subviews_.end())
        return;
    // Moves the one view and keeps the order of the rest: B in A, B, C gives A, C, B.
    std::rotate(it, it + 1, subviews_.end());
    noteStructureChange();
    noteChange();
}

void UIView::sendSubviewToBack(UIView* view)
{
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [view](const auto& v) { return v.get() == view; });
    if (it == subviews_.end())
        return;
    // The mirror case: B in A, B, C gives B, A, C.
    std::rotate(subviews_.begin(), it, it + 1);
    noteStructureChange();
    noteChange();
}

std::vector<UIView*> UIView::subviews() const
{
    // A copy of the list, so a caller may add or remove subviews while going through it. The
    // pointers do not own the views.
    std::vector<UIView*> out;
    out.reserve(subviews_.size());
    for (const auto& v : subviews_)
        out.push_back(v.get());
    return out;
}

void UIView::addGestureRecognizer(UIGestureRecognizer* recognizer)
{
    // A recognizer is attached to one view at a time: adding it again here does nothing, and
    // adding it elsewhere first takes it off the old view.
    if (!recognizer || recognizer->view_ == this)
        return;
    if (recognizer->view_)
        recognizer->view_->removeGestureRecognizer(recognizer);
    recognizer->view_ = this;
    recognizers_.push_back(recognizer);
}

UIGestureRecognizer* UIView::addGestureRecognizer(std::unique_ptr<UIGestureRecognizer> recognizer)
{
    UIGestureRecognizer* raw = recognizer.get();
    // The view keeps it alive from here on. removeGestureRecognizer only detaches it; it is still
    // destroyed with this view.
    ownedRecognizers_.push_back(std::move(recognizer));
    addGestureRecognizer(raw);
    return raw;
}

void UIView::removeGestureRecognizer(UIGestureRecognizer* recognizer)
{
    auto it = std::find(recognizers_.begin(), recognizers_.end(), recognizer);
    if (it == recognizers_.end())
        return;
    recognizers_.erase(it);
    recognizer->view_ = nullptr;
}

bool UIView::endEditing(bool)
{
    endEditingHere();
    for (auto& v : subviews_)
        v->endEditing(true);
    return true;
}

void UIView::animateWithDuration(double duration, const std::function<void()>& animations)
{
    // The outer duration is put back, so in nested blocks the inner one counts for the changes
    // made inside it and the outer one for those after.
    auto outer = currentAnimation;
    currentAnimation = duration;
    animations();
    currentAnimation = outer;
}

const std::string& UIView::actionName() const { return kNoAction; }

bool UIView::pointInside(CGPoint p) const
{
    // The far edges are left out: with a width of 100, x = 99.9 is inside and 100 is not, so two
    // views side by side never both hold the border.
    return p.x >= 0 && p.y >= 0 && p.x < frame_.size.width && p.y < frame_.size.height;
}

UIView* UIView::hitTest(CGPoint p)
{
    // The point is in this view's own coordinates. A view that takes no touches, or is missed,
    // shuts out its whole subtree, even subviews that reach beyond its bounds.
    if (!takesTouches() || !pointInside(p))
        return nullptr;
    // Front to back, so the view on top wins. A point (30, 50) becomes (20, 30) in a subview whose
    // origin is (10, 20).
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        UIView* sub = it->get();
        if (UIView* hit = sub->hitTest({p.x - sub->frame_.origin.x, p.y - sub->frame_.origin.y}))
            return hit;
    }
    // The screens a container shows in its view lie behind its own subviews.
    if (owningController_) {
        const ChildrenInView children = owningController_->childViewControllersInView();
        for (size_t i = children.size(); i-- > 0;) {
            UIViewController* child = children[i];
            // Checked before view() is called, so a touch does not depend on a screen that has not
            // been loaded.
            if (!child->isViewLoaded())
                continue;
            UIView* v = child->view();
            CGPoint offset = owningController_->offsetOfChildView(child);
            CGPoint q{p.x - v->frame_.origin.x - offset.x, p.y - v->frame_.origin.y - offset.y};
            // A covered child is not searched: a touch within its bounds goes to the cover, and
            // one outside goes on to the next child.
            if (UIView* cover = owningController_->coverOverChildView(child)) {
                if (v->takesTouches() && v->pointInside(q))
                    return cover;
                continue;
            }
            if (UIView* hit = v->hitTest(q))
                return hit;
        }
    }
    return this;
}

UIView* UIView::touchParent() const
{
    // The superview comes first. Only a screen's root goes through its controller, and only while
    // the container counts that screen among those in its view; otherwise the chain ends here.
    if (superview_)
        return superview_;
    if (!owningController_)
        return nullptr;
    UIViewController* parent = owningController_->parentViewController();
    if (!parent || !parent->isViewLoaded())
        return nullptr;
    if (!parent->childViewControllersInView().contains(owningController_))
        return nullptr;
    return parent->view();
}

bool UIView::isWithin(const UIView* ancestor) const
{
    // A view counts as within itself.
    for (const UIView* v = this; v; v = v->touchParent())
        if (v == ancestor)
            return true;
    return false;
}

CGRect UIView::frameInWindow() const
{
    CGRect r = frame_;
    for (const UIView* v = this;;) {
        UIView* parent = v->touchParent();
        if (!parent)
            break;
        // Without a superview, the step went from a screen's root to its container, which may show
        // the screen shifted. hitTest subtracts the same offset, and the two must agree.
        if (!v->superview_) {
            CGPoint offset = parent->owningController()->offsetOfChildView(v->owningController());
            r.origin.x += offset.x;
            r.origin.y += offset.y;
        }
        // Adds each origin on the way up, the topmost view's included: a view at (5, 5) in one at
        // (10, 20) gives (15, 25).
        r.origin.x += parent->frame_.origin.x;
        r.origin.y += parent->frame_.origin.y;
        v = parent;
    }
    return r;
}

std::string UIView::touchName() const
{
    // The action stands in for a missing identifier, as in the described id. The nearest
    // controller's class is added, starting with this view's own.
    const std::string& id = !identifier_.empty() ? identifier_ : actionName();
    std::string out = id.empty() ? "a " + className() : "\"" + id + "\" (" + className() + ")";
    for (const UIView* v = this; v; v = v->touchParent())
        if (v->owningController_) {
            out += " of " + v->owningController_->className();
            break;
        }
    return out;
}

void UIView::describe(json::Writer& w) const
{
    w.beginObject();
    // Everything in it is described, so brought up to date, below.
    walkMarked_ = false;
    // Most of a snapshot is views that did not change since the last one.
    updateOwnFields();
    // The kept bytes go in as they are, without running the property writers again.
    w.rawMembers(description_);
    if (partsChanged_)
        notePartsDescribed();
    // The covered mark is kept apart from the own fields, so a change of it does not cause them to
    // be written again.
    noteCoveredMark();
    if (coveredMark_)
        w.field("covered", true);
    describeStructure(w);
    w.key("children");
    describeChildren(w);
    w.endObject();
}

void UIView::updateDescription() const
{
    // Enters marked views only. This relies on markWalkUp: a change deep down must have marked the
    // views above it, or the walk would not reach it.
    if (!walkMarked_)
        return;
    walkMarked_ = false;
    updateOwnFields();
    if (partsChanged_)
        notePartsDescribed();
    noteCoveredMark();
    forEachDescribedPart([](std::string_view, long, const UIView& part) { part.updateDescription(); });
}

void UIView::markInside() const
{
    // Stops at a view already stamped with this version, since those above it were stamped then
    // too, and after the screen's root. Many changes in one subtree thus climb the shared part
    // once.
    for (const UIView* v = this; v && v->insideAt_ != pendingVersion_; v = v->owningController_ ? nullptr : v->superview_)
        v->insideAt_ = pendingVersion_;
}

void UIView::noteChangeInside() const
{
    changedAtPending_ = true;
    markInside();
}

void UIView::markWalkUp() const
{
    // A marked view has marked views above it up to the screen's root, so the climb may end at the
    // first one found.
    for (const UIView* v = this; !v->walkMarked_; v = v->superview_) {
        v->walkMarked_ = true;
        if (v->owningController_ || !v->superview_)
            break;
    }
}

namespace {
// Where a view's fields are written anew before they replace its kept
// ones, which they are compared with. Views are described one at a time,
// on the main thread.
std::string freshFields;
// Where each property's bytes end, counted after the opening brace. An entry equal to the one
// before it means the property wrote nothing.
std::vector<uint32_t> freshEnds;
// The living views whose descriptions read outside state; few (the maps).
std::vector<UIView*> outsideReaders;
} // namespace

void UIView::setReadsOutsideState(bool reads)
{
    // Removed first in either case, so that registering twice leaves one entry.
    std::erase(outsideReaders, this);
    if (reads)
        outsideReaders.push_back(this);
}

void UIView::noteOutsideChanges()
{
    // Outside state sends no notice of its own here: each registered view is asked, and marked if
    // its state has changed.
    for (UIView* v : outsideReaders)
        if (v->outsideStateChanged())
            v->setNeedsDescription();
}

void UIView::describeOwnFieldsAnew() const
{
    ++descriptionsMade_;
    {
        json::Writer w(freshFields, json::Writer::Overwrite{});
        w.beginObject();
        viewClass().describe(*this, w, 1, freshEnds);
    }
    // Drops the opening brace. No closing one is written, because describe puts these members
    // inside an object of its own.
    const std::string_view now = std::string_view(freshFields).substr(1);
    // Must come before the next two lines, which overwrite the old bytes and ends it compares
    // with.
    noteFieldChanges(now, freshEnds);
    description_.assign(now);
    // The swap hands the old vector's storage to the next view described.
    fieldEnds_.swap(freshEnds);
    descriptionValid_ = true;
}

void UIView::noteCoveredMark() const
{
    // Compares with the mark last described, so one set and taken back between two snapshots
    // leaves no trace.
    if (coveredMark_ == coveredDescribed_)
        return;
    coveredDescribed_ = coveredMark_;
    coveredAt_ = pendingVersion_;
    noteChangeInside();
}

namespace {

// One property's bytes in a view's members, without the comma before them.
std::string_view fieldBytes(std::string_view members, const std::vector<uint32_t>& ends, size_t i)
{
    // With the members "a":1,"b":2 and ends 5 and 11, the second property spans bytes 5 to 11 and
    // loses its comma. The comma depends on whether an earlier property wrote anything, so
    // comparing it would make an unchanged neighbour look changed.
    size_t from = i == 0 ? 0 : ends[i - 1];
    std::string_view bytes = members.substr(from, ends[i] - from);
    if (!bytes.empty() && bytes.front() == ',')
        bytes.remove_prefix(1);
    return bytes;
}

} // namespace

void UIView::noteFieldChanges(std::string_view now, const std::vector<uint32_t>& ends) const
{
    // On the first description there is nothing to compare with, so each field counts as changed
    // at this version.
    if (fieldAt_.size() != ends.size() || fieldEnds_.size() != ends.size()) {
        fieldAt_.assign(ends.size(), pendingVersion_);
        noteChangeInside();
        return;
    }
    for (size_t i = 0; i < ends.size(); ++i)
        if (fieldBytes(now, ends, i) != fieldBytes(description_, fieldEnds_, i)) {
            // Only bytes that differ are stamped: a setter called with the value already there
            // costs a new description but is not reported.
            fieldAt_[i] = pendingVersion_;
            noteChangeInside();
        }
}

bool UIView::changedSince(uint64_t base) const
{
    // Looks at the view's own fields and covered mark only, not at its parts or what is inside
    // them.
    if (coveredAt_ > base)
        return true;
    for (uint64_t at : fieldAt_)
        if (at > base)
            return true;
    return false;
}

void UIView::describeChangesSince(uint64_t base, json::Writer& w) const
{
    const auto& properties = viewClass().describedProperties();
    // Finds out first which of the two members is needed, so neither is written empty. With base
    // 7, a field stamped 8 goes into "fields" if it has bytes and into "removed" by name if it has
    // none; one stamped 7 is left out.
    bool set = coveredAt_ > base && coveredMark_;
    bool removed = coveredAt_ > base && !coveredMark_;
    for (size_t i = 0; i < fieldAt_.size(); ++i)
        if (fieldAt_[i] > base)
            (fieldBytes(description_, fieldEnds_, i).empty() ? removed : set) = true;
    if (set) {
        w.key("fields").beginObject();
        for (size_t i = 0; i < fieldAt_.size(); ++i)
            if (fieldAt_[i] > base)
                w.rawMembers(fieldBytes(description_, fieldEnds_, i));
        if (coveredAt_ > base && coveredMark_)
            w.field("covered", true);
        w.endObject();
    }
    if (removed) {
        w.key("removed").beginArray();
        for (size_t i = 0; i < fieldAt_.size(); ++i)
            if (fieldAt_[i] > base && fieldBytes(description_, fieldEnds_, i).empty())
                w.value(properties[i]->field);
        if (coveredAt_ > base && !coveredMark_)
            w.value("covered");
        w.endArray();
    }
}

void UIView::notePartsDescribed() const
{
    // Runs when the structure was marked as changed, and records the list of parts only if it
    // really differs from the last one.
    partsChanged_ = false;
    std::vector<DescribedPart> parts;
    forEachDescribedPart([&](std::string_view member, long, const UIView& part) { parts.push_back({member, &part}); });
    // Views taken out and put back where they were (a table's rows on a
    // reload) change nothing a reader sees.
    auto same = [](const DescribedPart& a, const DescribedPart& b) { return a.member == b.member && a.view == b.view; };
    if (!partsHistory_.empty()
        && std::equal(partsHistory_.back().parts.begin(), partsHistory_.back().parts.end(), parts.begin(), parts.end(), same))
        return;
    noteChangeInside();
    // Changed again before the snapshot it was noted for was taken.
    if (!partsHistory_.empty() && partsHistory_.back().version == pendingVersion_)
        partsHistory_.pop_back();
    // A reader further behind takes the view whole.
    constexpr size_t kOrdersKept = 4;
    // Makes room before the push: the fifth list drops the oldest. Versions rise from front to
    // back, which partsAt relies on.
    if (partsHistory_.size() == kOrdersKept)
        partsHistory_.erase(partsHistory_.begin());
    partsHistory_.push_back({pendingVersion_, std::move(parts)});
}

const std::vector<UIView::DescribedPart>* UIView::partsAt(uint64_t base) const
{
    // Newest first, the list in force at that version: with lists from 3, 6 and 9, base 7 gives
    // the one from 6 and base 2 gives null. The pointer is good until the history next changes.
    for (auto it = partsHistory_.rbegin(); it != partsHistory_.rend(); ++it)
        if (it->version <= base)
            return &it->parts;
    return nullptr;
}

void UIView::forEachDescribedPart(const PartVisitor& visit) const
{
    // Views with a controller of their own are other screens and are passed over. The index counts
    // only the views visited, so it matches the places in the array describeChildren writes.
    long index = 0;
    for (const auto& v : subviews_)
        if (!v->owningController())
            visit("children", index++, *v);
}

void UIView::describeOwnFields(json::Writer& w) const { viewClass().describe(*this, w); }

void UIView::describeChildren(json::Writer& w) const
{
    w.beginArray();
    for (const auto& v : subviews_)
        if (!v->owningController())
            v->describe(w);
    w.endArray();
}

UIView* UIView::findView(std::string_view id)
{
    // An empty identifier or action never matches, so looking for an empty id finds nothing.
    if ((!identifier_.empty() && identifier_ == id) || (!actionName().empty() && actionName() == id))
        return this;
    // A table answers false, since its rows repeat their ids. Elsewhere the search goes depth
    // first, takes the first match and stays within this screen.
    if (!lookupDescends())
        return nullptr;
    for (auto& v : subviews_) {
        if (v->owningController())
            continue;
        if (UIView* found = v->findView(id))
            return found;
    }
    return nullptr;
}

void UIView::decode(NSCoder& coder)
{
    viewClass().decode(*this, coder);
    // The setters called while decoding may have noted the duration of a running animation block;
    // a view just read from its file is not animated.
    animationDuration_.reset();
    setNeedsDescription();
}

void UIView::handleEvent(const UserEvent& event)
{
    if (!event.is("tap"))
        refuseEvent("target \"" + event.target() + "\" (" + className() + ") takes no " + event.type());
    // Gathered before any of them is run, so a refusal comes without a half-handled tap. One tap
    // runs them all.
    auto taps = recognisersTaking<UITapGestureRecognizer>(this);
    if (taps.empty())
        refuseEvent("target \"" + event.target() + "\" (" + className()
                    + ") cannot be tapped: neither it nor a view it lies in takes a tap");
    for (auto* r : taps)
        r->recognise();
}

const ViewClass& UIView::viewClass() const { return declaration(); }

const ViewClass& UIView::declaration()
{
    using namespace viewproperty;
    static const ViewClass declared{"UIView", nullptr, {
        // A control that no outlet holds is named after the action it sends.
        custom<"id">("string or null", "null", {"outlet", ""},
               [](UIView& v, NSCoder& coder, const ViewProperty& p) {
                   // An attribute missing from the file leaves the value as it was; the decoders
                   // below do the same.
                   if (auto id = coder.decodeString(p.attribute))
                       v.setIdentifier(*id);
               },
               [](const UIView& v, json::Writer& w, const ViewProperty& p) {
                   p.writeKey(w);
                   const auto& action = v.actionName();
                   if (!v.identifier_.empty())
                       w.value(v.identifier_);
                   else if (!action.empty())
                       w.value(action);
                   else
                       w.null();
               }),
        custom<"class">("string", R"("UIView")", {}, nullptr,
               [](const UIView& v, json::Writer& w, const ViewProperty& p) { p.writeKey(w).value(v.className()); }),
        value<"frame", &UIView::frame_, &UIView::setFrame>("[0,0,0,0]"),
        value<"alpha", &UIView::alpha_, &UIView::setAlpha>("1"),
        value<"hidden", &UIView::hidden_, &UIView::setHidden>("false"),
        // Only the controls and bar button items send one; the storyboard binds it.
        custom<"action">("string", "", {}, nullptr,
               [](const UIView& v, json::Writer& w, const ViewProperty& p) {
                   // Writing nothing leaves the property's bytes empty, which is how
                   // describeChangesSince knows to list it as removed.
                   if (const auto& action = v.actionName(); !action.empty())
                       p.writeKey(w).value(action);
               }),
        optional<"backgroundColor", &UIView::backgroundColor_, &UIView::setBackgroundColor>(),
        optional<"tintColor", &UIView::tintColor_, &UIView::setTintColor>(),
        custom<"borderWidth">("number", "", {"", kNone},
               [](UIView& v, NSCoder& coder, const ViewProperty& p) {
                   // Read from the file by its own name but described only as part of "layer"
                   // below.
                   if (auto n = coder.decodeNumber(p.attribute))
                       v.layer().setBorderWidth(*n);
               }, nullptr),
        custom<"borderColor">("colour", "", {"", kNone},
               [](UIView& v, NSCoder& coder, const ViewProperty& p) {
                   if (auto c = coder.decodeColor(p.attribute))
                       v.layer().setBorderColor(*c);
               }, nullptr),
        custom<"cornerRadius">("number", "", {"", kNone},
               [](UIView& v, NSCoder& coder, const ViewProperty& p) {
                   if (auto n = coder.decodeNumber(p.attribute))
                       v.layer().setCornerRadius(*n);
               }, nullptr),
        value<"clipsToBounds", &UIView::clipsToBounds_, &UIView::setClipsToBounds>("", {"", kNone}),
        // The layer's four, together, once any of them is set.
        custom<"layer">("{borderWidth, borderColor, cornerRadius, clipsToBounds}", "", {kNone, ""}, nullptr,
               [](const UIView& v, json::Writer& w, const ViewProperty& p) {
                   const CALayer& layer = v.layer_;
                   // Nothing is written while all four have their defaults. A corner radius of 8
                   // alone gives a border width of 0, a null border colour, the 8, and
                   // clipsToBounds as false.
                   if (layer.borderWidth() == 0 && layer.cornerRadius() == 0 && !v.clipsToBounds_ && !layer.borderColor())
                       return;
                   p.writeKey(w).beginObject();
                   w.field("borderWidth", layer.borderWidth());
                   w.key("borderColor");
                   if (layer.borderColor())
                       layer.borderColor()->describe(w);
                   else
                       w.null();
                   w.field("cornerRadius", layer.cornerRadius());
                   w.field("clipsToBounds", v.clipsToBounds_);
                   w.endObject();
               }),
        optional<"animationDuration", &UIView::animationDuration_>({kNone, ""}),
        optional<"accessibilityLabel", &UIView::accessibilityLabel_, &UIView::setAccessibilityLabel>(),
        custom<"accessibilityTraits">("strings", "", {},
               [](UIView& v, NSCoder& coder, const ViewProperty& p) {
                   auto traits = coder.decodeStrings(p.attribute);
                   if (!traits)
                       return;
                   // Built up here and set once, so the list replaces the earlier traits: an empty
                   // list clears them, while a missing attribute returned above.
                   UIAccessibilityTraits all = UIAccessibilityTraitNone;
                   for (const auto& t : *traits) {
                       if (t != "header")
                           coder.fail("accessibilityTraits may hold only \"header\", not \"" + t + "\"");
                       all |= UIAccessibilityTraitHeader;
                   }
                   v.setAccessibilityTraits(all);
               },
               [](const UIView& v, json::Writer& w, const ViewProperty& p) {
                   if (v.accessibilityTraits_ & UIAccessibilityTraitHeader)
                       p.writeKey(w).beginArray().value("header").endArray();
               }),
        // Written with the view's structure, after its own fields.
        custom<"covered">("bool", "", {kNone, ""}, nullptr, nullptr),
        custom<"children">("views", "[]", {"subviews", ""}, nullptr, nullptr),
    }};
    return declared;
}

REGISTER_VIEW(UIView)
