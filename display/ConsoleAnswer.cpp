#include "ConsoleAnswer.h"

#include "foundation/Console.h"
#include "json/JSON.h"

namespace display {

std::string consoleAnswer(const Console& console, uint64_t since)
{
    const Console::Since held = console.linesSince(since);
    std::string out;
    size_t bytes = 64;
    for (const auto& line : held.lines)
        bytes += line.size() + 3;
    out.reserve(bytes);
    {
        json::Writer w(out);
        w.beginObject();
        // Counts go out as numbers the same way on every host, whatever its word size.
        w.field("total", static_cast<double>(held.total));
        w.field("first", static_cast<double>(held.first));
        w.field("dropped", static_cast<double>(held.dropped));
        w.key("lines").beginArray();
        for (const auto& line : held.lines)
            w.value(line);
        w.endArray();
        w.endObject();
    }
    return out;
}

} // namespace display
