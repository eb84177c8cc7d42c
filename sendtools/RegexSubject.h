#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

/* Bytes as a regular expression reads them: one character a byte, ASCII as
   it is, a byte from 0x80 up as a character of its own in the private use
   area. A pattern is made of the same characters from its text's bytes (a
   Chinese character is its two bytes in a row), so it matches the bytes a
   text field would send; and no byte from 0x80 up has a case, so matching
   case-insensitively folds ASCII letters only, as the literal patterns do. */
QString RegexSubject(QByteArrayView bytes);
// The bytes of a subject's part (a capture), back as they came.
QByteArray BytesOfRegexSubject(QStringView subject);
