// PushEndpointPolicy, declared with the sender in PushSender.h.
#include "push/PushEndpoint.h"
#include "push/PushSender.h"

#include <algorithm>

namespace backend {

namespace {

// Brings a configured entry to the form parse gives a host, lowercase and without a final dot, so
// that onList can compare exactly. A lone "." is kept, and matches nothing because a parsed name
// never ends in a dot.
std::string normalizedServiceName(std::string_view name) {
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (out.size() > 1 && out.back() == '.') out.pop_back();
    return out;
}

// Expects `host` as parse returns it. Blank entries are skipped, which also keeps front() off an
// empty string. The leading dot takes part in the suffix comparison: ".example.com" matches
// "a.example.com" but not "badexample.com".
bool onList(const std::vector<std::string>& services, const std::string& host) {
    for (const std::string& entry : services) {
        std::string name = normalizedServiceName(entry);
        if (name.empty()) continue;
        if (name.front() == '.') {
            // ".example.com": any name under it, not the name itself.
            if (host.size() > name.size() && host.compare(host.size() - name.size(), name.size(), name) == 0)
                return true;
        } else if (host == name) {
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<std::string> PushEndpointPolicy::defaultPushServices() {
    return {
        "fcm.googleapis.com",
        "android.googleapis.com",
        "updates.push.services.mozilla.com",
        "web.push.apple.com",
        ".push.apple.com",
        ".notify.windows.com",
    };
}

// Checks run from syntax to list, and the first failure gives the reason.
std::optional<std::string> PushEndpointPolicy::refusal(std::string_view endpoint) const {
    std::string why;
    std::optional<PushEndpoint> parsed = PushEndpoint::parse(endpoint, &why);
    if (!parsed) return why;
    std::optional<PushEndpoint> test = loopbackTestService(testPushService);
    // Has to come before the next two checks, which would refuse the test service for its http
    // scheme or its literal address. The whole origin must match, so another port on loopback is
    // still refused.
    if (test && test->origin() == parsed->origin()) return std::nullopt;
    if (parsed->scheme != "https") return "must be https://";
    if (parsed->ipLiteral) return "host " + parsed->host + " is an address, not a push service's name";
    // A configured list replaces the defaults instead of adding to them; a list holding only blank
    // entries therefore admits nothing.
    bool listed = pushServices.empty() ? onList(defaultPushServices(), parsed->host)
                                       : onList(pushServices, parsed->host);
    if (!listed) return "host " + parsed->host + " is not a push service this backend delivers to";
    return std::nullopt;
}

} // namespace backend
