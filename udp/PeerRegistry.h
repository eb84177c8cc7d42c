#pragma once

#include "SocketAddress.h"

#include <QHash>
#include <QList>

#include <optional>

/* The peers a page has heard from, each by one number from
   when it was first met for as long as it is known, with the capture's
   source of it. The registry is bounded: a peer beyond its capacity makes it
   forget the peer met longest ago (a flood of forged senders, each of them
   new, would otherwise grow it without end), and it counts those forgotten.
   A number is never given twice, so a number kept from before names no
   other peer. Lookups cost a hash's; forgetting costs constant time. */
class PeerRegistry final
{
public:
    using Peer = quint64;

    explicit PeerRegistry(qsizetype capacity) : m_capacity(capacity) {}

    // The number of address, met now for the first time or again.
    Peer peerOf(const SocketAddress &address);
    // The number of address while it is known, without meeting it.
    std::optional<Peer> find(const SocketAddress &address) const;
    // The address of peer, or nullptr while it is not known (never met, or forgotten).
    const SocketAddress *addressOf(Peer peer) const;
    // The capture's source of peer, 0 until set; peer must be known.
    quint32 sourceOf(Peer peer) const;
    void setSourceOf(Peer peer, quint32 source);
    // Every peer's source is to be found anew (the capture's local end changed).
    void forgetSources();

    qsizetype size() const { return m_entries.size(); }
    qsizetype capacity() const { return m_capacity; }
    // How many peers have been forgotten to keep within the capacity, since
    // the registry was last cleared.
    quint64 forgotten() const { return m_forgotten; }
    // Forgets every peer (the socket has been bound anew); the numbers go on
    // from where they were, so that none is given twice.
    void clear();

private:
    struct Entry
    {
        SocketAddress address;
        quint32 source = 0;
    };
    // m_entries[i] is peer m_first + i: numbers are given in turn and the
    // oldest goes first, so the known ones are always a run.
    qsizetype indexOf(Peer peer) const;

    qsizetype m_capacity;
    QList<Entry> m_entries;
    QHash<SocketAddress, Peer> m_peers;
    Peer m_first = 1;
    quint64 m_forgotten = 0;
};
