#pragma once

#include <QString>

// No font has a glyph for a control character, and a zero byte does not
// go through the clipboard: the text logs show each control character as
// its picture from Unicode's Control Pictures block ("␀" for NUL, "␇" for
// BEL, "␡" for DEL), one character for one, so columns stay where they
// are. A tab stays a tab; line breaks never reach a line. The pictures'
// glyphs come from a symbol font (fonts-symbola), as CJK fonts lack them.
void ShowControlPictures(QString &text);
// Whether an ASCII byte is shown as a picture.
inline bool IsShownAsPicture(uchar byte)
{
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}
