#include "Application.h"

#include "DescriptorLimit.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// Every window and box of the program takes the application's icon.
QIcon applicationIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/io.kestrova.Kestrova.png").arg(size), QSize(size, size));
    return icon;
}

// The program speaks Chinese whatever the system's locale, so what Qt draws
// itself (the boxes' buttons, the entry fields' context menus) does too.
void installQtChinese()
{
    auto *translator = new QTranslator(qApp);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace

void SetUpApplication()
{
    RaiseDescriptorLimit();
    QApplication::setWindowIcon(applicationIcon());
    installQtChinese();
    // The window's font is SimSun; machines without it fall back to a CJK font.
    QFont::insertSubstitutions(QStringLiteral("宋体"),
                               {QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                                QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans Mono CJK SC"),
                                QStringLiteral("WenQuanYi Zen Hei")});
}
