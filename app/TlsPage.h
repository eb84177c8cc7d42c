#pragma once

#include "ByteTransport.h"
#include "TlsConnectionInfo.h"
#include "TlsSettings.h"
#include "TlsSettingsFile.h"
#include "TlsWireTap.h"
#include "ui_TlsPage.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QTimer;
class SocketAddress;
class TlsContext;
class TlsTransport;

/* The "TLS" inner page of the server and the client page: the switch
   "使用 TLS" (off at every start), the settings of the page's TLS
   connections, kept in the configuration folder (paths and names only),
   and what a connection negotiated with the peer's chain, to read and
   copy. Its controls come from TlsPage.ui, each named with the page's
   prefix ("ServerUseTls", "ClientUseTls"); those of the other end are
   hidden. The page's socket gets its connections' transports from
   transportFactory(). */
class TlsPage final : public QWidget, private Ui::TlsPage
{
    Q_OBJECT
    Q_DISABLE_COPY(TlsPage)

public:
    // prefix: "Server" or "Client", which names the controls and the file.
    TlsPage(TlsRole role, const QString &prefix, QWidget *parent = nullptr);
    ~TlsPage() override;

    bool tlsOn() const { return UseTls->isChecked(); }
    // Ticks or clears "使用 TLS" as a person would: ticking checks the files.
    void setTlsOn(bool on);
    // The settings as the controls hold them.
    TlsSettings settings() const;
    // Fills the controls (the command line's): kept for this run only, the
    // file left as it was.
    void useSettings(const TlsSettings &settings);

    /* What the page's socket makes each connection's transport with, for
       侦听 and 连接: plain TCP (an empty factory) while the switch is off;
       TLS over the page's settings while it is on, the key's password asked
       for when needed. Nothing when the settings cannot be used: one box
       has named the file and said why. The context made is kept until a
       setting changes, so that a client offers its last session again.
       taps, when given, makes each connection's tap of its records and
       secrets. */
    std::optional<TransportFactory> transportFactory(TlsWireTapMaker taps = {});

    // What the handshake of the connection to peer negotiated, once it has
    // succeeded; taken by the page's connect event.
    std::optional<TlsConnectionInfo> takeHandshakeOf(const SocketAddress &peer);
    // Shows a connection's negotiation (heading above it) in "连接信息".
    void showConnection(const QString &heading, const TlsConnectionInfo &info);
    // Shows the latest handshake again, as it does by itself until a
    // connection is shown.
    void showLatest();
    // Whether a client's context holds a session to offer again.
    bool hasSession() const;
    // Enables "测试会话恢复".
    void setResumptionTestable(bool testable);
    // What the view shows, as it is copied.
    QString connectionText() const { return ConnectionInfo->toPlainText(); }

signals:
    // "测试会话恢复" was clicked.
    void resumptionTestClicked();

private:
    void handshakeDone(const TlsTransport &transport);
    void showText(const QString &heading, const TlsConnectionInfo &info);
    // The latest handshake in the view once a turn of the socket loop with
    // several is over: laying the text out costs more than the rest of the
    // page's work for a handshake.
    void showLatestHandshake();
    // The context for the settings, asking for the key's password when it
    // is needed; the box shown when it cannot be made.
    std::shared_ptr<TlsContext> makeContext();
    void settingsEdited();
    void saveSettings();
    void fillControls(const KeptTlsSettings &kept);
    void showNotice(const QString &notice);
    void UseTlsToggled(bool on);
    void MakeSelfSignedClick();
    void BrowseFile(QLineEdit *field, const QString &caption, const QString &filter);
    void BrowseCaFolderClick();

    const TlsRole m_role;
    const QString m_prefix;
    const QString m_path;
    std::shared_ptr<TlsContext> m_context; // for the settings as they are
    QTimer *m_saveTimer;
    QTimer *m_latestTimer;
    bool m_fileKept = false; // the file could not be read: never written over
    bool m_forThisRun = false; // the command line's settings: not kept
    bool m_filling = false;
    bool m_showingLatest = true;
    bool m_latestUnshown = false; // a handshake of this turn waits for the view
    // The latest handshake, by its peer, while the connect event is to take it.
    struct Handshake
    {
        QString peer;
        bool established = false;
        TlsConnectionInfo info;
        QString heading; // as the view shows it
    };
    std::optional<Handshake> m_latest;
};
