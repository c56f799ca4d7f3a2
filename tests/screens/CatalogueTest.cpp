// The built-in restaurant catalogue and the copies the two screens hold.

#include "model/Catalogue.h"
#include "screens/DetailViewController.h"
#include "screens/DirectionsHandOff.h"
#include "screens/LandingViewController.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace {

// Checks the catalogue's literal texts and that its tables agree with one another and with what
// the screens hold. The names of the map entries serve as the reference: each of the five lookup
// tables must have exactly those keys, which are pulled out as a set for the comparison. The other
// tests check text lengths, URL forms, the shelter address and the tables of newly built view
// controllers.
std::set<std::string> keysOf(const Catalogue::TextTable& table)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : table)
        keys.insert(key);
    return keys;
}

TEST(Catalogue, EveryTableHasExactlyTheFourMapNames)
{
    std::set<std::string> names;
    for (const auto& entry : Catalogue::mapEntries())
        names.insert(entry.name);
    ASSERT_EQ(names, (std::set<std::string>{"Zola", "Sancho Taqueria", "Darbar Indian Cuisine", "Buca di Beppo"}));
    for (const auto* table : {&Catalogue::hoursDict(), &Catalogue::addrDict(), &Catalogue::imagesDict(),
                              &Catalogue::websiteDict(), &Catalogue::phoneDict()})
        EXPECT_EQ(keysOf(*table), names);
}

TEST(Catalogue, LookupsMatchWholeNamesExactly)
{
    const std::string darbar = Catalogue::hoursDict().at("Darbar Indian Cuisine");
    EXPECT_EQ(darbar, "11:00 AM \u2013 2:30 PM, 5:00 \u2013 10:00 PM");
    // Counts characters, not bytes: in UTF-8 each of the two dashes takes three bytes, so size()
    // would give 39.
    EXPECT_EQ(json::codePointCount(darbar), 35u);
    size_t dashes = 0;
    // Resuming one byte further on lands inside the dash just found, whose remaining bytes cannot
    // start another match.
    for (size_t at = darbar.find("\u2013"); at != std::string::npos; at = darbar.find("\u2013", at + 1))
        ++dashes;
    EXPECT_EQ(dashes, 2u);

    EXPECT_EQ(Catalogue::hoursDict().count("zola"), 0u);
    // A missing name gives an empty string here, where at() would throw.
    EXPECT_EQ(Catalogue::lookup(Catalogue::hoursDict(), "zola"), "");
    EXPECT_EQ(Catalogue::lookup(Catalogue::hoursDict(), "Zola"), "Friday 5:00 \u2013 10:00 PM");

    EXPECT_EQ(Catalogue::imagesDict().at("Sancho Taqueria"), "sanchos-wide");
    EXPECT_EQ(Catalogue::addrDict().at("Sancho Taqueria"), "2723 Middlefield Road, Palo Alto, CA 94306");
}

TEST(Catalogue, HoursTextsHaveTheirLengthsInCharacters)
{
    // For Zola, "Friday " is 7, "5:00" 4, the spaced dash 3 and "10:00 PM" 8, making 22.
    const std::pair<const char*, size_t> lengths[] = {
        {"Zola", 22}, {"Sancho Taqueria", 25}, {"Darbar Indian Cuisine", 35}, {"Buca di Beppo", 19}};
    for (const auto& [name, length] : lengths)
        EXPECT_EQ(json::codePointCount(Catalogue::hoursDict().at(name)), length) << name;
}

TEST(Catalogue, WebsitesAndPhonesHaveTheFormTheDetailScreenOpens)
{
    for (const auto& [name, site] : Catalogue::websiteDict()) {
        auto url = NSURL::URLWithString(site);
        // Must stop the test on failure, since the next check dereferences the URL.
        ASSERT_TRUE(url.has_value()) << name;
        EXPECT_EQ(url->scheme(), "https") << name;
    }
    for (const auto& [name, phone] : Catalogue::phoneDict()) {
        ASSERT_EQ(phone.size(), 16u) << name;
        EXPECT_EQ(phone.substr(0, 6), "tel://") << name;
        // The cast matters because isdigit is undefined for negative char values other than EOF.
        for (char c : phone.substr(6))
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << name << ": " << phone;
        EXPECT_TRUE(NSURL::URLWithString(phone).has_value()) << name;
    }
}

TEST(Catalogue, TheShelterDestinationIsTheFoodClosetsAddress)
{
    const auto& shelters = Catalogue::shelters();
    ASSERT_EQ(shelters.size(), 3u);
    EXPECT_EQ(shelters[1].name, "South Palo Alto Food Closet");
    // The hand-off's destination must match the list's second entry character for character, so
    // change both together.
    EXPECT_EQ(shelters[1].address, DirectionsHandOff::kShelterDestination);
}

TEST(Catalogue, EachScreenStartsWithItsOwnCopyOfItsTables)
{
    LandingViewController landing;
    EXPECT_EQ(landing.hoursDict, Catalogue::hoursDict());
    EXPECT_EQ(landing.addrDict, Catalogue::addrDict());
    EXPECT_TRUE(landing.markers.empty());
    // Construction alone must create the location manager but not start its updates.
    EXPECT_FALSE(landing.locationManager->isUpdating());

    DetailViewController detail;
    EXPECT_EQ(detail.imagesDict, Catalogue::imagesDict());
    EXPECT_EQ(detail.websiteDict, Catalogue::websiteDict());
    EXPECT_EQ(detail.phoneDict, Catalogue::phoneDict());
    EXPECT_EQ(detail.imagesDict.at("Buca di Beppo"), "buca-wide");
}

} // namespace
