#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// What the command line asks the window to do at start-up: the clicks a
// person would otherwise make each time they test the same device again.
struct StartOptions
{
    // Typed into EdtServerPort before clicking "侦听".
    std::optional<QString> listenPort;
    // Typed into EdtRemoteAddress and EdtRemotePort before clicking "连接".
    std::optional<QString> connectAddress;
    std::optional<QString> connectPort;
    // Ticks CbReply.
    bool echo = false;
};

// The outcome of reading the command line: either the options to apply, or
// the exit code of a program that must end before any window opens.
struct CommandLine
{
    StartOptions options;
    std::optional<int> exitCode;
};

// True when the arguments name --help or --version (or their short forms):
// such a command line ends before any window opens, whatever else it holds,
// since those options either print and end or make the line invalid. Needs
// no application object, so it can be asked before one exists.
bool EndsBeforeWindow(int argc, char *argv[]);

// Reads the program's arguments (those Qt has left). --help and --version
// print to standard output and end the process with code 0 on their own; a
// bad option or value is reported on standard error and gives exit code 2.
CommandLine ReadCommandLine(const QStringList &arguments);

// Carries the options out through the window's own controls, found by their
// names, exactly as a person would type and click; call it once the window
// has been shown.
void ApplyStartOptions(const StartOptions &options, QWidget &window);
