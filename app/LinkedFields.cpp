#include "LinkedFields.h"

#include "AnsiText.h"
#include "EntryField.h"
#include "HexCodec.h"
#include "MessageBox.h"

void ConvertTextToHex(const QWidget &window, const EntryField &textField, EntryField &hexField)
{
    if (window.focusWidget() != &textField)
        return;
    hexField.setText(QString::fromLatin1(HexOfBytes(AnsiOfText(textField.text()))));
}

void ConvertHexToText(const QWidget &window, const EntryField &hexField, EntryField &textField)
{
    if (window.focusWidget() != &hexField)
        return;
    auto converted = BytesOfHex(AnsiOfText(hexField.text()));
    if (!converted) {
        ShowMessageBox(QStringLiteral("HEX串非法！"), QStringLiteral("提示"), QMessageBox::Information);
        return;
    }
    QByteArray bytes = *std::move(converted);
    // A text field holds no zero byte: it ends what the field shows.
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    textField.setText(TextOfAnsi(bytes));
}
