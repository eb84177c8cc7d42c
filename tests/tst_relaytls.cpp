#include "Capture.h"
#include "LogView.h"
#include "LoopbackClient.h"
#include "LoopbackListener.h"
#include "MessageBoxCatcher.h"
#include "OpenSslPeer.h"
#include "Relay.h"
#include "RelayPage.h"
#include "RelayPairsModel.h"
#include "TlsSettingsFile.h"
#include "UnusedPort.h"
#include "WindowFixture.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// TLS on either leg of the relay page, driven through the window, against
// openssl's own client and server started and ended by the test: a plain
// device in front of a TLS-only server, a TLS device read in the clear,
// and both; bytes exact both ways.
class tst_RelayTls final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tabsAfterTheOthers();
    void eitherLegOrBoth_data();
    void eitherLegOrBoth();
    void failedTargetHandshakeClosesThePair();
    void failedDeviceHandshakeClosesThePair();

private:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    template<typename T>
    T *control(const char *name) const
    {
        return m_window.control<T>(name);
    }
    RelayPage *page() const { return m_window.window()->findChild<RelayPage *>(); }
    void startRelay(quint16 targetPort);

    QTemporaryDir m_dir;
    WindowFixture m_window;
    std::unique_ptr<MessageBoxCatcher> m_catcher;
};

void tst_RelayTls::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(OpenSslPeer::run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                              "-keyout", file("ca.key"), "-out", file("ca.crt"), "-days", "30", "-subj", "/CN=ca"}));
    QFile extensions(file("server.ext"));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    extensions.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n"
                     "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    extensions.close();
    QVERIFY(OpenSslPeer::run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                              file("server.key"), "-out", file("server.csr"), "-subj", "/CN=server"}));
    QVERIFY(OpenSslPeer::run({"x509", "-req", "-in", file("server.csr"), "-CA", file("ca.crt"), "-CAkey",
                              file("ca.key"), "-CAcreateserial", "-CAserial", file("ca.srl"), "-days", "30", "-extfile",
                              file("server.ext"), "-out", file("server.crt")}));
}

void tst_RelayTls::init()
{
    // Each test starts from no kept settings.
    QFile::remove(TlsSettingsPath("relaydevice"));
    QFile::remove(TlsSettingsPath("relaytarget"));
    m_catcher = std::make_unique<MessageBoxCatcher>();
    QVERIFY(m_window.openWindow());
}

void tst_RelayTls::cleanup()
{
    m_window.closeWindow();
    QCOMPARE(m_catcher->boxes.size(), 0);
    m_catcher.reset();
}

void tst_RelayTls::startRelay(quint16 targetPort)
{
    control<QLineEdit>("EdtRelayPort")->setText(QStringLiteral("0"));
    control<QLineEdit>("EdtRelayTargetAddress")->setText(QStringLiteral("127.0.0.1"));
    control<QLineEdit>("EdtRelayTargetPort")->setText(QString::number(targetPort));
    control<QPushButton>("BtnRelayStart")->click();
}

void tst_RelayTls::tabsAfterTheOthers()
{
    auto *tabs = control<QTabWidget>("PageControlRelay");
    const int device = tabs->indexOf(control<QWidget>("RelayDeviceTlsPage"));
    const int target = tabs->indexOf(control<QWidget>("RelayTargetTlsPage"));
    QVERIFY(device > tabs->indexOf(control<QWidget>("TabSheetRelayLink")));
    QCOMPARE(target, device + 1);
    QCOMPARE(tabs->tabText(device), QStringLiteral("TLS(设备)"));
    QCOMPARE(tabs->tabText(target), QStringLiteral("TLS(目标)"));
    // Off at every start.
    QVERIFY(!control<QCheckBox>("RelayDeviceUseTls")->isChecked());
    QVERIFY(!control<QCheckBox>("RelayTargetUseTls")->isChecked());
}

void tst_RelayTls::eitherLegOrBoth_data()
{
    QTest::addColumn<bool>("deviceTls");
    QTest::addColumn<bool>("targetTls");
    QTest::addColumn<bool>("logging");
    QTest::newRow("plain device, TLS server") << false << true << true;
    QTest::newRow("TLS device, plain server") << true << false << true;
    QTest::newRow("TLS both") << true << true << true;
    // 显示接收到的内容 off: neither the bytes nor their records are kept.
    QTest::newRow("TLS both, logging off") << true << true << false;
}

void tst_RelayTls::eitherLegOrBoth()
{
    QFETCH(bool, deviceTls);
    QFETCH(bool, targetTls);
    QFETCH(bool, logging);
    control<QCheckBox>("CbRelayShowReceiveData")->setChecked(logging);
    if (deviceTls) {
        control<QLineEdit>("RelayDeviceCertificateFile")->setText(file("server.crt"));
        control<QLineEdit>("RelayDeviceKeyFile")->setText(file("server.key"));
        control<QCheckBox>("RelayDeviceUseTls")->setChecked(true);
    }
    if (targetTls) {
        control<QLineEdit>("RelayTargetTrustedCas")->setText(file("ca.crt"));
        control<QCheckBox>("RelayTargetUseTls")->setChecked(true);
    }
    // The target: openssl's server, or a plain one of the test's own.
    quint16 targetPort = 0;
    std::unique_ptr<OpenSslPeer> tlsServer;
    std::unique_ptr<LoopbackListener> plainServer;
    if (targetTls) {
        tlsServer = StartOpenSslServer({"-cert", file("server.crt"), "-key", file("server.key"), "-quiet"}, targetPort);
        QVERIFY(tlsServer);
    } else {
        plainServer = std::make_unique<LoopbackListener>(LoopbackListener::Accepting::AsTheLoopTurns);
        targetPort = plainServer->port();
    }
    startRelay(targetPort);
    QCOMPARE(control<QPushButton>("BtnRelayStart")->text(), QStringLiteral("停止"));
    const quint16 relayPort = page()->relay()->LocalPort();

    // The device: openssl's client, or a plain one of the test's own.
    std::unique_ptr<OpenSslPeer> tlsDevice;
    std::unique_ptr<LoopbackClient> plainDevice;
    if (deviceTls) {
        tlsDevice = std::make_unique<OpenSslPeer>(QStringList{"s_client", "-connect",
                                                              QStringLiteral("127.0.0.1:%1").arg(relayPort), "-CAfile",
                                                              file("ca.crt"), "-verify_return_error", "-quiet"});
        QVERIFY(tlsDevice->started);
    } else {
        plainDevice = std::make_unique<LoopbackClient>(relayPort);
        QVERIFY(plainDevice->connected);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!page()->relay()->Pairs().isEmpty()
                                 && page()->relay()->PairValues(page()->relay()->Pairs().first())->stage
                                     == RelayPairStage::Connected,
                             10000);
    if (plainServer)
        QTRY_VERIFY(plainServer->connection());

    // Device to server, then back: the bytes exact, and logged in the clear.
    const QByteArray up("from the device\n");
    const QByteArray down("from the server\n");
    if (tlsDevice)
        tlsDevice->write(up);
    else
        QVERIFY(plainDevice->send(up));
    if (tlsServer) {
        QTRY_COMPARE(tlsServer->output, up);
        tlsServer->write(down);
    } else {
        QTRY_COMPARE(plainServer->connection()->received, up);
        QVERIFY(plainServer->connection()->send(down));
    }
    if (tlsDevice)
        QTRY_COMPARE(tlsDevice->output, down);
    else
        QTRY_COMPARE(plainDevice->received, down);
    // The TLS legs' records kept beside their bytes, for the export, while
    // the page logs; neither while it does not.
    const auto wireKept = [this] {
        bool wire = false;
        for (qint64 i = 0; i < page()->capture()->recordCount(); ++i)
            wire = wire || page()->capture()->record(i).kind == Capture::Kind::WireReceived;
        return wire;
    };
    if (logging) {
        QTRY_VERIFY(page()->textLog().toPlainText().contains(QStringLiteral("from the server")));
        QVERIFY(page()->textLog().toPlainText().contains(QStringLiteral("from the device")));
        QVERIFY(wireKept());
    } else {
        QVERIFY(!page()->textLog().toPlainText().contains(QStringLiteral("from the")));
        QVERIFY(!wireKept());
    }

    // The pair's row ends with each leg's TLS state.
    const QAbstractItemModel *pairs = control<QTableView>("RelayPairsView")->model();
    QTRY_COMPARE(pairs->rowCount(), 1);
    QCOMPARE(pairs->headerData(RelayPairsModel::DeviceTlsColumn, Qt::Horizontal).toString(),
             QStringLiteral("设备侧TLS"));
    QCOMPARE(pairs->headerData(RelayPairsModel::TargetTlsColumn, Qt::Horizontal).toString(),
             QStringLiteral("目标侧TLS"));
    QCOMPARE(RelayPairsModel::TargetTlsColumn, RelayPairsModel::ColumnCount - 1);
    QTRY_COMPARE(pairs->index(0, RelayPairsModel::DeviceTlsColumn).data().toString(),
                 deviceTls ? QStringLiteral("TLSv1.3") : QStringLiteral("明文"));
    QTRY_COMPARE(pairs->index(0, RelayPairsModel::TargetTlsColumn).data().toString(),
                 targetTls ? QStringLiteral("TLSv1.3") : QStringLiteral("明文"));
}

void tst_RelayTls::failedTargetHandshakeClosesThePair()
{
    // A plain server where TLS is wanted: the handshake fails, the device's
    // connection is closed, and the log says why.
    LoopbackListener plainServer(LoopbackListener::Accepting::AsTheLoopTurns);
    control<QLineEdit>("RelayTargetTrustedCas")->setText(file("ca.crt"));
    control<QCheckBox>("RelayTargetUseTls")->setChecked(true);
    startRelay(plainServer.port());
    LoopbackClient device(page()->relay()->LocalPort());
    QVERIFY(device.connected);
    QTRY_VERIFY(plainServer.connection());
    QVERIFY(plainServer.connection()->send("not TLS at all\r\n\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(device.closed, 10000);
    QTRY_VERIFY(page()->relay()->Pairs().isEmpty());
    QVERIFY2(page()->textLog().toPlainText().contains(QStringLiteral("Socket Error Info")),
             qPrintable(page()->textLog().toPlainText()));
}

void tst_RelayTls::failedDeviceHandshakeClosesThePair()
{
    // A plain device where TLS is wanted: its handshake fails, nothing
    // reaches the target, and the log says why.
    LoopbackListener plainServer(LoopbackListener::Accepting::AsTheLoopTurns);
    control<QLineEdit>("RelayDeviceCertificateFile")->setText(file("server.crt"));
    control<QLineEdit>("RelayDeviceKeyFile")->setText(file("server.key"));
    control<QCheckBox>("RelayDeviceUseTls")->setChecked(true);
    startRelay(plainServer.port());
    LoopbackClient device(page()->relay()->LocalPort());
    QVERIFY(device.connected);
    QVERIFY(device.send("GET / HTTP/1.0\r\n\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(device.closed, 10000);
    QTRY_VERIFY(page()->relay()->Pairs().isEmpty());
    QTRY_VERIFY2(page()->textLog().toPlainText().contains(QStringLiteral("Socket Error Info")),
                 qPrintable(page()->textLog().toPlainText()));
    QVERIFY(!plainServer.connection() || plainServer.connection()->received.isEmpty());
}

QTEST_MAIN(tst_RelayTls)
#include "tst_relaytls.moc"
