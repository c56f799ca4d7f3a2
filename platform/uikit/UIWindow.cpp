#include "UIWindow.h"

#include "UIScreen.h"

#include <algorithm>
#include <string>

UIWindow::UIWindow() : UIView(UIScreen::mainScreen().bounds()) {}

void UIWindow::setRootViewController(std::unique_ptr<UIViewController> root) { root_ = std::move(root); }

void UIWindow::makeKeyAndVisible()
{
    if (root_)
        root_->beginAppearance(false);
}

namespace {

void collectPresented(const UIViewController* vc, std::vector<UIViewController*>& out)
{
    if (!vc)
        return;
    for (const auto& child : vc->childViewControllers())
        collectPresented(child.get(), out);
    if (UIViewController* p = vc->presentedViewController()) {
        out.push_back(p);
        collectPresented(p, out);
    }
}

std::string alphaText(double alpha)
{
    std::string s = std::to_string(alpha);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

} // namespace

std::vector<UIViewController*> UIWindow::presentedViewControllers() const
{
    std::vector<UIViewController*> out;
    // Most of the time nothing is presented anywhere: no walk, no list.
    if (UIViewController::presentedAnywhere())
        collectPresented(root_.get(), out);
    return out;
}

UIView* UIWindow::hitTest(CGPoint p)
{
    auto presented = presentedViewControllers();
    for (auto it = presented.rbegin(); it != presented.rend(); ++it) {
        if (!(*it)->isViewLoaded())
            continue;
        UIView* v = (*it)->view();
        if (UIView* hit = v->hitTest({p.x - v->frame().origin.x, p.y - v->frame().origin.y}))
            return hit;
    }
    if (root_ && root_->isViewLoaded()) {
        UIView* v = root_->view();
        return v->hitTest({p.x - v->frame().origin.x, p.y - v->frame().origin.y});
    }
    return nullptr;
}

std::optional<CGPoint> UIWindow::touchPoint(const UIView* view) const
{
    CGRect r = view->frameInWindow();
    const CGRect screen = frame();
    double x0 = std::max(r.origin.x, screen.origin.x);
    double y0 = std::max(r.origin.y, screen.origin.y);
    double x1 = std::min(r.origin.x + r.size.width, screen.origin.x + screen.size.width);
    double y1 = std::min(r.origin.y + r.size.height, screen.origin.y + screen.size.height);
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    return CGPoint{(x0 + x1) / 2, (y0 + y1) / 2};
}

TouchCheck UIWindow::reach(const UIView* target)
{
    const UIView* top = target;
    for (const UIView* v = target; v; v = v->touchParent()) {
        // Named only when it stops the touch: a tap that reaches builds no text.
        auto where = [&] { return v == target ? std::string("it") : "it lies in " + v->touchName() + ", which"; };
        if (v->isHidden())
            return {false, nullptr, where() + " is hidden"};
        if (v->alpha() < kMinimumTouchAlpha)
            return {false, nullptr, where() + " is not shown (alpha " + alphaText(v->alpha()) + ")"};
        if (!v->isUserInteractionEnabled())
            return {false, nullptr, where() + " takes no touches (user interaction is off)"};
        top = v;
    }
    // The tree must be on the screen: the root screen's or a presented one's.
    bool onScreen = root_ && root_->isViewLoaded() && top == root_->view();
    for (UIViewController* p : presentedViewControllers())
        onScreen = onScreen || (p->isViewLoaded() && top == p->view());
    if (!onScreen)
        return {false, nullptr, "it is not on the screen"};
    auto point = touchPoint(target);
    if (!point)
        return {false, nullptr, "it is off the screen"};
    UIView* hit = hitTest(*point);
    if (hit && hit->isWithin(target))
        return {true, hit, {}};
    if (!hit)
        return {false, nullptr, "it lies outside the view it is drawn in"};
    return {false, hit, "it is covered by " + hit->touchName()};
}

void UIWindow::handleDrag(UIViewController* screen, const UserEvent& e)
{
    double dx = e.number("dx", -10000, 10000);
    UIView* start = nullptr;
    if (screen && screen->isViewLoaded())
        if (auto point = touchPoint(screen->view()))
            start = hitTest(*point);
    auto pans = recognisersTaking<UIPanGestureRecognizer>(start);
    if (pans.empty())
        refuseEvent("nothing on the front screen takes a drag");
    pans.front()->recogniseDrag(dx);
}

namespace {

// Marks what no touch can reach because something drawn in front covers it,
// by the same rule as hitTest but in one walk: going down, it keeps the
// rectangles (in window coordinates) of the views drawn in front of the
// ones it visits that take touches; a view is covered when one of them
// holds its touch point. Only the outermost view of a covered part is marked.
class CoverWalk {
public:
    explicit CoverWalk(CGRect screen) : screen_(screen) {}

    void inFront(CGRect r) { occluders_.push_back(r); }

    // A screen's views, then the screens its container shows behind them;
    // `cover` is a container's cover over this screen's content.
    void screen(UIViewController* vc, CGRect rect, std::optional<CGRect> cover)
    {
        UIView* root = vc->view();
        const bool covered = view(root, rect, cover);
        root->setCoveredMark(covered && shown(root));
        const size_t base = occluders_.size();
        for (size_t i = 0; i < root->subviewCount(); ++i)
            if (const UIView* sub = root->subviewAt(i); !sub->owningController() && sub->takesTouches())
                occluders_.push_back(within(rect, sub->frame()));
        const ChildrenInView children = vc->childViewControllersInView();
        for (size_t i = children.size(); i-- > 0;) {
            UIViewController* child = children[i];
            if (!child->isViewLoaded())
                continue;
            UIView* cv = child->view();
            CGPoint offset = vc->offsetOfChildView(child);
            CGRect cr = within(rect, cv->frame());
            cr.origin.x += offset.x;
            cr.origin.y += offset.y;
            std::optional<CGRect> childCover = cover;
            if (vc->coverOverChildView(child) && cv->takesTouches())
                childCover = cr;
            screen(child, cr, childCover);
            if (cv->takesTouches())
                occluders_.push_back(cr);
        }
        occluders_.resize(base);
    }

private:
    static bool shown(const UIView* v) { return !v->isHidden() && v->alpha() >= UIView::kMinimumTouchAlpha; }
    static CGRect within(CGRect outer, CGRect frame)
    {
        return {{outer.origin.x + frame.origin.x, outer.origin.y + frame.origin.y}, frame.size};
    }

    bool coveredAt(CGRect r) const
    {
        double x0 = std::max(r.origin.x, screen_.origin.x);
        double y0 = std::max(r.origin.y, screen_.origin.y);
        double x1 = std::min(r.origin.x + r.size.width, screen_.origin.x + screen_.size.width);
        double y1 = std::min(r.origin.y + r.size.height, screen_.origin.y + screen_.size.height);
        // Off the screen (the front moved aside by the open menu) no finger reaches it either.
        if (x1 <= x0 || y1 <= y0)
            return true;
        const double x = (x0 + x1) / 2, y = (y0 + y1) / 2;
        for (const CGRect& o : occluders_)
            if (x >= o.origin.x && y >= o.origin.y && x < o.origin.x + o.size.width && y < o.origin.y + o.size.height)
                return true;
        return false;
    }

    // Answers whether the view and everything in it are covered, and marks
    // the views inside it; the view's own mark is its holder's to set. Each
    // view's mark is set once, as it ends: a change of it is what the next
    // snapshot notes.
    bool view(const UIView* v, CGRect rect, std::optional<CGRect> cover)
    {
        if (!shown(v)) {
            clearInside(v);
            return true;
        }
        bool all = coveredAt(rect);
        // Only the outermost view of a covered part carries the mark: while
        // this view may yet be covered whole, what each subview would carry
        // waits on a stack for its answer.
        const bool deferred = all;
        const size_t base = occluders_.size();
        if (cover)
            occluders_.push_back(*cover);  // everything in the screen's view lies under it
        const size_t marks = marks_.size();
        // Front to back: each subview lies under the ones after it.
        for (size_t i = v->subviewCount(); i-- > 0;) {
            const UIView* sub = v->subviewAt(i);
            if (sub->owningController())
                continue;
            CGRect sr = within(rect, sub->frame());
            const bool covered = view(sub, sr, std::nullopt);
            if (deferred)
                marks_.push_back(covered && shown(sub));
            else
                sub->setCoveredMark(covered && shown(sub));
            all = covered && all;
            if (sub->takesTouches())
                occluders_.push_back(sr);
        }
        occluders_.resize(base);
        if (!deferred)
            return false;
        size_t next = marks;
        for (size_t i = v->subviewCount(); i-- > 0;) {
            const UIView* sub = v->subviewAt(i);
            if (!sub->owningController())
                sub->setCoveredMark(!all && marks_[next++]);
            else if (all)
                sub->setCoveredMark(false);
        }
        marks_.resize(marks);
        return all;
    }

    // A view not shown marks nothing inside it.
    static void clearInside(const UIView* v)
    {
        for (size_t i = 0; i < v->subviewCount(); ++i)
            if (const UIView* sub = v->subviewAt(i); !sub->owningController()) {
                sub->setCoveredMark(false);
                clearInside(sub);
            }
    }

    CGRect screen_;
    std::vector<CGRect> occluders_;
    std::vector<char> marks_;
};

} // namespace

void UIWindow::markCoveredViews()
{
    CoverWalk walk(frame());
    auto presented = presentedViewControllers();
    for (size_t i = presented.size(); i-- > 0;) {
        if (!presented[i]->isViewLoaded())
            continue;
        UIView* v = presented[i]->view();
        walk.screen(presented[i], v->frame(), std::nullopt);
        if (v->takesTouches())
            walk.inFront(v->frame());
    }
    if (root_ && root_->isViewLoaded())
        walk.screen(root_.get(), root_->view()->frame(), std::nullopt);
}
