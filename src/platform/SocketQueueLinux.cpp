// The send queue of a socket (Linux) and the local syslog.
#include "SocketQueue.h"

#include <cerrno>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>

namespace platform {

qint64 unacknowledgedBytes(qintptr socket)
{
    int pending = 0;
    if (::ioctl(static_cast<int>(socket), SIOCOUTQ, &pending) != 0)
        return -1;
    return pending;
}

bool peerHasClosed(qintptr socket)
{
    char byte = 0;
    // MSG_PEEK leaves the byte for the real reader and MSG_DONTWAIT keeps a quiet connection from
    // blocking. Unread data gives 1, so a close behind it shows only once that data is read.
    const ssize_t n = ::recv(static_cast<int>(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Zero is the peer's orderly close; EAGAIN, EWOULDBLOCK and EINTR only mean nothing was
    // learnt, so they leave the peer counted as open.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool socketHasNews(qintptr socket, bool connecting)
{
    pollfd p{static_cast<int>(socket), static_cast<short>(connecting ? POLLOUT : POLLIN), 0};
    // poll reports errors and hang-ups unasked, so a refused connection counts as news although
    // only POLLOUT was requested.
    return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

void localSyslog(const char* message)
{
    static const bool opened = [] {
        ::openlog("kestrad", LOG_PID, LOG_AUTHPRIV);
        return true;
    }();
    (void)opened;
    ::syslog(LOG_AUTHPRIV | LOG_INFO, "%s", message);
}

} // namespace platform
