/*
 * Holds the TLS settings of one end, client or server, and shows what its handshakes negotiated.
 * The controls are the working copy: settings() reads them, an edit drops the cached context and
 * schedules a save, and the next transportFactory() call builds a context again. Each finished
 * handshake comes back through handshakeDone() into m_latest, which feeds both the view and
 * takeHandshakeOf(). The view either follows the latest handshake or stays on one connection, as
 * m_showingLatest says. Two flags, m_fileKept and m_forThisRun, each stop the settings from being
 * written.
 */
#include "TlsPage.h"

#include "MessageBox.h"
#include "SelfSignedCertificate.h"
#include "SocketAddress.h"
#include "TlsContext.h"
#include "TlsTransport.h"
#include "ViewActions.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <utility>

namespace {

const QString settingsCaption = QStringLiteral("TLS 设置有误");

QStringList listOf(const QString &text)
{
    // Commas, full-width commas and white space all separate, in any run: "h2, http/1.1" gives two
    // entries, and blank text gives an empty list.
    static const QRegularExpression separators(QStringLiteral("[,，\\s]+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

// Wipes a secret's bytes before the array lets them go.
void wipe(QByteArray &secret)
{
    secret.fill('\0');
    secret.clear();
}

} // namespace

TlsPage::TlsPage(TlsRole role, const QString &prefix, QWidget *parent)
    : QWidget(parent), m_role(role), m_prefix(prefix), m_path(TlsSettingsPath(prefix.toLower())),
      m_saveTimer(new QTimer(this)), m_latestTimer(new QTimer(this))
{
    setupUi(this);
    // One form for both ends: each control named after its page.
    setObjectName(prefix + objectName());
    // The prefix keeps the names of the two ends' controls apart. Unnamed objects and those whose
    // names start with qt_, which Qt gives to its own inner widgets, are left as they are.
    const auto children = findChildren<QObject *>();
    for (QObject *child : children) {
        if (!child->objectName().isEmpty() && !child->objectName().startsWith(QLatin1String("qt_")))
            child->setObjectName(prefix + child->objectName());
    }
    const bool server = role == TlsRole::Server;
    // The self-signed certificate's row: a server's first test needs no files.
    TlsSettingsLayout->setRowVisible(3, server);
    TlsSettingsLayout->setRowVisible(VerifyPeer, !server);
    TlsSettingsLayout->setRowVisible(RequireClientCertificate, server);
    TlsSettingsLayout->setRowVisible(SniName, !server);
    TestResumption->setVisible(!server);
    if (server)
        CertificateFile->setPlaceholderText(QStringLiteral("服务器须有证书（或只用 PSK）"));
    else
        CertificateFile->setPlaceholderText(QStringLiteral("无：不出示客户端证书"));

    m_saveTimer->setSingleShot(true);
    // Each edit restarts the timer, so a burst of typing is written once, 300 ms after the last
    // change.
    m_saveTimer->setInterval(300);
    connect(m_saveTimer, &QTimer::timeout, this, &TlsPage::saveSettings);
    m_latestTimer->setSingleShot(true);
    // With an interval of 0 the timer fires once the event loop comes round again, which marks the
    // end of a turn for handshakeDone().
    m_latestTimer->setInterval(0);
    connect(m_latestTimer, &QTimer::timeout, this, &TlsPage::showLatestHandshake);

    QString fault;
    if (const auto kept = ReadTlsSettings(m_path, &fault)) {
        fillControls(*kept);
    } else {
        // The file could not be read, so m_fileKept bars every later save: writing the form's
        // defaults would destroy what the file holds.
        m_fileKept = true;
        showNotice(fault + QStringLiteral("。已保留原文件，设置不会保存"));
    }

    // Connected only after the controls are filled, so loading does not count as editing. Psk is
    // watched although settings() leaves it out, because a context made with the former key must
    // be dropped as well.
    for (QLineEdit *field : {CertificateFile, KeyFile, SelfSignedNames, TrustedCas, SniName, Alpn, Tls12Ciphers,
                             Tls13Suites, Groups, PskIdentity, Psk})
        connect(field, &QLineEdit::textChanged, this, &TlsPage::settingsEdited);
    for (QComboBox *box : {IdentityFormat, LowestVersion, HighestVersion})
        connect(box, &QComboBox::currentIndexChanged, this, &TlsPage::settingsEdited);
    for (QCheckBox *box : {UseSystemStore, VerifyPeer, RequireClientCertificate})
        connect(box, &QCheckBox::toggled, this, &TlsPage::settingsEdited);
    connect(HandshakeLimit, &QSpinBox::valueChanged, this, &TlsPage::settingsEdited);

    // A PKCS#12 file holds its key.
    const auto keyFileApplies = [this] {
        KeyFile->setEnabled(IdentityFormat->currentIndex() == 0);
        BrowseKey->setEnabled(IdentityFormat->currentIndex() == 0);
    };
    connect(IdentityFormat, &QComboBox::currentIndexChanged, this, keyFileApplies);
    // Called once by hand, since the format was set before this connection was made and an
    // unchanged index sends no signal.
    keyFileApplies();
    connect(UseTls, &QCheckBox::toggled, this, &TlsPage::UseTlsToggled);
    connect(MakeSelfSigned, &QPushButton::clicked, this, &TlsPage::MakeSelfSignedClick);
    connect(TestResumption, &QPushButton::clicked, this, &TlsPage::resumptionTestClicked);
    connect(BrowseCertificate, &QToolButton::clicked, this, [this] {
        BrowseFile(CertificateFile, QStringLiteral("选择证书文件"),
                   QStringLiteral("证书 (*.pem *.crt *.cer *.p12 *.pfx);;所有文件 (*)"));
    });
    connect(BrowseKey, &QToolButton::clicked, this, [this] {
        BrowseFile(KeyFile, QStringLiteral("选择私钥文件"), QStringLiteral("私钥 (*.pem *.key);;所有文件 (*)"));
    });
    connect(BrowseCaFile, &QToolButton::clicked, this, [this] {
        BrowseFile(TrustedCas, QStringLiteral("选择 CA 证书文件"),
                   QStringLiteral("证书 (*.pem *.crt *.cer);;所有文件 (*)"));
    });
    connect(BrowseCaFolder, &QToolButton::clicked, this, &TlsPage::BrowseCaFolderClick);

    // What was negotiated is there to be pasted into a report.
    connect(AddViewAction(ConnectionInfo, QStringLiteral("复制"), QKeySequence::Copy), &QAction::triggered,
            ConnectionInfo, &QPlainTextEdit::copy);
    connect(AddViewAction(ConnectionInfo, QStringLiteral("全选"), QKeySequence::SelectAll), &QAction::triggered,
            ConnectionInfo, &QPlainTextEdit::selectAll);
    AddViewSeparator(ConnectionInfo);
    connect(AddViewAction(ConnectionInfo, QStringLiteral("复制全部"), QKeySequence()), &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(ConnectionInfo->toPlainText()); });
}

TlsPage::~TlsPage()
{
    // A running timer means edits not yet written; without this, changes made in the last 300 ms
    // would be lost.
    if (m_saveTimer->isActive())
        saveSettings();
}

// Puts a whole set of settings into the controls. m_filling makes settingsEdited() ignore the
// signals this sends, so no save is scheduled, and the context is dropped once at the end instead.
// The Psk field is not touched, as the settings carry no key.
void TlsPage::fillControls(const KeptTlsSettings &kept)
{
    m_filling = true;
    const TlsSettings &settings = kept.settings;
    IdentityFormat->setCurrentIndex(settings.identityFormat == TlsSettings::IdentityFormat::Pkcs12 ? 1 : 0);
    CertificateFile->setText(settings.certificateFile);
    KeyFile->setText(settings.keyFile);
    // Empty names leave the field's present text in place.
    if (!kept.selfSignedNames.isEmpty())
        SelfSignedNames->setText(kept.selfSignedNames);
    TrustedCas->setText(settings.trustedCas);
    UseSystemStore->setChecked(settings.useSystemStore);
    VerifyPeer->setChecked(settings.verifyPeer);
    RequireClientCertificate->setChecked(settings.requireClientCertificate);
    SniName->setText(settings.sniName);
    Alpn->setText(settings.alpn.join(QLatin1Char(',')));
    // Index 0 is TLS 1.2 and index 1 is TLS 1.3, the mapping settings() reads back.
    LowestVersion->setCurrentIndex(settings.lowestVersion == TlsVersion::Tls12 ? 0 : 1);
    HighestVersion->setCurrentIndex(settings.highestVersion == TlsVersion::Tls12 ? 0 : 1);
    Tls12Ciphers->setText(settings.tls12Ciphers);
    Tls13Suites->setText(settings.tls13Suites);
    Groups->setText(settings.groups);
    PskIdentity->setText(settings.pskIdentity);
    // The control counts whole seconds: 2500 ms becomes 2, and 500 ms would become 0 but is raised
    // to 1.
    HandshakeLimit->setValue(qMax(1, settings.handshakeTimeLimitMs / 1000));
    m_filling = false;
    m_context.reset();
}

// Reads the controls afresh at each call, with outer blanks trimmed from the text fields. The
// pre-shared key is not part of the result; makeContext() takes it from its field.
TlsSettings TlsPage::settings() const
{
    TlsSettings settings;
    settings.identityFormat =
        IdentityFormat->currentIndex() == 1 ? TlsSettings::IdentityFormat::Pkcs12 : TlsSettings::IdentityFormat::Pem;
    settings.certificateFile = CertificateFile->text().trimmed();
    settings.keyFile = KeyFile->text().trimmed();
    settings.trustedCas = TrustedCas->text().trimmed();
    settings.useSystemStore = UseSystemStore->isChecked();
    settings.verifyPeer = VerifyPeer->isChecked();
    settings.requireClientCertificate = RequireClientCertificate->isChecked();
    settings.sniName = SniName->text().trimmed();
    settings.alpn = listOf(Alpn->text());
    settings.lowestVersion = LowestVersion->currentIndex() == 0 ? TlsVersion::Tls12 : TlsVersion::Tls13;
    settings.highestVersion = HighestVersion->currentIndex() == 0 ? TlsVersion::Tls12 : TlsVersion::Tls13;
    settings.tls12Ciphers = Tls12Ciphers->text().trimmed();
    settings.tls13Suites = Tls13Suites->text().trimmed();
    settings.groups = Groups->text().trimmed();
    settings.pskIdentity = PskIdentity->text().trimmed();
    settings.handshakeTimeLimitMs = HandshakeLimit->value() * 1000;
    return settings;
}

void TlsPage::useSettings(const TlsSettings &settings)
{
    // Set before anything else changes, and not cleared by any method here, so later edits on the
    // page stay out of the settings file too.
    m_forThisRun = true;
    m_saveTimer->stop();
    fillControls({settings, SelfSignedNames->text()});
}

void TlsPage::setTlsOn(bool on)
{
    UseTls->setChecked(on);
}

void TlsPage::settingsEdited()
{
    if (m_filling)
        return;
    // A context made from what the controls held before no longer fits.
    m_context.reset();
    if (!m_fileKept && !m_forThisRun)
        m_saveTimer->start();
}

void TlsPage::saveSettings()
{
    // The destructor also calls this while the timer runs, so the timer is stopped here and not
    // only by its own timeout.
    m_saveTimer->stop();
    if (m_fileKept || m_forThisRun)
        return;
    QString fault;
    if (!WriteTlsSettings(m_path, {settings(), SelfSignedNames->text()}, &fault))
        showNotice(fault);
    else if (TlsNotice->isVisible())
        showNotice(QString());
}

void TlsPage::showNotice(const QString &notice)
{
    TlsNotice->setText(notice);
    TlsNotice->setVisible(!notice.isEmpty());
}

// Builds the context as soon as TLS is ticked, so that faulty settings are reported then. A
// failure leaves the box ticked and m_context null, and transportFactory() tries again.
void TlsPage::UseTlsToggled(bool on)
{
    if (!on)
        return;
    // Said now rather than at the first connection: the files are named
    // while the user is at them.
    if (!m_context)
        m_context = makeContext();
}

// Has three outcomes: a default-constructed factory when TLS is off, nullopt when no context could
// be made, and otherwise a factory over the cached context. On nullopt makeContext() has already
// told the user or had its password dialog cancelled, so the caller need not report it again.
std::optional<TransportFactory> TlsPage::transportFactory(TlsWireTapMaker taps)
{
    if (!tlsOn())
        return TransportFactory();
    if (!m_context)
        m_context = makeContext();
    if (!m_context)
        return std::nullopt;
    // The callback may run after the page has been destroyed; the weak pointer then turns it into
    // a no-op.
    const QPointer<TlsPage> self(this);
    return TlsTransportFactory(
        m_context,
        [self](const TlsTransport &transport) {
            if (self)
                self->handshakeDone(transport);
        },
        std::move(taps));
}

// Makes a context from the controls, asking for the private key's password if one is needed.
// Returns null after showing the fault, or without a message when the user cancels the password
// dialog.
std::shared_ptr<TlsContext> TlsPage::makeContext()
{
    TlsSecrets secrets;
    const QString pskText = Psk->text().trimmed();
    if (!pskText.isEmpty()) {
        // Only whole bytes pass: "0a1B" gives two bytes, while "abc" or digits with blanks between
        // them are refused. Checking first matters because fromHex() skips invalid characters
        // without complaint.
        static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
        if (!hex.match(pskText).hasMatch()) {
            ShowMessageBox(QStringLiteral("PSK：须为十六进制，每字节两位"), settingsCaption, QMessageBox::Warning);
            return nullptr;
        }
        secrets.psk = QByteArray::fromHex(pskText.toLatin1());
    }
    // Read once, so the try after the password dialog uses the same settings as the first.
    const TlsSettings current = settings();
    bool asked = false;
    // Runs at most twice: the first try has no password, and asked allows a single prompt. If the
    // second try fails, even for the password again, the error is shown and the loop ends.
    for (;;) {
        auto made = TlsContext::make(m_role, current, secrets);
        if (made) {
            wipe(secrets.keyPassword);
            wipe(secrets.psk);
            return *made;
        }
        const TlsSettingsError error = made.error();
        if (error.passwordNeeded && !asked) {
            QInputDialog dialog(window());
            // Swaps the page name's ending for the dialog's: a page named ServerTlsPage gives
            // ServerKeyPassword.
            dialog.setObjectName(objectName().chopped(QStringLiteral("TlsPage").size())
                                 + QStringLiteral("KeyPassword"));
            dialog.setWindowTitle(QStringLiteral("私钥密码"));
            dialog.setLabelText(error.text() + QStringLiteral("\n请输入密码（不会保存）："));
            dialog.setTextEchoMode(QLineEdit::Password);
            asked = true;
            if (dialog.exec() != QDialog::Accepted) {
                // Only the pre-shared key needs wiping here, as no password has been stored yet.
                wipe(secrets.psk);
                return nullptr;
            }
            secrets.keyPassword = dialog.textValue().toUtf8();
            dialog.setTextValue(QString());
            continue;
        }
        wipe(secrets.keyPassword);
        wipe(secrets.psk);
        ShowMessageBox(error.text(), settingsCaption, QMessageBox::Warning);
        return nullptr;
    }
}

void TlsPage::handshakeDone(const TlsTransport &transport)
{
    const QString peer = transport.peerAddress().toString();
    // The heading is composed now and kept as text, because takeHandshakeOf() later clears
    // established, and a view drawn after that must still say that the handshake succeeded.
    m_latest =
        Handshake{peer, transport.established(), transport.info(),
                  peer + (transport.established() ? QStringLiteral("：握手成功") : QStringLiteral("：握手失败"))};
    // While one connection is on view the result is only recorded; showLatest() can bring it up
    // later.
    if (!m_showingLatest)
        return;
    // The first of a turn's handshakes is shown at once, the latest of the
    // others when the turn is over.
    if (m_latestTimer->isActive()) {
        m_latestUnshown = true;
        return;
    }
    showText(m_latest->heading, m_latest->info);
    m_latestTimer->start();
}

void TlsPage::showLatestHandshake()
{
    // The exchange comes first so that the flag is cleared even if the view has meanwhile moved to
    // a single connection.
    if (std::exchange(m_latestUnshown, false) && m_showingLatest && m_latest)
        showText(m_latest->heading, m_latest->info);
}

// Hands a successful handshake to the connection it belongs to, matched by the peer's address
// text. Only the most recent handshake is kept, so this must be called before another one
// finishes; a failed, replaced or already taken one gives nullopt.
std::optional<TlsConnectionInfo> TlsPage::takeHandshakeOf(const SocketAddress &peer)
{
    if (!m_latest || !m_latest->established || m_latest->peer != peer.toString())
        return std::nullopt;
    // Left for the view: only the connect event takes it.
    m_latest->established = false;
    return m_latest->info;
}

void TlsPage::showConnection(const QString &heading, const TlsConnectionInfo &info)
{
    // Stops following the latest handshake, so new ones do not replace the chosen connection until
    // showLatest() is called.
    m_showingLatest = false;
    showText(heading, info);
}

void TlsPage::showText(const QString &heading, const TlsConnectionInfo &info)
{
    ConnectionInfo->setPlainText(heading + QLatin1Char('\n') + info.text());
}

void TlsPage::showLatest()
{
    m_showingLatest = true;
    // The newest result is drawn just below, so a redraw still pending from handshakeDone() would
    // only repeat it under another heading.
    m_latestTimer->stop();
    m_latestUnshown = false;
    if (m_latest)
        showText(m_latest->peer + QStringLiteral("：最近一次握手"), m_latest->info);
    else
        ConnectionInfo->clear();
}

bool TlsPage::hasSession() const
{
    // False as well after an edit, since that drops the context and any session it held.
    return m_context && m_context->hasSession();
}

void TlsPage::setResumptionTestable(bool testable)
{
    TestResumption->setEnabled(testable);
}

void TlsPage::MakeSelfSignedClick()
{
    SelfSignedRequest request;
    request.folder = QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).filePath("tls");
    for (const QString &name : listOf(SelfSignedNames->text())) {
        if (!SocketAddress::parseHost(name))
            request.hostNames.append(name);
        else
            request.addresses.append(name);
    }
    // A host name is preferred as common name, then an address; with neither, the request keeps
    // its own default.
    if (!request.hostNames.isEmpty())
        request.commonName = request.hostNames.constFirst();
    else if (!request.addresses.isEmpty())
        request.commonName = request.addresses.constFirst();
    const auto made = MakeSelfSignedCertificate(request);
    if (!made) {
        ShowMessageBox(made.error().text(), QStringLiteral("无法生成自签名证书"), QMessageBox::Warning);
        return;
    }
    // The result is a certificate and a separate key file, so the format goes back to PEM, which
    // also enables the key field.
    IdentityFormat->setCurrentIndex(0);
    CertificateFile->setText(made->certificateFile);
    KeyFile->setText(made->keyFile);
}

void TlsPage::BrowseFile(QLineEdit *field, const QString &caption, const QString &filter)
{
    const QString chosen = QFileDialog::getOpenFileName(this, caption, field->text(), filter);
    // A cancelled dialog returns an empty string, and the field then keeps its text.
    if (!chosen.isEmpty())
        field->setText(chosen);
}

// Fills the same field as the CA file button, so choosing a folder replaces a chosen file, and the
// other way round.
void TlsPage::BrowseCaFolderClick()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("选择 CA 证书文件夹"), TrustedCas->text());
    if (!chosen.isEmpty())
        TrustedCas->setText(chosen);
}
