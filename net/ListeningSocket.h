#pragma once

#include "SocketError.h"

#include <QtGlobal>

#include <optional>

/* A non-blocking socket of type (SOCK_STREAM, SOCK_DGRAM) bound to port (0:
   one the system picks) on every local IPv4 and IPv6 address: one
   dual-stack IPv6 socket, whose IPv4 peers come as IPv4-mapped addresses;
   or, on a system without IPv6, an IPv4 socket alone. Its descriptor goes
   in fd; a failure closes what it made and names the call that failed.
   SO_REUSEADDR only for a stream: on a datagram socket it would let two
   programs share the port unnoticed. */
std::optional<SocketError> OpenDualStackSocket(int type, quint16 port, int &fd);

// A TCP socket bound as above and listening.
std::optional<SocketError> OpenTcpListener(quint16 port, int &fd);
