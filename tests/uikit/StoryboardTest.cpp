/*
 * Builds a folder of small JSON scenes for each test, loads it through UIStoryboard and checks
 * both the good path and the errors. The fixture writes Main, Probe and Other; a test then
 * rewrites one of them, or changes what the probe controller requires, and loads the folder again.
 * A good folder goes from storyboard to controller to view, and outlets are filled only at that
 * last step. A bad one has to end in a ConfigurationError whose text names the faulty item. The
 * probe's static requirements and the shared class registry outlive a single test, so SetUp puts
 * both into a known state.
 */
#include "AppHarness.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Stands for a table cell with its own outlet. It shows that prototype outlets are bound on the
// cell itself and not on the controller that owns the table.
class ProbeCell : public UITableViewCell {
public:
    UILabel* cellLabel = nullptr;
    void connectOutlets(OutletConnector& c) override { c.outlet("cellLabel", cellLabel); }
};

// Has one member for each kind of connection a scene can make: a demanded outlet, optional
// outlets, an action, an image and a segue. The class name in the scene text must match it.
class ProbeViewController : public UIViewController {
public:
    UILabel* titleLabel = nullptr;
    UIButton* goButton = nullptr;
    UIBarButtonItem* barItem = nullptr;
    // Senders in the order they arrived, so a test can tell which control fired and not just how
    // often.
    std::vector<NSObject*> pressed;
    // Static because the storyboard creates the controllers itself, which leaves a test no
    // instance to set up beforehand. A changed value stays for later tests in the same process
    // until SetUp writes the default back.
    static inline std::string requiredImage = "ic_home_3x";
    static inline std::string requiredSegue = "next";

    void goPressed(NSObject* sender) { pressed.push_back(sender); }
    void connectOutlets(OutletConnector& c) override
    {
        // This outlet is demanded: the missingOutlet case renames it in the scene and expects an
        // error naming both the outlet and its class.
        c.outlet("titleLabel", titleLabel);
        c.optionalOutlet("goButton", goButton);
        c.optionalOutlet("barItem", barItem);
        // The text is what the scene's "action" keys are matched against. Both the button and the
        // bar item use it, so one method serves two senders.
        c.action("goPressed", &ProbeViewController::goPressed);
        c.requireImage(requiredImage);
        c.requireSegue(requiredSegue);
    }
};

// The fault cases edit this text by exact match, so a change of spacing or key order here also
// needs a change in their search strings. The order of the subviews counts too: the good-scene
// test reaches the image view as index 2 and reads the described children by position.
const char* kProbe = R"({
  "class": "ProbeViewController",
  "navigationItem": {"title": "Probe", "right": [{"class": "UIBarButtonItem", "outlet": "barItem", "title": "Go", "action": "goPressed"}]},
  "view": {"backgroundColor": "white", "subviews": [
    {"class": "UILabel", "outlet": "titleLabel", "frame": [16, 80, 343, 24], "text": "Hello", "fontSize": 17, "accessibilityTraits": ["header"]},
    {"class": "UIButton", "outlet": "goButton", "frame": [16, 120, 343, 44], "title": "Go", "action": "goPressed"},
    {"class": "UIImageView", "frame": [16, 180, 24, 24], "image": "ic_home_3x", "accessibilityLabel": "Home"},
    {"class": "UITableView", "outlet": "table", "frame": [0, 220, 375, 400],
     "prototypes": [{"reuseIdentifier": "probeCell", "class": "ProbeCell",
                     "subviews": [{"class": "UILabel", "outlet": "cellLabel", "frame": [8, 8, 200, 28]}]}]}
  ]},
  "segues": {"next": {"destination": "Other", "kind": "present"}}
})";

// Gives each test its own folder with a valid set of scenes, so a test that expects an error has
// only the fault it introduces itself.
class Storyboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry is shared by the whole process and this runs before each test, so
        // registering the same class again has to be harmless.
        ClassRegistry::shared().registerController<ProbeViewController>();
        ClassRegistry::shared().registerView<ProbeCell>();
        ProbeViewController::requiredImage = "ic_home_3x";
        ProbeViewController::requiredSegue = "next";
        RunLoop::main().reset();
        // The process id keeps parallel runs apart and the test name keeps tests within a run
        // apart. The name of a parameterised test contains a slash, as in "Test/missingOutlet",
        // which makes a nested folder; create_directories copes with that, while create_directory
        // would need the parent to exist.
        folder_ = std::filesystem::temp_directory_path() / ("lardera-storyboard-" + std::to_string(getpid()) + "-" +
                                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so an interrupted earlier run may have left files under the same
        // name. An extra scene file among them would be loaded too.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        write("Main", R"({"initialScene": "Probe"})");
        write("Probe", kProbe);
        write("Other", R"({"class": "UIViewController", "view": {"backgroundColor": "white"}})");
    }
    void TearDown() override
    {
        RunLoop::main().reset();
        std::filesystem::remove_all(folder_);
    }
    void write(const std::string& scene, const std::string& text)
    {
        // Opening truncates, so writing a scene a second time replaces it. The stream closes when
        // the function returns, so the text is on file before a storyboard reads it.
        std::ofstream out(folder_ / (scene + ".json"), std::ios::binary);
        out << text;
    }
    // The probe scene with one text replaced.
    void probeWith(const std::string& from, const std::string& to)
    {
        std::string text = kProbe;
        // Only the first match is replaced. A text that occurs twice, such as the "Go" title with
        // its action, needs enough context around it to select the right place.
        auto at = text.find(from);
        // A failed assertion leaves only this helper, not the calling test. The scene then stays
        // valid, and configurationError reports a second failure because nothing was wrong with
        // it.
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        write("Probe", text);
    }
    // Reads and checks the folder as the application start does; answers the error.
    std::string configurationError()
    {
        try {
            // Loading and validating share one try block, because a fault may show up in either
            // step and the callers only care about the message.
            auto sb = UIStoryboard::storyboardWithFolder(folder_);
            sb->validate();
        } catch (const ConfigurationError& e) {
            return e.what();
        } catch (const std::exception& e) {
            // Some other exception still fails the test, but its text is returned so that the
            // caller's checks show what was actually said.
            ADD_FAILURE() << "not a configuration error: " << e.what();
            return e.what();
        }
        // Reached only when nothing was thrown. The empty result also fails the callers' searches
        // for a name.
        ADD_FAILURE() << "the storyboard was accepted";
        return {};
    }
    std::filesystem::path folder_;
};

TEST_F(Storyboard, AGoodSceneConnectsOutletsActionsAndPrototypes)
{
    auto sb = UIStoryboard::storyboardWithFolder(folder_);
    sb->validate();
    auto vc = sb->instantiateInitialViewController();
    // The initial scene is returned as a general controller, so the cast proves that the scene's
    // "class" key chose the registered type.
    auto* probe = dynamic_cast<ProbeViewController*>(vc.get());
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->titleLabel, nullptr);  // outlets come with the view
    // Asking for the view is what loads it and connects the outlets; the checks above and below
    // this call depend on that order.
    probe->view();
    ASSERT_NE(probe->titleLabel, nullptr);
    EXPECT_EQ(probe->titleLabel->text(), "Hello");
    EXPECT_EQ(probe->titleLabel->frame(), CGRectMake(16, 80, 343, 24));
    EXPECT_EQ(probe->title(), "Probe");
    ASSERT_NE(probe->goButton, nullptr);
    ASSERT_NE(probe->barItem, nullptr);

    probe->goButton->sendActionsForControlEvents(UIControlEvents::TouchUpInside);
    probe->barItem->tap();
    // Both controls reach the same method, and the sender tells them apart: the button was pressed
    // first, the bar item second.
    EXPECT_EQ(probe->pressed, (std::vector<NSObject*>{probe->goButton, probe->barItem}));

    // What a screen reader says comes from the scene and goes into the description.
    EXPECT_EQ(probe->titleLabel->accessibilityTraits(), UIAccessibilityTraitHeader);
    EXPECT_EQ(probe->goButton->accessibilityTraits(), UIAccessibilityTraitNone);
    // Counting from zero, the scene has the label, the button, the image view and then the table.
    // The image view has no outlet, so its position is the way to reach it.
    auto* icon = probe->view()->subviewAt(2);
    EXPECT_EQ(icon->accessibilityLabel(), "Home");
    EXPECT_EQ(probe->goButton->accessibilityLabel(), "");
    auto described = harness::described(*probe->view());
    const auto& kids = described["children"].asArray();
    EXPECT_EQ(kids[0]["accessibilityTraits"].asArray().size(), 1u);
    EXPECT_EQ(kids[0]["accessibilityTraits"].asArray()[0].asString(), "header");
    EXPECT_EQ(kids[2]["accessibilityLabel"].asString(), "Home");
    EXPECT_EQ(kids[1].find("accessibilityLabel"), nullptr);  // only when set
    EXPECT_EQ(kids[1].find("accessibilityTraits"), nullptr);

    // The probe has no member for the table. Its "outlet" name also serves as the identifier
    // findView looks for.
    auto* table = dynamic_cast<UITableView*>(probe->view()->findView("table"));
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->hasPrototype("probeCell"));
    auto* cell = table->dequeueReusableCell<ProbeCell>("probeCell", NSIndexPath::indexPathForRow(0, 0));
    EXPECT_NE(cell->cellLabel, nullptr);

    // Each instantiation is a new screen.
    auto again = sb->instantiateViewControllerWithIdentifier("Probe");
    // The first controller is still alive here, so different addresses do prove two objects.
    EXPECT_NE(again.get(), vc.get());
    EXPECT_EQ(again->storyboardIdentifier(), "Probe");

    // The segue presents its destination.
    probe->performSegueWithIdentifier("next", probe);
    // Asserted before use, since the next line would otherwise follow a null pointer.
    ASSERT_NE(probe->presentedViewController(), nullptr);
    EXPECT_EQ(probe->presentedViewController()->storyboardIdentifier(), "Other");
}

// One edit of the probe scene and the words its error must contain. The parts are searched for
// separately, so the wording and order of the message may change as long as the names remain.
struct Fault {
    const char* name;
    const char* from;  // text of the probe scene to replace ...
    const char* to;    // ... with this
    std::vector<std::string> named;  // what the error names
};

class StoryboardFaults : public Storyboard, public ::testing::WithParamInterface<Fault> {};

// Runs once per Fault, on a freshly written folder. The case name is added to the failure text, as
// the same loop serves all the cases.
TEST_P(StoryboardFaults, AreConfigurationErrorsNamingWhatIsWrong)
{
    const Fault& f = GetParam();
    probeWith(f.from, f.to);
    std::string why = configurationError();
    for (const auto& part : f.named)
        EXPECT_NE(why.find(part), std::string::npos) << f.name << ": \"" << why << "\" does not name " << part;
    // The message has to fit on one line.
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
}

// Each case changes one thing in a valid scene. Where a text occurs twice, the search string
// carries context: in unknownAction the closing "}]}" selects the bar item, because the button's
// object ends in "}," instead. The function at the end turns the case name into part of the test
// name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Scenes, StoryboardFaults,
    ::testing::Values(
        Fault{"missingOutlet", R"("outlet": "titleLabel")", R"("outlet": "subtitleLabel")", {"titleLabel", "UILabel", "not connected", "Probe"}},
        Fault{"outletOfTheWrongClass", R"({"class": "UILabel", "outlet": "titleLabel", "frame": [16, 80, 343, 24], "text": "Hello", "fontSize": 17, "accessibilityTraits": ["header"]})",
              R"({"class": "UISearchBar", "outlet": "titleLabel", "frame": [16, 80, 343, 24], "text": "Hello"})",
              {"titleLabel", "must be a UILabel", "UISearchBar"}},
        Fault{"unknownAction", R"("title": "Go", "action": "goPressed"}]})", R"("title": "Go", "action": "goPresed"}]})",
              {"goPresed", "ProbeViewController"}},
        Fault{"actionOnAViewThatSendsNone", R"("frame": [16, 80, 343, 24], "text": "Hello")",
              R"("frame": [16, 80, 343, 24], "action": "goPressed", "text": "Hello")", {"goPressed", "UILabel"}},
        Fault{"unknownAttribute", R"("fontSize": 17)", R"("fontSize": 17, "fontColour": "red")", {"fontColour", "titleLabel"}},
        Fault{"attributeOfTheWrongForm", R"("fontSize": 17)", R"("fontSize": "17")", {"fontSize", "number"}},
        Fault{"unknownViewClass", R"({"class": "UIImageView")", R"({"class": "UIPictureView")", {"UIPictureView"}},
        Fault{"unknownSceneClass", R"("class": "ProbeViewController")", R"("class": "ProbeViewControler")", {"ProbeViewControler", "Probe"}},
        Fault{"unknownColour", R"("backgroundColor": "white")", R"("backgroundColor": "teal")", {"teal"}},
        Fault{"missingImage", R"("image": "ic_home_3x")", R"("image": "ic_home_4x")", {"ic_home_4x"}},
        Fault{"segueToAMissingScene", R"("destination": "Other")", R"("destination": "Another")", {"next", "Probe", "\"Another\""}},
        Fault{"segueOfAnUnknownKind", R"("kind": "present")", R"("kind": "push")", {"next", "kind"}},
        Fault{"missingPrototypeOutlet", R"("outlet": "cellLabel")", R"("outlet": "label")", {"cellLabel", "probeCell"}},
        Fault{"prototypeNotACell", R"("class": "ProbeCell")", R"("class": "UIView")", {"probeCell", "table cell"}},
        Fault{"unknownAccessibilityTrait", R"("accessibilityTraits": ["header"])", R"("accessibilityTraits": ["heading"])",
              {"accessibilityTraits", "\"heading\""}},
        Fault{"accessibilityLabelNotAText", R"("accessibilityLabel": "Home")", R"("accessibilityLabel": 7)", {"accessibilityLabel"}},
        Fault{"barItemNotABarButtonItem", R"("right": [{"class": "UIBarButtonItem")", R"("right": [{"class": "UIButton")",
              {"navigationItem", "UIBarButtonItem"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Storyboard, ARequiredImageOrSegueThatIsMissingIsAConfigurationErrorNamingIt)
{
    // The scene itself stays valid here; only what the controller asks for changes. This shows
    // that validation runs connectOutlets and checks its demands.
    ProbeViewController::requiredImage = "whiteLogoo";
    std::string why = configurationError();
    EXPECT_NE(why.find("\"whiteLogoo\""), std::string::npos) << why;

    // The image is put right first. Otherwise the second error could still be about the image and
    // say nothing of the segue.
    ProbeViewController::requiredImage = "ic_home_3x";
    ProbeViewController::requiredSegue = "rewardSegue";
    why = configurationError();
    EXPECT_NE(why.find("\"rewardSegue\""), std::string::npos) << why;
}

TEST_F(Storyboard, FolderLevelFaultsNameTheFileOrScene)
{
    // The text stops inside an object, so it is not valid JSON and the error can only name the
    // file.
    write("Other", R"({"class": "UIViewController", "view": {)");
    EXPECT_NE(configurationError().find("Other.json"), std::string::npos);

    // Other is made readable again before Main is broken, so that the next error comes from the
    // initial scene, which names a scene that has no file.
    write("Other", R"({"class": "UIViewController"})");
    write("Main", R"({"initialScene": "Start"})");
    EXPECT_NE(configurationError().find("\"Start\""), std::string::npos);

    write("Main", R"({})");
    EXPECT_NE(configurationError().find("initialScene"), std::string::npos);

    // a scene file that is empty, or a folder with a scene file's name
    write("Main", R"({"initialScene": "Probe"})");
    // No scene refers to Extra, yet it must be reported: the whole folder is checked, not just
    // what can be reached from the initial scene.
    write("Extra", "");
    EXPECT_NE(configurationError().find("Extra.json"), std::string::npos);
    // The file has to go first, because a directory cannot be created under a name that a file
    // already holds.
    std::filesystem::remove(folder_ / "Extra.json");
    std::filesystem::create_directory(folder_ / "Extra.json");
    EXPECT_NE(configurationError().find("Extra.json"), std::string::npos);
}

TEST_F(Storyboard, AnUnknownIdentifierOrSegueAtRunTimeIsAConfigurationError)
{
    // validate is left out on purpose of the test: the lookups below must report unknown names
    // themselves when they are used.
    auto sb = UIStoryboard::storyboardWithFolder(folder_);
    try {
        sb->instantiateViewControllerWithIdentifier("Shelter");
        FAIL() << "instantiated";
    } catch (const ConfigurationError& e) {
        EXPECT_NE(std::string(e.what()).find("\"Shelter\""), std::string::npos) << e.what();
    }
    auto vc = sb->instantiateInitialViewController();
    vc->view();
    try {
        vc->performSegueWithIdentifier("PlatesServedSegue", vc.get());
        FAIL() << "performed";
    } catch (const ConfigurationError& e) {
        EXPECT_NE(std::string(e.what()).find("\"PlatesServedSegue\""), std::string::npos) << e.what();
    }
    // The failed segue must leave the controller as it was, with nothing presented.
    EXPECT_EQ(vc->presentedViewController(), nullptr);
}

} // namespace
