/*
 * Cuts only string values, so 257 characters show as 256 and an ellipsis, and leaves other types
 * to the base class.
 */
#include "BoundedTextDelegate.h"

QString BoundedTextDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text.size() > ShownChars)
            return text.left(ShownChars) + QChar(0x2026);
    }
    return QStyledItemDelegate::displayText(value, locale);
}
