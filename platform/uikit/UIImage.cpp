/*
 * Looks images up by name in one process-wide catalogue of the files in a folder. The first lookup
 * fills it from the default folder unless loadAssets was called before, and a later loadAssets
 * replaces names and cache together. Images already handed out live on through their shared
 * pointers.
 */
#include "UIImage.h"
#include "foundation/ResourceRoot.h"

#include "json/JSON.h"

#include <map>
#include <system_error>

namespace {

struct Catalogue {
    std::filesystem::path folder;
    std::set<std::string, std::less<>> names;
    std::map<std::string, UIImagePtr, std::less<>> cache;
    bool loaded = false;
};

// Kept apart from catalogue() so that loadAssets can reach the data without starting another load
// of itself.
Catalogue& storage()
{
    static Catalogue c;
    return c;
}

Catalogue& catalogue()
{
    Catalogue& c = storage();
    if (!c.loaded)
        UIImage::loadAssets(UIImage::defaultAssetsFolder());
    return c;
}

} // namespace

std::filesystem::path UIImage::defaultAssetsFolder()
{
    return resourceRoot() / "resources" / "images";
}

void UIImage::loadAssets(const std::filesystem::path& folder)
{
    Catalogue& c = storage();
    c.folder = folder;
    c.names.clear();
    c.cache.clear();
    c.loaded = true;
    std::error_code ec;
    // A folder that cannot be opened gives no entries, so the catalogue is then empty and still
    // counts as loaded.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        auto ext = entry.path().extension();
        // star.svg and star.png both yield the one name star.
        if (entry.is_regular_file() && (ext == ".svg" || ext == ".png"))
            c.names.insert(entry.path().stem().string());
    }
}

bool UIImage::hasAsset(const std::string& name) { return catalogue().names.count(name) != 0; }

const std::filesystem::path& UIImage::assetsFolder() { return catalogue().folder; }

UIImagePtr UIImage::imageNamed(const std::string& name)
{
    Catalogue& c = catalogue();
    // Only assets are cached, so a hit needs no look in the catalogue.
    if (auto it = c.cache.find(name); it != c.cache.end())
        return it->second;
    if (!c.names.count(name))
        return nullptr;
    auto image = std::make_shared<const UIImage>(name, UIImageRenderingMode::Automatic);
    c.cache.emplace(name, image);
    return image;
}

UIImagePtr UIImage::imageWithRenderingMode(UIImageRenderingMode mode) const
{
    // A new object each time; the cached image keeps its Automatic mode.
    return std::make_shared<const UIImage>(name_, mode);
}

void describeImageName(json::Writer& w, const UIImagePtr& image)
{
    w.key("image");
    if (image)
        w.value(image->name());
    else
        w.null();
}
