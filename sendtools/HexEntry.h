#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Hex typed into a send tool (a preset, a rule): pairs of hex digits, either
// case, blanks allowed between them. Nothing for anything else, an odd digit
// included: a tool never sends a guess.
std::optional<QByteArray> BytesOfHexEntry(const QString &text);
