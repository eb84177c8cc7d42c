#pragma once

#include "SocketAddress.h"

#include <QString>

// The two ends of a capture's source as addresses of one family, made from
// the texts the capture gives, "address:port": the peer's and the page's
// own.
//
// An own end bound to every address ("[::]:5000", "0.0.0.0:5000", as a
// UDP page's is) does not say which of them a peer talked to, and the
// capture does not know it per datagram: it becomes the peer's family's
// loopback address when the peer is a loopback one (127.0.0.1 or ::1, what
// such a peer almost always addresses), else the unspecified address of
// the peer's family, and keeps its port either way.
//
// An end that is no address of the other's family becomes a stand-in of
// the same family as the one that is, or IPv4: an unknown own end 0.0.0.0:0
// (or [::]:0), an unknown peer 0.0.0.0 (or ::) with a port made of the
// source's id, 1 to 65535, so that each source stays apart from the others.
struct SourceEnds
{
    SocketAddress peer;
    SocketAddress local;

    static SourceEnds of(quint32 source, const QString &peerText, const QString &localText);
};
