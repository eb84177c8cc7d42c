/*
 * Numbers peers by address in a run that starts at m_first. The list holds the run in order of
 * meeting and the hash leads from an address to its number, so both must change together. Dropping
 * the oldest moves m_first up by one.
 */
#include "PeerRegistry.h"

PeerRegistry::Peer PeerRegistry::peerOf(const SocketAddress &address)
{
    const auto found = m_peers.constFind(address);
    if (found != m_peers.constEnd())
        return *found;
    // With a capacity of 3 and peers 1 to 3 known, a new one drops peer 1 and gets 2 + 2 = 4. At
    // capacity 0 one peer is still kept.
    if (m_entries.size() >= m_capacity && !m_entries.isEmpty()) {
        m_peers.remove(m_entries.constFirst().address);
        m_entries.removeFirst();
        ++m_first;
        ++m_forgotten;
    }
    const Peer peer = m_first + Peer(m_entries.size());
    m_entries.append({address, 0});
    m_peers.insert(address, peer);
    return peer;
}

std::optional<PeerRegistry::Peer> PeerRegistry::find(const SocketAddress &address) const
{
    const auto found = m_peers.constFind(address);
    if (found == m_peers.constEnd())
        return std::nullopt;
    return *found;
}

void PeerRegistry::clear()
{
    m_first += Peer(m_entries.size());
    m_entries.clear();
    m_peers.clear();
    m_forgotten = 0;
}

qsizetype PeerRegistry::indexOf(Peer peer) const
{
    // The first test keeps the unsigned subtraction from wrapping.
    return peer >= m_first && peer - m_first < Peer(m_entries.size()) ? qsizetype(peer - m_first) : -1;
}

const SocketAddress *PeerRegistry::addressOf(Peer peer) const
{
    const qsizetype index = indexOf(peer);
    return index < 0 ? nullptr : &m_entries.at(index).address;
}

quint32 PeerRegistry::sourceOf(Peer peer) const
{
    const qsizetype index = indexOf(peer);
    return index < 0 ? 0 : m_entries.at(index).source;
}

void PeerRegistry::setSourceOf(Peer peer, quint32 source)
{
    const qsizetype index = indexOf(peer);
    if (index >= 0)
        m_entries[index].source = source;
}

void PeerRegistry::forgetSources()
{
    for (Entry &entry : m_entries)
        entry.source = 0;
}
