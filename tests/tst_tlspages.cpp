/*
 * Fills in the TLS pages of a real window, lets them shake hands with openssl's command line tools
 * over loopback, and compares the logs, connection details, exported files and message boxes with
 * what went over the connection. Two CAs and the certificates they sign are made once in a
 * temporary folder; a fresh window and box catcher are then made for each test row. Tests reach
 * widgets by object name and set special options first, because the shared listen and connect
 * helpers tick the TLS switch and start at once. Handshakes finish in the event loop, so outcomes
 * are awaited with the QTRY macros before the plain checks that rest on them.
 */
#include "Capture.h"
#include "ConnectionsModel.h"
#include "EntryField.h"
#include "FileDialogAnswer.h"
#include "KeyLogSave.h"
#include "LogSave.h"
#include "LogView.h"
#include "LoopbackClient.h"
#include "MessageBoxCatcher.h"
#include "OpenSslPeer.h"
#include "PcapngExport.h"
#include "TlsFollow.h"
#include "TlsPage.h"
#include "TlsSettingsFile.h"
#include "UnusedPort.h"
#include "WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

// The TLS inner pages of the server and the client page, driven through
// the window as a person would, against openssl's own client and server
// started and ended by the test, with certificates it makes with openssl.
class tst_TlsPages final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots by name: initTestCase once at the start, init and cleanup around
    // each data row, and a slot ending in _data to fill the table of the test it is named after.
    void initTestCase();
    void init();
    void cleanup();
    void offAtEveryStart();
    void switchOffIsPlainTcp();
    void serverPageHandshake_data();
    void serverPageHandshake();
    void viewFollowsSelection();
    void clientPageHandshake_data();
    void clientPageHandshake();
    void failedHandshakeIsAnEntry_data();
    void failedHandshakeIsAnEntry();
    void serverFailedHandshakeIsAnEntry();
    void clientCertificateMissingBothEnds_data();
    void clientCertificateMissingBothEnds();
    void unverifiedIsSaid();
    void peerFaultsAreEntries_data();
    void peerFaultsAreEntries();
    void selfSignedForAFirstTest();
    void preSharedKey_data();
    void preSharedKey();
    void badFilesInOneBox_data();
    void badFilesInOneBox();
    void fifoNamedInTheBox_data();
    void fifoNamedInTheBox();
    void asksForTheKeysPassword();
    void exportDecryptsWhatTheLogsShow_data();
    void exportDecryptsWhatTheLogsShow();
    void keyLogKeptAcrossAClear_data();
    void keyLogKeptAcrossAClear();
    void resumptionTest_data();
    void resumptionTest();
    void settingsKeptWithoutSecrets();
    void unreadableSettingsFileKept();
    void loggingOffKeepsNoRecords();

private:
    // The folder lives for the whole run, so a file made by one row is still there for the next.
    // Tests that need a fresh file remove it or put the data tag in its name.
    QString file(const QString &name) const { return m_dir.filePath(name); }
    // name serves as file stem and as the certificate's common name; ca is the stem of a CA's .crt
    // and .key, which must exist already. False as soon as one step fails.
    bool makeCertificate(const QString &name, const QString &altNames, const QString &ca);
    template<typename T>
    T *control(const char *name) const
    {
        // The lookup is made in the window open at the moment of the call, so a pointer fetched
        // before closeWindow() has to be fetched again after the next openWindow().
        return m_window.control<T>(name);
    }
    // An error entry takes two lines in these logs: a heading starting with "Socket Error Info",
    // then the reason, indented by one space. The handshake tests rely on that layout.
    QString serverLog() const { return control<LogView>("MemoASCII")->toPlainText(); }
    QString clientLog() const { return control<LogView>("MemoASCII_Client")->toPlainText(); }
    // Ticks the server's switch with certificate and key, and listens on a
    // port the system picks: the port, or 0.
    quint16 listenWithTls(const QString &certificate, const QString &key);
    // Its QVERIFY and QCOMPARE leave this helper alone, not the calling test, so a caller with
    // further steps asks QTest::currentTestFailed() before going on.
    void exportedKeyLogMatches(LogView &view, const QString &peerKeys, qsizetype lines);
    // Ticks the client's switch, trusting the test's CA, and connects.
    void connectWithTls(const QString &host, quint16 port);

    // Declared before the window, so it is destroyed after it and the files outlast their user.
    QTemporaryDir m_dir;
    WindowFixture m_window;
    // Made anew for each row, so the boxes a test counts start from zero.
    std::unique_ptr<MessageBoxCatcher> m_catcher;
};

// Works in three steps: an extension file, a key with a signing request, then the CA's signature
// over that request. The extensions are handed to the signing step because openssl does not by
// default take them from the request.
bool tst_TlsPages::makeCertificate(const QString &name, const QString &altNames, const QString &ca)
{
    QFile extensions(file(name + QStringLiteral(".ext")));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    // Both uses are allowed, so one certificate can stand at either end: server.crt is served by
    // the server page and also loaded as the client page's own certificate.
    extensions.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n");
    extensions.write(QStringLiteral("subjectAltName=%1\n").arg(altNames).toUtf8());
    // Closing flushes the text to disk before openssl, a separate process, reads it.
    extensions.close();
    // With -nodes the key is written without a password, so openssl has nothing to prompt for. The
    // && skips the signing when the request could not be made.
    return OpenSslPeer::run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                             file(name + ".key"), "-out", file(name + ".csr"), "-subj", "/CN=" + name})
        && OpenSslPeer::run({"x509", "-req", "-in", file(name + ".csr"), "-CA", file(ca + ".crt"), "-CAkey",
                             file(ca + ".key"), "-CAcreateserial", "-CAserial", file(ca + ".srl"), "-days", "30",
                             "-extfile", file(name + ".ext"), "-out", file(name + ".crt")});
}

void tst_TlsPages::initTestCase()
{
    // A failed check in this function makes Qt Test skip the test functions, which could do
    // nothing useful without the certificates.
    QVERIFY(m_dir.isValid());
    // The tests hand out ca.crt alone as trusted. What other-ca signs is therefore well formed yet
    // fails verification, which the unknown CA cases need.
    for (const QString ca : {"ca", "other-ca"}) {
        QVERIFY(OpenSslPeer::run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                  "-keyout", file(ca + ".key"), "-out", file(ca + ".crt"), "-days", "30", "-subj",
                                  "/CN=" + ca}));
    }
    const QString local = QStringLiteral("DNS:localhost,IP:127.0.0.1");
    QVERIFY(makeCertificate("server", local, "ca"));
    QVERIFY(makeCertificate("stranger", local, "other-ca"));
    // The same private key as server.key, only encrypted, so it still pairs with server.crt in the
    // password test.
    QVERIFY(OpenSslPeer::run({"pkey", "-in", file("server.key"), "-aes256", "-passout", "pass:s3cret-words", "-out",
                              file("server-encrypted.key")}));
}

void tst_TlsPages::init()
{
    // Each test starts from no kept settings.
    QFile::remove(TlsSettingsPath("server"));
    QFile::remove(TlsSettingsPath("client"));
    // Comes after the removal, since the pages fill their fields from the kept files as the window
    // opens, and before the window, so that a box raised while opening is caught too.
    m_catcher = std::make_unique<MessageBoxCatcher>();
    QVERIFY(m_window.openWindow());
}

void tst_TlsPages::cleanup()
{
    // The window goes first: closing it writes settings, and a box raised on the way still needs
    // the catcher.
    m_window.closeWindow();
    m_catcher.reset();
}

quint16 tst_TlsPages::listenWithTls(const QString &certificate, const QString &key)
{
    // The paths go in before the tick because ticking already loads the files and puts up a box
    // for a bad one.
    control<QLineEdit>("ServerCertificateFile")->setText(certificate);
    control<QLineEdit>("ServerKeyFile")->setText(key);
    control<QCheckBox>("ServerUseTls")->setChecked(true);
    // Port 0 lets the system choose a free port. The page writes the chosen number back into this
    // field, where the return statement reads it.
    control<QLineEdit>("EdtServerPort")->setText("0");
    control<QPushButton>("BtnListen")->click();
    // The button's caption tells the state: 关闭 while listening, 侦听 when idle. Any other caption
    // than 关闭 means that listening failed, reported as 0.
    if (control<QPushButton>("BtnListen")->text() != QStringLiteral("关闭"))
        return 0;
    return quint16(control<QLineEdit>("EdtServerPort")->text().toUInt());
}

void tst_TlsPages::connectWithTls(const QString &host, quint16 port)
{
    // Verification, versions and pre-shared key are left as the test set them, so those have to be
    // chosen before this call.
    control<QLineEdit>("ClientTrustedCas")->setText(file("ca.crt"));
    control<QCheckBox>("ClientUseTls")->setChecked(true);
    control<QLineEdit>("EdtRemoteAddress")->setText(host);
    control<QLineEdit>("EdtRemotePort")->setText(QString::number(port));
    // Starts the connection and returns without waiting for the handshake; the caller waits for
    // the send button to be enabled or for an error entry in the log.
    control<QPushButton>("BtnSend")->click();
}

void tst_TlsPages::offAtEveryStart()
{
    for (const char *page : {"PageControl2", "PageControl3"}) {
        auto *tabs = control<QTabWidget>(page);
        // After the send tools (and the client's 选项): nothing before it moved.
        int tools = -1;
        // A missing tab leaves its index at -1, and the checks after the loop then fail: -1 is not
        // >= 2 for the tools, and not greater than tools for TLS.
        int tls = -1;
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == QStringLiteral("发送工具"))
                tools = i;
            if (tabs->tabText(i) == QStringLiteral("TLS"))
                tls = i;
        }
        QVERIFY(tools >= 2);
        QVERIFY(tls > tools);
    }
    QVERIFY(!control<QCheckBox>("ServerUseTls")->isChecked());
    QVERIFY(!control<QCheckBox>("ClientUseTls")->isChecked());
    // Checking the server is the default, so an unchecked connection takes a deliberate choice.
    QVERIFY(control<QCheckBox>("ClientVerifyPeer")->isChecked());
    QVERIFY(!control<QCheckBox>("ServerRequireClientCertificate")->isChecked());
    // Each end's own controls only.
    const QWidget *serverPage = control<QWidget>("ServerTlsPage");
    const QWidget *clientPage = control<QWidget>("ClientTlsPage");
    // isVisibleTo() asks whether the control would show if its page did, so the answer does not
    // depend on which tab is in front.
    QVERIFY(control<QPushButton>("ServerMakeSelfSigned")->isVisibleTo(serverPage));
    QVERIFY(!control<QPushButton>("ServerTestResumption")->isVisibleTo(serverPage));
    QVERIFY(!control<QCheckBox>("ServerVerifyPeer")->isVisibleTo(serverPage));
    QVERIFY(control<QPushButton>("ClientTestResumption")->isVisibleTo(clientPage));
    QVERIFY(!control<QPushButton>("ClientMakeSelfSigned")->isVisibleTo(clientPage));
    QVERIFY(!control<QCheckBox>("ClientRequireClientCertificate")->isVisibleTo(clientPage));

    // Ticked and kept settings at one run; off again at the next.
    control<QLineEdit>("ServerCertificateFile")->setText(file("server.crt"));
    control<QLineEdit>("ServerKeyFile")->setText(file("server.key"));
    control<QCheckBox>("ServerUseTls")->setChecked(true);
    // Closing writes the settings to disk and reopening reads them, as two runs of the program
    // would.
    m_window.closeWindow();
    QVERIFY(m_window.openWindow());
    QVERIFY(!control<QCheckBox>("ServerUseTls")->isChecked());
    // The path coming back proves that the kept file was read, so the unticked switch above is not
    // merely the result of starting empty.
    QCOMPARE(control<QLineEdit>("ServerCertificateFile")->text(), file("server.crt"));
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_TlsPages::switchOffIsPlainTcp()
{
    // A certificate is filled in but the switch stays off: settings alone must not turn TLS on.
    control<QLineEdit>("ServerCertificateFile")->setText(file("server.crt"));
    control<QLineEdit>("EdtServerPort")->setText("0");
    control<QPushButton>("BtnListen")->click();
    const quint16 port = quint16(control<QLineEdit>("EdtServerPort")->text().toUInt());
    LoopbackClient client(port);
    QVERIFY(client.connected);
    QVERIFY(client.send("AB\r\n"));
    // The hex log writes each byte as two capital digits with nothing between: A, B, CR, LF give
    // 41 42 0D 0A.
    QTRY_COMPARE(control<LogView>("MemoHEX")->toPlainText(), QStringLiteral("41420D0A"));
    const QTableView *list = control<QTableView>("ConnectionsView");
    // The TLS columns stay hidden for plain connections; serverPageHandshake checks that they
    // appear once there is a handshake to describe.
    QVERIFY(list->horizontalHeader()->isSectionHidden(ConnectionsModel::TlsVersionColumn));
    QVERIFY(list->horizontalHeader()->isSectionHidden(ConnectionsModel::TlsCipherColumn));
    QCOMPARE(control<QPlainTextEdit>("ServerConnectionInfo")->toPlainText(), QString());
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_TlsPages::serverPageHandshake_data()
{
    // flag holds openssl to a single version; version is the name the page is expected to show for
    // it.
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("version");
    QTest::newRow("TLS 1.2") << "-tls1_2"
                             << "TLSv1.2";
    QTest::newRow("TLS 1.3") << "-tls1_3"
                             << "TLSv1.3";
}

void tst_TlsPages::serverPageHandshake()
{
    QFETCH(QString, flag);
    QFETCH(QString, version);
    const quint16 port = listenWithTls(file("server.crt"), file("server.key"));
    QVERIFY(port != 0);
    // With -verify_return_error openssl gives up on a certificate it cannot verify, so reaching
    // the exchange below proves the chain as well. With -quiet its output holds no session report,
    // which the exact comparison of client.output needs.
    OpenSslPeer client({"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port), "-CAfile", file("ca.crt"),
                        "-verify_return_error", "-quiet", flag});
    QVERIFY(client.started);
    // The send button becomes usable once the connection is ready, which serves here as the sign
    // that the handshake is over.
    QTRY_VERIFY(control<QPushButton>("BtnServerSend")->isEnabled());

    // Both ways, the decrypted bytes exactly.
    client.write("hello\n");
    QTRY_COMPARE(control<LogView>("MemoHEX")->toPlainText(), QStringLiteral("68656C6C6F0A"));
    // Six bytes for "hello" and its line feed. A count of the TLS records that carried them would
    // be larger.
    QCOMPARE(control<EntryField>("EdtReceiveCount")->text(), QStringLiteral("6"));
    // The pairs 4B 65 73 74 0A spell "Kest" and a line feed, which openssl has to print after
    // decrypting.
    control<EntryField>("EdtHEX")->setText("4B6573740A");
    control<QPushButton>("BtnServerSend")->click();
    QTRY_COMPARE(client.output, QByteArray("Kest\n"));

    const QTableView *list = control<QTableView>("ConnectionsView");
    QVERIFY(!list->horizontalHeader()->isSectionHidden(ConnectionsModel::TlsVersionColumn));
    const QAbstractItemModel *model = list->model();
    QCOMPARE(model->index(0, ConnectionsModel::TlsVersionColumn).data().toString(), version);
    // Which cipher is agreed depends on the openssl in use, so the name is checked for being there
    // and, below, for being the same in the details view.
    QVERIFY(!model->index(0, ConnectionsModel::TlsCipherColumn).data().toString().isEmpty());
    const QString shown = control<QPlainTextEdit>("ServerConnectionInfo")->toPlainText();
    QVERIFY2(shown.contains(version), qPrintable(shown));
    QVERIFY2(shown.contains(model->index(0, ConnectionsModel::TlsCipherColumn).data().toString()), qPrintable(shown));
    QVERIFY(!shown.contains("PRIVATE KEY"));
    // Copied whole from the view's menu.
    auto *view = control<QPlainTextEdit>("ServerConnectionInfo");
    const QList<QAction *> actions = view->actions();
    // The menu entry is found by its caption, so renaming the action means changing this text too.
    const auto copyAll = std::find_if(actions.cbegin(), actions.cend(), [](const QAction *action) {
        return action->text() == QStringLiteral("复制全部");
    });
    QVERIFY(copyAll != actions.cend());
    // Emptied first, so that text left from an earlier copy cannot satisfy the comparison.
    QGuiApplication::clipboard()->clear();
    (*copyAll)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), shown);
    QCOMPARE(m_catcher->boxes.size(), 0);
}

// 连接信息 shows the connection selected in 连接, and the latest handshake
// while none is.
void tst_TlsPages::viewFollowsSelection()
{
    const quint16 port = listenWithTls(file("server.crt"), file("server.key"));
    QVERIFY(port != 0);
    auto *list = control<QTableView>("ConnectionsView");
    std::unique_ptr<OpenSslPeer> clients[2];
    // A different version for each client, so the text of the view tells which connection it
    // describes.
    const char *versions[] = {"-tls1_2", "-tls1_3"};
    for (int i = 0; i < 2; ++i) {
        clients[i] =
            std::make_unique<OpenSslPeer>(QStringList{"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port),
                                                      "-CAfile", file("ca.crt"), "-quiet", versions[i]});
        // Waiting for each row before starting the next client fixes the order: row 0 is the TLS
        // 1.2 connection, row 1 the TLS 1.3 one, which is therefore also the latest handshake.
        QTRY_COMPARE(list->model()->rowCount(), i + 1);
    }
    const auto shown = [this] { return control<QPlainTextEdit>("ServerConnectionInfo")->toPlainText(); };
    // Nothing is selected yet, so the latest handshake is on show.
    QVERIFY(shown().contains("TLSv1.3"));
    control<QTabWidget>("PageControl2")->setCurrentIndex(2);
    list->selectRow(0);
    // Connections are numbered from 1 while rows count from 0, so row 0 reads 连接 1. The space
    // after the number keeps 连接 10 from passing for it.
    QVERIFY2(shown().startsWith(QStringLiteral("连接 1 ")) && shown().contains("TLSv1.2"), qPrintable(shown()));
    list->selectRow(1);
    QVERIFY2(shown().startsWith(QStringLiteral("连接 2 ")) && shown().contains("TLSv1.3"), qPrintable(shown()));
    // With the selection gone the view has to fall back to the latest handshake rather than keep
    // the last row's details.
    list->clearSelection();
    QVERIFY(shown().contains(QStringLiteral("最近一次握手")));
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_TlsPages::clientPageHandshake_data()
{
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("host");
    QTest::newRow("TLS 1.2, by name") << "-tls1_2"
                                      << "localhost";
    QTest::newRow("TLS 1.3, by address") << "-tls1_3"
                                         << "127.0.0.1";
}

void tst_TlsPages::clientPageHandshake()
{
    QFETCH(QString, flag);
    QFETCH(QString, host);
    // Filled in by StartOpenSslServer, so it is usable only after the server has been checked.
    quint16 port = 0;
    const auto server =
        StartOpenSslServer({"-cert", file("server.crt"), "-key", file("server.key"), "-quiet", flag}, port);
    QVERIFY(server);
    connectWithTls(host, port);
    QTRY_VERIFY(control<QPushButton>("BtnClientSend")->isEnabled());
    control<EntryField>("EdtHex_Client")->setText("41420D0A");
    control<QPushButton>("BtnClientSend")->click();
    // The typed pairs 41 42 0D 0A must arrive as the four bytes they stand for, not as eight
    // digits.
    QTRY_COMPARE(server->output, QByteArray("AB\r\n"));
    server->write("xyz\n");
    QTRY_COMPARE(control<LogView>("MemoHex_Client")->toPlainText(), QStringLiteral("78797A0A"));
    // Verified: nothing said about it.
    QVERIFY(!clientLog().contains(QStringLiteral("未验证")));
    const QString shown = control<QPlainTextEdit>("ClientConnectionInfo")->toPlainText();
    QVERIFY2(shown.contains(flag == "-tls1_2" ? "TLSv1.2" : "TLSv1.3"), qPrintable(shown));
    // The common name that makeCertificate gave the certificate, so the view describes the peer's
    // certificate and not only the version.
    QVERIFY2(shown.contains("server"), qPrintable(shown));
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_TlsPages::failedHandshakeIsAnEntry_data()
{
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<int>("highest"); // the client's highest version: 0 for 1.2, 1 for 1.3
    QTest::addColumn<int>("lowest");
    QTest::addColumn<QString>("reason");
    // The certificate is signed by other-ca while connectWithTls trusts ca.crt. Versions 1.2 to
    // 1.3 are open to the client, so the version cannot be what fails.
    QTest::newRow("unknown CA") << QStringList{"-cert", file("stranger.crt"), "-key", file("stranger.key")} << 1 << 0
                                << QStringLiteral("证书验证失败：unable to get local issuer certificate");
    // The server speaks 1.2 alone and the client's lowest is index 1, TLS 1.3, so the two ranges
    // do not meet.
    QTest::newRow("no common version") << QStringList{"-cert", file("server.crt"), "-key", file("server.key"),
                                                      "-tls1_2"}
                                       << 1 << 1 << QStringLiteral("无共同的协议版本");
}

void tst_TlsPages::failedHandshakeIsAnEntry()
{
    QFETCH(QStringList, serverArguments);
    QFETCH(int, highest);
    QFETCH(int, lowest);
    QFETCH(QString, reason);
    quint16 port = 0;
    // -quiet is added here for both rows, which therefore list just what differs between them.
    const auto server = StartOpenSslServer(serverArguments + QStringList{"-quiet"}, port);
    QVERIFY(server);
    control<QComboBox>("ClientHighestVersion")->setCurrentIndex(highest);
    control<QComboBox>("ClientLowestVersion")->setCurrentIndex(lowest);
    connectWithTls("127.0.0.1", port);
    QTRY_VERIFY(clientLog().contains("Socket Error Info"));
    const QStringList lines = clientLog().split('\n');
    // indexOf() with a regular expression has to match the whole line, hence the closing .* after
    // the heading. The heading is searched for because other lines may stand before it in the
    // client's log.
    const qsizetype entry = lines.indexOf(QRegularExpression("^Socket Error Info.*"));
    // The reason is read from the line after the heading, so that line must exist before at() is
    // called with its index.
    QVERIFY(entry >= 0 && entry + 1 < lines.size());
    QVERIFY2(lines.at(entry + 1).startsWith(" " + reason), qPrintable(lines.at(entry + 1)));
    // Closed: the page is idle again, and no box.
    QTRY_COMPARE(control<QPushButton>("BtnSend")->text(), QStringLiteral("连接"));
    QVERIFY(!control<QPushButton>("BtnClientSend")->isEnabled());
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_TlsPages::serverFailedHandshakeIsAnEntry()
{
    // Over TLS 1.2 the request comes before the client's Finished, so the
    // refusal is the server's answer to the empty certificate.
    control<QCheckBox>("ServerRequireClientCertificate")->setChecked(true);
    control<QLineEdit>("ServerTrustedCas")->setText(file("ca.crt"));
    const quint16 port = listenWithTls(file("server.crt"), file("server.key"));
    QVERIFY(port != 0);
    // No certificate is given to s_client, so it answers the server's request with an empty one.
    OpenSslPeer client({"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port), "-CAfile", file("ca.crt"),
                        "-quiet", "-tls1_2"});
    QVERIFY(client.started);
    QTRY_VERIFY(serverLog().contains("Socket Error Info"));
    const QStringList lines = serverLog().split('\n');
    QVERIFY(lines.size() >= 2);
    QVERIFY2(lines.at(1).startsWith(QStringLiteral(" 客户端未提供证书")), qPrintable(lines.at(1)));
    // Never listed, and the server goes on.
    QCOMPARE(control<QTableView>("ConnectionsView")->model()->rowCount(), 0);
    QCOMPARE(control<QPushButton>("BtnListen")->text(), QStringLiteral("关闭"));
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_TlsPages::clientCertificateMissingBothEnds_data()
{
    QTest::addColumn<int>("version"); // the client's lowest and highest: 0 for 1.2, 1 for 1.3
    QTest::newRow("TLS 1.2") << 0;
    QTest::newRow("TLS 1.3") << 1;
}

// The server page asking for a certificate of the client page, which has
// none: each end says what happened, in either version, though in TLS 1.3
// the client has finished its handshake when the server refuses.
void tst_TlsPages::clientCertificateMissingBothEnds()
{
    // The same index goes into both version boxes, which pins the client to exactly that version.
    QFETCH(int, version);
    control<QCheckBox>("ServerRequireClientCertificate")->setChecked(true);
    control<QLineEdit>("ServerTrustedCas")->setText(file("ca.crt"));
    const quint16 port = listenWithTls(file("server.crt"), file("server.key"));
    QVERIFY(port != 0);
    control<QComboBox>("ClientHighestVersion")->setCurrentIndex(version);
    control<QComboBox>("ClientLowestVersion")->setCurrentIndex(version);
    connectWithTls("127.0.0.1", port);
    // Both ends live in this one process and are served by the same event loop. Their entries may
    // come in either order, so each log is awaited before either is read.
    QTRY_VERIFY(serverLog().contains("Socket Error Info"));
    QTRY_VERIFY(clientLog().contains("Socket Error Info"));
    const QStringList server = serverLog().split('\n');
    QVERIFY2(server.size() >= 2 && server.at(1).startsWith(QStringLiteral(" 客户端未提供证书")),
             qPrintable(serverLog()));
    const QStringList client = clientLog().split('\n');
    const qsizetype entry = client.indexOf(QRegularExpression("^Socket Error Info.*"));
    QVERIFY(entry >= 0 && entry + 1 < client.size());
    QVERIFY2(client.at(entry + 1).startsWith(QStringLiteral(" 对方要求客户端证书")), qPrintable(clientLog()));
    // The client returns to idle while the server, checked next, keeps listening: one refused peer
    // must not stop it.
    QTRY_COMPARE(control<QPushButton>("BtnSend")->text(), QStringLiteral("连接"));
    QCOMPARE(control<QPushButton>("BtnListen")->text(), QStringLiteral("关闭"));
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_TlsPages::peerFaultsAreEntries_data()
{
    // An empty value stands for a peer that connects and then says nothing.
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("reason");
    // The 1 in the message is the limit that the test sets, so the two have to change together.
    QTest::newRow("stalls mid-handshake") << QByteArray() << QStringLiteral("握手超时：1 秒内未完成");
    QTest::newRow("not TLS") << QByteArray("GET / HTTP/1.1\r\n\r\n") << QStringLiteral("对方发来的不是 TLS 记录");
}

// A plain client at the TLS server: an entry saying why, never a box, and
// the server goes on.
void tst_TlsPages::peerFaultsAreEntries()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, reason);
    // Set before listening, and kept well under the five seconds that QTRY_VERIFY waits by
    // default, so the timeout entry comes while the test is still looking.
    control<QSpinBox>("ServerHandshakeLimit")->setValue(1);
    const quint16 port = listenWithTls(file("server.crt"), file("server.key"));
    QVERIFY(port != 0);
    LoopbackClient client(port);
    QVERIFY(client.connected);
    // Skipped for the stalling row, where the silence itself is the fault being tested.
    if (!sent.isEmpty())
        QVERIFY(client.send(sent));
    QTRY_VERIFY(serverLog().contains("Socket Error Info"));
    const QStringList lines = serverLog().split('\n');
    QVERIFY2(lines.size() >= 2 && lines.at(1).startsWith(" " + reason), qPrintable(serverLog()));
    // A connection is listed once its handshake succeeds, so this one must leave no row behind.
    QCOMPARE(control<QTableView>("ConnectionsView")->model()->rowCount(), 0);
    QCOMPARE(control<QPushButton>("BtnListen")->text(), QStringLiteral("关闭"));
    QCOMPARE(m_catcher->boxes.size(), 0);
}

// As --insecure has it: the connection is made, and the log says it is unchecked.
void tst_TlsPages::unverifiedIsSaid()
{
    // The same certificate makes the handshake fail in the unknown CA row of
    // failedHandshakeIsAnEntry; what lets it through here is the unticked verification.
    quint16 port = 0;
    const auto server =
        StartOpenSslServer({"-cert", file("stranger.crt"), "-key", file("stranger.key"), "-quiet"}, port);
    QVERIFY(server);
    // Unticked before connecting, since connectWithTls starts the handshake with whatever the page
    // holds.
    control<QCheckBox>("ClientVerifyPeer")->setChecked(false);
    connectWithTls("localhost", port);
    QTRY_VERIFY(control<QPushButton>("BtnClientSend")->isEnabled());
    QVERIFY2(clientLog().contains(QStringLiteral("未验证服务器证书")), qPrintable(clientLog()));
    // The chain is still checked, for the view to show each result.
    QVERIFY(control<QPlainTextEdit>("ClientConnectionInfo")->toPlainText().contains("unable to get local issuer"));
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_TlsPages::selfSignedForAFirstTest()
{
    // One name and one address, separated by a comma, so that both kinds of entry are asked for.
    control<QLineEdit>("ServerSelfSignedNames")->setText("localhost, 127.0.0.1");
    control<QPushButton>("ServerMakeSelfSigned")->click();
    // The button fills in both paths itself, and the test goes on with what it finds in the
    // fields.
    const QString certificate = control<QLineEdit>("ServerCertificateFile")->text();
    const QString key = control<QLineEdit>("ServerKeyFile")->text();
    // In the configuration folder, beside the kept settings.
    const QString folder = QFileInfo(TlsSettingsPath("server")).absolutePath();
    QVERIFY2(certificate.startsWith(folder) && QFileInfo::exists(certificate), qPrintable(certificate));
    QVERIFY2(key.startsWith(folder) && QFileInfo::exists(key), qPrintable(key));
    const quint16 port = listenWithTls(certificate, key);
    QVERIFY(port != 0);
    // A self-signed certificate is its own issuer, so the file itself is given as the trusted CA.
    // -verify_ip additionally demands that the address typed above ended up in the certificate.
    OpenSslPeer client({"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port), "-CAfile", certificate,
                        "-verify_return_error", "-verify_ip", "127.0.0.1", "-quiet"});
    QVERIFY(client.started);
    QTRY_VERIFY(control<QPushButton>("BtnServerSend")->isEnabled());
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_TlsPages::preSharedKey_data()
{
    // The two versions use a pre-shared key in different ways in the handshake, so each gets its
    // own row.
    QTest::addColumn<QString>("flag");
    QTest::newRow("TLS 1.2 PSK") << "-tls1_2";
    QTest::newRow("TLS 1.3 external PSK") << "-tls1_3";
}

// A device without certificates: the identity kept, the key typed, and
// shown nowhere.
void tst_TlsPages::preSharedKey()
{
    QFETCH(QString, flag);
    const QString key = QStringLiteral("00112233445566778899AABBCCDDEEFF");
    quint16 port = 0;
    // With -nocert the server has no certificate to offer, so the shared key is what the handshake
    // rests on. openssl gets the key in lower case and the page in upper case, which shows that
    // the case of the digits does not matter.
    const auto server =
        StartOpenSslServer({"-nocert", "-quiet", "-psk", key.toLower(), "-psk_identity", "device-7", flag}, port);
    QVERIFY(server);
    control<QLineEdit>("ClientPskIdentity")->setText("device-7");
    control<QLineEdit>("ClientPsk")->setText(key);
    control<QCheckBox>("ClientVerifyPeer")->setChecked(false);
    connectWithTls("127.0.0.1", port);
    QTRY_VERIFY(control<QPushButton>("BtnClientSend")->isEnabled());
    server->write("ping\n");
    QTRY_COMPARE(control<LogView>("MemoHex_Client")->toPlainText(), QStringLiteral("70696E670A"));
    const QString shown = control<QPlainTextEdit>("ClientConnectionInfo")->toPlainText();
    // Searched without regard to case, because a leak could be written in either form.
    QVERIFY(!shown.contains(key, Qt::CaseInsensitive));
    QVERIFY(!clientLog().contains(key, Qt::CaseInsensitive));
    // Verification is off, yet the warning must not appear: the key has authenticated the server
    // and there is no certificate to check.
    QVERIFY(!clientLog().contains(QStringLiteral("未验证")));
    QCOMPARE(control<QLineEdit>("ClientPsk")->echoMode(), QLineEdit::Password);
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_TlsPages::badFilesInOneBox_data()
{
    // named is the path that the box has to mention, so the user learns which of the two files is
    // at fault.
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("named");
    QTest::newRow("no such certificate") << file("nothing.crt") << file("server.key") << file("nothing.crt");
    QTest::newRow("no such key") << file("server.crt") << file("nothing.key") << file("nothing.key");
    // Both files can be read and are valid on their own, but the key does not belong to the
    // certificate; the key file is the one blamed.
    QTest::newRow("key of another") << file("server.crt") << file("stranger.key") << file("stranger.key");
    // A PEM file that holds a key and no certificate, so opening it works and finding a
    // certificate in it does not.
    QTest::newRow("not a certificate") << file("server.key") << file("server.key") << file("server.key");
}

void tst_TlsPages::badFilesInOneBox()
{
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(QString, named);
    control<QLineEdit>("ServerCertificateFile")->setText(certificate);
    control<QLineEdit>("ServerKeyFile")->setText(key);
    // Ticking says it.
    control<QCheckBox>("ServerUseTls")->setChecked(true);
    // The boxes add up through the test: one for ticking the server's switch, two after 侦听, three
    // for the client's tick, four after 连接.
    QTRY_COMPARE(m_catcher->boxes.size(), 1);
    QVERIFY2(m_catcher->boxes.at(0).text.contains(named), qPrintable(m_catcher->boxes.at(0).text));
    // And 侦听 again, listening on nothing.
    control<QLineEdit>("EdtServerPort")->setText("0");
    control<QPushButton>("BtnListen")->click();
    QTRY_COMPARE(m_catcher->boxes.size(), 2);
    // The same fault has to be told in the same words, whether it is met at the tick or at the
    // button.
    QCOMPARE(m_catcher->boxes.at(1).text, m_catcher->boxes.at(0).text);
    QCOMPARE(control<QPushButton>("BtnListen")->text(), QStringLiteral("侦听"));
    // A client page whose certificate is bad says so at 连接.
    control<QLineEdit>("ClientCertificateFile")->setText(certificate);
    control<QLineEdit>("ClientKeyFile")->setText(key);
    control<QLineEdit>("EdtRemoteAddress")->setText("127.0.0.1");
    control<QCheckBox>("ClientUseTls")->setChecked(true);
    QTRY_COMPARE(m_catcher->boxes.size(), 3);
    control<QPushButton>("BtnSend")->click();
    QTRY_COMPARE(m_catcher->boxes.size(), 4);
    QVERIFY(m_catcher->boxes.at(3).text.contains(named));
    QCOMPARE(control<QPushButton>("BtnSend")->text(), QStringLiteral("连接"));
    // The fault is told in the box alone. An error entry in the log would mean that the page had
    // tried to connect.
    QVERIFY(!clientLog().contains("Socket Error Info"));
}

void tst_TlsPages::fifoNamedInTheBox_data()
{
    // Object names are carried as byte arrays, because control() takes a const char *.
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("tick");
    QTest::newRow("server certificate") << QByteArray("ServerCertificateFile") << QByteArray("ServerUseTls");
    QTest::newRow("server key") << QByteArray("ServerKeyFile") << QByteArray("ServerUseTls");
    QTest::newRow("server CAs") << QByteArray("ServerTrustedCas") << QByteArray("ServerUseTls");
    QTest::newRow("client certificate") << QByteArray("ClientCertificateFile") << QByteArray("ClientUseTls");
    QTest::newRow("client CAs") << QByteArray("ClientTrustedCas") << QByteArray("ClientUseTls");
}

// A FIFO typed as a certificate, key or CA file is refused unread, in the
// one box that names it; reading it would wait for a writer that never comes.
void tst_TlsPages::fifoNamedInTheBox()
{
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, tick);
    const QString fifo = file("pipe.pem");
    // The folder is shared by the rows, so the FIFO is made by the first and found by the later
    // ones; mkfifo would fail on a name already taken.
    QVERIFY(QFile::exists(fifo) || ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    // A good pair goes in first and the row's field is then overwritten, so the FIFO is the single
    // fault there is to report.
    control<QLineEdit>("ServerCertificateFile")->setText(file("server.crt"));
    control<QLineEdit>("ServerKeyFile")->setText(file("server.key"));
    control<QLineEdit>(field.constData())->setText(fifo);
    control<QCheckBox>(tick.constData())->setChecked(true);
    // The page reads its files in the thread that runs this test, so opening the FIFO would hang
    // here instead of reaching the count.
    QTRY_COMPARE(m_catcher->boxes.size(), 1);
    const QString text = m_catcher->boxes.at(0).text;
    QVERIFY2(text.contains(fifo) && text.contains(QStringLiteral("不是普通文件")), qPrintable(text));
}

void tst_TlsPages::asksForTheKeysPassword()
{
    QStringList asked;
    QTimer answer;
    // The password dialog is modal: the tick or click that opens it does not return until it is
    // answered. The timer fires inside the dialog's own event loop and so can answer it from
    // there.
    connect(&answer, &QTimer::timeout, this, [&asked] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        // Most ticks find no dialog, or one not shown yet; those are passed over and the next tick
        // looks again.
        if (!dialog || !dialog->isVisible())
            return;
        // Each answered dialog leaves its name here, so the list gives both which dialog asked and
        // how many times.
        asked.append(dialog->objectName());
        dialog->setTextValue("s3cret-words");
        dialog->accept();
    });
    answer.start(5);
    const quint16 port = listenWithTls(file("server.crt"), file("server-encrypted.key"));
    // A single entry, although listenWithTls both ticks the switch and presses 侦听, and each of
    // them needs the key.
    QCOMPARE(asked, QStringList{"ServerKeyPassword"});
    QVERIFY(port != 0);
    OpenSslPeer client({"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port), "-CAfile", file("ca.crt"),
                        "-verify_return_error", "-quiet"});
    QVERIFY(client.started);
    QTRY_VERIFY(control<QPushButton>("BtnServerSend")->isEnabled());
    // Asked once: the context made is kept while the settings stay.
    control<QPushButton>("BtnListen")->click();
    // The click before this one stopped listening; this one starts it again with unchanged
    // settings, the case in which the password must not be asked for again.
    control<QPushButton>("BtnListen")->click();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(m_catcher->boxes.size(), 0);

    // A wrong password is said in a box, and nothing listens.
    control<QPushButton>("BtnListen")->click();
    // The added space changes the field's text, so the settings no longer match the kept context
    // and the key has to be loaded, and the password asked for, once more.
    control<QLineEdit>("ServerKeyFile")->setText(file("server-encrypted.key") + " ");
    // Drops the handler that knows the right password; the timer itself keeps running for the one
    // connected next.
    answer.disconnect();
    connect(&answer, &QTimer::timeout, this, [] {
        if (auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
            dialog->setTextValue("wrong");
            dialog->accept();
        }
    });
    control<QPushButton>("BtnListen")->click();
    QTRY_COMPARE(m_catcher->boxes.size(), 1);
    QVERIFY(m_catcher->boxes.at(0).text.contains(file("server-encrypted.key")));
    QCOMPARE(control<QPushButton>("BtnListen")->text(), QStringLiteral("侦听"));
    // The kept settings are written at closing, so the file is read after that.
    m_window.closeWindow();
    QFile kept(TlsSettingsPath("server"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    const QByteArray bytes = kept.readAll();
    // Finding the key's path shows that the page did save its settings, which gives the check for
    // absent passwords its meaning.
    QVERIFY(bytes.contains("server-encrypted.key"));
    QVERIFY(!bytes.contains("s3cret") && !bytes.contains("wrong"));
}

void tst_TlsPages::exportDecryptsWhatTheLogsShow_data()
{
    // serverPage chooses which page of the window is under test; openssl takes the other end.
    QTest::addColumn<bool>("serverPage");
    QTest::addColumn<QString>("flag");
    QTest::newRow("server page, TLS 1.2") << true << "-tls1_2";
    QTest::newRow("server page, TLS 1.3") << true << "-tls1_3";
    QTest::newRow("client page, TLS 1.2") << false << "-tls1_2";
    QTest::newRow("client page, TLS 1.3") << false << "-tls1_3";
}

// Each TLS page against openssl's other end, bytes both ways: the logs
// show the decrypted bytes alone; 导出为 pcapng… writes what tshark
// decrypts with no setting into exactly those bytes, each way; and
// 导出密钥日志… writes the secrets openssl's end logged too.
void tst_TlsPages::exportDecryptsWhatTheLogsShow()
{
    QFETCH(bool, serverPage);
    QFETCH(QString, flag);
    const QString peerKeys = file(QStringLiteral("peer-keys-%1.txt").arg(QTest::currentDataTag()));
    // openssl appends to its key log, so a file left from an earlier run of the row would add
    // lines of another connection.
    QFile::remove(peerKeys);
    // Holds openssl's client or its server, so that what follows the branches is the same for both
    // pages.
    std::unique_ptr<OpenSslPeer> peer;
    if (serverPage) {
        const quint16 port = listenWithTls(file("server.crt"), file("server.key"));
        QVERIFY(port != 0);
        peer = std::make_unique<OpenSslPeer>(QStringList{"s_client", "-connect",
                                                         QStringLiteral("127.0.0.1:%1").arg(port), "-CAfile",
                                                         file("ca.crt"), "-quiet", "-keylogfile", peerKeys, flag});
        QVERIFY(peer->started);
        QTRY_VERIFY(control<QPushButton>("BtnServerSend")->isEnabled());
    } else {
        quint16 port = 0;
        peer = StartOpenSslServer(
            {"-cert", file("server.crt"), "-key", file("server.key"), "-quiet", "-keylogfile", peerKeys, flag}, port);
        QVERIFY(peer);
        connectWithTls("127.0.0.1", port);
        QTRY_VERIFY(control<QPushButton>("BtnClientSend")->isEnabled());
    }
    const char *hexLog = serverPage ? "MemoHEX" : "MemoHex_Client";
    const QByteArray fromPeer("hello over TLS\n");
    // Ten bytes: the nine written out and the literal's own closing zero, so the data begins and
    // ends with a zero byte. The length has to be given, since without it the array would stop at
    // the first zero and be empty.
    const QByteArray fromPage("\x00\x01\xFE\xFFKest\n", 10);
    peer->write(fromPeer);
    QTRY_COMPARE(control<LogView>(hexLog)->toPlainText(), QString::fromLatin1(fromPeer.toHex().toUpper()));
    control<EntryField>(serverPage ? "EdtHEX" : "EdtHex_Client")
        ->setText(QString::fromLatin1(fromPage.toHex().toUpper()));
    control<QPushButton>(serverPage ? "BtnServerSend" : "BtnClientSend")->click();
    QTRY_COMPARE(peer->output, fromPage);
    // Only the decrypted bytes: nothing of the records in either log.
    QCOMPARE(control<LogView>(hexLog)->toPlainText(), QString::fromLatin1(fromPeer.toHex().toUpper()));
    const QString text = serverPage ? serverLog() : clientLog();
    QVERIFY2(text.startsWith(QStringLiteral("hello over TLS")), qPrintable(text));

    auto *view = control<LogView>(hexLog);
    // Spaces in the row's name become dashes, so "client page, TLS 1.2" gives
    // page-client-page,-TLS-1.2.pcapng.
    const QString exported = file(QStringLiteral("page-%1.pcapng").arg(QTest::currentDataTag()).replace(u' ', u'-'));
    // The spy is connected before the action is triggered, so the finished signal cannot come and
    // go unseen.
    QSignalSpy exportedSpy(view->logSave()->pcapngExport(), &PcapngExport::finished);
    {
        // The braces confine the prepared dialog answer to this one action.
        const FileDialogAnswer answer(exported);
        view->findChild<QAction *>(QStringLiteral("ExportPcapngAction"))->trigger();
    }
    QTRY_COMPARE_WITH_TIMEOUT(exportedSpy.size(), 1, 60000);
    // The first argument of finished tells success. The signal's arrival alone would also count a
    // failed export.
    QVERIFY(exportedSpy.first().first().toBool());

    // The key log: the lines of this connection, as openssl's end wrote them.
    exportedKeyLogMatches(*view, peerKeys, flag == "-tls1_3" ? 5 : 1);
    // A failed check inside the helper returns from the helper alone, so the failure has to be
    // asked for here.
    if (QTest::currentTestFailed())
        return;

    // tshark is needed just for the last part. Where it is missing, the checks above have already
    // run and the row is reported as skipped.
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty())
        QSKIP("tshark is not installed");
    const Followed followed = followTls(tshark, exported, 0);
    QVERIFY2(followed.ran, followed.errors.constData());
    QVERIFY2(followed.errors.isEmpty(), followed.errors.constData());
    // Which end counts as first depends on the page under test, so the directions are told apart
    // by content. If neither holds fromPeer, peerFirst is false and the next comparison fails on
    // fromSecond.
    const bool peerFirst = followed.fromFirst == fromPeer;
    QCOMPARE(peerFirst ? followed.fromFirst : followed.fromSecond, fromPeer);
    QCOMPARE(peerFirst ? followed.fromSecond : followed.fromFirst, fromPage);
    QCOMPARE(m_catcher->boxes.size(), 0);
}

// 导出密钥日志… of view writes the lines openssl's end wrote into peerKeys
// (in any order), that many lines.
void tst_TlsPages::exportedKeyLogMatches(LogView &view, const QString &peerKeys, qsizetype lines)
{
    const QString keys = file(QStringLiteral("keys-%1.txt").arg(QTest::currentDataTag()).replace(u' ', u'-'));
    // Connected before the trigger, as the export reports its end by signal and is not awaited by
    // the action.
    QSignalSpy keysSpy(view.keyLogSave(), &KeyLogSave::finished);
    {
        const FileDialogAnswer answer(keys);
        view.findChild<QAction *>(QStringLiteral("ExportKeyLogAction"))->trigger();
    }
    QTRY_COMPARE_WITH_TIMEOUT(keysSpy.size(), 1, 20000);
    QVERIFY(keysSpy.first().first().toBool());
    QFile saved(keys);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray savedLines = saved.readAll();
    QFile theirs(peerKeys);
    QVERIFY(theirs.open(QIODevice::ReadOnly));
    QByteArray theirLines;
    for (const QByteArray &line : theirs.readAll().split('\n')) {
        // openssl's file may carry comment lines starting with #, which are no secrets. The lines
        // kept get back the line feed that split() took, so both texts have the same form.
        if (!line.isEmpty() && !line.startsWith('#'))
            theirLines += line + '\n';
    }
    // Compared before the contents, so that two equally empty files cannot pass. A TLS 1.2
    // connection logs one line, for its master secret; TLS 1.3 logs five: two handshake secrets,
    // two traffic secrets and the exporter secret.
    QCOMPARE(savedLines.count('\n'), lines);
    // The two ends may log their secrets in different orders, so the lines are sorted first. The
    // empty piece after the last line feed appears on both sides and cancels out.
    auto sorted = [](const QByteArray &text) {
        QList<QByteArray> each = text.split('\n');
        std::sort(each.begin(), each.end());
        return each;
    };
    QCOMPARE(sorted(savedLines), sorted(theirLines));
}

void tst_TlsPages::keyLogKeptAcrossAClear_data()
{
    // Run for both versions because they differ in which secrets are logged and in how many.
    QTest::addColumn<QString>("flag");
    QTest::newRow("TLS 1.2") << "-tls1_2";
    QTest::newRow("TLS 1.3") << "-tls1_3";
}

// 清空 while a TLS connection is open keeps its secrets: 导出密钥日志…
// still writes them, for a capture taken elsewhere to be decrypted with.
void tst_TlsPages::keyLogKeptAcrossAClear()
{
    QFETCH(QString, flag);
    const QString peerKeys = file(QStringLiteral("cleared-keys-%1.txt").arg(QTest::currentDataTag()));
    // openssl adds to an existing key log, so the row has to begin without one.
    QFile::remove(peerKeys);
    const quint16 port = listenWithTls(file("server.crt"), file("server.key"));
    QVERIFY(port != 0);
    OpenSslPeer client({"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port), "-CAfile", file("ca.crt"),
                        "-quiet", "-keylogfile", peerKeys, flag});
    QVERIFY(client.started);
    QTRY_VERIFY(control<QPushButton>("BtnServerSend")->isEnabled());
    client.write("before\n");
    // The first line must have reached the log before the clear; otherwise it could arrive
    // afterwards and spoil the exact comparison below.
    QTRY_VERIFY(!serverLog().isEmpty());
    control<QPushButton>("BtnClearServerLog")->click();
    QTRY_VERIFY(serverLog().isEmpty());
    client.write("after\n");
    // Compared whole: the new line alone shows both that the connection outlived the clear and
    // that the old text did not come back.
    QTRY_COMPARE(serverLog(), QStringLiteral("after\n"));
    // The handshake took place before the clear, so the full number of lines is still expected:
    // one for TLS 1.2, five for TLS 1.3.
    exportedKeyLogMatches(*control<LogView>("MemoASCII"), peerKeys, flag == "-tls1_3" ? 5 : 1);
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_TlsPages::resumptionTest_data()
{
    QTest::addColumn<QString>("flag");
    QTest::newRow("TLS 1.2") << "-tls1_2";
    QTest::newRow("TLS 1.3") << "-tls1_3";
}

void tst_TlsPages::resumptionTest()
{
    QFETCH(QString, flag);
    quint16 port = 0;
    const auto server =
        StartOpenSslServer({"-cert", file("server.crt"), "-key", file("server.key"), "-quiet", flag}, port);
    QVERIFY(server);
    // Without a connection there is no session to resume, so the button starts disabled.
    QVERIFY(!control<QPushButton>("ClientTestResumption")->isEnabled());
    connectWithTls("localhost", port);
    QTRY_VERIFY(control<QPushButton>("ClientTestResumption")->isEnabled());
    // TLS 1.3's tickets come after the handshake.
    QTRY_VERIFY(control<TlsPage>("ClientTlsPage")->hasSession());
    control<QPushButton>("ClientTestResumption")->click();
    QTRY_VERIFY2(clientLog().contains(QStringLiteral("会话恢复测试：服务器恢复了会话")), qPrintable(clientLog()));
    // The page must be left connected and able to send after the test, not idle.
    QVERIFY(control<QPushButton>("BtnClientSend")->isEnabled());
    QVERIFY(control<QPlainTextEdit>("ClientConnectionInfo")->toPlainText().contains(QStringLiteral("会话恢复：是")));
    QCOMPARE(m_catcher->boxes.size(), 0);
}

void tst_TlsPages::settingsKeptWithoutSecrets()
{
    control<QLineEdit>("ClientCertificateFile")->setText(file("server.crt"));
    control<QLineEdit>("ClientKeyFile")->setText(file("server.key"));
    control<QLineEdit>("ClientSniName")->setText("device.example");
    // Typed with a space after the comma; it comes back as "mqtt,h2" after the restart, because
    // the list is kept as its separate names.
    control<QLineEdit>("ClientAlpn")->setText("mqtt, h2");
    control<QLineEdit>("ClientPskIdentity")->setText("sensor-7");
    control<QLineEdit>("ClientPsk")->setText("A1B2C3D4E5F60718");
    control<QComboBox>("ClientLowestVersion")->setCurrentIndex(1);
    control<QCheckBox>("ClientUseTls")->setChecked(true);
    // Ticking loads the certificate and key, so no box here means that the pair was accepted.
    QCOMPARE(m_catcher->boxes.size(), 0);
    m_window.closeWindow();

    QFile kept(TlsSettingsPath("client"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    const QByteArray bytes = kept.readAll();
    // The identity is no secret and is kept. Finding it proves that the file was really written,
    // without which the absences checked below would mean nothing.
    QVERIFY(bytes.contains("sensor-7"));
    // Paths only: the key's own bytes and the PSK are nowhere in it.
    QFile keyFile(file("server.key"));
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray keyLine = keyFile.readAll().split('\n').at(1);
    QVERIFY(!bytes.contains(keyLine));
    QVERIFY(!bytes.contains("PRIVATE"));
    // Raised to capitals first, so that the key is found in whichever case it might have been
    // written.
    QVERIFY(!bytes.toUpper().contains("A1B2C3D4E5F60718"));

    QVERIFY(m_window.openWindow());
    QCOMPARE(control<QLineEdit>("ClientKeyFile")->text(), file("server.key"));
    QCOMPARE(control<QLineEdit>("ClientSniName")->text(), QStringLiteral("device.example"));
    QCOMPARE(control<QLineEdit>("ClientAlpn")->text(), QStringLiteral("mqtt,h2"));
    QCOMPARE(control<QComboBox>("ClientLowestVersion")->currentIndex(), 1);
    // Not kept, so after a restart it has to be typed again.
    QCOMPARE(control<QLineEdit>("ClientPsk")->text(), QString());
    QVERIFY(!control<QCheckBox>("ClientUseTls")->isChecked());
}

void tst_TlsPages::unreadableSettingsFileKept()
{
    // The window opened by init() is closed first, so that its own saving at closing cannot
    // replace the damaged file written below.
    m_window.closeWindow();
    // JSON that breaks off before its closing brace, so it cannot be parsed.
    const QByteArray damaged("{\"certificateFile\": 7");
    // This local name hides the member function file() for the rest of the test.
    QFile file(TlsSettingsPath("client"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(damaged);
    file.close();
    QVERIFY(m_window.openWindow());
    const QLabel *notice = control<QLabel>("ClientTlsNotice");
    // The notice belongs to the page and takes the place of a box; the last check of the test
    // confirms that none came up.
    QVERIFY(notice->isVisibleTo(control<QWidget>("ClientTlsPage")));
    QVERIFY2(notice->text().contains(TlsSettingsPath("client")), qPrintable(notice->text()));
    // A changed field gives the page something to save at closing, which is when the damaged file
    // would be overwritten.
    control<QLineEdit>("ClientSniName")->setText("changed.example");
    m_window.closeWindow();
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Byte for byte what was written, so the user can still repair the file by hand.
    QCOMPARE(file.readAll(), damaged);
    QCOMPARE(m_catcher->boxes.size(), 0);
}

// Logging off keeps neither the decrypted bytes nor the records that carried
// them; ticked again, both are kept from then on.
void tst_TlsPages::loggingOffKeepsNoRecords()
{
    // Unticked before listening, so that the records of the handshake fall under it as well.
    control<QCheckBox>("CbShowReceiveData")->setChecked(false);
    const quint16 port = listenWithTls(file("server.crt"), file("server.key"));
    QVERIFY(port != 0);
    OpenSslPeer client({"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port), "-CAfile", file("ca.crt"),
                        "-verify_return_error", "-quiet", "-tls1_3"});
    QVERIFY(client.started);
    client.write("hello\n");
    // The counter goes on counting while logging is off, which makes it the sign that the bytes
    // have arrived and that the capture can be examined.
    QTRY_COMPARE(control<EntryField>("EdtReceiveCount")->text(), QStringLiteral("6"));
    const Capture *capture = control<Capture>("ServerCapture");
    // Walks the capture anew at each call, because records are added while the test runs.
    const auto kinds = [capture] {
        QList<Capture::Kind> found;
        for (qint64 index = 0; index < capture->recordCount(); ++index)
            found.append(capture->record(index).kind);
        return found;
    };
    QVERIFY(!kinds().contains(Capture::Kind::WireReceived));
    QVERIFY(!kinds().contains(Capture::Kind::WireSent));
    QVERIFY(!kinds().contains(Capture::Kind::Received));

    control<QCheckBox>("CbShowReceiveData")->setChecked(true);
    client.write("again\n");
    // Six bytes of "hello" and six of "again", each with its line feed, make 12: the count runs on
    // across the change.
    QTRY_COMPARE(control<EntryField>("EdtReceiveCount")->text(), QStringLiteral("12"));
    QTRY_VERIFY(kinds().contains(Capture::Kind::Received));
    QVERIFY(kinds().contains(Capture::Kind::WireReceived));
    // 61 67 61 69 6E 0A is "again" alone; the line received while logging was off does not turn up
    // later.
    QCOMPARE(control<LogView>("MemoHEX")->toPlainText(), QStringLiteral("616761696E0A"));
    QCOMPARE(m_catcher->boxes.size(), 0);
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included at the end, after the definition it refers to.
QTEST_MAIN(tst_TlsPages)
#include "tst_tlspages.moc"
