#include "Application.h"
#include "CommandLine.h"
#include "Main.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Usage and version then print in a terminal that has no display.
    if (EndsBeforeWindow(argc, argv))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(KESTROVA_VERSION));
    // Lets the desktop match the window to its menu entry, whose name and
    // icon the task bar then shows.
    QGuiApplication::setDesktopFileName(QStringLiteral(KESTROVA_DESKTOP_ID));
    SetUpApplication();
    const CommandLine commandLine = ReadCommandLine(QApplication::arguments());
    if (commandLine.exitCode)
        return *commandLine.exitCode;
    TFrmMain FrmMain;
    FrmMain.show();
    ApplyStartOptions(commandLine.options, FrmMain);
    return QApplication::exec();
}
