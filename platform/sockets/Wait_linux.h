#pragma once
// Shared by the socket and listener files of this layer only.

#include <cstdint>

#include "platform/sockets/TcpSocket.h"

namespace platform::sockets {

// The one mapping of errno to Windows Sockets numbers.
int WsaFromErrno(int error);

enum class Wait { Ready, TimedOut, Stopped };
// Waits for events on fd, or for stop (may be null) to be requested.
Wait WaitFor(int fd, short events, uint32_t timeoutMs, const sync::StopRequest* stop);

}  // namespace platform::sockets
