#pragma once

#include "SocketAddress.h"

#include <QString>

#include <optional>

/* The address as typed into a page, when it is one: IPv4 as inet_addr
   reads it, as the components always have (dotted decimal, also in its
   short, octal and hex forms), or IPv6, bare or in brackets as in a URL,
   given port. Anything else is a name to look up. */
std::optional<SocketAddress> TypedAddressOf(const QString &text, quint16 port);
