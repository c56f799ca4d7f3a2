/*
 * Holds the newest console lines in memory, numbered by a running total that starts at 1, so a
 * reader can poll with the last total it saw and learn what it missed.
 */
#include "Console.h"

#include <algorithm>
#include <cstdio>

Console& Console::shared()
{
    static Console console;
    return console;
}

void Console::log(std::string_view line)
{
    std::lock_guard lock(mutex_);
    if (lines_.size() == kHeldLines)
        lines_.pop_front();
    lines_.emplace_back(line);
    ++total_;
    if (echo_) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

std::vector<std::string> Console::lines() const
{
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

uint64_t Console::count() const
{
    std::lock_guard lock(mutex_);
    return total_;
}

Console::Since Console::linesSince(uint64_t since) const
{
    std::lock_guard lock(mutex_);
    Since out;
    out.total = total_;
    // With 1500 lines written and 1000 held, the oldest held is number 501. Asking since 200 then
    // gives first 501 and dropped 300.
    const uint64_t firstHeld = total_ - lines_.size() + 1;
    out.first = std::max(since + 1, firstHeld);
    // Reached by a reader that is up to date, or ahead because clear() restarted the numbering.
    if (out.first > total_) {
        out.first = total_ + 1;
        return out;
    }
    out.dropped = out.first - (since + 1);
    out.lines.assign(lines_.begin() + static_cast<std::ptrdiff_t>(out.first - firstHeld), lines_.end());
    return out;
}

void Console::setEcho(bool echo)
{
    std::lock_guard lock(mutex_);
    echo_ = echo;
}

void Console::clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
    total_ = 0;
}

void NSLog(std::string_view line) { Console::shared().log(line); }
