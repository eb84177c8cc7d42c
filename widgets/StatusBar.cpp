/*
 * Places two sunken labels side by side by hand, without a layout manager. Their geometry is
 * worked out again when the bar is resized or the first panel's width changes, so code that adds
 * another cause must also call layoutPanels.
 */
#include "StatusBar.h"

#include <QApplication>
#include <QLabel>

TStatusBar::TStatusBar(QWidget *parent) : QWidget(parent)
{
    // The system's status-bar font, not the window's: every property is
    // marked as set so that none is taken from the window.
    QFont statusFont = QApplication::font("QStatusBar");
    statusFont.setResolveMask(QFont::AllPropertiesResolved);
    setFont(statusFont);
    for (int i = 0; i < 2; ++i) {
        auto *panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        // Text that looks like HTML is shown literally.
        panel->setTextFormat(Qt::PlainText);
        panel->setIndent(2);
        m_panels[i] = panel;
    }
    layoutPanels();
}

void TStatusBar::setFirstPanelWidth(int width)
{
    if (width == m_firstPanelWidth)
        return;
    m_firstPanelWidth = width;
    layoutPanels();
}

QString TStatusBar::panelText(int index) const
{
    // The index must be 0 or 1.
    return m_panels[index]->text();
}

void TStatusBar::setPanelText(int index, const QString &text)
{
    m_panels[index]->setText(text);
}

void TStatusBar::setPanelToolTip(int index, const QString &text)
{
    m_panels[index]->setToolTip(text);
}

void TStatusBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPanels();
}

void TStatusBar::layoutPanels()
{
    // A negative width counts as 0, and panel 1 is never narrower than 0: in a bar 200 wide with a
    // first width of 250, it gets 0.
    const int first = qMax(0, m_firstPanelWidth);
    m_panels[0]->setGeometry(0, 0, first, height());
    m_panels[1]->setGeometry(first, 0, qMax(0, width() - first), height());
}
