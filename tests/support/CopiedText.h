#pragma once

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>

// What Ctrl+C in the widget puts on the clipboard; empty when it puts
// nothing there.
inline QString copied(QWidget &widget)
{
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&widget, Qt::Key_C, Qt::ControlModifier);
    return QGuiApplication::clipboard()->text();
}
