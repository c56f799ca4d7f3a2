#pragma once
// Images by name, over the application's image assets.

#include <filesystem>
#include <memory>
#include <set>
#include <string>

enum class UIImageRenderingMode { Automatic, AlwaysOriginal, AlwaysTemplate };

class UIImage {
public:
    // No image when the assets hold none of that name.
    static std::shared_ptr<const UIImage> imageNamed(const std::string& name);

    const std::string& name() const { return name_; }
    UIImageRenderingMode renderingMode() const { return mode_; }
    std::shared_ptr<const UIImage> imageWithRenderingMode(UIImageRenderingMode mode) const;

    // The asset catalogue: the names of the files in the images folder.
    static void loadAssets(const std::filesystem::path& folder);
    static bool hasAsset(const std::string& name);
    static const std::filesystem::path& assetsFolder();
    static std::filesystem::path defaultAssetsFolder();

    UIImage(std::string name, UIImageRenderingMode mode) : name_(std::move(name)), mode_(mode) {}

private:
    std::string name_;
    UIImageRenderingMode mode_;
};

using UIImagePtr = std::shared_ptr<const UIImage>;

namespace json {
class Writer;
}
// The snapshot's "image" field: the image's name, or null.
void describeImageName(json::Writer& w, const UIImagePtr& image);
