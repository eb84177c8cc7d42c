#pragma once

#include <optional>

class QString;

// The TCP port typed into a page's port field, in the integer syntax of the
// run-time conversions; none for text that is not an integer or a value
// outside 0..65535 (refused rather than wrapped to another port).
std::optional<int> ParsePort(const QString &text);
