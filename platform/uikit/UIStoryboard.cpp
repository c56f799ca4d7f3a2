/*
 * Loads a storyboard from JSON and builds its controllers and views. Folder and text both end in
 * storyboardWithDocument, whose structure check lets the later lookups of classes, destinations
 * and segue kinds go untested. instantiate makes a controller with its related scenes,
 * loadSceneView builds that controller's views and connects its outlets, and performSegue
 * instantiates a destination and hands it to the function registered for the segue's kind. scenes_
 * and the keys of cellNodes_ point into document_, so the document must stay unaltered once it is
 * checked.
 */
#include "UIStoryboard.h"
#include "foundation/ResourceRoot.h"

#include "UIScreen.h"
#include "ViewClass.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// Made on first use, so a kind can be registered at any point of start-up. The function for a kind
// takes over ownership of the destination.
std::map<std::string, UIStoryboard::SegueKind>& segueKinds()
{
    static std::map<std::string, UIStoryboard::SegueKind> kinds{
        {"present", [](UIViewController& source, std::unique_ptr<UIViewController> destination, NSObject*) {
             source.presentViewController(std::move(destination), true, nullptr);
         }}};
    return kinds;
}

std::unique_ptr<UIViewController> wrapIfAsked(std::unique_ptr<UIViewController> controller, const json::Value& link)
{
    // Only a literal true wraps the controller; a missing key, false or a value such as 1 returns
    // it bare.
    const json::Value* nav = link.find("navigationController");
    if (nav && nav->isBool() && nav->asBool())
        return std::make_unique<UINavigationController>(std::move(controller));
    return controller;
}

} // namespace

std::filesystem::path UIStoryboard::defaultFolder()
{
    return resourceRoot() / "resources" / "storyboard";
}

// Registering a name again replaces its function, "present" included. A kind has to be registered
// before a storyboard that uses it is loaded, because checkStructure refuses unknown kinds.
void UIStoryboard::registerSegueKind(const std::string& kind, SegueKind perform) { segueKinds()[kind] = std::move(perform); }

namespace {
std::string readText(const std::filesystem::path& file)
{
    std::error_code ec;
    // a folder named like a scene file has no size to read in one piece
    if (!std::filesystem::is_regular_file(file, ec))
        throw ConfigurationError("storyboard " + file.filename().string() + " is not a file");
    // Opened at the end so that tellg gives the size; the seek back to 0 below is what makes the
    // read start at the first byte.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        throw ConfigurationError("storyboard " + file.string() + " cannot be read");
    // one read of the whole file: a character at a time is slow where each
    // buffer refill is a call out of the module (the phone build)
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure, which would turn into a huge length in the cast below.
    if (size < 0)
        throw ConfigurationError("storyboard " + file.string() + " cannot be read");
    std::string text(static_cast<size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size())))
        throw ConfigurationError("storyboard " + file.string() + " cannot be read");
    return text;
}
} // namespace

// Assembles one document from a folder of .json files. Login.json becomes the scene "Login", while
// Main.json is no scene: only its "initialScene" is taken and its other keys are ignored.
std::unique_ptr<UIStoryboard> UIStoryboard::storyboardWithFolder(const std::filesystem::path& folder)
{
    json::Value document = json::Value::object();
    json::Value scenes = json::Value::object();
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".json")
            files.push_back(entry.path());
    // Tested after the loop because a folder that cannot be opened yields an iterator already at
    // its end: the loop is skipped and the error shows here.
    if (ec)
        throw ConfigurationError("storyboard folder " + folder.string() + " cannot be read");
    // Directory order is unspecified; sorting means that, of several bad files, the same one is
    // reported each time.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        json::Value v;
        try {
            v = json::Value::parse(readText(file));
        } catch (const json::ParseError& e) {
            throw ConfigurationError("storyboard " + file.filename().string() + ": " + e.what());
        }
        if (file.stem() == "Main") {
            if (const json::Value* initial = v.find("initialScene"))
                document.set("initialScene", *initial);
        } else {
            scenes.set(file.stem().string(), std::move(v));
        }
    }
    document.set("scenes", std::move(scenes));
    return storyboardWithDocument(std::move(document), folder.filename().string());
}

std::unique_ptr<UIStoryboard> UIStoryboard::storyboardWithText(std::string_view text, std::string name)
{
    json::Value document;
    try {
        document = json::Value::parse(text);
    } catch (const json::ParseError& e) {
        throw ConfigurationError("storyboard " + name + ": " + e.what());
    }
    return storyboardWithDocument(std::move(document), std::move(name));
}

std::unique_ptr<UIStoryboard> UIStoryboard::storyboardWithDocument(json::Value document, std::string name)
{
    std::unique_ptr<UIStoryboard> sb(new UIStoryboard());
    sb->name_ = std::move(name);
    // The document must be in its final place before checkStructure, which stores a pointer into
    // it.
    sb->document_ = std::move(document);
    sb->checkStructure();
    return sb;
}

// Checks what the rest of the class takes for granted: an existing initial scene, a known
// controller class for each scene, and links that lead to existing scenes. It looks at neither
// views nor their attributes; validate() gets to those by building them.
void UIStoryboard::checkStructure()
{
    if (!document_.isObject())
        throw ConfigurationError("storyboard " + name_ + ": must be a JSON object");
    scenes_ = document_.find("scenes");
    const json::Value* initial = document_.find("initialScene");
    if (!scenes_ || !scenes_->isObject() || !initial || !initial->isString())
        throw ConfigurationError("storyboard " + name_ + ": needs \"initialScene\" and \"scenes\"");
    initial_ = initial->asString();
    if (!hasScene(initial_))
        throw ConfigurationError("storyboard " + name_ + ": initial scene \"" + initial_ + "\" does not exist");
    for (const auto& [id, scene] : scenes_->asObject()) {
        const json::Value* cls = scene.find("class");
        if (!cls || !cls->isString())
            throw ConfigurationError("storyboard: scene " + id + ": needs a \"class\"");
        if (!ClassRegistry::shared().knowsController(cls->asString()))
            throw ConfigurationError("storyboard: scene " + id + ": unknown class " + cls->asString());
        for (const char* group : {"segues", "relationships"}) {
            const json::Value* links = scene.find(group);
            if (!links)
                continue;
            if (!links->isObject())
                throw ConfigurationError("storyboard: scene " + id + ": " + group + " must be an object");
            for (const auto& [linkId, link] : links->asObject()) {
                // A segue names its target under "destination", a relationship under "scene".
                const json::Value* dest = link.find(group == std::string("segues") ? "destination" : "scene");
                if (!dest || !dest->isString())
                    throw ConfigurationError("storyboard: scene " + id + ": " + linkId + " leads to no scene");
                if (!hasScene(dest->asString()))
                    throw ConfigurationError("storyboard: scene " + id + ": " + linkId + " leads to scene \"" + dest->asString()
                                             + "\", which does not exist");
                if (group == std::string("segues")) {
                    const json::Value* kind = link.find("kind");
                    // Kinds are added or replaced but not removed, so the at() in performSegue
                    // finds each kind accepted here.
                    if (!kind || !kind->isString() || !segueKinds().count(kind->asString()))
                        throw ConfigurationError("storyboard: scene " + id + ": segue " + linkId + " has an unknown kind");
                }
            }
        }
    }
}

// Makes the controller and, when asked, the scenes it is related to, each with its own
// relationships in turn. Relationships must therefore form no cycle. The views are not built here
// but in loadSceneView.
std::unique_ptr<UIViewController> UIStoryboard::instantiate(const std::string& identifier, bool withRelationships)
{
    const json::Value* scene = scenes_->find(identifier);
    if (!scene)
        throw ConfigurationError("storyboard: no scene with identifier \"" + identifier + "\"");
    auto controller = ClassRegistry::shared().makeController(scene->find("class")->asString());
    // The identifier set here is how loadSceneView and performSegue find the scene again.
    controller->setStoryboard(this, identifier);
    if (const json::Value* rel = scene->find("relationships"); rel && withRelationships) {
        auto* target = dynamic_cast<UIStoryboardRelationshipTarget*>(controller.get());
        // Tested before the loop, so even an empty "relationships" object fails for a controller
        // that takes none.
        if (!target)
            throw ConfigurationError("storyboard: scene " + identifier + ": " + controller->className() + " takes no relationships");
        for (const auto& [name, link] : rel->asObject())
            target->setRelationship(name, wrapIfAsked(instantiate(link.find("scene")->asString(), true), link));
    }
    return controller;
}

std::unique_ptr<UIViewController> UIStoryboard::instantiateViewControllerWithIdentifier(const std::string& identifier)
{
    return instantiate(identifier, true);
}

std::unique_ptr<UIViewController> UIStoryboard::instantiateInitialViewController() { return instantiate(initial_, true); }

// Builds the view of one node and, through recursion, its subviews. where is the path used in
// error messages, lengthened for each child and cut back afterwards. actions gathers view and
// action name pairs for the caller, since only the caller knows which controller or cell they are
// to be connected to.
std::unique_ptr<UIView> UIStoryboard::buildView(const json::Value& node, std::string& where,
                                                std::vector<std::pair<UIView*, std::string>>& actions, bool root)
{
    const json::Value* cls = node.find("class");
    static const std::string plainView = "UIView";
    // A missing class means a plain UIView. The fallback name is static because this reference may
    // be bound to it.
    const std::string& className = cls && cls->isString() ? cls->asString() : plainView;
    auto view = ClassRegistry::shared().makeView(className);
    if (!view)
        throw ConfigurationError("storyboard: " + where + ": unknown view class " + className);
    NSCoder coder(node, where);
    // The class's declaration names every attribute its views take.
    if (!validated_)
        view->viewClass().checkAttributes(coder);
    coder.decodeRaw("class");
    // Set before decode(), so the node's own attributes are applied after the screen-sized frame.
    if (root)
        view->setFrame(UIScreen::mainScreen().bounds());
    if (auto action = coder.decodeString("action"))
        actions.emplace_back(view.get(), *action);
    view->decode(coder);
    if (const json::Value* prototypes = coder.decodeRaw("prototypes")) {
        auto* table = dynamic_cast<UITableView*>(view.get());
        if (!table || !prototypes->isArray())
            coder.fail("prototypes must be an array of cells");
        for (const auto& proto : prototypes->asArray()) {
            const json::Value* reuse = proto.find("reuseIdentifier");
            if (!reuse || !reuse->isString())
                coder.fail("a prototype cell needs a reuseIdentifier");
            std::string cellWhere = where + " > cell " + reuse->asString();
            // The cell's own node, without the identifier the table files it under;
            // made once per prototype, as the document does not change.
            std::shared_ptr<const json::Value>& cellNode = cellNodes_[&proto];
            // Must be read before the entry is filled below. The key is the node's address in
            // document_, so a second table built from the same node finds the entry and skips the
            // trial build.
            const bool firstUse = !cellNode;
            if (firstUse) {
                // Works on a copy, because the next build of this table reads the reuseIdentifier
                // from the document again.
                auto stripped = std::make_shared<json::Value>(proto);
                auto& members = stripped->asObject();
                members.erase(std::remove_if(members.begin(), members.end(), [](const auto& m) { return m.first == "reuseIdentifier"; }),
                              members.end());
                cellNode = std::move(stripped);
            }
            // The closure shares ownership of the cell's node but holds the storyboard as a bare
            // pointer, so the storyboard must outlive its use. path is set afresh on each call,
            // since buildView lengthens it and an exception can leave it that way.
            auto build = [this, cellNode = cellNode, cellWhere, path = std::string()]() mutable {
                std::vector<std::pair<UIView*, std::string>> cellActions;
                path = cellWhere;
                auto v = buildView(*cellNode, path, cellActions, false);
                auto* cell = dynamic_cast<UITableViewCell*>(v.get());
                if (!cell)
                    throw ConfigurationError("storyboard: " + cellWhere + ": a prototype must be a table cell");
                // The cell stands both as the root view and in the place where loadSceneView
                // passes the controller, with no navigation item and no segues. Actions inside a
                // cell thus go to cellActions and stay out of the scene's list.
                OutletConnector connector(cellWhere, cell, nullptr, cell, this, nullptr);
                cell->connectOutlets(connector);
                connector.finish(cellActions);
                // v owns the cell until here, so an exception from the connector still frees it;
                // from here the typed pointer owns the same object.
                v.release();
                return std::unique_ptr<UITableViewCell>(cell);
            };
            // Checked the first time a table of this scene is built; every
            // later cell is built the same way from the same node.
            if (firstUse)
                build();
            table->registerPrototype(reuse->asString(), build);
        }
    }
    if (const json::Value* subviews = coder.decodeRaw("subviews")) {
        if (!subviews->isArray())
            coder.fail("subviews must be an array");
        size_t i = 0;
        // For "scene Login > view" a child with outlet "title" is built under "scene Login > view
        // > title", and the path is then cut back to this length. A child without an outlet shows
        // its index, counted over all children: the third one is "2".
        const size_t mark = where.size();
        for (const auto& child : subviews->asArray()) {
            const json::Value* outlet = child.find("outlet");
            where += " > ";
            if (outlet && outlet->isString())
                where += outlet->asString();
            else
                where += std::to_string(i);
            view->addSubview(buildView(child, where, actions, false));
            where.resize(mark);
            ++i;
        }
    }
    coder.finish();
    return view;
}

// Builds the scene's view tree and bar button items, hands them to the controller, and connects
// outlets and actions last. A controller whose identifier names no scene is left as it is.
void UIStoryboard::loadSceneView(UIViewController& controller)
{
    const std::string& id = controller.storyboardIdentifier();
    const json::Value* scene = scenes_->find(id);
    if (!scene)
        return;
    std::string where = "scene " + id;
    NSCoder coder(*scene, where);
    // The results are dropped on purpose: these keys are dealt with elsewhere, and reading them
    // accounts for them before coder.finish().
    coder.decodeRaw("class");
    coder.decodeRaw("segues");
    coder.decodeRaw("relationships");
    std::vector<std::pair<UIView*, std::string>> actions;
    std::unique_ptr<UIView> root;
    if (const json::Value* viewNode = coder.decodeRaw("view")) {
        std::string viewWhere = where + " > view";
        root = buildView(*viewNode, viewWhere, actions, true);
    }
    else
        root = std::make_unique<UIView>(UIScreen::mainScreen().bounds());
    if (const json::Value* item = coder.decodeRaw("navigationItem")) {
        NSCoder itemCoder(*item, where + " > navigationItem");
        if (auto title = itemCoder.decodeString("title"))
            controller.navigationItem()->setTitle(*title);
        for (const char* side : {"left", "right"}) {
            const json::Value* items = itemCoder.decodeRaw(side);
            if (!items)
                continue;
            if (!items->isArray())
                itemCoder.fail(std::string(side) + " must be an array of bar button items");
            for (const auto& node : items->asArray()) {
                std::string itemWhere = where + " > navigationItem > " + side;
                // Bar items add to the same actions list as the view tree, so one
                // connector.finish() settles both.
                auto view = buildView(node, itemWhere, actions, false);
                auto* raw = dynamic_cast<UIBarButtonItem*>(view.get());
                if (!raw)
                    itemCoder.fail("navigation items must be UIBarButtonItem");
                // Released only after the cast has succeeded; until then view still owns the item.
                view.release();
                std::unique_ptr<UIBarButtonItem> barItem(raw);
                if (std::string(side) == "left")
                    controller.navigationItem()->addLeftBarButtonItem(std::move(barItem));
                else
                    controller.navigationItem()->addRightBarButtonItem(std::move(barItem));
            }
        }
        itemCoder.finish();
    }
    coder.finish();
    // Taken before the move below empties root. The view stays at the same address, so this
    // pointer and those in actions remain good under the new owner.
    UIView* rootRaw = root.get();
    controller.setView(std::move(root));
    OutletConnector connector(where + " (" + controller.className() + ")", rootRaw, controller.navigationItem(), &controller,
                              this, scene->find("segues"));
    // Comes after the view and the bar items are in place, as the connector is given both to work
    // with.
    controller.connectOutlets(connector);
    connector.finish(actions);
}

void UIStoryboard::performSegue(UIViewController& source, const std::string& identifier, NSObject* sender)
{
    // A missing scene, a missing "segues" object and an unknown identifier all fall through to the
    // one error below.
    const json::Value* scene = scenes_->find(source.storyboardIdentifier());
    const json::Value* segues = scene ? scene->find("segues") : nullptr;
    const json::Value* segue = segues ? segues->find(identifier) : nullptr;
    if (!segue)
        throw ConfigurationError("storyboard: scene " + source.storyboardIdentifier() + " has no segue \"" + identifier + "\"");
    auto destination = wrapIfAsked(instantiate(segue->find("destination")->asString(), true), *segue);
    segueKinds().at(segue->find("kind")->asString())(source, std::move(destination), sender);
}

// Builds each scene once and discards it, so mistakes in views, attributes and outlets surface as
// exceptions before a scene is needed.
void UIStoryboard::validate()
{
    for (const auto& [id, scene] : scenes_->asObject()) {
        (void)scene;
        // Related scenes are left out because the loop reaches them under their own identifiers.
        auto controller = instantiate(id, false);
        loadSceneView(*controller);
        (void)controller;
    }
    // Reached only if no scene threw; from then on buildView skips checkAttributes.
    validated_ = true;
}
