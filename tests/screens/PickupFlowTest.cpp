// The pickup flow as the volunteer drives it: restaurant map, detail and
// commitment, directions hand-off and wait, shelter map and reward.

#include "AppHarness.h"

#include "model/Util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using json::Value;
using Lines = std::vector<std::string>;
using harness::field;
using harness::viewIn;

// Compared as a whole string, so the order of the parameters counts. Spaces in the address become
// plus signs while its commas stay. The x-success value is the link that tests later play back
// through an openURL event.
const char* const kZolaHandOff =
    "comgooglemaps-x-callback://?daddr=565+Bryant+St,+Palo+Alto,+CA+94301&x-success=sourceapp://?resume=true&x-source=VavUro";
const char* const kShelterHandOff =
    "comgooglemaps-x-callback://?daddr=670+E+Meadow+Dr,+Palo+Alto,+CA+94306&x-success=sourceapp://?resume=true&x-source=VavUro";
// The list leaves out the comgooglemaps scheme, which sends the directions step down its "Can't
// use" branch.
const char* const kNoNavigationApp = R"({"device": {"urlSchemes": ["http", "https", "tel"]}})";

// The result already includes the surrounding quotes, so callers put it straight after the colon.
// Escaping lets titles and search texts hold quotes or backslashes without breaking the event.
std::string jsonText(std::string_view text)
{
    std::string out;
    json::appendQuoted(out, text);
    return out;
}

// The step screen shown now, as a copy that outlives its snapshot.
Value stepScreen(harness::App& app)
{
    Value s = app.snapshot();
    return harness::innermost(s);
}

// Counts from zero: the screen titled "1." is step 0 and the shelter map is step 2. It is
// meaningful only while the steps screen is in front.
long currentStep(harness::App& app)
{
    Value s = app.snapshot();
    return static_cast<long>(field(field(field(s, "front"), "steps"), "current").asNumber());
}

// Keeps the order of the markers, so expected lists must follow that order too. A marker that is
// filtered out stays in the array with "attached" false. Both maps use the id "mapView", so this
// serves steps 1 and 3 alike.
Lines attachedTitles(harness::App& app)
{
    Value screen = stepScreen(app);
    Lines titles;
    for (const auto& marker : field(viewIn(screen, "mapView"), "markers").asArray())
        if (field(marker, "attached").asBool())
            titles.push_back(field(marker, "title").asString());
    return titles;
}

// Covers the whole life of the app, oldest first, so a test that opens two links sees both.
Lines openedURLs(harness::App& app)
{
    Lines urls;
    Value s = app.snapshot();
    for (const auto& url : field(s, "openedURLs").asArray())
        urls.push_back(url.asString());
    return urls;
}

// `mark` is an earlier console().size(). With a mark of 4 and six lines now, the last two are
// returned.
Lines linesSince(harness::App& app, size_t mark)
{
    Lines all = app.console();
    // The clamp keeps the start iterator within range if the console is ever shorter than the
    // mark; the result is then empty.
    return Lines(all.begin() + static_cast<long>(std::min(mark, all.size())), all.end());
}

// The presented alert as title, message and action titles.
struct AlertSeen {
    std::string title, message;
    Lines actions;
    // Compares all three members, so a single EXPECT_EQ checks the texts, the buttons and the
    // order of the buttons.
    bool operator==(const AlertSeen&) const = default;
};
// Used by GoogleTest when a comparison fails. A question with two buttons prints as "title /
// message [No;Yes;]".
std::ostream& operator<<(std::ostream& out, const AlertSeen& a)
{
    out << a.title << " / " << a.message << " [";
    for (const auto& t : a.actions)
        out << t << ";";
    return out << "]";
}

AlertSeen alertShown(harness::App& app)
{
    Value s = app.snapshot();
    const Value& alert = field(s, "alert");
    // A missing alert becomes an ordinary value, so tests can compare against "(none)" instead of
    // handling null.
    if (alert.isNull())
        return {"(none)", "", {}};
    AlertSeen seen{field(alert, "title").asString(), field(alert, "message").asString(), {}};
    for (const auto& a : field(alert, "actions").asArray())
        seen.actions.push_back(a.asString());
    return seen;
}

// Needs the restaurant map in front, because the marker is looked up by its title on that screen's
// map.
void chooseRestaurant(harness::App& app, const std::string& name)
{
    app.event(R"({"type":"infoWindowTap","target":"mapView","marker":)" + jsonText(name) + "}");
}

void answer(harness::App& app, const std::string& title)
{
    app.event(R"({"type":"alertAction","title":)" + jsonText(title) + "}");
}

// On the detail screen: "Pick Up", "Confirm", then the directions answer.
void commitPickup(harness::App& app, const std::string& directionsAnswer)
{
    // Answering "Confirm" is what brings up the directions question, so the order of the two
    // answers is fixed. Afterwards the detail screen waits under its "hud" overlay.
    app.event(R"({"type":"tap","target":"pickUpIconButton"})");
    answer(app, "Confirm");
    answer(app, directionsAnswer);
}

void reachShelters(harness::App& app)
{
    chooseRestaurant(app, "Zola");
    // "No" keeps the app active and opens no link, so tests of the shelter step start with an
    // empty list of opened links.
    commitPickup(app, "No");
    app.event(R"({"type":"tap","target":"hud"})");
    // A fatal assertion in a helper leaves only the helper. The calling test goes on, with the
    // failure recorded.
    ASSERT_EQ(currentStep(app), 2);
}

// Sends the complete new content of the field, not characters to append: "b" followed by "an"
// searches for "an".
void typeSearch(harness::App& app, const std::string& text)
{
    app.event(R"({"type":"text","target":"searchBar","text":)" + jsonText(text) + "}");
}

// Takes the expected class from the storyboard file, so the test follows the scene if its class
// changes. The source tree has to be readable when the test runs.
std::string rewardsSceneClass()
{
    std::ifstream in(std::filesystem::path(LARDERA_SOURCE_DIR) / "resources" / "storyboard" / "Rewards.json");
    std::stringstream text;
    text << in.rdbuf();
    return field(Value::parse(text.str()), "class").asString();
}

// Counts lines that are equal as a whole; a line that merely contains the text does not count.
long countOf(const Lines& lines, const std::string& line) { return std::count(lines.begin(), lines.end(), line); }

// For tests that suit the default device. Those that need other settings, or more than one app,
// use plain TEST and build their own.
class PickupFlow : public ::testing::Test {
protected:
    harness::App app;
};

// ---- step 1: the restaurant map ----

TEST_F(PickupFlow, RestaurantMapShowsTheFourCatalogueMarkers)
{
    struct Expected {
        const char* title;
        double lat, lng;
        const char* description;
    };
    // Listed in the order of the map's markers, since the loop below pairs them by index.
    const Expected expected[] = {
        {"Zola", 37.445605, -122.16048,
         "Cool, intimate locale with sidewalk seats, featuring area-sourced French cuisine & a vast wine list"},
        {"Sancho Taqueria", 37.433793, -122.128931,
         "Mexican eatery with folkloric art on the walls & patio seating serving a menu of classic Baja fare"},
        {"Darbar Indian Cuisine", 37.445035, -122.165181,
         "A go-to for Westvale students looking to sample a multiregional Indian menu in casual quarters"},
        {"Buca di Beppo", 37.443642, -122.16047,
         "Chain serving family-style Italian fare in a kitschy setting featuring red-and-white tablecloths"},
    };
    Value screen = stepScreen(app);
    EXPECT_EQ(field(screen, "class").asString(), "LandingViewController");
    EXPECT_EQ(field(screen, "title").asString(), "1. Find a restaurant");
    const Value& map = viewIn(screen, "mapView");
    // Exact comparison of doubles: the coordinates are expected to pass through the snapshot
    // without any rounding.
    EXPECT_EQ(field(field(map, "camera"), "lat").asNumber(), 37.426464);
    EXPECT_EQ(field(field(map, "camera"), "lng").asNumber(), -122.171904);
    EXPECT_EQ(field(field(map, "camera"), "zoom").asNumber(), 13);
    EXPECT_TRUE(field(map, "myLocationEnabled").asBool());

    const auto& markers = field(map, "markers").asArray();
    // Fatal, because the loop indexes `expected` by the number of markers found.
    ASSERT_EQ(markers.size(), std::size(expected));
    for (size_t i = 0; i < markers.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(field(markers[i], "title").asString(), expected[i].title);
        // The snippet is built from two parts, the description and the bag count, with a line
        // break between them.
        EXPECT_EQ(field(markers[i], "snippet").asString(), std::string(expected[i].description) + "\n3 bags to pick up");
        EXPECT_EQ(field(markers[i], "lat").asNumber(), expected[i].lat);
        EXPECT_EQ(field(markers[i], "lng").asNumber(), expected[i].lng);
        EXPECT_TRUE(field(markers[i], "attached").asBool());
        EXPECT_TRUE(field(markers[i], "appearAnimated").asBool());
    }
}

TEST_F(PickupFlow, RestaurantSearchIgnoresCaseAndLooksAtTitlesOnly)
{
    // One volunteer typing on: every row starts from the filter the row before left.
    struct Case {
        const char* text;
        Lines shown;
    };
    // A match may fall anywhere in a title: "b" is found in the middle of the third and at the
    // start of the fourth. A single space finds the three titles of several words, and a trailing
    // space is not trimmed, so the fifth row finds nothing. "French" stands only in a description.
    // The empty text brings all four back.
    const Case cases[] = {
        {"TAQ", {"Sancho Taqueria"}},
        {"b", {"Darbar Indian Cuisine", "Buca di Beppo"}},
        {"an", {"Sancho Taqueria", "Darbar Indian Cuisine"}},
        {" ", {"Sancho Taqueria", "Darbar Indian Cuisine", "Buca di Beppo"}},
        {"Zola ", {}},
        {"French", {}},
        {"zOLA", {"Zola"}},
        {"", {"Zola", "Sancho Taqueria", "Darbar Indian Cuisine", "Buca di Beppo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("search \"") + c.text + "\"");
        typeSearch(app, c.text);
        EXPECT_EQ(attachedTitles(app), c.shown);
    }
    // Detached markers come back where they were, and none was ever dropped.
    Value screen = stepScreen(app);
    // Looks at the full array, including detached markers. Index 1 was hidden and shown several
    // times during the loop and must still have its original position.
    const auto& markers = field(viewIn(screen, "mapView"), "markers").asArray();
    ASSERT_EQ(markers.size(), 4u);
    EXPECT_EQ(field(markers[1], "lat").asNumber(), 37.433793);
    EXPECT_EQ(field(markers[1], "lng").asNumber(), -122.128931);
}

TEST_F(PickupFlow, TappingTheMapLogsTheCoordinateAndOnlyPutsTheKeyboardAway)
{
    // Typing also puts the field into editing, which the tap on the map is then expected to end.
    typeSearch(app, "b");
    EXPECT_TRUE(field(viewIn(stepScreen(app), "searchBar"), "editing").asBool());
    size_t mark = app.console().size();
    // The longitude has seven decimals, so a log line that rounded it to -122.1 would fail the
    // comparison below.
    app.event(R"({"type":"mapTap","target":"mapView","lat":37.4,"lng":-122.1000001})");
    EXPECT_EQ(linesSince(app, mark), Lines{"You tapped at 37.4, -122.1000001"});
    Value screen = stepScreen(app);
    EXPECT_FALSE(field(viewIn(screen, "searchBar"), "editing").asBool());
    // Ending the editing must not clear the text or the filter, so both are checked again after
    // the tap.
    EXPECT_EQ(field(viewIn(screen, "searchBar"), "text").asString(), "b");
    EXPECT_EQ(attachedTitles(app), (Lines{"Darbar Indian Cuisine", "Buca di Beppo"}));

    // The longer text narrows the filter from two markers to one before the search button is
    // pressed, and the button leaves that result alone.
    typeSearch(app, "bu");
    app.event(R"({"type":"searchButton","target":"searchBar"})");
    EXPECT_FALSE(field(viewIn(stepScreen(app), "searchBar"), "editing").asBool());
    EXPECT_EQ(attachedTitles(app), Lines{"Buca di Beppo"});
}

TEST_F(PickupFlow, ChoosingARestaurantWritesTheSharedFieldsThenShowsStepTwo)
{
    // Lines logged at launch lie before this mark and stay out of the comparison.
    size_t mark = app.console().size();
    chooseRestaurant(app, "Darbar Indian Cuisine");
    EXPECT_EQ(linesSince(app, mark), Lines{"clicked window"});
    EXPECT_EQ(sharedUtil().restaurantName, "Darbar Indian Cuisine");
    EXPECT_EQ(sharedUtil().restaurantHours, "11:00 AM \u2013 2:30 PM, 5:00 \u2013 10:00 PM");
    EXPECT_EQ(sharedUtil().restaurantAddr, "129 Lytton Ave, Palo Alto, CA 94301");

    // The detail screen read all three on its way in, so they were written before the step moved.
    EXPECT_EQ(currentStep(app), 1);
    // A copy taken once, so all the checks below look at the same moment.
    Value detail = stepScreen(app);
    EXPECT_EQ(field(detail, "class").asString(), "DetailViewController");
    EXPECT_EQ(field(detail, "title").asString(), "2. Confirm Pickup");
    EXPECT_EQ(harness::textOf(detail, "restaurantNameLabel"), "Darbar Indian Cuisine");
    EXPECT_EQ(harness::textOf(detail, "hoursLabel"), "11:00 AM \u2013 2:30 PM, 5:00 \u2013 10:00 PM");
    EXPECT_EQ(harness::textOf(detail, "addressLabel"), "129 Lytton Ave, Palo Alto, CA 94301");
    // The picture is chosen by the restaurant too. It is the wide cover, the same kind that the
    // favourites test expects to be stored.
    EXPECT_EQ(field(viewIn(detail, "coverImageView"), "image").asString(), "darbar-wide");
    EXPECT_EQ(harness::textOf(detail, "numberOfBagsLabel"), "3 bags to pick up");
    // Nothing else of the shared state moved.
    EXPECT_EQ(sharedUtil().favRestaurantNames.size(), 5u);
    EXPECT_EQ(sharedUtil().restaurantNames.size(), 5u);
}

TEST_F(PickupFlow, GoingBackAndChoosingAnotherReplacesAllThreeAndKeepsTheMap)
{
    // The filter is set before leaving so that the return can show that the map screen kept it.
    // "an" matches both restaurants used here, so the second can be chosen without typing again.
    typeSearch(app, "an");
    chooseRestaurant(app, "Darbar Indian Cuisine");
    app.event(R"({"type":"tap","target":"cancelWasPressed"})");
    ASSERT_EQ(currentStep(app), 0);

    Value landing = stepScreen(app);
    EXPECT_EQ(field(landing, "title").asString(), "") << "only the first showing has a title";
    EXPECT_EQ(field(viewIn(landing, "searchBar"), "text").asString(), "an");
    EXPECT_EQ(attachedTitles(app), (Lines{"Sancho Taqueria", "Darbar Indian Cuisine"}));
    EXPECT_EQ(sharedUtil().restaurantName, "Darbar Indian Cuisine") << "going back resets nothing";

    chooseRestaurant(app, "Sancho Taqueria");
    EXPECT_EQ(sharedUtil().restaurantName, "Sancho Taqueria");
    EXPECT_EQ(sharedUtil().restaurantHours, "Friday 10:30 AM \u2013 9:00 PM");
    EXPECT_EQ(sharedUtil().restaurantAddr, "2723 Middlefield Road, Palo Alto, CA 94306");
    Value detail = stepScreen(app);
    // As on the map, the title belongs to the first showing; the second visit to the detail screen
    // has an empty one.
    EXPECT_EQ(field(detail, "title").asString(), "");
    // Checked on the labels as well as in the shared fields, since a detail screen that kept its
    // first content would still leave the fields right.
    EXPECT_EQ(harness::textOf(detail, "restaurantNameLabel"), "Sancho Taqueria");
    EXPECT_EQ(harness::textOf(detail, "hoursLabel"), "Friday 10:30 AM \u2013 9:00 PM");
    EXPECT_EQ(harness::textOf(detail, "addressLabel"), "2723 Middlefield Road, Palo Alto, CA 94306");
    EXPECT_EQ(field(viewIn(detail, "coverImageView"), "image").asString(), "sanchos-wide");
}

// ---- step 2: detail, commitment and the directions hand-off ----

TEST_F(PickupFlow, CommittingAsksTwiceThenYesHandsTheAddressOff)
{
    chooseRestaurant(app, "Zola");
    app.event(R"({"type":"tap","target":"pickUpIconButton"})");
    EXPECT_EQ(alertShown(app), (AlertSeen{"Confirm Pick Up?", "You are commiting to making this pick up", {"Cancel", "Confirm"}}));
    answer(app, "Confirm");
    EXPECT_EQ(alertShown(app),
              (AlertSeen{"Get directions?", "Would you like directions to the restaurant?", {"No", "Yes"}}));

    // Taken after both questions are on their way, so the two expected lines come from the "Yes"
    // answer alone.
    size_t mark = app.console().size();
    answer(app, "Yes");
    EXPECT_EQ(linesSince(app, mark),
              (Lines{"tryna go to google maps with navigation", "my addr is 565+Bryant+St,+Palo+Alto,+CA+94301"}));
    EXPECT_EQ(openedURLs(app), Lines{kZolaHandOff});
    // Handing the link over leaves this app in the background until the return link arrives.
    EXPECT_EQ(field(app.snapshot(), "appState").asString(), "background");

    // The navigation application's return link: the overlay is still waiting.
    app.event(R"({"type":"openURL","url":"sourceapp://?resume=true"})");
    Value detail = stepScreen(app);
    EXPECT_EQ(field(viewIn(detail, "hud"), "label").asString(), "Zola is confirming pickup");
    EXPECT_EQ(currentStep(app), 1);
    // Coming back must not raise the questions again or move the step; the overlay has to be
    // tapped for that.
    EXPECT_EQ(alertShown(app).title, "(none)");
}

TEST(PickupDirections, NoOpensNothingButWaitsUnderTheSameOverlay)
{
    // These are copies, so they outlast the app of each pass and can be compared after the loop.
    Value overlays[2];
    const char* answers[] = {"Yes", "No"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(answers[i]);
        // A new app for each answer, destroyed at the end of the pass, so the second answer starts
        // from the same state as the first.
        harness::App app;
        chooseRestaurant(app, "Buca di Beppo");
        size_t mark = app.console().size();
        commitPickup(app, answers[i]);
        // After "Yes" the app is in the background, yet the snapshot still shows the overlay, so
        // both answers can be read in the same way.
        overlays[i] = viewIn(stepScreen(app), "hud");
        if (i == 1) {
            EXPECT_EQ(linesSince(app, mark), Lines{"No directions requested"});
            EXPECT_TRUE(openedURLs(app).empty());
        }
    }
    EXPECT_EQ(field(overlays[1], "label").asString(), "Buca di Beppo is confirming pickup");
    // Compares everything the snapshot says about the overlay, not just its label, to show that
    // the answer makes no difference to the wait.
    EXPECT_EQ(overlays[0].dump(), overlays[1].dump());
}

TEST(PickupDirections, WithoutTheNavigationApplicationYesOnlyWaits)
{
    harness::App app(kNoNavigationApp);
    chooseRestaurant(app, "Zola");
    size_t mark = app.console().size();
    commitPickup(app, "Yes");
    // The attempt is logged before the scheme turns out to be unusable, so the first line appears
    // here too. No address line follows, since no link is opened.
    EXPECT_EQ(linesSince(app, mark), (Lines{"tryna go to google maps with navigation", "Can't use comgooglemaps://"}));
    EXPECT_TRUE(openedURLs(app).empty());
    // With nothing opened the app never leaves the foreground, in contrast to the successful
    // hand-off.
    EXPECT_EQ(field(app.snapshot(), "appState").asString(), "active");
    EXPECT_EQ(field(viewIn(stepScreen(app), "hud"), "label").asString(), "Zola is confirming pickup");
}

TEST_F(PickupFlow, DecliningTheConfirmationChangesNothing)
{
    chooseRestaurant(app, "Zola");
    size_t mark = app.console().size();
    // Goes in through a different target from the one commitPickup taps.
    app.event(R"({"type":"tap","target":"pickUpWasPressed"})");
    answer(app, "Cancel");
    EXPECT_EQ(alertShown(app).title, "(none)");
    EXPECT_EQ(currentStep(app), 1);
    // findView gives nullptr for a missing view, which makes it the lookup to use when absence is
    // what is expected.
    EXPECT_EQ(harness::findView(stepScreen(app), "hud"), nullptr);
    EXPECT_TRUE(linesSince(app, mark).empty());
    EXPECT_TRUE(openedURLs(app).empty());
}

TEST_F(PickupFlow, OverlayTapOnTheDetailLeadsToTheShelterMap)
{
    chooseRestaurant(app, "Zola");
    commitPickup(app, "No");
    // The returned snapshot is kept for the alert and the front screen; the step and the shelter
    // screen are read from fresh ones.
    Value s = app.event(R"({"type":"tap","target":"hud"})");
    EXPECT_EQ(currentStep(app), 2);
    Value shelters = stepScreen(app);
    EXPECT_EQ(field(shelters, "class").asString(), "SheltersViewController");
    EXPECT_EQ(field(shelters, "title").asString(), "3. Find a shelter");
    EXPECT_EQ(field(s, "alert").isNull(), true);

    // Back on the detail screen (by its own controls) no overlay is left.
    const Value& front = field(s, "front");
    EXPECT_EQ(harness::findView(field(front, "child"), "hud"), nullptr);
}

TEST_F(PickupFlow, WebsiteAndCallOpenTheChosenRestaurantsLinks)
{
    chooseRestaurant(app, "Darbar Indian Cuisine");
    app.event(R"({"type":"tap","target":"openWebsite"})");
    // Opening the website sends the app to the background, so it is made active again before the
    // call button is tapped.
    app.event(R"({"type":"appState","state":"active"})");
    app.event(R"({"type":"tap","target":"makeCall"})");
    Lines urls = openedURLs(app);
    // Fatal, since both entries are indexed below. They arrive in the order in which they were
    // opened.
    ASSERT_EQ(urls.size(), 2u);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with the prefix.
    EXPECT_EQ(urls[0].rfind("https://", 0), 0u) << urls[0];
    EXPECT_EQ(urls[1].rfind("tel://", 0), 0u) << urls[1];
    // The prefix has 6 characters, so a length of 16 leaves ten for the number, without spaces or
    // dashes.
    EXPECT_EQ(urls[1].size(), std::string("tel://").size() + 10) << urls[1];
    EXPECT_EQ(currentStep(app), 1);
}

TEST_F(PickupFlow, AddingToFavouritesAppendsTheNameThenTheCoverImage)
{
    chooseRestaurant(app, "Zola");
    // The second round adds the same restaurant again. Nothing is merged, so the list goes from
    // five seed entries to six and then to seven.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        app.event(R"({"type":"tap","target":"addToFavs"})");
        EXPECT_EQ(alertShown(app),
                  (AlertSeen{"Added to Favorites", "You will now recieve notifications when Zola has leftover food", {"OK"}}));
        answer(app, "OK");
        EXPECT_EQ(alertShown(app).title, "(none)");
        EXPECT_EQ(currentStep(app), 1);

        const Util& util = sharedUtil();
        ASSERT_EQ(util.favRestaurantNames.size(), 5u + static_cast<size_t>(round));
        // Names and images are paired by index, so the two lists must grow together. The
        // favourites screen shows them side by side.
        ASSERT_EQ(util.favImages.size(), util.favRestaurantNames.size());
        EXPECT_EQ(util.favRestaurantNames.back(), "Zola");
        EXPECT_EQ(util.favImages.back(), "zola-wide") << "the cover picture, not the logo";
        EXPECT_EQ(util.favImages[2], "zola-logo") << "the seed entry stays as it was";
    }
}

// ---- location on the restaurant map ----

TEST_F(PickupFlow, FirstPositionIsLoggedOnceAndUpdatesStopForGood)
{
    // The harness has already delivered a position by the time the test begins, so the first line
    // is there before any event is sent.
    EXPECT_EQ(countOf(app.console(), "got dat location doe"), 1);
    // A second position must add no line, which shows that the updates ended with the first.
    app.event(R"({"type":"location","lat":37.44,"lng":-122.16})");
    EXPECT_EQ(countOf(app.console(), "got dat location doe"), 1);

    // Coming back to step 1 starts nothing again.
    chooseRestaurant(app, "Zola");
    app.event(R"({"type":"tap","target":"cancelWasPressed"})");
    // Sent while the map is in front again. A screen that restarted its updates on every
    // appearance would log a second line here.
    app.event(R"({"type":"location","lat":37.45,"lng":-122.17})");
    EXPECT_EQ(countOf(app.console(), "got dat location doe"), 1);
}

TEST(PickupLocation, ErrorsAreLoggedAndTheUpdatesGoOn)
{
    // With location denied, the launch produces an error where other tests get their first
    // position.
    harness::App app(R"({"device": {"location": "denied"}})");
    EXPECT_EQ(countOf(app.console(), "Error while updating location The operation couldn't be completed. (kCLErrorDomain error 1.)"), 1);
    app.event(R"({"type":"locationError","message":"The network went away"})");
    EXPECT_EQ(countOf(app.console(), "Error while updating location The network went away"), 1);
    // This position arrives after two errors and is still logged, so an error does not end the
    // updates as a first position does.
    app.event(R"({"type":"location","lat":37.44,"lng":-122.16})");
    EXPECT_EQ(countOf(app.console(), "got dat location doe"), 1);
}

// ---- step 3: the shelter map ----

TEST_F(PickupFlow, ShelterMapShowsThreeShelterMarkersWithoutSnippets)
{
    reachShelters(app);
    struct Expected {
        const char* title;
        double lat, lng;
    };
    // In marker order, like the restaurant table. There are no descriptions, because shelter
    // markers carry an empty snippet.
    const Expected expected[] = {
        {"Second Harvest Food Bank", 37.499671, -122.244865},
        {"South Palo Alto Food Closet", 37.42651, -122.114911},
        {"St Anthony's Padua Dining Room", 37.472669, -122.20092},
    };
    Value screen = stepScreen(app);
    const Value& map = viewIn(screen, "mapView");
    EXPECT_EQ(field(field(map, "camera"), "lat").asNumber(), 37.426464);
    EXPECT_EQ(field(field(map, "camera"), "lng").asNumber(), -122.171904);
    // One level further out than the restaurant map's 13, around the same centre.
    EXPECT_EQ(field(field(map, "camera"), "zoom").asNumber(), 12);
    EXPECT_TRUE(field(map, "myLocationEnabled").asBool());
    const auto& markers = field(map, "markers").asArray();
    ASSERT_EQ(markers.size(), std::size(expected));
    for (size_t i = 0; i < markers.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(field(markers[i], "title").asString(), expected[i].title);
        EXPECT_EQ(field(markers[i], "snippet").asString(), "");
        EXPECT_EQ(field(markers[i], "lat").asNumber(), expected[i].lat);
        EXPECT_EQ(field(markers[i], "lng").asNumber(), expected[i].lng);
        EXPECT_TRUE(field(markers[i], "attached").asBool());
        EXPECT_TRUE(field(markers[i], "appearAnimated").asBool());
    }
}

TEST_F(PickupFlow, ShelterSearchLooksAtNamesOnly)
{
    reachShelters(app);
    struct Case {
        const char* text;
        Lines shown;
    };
    // Case is ignored here as well: "st" is found inside "Harvest" and at the start of "St". An
    // apostrophe is searched like any other character. "Menlo Park" is in none of the titles, so
    // the map goes empty, and the empty text restores all three.
    const Case cases[] = {
        {"food", {"Second Harvest Food Bank", "South Palo Alto Food Closet"}},
        {"st", {"Second Harvest Food Bank", "St Anthony's Padua Dining Room"}},
        {"'", {"St Anthony's Padua Dining Room"}},
        {"Menlo Park", {}},
        {"", {"Second Harvest Food Bank", "South Palo Alto Food Closet", "St Anthony's Padua Dining Room"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("search \"") + c.text + "\"");
        typeSearch(app, c.text);
        EXPECT_EQ(attachedTitles(app), c.shown);
    }
}

TEST_F(PickupFlow, ShelterCancelChangesNothingAndTheNextTapAsksAgain)
{
    reachShelters(app);
    app.event(R"({"type":"infoWindowTap","target":"mapView","marker":"South Palo Alto Food Closet"})");
    EXPECT_EQ(alertShown(app),
              (AlertSeen{"Confirm delivery?", "Click ok to confirm that you will deliver to this shelter", {"Cancel", "Confirm"}}));
    answer(app, "Cancel");
    EXPECT_EQ(alertShown(app).title, "(none)");
    // Cancelling must leave no waiting overlay behind, since the overlay is the way on to the
    // reward.
    EXPECT_EQ(harness::findView(stepScreen(app), "hud"), nullptr);
    // A different shelter this time: the cancelled question must not block or answer the next one.
    app.event(R"({"type":"infoWindowTap","target":"mapView","marker":"St Anthony's Padua Dining Room"})");
    EXPECT_EQ(alertShown(app).title, "Confirm delivery?");
}

TEST(PickupShelter, WithoutTheNavigationApplicationTheDeliveryStillWaits)
{
    harness::App app(kNoNavigationApp);
    reachShelters(app);
    // Taken after the restaurant step, so that only what the shelter step logs is compared.
    size_t mark = app.console().size();
    app.event(R"({"type":"infoWindowTap","target":"mapView","marker":"Second Harvest Food Bank"})");
    // The same pair of questions as for the pickup: the delivery is confirmed first, and then the
    // directions are offered.
    answer(app, "Confirm");
    answer(app, "Yes");
    EXPECT_EQ(linesSince(app, mark), (Lines{"tryna go to google maps with navigation", "Can't use comgooglemaps://"}));
    EXPECT_TRUE(openedURLs(app).empty());
    // The overlay appears although no link was opened, so a device without the navigation
    // application can still finish the delivery.
    EXPECT_EQ(field(viewIn(stepScreen(app), "hud"), "label").asString(), "Waiting for delivery confirmation");
}

// ---- the whole road ----

TEST_F(PickupFlow, OnePickupFromHomeToTheReward)
{
    // A copy, not a reference: the checks at the end compare the shared state with how it was
    // before the pickup.
    const Util seed = sharedUtil();
    Value home = app.snapshot();
    EXPECT_EQ(field(field(home, "front"), "class").asString(), "MyStepsViewController");
    size_t mark = app.console().size();

    chooseRestaurant(app, "Zola");
    commitPickup(app, "Yes");
    // The return link comes before the overlay is tapped, in the order a volunteer would go
    // through it after the hand-off.
    app.event(R"({"type":"openURL","url":"sourceapp://?resume=true"})");
    app.event(R"({"type":"tap","target":"hud"})");
    // Fatal, because the shelter events below need the third step on screen.
    ASSERT_EQ(currentStep(app), 2);

    // Whichever shelter is tapped, the directions lead to the food closet.
    app.event(R"({"type":"infoWindowTap","target":"mapView","marker":"Second Harvest Food Bank"})");
    answer(app, "Confirm");
    EXPECT_EQ(alertShown(app), (AlertSeen{"Get directions?", "Would you like directions to the shelter?", {"No", "Yes"}}));
    answer(app, "Yes");
    app.event(R"({"type":"openURL","url":"sourceapp://?resume=true"})");
    EXPECT_EQ(field(viewIn(stepScreen(app), "hud"), "label").asString(), "Waiting for delivery confirmation");

    // This tap does two things: it takes the overlay away and raises the reward alert. The steps
    // screen stays in front until that alert is answered.
    app.event(R"({"type":"tap","target":"hud"})");
    EXPECT_EQ(harness::findView(stepScreen(app), "hud"), nullptr);
    EXPECT_EQ(alertShown(app), (AlertSeen{"Claim Reward", "You have a new reward. Check it out!", {"OK"}}));
    EXPECT_EQ(field(field(app.snapshot(), "front"), "class").asString(), "MyStepsViewController")
        << "only OK opens the rewards screen";

    answer(app, "OK");
    Value end = app.snapshot();
    // Answering OK replaces the front screen, so from here on currentStep() and attachedTitles()
    // no longer apply.
    EXPECT_EQ(field(field(end, "front"), "class").asString(), rewardsSceneClass());
    EXPECT_TRUE(field(end, "alert").isNull());

    Lines road = linesSince(app, mark);
    // Each leg contributes an attempt line followed by its address line; the tap on the restaurant
    // comes before both.
    const Lines expected{
        "clicked window",
        "tryna go to google maps with navigation",
        "my addr is 565+Bryant+St,+Palo+Alto,+CA+94301",
        "tryna go to google maps with navigation",
        "my addr is 670+E+Meadow+Dr,+Palo+Alto,+CA+94306",
    };
    // Guards the iterator range below. Only the first five lines are compared, so whatever is
    // logged after them does not matter.
    ASSERT_GE(road.size(), expected.size());
    EXPECT_EQ(Lines(road.begin(), road.begin() + static_cast<long>(expected.size())), expected);
    // The pickup link comes first and the shelter link second, and no others were opened on the
    // way.
    EXPECT_EQ(openedURLs(app), (Lines{kZolaHandOff, kShelterHandOff}));

    // A delivery adds no reward.
    EXPECT_EQ(sharedUtil().restaurantNames, seed.restaurantNames);
    EXPECT_EQ(sharedUtil().redeemedNames, seed.redeemedNames);
}

} // namespace
