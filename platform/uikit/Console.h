#pragma once
// The application's console: one line per message on standard output, flushed
// at once, and kept in order for the display.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class Console {
public:
    static Console& shared();

    void log(std::string_view line);
    std::vector<std::string> lines() const;
    size_t count() const;
    // Tests capture lines without writing to standard output.
    void setEcho(bool echo);
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    bool echo_ = true;
};

// The console line the application writes.
void NSLog(std::string_view line);
