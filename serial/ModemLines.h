#pragma once

#include <QSerialPort>
#include <QString>

// The input lines of a serial port as last read: each on, off, or
// unknown where the device cannot report it (a pseudo-terminal, say).
struct ModemLines
{
    enum class State : quint8 {
        Unknown,
        Off,
        On
    };
    State cts = State::Unknown;
    State dsr = State::Unknown;
    State dcd = State::Unknown;
    State ri = State::Unknown;

    static ModemLines of(QSerialPort::PinoutSignals signals_);
    bool operator==(const ModemLines &other) const;
    bool operator!=(const ModemLines &other) const { return !(*this == other); }
};

// "开", "关" or "未知".
QString StateText(ModemLines::State state);
