#include "Application.h"

#include "DescriptorLimit.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Every window and box of the program takes the application's icon.
QIcon applicationIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/io.kestrova.Kestrova.png").arg(size), QSize(size, size));
    return icon;
}

/* Received chunks are as large as what was waiting (megabytes under load)
   and, while logged, live until the capture's writer has written them. By
   default the C library maps each large one afresh and gives freed memory
   back at once, so every chunk's receive faulted in and zeroed new pages:
   about a third of the GUI thread's time at full speed. Kept in the heap,
   freed chunks are reused; what the heap may keep is bounded by the
   capture's queue and the send queues' budget, and once the send queues
   have drained their pages go back to the system (SendBudget). */
void reuseFreedMemory()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
}

} // namespace

// The program speaks Chinese whatever the system's locale, so what Qt draws
// itself (the boxes' buttons, the entry fields' context menus) does too.
void InstallQtChinese()
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

void SetUpApplication()
{
    reuseFreedMemory();
    RaiseDescriptorLimit();
    QApplication::setWindowIcon(applicationIcon());
    InstallQtChinese();
    // What Qt words by locale rather than by translation, such as the types
    // of files in the file dialog, in Chinese too.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // The window's font is SimSun; machines without it fall back to a CJK font.
    QFont::insertSubstitutions(QStringLiteral("宋体"),
                               {QStringLiteral("SimSun"), QStringLiteral("NSimSun"), QStringLiteral("Noto Sans CJK SC"),
                                QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("WenQuanYi Zen Hei")});
}
