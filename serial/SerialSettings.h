#pragma once

#include <QSerialPort>
#include <QString>

#include <optional>

// How a serial port is set: its speed and its framing.
struct SerialSettings
{
    qint32 baudRate = 115200;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;

    // The framing as it is usually written: data bits, parity's letter
    // (N, O, E, M, S) and stop bits, e.g. "8N1", "7E2", "8N1.5".
    QString framingText() const;
    bool operator==(const SerialSettings &other) const;
};

// The framing of framingText(), either case of the parity's letter;
// nothing for anything else.
std::optional<SerialSettings> WithFraming(SerialSettings settings, const QString &framing);
