#pragma once

#include "LogSearch.h"
#include "LogView.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

// A log view's find bar as a person uses it: its modes, its fields, and a
// search typed and started from the keyboard.
namespace FindBarKeys {

constexpr int Text = 0;
constexpr int Hex = 1;

inline QLineEdit *findText(const LogView &view)
{
    return view.findChild<QLineEdit *>(QStringLiteral("FindText"));
}

inline QString findStatus(const LogView &view)
{
    return view.findChild<QLabel *>(QStringLiteral("FindStatus"))->text();
}

inline LogSearch *searchOf(const LogView &view)
{
    return view.findChild<LogSearch *>();
}

// Ctrl+F, the pattern, the mode, then Enter (Shift+Enter backwards); waits
// for the search to end when it started one.
inline bool find(LogView &view, const QString &pattern, int mode, bool backwards = false)
{
    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    QLineEdit *text = findText(view);
    if (!text || !text->hasFocus())
        return false;
    view.findChild<QComboBox *>(QStringLiteral("FindMode"))->setCurrentIndex(mode);
    text->setText(pattern);
    QSignalSpy finished(searchOf(view), &LogSearch::finished);
    QTest::keyClick(text, Qt::Key_Return, backwards ? Qt::ShiftModifier : Qt::NoModifier);
    return !searchOf(view)->isRunning() || finished.wait(10000);
}

} // namespace FindBarKeys
