#include "LinkedFields.h"

#include "AnsiText.h"
#include "EntryField.h"
#include "HexCodec.h"
#include "MessageBox.h"

namespace {

// A text field holds no zero byte: it ends what the field shows.
QString fieldTextOf(QByteArray bytes, TextEncoding encoding)
{
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return TextOfBytes(bytes, encoding);
}

} // namespace

void ConvertTextToHex(const QWidget &window, const EntryField &textField, EntryField &hexField, TextEncoding encoding)
{
    if (window.focusWidget() != &textField)
        return;
    hexField.setText(QString::fromLatin1(HexOfBytes(BytesOfText(textField.text(), encoding))));
}

void ConvertHexToText(const QWidget &window, const EntryField &hexField, EntryField &textField, TextEncoding encoding)
{
    if (window.focusWidget() != &hexField)
        return;
    auto converted = BytesOfHex(AnsiOfText(hexField.text()));
    if (!converted) {
        ShowMessageBox(QStringLiteral("HEX串非法！"), QStringLiteral("提示"), QMessageBox::Information);
        return;
    }
    textField.setText(fieldTextOf(*std::move(converted), encoding));
}

void ShowHexAsText(const EntryField &hexField, EntryField &textField, TextEncoding encoding)
{
    auto converted = BytesOfHex(AnsiOfText(hexField.text()));
    if (converted)
        textField.setText(fieldTextOf(*std::move(converted), encoding));
}
