/*
 * Shortens, formats and colours the cells of a list as they are drawn, leaving the model's values
 * alone.
 */
#include "ToolsCellDelegate.h"

#include "PresetsModel.h"

#include <QColor>

QString ToolsCellDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        if (text.size() > ShownChars)
            return text.left(ShownChars) + QChar(0x2026);
        return text;
    }
    // Without the locale, which could group the digits: 12345 as 12,345.
    case QMetaType::LongLong:
    case QMetaType::Int:
        return QString::number(value.toLongLong());
    default:
        return QStyledItemDelegate::displayText(value, locale);
    }
}

void ToolsCellDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // The base class fills the background from the model, so the red must come after it.
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.data(PresetsModel::InvalidRole).toBool())
        option->backgroundBrush = QColor(255, 200, 200);
}
