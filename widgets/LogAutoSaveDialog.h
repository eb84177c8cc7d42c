#pragma once

#include "LogAutoSave.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QSpinBox;

// Asks where and how a log view saves itself: the file, the lines as shown
// or the raw bytes, and the size at which a new file starts and how many
// files are kept.
class LogAutoSaveDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(LogAutoSaveDialog)

public:
    LogAutoSaveDialog(const LogAutoSave::Settings &settings, QWidget *parent);
    LogAutoSave::Settings settings() const;

private:
    void browse();

    QLineEdit *m_path;
    QComboBox *m_content;
    QSpinBox *m_size;
    QSpinBox *m_files;
};
