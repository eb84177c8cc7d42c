#include "Main.h"

#include "AnsiText.h"
#include "ErrorReport.h"
#include "Exceptions.h"
#include "HexCodec.h"
#include "MessageBox.h"

// Each page's text field and hex field are linked: a change that the user
// makes in one rewrites the other. Only the focused field converts, so the
// field written in return never converts back.

namespace {

void convertTextToHex(const QWidget &window, const EntryField &textField, EntryField &hexField)
{
    if (window.focusWidget() != &textField)
        return;
    hexField.setText(QString::fromLatin1(HexOfBytes(AnsiOfText(textField.text()))));
}

void convertHexToText(const QWidget &window, const EntryField &hexField, EntryField &textField)
{
    if (window.focusWidget() != &hexField)
        return;
    QByteArray bytes;
    try {
        bytes = TextBytesOfHex(AnsiOfText(hexField.text()));
    } catch (const EConvertError &) {
        ShowMessageBox(QStringLiteral("HEX串非法！"), QStringLiteral("提示"), QMessageBox::Information);
        return;
    }
    // A text field holds no zero byte: it ends what the field shows.
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    textField.setText(TextOfAnsi(bytes));
}

} // namespace

void TFrmMain::EdtASCIIChange()
{
    Guarded([this] { convertTextToHex(*this, *EdtASCII, *EdtHEX); });
}

void TFrmMain::EdtHEXChange()
{
    Guarded([this] { convertHexToText(*this, *EdtHEX, *EdtASCII); });
}

void TFrmMain::EdtASCII_ClientChange()
{
    Guarded([this] { convertTextToHex(*this, *EdtASCII_Client, *EdtHex_Client); });
}

void TFrmMain::EdtHex_ClientChange()
{
    Guarded([this] { convertHexToText(*this, *EdtHex_Client, *EdtASCII_Client); });
}
