#include "ErrorBody.h"

#include "uikit/JSONWriter.h"

namespace display {

std::string errorBody(std::string_view why)
{
    std::string out = "{\"error\":";
    json::appendQuoted(out, why);
    out += '}';
    return out;
}

} // namespace display
