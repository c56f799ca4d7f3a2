// The shared state and the restaurant record.

#include "model/RestaurantObject.h"
#include "model/Util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using Texts = std::vector<std::string>;

// The three lists are parallel: index 2 is "Zola" with "50% off wine pairing" and "zola-logo". The
// tests compare whole vectors, so the order counts as well as the contents.
const Texts kSeedNames{"Scoop", "Cheesecake Factory", "Zola", "In-n-Out", "Tacolicious"};
const Texts kSeedDescriptions{"Free Single Scoop Cone", "Free Dessert with Meal", "50% off wine pairing", "Free fries", "Free taco"};
const Texts kSeedImages{"scoop", "cheesecake-factory-logo", "zola-logo", "in-n-out-logo", "tacoliciousicon"};

// Appends one favourite by reading each list, adding to the local copy and setting it back, since
// a change to the copy alone does not reach the state. Both lists grow by one per call, which
// keeps a name and its image at the same index. No duplicate check is made here.
void addFavourite(Util& u, const std::string& name, const std::string& image)
{
    Texts names = u.getFavRestaurantNames();
    names.push_back(name);
    u.setFavRestaurantNames(names);
    Texts images = u.getFavImages();
    images.push_back(image);
    u.setFavImages(images);
}

// The favourites start with the same five entries as the restaurants, while the redeemed lists
// start empty. The later tests count from these sizes.
TEST(Util, AFreshStateHoldsTheSeedValues)
{
    Util u;
    EXPECT_EQ(u.restaurantName, "");
    EXPECT_EQ(u.restaurantHours, "");
    EXPECT_EQ(u.restaurantAddr, "");
    EXPECT_EQ(u.restaurantNames, kSeedNames);
    EXPECT_EQ(u.rewardDescriptions, kSeedDescriptions);
    EXPECT_EQ(u.rewardImages, kSeedImages);
    EXPECT_EQ(u.favRestaurantNames, kSeedNames);
    EXPECT_EQ(u.favImages, kSeedImages);
    EXPECT_TRUE(u.redeemedNames.empty());
    EXPECT_TRUE(u.redeemedDescriptions.empty());
    EXPECT_TRUE(u.redeemedImages.empty());
    // The getters read the same fields.
    EXPECT_EQ(u.getRestaurantNames(), u.restaurantNames);
    EXPECT_EQ(u.getFavImages(), u.favImages);
    EXPECT_EQ(u.getRestaurantName(), "");
}

TEST(Util, AListReadThroughAGetterIsACopyUntilHandedBack)
{
    Util u;
    Texts names = u.getRestaurantNames();
    names.clear();
    Texts fav = u.getFavImages();
    // Writing to index 0 relies on the seed list not being empty.
    fav[0] = "changed";
    EXPECT_EQ(u.restaurantNames, kSeedNames);
    EXPECT_EQ(u.favImages, kSeedImages);
    u.setFavImages(fav);
    EXPECT_EQ(u.favImages[0], "changed");
    // The handed-back list is the setter's own: changing the caller's copy later changes nothing.
    fav[0] = "again";
    EXPECT_EQ(u.getFavImages()[0], "changed");

    std::string name = u.getRestaurantName();
    name += "x";
    EXPECT_EQ(u.restaurantName, "");
}

TEST(Util, SettersAndDirectAssignmentHaveTheSameEffect)
{
    Util u;
    u.setRestaurantName("Zola");
    // Assigned straight to the field between two setter calls, then read through the getter below,
    // so both ways must reach the same storage. The space after the last hex escape matters: a hex
    // digit directly after it would be read as part of the escape.
    u.restaurantHours = "5:00pm \xE2\x80\x93 10:00pm";
    u.setRestaurantAddr("565 Bryant St, Palo Alto, CA 94301");
    EXPECT_EQ(u.restaurantName, "Zola");
    EXPECT_EQ(u.getRestaurantHours(), "5:00pm \xE2\x80\x93 10:00pm");
    EXPECT_EQ(u.getRestaurantAddr(), "565 Bryant St, Palo Alto, CA 94301");
    // Choosing a second restaurant replaces all three texts.
    u.setRestaurantName("Scoop");
    u.setRestaurantHours("12:00pm \xE2\x80\x93 10:00pm");
    u.setRestaurantAddr("1 Main St");
    EXPECT_EQ(u.getRestaurantName(), "Scoop");
    EXPECT_EQ(u.getRestaurantHours(), "12:00pm \xE2\x80\x93 10:00pm");
    EXPECT_EQ(u.getRestaurantAddr(), "1 Main St");
}

TEST(Util, AddingTheSameFavouriteTwiceKeepsItTwice)
{
    Util u;
    addFavourite(u, "Darbar", "darbar-wide");
    addFavourite(u, "Darbar", "darbar-wide");
    // Five seeds plus two additions make 7, so the added entries sit at indexes 5 and 6. The sizes
    // are asserted first because the lines below index into the lists.
    ASSERT_EQ(u.favRestaurantNames.size(), 7u);
    ASSERT_EQ(u.favImages.size(), 7u);
    EXPECT_EQ(std::count(u.favRestaurantNames.begin(), u.favRestaurantNames.end(), "Darbar"), 2);
    EXPECT_EQ(u.favRestaurantNames[5], "Darbar");
    EXPECT_EQ(u.favImages[6], "darbar-wide");
    // The restaurant list began with equal contents but is separate, so adding favourites must
    // leave it alone.
    EXPECT_EQ(u.restaurantNames, kSeedNames);
}

TEST(SharedUtil, IsOneInstanceForEveryThread)
{
    Util* main = &sharedUtil();
    EXPECT_EQ(&sharedUtil(), main);
    // Sized before any thread starts, so the vector never reallocates while threads write to it.
    // Each thread writes only its own slot and needs no lock; a slot left null would fail the
    // comparison below.
    std::vector<Util*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &sharedUtil(); });
    // Joining comes before reading: it makes the threads' writes visible here, and a std::thread
    // destroyed while still joinable would end the program.
    for (auto& t : threads)
        t.join();
    for (Util* p : seen)
        EXPECT_EQ(p, main);
}

TEST(SharedUtil, ChangesAreSeenByTheNextAccess)
{
    // A full copy of the shared state, assigned back at the end, because the instance outlives
    // this test and other tests in the process would see "Zola". The check in between is an
    // EXPECT, which does not return early, so a mismatch still reaches the restore.
    Util saved = sharedUtil();
    sharedUtil().setRestaurantName("Zola");
    EXPECT_EQ(sharedUtil().restaurantName, "Zola");
    sharedUtil() = saved;
}

// The constructor takes name, hours, address, discount and description, all texts, so swapped
// arguments would still compile. Five different values make a swap show up.
TEST(RestaurantObject, KeepsItsFiveTextsInTheOrderGiven)
{
    RestaurantObject r("Zola", "5:00pm \xE2\x80\x93 10:00pm", "565 Bryant St, Palo Alto, CA 94301", "50% off", "French bistro");
    EXPECT_EQ(r.name(), "Zola");
    EXPECT_EQ(r.hours(), "5:00pm \xE2\x80\x93 10:00pm");
    EXPECT_EQ(r.address(), "565 Bryant St, Palo Alto, CA 94301");
    EXPECT_EQ(r.discount(), "50% off");
    EXPECT_EQ(r.descrip(), "French bistro");
    EXPECT_EQ(r.className(), "RestaurantObject");

    // Changes the fourth and first texts only; the description is read again to show that a setter
    // leaves its neighbours alone.
    r.setDiscount("Free dessert");
    r.setName("Zola Palo Alto");
    EXPECT_EQ(r.discount(), "Free dessert");
    EXPECT_EQ(r.name(), "Zola Palo Alto");
    EXPECT_EQ(r.descrip(), "French bistro");
}

// Two spaces and a tab stand beside empty texts, so trimming, or replacing blanks with a default,
// would fail here.
TEST(RestaurantObject, EmptyAndUntrimmedTextsAreKeptAsGiven)
{
    RestaurantObject r("", "  ", "", "\t", "");
    EXPECT_EQ(r.name(), "");
    EXPECT_EQ(r.hours(), "  ");
    EXPECT_EQ(r.address(), "");
    EXPECT_EQ(r.discount(), "\t");
    EXPECT_EQ(r.descrip(), "");
}

} // namespace
