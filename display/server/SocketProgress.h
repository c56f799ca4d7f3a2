#pragma once
// How far the peer of a TCP socket has taken what was written to it, from
// the kernel's own counts: a write stuck behind a reader that stopped taking
// data shows as bytes waiting and no new acknowledgement.

#include <cstdint>
#include <optional>

namespace display {

struct SocketProgress {
    uint64_t acknowledged = 0;  // bytes the peer has acknowledged since the connection opened
    uint64_t waiting = 0;       // bytes written and not yet acknowledged, sent or not
};

// Nothing when the kernel cannot tell (not a TCP socket, closed).
std::optional<SocketProgress> socketProgress(int fd);

} // namespace display
