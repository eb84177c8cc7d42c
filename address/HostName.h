#pragma once

#include <QStringView>

/* Whether text is a host name as RFC 1123 writes one, checked on its ASCII
   (ACE) form, so that an internationalised name such as 例子.测试 counts as
   the xn-- name it is looked up by: labels of letters, digits, hyphens and
   underscores (which many local networks' names carry), 1 to 63 characters
   each and neither starting nor ending with a hyphen, at most 253 characters
   in all, and an optional dot at the end. The last label is never all
   digits, so 127.0.0.256 or 1.2.3 is a mistyped address and not a name.
   Only the syntax: nothing is looked up. */
bool IsHostName(QStringView text);
