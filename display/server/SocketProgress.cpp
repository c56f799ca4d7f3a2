#include "server/SocketProgress.h"

// The kernel's own tcp_info: the C library's copy stops before the byte counts.
#include <cstddef>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace display {

std::optional<SocketProgress> socketProgress(int fd)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd, 6 /* IPPROTO_TCP */, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return std::nullopt;
    int waiting = 0;
    if (ioctl(fd, SIOCOUTQ, &waiting) != 0 || waiting < 0)
        return std::nullopt;
    return SocketProgress{info.tcpi_bytes_acked, static_cast<uint64_t>(waiting)};
}

} // namespace display
