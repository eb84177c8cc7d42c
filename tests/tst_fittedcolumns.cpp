#include "FittedColumnsHeader.h"

#include <QAbstractTableModel>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>

#include <memory>

namespace {

// A table of many rows whose values are short but for one far down, that
// counts what is asked of it.
class ManyRows final : public QAbstractTableModel
{
public:
    static constexpr int Columns = 4;
    static constexpr int WideRow = 50000;

    explicit ManyRows(int rows) : m_rows(rows) {}
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : Columns; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        ++asked;
        if (role != Qt::DisplayRole)
            return QVariant();
        if (index.row() == WideRow && index.column() == 1)
            return QStringLiteral("a value far wider than any other in the list");
        return QString::number(index.row() * 10 + index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return QStringLiteral("标题%1").arg(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    // Every value changed, as one signal.
    void changeAll() { emit dataChanged(index(0, 0), index(m_rows - 1, Columns - 1)); }

    mutable qint64 asked = 0;

private:
    int m_rows;
};

} // namespace

// A table view's columns fitted to their titles and the rows in sight,
// against a model of 100 000 rows.
class tst_FittedColumns final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fitsTitlesAndRowsInSight();
    void followsScrolling();
    void hiddenAsksNothing();
    void sortsByClickedTitle();

private:
    // Every column but the last at least as wide as its title and as each
    // value of the rows in sight; the last one to the viewport's edge.
    void checkFitted() const;
    void waitForFit() const { QTest::qWait(2 * FittedColumnsHeader::FitDelayMs); }

    std::unique_ptr<QTableView> m_view;
    std::unique_ptr<ManyRows> m_model;
};

void tst_FittedColumns::init()
{
    m_model = std::make_unique<ManyRows>(100000);
    m_view = std::make_unique<QTableView>();
    new FittedColumnsHeader(m_view.get());
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->setModel(m_model.get());
    m_view->resize(800, 300);
}

void tst_FittedColumns::cleanup()
{
    m_view.reset();
    m_model.reset();
}

void tst_FittedColumns::checkFitted() const
{
    const QHeaderView *header = m_view->horizontalHeader();
    const int first = m_view->rowAt(0);
    int last = m_view->rowAt(m_view->viewport()->height() - 1);
    if (last < 0)
        last = m_model->rowCount() - 1;
    QVERIFY(first >= 0);
    for (int column = 0; column + 1 < ManyRows::Columns; ++column) {
        QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column), qPrintable(QString::number(column)));
        for (int row = first; row <= last; ++row) {
            const int value = m_view->sizeHintForIndex(m_model->index(row, column)).width();
            QVERIFY2(header->sectionSize(column) >= value, qPrintable(QStringLiteral("%1, %2").arg(row).arg(column)));
        }
    }
    const int lastColumn = ManyRows::Columns - 1;
    QCOMPARE(header->sectionViewportPosition(lastColumn) + header->sectionSize(lastColumn),
             m_view->viewport()->width());
}

void tst_FittedColumns::fitsTitlesAndRowsInSight()
{
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    checkFitted();
    // The wide value is out of sight: its column does not make room for it.
    const int wide = m_view->sizeHintForIndex(m_model->index(ManyRows::WideRow, 1)).width();
    QVERIFY(m_view->horizontalHeader()->sectionSize(1) < wide);
}

void tst_FittedColumns::followsScrolling()
{
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    const int narrow = m_view->horizontalHeader()->sectionSize(1);
    m_view->scrollTo(m_model->index(ManyRows::WideRow, 0), QAbstractItemView::PositionAtTop);
    const int wide = m_view->sizeHintForIndex(m_model->index(ManyRows::WideRow, 1)).width();
    QTRY_VERIFY(m_view->horizontalHeader()->sectionSize(1) >= wide);
    checkFitted();
    // And narrower again once it is out of sight.
    m_view->scrollToTop();
    QTRY_COMPARE(m_view->horizontalHeader()->sectionSize(1), narrow);
}

void tst_FittedColumns::hiddenAsksNothing()
{
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_view->hide();
    waitForFit();
    m_model->asked = 0;
    for (int change = 0; change < 3; ++change) {
        m_model->changeAll();
        waitForFit();
    }
    QCOMPARE(m_model->asked, 0);

    // Shown again, it is fitted at once, asking only the rows in sight.
    m_view->scrollTo(m_model->index(ManyRows::WideRow, 0), QAbstractItemView::PositionAtTop);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    const int fitted = m_view->horizontalHeader()->sectionSize(1);
    waitForFit();
    const qint64 asked = m_model->asked;
    const qint64 inSight = m_view->viewport()->height() / m_view->rowHeight(0) + 2;
    // A paint and a fit or two, each asking a few roles of every cell in sight.
    QVERIFY2(asked <= inSight * ManyRows::Columns * 32, qPrintable(QString::number(asked)));
    QVERIFY(fitted >= m_view->sizeHintForIndex(m_model->index(ManyRows::WideRow, 1)).width());
    checkFitted();
}

void tst_FittedColumns::sortsByClickedTitle()
{
    QSortFilterProxyModel sorted;
    sorted.setSourceModel(m_model.get());
    m_view->setModel(&sorted);
    m_view->setSortingEnabled(true);
    m_view->sortByColumn(0, Qt::AscendingOrder);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    QHeaderView *header = m_view->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 5, 5));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(sorted.index(0, 0).data().toString(), QString::number((m_model->rowCount() - 1) * 10));
    waitForFit();
    checkFitted();
    m_view->setModel(m_model.get());
}

QTEST_MAIN(tst_FittedColumns)
#include "tst_fittedcolumns.moc"
