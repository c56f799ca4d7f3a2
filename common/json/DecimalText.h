#pragma once
// Doubles to and from their shortest decimal text, as std::to_chars and
// std::from_chars do in the C locale. Some standard libraries (the one of the
// WebAssembly build among them) lack the floating-point overloads; there the
// portable forms below stand in, with the same output to the character.

#include <cstddef>

namespace decimal {

// Reads the whole of [first, last) as a JSON-style number (the caller has
// checked its form). Answers false when it is out of range.
bool parse(const char* first, const char* last, double& out);
// Writes the shortest text that reads back as `d` (finite), choosing the
// plain or the exponent form by length as std::to_chars does; answers the end.
// 24 characters of room are always enough.
char* writeShortest(char* first, double d);

// The stand-ins, built everywhere so that they can be checked against the
// standard forms where those exist.
namespace portable {
bool parse(const char* first, const char* last, double& out);
char* writeShortest(char* first, double d);
} // namespace portable

} // namespace decimal
