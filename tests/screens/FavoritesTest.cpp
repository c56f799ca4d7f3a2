// The favourites screen: the list copied when the view loads, its header,
// and favourites added on the restaurant detail screen.

#include "AppHarness.h"

#include "backend/BackendClient.h"
#include "model/Util.h"
#include "screens/FavoritesViewController.h"
#include "sidemenu/SideMenuContainer.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using json::Value;
using Lines = std::vector<std::string>;

// The two lists run in parallel: image i belongs to name i, so a change to one needs the matching
// change to the other. The tests compare whole columns with them, so the order counts as well.
const Lines kSeedNames{"Scoop", "Cheesecake Factory", "Zola", "In-n-Out", "Tacolicious"};
const Lines kSeedImages{"scoop", "cheesecake-factory-logo", "zola-logo", "in-n-out-logo", "tacoliciousicon"};
// Row numbers sent in the menu's selectRow event. They have to follow the order of the menu's
// entries.
constexpr long kHomeMenuRow = 0;
constexpr long kFavoritesMenuRow = 4;

using harness::field;
using harness::viewIn;

const Value::Array& rows(const Value& screen)
{
    // Static because the function hands back a reference, which must outlive the call. A screen
    // without a table then gives no rows, and a column read from it comes out empty and fails its
    // comparison.
    static const Value::Array none;
    const Value& r = field(viewIn(screen, "tableView"), "rows");
    return r.isArray() ? r.asArray() : none;
}

// Reads one property of the view named id from each row, top to bottom. A row that lacks the
// property still adds an entry, so the later rows keep their positions.
Lines column(const Value& screen, std::string_view id, std::string_view key)
{
    Lines out;
    for (const auto& row : rows(screen)) {
        const Value& v = field(viewIn(row, id), key);
        // Strings go in bare and other values as their JSON text, which lets a layer object be
        // compared with a literal.
        out.push_back(v.isString() ? v.asString() : v.dump());
    }
    return out;
}

class Favorites : public ::testing::Test {
protected:
    void openFromMenu(long row)
    {
        app.event(R"({"type":"tap","target":"menuButton"})");
        // The scope is needed because the favourites screen has a table called tableView too. The
        // last test sends the same event without a scope to reach that one.
        app.event(R"({"type":"selectRow","target":"tableView","row":)" + std::to_string(row) + R"(,"scope":"menu"})");
    }
    Value openFavorites()
    {
        openFromMenu(kFavoritesMenuRow);
        Value s = app.snapshot();
        // Returned by value, since the snapshot it is taken from ends with this call.
        return field(s, "front");
    }
    // On the detail screen of the pickup flow, as the volunteer adds a favourite.
    void addFavouriteOnDetailScreen(const std::string& restaurant)
    {
        // Going through the home row first makes this work from whatever screen the last step left
        // in front. The order after it is fixed: the marker's info window leads to the detail
        // screen, the button is there, and the alert is answered before anyone uses the menu
        // again.
        openFromMenu(kHomeMenuRow);
        app.event(R"({"type":"infoWindowTap","target":"mapView","marker":")" + restaurant + R"("})");
        app.event(R"({"type":"tap","target":"addToFavs"})");
        app.event(R"({"type":"alertAction","title":"OK"})");
    }

    // GoogleTest builds a new fixture for each test, so each one starts with its own App.
    harness::App app;
};

TEST_F(Favorites, FreshStartListsTheSeedFavouritesFramed)
{
    Value s = openFavorites();
    EXPECT_EQ(field(s, "class").asString(), "FavoritesViewController");
    EXPECT_EQ(field(s, "title").asString(), "Favorites");
    EXPECT_EQ(field(viewIn(s, "menuButton"), "image").asString(), "ic_list_2x");
    EXPECT_EQ(column(s, "restaurantNameLabel", "text"), kSeedNames);
    EXPECT_EQ(column(s, "restaurantImage", "image"), kSeedImages);
    EXPECT_EQ(column(s, "restaurantImage", "layer"),
              Lines(5, R"({"borderWidth":1,"borderColor":[0,0,0,1],"cornerRadius":10,"clipsToBounds":true})"));
    // On an empty table this loop would check nothing, but the column comparisons above already
    // demand five rows.
    for (const auto& row : rows(s))
        EXPECT_EQ(field(row, "height").asNumber(), 100);
}

TEST_F(Favorites, TheHeaderReadsNotificationsOnLightGray)
{
    // The header does not depend on what the list holds.
    for (int added = 0; added < 2; ++added) {
        // The first pass sees the seed list and the second the list with one more Zola; the trace
        // tells which of them failed.
        SCOPED_TRACE(added);
        if (added)
            addFavouriteOnDetailScreen("Zola");
        Value s = openFavorites();
        const Value& header = field(viewIn(s, "tableView"), "header");
        ASSERT_TRUE(header.isObject());
        EXPECT_EQ(field(header, "frame").dump(), "[0,0,375,30]");
        // The expected colour is dumped by the same code as the real one, so the test does not
        // depend on how many digits 2/3 is written with.
        EXPECT_EQ(field(header, "backgroundColor").dump(), Value(Value::Array{2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 0.3}).dump());
        const Value& children = field(header, "children");
        ASSERT_EQ(children.size(), 1u);
        const Value& label = children.asArray()[0];
        EXPECT_EQ(field(label, "class").asString(), "UILabel");
        EXPECT_EQ(field(label, "frame").dump(), "[0,0,375,30]");
        EXPECT_EQ(field(label, "text").asString(), "Notifications");
        EXPECT_EQ(field(label, "textAlignment").asNumber(), 2);
        EXPECT_EQ(field(label, "textColor").dump(), "[0.5,0.5,0.5,1]");
    }
}

TEST_F(Favorites, EachAdditionOnTheDetailScreenShowsAtTheEndNextTime)
{
    // Additions pile up: the first pass expects six rows and the second seven. Zola is a seed
    // favourite too, so this also shows that a repeated name gets a row of its own.
    for (size_t added = 1; added <= 2; ++added) {
        SCOPED_TRACE(added);
        addFavouriteOnDetailScreen("Zola");
        // The picture's name is taken from the shared list because the test fixes only that there
        // is one. The second pass expects both added rows to show this same picture.
        const std::string appendedImage = sharedUtil().favImages.back();
        ASSERT_FALSE(appendedImage.empty());

        Value s = openFavorites();
        Lines names = kSeedNames;
        Lines images = kSeedImages;
        names.insert(names.end(), added, "Zola");
        images.insert(images.end(), added, appendedImage);
        EXPECT_EQ(column(s, "restaurantNameLabel", "text"), names);
        EXPECT_EQ(column(s, "restaurantImage", "image"), images);
    }
}

// A favourite is what the volunteer asked to be told about: each addition
// saves the installation with the favourites' names as its channels.
TEST_F(Favorites, EachAdditionSavesTheInstallationWithTheFavouritesAsChannels)
{
    // Goes through the recorded requests anew on each call and keeps the channels of each
    // installation save, in the order sent.
    auto saves = [] {
        std::vector<Value> out;
        for (const auto& r : BackendClient::shared().recordedRequests())
            if (r.path == "/installations")
                out.push_back(r.body["channels"]);
        return out;
    };
    auto names = [](Lines list) {
        Value out = Value::array();
        for (auto& n : list)
            out.push(n);
        return out;
    };
    // Saves made before the first addition are counted out, so the three additions are at atStart,
    // atStart + 1 and atStart + 2.
    const size_t atStart = saves().size();
    addFavouriteOnDetailScreen("Sancho Taqueria");
    addFavouriteOnDetailScreen("Zola");
    addFavouriteOnDetailScreen("Sancho Taqueria");
    auto got = saves();
    ASSERT_EQ(got.size(), atStart + 3);
    Lines withSancho = kSeedNames;
    withSancho.push_back("Sancho Taqueria");
    // A name listed twice is one channel.
    EXPECT_EQ(got[atStart], names(withSancho));
    // Zola is a seed already and the third addition repeats Sancho Taqueria, so all three saves
    // carry the same six channels while the list grows from five to eight.
    EXPECT_EQ(got[atStart + 1], names(withSancho));
    EXPECT_EQ(got[atStart + 2], names(withSancho));
    EXPECT_EQ(sharedUtil().favRestaurantNames.size(), kSeedNames.size() + 3) << "the list itself keeps every addition";
}

TEST_F(Favorites, AScreenAlreadyLoadedKeepsItsCopy)
{
    // Opened for its effect alone: the screen has to load, and take its copy, before the shared
    // lists change below.
    openFavorites();
    Util& util = sharedUtil();
    util.setFavRestaurantNames([&] { auto n = util.getFavRestaurantNames(); n.push_back("Zola"); return n; }());
    util.setFavImages([&] { auto i = util.getFavImages(); i.push_back("zola-wide"); return i; }());

    // Walks from the window's root through the side menu and the navigation controller to the live
    // screen. Each cast is checked before the next step uses it.
    auto* container = dynamic_cast<SideMenuContainer*>(UIApplication::sharedApplication().keyWindow()->rootViewController());
    ASSERT_NE(container, nullptr);
    auto* nav = dynamic_cast<UINavigationController*>(container->frontViewController());
    ASSERT_NE(nav, nullptr);
    auto* favorites = dynamic_cast<FavoritesViewController*>(nav->topViewController());
    ASSERT_NE(favorites, nullptr);
    // Even a fresh layout of the table reads the screen's own lists.
    favorites->tableView->reloadData();

    Value s = app.snapshot();
    EXPECT_EQ(column(field(s, "front"), "restaurantNameLabel", "text"), kSeedNames);
    EXPECT_EQ(favorites->rewardImages, kSeedImages);
}

TEST_F(Favorites, TappingARowLeavesItUnselectedAndChangesNothing)
{
    Value before = openFavorites();
    // Together with the comparison of the whole front screen, the console's line count shows that
    // the tap neither drew nor logged anything.
    size_t lines = app.console().size();
    Value after = app.event(R"({"type":"selectRow","target":"tableView","row":3})");
    EXPECT_EQ(field(after, "front").dump(), before.dump());
    EXPECT_TRUE(field(after, "alert").isNull());
    EXPECT_EQ(app.console().size(), lines);
    EXPECT_EQ(sharedUtil().favRestaurantNames, kSeedNames);
}

} // namespace
