#pragma once
// The body of every refusal the servers and the phone's host send: {"error":"why"}, the reason quoted and escaped
// as any JSON text is.

#include <string>
#include <string_view>

namespace json {

std::string errorBody(std::string_view why);

} // namespace json
