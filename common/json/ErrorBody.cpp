#include "ErrorBody.h"

#include "JSONWriter.h"
#include "UTF8.h"

namespace json {

std::string errorBody(std::string_view why)
{
    std::string out = "{\"error\":";
    // A reason may quote what was refused: the body stays UTF-8 whatever came in.
    if (isValidUTF8(why))
        appendQuoted(out, why);
    else
        appendQuoted(out, withValidUTF8(why));
    out += '}';
    return out;
}

} // namespace json
