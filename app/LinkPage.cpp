/*
 * Joins a link page's fields, capture, rates and send tools. buildSkeleton() has to come first, as
 * it makes the objects the other methods use; addSendTools() and addRates() then add their tabs. A
 * send runs from sendToEach() through handToEach() to the page kind's handTo(), and recordSent()
 * counts and records what a peer took. Chunks received are counted and recorded by
 * recordReceived(), while toolsReceived(), linkStopped() and peerDrained() pass events on to the
 * tools as signals of their target.
 */
#include "LinkPage.h"

#include "AnsiText.h"
#include "Capture.h"
#include "ConvertError.h"
#include "EncodingMenu.h"
#include "EntryField.h"
#include "LinkedFields.h"
#include "LogView.h"
#include "PageSendTarget.h"
#include "RateChart.h"
#include "RateHistory.h"
#include "RepaintThrottle.h"
#include "RtlConvert.h"
#include "SendToolsPanel.h"

#include <QAbstractButton>
#include <QAction>
#include <QFont>
#include <QKeySequence>
#include <QLabel>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

LinkPage::LinkPage(QWidget *parent) : QWidget(parent) {}

LinkPage::~LinkPage() = default;

void LinkPage::buildSkeleton(const Parts &parts)
{
    m_textField = parts.textField;
    m_hexField = parts.hexField;
    m_textLog = parts.textLog;
    m_hexLog = parts.hexLog;
    m_logTabs = parts.logTabs;
    // Counted before any tab is added: addSendTools() inserts at this index, and so lands right
    // after the form's tabs even if others have been appended since.
    m_formTabs = m_logTabs->count();
    m_toolsName = parts.toolsName;
    m_receiveCount = parts.receiveCount;
    m_toolsTarget = new PageSendTarget(*this);
    m_log = new PageCapture(parts.captureName, *m_textLog, *m_hexLog, parts.showStatus, this);
    m_capture = m_log->capture();
    if (parts.toolsWaitForLog)
        m_toolsTarget->setLog(*m_capture);
    // The rates are counted from the start; the tab that shows them comes later.
    m_rates = new RateHistory(this);
    auto *secondTimer = new QTimer(this);
    connect(secondTimer, &QTimer::timeout, this, [this] {
        // Takes each count and sets it to 0 in one step: 3000 bytes received in this second are
        // appended as 3000, and the next second starts from nothing.
        m_rates->append({std::exchange(m_secondReceived, 0), std::exchange(m_secondSent, 0)});
    });
    secondTimer->start(1000);
    m_fieldsEncoding = new EncodingMenu(m_textField->objectName() + QStringLiteral("Encoding"), this);
    m_textField->addMenuAction(m_fieldsEncoding->menuAction());
    m_hexField->addMenuAction(m_fieldsEncoding->menuAction());
    connect(m_fieldsEncoding, &EncodingMenu::encodingChanged, this, [this](TextEncoding encoding) {
        // Writing the text field sets off its change handler, which would convert the text back
        // and overwrite the hex field. The flag makes convertTextToHex() and convertHexToText() do
        // nothing until this scope is left.
        const QScopedValueRollback reencoding(m_reencoding, true);
        ShowHexAsText(*m_hexField, *m_textField, encoding);
    });
    if (m_receiveCount) {
        m_receiveCountRepaint = new RepaintThrottle(m_receiveCount);
        // The total is laid out anew at every received chunk. Digits need no
        // shaping, and skipping it roughly halves the cost of each new total;
        // only this one attribute is set, the rest is inherited as before.
        QFont countFont;
        countFont.setStyleStrategy(QFont::PreferNoShaping);
        m_receiveCount->setFont(countFont);
    }
}

void LinkPage::sendsWith(QAbstractButton *sendButton)
{
    auto *send = new QAction(QStringLiteral("发送"), m_hexField);
    send->setObjectName(QStringLiteral("hex-field-send"));
    // Qt tells the main Return key from the keypad's Enter, so both are listed.
    send->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    // Works only while the hex field itself has the focus, so the keys stay free for other
    // widgets.
    send->setShortcutContext(Qt::WidgetShortcut);
    connect(send, &QAction::triggered, sendButton, &QAbstractButton::click);
    m_hexField->addAction(send);
}

void LinkPage::addRates(const QString &name)
{
    auto *page = new QWidget;
    page->setObjectName(name);
    m_rateText = new QLabel(page);
    m_rateText->setObjectName(name + QStringLiteral("Text"));
    auto *chart = new RateChart(*m_rates, page);
    chart->setObjectName(name + QStringLiteral("Chart"));
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(m_rateText);
    layout->addWidget(chart, 1);
    const auto show = [this] {
        const RateHistory::Second last = m_rates->last();
        m_rateText->setText(QStringLiteral("接收：%1 B/s　发送：%2 B/s").arg(last.received).arg(last.sent));
    };
    // Called once now, or the label would stay blank until the next second is appended.
    show();
    // The label is the connection's context, so the connection ends with it and the lambda never
    // writes to a deleted label.
    connect(m_rates, &RateHistory::appended, m_rateText, show);
    m_logTabs->addTab(page, QStringLiteral("速率"));
}

void LinkPage::addSendTools(SendToolsStore &store)
{
    m_toolsPanel = new SendToolsPanel(*m_toolsTarget, store);
    m_toolsPanel->setObjectName(m_toolsName);
    // After the log pages: nothing of the page's own layout moves.
    m_logTabs->insertTab(m_formTabs, m_toolsPanel, QStringLiteral("发送工具"));
    // Called after the tools' tab is in, so that a page kind can place its own pages behind it.
    addPagesAfterTools(*m_logTabs);
}

SendTarget &LinkPage::toolsTarget() const
{
    return *m_toolsTarget;
}

void LinkPage::showStatusWith(PageCapture::StatusShown show)
{
    m_log->showStatusWith(std::move(show));
}

void LinkPage::sendToEach(const QList<PeerNumber> &peers, const QByteArray &bytes)
{
    handToEach(peers, bytes, [this, &bytes](PeerNumber peer) { recordSent(peer, bytes); });
}

void LinkPage::handToEach(const QList<PeerNumber> &peers, const QByteArray &bytes,
                          const std::function<void(PeerNumber)> &tookIt)
{
    // A peer that does not take the bytes is passed over without a word to tookIt, so nothing is
    // recorded as sent to it, and the rest still get theirs.
    for (const PeerNumber peer : peers) {
        if (handTo(peer, bytes))
            tookIt(peer);
    }
}

void LinkPage::sendToAllThen(const QByteArray &bytes, const SendTarget::SendDone &done)
{
    sendToEach(peers(), bytes);
    if (done)
        done(true);
}

void LinkPage::recordSent(PeerNumber peer, const QByteArray &bytes)
{
    // Counted before the test, so the rates include bytes the page does not record.
    m_secondSent += bytes.size();
    if (recordsSent(bytes))
        m_capture->append(bytes, Capture::Kind::Sent, sourceOf(peer));
}

bool LinkPage::recordReceived(PeerNumber peer, const QByteArray &chunk)
{
    m_secondReceived += chunk.size();
    // The order counts: isBehind() is asked only after a chunk was really appended. With recording
    // off the answer is false at once, and the page goes on reading.
    return recordsReceived() && m_capture->append(chunk, Capture::Kind::Received, sourceOf(peer))
        && m_capture->isBehind();
}

void LinkPage::toolsReceived(PeerNumber peer, const QByteArray &chunk)
{
    emit m_toolsTarget->received(peer, chunk);
}

void LinkPage::linkStopped(const QString &reason)
{
    // A file being sent is cancelled by this signal, with reason as its final status.
    emit m_toolsTarget->stopped(reason);
}

void LinkPage::peerDrained(PeerNumber peer)
{
    // FileSendTool lists the peer as ready again on this signal. It is needed for a peer that has
    // gone too: the next hand-over then sees its queuedBytes() of -1 and removes it.
    emit m_toolsTarget->queueDrained(peer);
}

QByteArray LinkPage::hexFieldBytes() const
{
    const QByteArray bytes = SendBytesOfHex(AnsiOfText(m_hexField->text()));
    // There is no panel until addSendTools() has run; the bytes then go without an ending.
    return m_toolsPanel && m_toolsPanel->endsPageSends() ? m_toolsPanel->withEnding(bytes) : bytes;
}

void LinkPage::convertTextToHex()
{
    if (!m_reencoding)
        ConvertTextToHex(*window(), *m_textField, *m_hexField, m_fieldsEncoding->encoding());
}

void LinkPage::convertHexToText()
{
    if (!m_reencoding)
        ConvertHexToText(*window(), *m_hexField, *m_textField, m_fieldsEncoding->encoding());
}

void LinkPage::setReceivedTotal(qint64 total)
{
    // Kept even when the page has no count field, so that receivedTotal() is right either way.
    m_receivedTotal = total;
    if (!m_receiveCount)
        return;
    // Told before the text changes. The throttle exists only together with the count field, hence
    // the return above.
    m_receiveCountRepaint->aboutToChange();
    m_receiveCount->setText(IntToStr(m_receivedTotal));
}
