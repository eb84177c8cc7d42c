#include "ControlPictures.h"

namespace {

constexpr char16_t kFirstPicture = 0x2400; // SYMBOL FOR NULL; the rest of C0 follows it
constexpr char16_t kDeletePicture = 0x2421; // SYMBOL FOR DELETE

} // namespace

void ShowControlPictures(QString &text)
{
    const qsizetype size = text.size();
    const QChar *chars = text.constData();
    qsizetype i = 0;
    while (i < size && !(chars[i].unicode() < 0x80 && IsShownAsPicture(uchar(chars[i].unicode()))))
        ++i;
    if (i == size)
        return; // nothing to show otherwise: the text is not detached
    QChar *out = text.data();
    for (; i < size; ++i) {
        const char16_t c = out[i].unicode();
        if (c < 0x80 && IsShownAsPicture(uchar(c)))
            out[i] = QChar(c == 0x7F ? kDeletePicture : char16_t(kFirstPicture + c));
    }
}
