#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <vector>

/* A trie over byte patterns, each with a number (its rule's place; the
   lowest wins), laid out for reading: nodes in breadth-first order, each
   node's children next to each other and sorted by byte, so a step is a
   binary search and a node costs about 20 bytes. With its failure links
   (Aho–Corasick) it finds the lowest-numbered pattern anywhere in a chunk
   in one pass over the chunk, whatever the number of patterns. A scan
   spends most steps near the root, so the shallowest nodes (up to
   DenseBytes of them) also get a table of their next node for each byte
   that occurs in any pattern, failure links already followed: one look-up
   a byte there. Faster still, and first: an index of the patterns' first
   three bytes (their first byte for shorter ones) picks the places where
   a pattern may start, and only there the trie is walked down; should that
   walking cost more than a few steps a byte (many patterns sharing long
   starts with the chunk), the scan with failure links takes over, so a
   chunk never costs more than a bounded number of steps a byte. When
   every pattern has four bytes or more, a window as long as the shortest
   one moves along the chunk by as much as its last three bytes allow
   (Wu–Manber), looking at a few of the chunk's bytes instead of each;
   where it stops, the index of first bytes says whether the trie is walked
   down from the window's start.
   Built once; read from any thread. */
class PatternTrie final
{
public:
    struct Pattern
    {
        QByteArray bytes; // never empty
        int number;
    };

    static constexpr int None = INT32_MAX;
    // What the tables of the shallowest nodes may take.
    static constexpr qint64 DenseBytes = 4 << 20;
    enum class Use {
        FromStart, // prefixes and whole chunks only
        Anywhere // also patterns anywhere in a chunk: failure links and tables
    };

    PatternTrie() = default;
    PatternTrie(QList<Pattern> patterns, Use use);

    bool isEmpty() const { return m_nodes.size() <= 1; }
    // The lowest number among the patterns found anywhere in chunk, the
    // chunk starts with, or the chunk is: None when there is none.
    int lowestContained(QByteArrayView chunk) const;
    int lowestPrefix(QByteArrayView chunk) const;
    int lowestWhole(QByteArrayView chunk) const;
    // Nodes and their bytes: what the trie holds in memory.
    qint64 bytesUsed() const;

private:
    struct Node
    {
        std::uint32_t firstChild = 0;
        std::uint32_t fail = 0;
        std::int32_t own = None; // the lowest pattern ending here
        std::int32_t inside = None; // the lowest ending here or at any suffix of this node's bytes
        std::uint16_t children = 0;
        std::uint8_t byte = 0;
    };

    int lowestByLinks(QByteArrayView chunk) const;
    // Lowers lowest to the patterns that start at at; false once the
    // budget of steps is spent.
    bool walkFrom(const std::uint8_t *bytes, qsizetype size, qsizetype at, int &lowest, qint64 &budget) const;
    // Whether the index of first bytes lets a pattern start at at.
    bool mayStartAt(const std::uint8_t *bytes, qsizetype size, qsizetype at) const;
    std::uint32_t blockHash(std::uint8_t a, std::uint8_t b, std::uint8_t c) const
    {
        return ((std::uint32_t(a) | std::uint32_t(b) << 8 | std::uint32_t(c) << 16) * 2246822519u) >> m_shiftDrop;
    }
    static std::uint32_t startHash(std::uint8_t a, std::uint8_t b, std::uint8_t c)
    {
        return ((std::uint32_t(a) | std::uint32_t(b) << 8 | std::uint32_t(c) << 16) * 2654435761u) >> (32 - StartBits);
    }

    static constexpr int StartBits = 20;

    // The child of node for byte, or 0 (the root is never a child).
    std::uint32_t child(std::uint32_t node, std::uint8_t byte) const;
    // The node after node on byte, following failure links.
    std::uint32_t step(std::uint32_t node, std::uint8_t byte) const;

    std::vector<Node> m_nodes;
    // Each byte's column in the tables: 0 for the bytes no pattern has
    // (they always lead back to the root).
    std::uint16_t m_column[256] = {};
    std::uint32_t m_columns = 1;
    std::uint32_t m_denseNodes = 0;
    // m_denseNodes rows of m_columns: the next node, FoundFlag set when a
    // pattern ends there (or at a suffix of it).
    std::vector<std::uint32_t> m_dense;
    static constexpr std::uint32_t FoundFlag = 0x80000000u;
    std::vector<std::uint32_t> m_rootChild;
    // Where a pattern may start: the hashes of the first three bytes of the
    // patterns that have three, and the first bytes of those that do not.
    std::vector<std::uint64_t> m_starts;
    bool m_shortStart[256] = {};
    // How far the window may move on the hash of its last three bytes, and
    // its length; empty when some pattern is shorter than four bytes.
    std::vector<std::uint8_t> m_shift;
    qsizetype m_window = 0;
    // The table has 2^(32 - m_shiftDrop) entries: eight a block of the
    // patterns', so a few rules' table stays in the nearest cache.
    int m_shiftDrop = 32;
};
