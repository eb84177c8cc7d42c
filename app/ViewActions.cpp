/*
 * Creates actions and separators as children of the given view, which deletes them with itself,
 * and adds them in call order.
 */
#include "ViewActions.h"

#include <QAction>
#include <QKeySequence>
#include <QWidget>

QAction *AddViewAction(QWidget *view, const QString &text, const QKeySequence &shortcut)
{
    auto *action = new QAction(text, view);
    action->setShortcut(shortcut);
    // The default context is the whole window, where two lists sharing a shortcut would make it
    // ambiguous.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    view->addAction(action);
    return action;
}

QAction *AddViewSeparator(QWidget *view)
{
    auto *separator = new QAction(view);
    separator->setSeparator(true);
    view->addAction(separator);
    return separator;
}
