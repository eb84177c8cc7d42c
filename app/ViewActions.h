#pragma once

class QAction;
class QKeySequence;
class QString;
class QWidget;

// The actions of a list's context menu are the list's own: each with its
// shortcut, which works while the list or a child of it has the focus.
QAction *AddViewAction(QWidget *view, const QString &text, const QKeySequence &shortcut);
QAction *AddViewSeparator(QWidget *view);
