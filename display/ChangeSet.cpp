#include "ChangeSet.h"

#include "Snapshot.h"

#include "uikit/UIKit.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace display {

namespace {

// One pass over the snapshot's places, either noting the version at which
// each part changed or writing the changes after a base.
class Walk {
public:
    Walk(std::unordered_map<std::string, ChangeTracker::Part>& parts, uint64_t version, json::Writer* w, uint64_t base)
        : parts_(parts), version_(version), w_(w), base_(base)
    {
    }

    void snapshot(const UIApplication& app)
    {
        for (const SnapshotMember& m : kSnapshotMembers) {
            Place place(*this, m.name, -1);
            if (m.write) {
                std::string_view bytes = written([&](json::Writer& w) { m.write(app, w); });
                if (const uint64_t at = stamp(bytes, nullptr); w_ && at > base_)
                    change([&] { m.write(app, *w_); });
            } else {
                screen(m.screen(app));
            }
        }
    }

private:
    // The path to the place being walked, undone when it goes out of scope.
    struct Place {
        Place(Walk& walk, std::string_view member, long index) : walk_(walk), keyLength_(walk.key_.size())
        {
            walk.path_.emplace_back(member, index);
            walk.key_ += '/';
            walk.key_ += member;
            if (index >= 0) {
                walk.key_ += '/';
                walk.key_ += std::to_string(index);
            }
        }
        ~Place()
        {
            walk_.path_.pop_back();
            walk_.key_.resize(keyLength_);
        }
        Walk& walk_;
        size_t keyLength_;
    };

    // A controller's place ("menu", "front", "child"): which controller holds
    // it, then what changed inside it.
    void screen(const UIViewController* vc)
    {
        // Noting goes on inside a place whose holder changed, so that what
        // lies in it is recorded as it is now; writing sends such a place whole.
        if (const uint64_t at = stamp({}, vc); w_ && at > base_) {
            change([&] {
                if (vc)
                    vc->describe(*w_);
                else
                    w_->null();
            });
            return;
        }
        if (!vc)
            return;
        // The members before "child" and "view" go together: they are small.
        {
            const size_t keyLength = key_.size();
            key_ += "/#";
            std::string_view bytes = written([&](json::Writer& w) {
                w.beginObject();
                vc->describeHeader(w);
                w.endObject();
            });
            bytes = bytes.substr(1, bytes.size() - 2);
            const uint64_t at = stamp(bytes, nullptr);
            key_.resize(keyLength);
            if (at > base_ && w_) {
                w_->beginObject();
                writeAt();
                w_->key("fields").beginObject().rawMembers(bytes).endObject();
                w_->endObject();
            }
        }
        if (vc->describesChild()) {
            Place place(*this, "child", -1);
            screen(vc->describedChild());
        }
        Place place(*this, "view", -1);
        const UIView* view = vc->viewIfLoaded();
        if (const uint64_t at = stamp({}, view); w_ && at > base_) {
            change([&] {
                if (view)
                    view->describe(*w_);
                else
                    w_->null();
            });
            return;
        }
        // The views keep their own versions: only the writing pass reads them.
        if (view && w_)
            viewChanges(*view);
    }

    void viewChanges(const UIView& view)
    {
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

    // The version at which the part at this place last changed; noting
    // records `bytes` and `holder` as they are now.
    uint64_t stamp(std::string_view bytes, const void* holder)
    {
        ChangeTracker::Part& part = parts_[key_];
        if (!w_ && (part.at == 0 || part.holder != holder || part.bytes != bytes)) {
            part.bytes.assign(bytes);
            part.holder = holder;
            part.at = version_;
        }
        return part.at;
    }

    template <class F>
    std::string_view written(F&& write)
    {
        scratch_.clear();
        {
            json::Writer w(scratch_);
            write(w);
        }
        return scratch_;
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

    std::unordered_map<std::string, ChangeTracker::Part>& parts_;
    uint64_t version_;
    json::Writer* w_;
    uint64_t base_;
    std::vector<std::pair<std::string_view, long>> path_;
    std::string key_;
    std::string scratch_;
};

} // namespace

void ChangeTracker::note(const UIApplication& app, uint64_t version) { Walk(parts_, version, nullptr, 0).snapshot(app); }

void ChangeTracker::write(const UIApplication& app, uint64_t base, json::Writer& w)
{
    Walk(parts_, 0, &w, base).snapshot(app);
}

} // namespace display
