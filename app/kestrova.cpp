#include "Application.h"
#include "CloseOnSignals.h"
#include "CommandLine.h"
#include "FirstPaintReport.h"
#include "LingeringClose.h"
#include "MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Named before anything asks: by default Qt takes the name of the file
    // run, and a link by another name would then use a cache folder of its
    // own and never find what an earlier run left in ours. It is also the
    // class of the window's WM_CLASS, which the menu entry's StartupWMClass
    // names.
    QCoreApplication::setApplicationName(QStringLiteral(KESTROVA_APPLICATION_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTROVA_VERSION));
    // Answered before the window's application object exists, which needs a
    // display: usage, version and mistakes print in a terminal without one.
    const CommandLine commandLine = ReadCommandLine(argc, argv);
    if (commandLine.exitCode)
        return *commandLine.exitCode;
    QApplication application(argc, argv);
    ReportFirstPaintIfAsked();
    // Lets the desktop match the window to its menu entry, whose name and
    // icon the task bar then shows.
    QGuiApplication::setDesktopFileName(QStringLiteral(KESTROVA_DESKTOP_ID));
    SetUpApplication();

    std::unique_ptr<QWidget> FrmMain = CreateMainWindow();
    CloseOnSignals closeOnSignals(FrmMain.get());
    FrmMain->show();
    ApplyStartOptions(commandLine.options, *FrmMain);
    // A signal that came while a box of the start-up was open has closed
    // the window already: no loop is left to run.
    const int exitCode = FrmMain->isVisible() ? QApplication::exec() : 0;
    // Closing the window handed the bytes still queued for peers over to
    // lingering closes: the program ends once they have gone out.
    LingeringClose::drainAll();
    FrmMain.reset();
    // Anything left by the window's destruction must not end as if complete.
    LingeringClose::abortAll();
    return closeOnSignals.exitStatus(exitCode);
}
