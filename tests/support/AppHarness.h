#pragma once
// The application started in-process as `lardera --headless` starts it, and
// driven by protocol events. Each App is a fresh start: the platform's
// singletons and the shared state are reset.

#include "DisplaySession.h"
#include "json/JSON.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// The shipped settings file's text.
std::string shippedSettings();
// `patch` merged over `base`: objects merge key by key, everything else replaces.
json::Value merged(json::Value base, const json::Value& patch);

class App {
public:
    // The settings patch is merged over the shipped settings.
    explicit App(const std::string& settingsPatch = "{}");
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Runs one event until idle and answers the snapshot; a refusal fails the test.
    json::Value event(const std::string& eventJSON);
    // Expects the event to be refused and the snapshot to stay as it was; answers why.
    std::string refused(const std::string& eventJSON);
    json::Value snapshot();
    std::string snapshotText();
    std::vector<std::string> console() const;
    display::DisplaySession& session() { return *session_; }

private:
    std::unique_ptr<display::DisplaySession> session_;
};

// A view's or controller's description, as a snapshot holds it.
template <class Describable>
json::Value described(const Describable& thing)
{
    std::string out;
    {
        json::Writer w(out);
        thing.describe(w);
    }
    return json::Value::parse(out);
}

// Depth-first search of a snapshot tree (controllers, views, "child",
// "view", "children", "rows", "header", bar items) for a view with that id.
const json::Value* findView(const json::Value& node, std::string_view id);
// The innermost controller shown in front (the step screen inside the steps container).
const json::Value& innermost(const json::Value& snapshot);
// Text lookups that fail the test when the view is missing.
std::string textOf(const json::Value& node, std::string_view id);
// A field of a snapshot node, or a view by id; a missing one fails the test.
const json::Value& field(const json::Value& node, std::string_view key);
const json::Value& viewIn(const json::Value& tree, std::string_view id);

} // namespace harness
