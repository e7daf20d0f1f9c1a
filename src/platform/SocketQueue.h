// What a connected stream socket has sent that its peer has not acknowledged
// yet, for senders that keep data until the other side has it.
#pragma once

#include <QtGlobal>

namespace platform {

// Bytes written to the socket that the peer's side has not acknowledged (the
// kernel's send queue); -1 when the system cannot tell.
qint64 unacknowledgedBytes(qintptr socket);

// Whether the peer has closed its side of a connected stream socket (or it
// broke), seen without reading anything.
bool peerHasClosed(qintptr socket);

// Whether a socket has news, seen without waiting: while `connecting`, that
// its connection was made or refused; else that it has data (or a close)
// to read.
bool socketHasNews(qintptr socket, bool connecting);

// Sends to the local syslog, facility authpriv, level info.
void localSyslog(const char* message);

} // namespace platform
