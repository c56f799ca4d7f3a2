#pragma once
// What the client's and the operator's bodies must be: each parse answers the
// stored form, or throws BadRequest naming the field and the form it needs, so
// nothing is stored from a body that is wrong anywhere.

#include "storage/Store.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace backend {

struct PushEndpointPolicy;

class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Channel names: 1 to 100 characters, no control characters.
bool isChannelName(std::string_view name);

// POST /installations. The endpoint of a subscription must be one the policy
// lets the service deliver to.
InstallationUpdate parseInstallation(std::string_view body, const PushEndpointPolicy& policy);
// POST /events/app-open.
AppOpen parseAppOpen(std::string_view body);

// POST /push: the alert (at most 1,024 bytes, so the encrypted message stays
// within what push services take) and the channel (none: everyone).
struct PushOrder {
    std::string alert;
    std::optional<std::string> channel;
    std::string payloadJson;  // the notification dictionary the phone receives
};
inline constexpr size_t kMaxAlertBytes = 1024;
PushOrder parsePushOrder(std::string_view body);

} // namespace backend
