#pragma once
// The search rule both maps share: a marker stays on the map when its title,
// in lower case, contains the search text, in lower case, anywhere; spaces
// count like any other character and an empty text shows every marker.

#include "maps/MapView.h"

#include <memory>
#include <string>
#include <vector>

namespace MarkerSearch {

bool matches(const std::string& title, const std::string& searchText);
// Attaches the matching markers that are detached and detaches the others.
void filter(const std::vector<std::unique_ptr<Marker>>& markers, MapView* mapView, const std::string& searchText);

} // namespace MarkerSearch
