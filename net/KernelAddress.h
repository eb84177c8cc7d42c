#pragma once

#include "SocketAddress.h"

#include <sys/socket.h>

// The one place an address meets the system's sockaddr: what accept(),
// getpeername() or recvfrom() filled in, and what connect(), bind() or
// sendto() are given.

// The address in storage, length bytes of it as the system gave them; the
// null address for a family other than IPv4 and IPv6 or a length too short.
SocketAddress SocketAddressOf(const sockaddr_storage &storage, socklen_t length);

// Fills storage with address as a sockaddr_in or sockaddr_in6, and returns
// the length to pass with it; 0, storage all zero, for the null address.
socklen_t ToKernelAddress(const SocketAddress &address, sockaddr_storage &storage);
