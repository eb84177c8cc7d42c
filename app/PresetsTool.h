#pragma once

#include "ui_PresetsTool.h"

#include <QWidget>

class SendToolsPanel;

// The named hex strings the user sends again and again: added, edited in
// place, moved up and down, sent with a double click or Enter, exported
// and imported as a JSON file.
class PresetsTool final : public QWidget, private Ui::PresetsTool
{
    Q_OBJECT
    Q_DISABLE_COPY(PresetsTool)

public:
    explicit PresetsTool(SendToolsPanel &panel);

    // Sends the preset of the row with the panel's ending; a preset whose
    // hex is not valid is never sent.
    void sendRow(int row);
    // What an import does with the presets already there.
    enum class Import {
        Append, // the file's presets go after them
        ReplaceAll
    };
    // One box naming the file when it cannot be read or written.
    bool importFrom(const QString &path, Import how = Import::Append);
    bool exportTo(const QString &path);

    void BtnPresetAddClick();
    void BtnPresetRemoveClick();
    void BtnPresetUpClick();
    void BtnPresetDownClick();
    void BtnPresetsImportClick();
    void BtnPresetsExportClick();

private:
    int currentRow() const;
    void moveCurrent(int step);

    SendToolsPanel *m_panel;
};
