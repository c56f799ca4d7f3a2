/*
 * Decides by title which markers stay on the map and attaches or detaches the marker objects to
 * match, keeping no state between calls.
 */
#include "MarkerSearch.h"

#include "uikit/Foundation.h"

namespace MarkerSearch {

bool matches(const std::string& title, const std::string& searchText)
{
    // In "Green Cafe" the text "N C" is found, while "greenc" is not.
    return searchText.empty() || lowercaseString(title).find(lowercaseString(searchText)) != std::string::npos;
}

void filter(const std::vector<std::unique_ptr<Marker>>& markers, MapView* mapView, const std::string& searchText)
{
    for (const auto& marker : markers) {
        if (!matches(marker->title(), searchText))
            marker->setMap(nullptr);
        else if (!marker->map())
            marker->setMap(mapView);
    }
}

} // namespace MarkerSearch
