#pragma once
// Where the application's files are (the storyboard, the images, the shipped
// settings, the page and its libraries): laid out as in the checkout, under
// PREFIX/share/lardera beside an installed binary (PREFIX/bin), or in the
// checkout the binary was built from.

#include <filesystem>

std::filesystem::path resourceRoot();
