/*
 * Builds a checkable action per encoding in an exclusive group and brings both a user's click and
 * a call from code to setEncoding, which checks the matching action and emits encodingChanged only
 * when the value differs.
 */
#include "EncodingMenu.h"

#include <QAction>
#include <QActionGroup>

EncodingMenu::EncodingMenu(const QString &objectNamePrefix, QWidget *parent)
    : QMenu(QStringLiteral("编码"), parent), m_group(new QActionGroup(this))
{
    setObjectName(objectNamePrefix);
    menuAction()->setObjectName(objectNamePrefix + QStringLiteral("Action"));
    for (TextEncoding encoding : {TextEncoding::Gbk, TextEncoding::Utf8, TextEncoding::Latin1}) {
        QAction *action = addAction(NameOfEncoding(encoding));
        action->setObjectName(objectNamePrefix + NameOfEncoding(encoding));
        action->setCheckable(true);
        action->setChecked(encoding == m_encoding);
        action->setData(int(encoding));
        m_group->addAction(action);
        connect(action, &QAction::triggered, this, [this, encoding] { setEncoding(encoding); });
    }
}

void EncodingMenu::setEncoding(TextEncoding encoding)
{
    // setChecked emits toggled, not triggered, so checking an action here does not lead back into
    // this method.
    for (QAction *action : m_group->actions()) {
        if (action->data().toInt() == int(encoding))
            action->setChecked(true);
    }
    if (encoding == m_encoding)
        return;
    m_encoding = encoding;
    emit encodingChanged(encoding);
}
