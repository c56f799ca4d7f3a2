// The settings loader on arbitrary text: it either answers settings or
// throws SettingsError naming the key; anything else escaping is a crash.

#include "foundation/Settings.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        Settings settings = Settings::parse(text);
        (void)settings;
        // The environment's key stands in for the file's: the same checks apply.
        Settings::parse(text, std::string("LrdClientKey000000000000000000000000demo"));
    } catch (const SettingsError&) {
    }
    return 0;
}
