#pragma once

#include <QWidget>

class QLabel;

// A status bar of two text panels, "StatusPanel0" and "StatusPanel1".
// Panel 0 spans from the left end to its width; panel 1, the last, always
// reaches the bar's right end. It uses the system's status-bar font.
class TStatusBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(TStatusBar)
    Q_PROPERTY(int firstPanelWidth READ firstPanelWidth WRITE setFirstPanelWidth)

public:
    explicit TStatusBar(QWidget *parent = nullptr);

    int firstPanelWidth() const { return m_firstPanelWidth; }
    void setFirstPanelWidth(int width);

    QString panelText(int index) const;
    void setPanelText(int index, const QString &text);
    // What a panel is for, shown on hovering it; its text stays its own.
    void setPanelToolTip(int index, const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutPanels();

    QLabel *m_panels[2];
    int m_firstPanelWidth = 250;
};
