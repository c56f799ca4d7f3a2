/*
 * Builds the JSON records of an installation, its app openings and its shown alerts, and hands
 * outgoing requests to a queue. The saves and both app-open trackers meet in send(), which notes
 * each request first and enqueues it only once a configuration with a backend address is in place.
 * setApplicationId therefore comes before anything that should reach the network, and what was
 * recorded earlier is not sent afterwards. The installation id starts as one made for the process
 * and may be replaced by the device's own or by one kept in a file, the device's taking
 * precedence.
 */
#include "backend/BackendClient.h"

#include "foundation/BackendUrl.h"
#include "foundation/Settings.h"

#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <system_error>

namespace {

// Used by the destructor alone; replacing or resetting the queue passes a grace of zero instead.
constexpr std::chrono::milliseconds kGraceAtExit(1000);

// Draws two 64-bit words and prints them as 32 hex digits, with hyphens after digits 8, 12, 16 and
// 20.
std::string makeUuidV4()
{
    std::random_device entropy;
    std::mt19937_64 generator((static_cast<uint64_t>(entropy()) << 32) ^ entropy());
    uint64_t high = generator();
    uint64_t low = generator();
    high = (high & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;  // version 4
    low = (low & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;    // RFC 4122 variant
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    // Nibble 0 is the word's most significant: for i = 12 the shift is 60 - 48 = 12, which reaches
    // the version digit, so the third group starts with 4.
    auto put = [&](uint64_t word, int fromNibble, int toNibble) {
        for (int i = fromNibble; i < toNibble; ++i)
            out += hex[(word >> (60 - 4 * i)) & 0xf];
    };
    put(high, 0, 8);
    out += '-';
    put(high, 8, 12);
    out += '-';
    put(high, 12, 16);
    out += '-';
    put(low, 0, 4);
    out += '-';
    put(low, 4, 16);
    return out;
}

// The local static is made on first use and then stays the same, so a reset client gets back the
// id it began with.
const std::string& processInstallationId()
{
    static const std::string id = makeUuidV4();
    return id;
}

// 8-4-4-4-12 hexadecimal digits, as the backend takes them.
bool isUuid(const std::string& text)
{
    // The length check comes first, so the fixed hyphen positions below are known to exist. The
    // version digit is not examined: any UUID in this layout passes.
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Changes A to F only, which is enough for text that isUuid has accepted. Both callers check that
// first.
std::string lowercase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A browser hands its push subscription over as the JSON text of
// PushSubscription.toJSON(); a phone's token is a few raw bytes, which never
// read as such an object.
std::optional<json::Value> subscriptionIn(const std::vector<uint8_t>& tokenData)
{
    // A cheap test on the first byte spares most raw tokens the parse. A token that happens to
    // begin with the byte of '{' fails the parse or the member checks below and is still treated
    // as a token.
    if (tokenData.empty() || tokenData.front() != '{')
        return std::nullopt;
    try {
        json::Value value = json::Value::parse(std::string_view(reinterpret_cast<const char*>(tokenData.data()), tokenData.size()));
        const json::Value* endpoint = value.isObject() ? value.find("endpoint") : nullptr;
        const json::Value* keys = value.isObject() ? value.find("keys") : nullptr;
        if (endpoint && endpoint->isString() && keys && keys->isObject())
            return value;
    } catch (const json::ParseError&) {
    }
    return std::nullopt;
}

// A name the backend takes as a channel: 1 to 100 characters, no control characters.
bool isChannelName(const std::string& name)
{
    if (name.empty())
        return false;
    size_t characters = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f)
            return false;
        // In UTF-8 the control characters U+0080 to U+009F are the byte 0xc2 followed by 0x80 to
        // 0x9f, so the single-byte test above can't see them.
        if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xa0)
            return false;
        // Continuation bytes have the form 10xxxxxx and are skipped, so the limit counts
        // characters and not bytes: "é" is two bytes but counts once.
        if ((c & 0xc0) != 0x80)
            ++characters;
    }
    return characters <= 100;
}

// Refuses control characters, because a line break inside a value would end the header line and
// begin another. An empty value passes.
bool fitsInHeader(const std::string& value)
{
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

std::string redacted(std::string text, const std::string& secret)
{
    // An empty search text is found at every position, so without this return the loop below would
    // never end.
    if (secret.empty())
        return text;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
        text.replace(at, secret.size(), "<client key>");
    return text;
}

// The address as far as the host: paths and credentials stay out of messages.
std::string shownAddress(const std::string& url)
{
    size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url.size() > 40 ? url.substr(0, 40) + "..." : url;
    size_t hostStart = scheme + 3;
    size_t at = url.find('@', hostStart);
    size_t end = url.find_first_of("/?#", hostStart);
    if (at != std::string::npos && (end == std::string::npos || at < end))
        hostStart = at + 1;
    std::string shown = url.substr(0, scheme + 3) + url.substr(hostStart, end == std::string::npos ? std::string::npos : end - hostStart);
    return end == std::string::npos ? shown : shown + "/...";
}

// Appends to a record that keeps its newest BackendClient::kKeptRecords entries.
template <class T>
void keepNewest(std::vector<T>& record, uint64_t& count, T entry)
{
    // Dropping the oldest entry before appending holds the size at the limit while count goes on:
    // after 40 calls the record holds the 9th to the 40th entry and count is 40.
    if (record.size() >= BackendClient::kKeptRecords)
        record.erase(record.begin());
    record.push_back(std::move(entry));
    ++count;
}

} // namespace

// Only the reference to the client is stored here, since the client is still being constructed
// when it creates this object.
Installation::Installation(BackendClient& client) : client_(client), installationId_(processInstallationId()) {}

void Installation::setDeviceTokenFromData(const std::vector<uint8_t>& tokenData)
{
    // A subscription replaces any hex token, so the next save sends webPush alone.
    if (auto subscription = subscriptionIn(tokenData)) {
        webPush_ = std::move(*subscription);
        deviceToken_.clear();
        return;
    }
    static const char* hex = "0123456789abcdef";
    std::string token;
    token.reserve(tokenData.size() * 2);
    for (uint8_t byte : tokenData) {
        // High nibble first, two digits for each byte: 0x0a becomes "0a", so leading zeros are
        // kept.
        token += hex[byte >> 4];
        token += hex[byte & 0xf];
    }
    deviceToken_ = std::move(token);
}

// Needs a channel source to be set, since calling an empty std::function throws; saveInBackground
// checks for that.
json::Value Installation::channels() const
{
    json::Value out = json::Value::array();
    std::set<std::string> seen;
    for (auto& name : channelSource_()) {
        // Only accepted names count towards the limit; invalid and repeated ones are passed over
        // without using up a place.
        if (out.size() == kMaxChannels)
            break;
        if (isChannelName(name) && seen.insert(name).second)
            out.push(name);
    }
    return out;
}

void Installation::saveInBackground()
{
    json::Value body = json::Value::object();
    body.set("installationId", installationId_);
    // What the record leaves out keeps its stored value: a save before the
    // browser's subscription is there does not take it away.
    if (webPush_.isObject())
        body.set("webPush", webPush_);
    else
        body.set("deviceToken", deviceToken_);
    // Without a source the member is left out altogether, whereas a source that gives no usable
    // names sends an empty array.
    if (channelSource_)
        body.set("channels", channels());
    client_.send("/installations", std::move(body));
}

void Installation::clearForTesting()
{
    deviceToken_.clear();
    webPush_ = json::Value();
    channelSource_ = nullptr;
    installationId_ = processInstallationId();
}

BackendClient::BackendClient()
    : installation_(std::make_unique<Installation>(*this)), sender_(makeRequestQueue())
{
}

BackendClient::~BackendClient() { shutdown(kGraceAtExit); }

BackendClient& BackendClient::shared()
{
    static BackendClient client;
    return client;
}

void BackendClient::setApplicationId(std::string applicationId, std::string clientKey, std::string backendUrl)
{
    // Every check that can refuse the arguments runs before the first assignment, so a throw
    // leaves the earlier configuration whole.
    if (!fitsInHeader(applicationId))
        throw std::invalid_argument("backend application id must be letters and digits");
    if (!fitsInHeader(clientKey))
        throw std::invalid_argument("backend client key must be letters and digits");
    std::string base;
    if (!backendUrl.empty()) {
        BackendUrlCheck check = checkBackendUrl(backendUrl);
        // The message shows a shortened address, and the client key is blanked out of the whole
        // text in case the address or the reason contains it.
        if (!check.accepted)
            throw std::invalid_argument(redacted("backend URL " + shownAddress(backendUrl) + " refused: " + check.reason,
                                                 clientKey));
        base = check.base;
    }
    applicationId_ = std::move(applicationId);
    clientKey_ = std::move(clientKey);
    backendUrl_ = std::move(base);
    configured_ = true;
    // An id the device gave comes first: the file is for a device that keeps none.
    if (const std::string& file = Settings::current().device.installationFile; !file.empty() && !deviceIdGiven_)
        useInstallationFile(file);
}

void BackendClient::setDeviceInstallationId(const std::string& id)
{
    if (!isUuid(id))
        return;
    installation_->installationId_ = lowercase(id);
    // Makes a later setApplicationId leave the installation file alone. A refused id returns above
    // and does not set this.
    deviceIdGiven_ = true;
}

void BackendClient::useInstallationFile(const std::filesystem::path& file)
{
    {
        std::ifstream in(file);
        std::string kept;
        // Only the first line is read. A missing file, an empty one or a line that is no UUID
        // falls through to making a new id. The enclosing block closes the file before it is
        // replaced.
        if (in && std::getline(in, kept) && isUuid(kept)) {
            installation_->installationId_ = lowercase(kept);
            return;
        }
    }
    // Written whole beside the file and then moved over it: a run stopped
    // halfway leaves the old file or the new one, never a part.
    const std::string id = makeUuidV4();
    std::filesystem::path partial = file;
    partial += ".partial";
    std::error_code error;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), error);
    {
        std::ofstream out(partial, std::ios::trunc);
        out << id << '\n';
        // Closing flushes the buffered text, so a write that fails only then, on a full disk for
        // example, still shows in the stream state tested next.
        out.close();
        if (!out)
            error = std::make_error_code(std::errc::io_error);
    }
    if (!error)
        std::filesystem::rename(partial, file, error);
    if (error) {
        std::filesystem::remove(partial, error);
        writeBackendWarning("the installation file " + file.string() + " could not be written; this run keeps an id of its own",
                            clientKey_);
        return;
    }
    // Taken over only after the rename succeeded, so an id that could not be stored is not used.
    installation_->installationId_ = id;
}

void BackendClient::handlePush(const json::Value& payload)
{
    if (!payload.isObject())
        return;
    const json::Value* aps = payload.find("aps");
    if (!aps || !aps->isObject())
        return;
    // Either form ends as one pointer to the text: an object is replaced by its "body", which is
    // null when absent and is caught by the next check.
    const json::Value* alert = aps->find("alert");
    if (alert && alert->isObject())
        alert = alert->find("body");
    if (!alert || !alert->isString() || alert->asString().empty())
        return;
    // Recorded before the presenter is asked for, so the alert is counted even when none is set.
    keepNewest(shownPushAlerts_, shownPushCount_, alert->asString());
    if (pushPresenter_)
        pushPresenter_(alert->asString());
}

void BackendClient::trackAppOpenedWithLaunchOptions(const json::Value* launchOptions)
{
    json::Value body = json::Value::object();
    body.set("installationId", installation_->installationId());
    if (launchOptions) {
        // The kind keeps an opening without options apart from one whose options are an empty
        // object.
        keepNewest(appOpens_, appOpenCount_, AppOpen{AppOpen::LaunchOptions, *launchOptions});
        body.set("launchOptions", *launchOptions);
    } else {
        keepNewest(appOpens_, appOpenCount_, AppOpen{AppOpen::NoOptions, json::Value()});
    }
    send("/events/app-open", std::move(body));
}

void BackendClient::trackAppOpenedWithRemoteNotificationPayload(const json::Value& payload)
{
    keepNewest(appOpens_, appOpenCount_, AppOpen{AppOpen::NotificationPayload, payload});
    json::Value body = json::Value::object();
    body.set("installationId", installation_->installationId());
    body.set("payload", payload);
    send("/events/app-open", std::move(body));
}

void BackendClient::send(const std::string& path, json::Value body)
{
    // Recorded ahead of every early return, so offline and unconfigured use can be observed too.
    // The entry holds a copy of the body and none of the headers, so the client key is not put
    // there by this function.
    keepNewest(recordedRequests_, recordedRequestCount_, RecordedRequest{path, body});
    if (!configured_) {
        if (!unconfiguredWarned_) {
            unconfiguredWarned_ = true;
            writeBackendWarning("used before setApplicationId; requests are recorded but not sent", std::string());
        }
        return;
    }
    // An empty address is a valid offline configuration, so unlike the case above it gives no
    // warning.
    if (backendUrl_.empty())
        return;
    OutboundRequest request;
    request.path = path;
    request.http.url = backendUrl_ + path;
    request.http.headers = {
        {"Content-Type", "application/json"},
        {"X-Application-Id", applicationId_},
        {"X-Client-Key", clientKey_},
    };
    request.http.body = body.dump();
    request.secret = clientKey_;
    sender_->enqueue(std::move(request));
}

void BackendClient::shutdown(std::chrono::milliseconds grace) { sender_->shutdown(grace); }

void BackendClient::setRequestQueue(std::unique_ptr<RequestQueue> queue)
{
    // Read while the old queue still exists, because the assignment below destroys it. The new
    // queue must not be null: it is given the policy right away.
    DeliveryPolicy policy = sender_->policy();
    sender_->shutdown(std::chrono::milliseconds(0));
    sender_ = std::move(queue);
    sender_->setPolicy(std::move(policy));
}

void BackendClient::resetForTesting()
{
    sender_->shutdown(std::chrono::milliseconds(0));
    // The fresh queue starts with its own policy; here, unlike in setRequestQueue, the old one is
    // not carried over.
    sender_ = makeRequestQueue();
    configured_ = false;
    unconfiguredWarned_ = false;
    applicationId_.clear();
    clientKey_.clear();
    backendUrl_.clear();
    pushPresenter_ = nullptr;
    appOpens_.clear();
    shownPushAlerts_.clear();
    recordedRequests_.clear();
    appOpenCount_ = shownPushCount_ = recordedRequestCount_ = 0;
    installation_->clearForTesting();
    // Lets the next setApplicationId consult the installation file again.
    deviceIdGiven_ = false;
}
