#pragma once

#include "TextEncoding.h"

#include <QMenu>

class QActionGroup;

// "编码": which encoding text is read in, one of GBK (checked at the
// start), UTF-8 and Latin-1. Its menuAction() goes into the context menus
// of what it is for.
class EncodingMenu final : public QMenu
{
    Q_OBJECT
    Q_DISABLE_COPY(EncodingMenu)

public:
    // objectNamePrefix names the menu and, followed by the encoding's
    // name, each of its actions.
    EncodingMenu(const QString &objectNamePrefix, QWidget *parent);

    TextEncoding encoding() const { return m_encoding; }
    // Checks the encoding's action; emits encodingChanged when it changes.
    void setEncoding(TextEncoding encoding);

signals:
    void encodingChanged(TextEncoding encoding);

private:
    QActionGroup *m_group;
    TextEncoding m_encoding = TextEncoding::Gbk;
};
