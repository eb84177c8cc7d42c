#pragma once

#include "SendEnding.h"
#include "ui_SendToolsPanel.h"

#include <optional>

#include <QWidget>

class FileSendTool;
class PresetsTool;
class RepeatTool;
class RepliesTool;
class SendTarget;
class SendToolsStore;

/* The "发送工具" page of a page that sends: repeating the HEX field,
   presets, a file, automatic replies, and what is appended to each of the
   tools' sends (to the page's own 发送 too, once asked). A page hands it a
   SendTarget; its presets and rules are the store's. */
class SendToolsPanel final : public QWidget, private Ui::SendToolsPanel
{
    Q_OBJECT
    Q_DISABLE_COPY(SendToolsPanel)

public:
    SendToolsPanel(SendTarget &target, SendToolsStore &store, QWidget *parent = nullptr);

    SendTarget &target() const { return *m_target; }
    SendToolsStore &store() const { return *m_store; }
    SendEnding ending() const;
    // Bytes as a tool sends them: with the chosen ending.
    QByteArray withEnding(const QByteArray &bytes) const;
    // Whether the page's own 发送 appends the ending too: off at start.
    bool endsPageSends() const;
    // The panel's line of what last happened ("已停止：连接已断开").
    void showStatus(const QString &line);
    QString status() const;

    RepeatTool &repeat() const { return *m_repeat; }
    PresetsTool &presets() const { return *m_presets; }
    FileSendTool &file() const { return *m_file; }
    RepliesTool &replies() const { return *m_replies; }

private:
    void showEndingPreview();

    SendTarget *m_target;
    SendToolsStore *m_store;
    RepeatTool *m_repeat;
    PresetsTool *m_presets;
    FileSendTool *m_file;
    RepliesTool *m_replies;
};

// The page's HEX field bytes as 发送 sends them; nothing when its hex is not valid.
std::optional<QByteArray> HexFieldBytes(const SendTarget &target);
