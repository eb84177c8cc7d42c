#pragma once

#include "SerialSettings.h"
#include "TlsSettings.h"

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// Where --connect connects: the host as it was typed, a dotted IPv4
// address, an IPv6 address (without its brackets) or a name the client page
// looks up itself, and the port.
struct ConnectTarget
{
    QString host;
    quint16 port = 0;
};

// What --serial opens: the port's name or path, and its settings.
struct SerialTarget
{
    QString path;
    SerialSettings settings;
};

// What the command line asks the window to do at start-up: the clicks a
// person would otherwise make each time they test the same device again.
struct StartOptions
{
    // Typed into EdtServerPort before clicking "侦听".
    std::optional<quint16> listenPort;
    // Its host and port typed into EdtRemoteAddress and EdtRemotePort
    // before clicking "连接".
    std::optional<ConnectTarget> connectTo;
    // Typed into EdtUdpPort before clicking "绑定"; the UDP page is shown.
    // 0 binds a port the system picks.
    std::optional<quint16> udpPort;
    // Ticks the echo box of every page that has one: CbReply and CbUdpReply.
    bool echo = false;
    // --tls: the settings the TLS pages of the server page (--listen) and
    // the client page (--connect) take for this run, their switch ticked.
    std::optional<TlsSettings> tls;
    // Opened on the serial page, which is shown.
    std::optional<SerialTarget> serial;
    // Typed into the relay page's 本地端口, 目标地址 and 目标端口 before
    // clicking "开始"; the relay page is shown.
    std::optional<quint16> relayPort;
    std::optional<ConnectTarget> relayTarget;
    // Set on both directions of the relay page's "链路".
    std::optional<int> relayDelayMs;
    std::optional<qint64> relayRate;
};

// The outcome of reading the command line: either the options to apply, or
// the exit code of a program that must end before any window opens.
struct CommandLine
{
    StartOptions options;
    std::optional<int> exitCode;
};

// Reads the program's arguments as main() received them, before the
// QApplication is made, so that answering them needs no display. The options
// that QApplication and its platform plugin take for themselves (-platform,
// -style, -display...) are left to them. --help and --version print to
// standard output and end the process with code 0 on their own; a bad option
// or value is reported on standard error and gives exit code 2.
CommandLine ReadCommandLine(int argc, char *argv[]);

// Carries the options out on the window that CreateMainWindow() made,
// through its pages, exactly as a person would type and click; call it once
// the window has been shown.
void ApplyStartOptions(const StartOptions &options, QWidget &window);
