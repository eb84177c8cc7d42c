#include "FindBar.h"

#include "HexWithBlanks.h"
#include "LogView.h"
#include "TextEncoding.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

FindBar::FindBar(LogView *view)
    : QWidget(view), m_view(view), m_rows(view->viewport()), m_text(new QLineEdit(this)), m_mode(new QComboBox(this)),
      m_previous(new QToolButton(this)), m_next(new QToolButton(this)), m_status(new QLabel(this)),
      m_close(new QToolButton(this)), m_search(new LogSearch(this))
{
    setObjectName(QStringLiteral("FindBar"));
    setAutoFillBackground(true);
    hide();

    m_text->setObjectName(QStringLiteral("FindText"));
    m_text->setPlaceholderText(QStringLiteral("查找内容"));
    m_text->installEventFilter(this);
    m_mode->setObjectName(QStringLiteral("FindMode"));
    m_mode->addItems({QStringLiteral("文本"), QStringLiteral("十六进制")});
    m_mode->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_previous->setObjectName(QStringLiteral("FindPrevious"));
    m_previous->setText(QStringLiteral("上一个"));
    m_previous->setToolTip(QStringLiteral("上一个（Shift+Enter）"));
    m_next->setObjectName(QStringLiteral("FindNext"));
    m_next->setText(QStringLiteral("下一个"));
    m_next->setToolTip(QStringLiteral("下一个（Enter）"));
    m_status->setObjectName(QStringLiteral("FindStatus"));
    // Room for the longest thing the bar says, whichever pair of
    // characters a bad hex digit shows.
    int statusWidth = 0;
    for (const QString &text :
         {QStringLiteral("正在查找… 100%"), QStringLiteral("已从开头找起"), QStringLiteral("已从末尾找起"),
          QStringLiteral("含有Latin-1中没有的字符"), QStringLiteral("十六进制须为成对的数字"),
          QStringLiteral("“中中”不是十六进制数"), QStringLiteral("无法读取缓存文件")})
        statusWidth = std::max(statusWidth, m_status->fontMetrics().horizontalAdvance(text));
    m_status->setMinimumWidth(statusWidth);
    m_close->setObjectName(QStringLiteral("FindClose"));
    m_close->setText(QStringLiteral("×"));
    m_close->setToolTip(QStringLiteral("关闭（Esc）"));
    m_close->setAutoRaise(true);

    // A pattern of a few bytes in hex stays in sight as it is typed.
    m_text->setMinimumWidth(m_text->fontMetrics().horizontalAdvance(QStringLiteral("0D 0A 0D 0A 0D 0A 0D")));
    for (QWidget *control : {static_cast<QWidget *>(m_mode), static_cast<QWidget *>(m_previous),
                             static_cast<QWidget *>(m_next), static_cast<QWidget *>(m_close)})
        control->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_rowsLayout = new QBoxLayout(QBoxLayout::TopToBottom, this);
    m_rowsLayout->setContentsMargins(2, 2, 2, 2);
    m_rowsLayout->setSpacing(2);
    m_controls = new QBoxLayout(QBoxLayout::LeftToRight);
    m_controls->setSpacing(4);
    m_controls->addWidget(m_text, 1);
    m_controls->addWidget(m_mode);
    m_controls->addWidget(m_previous);
    m_controls->addWidget(m_next);
    m_controls->addWidget(m_status);
    m_controls->addWidget(m_close);
    m_rowsLayout->addLayout(m_controls);

    connect(m_previous, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(m_next, &QToolButton::clicked, this, &FindBar::findNext);
    connect(m_close, &QToolButton::clicked, this, &FindBar::dismiss);
    connect(m_text, &QLineEdit::textEdited, this, [this] { stopSearch({}); });
    connect(m_mode, &QComboBox::currentIndexChanged, this, [this] { stopSearch({}); });
    connect(m_search, &LogSearch::progress, this,
            [this](int percent) { m_status->setText(QStringLiteral("正在查找… %1%").arg(percent)); });
    connect(m_search, &LogSearch::finished, this, &FindBar::searchFinished);

    // The view's own shortcut: each log view finds in itself.
    auto *separator = new QAction(view);
    separator->setSeparator(true);
    auto *action = new QAction(QStringLiteral("查找…"), view);
    action->setShortcut(QKeySequence::Find);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, &FindBar::open);
    view->addActions({separator, action});

    view->installEventFilter(this);
    m_rows->installEventFilter(this);
}

void FindBar::open()
{
    if (isHidden()) {
        // Shown before it is placed, because the event filter follows the rows only while the bar
        // isn't hidden, and placing it moves them.
        show();
        place();
    }
    // Done for a bar already open as well, so that the shortcut lets the old pattern be typed
    // over.
    m_text->setFocus(Qt::ShortcutFocusReason);
    m_text->selectAll();
}

void FindBar::dismiss()
{
    stopSearch({});
    // Asked before hiding, since Qt moves the focus elsewhere when the widget that holds it is
    // hidden.
    const bool hadFocus = isAncestorOf(focusWidget());
    hide();
    // Has to come after hide: giving the room back resizes the viewport, and a bar still showing
    // would answer that through place by reserving the room again.
    m_view->setBottomMargin(0);
    if (hadFocus || !m_view->hasFocus())
        m_view->setFocus(Qt::OtherFocusReason);
}

void FindBar::findNext()
{
    find(LogSearch::Direction::Next);
}

void FindBar::findPrevious()
{
    find(LogSearch::Direction::Previous);
}

void FindBar::place()
{
    // In the room the view keeps below its viewport, above the horizontal
    // bar; under the gutter too, which would leave the controls too little
    // room when it shows both time and source.
    const QRect rows = m_rows->geometry();
    const int left = rows.left() - m_view->leftMargin();
    // A rectangle's right is its last pixel, not one past it. Rows from 60 to 659 beside a left
    // margin of 60 give a bar that starts at 0 and is 660 wide.
    const int width = rows.right() + 1 - left;
    // The rows are settled first, because the size hint read next depends on whether there are one
    // or two of them.
    arrange(width >= oneRowWidth());
    const int height = sizeHint().height();
    // The comparison ends the recursion: the call that comes back through the event filter finds
    // the margin already at this height and goes on to set the geometry.
    if (m_view->bottomMargin() != height)
        m_view->setBottomMargin(height); // moves the rows: back in here
    // Read anew, as the margin may just have moved the viewport's bottom edge.
    const QRect placed = m_rows->geometry();
    setGeometry(left, placed.bottom() + 1, width, height);
}

int FindBar::oneRowWidth() const
{
    // The status is counted even while it sits on a row of its own, so the result doesn't depend
    // on the present arrangement and place can't switch back and forth at one width. Six items in
    // a row have five gaps between them.
    const QMargins margins = m_rowsLayout->contentsMargins();
    int width = margins.left() + margins.right() + m_text->minimumWidth() + m_status->minimumWidth()
        + 5 * m_controls->spacing();
    for (const QWidget *control : {static_cast<const QWidget *>(m_mode), static_cast<const QWidget *>(m_previous),
                                   static_cast<const QWidget *>(m_next), static_cast<const QWidget *>(m_close)})
        width += control->sizeHint().width();
    return width;
}

void FindBar::arrange(bool oneRow)
{
    // Too narrow for one row, what the bar says goes on a row of its own
    // below the controls.
    const bool inControls = m_controls->indexOf(m_status) >= 0;
    if (oneRow == inControls)
        return;
    if (oneRow) {
        // Taking a widget out of a layout neither hides nor deletes it; the label stays a child of
        // the bar and can go straight into the other layout.
        m_rowsLayout->removeWidget(m_status);
        // Goes in before the close button, which restores the order set up in the constructor.
        m_controls->insertWidget(m_controls->indexOf(m_close), m_status);
    } else {
        m_controls->removeWidget(m_status);
        m_rowsLayout->addWidget(m_status);
    }
}

// Returning true keeps a key from the widget it was meant for. The viewport's events are only
// noticed here and still reach it.
bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_text && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Key_Return is the main key, Key_Enter the one on the keypad.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                findPrevious();
            else
                findNext();
            return true;
        }
    } else if (watched == m_view && !isHidden() && event->type() == QEvent::KeyPress
               && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // Escape in the view itself, say after a click into it, also stops a search.
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    } else if (watched == m_rows && !isHidden() && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

// Gets the keys that the bar's controls leave unhandled, and is called directly by the event
// filter for Escape pressed in the view.
void FindBar::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The first Escape stops a search, the next closes the bar.
    if (m_search->isRunning())
        stopSearch(QStringLiteral("已停止"));
    else
        dismiss();
}

std::optional<QByteArray> FindBar::pattern()
{
    const QString text = m_text->text();
    if (m_mode->currentIndex() == 0) {
        if (text.isEmpty())
            return std::nullopt;
        // As the view reads its text lines.
        const TextEncoding encoding = m_view->encoding();
        const QByteArray bytes = BytesOfText(text, encoding);
        if (TextOfBytes(bytes, encoding) != text) {
            m_status->setText(QStringLiteral("含有%1中没有的字符").arg(NameOfEncoding(encoding)));
            return std::nullopt;
        }
        return bytes;
    }
    auto bytes = BytesOfHexWithBlanks(text);
    if (!bytes) {
        const BadHexEntry &bad = bytes.error();
        m_status->setText(bad.fault == BadHexEntry::Fault::LoneDigit
                              ? QStringLiteral("十六进制须为成对的数字")
                              : QStringLiteral("“%1”不是十六进制数").arg(bad.characters));
        return std::nullopt;
    }
    if (bytes->isEmpty())
        return std::nullopt;
    return *std::move(bytes);
}

void FindBar::find(LogSearch::Direction direction)
{
    stopSearch({});
    const std::optional<QByteArray> bytes = pattern();
    Capture *capture = m_view->capture();
    if (!bytes)
        return;
    const LogDocument &document = m_view->document();
    if (!capture || document.lineCount() == 0) {
        m_status->setText(QStringLiteral("无匹配"));
        return;
    }
    // Next: a match that begins after the selection's start (one that
    // runs on into a later chunk may have others inside it); Previous:
    // one that begins before it.
    const auto [from, to] = m_view->selection();
    qint64 offset = document.offsetOf(from);
    if (direction == LogSearch::Direction::Next && from != to)
        ++offset;
    const LogDocument::Presentation presentation = document.presentation();
    const QSet<quint32> sources = document.sourceIds();
    const bool sentShown = document.sentShown();
    m_direction = direction;
    m_filterAtStart = m_view->sourceFilter();
    m_sentShownAtStart = sentShown;
    m_clearWatch = connect(capture, &Capture::cleared, this, [this] { stopSearch({}); });
    m_status->setText(QStringLiteral("正在查找…"));
    m_search->start(
        capture->snapshot(), *bytes,
        [presentation, sources, sentShown](const Capture::Record &record) {
            return LogDocument::shows(presentation, sources, sentShown, record);
        },
        direction, offset);
}

// Also called when nothing is running, where disconnecting an unset or already cut connection does
// nothing and the new status still counts.
void FindBar::stopSearch(const QString &status)
{
    m_search->stop();
    disconnect(m_clearWatch);
    m_status->setText(status);
}

void FindBar::searchFinished(const CaptureSearch::Result &result)
{
    disconnect(m_clearWatch);
    if (result.failed) {
        m_status->setText(QStringLiteral("无法读取缓存文件"));
        return;
    }
    if (m_view->sourceFilter() != m_filterAtStart || m_view->document().sentShown() != m_sentShownAtStart) {
        // The lines it was searched in are no longer the ones shown.
        m_status->setText(QStringLiteral("已停止"));
        return;
    }
    if (!result.match.isValid()) {
        // What was found before is not what was looked for now.
        m_view->deselect();
        m_status->setText(QStringLiteral("无匹配"));
        return;
    }
    // Only the match's own bytes: not another connection's chunks that lie
    // between two of its pieces.
    const LogDocument &document = m_view->document();
    QList<LogView::Span> pieces;
    for (const CaptureRange &range : result.match.pieces) {
        LogPosition from = document.positionOf(range.begin);
        LogPosition to = document.positionAfter(range.end - 1);
        // A piece that begins or ends inside a double-byte character selects all of it.
        if (!document.isCharStart(from.line, from.column))
            --from.column;
        if (!document.isCharStart(to.line, to.column))
            ++to.column;
        pieces.append({from, to});
    }
    m_view->select(pieces);
    if (!result.wrapped)
        m_status->clear();
    else if (m_direction == LogSearch::Direction::Next)
        m_status->setText(QStringLiteral("已从开头找起"));
    else
        m_status->setText(QStringLiteral("已从末尾找起"));
}
