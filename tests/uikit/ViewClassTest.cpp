// Each view class states its properties once (ViewClass); the documents
// that outside tools and storyboard authors read, and the page that draws
// the classes, must say the same.

#include "AppHarness.h"

#include "maps/MapView.h"
#include "uikit/ClassRegistry.h"
#include "uikit/UIKit.h"
#include "uikit/ViewClass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

std::string sourceFile(const std::string& relative)
{
    std::ifstream in(std::string(LARDERA_SOURCE_DIR) + "/" + relative);
    EXPECT_TRUE(in) << relative;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every registered class, made as the storyboard makes it.
std::map<std::string, std::unique_ptr<UIView>> registeredViews()
{
    MapServices::provideAPIKey("AIzaSyDummyKeyForTestsOnly0123456789abc");
    std::map<std::string, std::unique_ptr<UIView>> views;
    for (const auto& name : ClassRegistry::shared().viewNames())
        views[name] = ClassRegistry::shared().makeView(name);
    MapServices::resetForTesting();
    return views;
}

// The declarations the registered classes use, each once, by name.
std::map<std::string, const ViewClass*> declarations()
{
    std::map<std::string, const ViewClass*> out;
    for (const auto& [name, view] : registeredViews())
        for (const ViewClass* c = &view->viewClass(); c; c = c->base())
            out[std::string(c->name())] = c;
    return out;
}

// A document's sections that start `### \`Class\``, each with the first
// column (a backquoted name) of its table's rows and, when asked, the second.
std::map<std::string, std::map<std::string, std::string>> sections(const std::string& text)
{
    std::map<std::string, std::map<std::string, std::string>> out;
    std::map<std::string, std::string>* current = nullptr;
    static const std::regex heading(R"(^### `(\w+)`.*)");
    static const std::regex row(R"(^\| `(\w+)` \|\s*([^|]*?)\s*\|.*)");
    static const std::regex other(R"(^#{1,3} .*)");
    std::istringstream in(text);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, m, heading))
            current = &out[m[1]];
        else if (std::regex_match(line, other))
            current = nullptr;
        else if (current && std::regex_match(line, m, row))
            (*current)[m[1]] = m[2];
    }
    return out;
}

TEST(ViewClass, ANewViewDescribesEachFieldAsItsDeclarationSays)
{
    for (const auto& [name, view] : registeredViews()) {
        const json::Value described = harness::described(*view);
        for (const ViewClass* c = &view->viewClass(); c; c = c->base()) {
            for (const ViewProperty& p : c->ownProperties()) {
                SCOPED_TRACE(name + "." + std::string(p.name));
                EXPECT_FALSE(p.attribute.empty() && p.field.empty()) << "neither the storyboard nor the snapshot knows it";
                if (!p.describe)
                    continue;
                // The field another class writes under the same name (a bar item's tint) is that class's.
                if (c != &view->viewClass() && view->viewClass().ownProperties().end()
                        != std::find_if(view->viewClass().ownProperties().begin(), view->viewClass().ownProperties().end(),
                                        [&](const ViewProperty& q) { return q.field == p.field; }))
                    continue;
                const std::string field(p.field);
                if (p.name == "class")
                    EXPECT_EQ(described[field].asString(), name);
                else if (p.defaultValue.empty())
                    EXPECT_FALSE(described.contains(field)) << described.dump();
                else
                    EXPECT_EQ(described[field].dump(), json::Value::parse(std::string(p.defaultValue)).dump());
            }
        }
    }
}

TEST(ViewClass, EachAttributeBelongsToTheClassesThatDeclareIt)
{
    const auto all = declarations();
    ASSERT_TRUE(all.count("UIView") && all.count("UILabel") && all.count("UIBarButtonItem"));
    struct Case {
        const char* cls;
        const char* attribute;
        bool takes;
    };
    for (const Case& c : {Case{"UILabel", "text", true}, Case{"UILabel", "frame", true}, Case{"UILabel", "outlet", true},
                          Case{"UIButton", "titleColor", true}, Case{"UIBarButtonItem", "titleColor", false},
                          Case{"UIButton", "text", false}, Case{"UITableView", "prototypes", true},
                          Case{"UIView", "prototypes", false}, Case{"UISearchBar", "editing", false},
                          Case{"UILabel", "layer", false}, Case{"UIView", "children", false}, Case{"UIView", "subviews", true}}) {
        SCOPED_TRACE(std::string(c.cls) + " " + c.attribute);
        EXPECT_EQ(all.at(c.cls)->attribute(c.attribute) != nullptr, c.takes);
        const json::Value node = json::Value::parse(std::string(R"({")") + c.attribute + R"(": 1})");
        NSCoder coder(node, std::string("probe"));
        if (c.takes)
            EXPECT_NO_THROW(all.at(c.cls)->checkAttributes(coder));
        else
            EXPECT_THROW(all.at(c.cls)->checkAttributes(coder), ConfigurationError);
    }
}

// Outside tools learn each class's fields, and the version that added each,
// from display/PROTOCOL.md; storyboard authors its attributes from the
// storyboard's README.
TEST(ViewClass, TheDocumentsListEachClassesOwnFieldsAndAttributes)
{
    const auto protocol = sections(sourceFile("display/PROTOCOL.md"));
    const auto storyboard = sections(sourceFile("resources/storyboard/README.md"));
    const auto all = declarations();
    for (const auto& [name, c] : all) {
        SCOPED_TRACE(name);
        std::map<std::string, std::string> fields;
        std::set<std::string> attributes;
        for (const ViewProperty& p : c->ownProperties()) {
            if (!p.field.empty())
                fields[std::string(p.field)] = std::to_string(p.version);
            if (!p.attribute.empty())
                attributes.insert(std::string(p.attribute));
        }
        const std::map<std::string, std::string> none;
        EXPECT_EQ(protocol.count(name) ? protocol.at(name) : none, fields)
            << "PROTOCOL.md's section for the class: its own fields and the version that added each";
        std::set<std::string> documented;
        if (storyboard.count(name))
            for (const auto& [attribute, meaning] : storyboard.at(name))
                documented.insert(attribute);
        EXPECT_EQ(documented, attributes) << "resources/storyboard/README.md's section for the class";
    }
    for (const auto& [name, rows] : protocol)
        EXPECT_TRUE(all.count(name)) << "PROTOCOL.md describes " << name << ", which no view class declares";
    for (const auto& [name, rows] : storyboard)
        EXPECT_TRUE(all.count(name)) << "the storyboard's README describes " << name << ", which no view class declares";
}

// The names a JavaScript list in display/web/views/registry.js holds: the
// keys of `const NAME = new Map(Object.entries({...}))` or the strings of
// `export const NAME = [...]`.
std::set<std::string> registryList(const std::string& js, const std::string& list)
{
    const size_t at = js.find("const " + list + " ");
    EXPECT_NE(at, std::string::npos) << list;
    if (at == std::string::npos)
        return {};
    const size_t open = js.find_first_of("{[", at);
    const size_t close = js.find(js[open] == '{' ? "}" : "]", open);
    static const std::regex comment(R"(//[^\n]*)");
    const std::string body = std::regex_replace(js.substr(open + 1, close - open - 1), comment, "");
    std::set<std::string> names;
    static const std::regex name(R"('?(\w+)'?)");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), name); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

TEST(ViewClass, EveryRegisteredClassIsDrawnByARendererOrListedAsAPlainView)
{
    const std::string js = sourceFile("display/web/views/registry.js");
    const auto renderers = registryList(js, "RENDERERS");
    const auto plain = registryList(js, "PLAIN_VIEWS");
    ASSERT_TRUE(renderers.count("UILabel") && plain.count("UIView")) << "the lists were not found";
    const auto views = registeredViews();
    for (const auto& [name, view] : views) {
        // A cell is drawn as a row by its table's renderer.
        if (dynamic_cast<UITableViewCell*>(view.get()) && !plain.count(name))
            EXPECT_TRUE(plain.count("UITableViewCell")) << name;
        else
            EXPECT_TRUE(renderers.count(name) != plain.count(name))
                << name << " needs a renderer in display/web/views/ (one line in registry.js), or a place in its PLAIN_VIEWS";
    }
    for (const auto& name : renderers)
        EXPECT_TRUE(views.count(name)) << "registry.js draws " << name << ", which no view class registers";
    for (const auto& name : plain)
        EXPECT_TRUE(views.count(name)) << "registry.js lists " << name << ", which no view class registers";
}

} // namespace
