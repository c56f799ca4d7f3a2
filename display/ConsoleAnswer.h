#pragma once
// The answer to GET /api/console?since=N, written in one place so that every
// host that serves the console answers it the same way.

#include <cstdint>
#include <string>

class Console;

namespace display {

// {"total": T, "first": F, "dropped": D, "lines": [...]}: the console lines
// numbered after `since` (lines count from 1) that are still held, F the
// number of the first of them, D how many lines after `since` are no longer
// held. `since` 0 answers every line held.
std::string consoleAnswer(const Console& console, uint64_t since);

} // namespace display
