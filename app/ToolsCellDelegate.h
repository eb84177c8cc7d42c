#pragma once

#include <QStyledItemDelegate>

/* How a send tool's list draws a cell. Text is cut to its first ShownChars
   characters and "…": a view shapes the whole of a cell's text to elide
   it, and a preset of 10 MB would hold the window for seconds each time it
   is drawn (the model's value stays whole; the editor gets all of it).
   Numbers show as plain digits, and a cell whose model says it is invalid
   (PresetsModel::InvalidRole) is red. */
class ToolsCellDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY(ToolsCellDelegate)

public:
    static constexpr int ShownChars = 256;

    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant &value, const QLocale &locale) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
