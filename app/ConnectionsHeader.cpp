#include "ConnectionsHeader.h"

#include <QStyle>
#include <QStyleOptionHeader>

ConnectionsHeader::ConnectionsHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    // A click on a title sorts by its column, as on a table view's own header.
    setSectionsClickable(true);
}

QSize ConnectionsHeader::sectionSizeFromContents(int logicalIndex) const
{
    QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
    if (!isSortIndicatorShown() || logicalIndex == sortIndicatorSection())
        return size;
    // What the style adds for a mark, asked of the style itself.
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.section = logicalIndex;
    option.text = model()->headerData(logicalIndex, orientation()).toString();
    option.sortIndicator = QStyleOptionHeader::SortDown;
    const int withMark = style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this).width();
    option.sortIndicator = QStyleOptionHeader::None;
    const int withoutMark = style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this).width();
    size.rwidth() -= withMark - withoutMark;
    return size;
}
