/*
 * Checked reading of an event's fields: each typed accessor fetches through field(), which throws
 * when the key is absent, then tests the JSON kind before converting. Strings and objects come
 * back as references into the event's JSON, so they last only as long as it does.
 */
#include "UserEvent.h"

void refuseEvent(std::string why) { throw EventRefused{std::move(why)}; }

const json::Value& UserEvent::field(const char* key) const
{
    const json::Value* f = v_.find(key);
    // refuseEvent never returns, so the dereference below is reached only with a found field.
    if (!f)
        refuseEvent("missing field \"" + std::string(key) + "\"");
    return *f;
}

const std::string& UserEvent::string(const char* key) const
{
    const json::Value& f = field(key);
    if (!f.isString())
        refuseEvent("field \"" + std::string(key) + "\" must be a string");
    return f.asString();
}

double UserEvent::number(const char* key, double lo, double hi) const
{
    const json::Value& f = field(key);
    if (!f.isNumber())
        refuseEvent("field \"" + std::string(key) + "\" must be a number");
    double d = f.asNumber();
    // Both bounds are allowed values: with lo 0 and hi 1, exactly 1 passes.
    if (d < lo || d > hi)
        refuseEvent("field \"" + std::string(key) + "\" is out of range");
    return d;
}

long UserEvent::integer(const char* key) const
{
    const json::Value& f = field(key);
    if (!f.isInteger())
        refuseEvent("field \"" + std::string(key) + "\" must be a whole number");
    return static_cast<long>(f.asNumber());
}

const json::Value& UserEvent::object(const char* key) const
{
    const json::Value& f = field(key);
    if (!f.isObject())
        refuseEvent("field \"" + std::string(key) + "\" must be an object");
    return f;
}
