/*
 * Turns a port's framing into text and reads such text back. Both directions use the same two
 * tables, where a parity and its letter share an index. Baud rate and flow control have no part in
 * the text, and WithFraming() hands them back as they came.
 */
#include "SerialSettings.h"

#include <QRegularExpression>

#include <cstring>

namespace {
// A parity added here also needs its place in parities, the loop's bound in parityLetter() and the
// pattern in WithFraming().
constexpr char parityLetters[] = "NOEMS";
constexpr QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
                                            QSerialPort::MarkParity, QSerialPort::SpaceParity};

QChar parityLetter(QSerialPort::Parity parity)
{
    for (int i = 0; i < 5; ++i) {
        if (parities[i] == parity)
            return QLatin1Char(parityLetters[i]);
    }
    return u'?';
}

QString stopBitsText(QSerialPort::StopBits stopBits)
{
    switch (stopBits) {
    case QSerialPort::OneStop:
        return QStringLiteral("1");
    case QSerialPort::OneAndHalfStop:
        return QStringLiteral("1.5");
    case QSerialPort::TwoStop:
        return QStringLiteral("2");
    }
    return QStringLiteral("?");
}
} // namespace

QString SerialSettings::framingText() const
{
    // The enum's values are the bit counts themselves, so Data7 gives "7".
    return QString::number(int(dataBits)) + parityLetter(parity) + stopBitsText(stopBits);
}

bool SerialSettings::operator==(const SerialSettings &other) const
{
    return baudRate == other.baudRate && dataBits == other.dataBits && parity == other.parity
        && stopBits == other.stopBits && flowControl == other.flowControl;
}

std::optional<SerialSettings> WithFraming(SerialSettings settings, const QString &framing)
{
    // For "8N1.5" the alternative 1 matches first, fails at the end anchor, and 1\.5 is tried
    // next.
    static const QRegularExpression form(QStringLiteral("^([5-8])([NOEMS])(1|1\\.5|2)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(framing);
    if (!match.hasMatch())
        return std::nullopt;
    settings.dataBits = QSerialPort::DataBits(match.captured(1).toInt());
    const char letter = match.captured(2).toUpper().at(0).toLatin1();
    // The pattern admits only letters of the table, so strchr() finds one: "7e2" gives E, index 2,
    // EvenParity.
    settings.parity = parities[std::strchr(parityLetters, letter) - parityLetters];
    const QString stop = match.captured(3);
    settings.stopBits = stop == QLatin1String("1") ? QSerialPort::OneStop
        : stop == QLatin1String("2")               ? QSerialPort::TwoStop
                                                   : QSerialPort::OneAndHalfStop;
    return settings;
}
