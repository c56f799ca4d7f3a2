/*
 * Stores logged lines in memory and, while echo is on, copies them to standard output; one mutex
 * guards both the lines and the flag.
 */
#include "Console.h"

#include <cstdio>

Console& Console::shared()
{
    static Console console;
    return console;
}

void Console::log(std::string_view line)
{
    // Held through the write too, so lines from several threads come out whole and in stored
    // order.
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    if (echo_) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

std::vector<std::string> Console::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

size_t Console::count() const
{
    std::lock_guard lock(mutex_);
    return lines_.size();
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
}

void NSLog(std::string_view line) { Console::shared().log(line); }
