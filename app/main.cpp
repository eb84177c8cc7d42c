#include "Application.h"
#include "CloseOnSignals.h"
#include "LingeringClose.h"
#include "Main.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    SetUpApplication();
    int exitCode = 0;
    {
        TFrmMain FrmMain;
        CloseOnSignals closeOnSignals(&FrmMain);
        FrmMain.show();
        exitCode = QApplication::exec();
        // Closing the window handed the bytes still queued for peers over to
        // lingering closes: the program ends once they have gone out.
        LingeringClose::drainAll();
    }
    // Anything left by the window's destruction must not end as if complete.
    LingeringClose::abortAll();
    return exitCode;
}
