#pragma once

#include "SocketError.h"

#include <QtGlobal>

#include <optional>

/* A non-blocking TCP socket listening on port (0: one the system picks) on
   every local IPv4 and IPv6 address: one dual-stack IPv6 socket, whose IPv4
   clients come as IPv4-mapped addresses; or, on a system without IPv6, an
   IPv4 socket alone. Its descriptor goes in fd; a failure closes what it
   made and names the call that failed. */
std::optional<SocketError> OpenTcpListener(quint16 port, int &fd);
