/*
 * Feeds row numbers one at a time to a RowRuns and checks that consecutive rows merge into
 * inclusive first-last pairs; the data function supplies each list with its expected pairs, and
 * the test function replays it.
 */
#include "RowRuns.h"

#include <QTest>

using Runs = QList<std::pair<int, int>>;

// The runs a model's refresh tells its views of, read against the rows
// given one by one.
class tst_RowRuns : public QObject
{
    Q_OBJECT

private slots:
    void runsOfRows_data();
    void runsOfRows();
};

void tst_RowRuns::runsOfRows_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<Runs>("runs");
    QTest::newRow("none") << QList<int>{} << Runs{};
    QTest::newRow("one") << QList<int>{4} << Runs{{4, 4}};
    QTest::newRow("row zero") << QList<int>{0, 1} << Runs{{0, 1}};
    QTest::newRow("neighbours") << QList<int>{2, 3, 4} << Runs{{2, 4}};
    QTest::newRow("gap") << QList<int>{1, 3} << Runs{{1, 1}, {3, 3}};
    // Row 5 touches neither 2 nor 7, so the run before it closes and it stands alone as {5, 5}.
    QTest::newRow("runs and a lone row") << QList<int>{0, 1, 2, 5, 7, 8} << Runs{{0, 2}, {5, 5}, {7, 8}};
}

void tst_RowRuns::runsOfRows()
{
    QFETCH(QList<int>, rows);
    QFETCH(Runs, runs);
    RowRuns made;
    for (const int row : std::as_const(rows))
        made.add(row);
    QCOMPARE(made.runs(), runs);
    QCOMPARE(made.isEmpty(), runs.isEmpty());
}

QTEST_GUILESS_MAIN(tst_RowRuns)
#include "tst_rowruns.moc"
