// The start-up bench's reference: a minimal Qt Widgets window of the main
// window's size, a QMainWindow holding a QTabWidget with two QPlainTextEdit.
// It reports its first painted frame through the same code as Kestrova.
#include "FirstPaintReport.h"

#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTabWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    ReportFirstPaintIfAsked();
    QMainWindow window;
    auto *tabs = new QTabWidget(&window);
    tabs->addTab(new QPlainTextEdit(tabs), QStringLiteral("接收"));
    tabs->addTab(new QPlainTextEdit(tabs), QStringLiteral("发送"));
    window.setCentralWidget(tabs);
    window.resize(536, 440);
    window.show();
    return QApplication::exec();
}
