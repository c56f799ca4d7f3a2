#pragma once
// The body of every refusal the display sends, from the server, the session
// and the phone's host alike: {"error":"why"}, the reason quoted and escaped
// as any JSON text is.

#include <string>
#include <string_view>

namespace display {

std::string errorBody(std::string_view why);

} // namespace display
