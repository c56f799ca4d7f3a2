/*
 * Starts the application inside the test process, feeds it protocol events as JSON text and reads
 * its state back as JSON trees. Each snapshot refreshes the session first and is parsed from a
 * copy of its text. The lookup functions walk such a tree and return pointers or references into
 * it, so the tree must outlive them. Apart from findView, a lookup that finds nothing records a
 * test failure.
 */
#include "AppHarness.h"

#include "InProcessApplication.h"

#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace harness {

std::string shippedSettings() { return inprocess::shippedSettings(); }

json::Value merged(json::Value base, const json::Value& patch)
{
    // A null in the patch is no object, so it replaces the value and does not remove the key.
    if (!base.isObject() || !patch.isObject())
        return patch;
    for (const auto& [key, value] : patch.asObject()) {
        // Only nested objects merge deeper: {"a":{"x":1,"y":2}} patched with {"a":{"y":3}} gives
        // {"a":{"x":1,"y":3}}.
        const json::Value* existing = base.find(key);
        base.set(key, existing ? merged(*existing, value) : value);
    }
    return base;
}

App::App(const std::string& settingsPatch)
{
    json::Value settings = merged(json::Value::parse(shippedSettings()), json::Value::parse(settingsPatch));
    session_ = inprocess::startApplication(settings.dump());
}

App::~App()
{
    // Left to the member's own destruction, the session would outlive this body and so be
    // destroyed after the platform reset.
    session_.reset();
    inprocess::resetPlatform();
}

json::Value App::event(const std::string& eventJSON)
{
    auto answer = session_->apply(eventJSON);
    if (answer.status != 200) {
        ADD_FAILURE() << "event refused: " << eventJSON << "\n  " << answer.body();
        return snapshot();
    }
    return json::Value::parse(answer.body());
}

std::string App::refused(const std::string& eventJSON)
{
    // Both texts come from a refreshed session, so only a change made by the event can tell them
    // apart.
    std::string before = snapshotText();
    auto answer = session_->apply(eventJSON);
    if (answer.status == 200) {
        ADD_FAILURE() << "event was accepted, expected a refusal: " << eventJSON;
        return {};
    }
    EXPECT_EQ(before, snapshotText()) << "a refused event changed the application: " << eventJSON;
    return json::Value::parse(answer.body()).find("error")->asString();
}

json::Value App::snapshot() { return json::Value::parse(snapshotText()); }

std::string App::snapshotText()
{
    session_->refresh();
    return std::string(session_->snapshot());
}

std::vector<std::string> App::console() const { return Console::shared().lines(); }

const json::Value* findView(const json::Value& node, std::string_view id)
{
    if (node.isArray()) {
        for (const auto& item : node.asArray())
            if (const json::Value* found = findView(item, id))
                return found;
        return nullptr;
    }
    if (!node.isObject())
        return nullptr;
    // The node is tested before its descendants, so with a repeated id the outermost view on a
    // path wins.
    if (const json::Value* nodeId = node.find("id"); nodeId && nodeId->isString() && nodeId->asString() == id)
        return &node;
    // Only these keys are followed, in this order; a view held under another key is not found.
    for (const char* key : {"child", "view", "header", "children", "rows", "navigationBar", "items", "front", "menu"})
        if (const json::Value* sub = node.find(key))
            if (const json::Value* found = findView(*sub, id))
                return found;
    return nullptr;
}

const json::Value& innermost(const json::Value& snapshot)
{
    static const json::Value missing = json::Value::object();
    const json::Value* c = snapshot.find("front");
    if (!c) {
        ADD_FAILURE() << "no front screen in " << snapshot.dump().substr(0, 200);
        return missing;
    }
    // A null child ends the walk just as a missing one does.
    while (c->find("child") && !c->find("child")->isNull())
        c = c->find("child");
    return *c;
}

std::string textOf(const json::Value& node, std::string_view id)
{
    const json::Value* v = findView(node, id);
    if (!v) {
        ADD_FAILURE() << "no view with id " << id;
        return {};
    }
    // A view that has both answers its text.
    for (const char* key : {"text", "title"})
        if (const json::Value* text = v->find(key))
            return text->asString();
    ADD_FAILURE() << "view " << id << " has no text and no title";
    return {};
}

const json::Value& field(const json::Value& node, std::string_view key)
{
    static const json::Value missing;
    const json::Value* v = node.find(key);
    if (!v) {
        ADD_FAILURE() << "no field \"" << key << "\" in " << node.dump().substr(0, 200);
        return missing;
    }
    return *v;
}

const json::Value& viewIn(const json::Value& tree, std::string_view id)
{
    // Static, so the returned reference stays valid after the call.
    static const json::Value missing = json::Value::object();
    const json::Value* v = harness::findView(tree, id);
    if (!v) {
        ADD_FAILURE() << "no view " << id;
        return missing;
    }
    return *v;
}

} // namespace harness
