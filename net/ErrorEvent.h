#pragma once

#include <QMetaType>

// The kind of failure that a socket component's error event reports.
enum TErrorEvent {
    eeGeneral,
    eeSend,
    eeReceive,
    eeConnect,
    eeDisconnect,
    eeAccept,
    eeLookup
};

Q_DECLARE_METATYPE(TErrorEvent)
