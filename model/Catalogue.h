#pragma once
// The built-in restaurants and shelters of the pickup flow. The restaurant's
// name joins every table; keys are compared exactly.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Catalogue {

// Restaurant name to a text about it.
using TextTable = std::map<std::string, std::string>;

struct MapEntry {
    std::string name;
    std::string description;
    double latitude;
    double longitude;
};

struct Shelter {
    std::string name;
    double latitude;
    double longitude;
    std::string address;
};

// The restaurants, in the order their markers go on the map.
const std::vector<MapEntry>& mapEntries();
const TextTable& hoursDict();
const TextTable& addrDict();
const TextTable& imagesDict();
const TextTable& websiteDict();
const TextTable& phoneDict();

// The same for every restaurant: the catalogue keeps no number of bags.
inline constexpr std::string_view kBagText = "3 bags to pick up";

// The shelters, in the order their markers go on the map.
const std::vector<Shelter>& shelters();

// The table's text for the key, or the empty text when it has none.
const std::string& lookup(const TextTable& table, const std::string& key);

} // namespace Catalogue
