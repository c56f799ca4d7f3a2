/*
 * Keeps the built-in restaurant and shelter data in function-local statics and hands it out by
 * const reference. Each table is built on the first call of its function and then stays unchanged
 * until the process ends, so the references remain usable throughout the run. A caller takes a
 * name from mapEntries and passes it with one of the tables to lookup. Adding a restaurant
 * therefore means adding a row under the same spelling to the list and to all five tables.
 */
#include "Catalogue.h"

namespace Catalogue {

const std::vector<MapEntry>& mapEntries()
{
    // A vector keeps the rows in written order, which is the marker order; the text tables are
    // maps and sort by name instead.
    static const std::vector<MapEntry> entries{
        {"Zola", "Cool, intimate locale with sidewalk seats, featuring area-sourced French cuisine & a vast wine list",
         37.445605, -122.16048},
        {"Sancho Taqueria", "Mexican eatery with folkloric art on the walls & patio seating serving a menu of classic Baja fare",
         37.433793, -122.128931},
        {"Darbar Indian Cuisine", "A go-to for Westvale students looking to sample a multiregional Indian menu in casual quarters",
         37.445035, -122.165181},
        {"Buca di Beppo", "Chain serving family-style Italian fare in a kitschy setting featuring red-and-white tablecloths",
         37.443642, -122.16047},
    };
    return entries;
}

// The dashes in the hours are en dashes (U+2013), written as escapes so no
// editor can turn them into hyphens.
const TextTable& hoursDict()
{
    static const TextTable table{
        {"Zola", "Friday 5:00 \u2013 10:00 PM"},
        {"Sancho Taqueria", "Friday 10:30 AM \u2013 9:00 PM"},
        {"Darbar Indian Cuisine", "11:00 AM \u2013 2:30 PM, 5:00 \u2013 10:00 PM"},
        {"Buca di Beppo", "11:00 AM \u2013 11:00 PM"},
    };
    return table;
}

const TextTable& addrDict()
{
    static const TextTable table{
        {"Zola", "565 Bryant St, Palo Alto, CA 94301"},
        {"Sancho Taqueria", "2723 Middlefield Road, Palo Alto, CA 94306"},
        {"Darbar Indian Cuisine", "129 Lytton Ave, Palo Alto, CA 94301"},
        {"Buca di Beppo", "643 Emerson St, Palo Alto, CA 94301"},
    };
    return table;
}

// The values are bare image names, without a path or file extension.
const TextTable& imagesDict()
{
    static const TextTable table{
        {"Zola", "zola-wide"},
        {"Sancho Taqueria", "sanchos-wide"},
        {"Darbar Indian Cuisine", "darbar-wide"},
        {"Buca di Beppo", "buca-wide"},
    };
    return table;
}

const TextTable& websiteDict()
{
    static const TextTable table{
        {"Zola", "https://www.zolapaloalto.com"},
        {"Sancho Taqueria", "https://www.sanchostaqueria.com"},
        {"Darbar Indian Cuisine", "https://www.darbarpaloalto.com"},
        {"Buca di Beppo", "https://www.bucadibeppo.com/restaurants/ca/palo-alto"},
    };
    return table;
}

// Each value is a complete tel URL, not a number formatted for display.
const TextTable& phoneDict()
{
    static const TextTable table{
        {"Zola", "tel://6505550141"},
        {"Sancho Taqueria", "tel://6505550142"},
        {"Darbar Indian Cuisine", "tel://6505550143"},
        {"Buca di Beppo", "tel://6505550144"},
    };
    return table;
}

const std::vector<Shelter>& shelters()
{
    static const std::vector<Shelter> list{
        {"Second Harvest Food Bank", 37.499671, -122.244865, "1051 Bing St, San Carlos, CA 94070"},
        {"South Palo Alto Food Closet", 37.42651, -122.114911, "670 E Meadow Dr, Palo Alto, CA 94306"},
        {"St Anthony's Padua Dining Room", 37.472669, -122.20092, "3500 Middlefield Rd, Menlo Park, CA 94025"},
    };
    return list;
}

// The result refers into the table or to the shared empty text, so the table must outlive it; the
// key may be a temporary.
const std::string& lookup(const TextTable& table, const std::string& key)
{
    // Static because a reference to it is returned; a local string would be gone by then.
    static const std::string none;
    auto it = table.find(key);
    return it == table.end() ? none : it->second;
}

} // namespace Catalogue
