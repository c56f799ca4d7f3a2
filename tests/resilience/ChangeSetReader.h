#pragma once
// A reader of change sets as PROTOCOL.md (version 3) describes one, for the
// tests that check what the application's sets and the socket's chain of
// them add up to.

#include "json/JSON.h"

#include <algorithm>

namespace resilience {

// A change set applied as PROTOCOL.md says a reader applies it.
inline void applyChanges(json::Value& snapshot, const json::Value& set)
{
    for (const json::Value& change : set["changes"].asArray()) {
        const auto& at = change["at"].asArray();
        json::Value* place = &snapshot;
        for (const json::Value& step : at) {
            if (step.isString()) {
                json::Value* member = nullptr;
                for (auto& [key, value] : place->asObject())
                    if (key == step.asString())
                        member = &value;
                if (!member) {
                    place->set(step.asString(), nullptr);
                    member = &place->asObject().back().second;
                }
                place = member;
            } else {
                place = &place->asArray().at(static_cast<size_t>(step.asNumber()));
            }
        }
        if (const json::Value* value = change.find("value")) {
            *place = *value;
            continue;
        }
        if (const json::Value* parts = change.find("parts")) {
            for (const auto& [member, list] : parts->asObject()) {
                // A table's header is a view or null; the list holds it or nothing.
                const bool header = member == "header";
                const json::Value* was = place->find(member);
                json::Value::Array before;
                if (header && was && !was->isNull())
                    before.push_back(*was);
                else if (!header && was)
                    before = was->asArray();
                json::Value::Array after;
                for (const json::Value& item : list.asArray())
                    after.push_back(item.isNumber() ? before.at(static_cast<size_t>(item.asNumber())) : item);
                if (header)
                    place->set(member, after.empty() ? json::Value() : after.front());
                else
                    place->set(member, std::move(after));
            }
            continue;
        }
        if (const json::Value* fields = change.find("fields"))
            for (const auto& [key, value] : fields->asObject())
                place->set(key, value);
        if (const json::Value* removed = change.find("removed"))
            for (const json::Value& key : removed->asArray()) {
                auto& members = place->asObject();
                std::erase_if(members, [&](const auto& m) { return m.first == key.asString(); });
            }
    }
    snapshot.set("version", set["version"]);
}

// The same document whatever order an object's members come in: a field a
// change set adds goes last.
inline json::Value canonical(const json::Value& v)
{
    if (v.isArray()) {
        json::Value::Array out;
        for (const auto& e : v.asArray())
            out.push_back(canonical(e));
        return out;
    }
    if (!v.isObject())
        return v;
    json::Value::Object out;
    for (const auto& [key, value] : v.asObject())
        out.emplace_back(key, canonical(value));
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

} // namespace resilience
