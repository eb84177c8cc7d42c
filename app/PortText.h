#pragma once

#include <optional>

class QString;

// The TCP port typed into a page's port field, in the integer syntax of the
// run-time conversions. Text that is not an integer, or a value outside
// 0..65535, is refused with the port message box and gives no port.
std::optional<int> PortOfText(const QString &text);
