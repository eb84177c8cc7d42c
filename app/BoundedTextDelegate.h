#pragma once

#include <QStyledItemDelegate>

/* Shows a cell's text cut to its first ShownChars characters and "…": a
   view shapes the whole of a cell's text to elide it, and a preset of
   10 MB would hold the window for seconds each time it is drawn. The
   model's value stays whole; the editor gets all of it. */
class BoundedTextDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY(BoundedTextDelegate)

public:
    static constexpr int ShownChars = 256;

    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant &value, const QLocale &locale) const override;
};
