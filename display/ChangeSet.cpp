#include "ChangeSet.h"

#include "Snapshot.h"

#include "uikit/UIKit.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace display {

namespace {

using Part = ChangeTracker::Part;
using Screen = ChangeTracker::Screen;

// One pass over the snapshot's places: noting the version at which each
// part changed, writing the changes after a base, or writing the whole
// snapshot from what noting kept.
class Walk {
public:
    enum class Mode { Note, Changes, Whole };

    Walk(Mode mode, uint64_t version, uint64_t base, json::Writer* w) : mode_(mode), version_(version), w_(w), base_(base) {}

    // Whether noting found anything that differs.
    bool changed() const { return changed_; }

    void snapshot(const UIApplication& app, std::array<ChangeTracker::Member, kSnapshotMemberCount>& members)
    {
        for (size_t i = 0; i < kSnapshotMemberCount; ++i) {
            const SnapshotMember& m = kSnapshotMembers[i];
            Part& value = members[i].value;
            Screen& screen = members[i].screen;
            switch (mode_) {
            case Mode::Note:
                if (m.write)
                    stamp(value, written([&] { m.write(app, *w_); }), nullptr);
                else
                    note(screen, m.screen(app));
                break;
            case Mode::Changes: {
                Place place(*this, m.name, -1);
                if (!m.write)
                    changes(screen, m.screen(app));
                else if (value.at > base_)
                    change([&] { w_->rawMembers(value.bytes); });
                break;
            }
            case Mode::Whole:
                w_->key(m.name);
                if (m.write)
                    w_->rawMembers(value.bytes);
                else
                    whole(screen, m.screen(app));
                break;
            }
        }
    }

private:
    // The path to the place being walked, undone when it goes out of scope.
    struct Place {
        Place(Walk& walk, std::string_view member, long index) : walk_(walk) { walk.path_.emplace_back(member, index); }
        ~Place() { walk_.path_.pop_back(); }
        Walk& walk_;
    };

    // A controller's place ("menu", "front", "child"): which controller
    // holds it, its members before "child" and "view" (they are small, and
    // go together), the screen it shows as "child", its view. Noting goes on
    // inside a place whose holder changed, so that what lies in it is
    // recorded as it is now.
    void note(Screen& place, const UIViewController* vc)
    {
        stamp(place.holder, {}, vc);
        if (!vc)
            return;
        std::string_view header = written([&] {
            w_->beginObject();
            vc->describeHeader(*w_);
            w_->endObject();
        });
        stamp(place.header, header.substr(1, header.size() - 2), nullptr);
        if (vc->describesChild()) {
            if (!place.child)
                place.child = std::make_unique<Screen>();
            note(*place.child, vc->describedChild());
        }
        const UIView* view = vc->viewIfLoaded();
        stamp(place.view, {}, view);
        // The views keep their own versions.
        if (view)
            view->updateDescription();
    }

    // Writing sends a place whose holder changed whole.
    void changes(const Screen& place, const UIViewController* vc)
    {
        if (place.holder.at > base_) {
            change([&] { whole(place, vc); });
            return;
        }
        if (!vc)
            return;
        if (place.header.at > base_) {
            w_->beginObject();
            writeAt();
            w_->key("fields").beginObject().rawMembers(place.header.bytes).endObject();
            w_->endObject();
        }
        if (vc->describesChild() && place.child) {
            Place child(*this, "child", -1);
            changes(*place.child, vc->describedChild());
        }
        Place inView(*this, "view", -1);
        const UIView* view = vc->viewIfLoaded();
        if (place.view.at > base_) {
            change([&] {
                if (view)
                    view->describe(*w_);
                else
                    w_->null();
            });
            return;
        }
        if (view)
            viewChanges(*view);
    }

    // The screen as UIViewController::describe writes it, from the bytes
    // noting kept; one that is not what noting saw is described as it is.
    void whole(const Screen& place, const UIViewController* vc)
    {
        if (vc != place.holder.holder) {
            if (vc)
                vc->describe(*w_);
            else
                w_->null();
            return;
        }
        if (!vc) {
            w_->null();
            return;
        }
        w_->beginObject();
        w_->rawMembers(place.header.bytes);
        if (vc->describesChild()) {
            w_->key("child");
            if (place.child) {
                whole(*place.child, vc->describedChild());
            } else if (const UIViewController* child = vc->describedChild()) {
                child->describe(*w_);
            } else {
                w_->null();
            }
        }
        w_->key("view");
        if (const UIView* view = vc->viewIfLoaded())
            view->describe(*w_);
        else
            w_->null();
        w_->endObject();
    }

    void viewChanges(const UIView& view)
    {
        // Most of a screen is views nothing touched since the reader's version.
        if (!view.changedInsideSince(base_))
            return;
        // Views added, removed or moved inside it: each of its parts is
        // named by its place in the reader's view, or sent whole when new.
        std::vector<const UIView*> kept;
        bool partsChanged = false;
        if (view.structureVersion() > base_) {
            const std::vector<UIView::DescribedPart>* before = view.partsAt(base_);
            if (!before) {
                change([&] { view.describe(*w_); });
                return;
            }
            partsChanged = partsChange(view, *before, kept);
        }
        if (view.changedSince(base_)) {
            w_->beginObject();
            writeAt();
            view.describeChangesSince(base_, *w_);
            w_->endObject();
        }
        view.forEachDescribedPart([&](std::string_view member, long index, const UIView& part) {
            if (partsChanged && std::find(kept.begin(), kept.end(), &part) == kept.end())
                return;
            Place place(*this, member, index);
            viewChanges(part);
        });
    }

    // Writes {"at", "parts": {member: [index before, or a whole view]}} for
    // each member whose list differs from `before`; false when none does.
    bool partsChange(const UIView& view, const std::vector<UIView::DescribedPart>& before,
                     std::vector<const UIView*>& kept)
    {
        std::vector<UIView::DescribedPart> now;
        view.forEachDescribedPart([&](std::string_view member, long, const UIView& part) { now.push_back({member, &part}); });
        auto same = [](const std::vector<UIView::DescribedPart>& a, const std::vector<UIView::DescribedPart>& b) {
            return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                              [](const auto& x, const auto& y) { return x.member == y.member && x.view == y.view; });
        };
        if (same(now, before))
            return false;
        // The members in the order they come, each once.
        std::vector<std::string_view> members;
        for (const auto& list : {before, now})
            for (const auto& p : list)
                if (std::find(members.begin(), members.end(), p.member) == members.end())
                    members.push_back(p.member);
        w_->beginObject();
        writeAt();
        w_->key("parts").beginObject();
        for (std::string_view member : members) {
            std::vector<const UIView*> old, current;
            for (const auto& p : before)
                if (p.member == member)
                    old.push_back(p.view);
            for (const auto& p : now)
                if (p.member == member)
                    current.push_back(p.view);
            if (old == current) {
                kept.insert(kept.end(), current.begin(), current.end());
                continue;
            }
            w_->key(member).beginArray();
            for (const UIView* part : current) {
                if (auto it = std::find(old.begin(), old.end(), part); it != old.end()) {
                    w_->value(static_cast<double>(it - old.begin()));
                    kept.push_back(part);
                } else {
                    part->describe(*w_);
                }
            }
            w_->endArray();
        }
        w_->endObject();
        w_->endObject();
        return true;
    }

    // Noting records `bytes` and `holder` as they are now, and when they
    // changed.
    void stamp(Part& part, std::string_view bytes, const void* holder)
    {
        if (part.at != 0 && part.holder == holder && part.bytes == bytes)
            return;
        part.bytes.assign(bytes);
        part.holder = holder;
        part.at = version_;
        changed_ = true;
    }

    // Noting writes each member and header after the one before, as values
    // of no container; the bytes are read before the next is written.
    template <class F>
    std::string_view written(F&& write)
    {
        const size_t from = w_->mark();
        write();
        return w_->since(from);
    }

    void writeAt()
    {
        w_->key("at").beginArray();
        for (const auto& [member, index] : path_) {
            w_->value(member);
            if (index >= 0)
                w_->value(index);
        }
        w_->endArray();
    }

    template <class F>
    void change(F&& value)
    {
        w_->beginObject();
        writeAt();
        w_->key("value");
        value();
        w_->endObject();
    }

    Mode mode_;
    uint64_t version_;
    json::Writer* w_;
    uint64_t base_;
    std::vector<std::pair<std::string_view, long>> path_;
    bool changed_ = false;
};

} // namespace

bool ChangeTracker::note(const UIApplication& app, uint64_t version)
{
    markCoveredViews(app);
    UIView::noteOutsideChanges();
    json::Writer w(scratch_, json::Writer::Overwrite{});
    Walk walk(Walk::Mode::Note, version, 0, &w);
    walk.snapshot(app, members_);
    return walk.changed() || UIView::changedAtPendingVersion();
}

void ChangeTracker::write(const UIApplication& app, uint64_t base, json::Writer& w)
{
    Walk(Walk::Mode::Changes, 0, base, &w).snapshot(app, members_);
}

void ChangeTracker::writeSnapshot(const UIApplication& app, json::Writer& w)
{
    Walk(Walk::Mode::Whole, 0, 0, &w).snapshot(app, members_);
}

} // namespace display
