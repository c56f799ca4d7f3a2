#pragma once
// What a person did to one view, as the display received it (display/PROTOCOL.md):
// the event's type, the id of the view it names and its other fields. The
// view it reaches reads the fields it takes and checks them against its own
// state; a missing, mistyped or out-of-range field, or an event the view's
// state refuses, throws EventRefused with the reason, before anything changed.

#include "json/JSON.h"

#include <string>
#include <string_view>

struct EventRefused {
    std::string why;
};

[[noreturn]] void refuseEvent(std::string why);

class UserEvent {
public:
    // `event` is a JSON object with a string "type"; it must outlive this.
    explicit UserEvent(const json::Value& event) : v_(event) {}

    const std::string& type() const { return v_.find("type")->asString(); }
    bool is(std::string_view type) const { return this->type() == type; }
    // The id of the view the event names.
    const std::string& target() const { return string("target"); }

    const std::string& string(const char* key) const;
    // A number from lo to hi.
    double number(const char* key, double lo, double hi) const;
    long integer(const char* key) const;
    const json::Value& object(const char* key) const;
    const json::Value* find(const char* key) const { return v_.find(key); }

private:
    const json::Value& field(const char* key) const;

    const json::Value& v_;
};
