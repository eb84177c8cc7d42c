#include "Application.h"

#include <QApplication>
#include <QFont>

void SetUpApplication()
{
    QApplication::setApplicationDisplayName(QStringLiteral("KestrovaGPRS测试"));
    // The window's font is SimSun; machines without it fall back to a CJK font.
    QFont::insertSubstitutions(QStringLiteral("宋体"),
                               {QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                                QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans Mono CJK SC"),
                                QStringLiteral("WenQuanYi Zen Hei")});
}
