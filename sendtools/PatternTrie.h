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
   in one pass over the chunk, whatever the number of patterns. Built once;
   read from any thread. */
class PatternTrie final
{
public:
    struct Pattern
    {
        QByteArray bytes; // never empty
        int number;
    };

    static constexpr int None = INT32_MAX;

    PatternTrie() = default;
    explicit PatternTrie(QList<Pattern> patterns);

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

    // The child of node for byte, or 0 (the root is never a child).
    std::uint32_t child(std::uint32_t node, std::uint8_t byte) const;
    // The node after node on byte, following failure links.
    std::uint32_t step(std::uint32_t node, std::uint8_t byte) const;

    std::vector<Node> m_nodes;
    // The root's children by byte: most steps of a scan start at the root.
    std::vector<std::uint32_t> m_rootStep;
};
