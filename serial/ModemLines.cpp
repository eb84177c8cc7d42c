/*
 * Turns the port's pinout flags into line states, and states into display text. Flags give only On
 * or Off; Unknown comes from a default ModemLines, which SerialLink sets when the lines cannot be
 * read.
 */
#include "ModemLines.h"

namespace {
ModemLines::State stateOf(QSerialPort::PinoutSignals signals_, QSerialPort::PinoutSignal line)
{
    return signals_.testFlag(line) ? ModemLines::State::On : ModemLines::State::Off;
}
} // namespace

ModemLines ModemLines::of(QSerialPort::PinoutSignals signals_)
{
    // Must follow the order of the members: all four share one type, so a swap would still
    // compile.
    return {stateOf(signals_, QSerialPort::ClearToSendSignal), stateOf(signals_, QSerialPort::DataSetReadySignal),
            stateOf(signals_, QSerialPort::DataCarrierDetectSignal),
            stateOf(signals_, QSerialPort::RingIndicatorSignal)};
}

bool ModemLines::operator==(const ModemLines &other) const
{
    return cts == other.cts && dsr == other.dsr && dcd == other.dcd && ri == other.ri;
}

QString StateText(ModemLines::State state)
{
    switch (state) {
    case ModemLines::State::On:
        return QStringLiteral("开");
    case ModemLines::State::Off:
        return QStringLiteral("关");
    case ModemLines::State::Unknown:
        break;
    }
    return QStringLiteral("未知");
}
