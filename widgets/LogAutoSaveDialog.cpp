#include "LogAutoSaveDialog.h"

#include "ChineseFileColumns.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

} // namespace

LogAutoSaveDialog::LogAutoSaveDialog(const LogAutoSave::Settings &settings, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AutoSaveDialog"));
    setWindowTitle(QStringLiteral("自动保存"));
    m_path = new QLineEdit(settings.path, this);
    m_path->setObjectName(QStringLiteral("AutoSavePath"));
    auto *browse = new QPushButton(QStringLiteral("浏览…"), this);
    browse->setObjectName(QStringLiteral("AutoSaveBrowse"));
    connect(browse, &QPushButton::clicked, this, &LogAutoSaveDialog::browse);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(browse);
    m_content = new QComboBox(this);
    m_content->setObjectName(QStringLiteral("AutoSaveContent"));
    m_content->addItem(QStringLiteral("显示的内容"), int(LogSaveRequest::Content::Shown));
    m_content->addItem(QStringLiteral("原始数据"), int(LogSaveRequest::Content::Raw));
    m_content->setCurrentIndex(settings.content == LogSaveRequest::Content::Raw ? 1 : 0);
    m_size = new QSpinBox(this);
    m_size->setObjectName(QStringLiteral("AutoSaveFileSize"));
    m_size->setRange(1, 1024 * 1024);
    m_size->setSuffix(QStringLiteral(" MB"));
    m_size->setValue(int(std::max<qint64>(1, settings.fileSize / kMiB)));
    m_files = new QSpinBox(this);
    m_files->setObjectName(QStringLiteral("AutoSaveFiles"));
    m_files->setRange(1, 9999);
    m_files->setValue(settings.files);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("开始"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    ok->setEnabled(!m_path->text().isEmpty());
    connect(m_path, &QLineEdit::textChanged, ok, [ok](const QString &text) { ok->setEnabled(!text.isEmpty()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *form = new QFormLayout(this);
    form->addRow(QStringLiteral("文件："), pathRow);
    form->addRow(QStringLiteral("内容："), m_content);
    form->addRow(QStringLiteral("每个文件最大："), m_size);
    form->addRow(QStringLiteral("保留文件数："), m_files);
    form->addRow(buttons);
}

LogAutoSave::Settings LogAutoSaveDialog::settings() const
{
    LogAutoSave::Settings settings;
    settings.path = m_path->text();
    settings.content = LogSaveRequest::Content(m_content->currentData().toInt());
    settings.fileSize = qint64(m_size->value()) * kMiB;
    settings.files = m_files->value();
    return settings;
}

void LogAutoSaveDialog::browse()
{
    QFileDialog dialog(this, windowTitle(), m_path->text(), QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Appended to: an existing file is not a question.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    ShowFilesInChinese(dialog);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        m_path->setText(dialog.selectedFiles().constFirst());
}
