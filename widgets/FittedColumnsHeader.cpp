#include "FittedColumnsHeader.h"

#include <QEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTableView>

#include <algorithm>

FittedColumnsHeader::FittedColumnsHeader(QTableView *view) : QHeaderView(Qt::Horizontal, view), m_view(view)
{
    // A click on a title sorts by its column, as on a table view's own header.
    setSectionsClickable(true);
    setHighlightSections(false);
    /* Sized here, never by the header itself: sized to contents, a header
       asks a hidden view for every row of every column whenever anything
       changes. */
    setSectionResizeMode(QHeaderView::Fixed);
    setStretchLastSection(true);
    view->setHorizontalHeader(this);

    m_fit.setSingleShot(true);
    m_fit.setInterval(FitDelayMs);
    connect(&m_fit, &QTimer::timeout, this, &FittedColumnsHeader::fitColumns);
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &FittedColumnsHeader::fitLater);
    connect(this, &QHeaderView::sortIndicatorChanged, this, &FittedColumnsHeader::fitLater);
    m_viewport = view->viewport();
    m_viewport->installEventFilter(this);
}

void FittedColumnsHeader::setModel(QAbstractItemModel *model)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    QHeaderView::setModel(model);
    if (model) {
        m_modelConnections = {
            connect(model, &QAbstractItemModel::dataChanged, this, &FittedColumnsHeader::fitLater),
            connect(model, &QAbstractItemModel::rowsInserted, this, &FittedColumnsHeader::fitLater),
            connect(model, &QAbstractItemModel::rowsRemoved, this, &FittedColumnsHeader::fitLater),
            connect(model, &QAbstractItemModel::modelReset, this, &FittedColumnsHeader::fitLater),
            connect(model, &QAbstractItemModel::layoutChanged, this, &FittedColumnsHeader::fitLater),
            connect(model, &QAbstractItemModel::headerDataChanged, this, &FittedColumnsHeader::fitLater),
        };
    }
    fitLater();
}

QSize FittedColumnsHeader::sectionSizeFromContents(int logicalIndex) const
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

void FittedColumnsHeader::showEvent(QShowEvent *event)
{
    QHeaderView::showEvent(event);
    // Fitted before it is painted, and again once the view's layout settles.
    fitColumns();
    fitLater();
}

bool FittedColumnsHeader::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: the view may be half destroyed when its viewport's
    // last events come, and is not to be asked anything then.
    if (event->type() == QEvent::Resize && watched == m_viewport)
        fitLater();
    return QHeaderView::eventFilter(watched, event);
}

void FittedColumnsHeader::fitLater()
{
    // A hidden view is fitted when shown.
    if (m_view->isVisible() && !m_fit.isActive())
        m_fit.start();
}

int FittedColumnsHeader::valuesWidth(int column, int first, int last) const
{
    int width = 0;
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, column, m_view->rootIndex());
        width = std::max(width, m_view->sizeHintForIndex(index).width());
    }
    // The grid line at the column's right takes a pixel of it.
    return m_view->showGrid() ? width + 1 : width;
}

void FittedColumnsHeader::fitColumns()
{
    m_fit.stop();
    if (!model() || !m_view->isVisible() || count() == 0)
        return;
    /* The rows in sight: from the top one down the viewport's height, and
       never more than fill it, whatever the model holds. */
    const int rows = model()->rowCount(m_view->rootIndex());
    const int height = m_view->viewport()->height();
    int first = m_view->rowAt(0);
    int last = -1;
    if (first >= 0) {
        const int inSight = height / std::max(1, m_view->rowHeight(first)) + 1;
        last = m_view->rowAt(height);
        if (last < 0 || last > first + inSight)
            last = std::min(rows - 1, first + inSight);
    }
    // The last column takes the room left: its own width is not asked.
    const int stretched = logicalIndex(count() - 1);
    for (int column = 0; column < count(); ++column) {
        if (column == stretched || isSectionHidden(column))
            continue;
        int width = sectionSizeHint(column);
        if (first >= 0)
            width = std::max(width, valuesWidth(column, first, last));
        width = std::clamp(width, minimumSectionSize(), maximumSectionSize());
        if (sectionSize(column) != width)
            resizeSection(column, width);
    }
}
