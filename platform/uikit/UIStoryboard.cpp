#include "UIStoryboard.h"

#include "UIScreen.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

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
    const json::Value* nav = link.find("navigationController");
    if (nav && nav->isBool() && nav->asBool())
        return std::make_unique<UINavigationController>(std::move(controller));
    return controller;
}

} // namespace

// ---- NSCoder ----

NSCoder::NSCoder(const json::Value& node, const std::string& where) : node_(node), where_(&where) { start(); }

NSCoder::NSCoder(const json::Value& node, std::string&& where)
    : node_(node), ownedWhere_(std::move(where)), where_(&ownedWhere_)
{
    start();
}

namespace {
// A bit for a name by its length and first and last letters: most attributes
// a class decodes are absent from a node, and the mask answers that without a search.
uint64_t nameBit(std::string_view name)
{
    if (name.empty())
        return 1;
    const unsigned first = static_cast<unsigned char>(name.front());
    const unsigned last = static_cast<unsigned char>(name.back());
    return uint64_t{1} << ((name.size() * 5 + (first ^ last * 3)) & 63);
}
} // namespace

void NSCoder::start()
{
    if (!node_.isObject())
        fail("must be an object");
    const auto& members = node_.asObject();
    read_.assign(members.size(), '\0');
    for (const auto& m : members)
        present_ |= nameBit(m.first);
}

void NSCoder::fail(const std::string& what) const { throw ConfigurationError("storyboard: " + *where_ + ": " + what); }

const json::Value* NSCoder::decodeRaw(std::string_view key)
{
    if (!(present_ & nameBit(key)))
        return nullptr;
    const auto& members = node_.asObject();
    for (size_t i = 0; i < members.size(); ++i) {
        const std::string& name = members[i].first;
        // Most names differ in length or first letter: skip the full compare.
        if (name.size() == key.size() && (key.empty() || name[0] == key[0]) && std::string_view(name) == key) {
            read_[i] = 1;
            return &members[i].second;
        }
    }
    return nullptr;
}

std::optional<std::string> NSCoder::decodeString(std::string_view key)
{
    const json::Value* v = decodeRaw(key);
    if (!v)
        return std::nullopt;
    if (!v->isString())
        fail(std::string(key) + " must be a string");
    return v->asString();
}

std::optional<double> NSCoder::decodeNumber(std::string_view key)
{
    const json::Value* v = decodeRaw(key);
    if (!v)
        return std::nullopt;
    if (!v->isNumber())
        fail(std::string(key) + " must be a number");
    return v->asNumber();
}

std::optional<bool> NSCoder::decodeBool(std::string_view key)
{
    const json::Value* v = decodeRaw(key);
    if (!v)
        return std::nullopt;
    if (!v->isBool())
        fail(std::string(key) + " must be true or false");
    return v->asBool();
}

std::optional<UIColor> NSCoder::decodeColor(std::string_view key)
{
    const json::Value* v = decodeRaw(key);
    if (!v)
        return std::nullopt;
    if (v->isString()) {
        static const std::map<std::string, UIColor, std::less<>> named{
            {"white", UIColor::whiteColor()}, {"black", UIColor::blackColor()}, {"gray", UIColor::grayColor()},
            {"lightGray", UIColor::lightGrayColor()}, {"clear", UIColor::clearColor()}, {"red", UIColor::redColor()}};
        auto it = named.find(v->asString());
        if (it == named.end())
            fail(std::string(key) + ": unknown colour \"" + v->asString() + "\"");
        return it->second;
    }
    if (!v->isArray() || (v->size() != 3 && v->size() != 4))
        fail(std::string(key) + " must be [r, g, b] or [r, g, b, a] from 0 to 1, or a colour name");
    double c[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < v->size(); ++i) {
        const auto& n = v->asArray()[i];
        if (!n.isNumber() || n.asNumber() < 0 || n.asNumber() > 1)
            fail(std::string(key) + " must be [r, g, b] or [r, g, b, a] from 0 to 1");
        c[i] = n.asNumber();
    }
    return UIColor{c[0], c[1], c[2], c[3]};
}

std::optional<CGRect> NSCoder::decodeFrame(std::string_view key)
{
    const json::Value* v = decodeRaw(key);
    if (!v)
        return std::nullopt;
    if (!v->isArray() || v->size() != 4)
        fail(std::string(key) + " must be [x, y, width, height]");
    double f[4];
    for (size_t i = 0; i < 4; ++i) {
        if (!v->asArray()[i].isNumber())
            fail(std::string(key) + " must be [x, y, width, height]");
        f[i] = v->asArray()[i].asNumber();
    }
    return CGRectMake(f[0], f[1], f[2], f[3]);
}

std::optional<std::vector<std::string>> NSCoder::decodeStrings(std::string_view key)
{
    const json::Value* v = decodeRaw(key);
    if (!v)
        return std::nullopt;
    if (!v->isArray())
        fail(std::string(key) + " must be an array of strings");
    std::vector<std::string> out;
    for (const auto& s : v->asArray()) {
        if (!s.isString())
            fail(std::string(key) + " must be an array of strings");
        out.push_back(s.asString());
    }
    return out;
}

UIImagePtr NSCoder::decodeImage(std::string_view key)
{
    auto name = decodeString(key);
    if (!name)
        return nullptr;
    auto image = UIImage::imageNamed(*name);
    if (!image)
        fail("image \"" + *name + "\" is not in the image assets");
    return image;
}

void NSCoder::finish() const
{
    const auto& members = node_.asObject();
    for (size_t i = 0; i < members.size(); ++i)
        if (!read_[i])
            fail("unknown attribute \"" + members[i].first + "\"");
}

// ---- decoding of the platform's views ----

void UIView::decode(NSCoder& coder)
{
    if (auto f = coder.decodeFrame("frame"))
        setFrame(*f);
    if (auto a = coder.decodeNumber("alpha"))
        setAlpha(*a);
    if (auto h = coder.decodeBool("hidden"))
        setHidden(*h);
    if (auto c = coder.decodeColor("backgroundColor"))
        setBackgroundColor(*c);
    if (auto c = coder.decodeColor("tintColor"))
        setTintColor(*c);
    if (auto w = coder.decodeNumber("borderWidth"))
        layer().setBorderWidth(*w);
    if (auto c = coder.decodeColor("borderColor"))
        layer().setBorderColor(*c);
    if (auto r = coder.decodeNumber("cornerRadius"))
        layer().setCornerRadius(*r);
    if (auto c = coder.decodeBool("clipsToBounds"))
        setClipsToBounds(*c);
    if (auto l = coder.decodeString("accessibilityLabel"))
        setAccessibilityLabel(*l);
    if (auto traits = coder.decodeStrings("accessibilityTraits")) {
        UIAccessibilityTraits all = UIAccessibilityTraitNone;
        for (const auto& t : *traits) {
            if (t != "header")
                coder.fail("accessibilityTraits may hold only \"header\", not \"" + t + "\"");
            all |= UIAccessibilityTraitHeader;
        }
        setAccessibilityTraits(all);
    }
    animationDuration_.reset();
    setNeedsDescription();
}

void UILabel::decode(NSCoder& coder)
{
    UIView::decode(coder);
    if (auto t = coder.decodeString("text"))
        setText(*t);
    if (auto c = coder.decodeColor("textColor"))
        setTextColor(*c);
    if (auto a = coder.decodeNumber("textAlignment")) {
        if (*a != 0 && *a != 1 && *a != 2)
            coder.fail("textAlignment must be 0, 1 or 2");
        setTextAlignment(static_cast<NSTextAlignment>(static_cast<int>(*a)));
    }
    if (auto s = coder.decodeNumber("fontSize"))
        setFontSize(*s);
    if (auto b = coder.decodeBool("bold"))
        setBold(*b);
    if (auto n = coder.decodeNumber("numberOfLines"))
        setNumberOfLines(static_cast<int>(*n));
}

void UIImageView::decode(NSCoder& coder)
{
    UIView::decode(coder);
    if (auto image = coder.decodeImage("image"))
        setImage(image);
    if (auto m = coder.decodeString("contentMode")) {
        if (*m == "scaleToFill")
            setContentMode(UIViewContentMode::ScaleToFill);
        else if (*m == "scaleAspectFit")
            setContentMode(UIViewContentMode::ScaleAspectFit);
        else if (*m == "scaleAspectFill")
            setContentMode(UIViewContentMode::ScaleAspectFill);
        else
            coder.fail("contentMode must be scaleToFill, scaleAspectFit or scaleAspectFill");
    }
}

void UIButton::decode(NSCoder& coder)
{
    UIControl::decode(coder);
    if (auto t = coder.decodeString("title"))
        setTitle(*t);
    if (auto image = coder.decodeImage("image"))
        setImage(image);
    if (auto c = coder.decodeColor("titleColor"))
        setTitleColor(*c);
}

void UIBarButtonItem::decode(NSCoder& coder)
{
    UIView::decode(coder);
    if (auto t = coder.decodeString("title"))
        setTitle(*t);
    if (auto image = coder.decodeImage("image"))
        setImage(image);
}

void UISegmentedControl::decode(NSCoder& coder)
{
    UIControl::decode(coder);
    if (auto s = coder.decodeStrings("segments"))
        setSegments(*s);
    if (auto i = coder.decodeNumber("selectedIndex"))
        setSelectedSegmentIndex(static_cast<long>(*i));
}

void UISearchBar::decode(NSCoder& coder)
{
    UIView::decode(coder);
    if (auto t = coder.decodeString("text"))
        setText(*t);
    if (auto p = coder.decodeString("placeholder"))
        setPlaceholder(*p);
}

// ---- class registry ----

ClassRegistry::ClassRegistry()
{
    registerView<UIView>();
    registerView<UILabel>();
    registerView<UIImageView>();
    registerView<UIButton>();
    registerView<UIBarButtonItem>();
    registerView<UISegmentedControl>();
    registerView<UISearchBar>();
    registerView<UITableView>();
    registerView<UITableViewCell>();
    registerController<UIViewController>();
}

ClassRegistry& ClassRegistry::shared()
{
    static ClassRegistry registry;
    return registry;
}

std::unique_ptr<UIView> ClassRegistry::makeView(std::string_view name) const
{
    auto it = views_.find(name);
    return it == views_.end() ? nullptr : it->second();
}

std::unique_ptr<UIViewController> ClassRegistry::makeController(std::string_view name) const
{
    auto it = controllers_.find(name);
    return it == controllers_.end() ? nullptr : it->second();
}

// ---- outlets ----

OutletConnector::OutletConnector(std::string where, UIView* root, UINavigationItem* navigationItem, NSObject* owner,
                                 UIStoryboard* storyboard, const json::Value* segues)
    : where_(std::move(where)), root_(root), navigationItem_(navigationItem), owner_(owner), storyboard_(storyboard), segues_(segues)
{
}

void OutletConnector::index(UIView* view) const
{
    if (!view->identifier().empty())
        byId_.emplace_back(view->identifier(), view);
    for (auto* s : view->subviews())
        index(s);
}

UIView* OutletConnector::find(std::string_view name) const
{
    // Outlets are looked up by the id the storyboard gave the view; a screen
    // asks for many, so the tree is walked once rather than once per outlet.
    if (!indexed_) {
        indexed_ = true;
        if (root_)
            index(root_);
        if (navigationItem_) {
            for (auto* item : navigationItem_->barButtonItems())
                if (!item->identifier().empty())
                    byId_.emplace_back(item->identifier(), item);
            if (auto* title = navigationItem_->titleView())
                index(title);
        }
    }
    // The first in search order wins; a screen has a few dozen ids at most.
    for (const auto& [id, view] : byId_)
        if (id == name)
            return view;
    // A view added while the outlets were being connected is not indexed.
    return search(name);
}

UIView* OutletConnector::search(std::string_view name) const
{
    std::function<UIView*(UIView*)> walk = [&](UIView* v) -> UIView* {
        if (v->identifier() == name)
            return v;
        for (auto* s : v->subviews())
            if (UIView* found = walk(s))
                return found;
        return nullptr;
    };
    if (root_)
        if (UIView* v = walk(root_))
            return v;
    if (navigationItem_) {
        for (auto* item : navigationItem_->barButtonItems())
            if (item->identifier() == name)
                return item;
        if (auto* title = navigationItem_->titleView())
            if (UIView* v = walk(title))
                return v;
    }
    return nullptr;
}

void OutletConnector::requireImage(const std::string& name)
{
    if (!UIImage::hasAsset(name))
        throw ConfigurationError(where_ + ": required image \"" + name + "\" is not in the image assets");
}

void OutletConnector::requireScene(const std::string& identifier)
{
    if (!storyboard_ || !storyboard_->hasScene(identifier))
        throw ConfigurationError(where_ + ": the storyboard has no scene with identifier \"" + identifier + "\"");
}

void OutletConnector::requireSegue(const std::string& identifier)
{
    if (!segues_ || !segues_->find(identifier))
        throw ConfigurationError(where_ + ": the storyboard has no segue \"" + identifier + "\"");
}

void OutletConnector::finish(const std::vector<std::pair<UIView*, std::string>>& pendingActions)
{
    for (const auto& [view, name] : pendingActions) {
        auto it = actions_.find(name);
        if (it == actions_.end())
            throw ConfigurationError(where_ + ": action " + name + " is not an action of " + owner_->className());
        if (auto* item = dynamic_cast<UIBarButtonItem*>(view)) {
            item->setTarget(owner_);
            item->setAction(it->second);
        } else if (auto* segmented = dynamic_cast<UISegmentedControl*>(view)) {
            segmented->addTarget(owner_, it->second, UIControlEvents::ValueChanged);
        } else if (auto* control = dynamic_cast<UIControl*>(view)) {
            control->addTarget(owner_, it->second, UIControlEvents::TouchUpInside);
        } else {
            throw ConfigurationError(where_ + ": action " + name + " is bound to a " + view->className() + ", which sends no actions");
        }
    }
}

// ---- storyboard ----

std::filesystem::path UIStoryboard::defaultFolder()
{
    return std::filesystem::path(LARDERA_SOURCE_DIR) / "resources" / "storyboard";
}

void UIStoryboard::registerSegueKind(const std::string& kind, SegueKind perform) { segueKinds()[kind] = std::move(perform); }

namespace {
std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ConfigurationError("storyboard " + file.string() + " cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

std::unique_ptr<UIStoryboard> UIStoryboard::storyboardWithFolder(const std::filesystem::path& folder)
{
    json::Value document = json::Value::object();
    json::Value scenes = json::Value::object();
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".json")
            files.push_back(entry.path());
    if (ec)
        throw ConfigurationError("storyboard folder " + folder.string() + " cannot be read");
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
    return storyboardWithText(document.dump(), folder.filename().string());
}

std::unique_ptr<UIStoryboard> UIStoryboard::storyboardWithText(std::string_view text, std::string name)
{
    std::unique_ptr<UIStoryboard> sb(new UIStoryboard());
    sb->name_ = std::move(name);
    try {
        sb->document_ = json::Value::parse(text);
    } catch (const json::ParseError& e) {
        throw ConfigurationError("storyboard " + sb->name_ + ": " + e.what());
    }
    sb->checkStructure();
    return sb;
}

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
                const json::Value* dest = link.find(group == std::string("segues") ? "destination" : "scene");
                if (!dest || !dest->isString())
                    throw ConfigurationError("storyboard: scene " + id + ": " + linkId + " leads to no scene");
                if (!hasScene(dest->asString()))
                    throw ConfigurationError("storyboard: scene " + id + ": " + linkId + " leads to scene \"" + dest->asString()
                                             + "\", which does not exist");
                if (group == std::string("segues")) {
                    const json::Value* kind = link.find("kind");
                    if (!kind || !kind->isString() || !segueKinds().count(kind->asString()))
                        throw ConfigurationError("storyboard: scene " + id + ": segue " + linkId + " has an unknown kind");
                }
            }
        }
    }
}

std::unique_ptr<UIViewController> UIStoryboard::instantiate(const std::string& identifier, bool withRelationships)
{
    const json::Value* scene = scenes_->find(identifier);
    if (!scene)
        throw ConfigurationError("storyboard: no scene with identifier \"" + identifier + "\"");
    auto controller = ClassRegistry::shared().makeController(scene->find("class")->asString());
    controller->setStoryboard(this, identifier);
    if (const json::Value* rel = scene->find("relationships"); rel && withRelationships) {
        auto* target = dynamic_cast<UIStoryboardRelationshipTarget*>(controller.get());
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

std::unique_ptr<UIView> UIStoryboard::buildView(const json::Value& node, std::string& where,
                                                std::vector<std::pair<UIView*, std::string>>& actions, bool root)
{
    const json::Value* cls = node.find("class");
    static const std::string plainView = "UIView";
    const std::string& className = cls && cls->isString() ? cls->asString() : plainView;
    auto view = ClassRegistry::shared().makeView(className);
    if (!view)
        throw ConfigurationError("storyboard: " + where + ": unknown view class " + className);
    NSCoder coder(node, where);
    coder.decodeRaw("class");
    if (root)
        view->setFrame(UIScreen::mainScreen().bounds());
    if (auto outlet = coder.decodeString("outlet"))
        view->setIdentifier(*outlet);
    if (auto action = coder.decodeString("action"))
        actions.emplace_back(view.get(), *action);
    view->decode(coder);
    if (const json::Value* prototypes = coder.decodeRaw("prototypes")) {
        auto* table = dynamic_cast<UITableView*>(view.get());
        if (!table || !prototypes->isArray())
            coder.fail("only a table takes prototypes, as an array");
        for (const auto& proto : prototypes->asArray()) {
            const json::Value* reuse = proto.find("reuseIdentifier");
            if (!reuse || !reuse->isString())
                coder.fail("a prototype cell needs a reuseIdentifier");
            std::string cellWhere = where + " > cell " + reuse->asString();
            // The cell's own node, without the identifier the table files it under;
            // made once per prototype, as the document does not change.
            std::shared_ptr<const json::Value>& cellNode = cellNodes_[&proto];
            const bool firstUse = !cellNode;
            if (firstUse) {
                auto stripped = std::make_shared<json::Value>(proto);
                auto& members = stripped->asObject();
                members.erase(std::remove_if(members.begin(), members.end(), [](const auto& m) { return m.first == "reuseIdentifier"; }),
                              members.end());
                cellNode = std::move(stripped);
            }
            auto build = [this, cellNode = cellNode, cellWhere, path = std::string()]() mutable {
                std::vector<std::pair<UIView*, std::string>> cellActions;
                path = cellWhere;
                auto v = buildView(*cellNode, path, cellActions, false);
                auto* cell = dynamic_cast<UITableViewCell*>(v.get());
                if (!cell)
                    throw ConfigurationError("storyboard: " + cellWhere + ": a prototype must be a table cell");
                OutletConnector connector(cellWhere, cell, nullptr, cell, this, nullptr);
                cell->connectOutlets(connector);
                connector.finish(cellActions);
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

void UIStoryboard::loadSceneView(UIViewController& controller)
{
    const std::string& id = controller.storyboardIdentifier();
    const json::Value* scene = scenes_->find(id);
    if (!scene)
        return;
    std::string where = "scene " + id;
    NSCoder coder(*scene, where);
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
                auto view = buildView(node, itemWhere, actions, false);
                auto* raw = dynamic_cast<UIBarButtonItem*>(view.get());
                if (!raw)
                    itemCoder.fail("navigation items must be UIBarButtonItem");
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
    UIView* rootRaw = root.get();
    controller.setView(std::move(root));
    OutletConnector connector(where + " (" + controller.className() + ")", rootRaw, controller.navigationItem(), &controller,
                              this, scene->find("segues"));
    controller.connectOutlets(connector);
    connector.finish(actions);
}

void UIStoryboard::performSegue(UIViewController& source, const std::string& identifier, NSObject* sender)
{
    const json::Value* scene = scenes_->find(source.storyboardIdentifier());
    const json::Value* segues = scene ? scene->find("segues") : nullptr;
    const json::Value* segue = segues ? segues->find(identifier) : nullptr;
    if (!segue)
        throw ConfigurationError("storyboard: scene " + source.storyboardIdentifier() + " has no segue \"" + identifier + "\"");
    auto destination = wrapIfAsked(instantiate(segue->find("destination")->asString(), true), *segue);
    segueKinds().at(segue->find("kind")->asString())(source, std::move(destination), sender);
}

void UIStoryboard::validate()
{
    for (const auto& [id, scene] : scenes_->asObject()) {
        (void)scene;
        auto controller = instantiate(id, false);
        loadSceneView(*controller);
        (void)controller;
    }
}
