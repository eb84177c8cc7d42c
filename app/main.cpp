#include "Application.h"
#include "Main.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    SetUpApplication();
    TFrmMain FrmMain;
    FrmMain.show();
    return QApplication::exec();
}
