// Saves a picture of the window with each page and each of its inner tabs
// in front, one PNG each, into the folder given: run before and after a
// change to the window's make-up and compare them pixel by pixel.
#include "Application.h"
#include "MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: page_shots FOLDER\n");
        return 2;
    }
    SetUpApplication();
    QStandardPaths::setTestModeEnabled(true);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    folder.mkpath(QStringLiteral("."));
    const auto window = CreateMainWindow();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return 1;
    auto *outer = window->findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    int saved = 0;
    for (int page = 0; page < outer->count(); ++page) {
        outer->setCurrentIndex(page);
        const auto inners = outer->widget(page)->findChildren<QTabWidget *>();
        for (QTabWidget *inner : inners) {
            // A tab widget inside another one's tab shows with that tab in front.
            for (QWidget *w = inner; w != outer; w = w->parentWidget()) {
                auto *around =
                    qobject_cast<QTabWidget *>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr);
                if (around && around->indexOf(w) >= 0)
                    around->setCurrentWidget(w);
            }
            for (int tab = 0; tab < inner->count(); ++tab) {
                inner->setCurrentIndex(tab);
                QTest::qWait(50);
                const QString name = QStringLiteral("%1-%2-%3.png").arg(page).arg(inner->objectName()).arg(tab);
                if (!window->grab().save(folder.filePath(name)))
                    return 1;
                ++saved;
            }
            inner->setCurrentIndex(0);
        }
    }
    outer->setCurrentIndex(0);
    std::printf("%d pictures in %s\n", saved, qPrintable(folder.absolutePath()));
    return 0;
}
