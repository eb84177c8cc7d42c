#include "RepaintThrottle.h"

#include <QLineEdit>
#include <QTest>

namespace {

class PaintCounter final : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

class tst_RepaintThrottle final : public QObject
{
    Q_OBJECT

private slots:
    void coalescesPaintsButNotContent();
};

void tst_RepaintThrottle::coalescesPaintsButNotContent()
{
    QLineEdit field;
    field.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field));
    auto *throttle = new RepaintThrottle(&field, 1000);
    PaintCounter counter;
    field.installEventFilter(&counter);

    // The first change of a quiet spell is painted at once.
    throttle->aboutToChange();
    field.setText(QStringLiteral("0"));
    QTRY_COMPARE(counter.paints, 1);

    // Later changes in the interval: the content follows each one at once,
    // the painting waits for the end of the interval and shows the last.
    for (int i = 1; i <= 200; ++i) {
        throttle->aboutToChange();
        field.setText(QString::number(i));
        QCOMPARE(field.text(), QString::number(i));
        QCoreApplication::processEvents();
    }
    QCOMPARE(counter.paints, 1);
    QTRY_COMPARE_WITH_TIMEOUT(counter.paints, 2, 5000);
    QVERIFY(field.updatesEnabled());
    QCOMPARE(field.text(), QStringLiteral("200"));
}

QTEST_MAIN(tst_RepaintThrottle)
#include "tst_repaintthrottle.moc"
