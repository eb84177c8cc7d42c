/*
 * Exercises a serial link over real pseudo-terminals, along with the framing parser, AT answer
 * matcher and command sequence that work on its settings and bytes. In the port tests the link
 * opens one end of a pair while the test plays the device at the other, and results come back as
 * signals. Spies are therefore connected before a port is opened, and waits run the event loop so
 * that reads, timers and notifiers can fire. The parser and matcher tests need no terminal and
 * feed text straight in. Table-driven tests take their rows from the function of the same name
 * ending in _data.
 */
#include "CommandSequence.h"
#include "PtyPair.h"
#include "SerialLink.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The framing and settings tables carry these enums through QVariant columns, so each is declared
// as a metatype.
Q_DECLARE_METATYPE(QSerialPort::DataBits)
Q_DECLARE_METATYPE(QSerialPort::Parity)
Q_DECLARE_METATYPE(QSerialPort::StopBits)
Q_DECLARE_METATYPE(QSerialPort::FlowControl)

namespace {
// Strings together the first argument of every recorded emission, so a test can compare the byte
// stream without caring where it was cut into chunks. The spied signal's first argument must
// convert to QByteArray; a spy with no emissions gives an empty array.
QByteArray joined(const QSignalSpy &spy)
{
    QByteArray all;
    for (const QList<QVariant> &arguments : spy)
        all += arguments.at(0).toByteArray();
    return all;
}

qsizetype bytesIn(const QSignalSpy &spy)
{
    return joined(spy).size();
}

// A pair of pseudo-terminals that socat joins, each at a link of a name
// of the test's: closing socat takes both away, as unplugging a device
// does, and starting it again brings them back at the same paths.
class SocatPair final
{
public:
    // Only builds the two link paths; no process runs until start(). The folder must exist by then
    // and outlast the pair, which is why the test declares its temporary folder first.
    explicit SocatPair(const QString &folder) : m_a(folder + QStringLiteral("/a")), m_b(folder + QStringLiteral("/b"))
    {
    }
    // Ends socat also when a failed check returns early from the test.
    ~SocatPair() { stop(); }
    bool start()
    {
        // Each start gets a new QProcess, and the assignment destroys the previous one. Callers
        // run stop() first, so that the old links are gone before the loop below looks for them;
        // stale links would end the wait too early.
        m_socat = std::make_unique<QProcess>();
        m_socat->start(QStringLiteral("socat"),
                       {QStringLiteral("pty,raw,echo=0,link=") + m_a, QStringLiteral("pty,raw,echo=0,link=") + m_b});
        if (!m_socat->waitForStarted(10000))
            return false;
        // socat makes its links once it is up; nothing else tells when.
        QDeadlineTimer deadline(10000);
        while (!(QFileInfo::exists(m_a) && QFileInfo::exists(m_b)) && !deadline.hasExpired())
            QTest::qWait(10);
        // Looks again because the loop also ends when the deadline runs out, and then one or both
        // links may be absent.
        return QFileInfo::exists(m_a) && QFileInfo::exists(m_b);
    }
    void stop()
    {
        // The pointer is null before the first start, and the process is no longer running after
        // an earlier stop. Both return here, so a test may call stop() and leave the destructor to
        // call it again.
        if (!m_socat || m_socat->state() == QProcess::NotRunning)
            return;
        m_socat->terminate();
        // The polite request lets socat remove its links as it exits. Only if it is still there
        // after 10 s is it killed, and a killed process gets no chance to tidy up.
        if (!m_socat->waitForFinished(10000))
            m_socat->kill();
        // Matters after kill(), which does not wait for the process to end. After an ordinary
        // finish there is nothing left to wait for and this returns at once.
        m_socat->waitForFinished(10000);
    }
    QString a() const { return m_a; }
    QString b() const { return m_b; }

private:
    QString m_a;
    QString m_b;
    std::unique_ptr<QProcess> m_socat;
};
} // namespace

class tst_SerialLink final : public QObject
{
    Q_OBJECT

private slots:
    void bytesBothWays();
    void frameGap_data();
    void frameGap();
    void framings_data();
    void framings();
    void settingsApplied_data();
    void settingsApplied();
    void failsToOpen();
    void linesUnknownOnATerminal();
    void atAnswers_data();
    void atAnswers();
    void answerInPieces();
    void sequence_data();
    void sequence();
    void farEndGoesAndComesBack();
};

void tst_SerialLink::bytesBothWays()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialLink link;
    // With no gap to wait out, the link passes on each read as it comes, so the byte count below
    // grows with every piece written.
    link.setFrameGap(0);
    QSignalSpy received(&link, &SerialLink::received);
    QCOMPARE(link.open(pty.path(), {}), std::nullopt);

    // Every byte value, then a block larger than the terminal holds at once.
    QByteArray bytes;
    // Control values are among these, such as 0x03, 0x0D, 0x11 and 0x13. A terminal not in raw
    // mode, or one with software flow control on, would swallow or change some of them.
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    QByteArray block(300 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same block on every run, so a failure can be repeated.
    QRandomGenerator generator(35);
    for (char &byte : block)
        byte = char(generator.bounded(256));
    bytes += block;

    // Each piece must have arrived before the next is written, so the pair never has to hold more
    // than 4096 bytes. The total is 256 + 307200 = 307456 bytes: 75 full pieces and a last one of
    // 256, where qMin expects 307456 instead of 311296.
    for (qsizetype done = 0; done < bytes.size(); done += 4096) {
        QVERIFY(pty.write(bytes.mid(done, 4096)));
        QTRY_COMPARE(bytesIn(received), qMin(done + 4096, bytes.size()));
    }
    // The loop compared sizes only; this checks values and order.
    QCOMPARE(joined(received), bytes);

    QByteArray sentOut;
    // The whole block goes in with one call, so the link has to keep what the terminal cannot take
    // yet and send it as room appears.
    QVERIFY(link.write(bytes));
    // The macro evaluates its expression again at every try, so += drains the far end bit by bit
    // while the event loop lets the link write on. Evaluations after the last byte add nothing, so
    // the final comparison still sees the right size.
    QTRY_COMPARE_WITH_TIMEOUT((sentOut += pty.readWaiting()).size(), bytes.size(), 20000);
    QCOMPARE(sentOut, bytes);
}

void tst_SerialLink::frameGap_data()
{
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("chunks");
    // The pieces follow each other about 20 ms apart, well inside the 300 ms of silence needed to
    // end a chunk, so all three come as one. The distance between gap and pause is the margin
    // against a slow machine, so keep it wide.
    QTest::newRow("pieces within the gap join") << 300 << 20 << 1;
    QTest::newRow("a pause longer than the gap splits") << 50 << 500 << 3;
    // Holds only while DefaultFrameGapMs stays clearly below the 300 ms pause; raising the default
    // that far would join the pieces.
    QTest::newRow("default gap, pieces far apart") << SerialLink::DefaultFrameGapMs << 300 << 3;
    // The 100 ms pause lets the link read one piece before the next is written; without it, one
    // read could take several pieces together.
    QTest::newRow("0 gives each read") << 0 << 100 << 3;
}

void tst_SerialLink::frameGap()
{
    QFETCH(int, gapMs);
    QFETCH(int, pauseMs);
    QFETCH(int, chunks);
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialLink link;
    link.setFrameGap(gapMs);
    QSignalSpy received(&link, &SerialLink::received);
    QCOMPARE(link.open(pty.path(), {}), std::nullopt);

    // The cuts fall at line ends, but the link is expected to split by silence alone, as the first
    // row shows by joining them.
    const QByteArray pieces[] = {"AT+CSQ\r\r\n", "+CSQ: 20,99\r\n", "\r\nOK\r\n"};
    for (const QByteArray &piece : pieces) {
        QVERIFY(pty.write(piece));
        // Runs the event loop, so the link can read the piece and its gap can run out before the
        // next write. A plain sleep would leave all pieces to be read together.
        QTest::qWait(pauseMs);
    }
    QTRY_COMPARE(joined(received), pieces[0] + pieces[1] + pieces[2]);
    // Nothing more comes once the last gap has passed.
    QTest::qWait(gapMs + 50);
    // The joined bytes are the same however they were cut, so the number of emissions is what
    // tells the rows apart.
    QCOMPARE(received.size(), chunks);
}

void tst_SerialLink::framings_data()
{
    QTest::addColumn<QString>("framing");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QSerialPort::DataBits>("dataBits");
    QTest::addColumn<QSerialPort::Parity>("parity");
    QTest::addColumn<QSerialPort::StopBits>("stopBits");
    QTest::newRow("8N1") << "8N1" << true << QSerialPort::Data8 << QSerialPort::NoParity << QSerialPort::OneStop;
    QTest::newRow("7E1") << "7E1" << true << QSerialPort::Data7 << QSerialPort::EvenParity << QSerialPort::OneStop;
    QTest::newRow("8o2 lower case") << "8o2" << true << QSerialPort::Data8 << QSerialPort::OddParity
                                    << QSerialPort::TwoStop;
    QTest::newRow("5M1.5") << "5M1.5" << true << QSerialPort::Data5 << QSerialPort::MarkParity
                           << QSerialPort::OneAndHalfStop;
    QTest::newRow("6S2") << "6S2" << true << QSerialPort::Data6 << QSerialPort::SpaceParity << QSerialPort::TwoStop;
    // In this and the other invalid rows the three enum columns only fill their places: framings()
    // returns before it compares them.
    QTest::newRow("9 data bits") << "9N1" << false << QSerialPort::Data8 << QSerialPort::NoParity
                                 << QSerialPort::OneStop;
    QTest::newRow("bad parity") << "8X1" << false << QSerialPort::Data8 << QSerialPort::NoParity
                                << QSerialPort::OneStop;
    QTest::newRow("3 stop bits") << "8N3" << false << QSerialPort::Data8 << QSerialPort::NoParity
                                 << QSerialPort::OneStop;
    QTest::newRow("empty") << "" << false << QSerialPort::Data8 << QSerialPort::NoParity << QSerialPort::OneStop;
}

void tst_SerialLink::framings()
{
    QFETCH(QString, framing);
    QFETCH(bool, valid);
    QFETCH(QSerialPort::DataBits, dataBits);
    QFETCH(QSerialPort::Parity, parity);
    QFETCH(QSerialPort::StopBits, stopBits);
    // Text that is no valid framing gives an empty optional instead of falling back to a default.
    const std::optional<SerialSettings> settings = WithFraming({}, framing);
    QCOMPARE(settings.has_value(), valid);
    if (!settings)
        return;
    QCOMPARE(settings->dataBits, dataBits);
    QCOMPARE(settings->parity, parity);
    QCOMPARE(settings->stopBits, stopBits);
    // The text must survive the way there and back, always in upper case: "8o2" is read as 8 data
    // bits, odd parity and two stops, and is written again as "8O2".
    QCOMPARE(settings->framingText(), framing.toUpper());
}

// Linux's pseudo-terminals keep 8 data bits and no parity whatever is
// asked, so those are checked as read from their text (framings); the
// speed, stop bits and flow control are read back from the terminal.
void tst_SerialLink::settingsApplied_data()
{
    QTest::addColumn<qint32>("baud");
    QTest::addColumn<QString>("framing");
    QTest::addColumn<QSerialPort::FlowControl>("flow");
    // The B constants are termios's own names for speeds and need not equal the number of bauds,
    // so the expected value has a column apart from baud.
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<bool>("twoStops");
    QTest::newRow("115200 8N1") << 115200 << "8N1" << QSerialPort::NoFlowControl << speed_t(B115200) << false;
    QTest::newRow("9600 8N2") << 9600 << "8N2" << QSerialPort::NoFlowControl << speed_t(B9600) << true;
    QTest::newRow("921600 RTS/CTS") << 921600 << "8N1" << QSerialPort::HardwareControl << speed_t(B921600) << false;
    QTest::newRow("4800 XON/XOFF") << 4800 << "8N2" << QSerialPort::SoftwareControl << speed_t(B4800) << true;
}

void tst_SerialLink::settingsApplied()
{
    QFETCH(qint32, baud);
    QFETCH(QString, framing);
    QFETCH(QSerialPort::FlowControl, flow);
    QFETCH(speed_t, speed);
    QFETCH(bool, twoStops);
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialSettings wanted;
    wanted.baudRate = baud;
    wanted.flowControl = flow;
    // The framing is laid over wanted, so its baud rate and flow control must come through the
    // call unchanged. In the 9600 row, for example, the speed read back below would be wrong
    // otherwise.
    const std::optional<SerialSettings> settings = WithFraming(wanted, framing);
    QVERIFY(settings);
    SerialLink link;
    const auto failure = link.open(pty.path(), *settings);
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));

    const termios t = pty.settings();
    QCOMPARE(cfgetospeed(&t), speed);
    QCOMPARE(cfgetispeed(&t), speed);
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(bool(t.c_cflag & CSTOPB), twoStops);
    // Every row checks both kinds of flow control, so hardware control must leave IXON and IXOFF
    // clear, and software control must leave CRTSCTS clear.
    QCOMPARE(bool(t.c_cflag & CRTSCTS), flow == QSerialPort::HardwareControl);
    QCOMPARE(bool(t.c_iflag & IXON), flow == QSerialPort::SoftwareControl);
    QCOMPARE(bool(t.c_iflag & IXOFF), flow == QSerialPort::SoftwareControl);
    // Raw: no echo, no line editing, no translation of line ends.
    QCOMPARE(t.c_lflag & (ECHO | ICANON | ISIG), tcflag_t(0));
    QCOMPARE(t.c_iflag & (ICRNL | INLCR), tcflag_t(0));
    QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
}

void tst_SerialLink::failsToOpen()
{
    SerialLink link;
    const std::optional<QString> missing = link.open(QStringLiteral("/dev/kestrova-no-such-port"), {});
    QVERIFY(missing);
    // Only the beginning is compared, so whatever detail follows it may vary.
    QVERIFY2(missing->startsWith(QStringLiteral("设备不存在")), qPrintable(*missing));
    // A failed open leaves the link closed, and the same link is used again for the second case.
    QVERIFY(!link.isOpen());

    // A terminal already open for another program is busy.
    PtyPair pty;
    QVERIFY(pty.isValid());
    // Must stay in scope and open while the other link tries the same path, since its hold on the
    // port is what causes the refusal.
    SerialLink first;
    QCOMPARE(first.open(pty.path(), {}), std::nullopt);
    const std::optional<QString> busy = link.open(pty.path(), {});
    QVERIFY(busy);
    QVERIFY2(busy->startsWith(QStringLiteral("没有访问权限，或设备正被其他程序使用")), qPrintable(*busy));
}

void tst_SerialLink::linesUnknownOnATerminal()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialLink link;
    QSignalSpy changed(&link, &SerialLink::linesChanged);
    QCOMPARE(link.open(pty.path(), {}), std::nullopt);
    // A default ModemLines stands for lines nobody could read, which is a different state from
    // lines that are off.
    QCOMPARE(link.lines(), ModemLines());
    QCOMPARE(link.lines().cts, ModemLines::State::Unknown);
    // Asked once only: no change, again and again, from unknown to unknown.
    QTest::qWait(3 * SerialLink::PollMs);
    // The spy was connected before open(), so this covers the opening as well as the polls that
    // followed it.
    QCOMPARE(changed.size(), 0);
    // The switches report the refusal by returning false. The link must not take it for a lost
    // device, so it is still open afterwards.
    QVERIFY(!link.setRts(true));
    QVERIFY(!link.setDtr(true));
    QVERIFY(link.isOpen());
    // A pseudo-terminal takes BREAK (a zero byte at the far end) or refuses
    // it; either way the port stays open.
    link.sendBreak();
    QVERIFY(link.isOpen());
}

void tst_SerialLink::atAnswers_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("kind"); // -1: no answer yet
    QTest::addColumn<QByteArray>("line");
    // Counts the lines ahead of the answer that are not empty, an echo included. In
    // "AT\r\r\nOK\r\n" the echo "AT" counts, while the empty lines left by the second CR and the
    // LF do not, which gives 1.
    QTest::addColumn<int>("linesBefore");
    const int none = -1;
    QTest::newRow("OK") << QByteArray("AT\r\r\nOK\r\n") << QString() << int(AtAnswer::Kind::Ok) << QByteArray("OK")
                        << 1;
    QTest::newRow("ERROR") << QByteArray("\r\nERROR\r\n") << QString() << int(AtAnswer::Kind::Error)
                           << QByteArray("ERROR") << 0;
    QTest::newRow("CME") << QByteArray("AT+CPIN?\r\r\n+CME ERROR: 10\r\n") << QString() << int(AtAnswer::Kind::CmeError)
                         << QByteArray("+CME ERROR: 10") << 1;
    QTest::newRow("CME verbose") << QByteArray("\r\n+CME ERROR: SIM not inserted\r\n") << QString()
                                 << int(AtAnswer::Kind::CmeError) << QByteArray("+CME ERROR: SIM not inserted") << 0;
    QTest::newRow("CMS") << QByteArray("\r\n+CMS ERROR: 500\r\n") << QString() << int(AtAnswer::Kind::CmsError)
                         << QByteArray("+CMS ERROR: 500") << 0;
    QTest::newRow("information then OK") << QByteArray("AT+CSQ\r\r\n+CSQ: 20,99\r\n\r\nOK\r\n") << QString()
                                         << int(AtAnswer::Kind::Ok) << QByteArray("OK") << 2;
    // Unsolicited lines are not told apart from the command's own: the echo, RING, +CREG and +CMTI
    // all count, which gives 4.
    QTest::newRow("unsolicited between") << QByteArray("AT+CREG?\r\r\nRING\r\n+CREG: 0,1\r\n+CMTI: \"SM\",3\r\nOK\r\n")
                                         << QString() << int(AtAnswer::Kind::Ok) << QByteArray("OK") << 4;
    QTest::newRow("LF alone") << QByteArray("OK\n") << QString() << int(AtAnswer::Kind::Ok) << QByteArray("OK") << 0;
    QTest::newRow("CR alone") << QByteArray("ERROR\r") << QString() << int(AtAnswer::Kind::Error) << QByteArray("ERROR")
                              << 0;
    // Without a line end the line could still grow into something else, so "OK" is not an answer
    // yet.
    QTest::newRow("no line end yet") << QByteArray("\r\nOK") << QString() << none << QByteArray() << 0;
    // A final result has to be the whole line, not a part of one.
    QTest::newRow("OK inside a line") << QByteArray("+QIRD: OK 5\r\n") << QString() << none << QByteArray() << 0;
    QTest::newRow("CME without code") << QByteArray("+CME ERROR:\r\n") << QString() << none << QByteArray() << 0;
    // A pattern adds a way to end and takes none away: OK still ends the answer, although the line
    // the pattern describes has not come.
    QTest::newRow("pattern") << QByteArray("AT+QIOPEN=1\r\r\nOK\r\n") << QStringLiteral("^\\+QIOPEN: \\d+,0$")
                             << int(AtAnswer::Kind::Ok) << QByteArray("OK") << 1;
    // The pattern is anchored at the start only, so it matches with the speed behind it, and the
    // answer holds the whole line.
    QTest::newRow("pattern ends it") << QByteArray("\r\nCONNECT 115200\r\n") << QStringLiteral("^CONNECT")
                                     << int(AtAnswer::Kind::Pattern) << QByteArray("CONNECT 115200") << 0;
    // A lone bracket is not a valid regular expression. It must neither match nor upset the
    // matcher.
    QTest::newRow("bad pattern matches nothing")
        << QByteArray("CONNECT\r\n") << QStringLiteral("(") << none << QByteArray() << 0;
}

void tst_SerialLink::atAnswers()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, pattern);
    QFETCH(int, kind);
    QFETCH(QByteArray, line);
    QFETCH(int, linesBefore);
    AtAnswerMatcher matcher;
    // An empty regular expression matches any text, so the matcher has to treat it as no pattern
    // at all. Otherwise the "OK" row would already end at its echo "AT", with the wrong kind and
    // no line before.
    matcher.setPattern(QRegularExpression(pattern));
    const std::optional<AtAnswer> answer = matcher.feed(output);
    QCOMPARE(answer.has_value(), kind >= 0);
    if (!answer)
        return;
    QCOMPARE(int(answer->kind), kind);
    QCOMPARE(answer->line, line);
    QCOMPARE(answer->before.size(), linesBefore);
}

void tst_SerialLink::answerInPieces()
{
    // Byte by byte, as a slow line brings it.
    const QByteArray output("AT+CSQ\r\r\n+CSQ: 20,99\r\n\r\n+CME ERROR: 3\r\n");
    AtAnswerMatcher matcher;
    std::optional<AtAnswer> answer;
    qsizetype endedAt = -1;
    // The matcher has to keep the unfinished line and the lines before it from one call to the
    // next. The loop stops at the first answer, so endedAt is the index of the byte that completed
    // it.
    for (qsizetype i = 0; i < output.size() && !answer; ++i) {
        answer = matcher.feed(output.mid(i, 1));
        endedAt = i;
    }
    // At the CR that ends the answer's line.
    QCOMPARE(endedAt, output.size() - 2);
    QVERIFY(answer);
    QCOMPARE(answer->kind, AtAnswer::Kind::CmeError);
    QCOMPARE(answer->before, (QList<QByteArray>{"AT+CSQ", "+CSQ: 20,99"}));
}

void tst_SerialLink::sequence_data()
{
    // The device's answer to each command it reads, in turn; "" answers nothing.
    QTest::addColumn<QList<QByteArray>>("answers");
    // Counts the commands the device heard, the failing one included: an ERROR to the second of
    // three gives 2.
    QTest::addColumn<int>("commandsSent");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("reason");
    QTest::newRow("all OK") << QList<QByteArray>{"\r\nOK\r\n", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n", "\r\nOK\r\n"} << 3
                            << true << QStringLiteral("已完成：共 3 条命令");
    QTest::newRow("stops at ERROR") << QList<QByteArray>{"\r\nOK\r\n", "\r\nERROR\r\n", "\r\nOK\r\n"} << 2 << false
                                    << QStringLiteral("已停止：“AT+B”返回 ERROR");
    QTest::newRow("stops at CME ERROR") << QList<QByteArray>{"\r\n+CME ERROR: 10\r\n", "\r\nOK\r\n", "\r\nOK\r\n"} << 1
                                        << false << QStringLiteral("已停止：“AT+A”返回 +CME ERROR: 10");
    // RING is a complete line but no final result, so AT+B goes on waiting until its limit runs
    // out. The 300 in the text is the limit that sequence() sets.
    QTest::newRow("stops at a time-out") << QList<QByteArray>{"\r\nOK\r\n", "\r\nRING\r\n", "\r\nOK\r\n"} << 2 << false
                                         << QStringLiteral("已停止：“AT+B”在 300 ms 内没有应答");
}

void tst_SerialLink::sequence()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(int, commandsSent);
    QFETCH(bool, completed);
    QFETCH(QString, reason);
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialLink link;
    QCOMPARE(link.open(pty.path(), {}), std::nullopt);
    // The sequence does not know the link: it writes through this callback and is fed by the
    // connection below. The callback holds a reference, so the link is declared first and outlives
    // it.
    CommandSequence sequence([&link](const QByteArray &bytes) { return link.write(bytes); });
    sequence.setTimeLimit(300);
    connect(&link, &SerialLink::received, &sequence, &CommandSequence::received);

    // The device: answers each command once its line end has come.
    QByteArray heard;
    QList<QByteArray> commands;
    // Plays the device in the same thread, so it answers only while the test waits in the event
    // loop.
    QSocketNotifier device(pty.master(), QSocketNotifier::Read);
    connect(&device, &QSocketNotifier::activated, this, [&] {
        heard += pty.readWaiting();
        qsizetype end;
        // A single read may bring part of a command or several, so whole commands are cut off at
        // each CR and the rest stays in heard.
        while ((end = heard.indexOf('\r')) >= 0) {
            commands.append(heard.left(end));
            heard.remove(0, end + 1);
            // Echoes the command without its CR, then sends the answer with the same index. For
            // the first command the device sends "AT+A\r\nOK\r\n". The table needs an answer for
            // every command that can arrive, as at() does not allow an index past the end.
            pty.write(commands.constLast() + answers.at(commands.size() - 1));
        }
    });

    QSignalSpy answered(&sequence, &CommandSequence::answered);
    QSignalSpy finished(&sequence, &CommandSequence::finished);
    // Each entry pairs the name quoted in the final message with the bytes to send, which must end
    // in the CR the device waits for.
    sequence.start(
        {{QStringLiteral("AT+A"), "AT+A\r"}, {QStringLiteral("AT+B"), "AT+B\r"}, {QStringLiteral("AT+C"), "AT+C\r"}});
    QVERIFY(sequence.isRunning());
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), completed);
    QCOMPARE(finished.at(0).at(1).toString(), reason);
    // A sequence that stopped must not have gone on to the remaining commands.
    QCOMPARE(commands.size(), commandsSent);
    QCOMPARE(commands.constFirst(), QByteArray("AT+A"));
    QVERIFY(!sequence.isRunning());
    // Each answer's time is measured from its own command.
    for (const QList<QVariant> &arguments : answered)
        QVERIFY(arguments.at(3).toLongLong() < 300);
}

void tst_SerialLink::farEndGoesAndComesBack()
{
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is not installed");
    QTemporaryDir folder;
    SocatPair pair(folder.path());
    QVERIFY(pair.start());
    SerialLink link;
    QSignalSpy received(&link, &SerialLink::received);
    QSignalSpy lost(&link, &SerialLink::lost);
    QSignalSpy reopened(&link, &SerialLink::reopened);
    QCOMPARE(link.open(pair.a(), {}), std::nullopt);
    // A second link plays the device at the other end. It is held by pointer so that it can be
    // closed and made anew around each break.
    auto device = std::make_unique<SerialLink>();
    QCOMPARE(device->open(pair.b(), {}), std::nullopt);

    QVERIFY(device->write("before"));
    QTRY_COMPARE(joined(received), QByteArray("before"));
    // Closed before socat ends, or this link would lose its terminal too and, as reopening is on
    // unless switched off, could take b back before the test opens it again.
    device.reset();
    pair.stop();
    QTRY_COMPARE(lost.size(), 1);
    QVERIFY(!link.isOpen());
    QVERIFY(link.isWaitingToReopen());
    // Said once, however long the device stays away.
    QTest::qWait(3 * SerialLink::ReopenMs);
    // Attempts to reopen that fail in the meantime must not report the loss again.
    QCOMPARE(lost.size(), 1);

    QVERIFY(pair.start());
    QTRY_COMPARE(reopened.size(), 1);
    QCOMPARE(reopened.at(0).at(0).toString(), pair.a());
    QVERIFY(link.isOpen());
    device = std::make_unique<SerialLink>();
    QCOMPARE(device->open(pair.b(), {}), std::nullopt);
    QVERIFY(device->write(" after"));
    // The spy has run through both sessions, so equality shows that the break neither dropped nor
    // repeated bytes.
    QTRY_COMPARE(joined(received), QByteArray("before after"));

    // Without reopening, a device gone stays closed.
    link.setReopens(false);
    device.reset();
    pair.stop();
    QTRY_COMPARE(lost.size(), 2);
    QVERIFY(!link.isWaitingToReopen());
    QVERIFY(pair.start());
    QTest::qWait(3 * SerialLink::ReopenMs);
    // The path is back and several reopen intervals have passed, so only the setting keeps the
    // link closed.
    QVERIFY(!link.isOpen());
    QCOMPARE(reopened.size(), 1);
}

// The tests need an event loop but no widgets, so no display is required. The moc output is
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_SerialLink)
#include "tst_seriallink.moc"
