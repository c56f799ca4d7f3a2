/*
 * The rules that both kinds of queue share: making a policy usable, choosing the pause between
 * attempts, turning a transport result into a verdict, and writing a warning with its secret
 * blanked out.
 */
#include "backend/RequestQueue.h"

#include <algorithm>
#include <iostream>

DeliveryPolicy DeliveryPolicy::normalised() const
{
    DeliveryPolicy p = *this;
    p.attempts = std::max(p.attempts, 1);
    p.queueCapacity = std::max<size_t>(p.queueCapacity, 1);
    p.timeouts.connect = std::max(p.timeouts.connect, std::chrono::milliseconds(1));
    p.timeouts.total = std::max(p.timeouts.total, std::chrono::milliseconds(1));
    return p;
}

std::chrono::milliseconds DeliveryPolicy::pauseAfter(int attempt) const
{
    if (backoff.empty())
        return std::chrono::milliseconds(0);
    // Attempt 1 takes the first entry, and attempts past the end take the last. With the default
    // 200 and 800 ms, attempts 1, 2 and 3 give 200, 800 and 800. An attempt below 1 counts as 1.
    return backoff[std::min(static_cast<size_t>(std::max(attempt, 1) - 1), backoff.size() - 1)];
}

AttemptVerdict judgeAttempt(const HttpResult& result)
{
    using Kind = AttemptVerdict::Kind;
    switch (result.outcome) {
    case HttpResult::Outcome::Answered: {
        if (result.status >= 200 && result.status < 300)
            return {Kind::Delivered, {}};
        // A browser hides a redirect's status and says so in the detail.
        std::string problem = result.detail.empty() ? "HTTP " + std::to_string(result.status) : result.detail;
        // A 503 or a 429 may pass on a later try. A 404, or a redirect whose status is hidden as
        // 0, ends as Refused.
        bool retry = result.status >= 500 || result.status == 429;
        return {retry ? Kind::Retry : Kind::Refused, problem};
    }
    case HttpResult::Outcome::TimedOut:
        return {Kind::Retry, "timed out"};
    case HttpResult::Outcome::ConnectionFailed:
        return {Kind::Retry, "connection failed: " + result.detail};
    case HttpResult::Outcome::Abandoned:
        return {Kind::Abandoned, {}};
    case HttpResult::Outcome::Failed:
        break;
    }
    return {Kind::Failed, result.detail};
}

void writeBackendWarning(const std::string& line, const std::string& secret)
{
    std::string text = "backend: " + line;
    // An empty string is found at every position, so without this check the loop would never end.
    if (!secret.empty()) {
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
            text.replace(at, secret.size(), "<client key>");
    }
    text += '\n';
    std::cerr << text << std::flush;
}
