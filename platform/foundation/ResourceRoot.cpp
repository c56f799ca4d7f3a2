/*
 * Finds the resource directory once per process: the installed tree if it holds a storyboard
 * directory, otherwise, or when the executable's link cannot be read, the build-time source
 * directory.
 */
#include "ResourceRoot.h"

#include <system_error>

std::filesystem::path resourceRoot()
{
    static const std::filesystem::path root = [] {
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) {
            const auto installed = self.parent_path().parent_path() / "share" / "lardera";
            if (std::filesystem::is_directory(installed / "resources" / "storyboard", ec))
                return installed;
        }
        return std::filesystem::path(LARDERA_SOURCE_DIR);
    }();
    return root;
}
