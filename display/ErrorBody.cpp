#include "ErrorBody.h"

#include "json/JSONWriter.h"
#include "json/UTF8.h"

namespace display {

std::string errorBody(std::string_view why)
{
    std::string out = "{\"error\":";
    // A reason may quote what was refused: the body stays UTF-8 whatever came in.
    if (json::isValidUTF8(why))
        json::appendQuoted(out, why);
    else
        json::appendQuoted(out, json::withValidUTF8(why));
    out += '}';
    return out;
}

} // namespace display
