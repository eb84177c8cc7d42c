#pragma once

#include <QLayout>
#include <QPushButton>

// A push button of a send tool, named for finding it, laid into row.
inline QPushButton *AddToolButton(QWidget &tool, QLayout &row, const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption, &tool);
    button->setObjectName(QLatin1String(name));
    row.addWidget(button);
    return button;
}
