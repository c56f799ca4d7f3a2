#pragma once
// The application's console: one line per message on standard output, flushed
// at once. The display keeps the newest lines in a ring for GET /api/console
// and counts every line written; standard output has them all.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class Console {
public:
    // Lines held for the display; older ones are only on standard output.
    static constexpr size_t kHeldLines = 1000;

    static Console& shared();

    void log(std::string_view line);
    // The lines still held, oldest first.
    std::vector<std::string> lines() const;
    // Every line written since start, held or not.
    uint64_t count() const;

    // The lines numbered after `since` (lines count from 1) that are still held.
    struct Since {
        uint64_t total = 0;    // lines written since start
        uint64_t first = 1;    // the number of lines[0]; total + 1 when there are none
        uint64_t dropped = 0;  // lines after `since` no longer held, so missing before lines[0]
        std::vector<std::string> lines;
    };
    Since linesSince(uint64_t since) const;

    // Tests capture lines without writing to standard output.
    void setEcho(bool echo);
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    uint64_t total_ = 0;
    bool echo_ = true;
};

// The console line the application writes.
void NSLog(std::string_view line);
