#include "PatternTrie.h"

#include <algorithm>

namespace {

// A trie node while the trie is built: children as first child and next
// sibling, in the order of the sorted patterns, so in order of byte.
struct BuildNode
{
    std::uint32_t firstChild = 0;
    std::uint32_t lastChild = 0;
    std::uint32_t nextSibling = 0;
    std::int32_t own = PatternTrie::None;
    std::uint8_t byte = 0;
};

} // namespace

PatternTrie::PatternTrie(QList<Pattern> patterns)
{
    std::sort(patterns.begin(), patterns.end(), [](const Pattern &a, const Pattern &b) {
        const int order = a.bytes.compare(b.bytes);
        return order < 0 || (order == 0 && a.number < b.number);
    });
    // Sorted, each pattern shares its longest prefix with the one before: the
    // path to that prefix is kept, and only the rest is new.
    std::vector<BuildNode> built(1);
    std::vector<std::uint32_t> path{0};
    QByteArrayView previous;
    for (const Pattern &pattern : std::as_const(patterns)) {
        const QByteArrayView bytes(pattern.bytes);
        qsizetype shared = 0;
        while (shared < previous.size() && shared < bytes.size() && previous[shared] == bytes[shared])
            ++shared;
        path.resize(std::size_t(shared) + 1);
        for (qsizetype at = shared; at < bytes.size(); ++at) {
            const std::uint32_t parent = path.back();
            const auto added = std::uint32_t(built.size());
            built.push_back({});
            built.back().byte = std::uint8_t(bytes[at]);
            if (built[parent].firstChild == 0)
                built[parent].firstChild = added;
            else
                built[built[parent].lastChild].nextSibling = added;
            built[parent].lastChild = added;
            path.push_back(added);
        }
        BuildNode &end = built[path.back()];
        end.own = std::min(end.own, pattern.number);
        previous = bytes;
    }
    patterns.clear();

    // Breadth-first numbering puts each node's children side by side.
    m_nodes.resize(built.size());
    std::vector<std::uint32_t> order{0};
    order.reserve(built.size());
    m_nodes[0].own = built[0].own;
    for (std::size_t at = 0; at < order.size(); ++at) {
        const BuildNode &from = built[order[at]];
        Node &node = m_nodes[at];
        node.firstChild = std::uint32_t(order.size());
        for (std::uint32_t c = from.firstChild; c != 0; c = built[c].nextSibling) {
            Node &added = m_nodes[order.size()];
            added.byte = built[c].byte;
            added.own = built[c].own;
            order.push_back(c);
            ++node.children;
        }
    }
    built.clear();
    built.shrink_to_fit();

    m_rootStep.assign(256, 0);
    for (std::uint32_t c = m_nodes[0].firstChild; c < m_nodes[0].firstChild + m_nodes[0].children; ++c)
        m_rootStep[m_nodes[c].byte] = c;
    // Failure links in breadth-first order: a node's parent, and every
    // shorter node, already has its own.
    m_nodes[0].inside = m_nodes[0].own;
    for (std::uint32_t parent = 0; parent < m_nodes.size(); ++parent) {
        const Node &from = m_nodes[parent];
        for (std::uint32_t c = from.firstChild; c < from.firstChild + from.children; ++c) {
            Node &node = m_nodes[c];
            node.fail = parent == 0 ? 0 : step(from.fail, node.byte);
            node.inside = std::min(node.own, m_nodes[node.fail].inside);
        }
    }
}

std::uint32_t PatternTrie::child(std::uint32_t node, std::uint8_t byte) const
{
    if (node == 0)
        return m_rootStep[byte];
    const Node &from = m_nodes[node];
    std::uint32_t low = from.firstChild;
    std::uint32_t high = from.firstChild + from.children;
    while (low < high) {
        const std::uint32_t middle = (low + high) / 2;
        if (m_nodes[middle].byte < byte)
            low = middle + 1;
        else
            high = middle;
    }
    return low < from.firstChild + from.children && m_nodes[low].byte == byte ? low : 0;
}

std::uint32_t PatternTrie::step(std::uint32_t node, std::uint8_t byte) const
{
    for (;;) {
        if (const std::uint32_t next = child(node, byte))
            return next;
        if (node == 0)
            return 0;
        node = m_nodes[node].fail;
    }
}

int PatternTrie::lowestContained(QByteArrayView chunk) const
{
    if (isEmpty())
        return None;
    int lowest = None;
    std::uint32_t node = 0;
    for (const char byte : chunk) {
        node = step(node, std::uint8_t(byte));
        lowest = std::min(lowest, m_nodes[node].inside);
    }
    return lowest;
}

int PatternTrie::lowestPrefix(QByteArrayView chunk) const
{
    if (isEmpty())
        return None;
    int lowest = None;
    std::uint32_t node = 0;
    for (const char byte : chunk) {
        node = child(node, std::uint8_t(byte));
        if (node == 0)
            break;
        lowest = std::min(lowest, m_nodes[node].own);
    }
    return lowest;
}

int PatternTrie::lowestWhole(QByteArrayView chunk) const
{
    if (isEmpty())
        return None;
    std::uint32_t node = 0;
    for (const char byte : chunk) {
        node = child(node, std::uint8_t(byte));
        if (node == 0)
            return None;
    }
    return m_nodes[node].own;
}

qint64 PatternTrie::bytesUsed() const
{
    return qint64(m_nodes.capacity() * sizeof(Node) + m_rootStep.capacity() * sizeof(std::uint32_t));
}
