#include "PatternTrie.h"

#include <algorithm>
#include <bitset>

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

PatternTrie::PatternTrie(QList<Pattern> patterns, Use use)
{
    if (use == Use::Anywhere) {
        qsizetype shortest = 32;
        for (const Pattern &pattern : std::as_const(patterns))
            shortest = std::min(shortest, pattern.bytes.size());
        if (shortest >= 4) {
            m_window = shortest;
            const auto farthest = std::uint8_t(m_window - 2);
            const qint64 blocks = qint64(patterns.size()) * (m_window - 2);
            int bits = 10;
            while (bits < 18 && (qint64(1) << bits) < 8 * blocks)
                ++bits;
            m_shiftDrop = 32 - bits;
            m_shift.assign(std::size_t(1) << bits, farthest);
            for (const Pattern &pattern : std::as_const(patterns)) {
                const auto *bytes = reinterpret_cast<const std::uint8_t *>(pattern.bytes.constData());
                for (qsizetype at = 0; at + 3 <= m_window; ++at) {
                    std::uint8_t &shift = m_shift[blockHash(bytes[at], bytes[at + 1], bytes[at + 2])];
                    shift = std::min(shift, std::uint8_t(m_window - 3 - at));
                }
            }
            // A table where most blocks stop the window saves nothing.
            const auto stopping = std::count_if(m_shift.begin(), m_shift.end(),
                                                [farthest](std::uint8_t shift) { return shift < farthest; });
            if (stopping > qsizetype(m_shift.size() / 4))
                m_shift = {};
        }
        // Read by the scan without the window, and by the window where it stops.
        m_starts.assign(std::size_t(1) << (StartBits - 6), 0);
        for (const Pattern &pattern : std::as_const(patterns)) {
            const auto *bytes = reinterpret_cast<const std::uint8_t *>(pattern.bytes.constData());
            if (pattern.bytes.size() < 3) {
                m_shortStart[bytes[0]] = true;
                continue;
            }
            const std::uint32_t hash = startHash(bytes[0], bytes[1], bytes[2]);
            m_starts[hash >> 6] |= std::uint64_t(1) << (hash & 63);
        }
        // An index that lets more than one place in sixteen through saves
        // little over the scan with failure links.
        qint64 marked = 0;
        for (const std::uint64_t word : m_starts)
            marked += std::bitset<64>(word).count();
        for (const bool mark : m_shortStart)
            marked += mark ? (qint64(1) << StartBits) / 256 : 0;
        if (marked > (qint64(1) << StartBits) / 16)
            m_starts = {};
    }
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

    m_rootChild.assign(256, 0);
    for (std::uint32_t c = m_nodes[0].firstChild; c < m_nodes[0].firstChild + m_nodes[0].children; ++c)
        m_rootChild[m_nodes[c].byte] = c;
    if (use == Use::FromStart)
        return;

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

    // The tables: a node's failure link is shallower, so earlier, and its
    // row is there when the node's own is made.
    std::uint8_t byteOf[257] = {};
    for (std::size_t at = 1; at < m_nodes.size(); ++at) {
        const std::uint8_t byte = m_nodes[at].byte;
        if (m_column[byte] == 0) {
            m_column[byte] = std::uint16_t(m_columns);
            byteOf[m_columns++] = byte;
        }
    }
    m_denseNodes = std::uint32_t(
        std::clamp<qint64>(DenseBytes / qint64(m_columns * sizeof(std::uint32_t)), 1, qint64(m_nodes.size())));
    m_dense.assign(std::size_t(m_denseNodes) * m_columns, 0);
    for (std::uint32_t node = 0; node < m_denseNodes; ++node) {
        std::uint32_t *row = &m_dense[std::size_t(node) * m_columns];
        const std::uint32_t *failRow = &m_dense[std::size_t(m_nodes[node].fail) * m_columns];
        for (std::uint32_t column = 1; column < m_columns; ++column) {
            const std::uint32_t next = child(node, byteOf[column]);
            row[column] = next == 0 && node != 0            ? failRow[column]
                : next != 0 && m_nodes[next].inside != None ? next | FoundFlag
                                                            : next;
        }
    }
}

std::uint32_t PatternTrie::child(std::uint32_t node, std::uint8_t byte) const
{
    if (node == 0)
        return m_rootChild[byte];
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
        if (node < m_denseNodes)
            return m_dense[std::size_t(node) * m_columns + m_column[byte]] & ~FoundFlag;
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
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(chunk.data());
    const qsizetype size = chunk.size();
    qint64 budget = 4 * qint64(size) + 256;
    int lowest = None;
    if (!m_shift.empty()) {
        // Each move waits for the table's answer to the one before: eight
        // windows over eight stretches of the chunk move side by side, so
        // their waits overlap. A window's stretch holds the places of its
        // last block; the walks from a window's start may run past it.
        constexpr int Windows = 8;
        const qsizetype last = m_window - 3; // where the window's last block starts in it
        const qsizetype blocks = size - 3 + 1 - last; // the places a last block can be at
        if (blocks <= 0)
            return lowest;
        qsizetype at[Windows];
        qsizetype end[Windows];
        for (int k = 0; k < Windows; ++k) {
            at[k] = last + blocks * k / Windows;
            end[k] = last + blocks * (k + 1) / Windows;
        }
        for (bool moving = true; moving;) {
            moving = false;
            for (int k = 0; k < Windows; ++k) {
                if (at[k] >= end[k])
                    continue;
                moving = true;
                if (const std::uint8_t shift = m_shift[blockHash(bytes[at[k]], bytes[at[k] + 1], bytes[at[k] + 2])]) {
                    at[k] += shift;
                    continue;
                }
                // The window's last block may end a pattern: only where its
                // first bytes may start one is the trie walked down.
                const qsizetype start = at[k] - last;
                if ((m_starts.empty() || mayStartAt(bytes, size, start))
                    && !walkFrom(bytes, size, start, lowest, budget))
                    return lowestByLinks(chunk);
                ++at[k];
            }
        }
        return lowest;
    }
    if (m_starts.empty())
        return lowestByLinks(chunk);
    for (qsizetype at = 0; at < size; ++at) {
        if (mayStartAt(bytes, size, at) && !walkFrom(bytes, size, at, lowest, budget))
            return lowestByLinks(chunk);
    }
    return lowest;
}

bool PatternTrie::mayStartAt(const std::uint8_t *bytes, qsizetype size, qsizetype at) const
{
    if (m_shortStart[bytes[at]])
        return true;
    if (at + 2 >= size)
        return false;
    const std::uint32_t hash = startHash(bytes[at], bytes[at + 1], bytes[at + 2]);
    return m_starts[hash >> 6] >> (hash & 63) & 1;
}

bool PatternTrie::walkFrom(const std::uint8_t *bytes, qsizetype size, qsizetype at, int &lowest, qint64 &budget) const
{
    std::uint32_t node = 0;
    for (qsizetype next = at; next < size; ++next) {
        node = child(node, bytes[next]);
        if (node == 0)
            return true;
        lowest = std::min(lowest, m_nodes[node].own);
        if (--budget < 0)
            return false;
    }
    return true;
}

int PatternTrie::lowestByLinks(QByteArrayView chunk) const
{
    int lowest = None;
    std::uint32_t node = 0;
    for (const char byte : chunk) {
        // Most steps are in the tables, and most land where no pattern ends:
        // the node itself is only read when its flag says one does.
        if (node < m_denseNodes) {
            const std::uint32_t next = m_dense[std::size_t(node) * m_columns + m_column[std::uint8_t(byte)]];
            node = next & ~FoundFlag;
            if (next & FoundFlag)
                lowest = std::min(lowest, m_nodes[node].inside);
        } else {
            node = step(node, std::uint8_t(byte));
            lowest = std::min(lowest, m_nodes[node].inside);
        }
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
    return qint64(m_nodes.capacity() * sizeof(Node)
                  + (m_dense.capacity() + m_rootChild.capacity()) * sizeof(std::uint32_t)
                  + m_starts.capacity() * sizeof(std::uint64_t) + m_shift.capacity());
}
