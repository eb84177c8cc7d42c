/*
 * Keeps a bounded list of sent commands with a cursor to walk it, and stores it as text. The
 * cursor, m_position, rests at m_entries.size() when nobody is walking; older() and newer() move
 * it and add() puts it back. save() does nothing until a load() has read the file or found none
 * there.
 */
#include "CommandHistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

std::optional<QString> CommandHistory::load(const QString &path)
{
    m_entries.clear();
    m_position = 0;
    // Cleared before any check, so each failing return below leaves save() without a file to write
    // over.
    m_path.clear();
    const QFileInfo info(path);
    if (!info.exists()) {
        m_path = path;
        return std::nullopt;
    }
    const QString name = QDir::toNativeSeparators(path);
    if (!info.isFile())
        return QStringLiteral("命令历史“%1”不是普通文件").arg(name);
    if (info.size() > MaxFileBytes)
        return QStringLiteral("命令历史“%1”太大（超过 %2 字节）").arg(name).arg(MaxFileBytes);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取命令历史“%1”：%2").arg(name, file.errorString());
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(file.readAll());
    if (utf8.hasError())
        return QStringLiteral("命令历史“%1”不是 UTF-8 文本").arg(name);
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QString command = line.trimmed();
        if (!command.isEmpty())
            m_entries.append(command);
    }
    // The oldest go first: of 620 commands read, the first 120 are dropped.
    if (m_entries.size() > MaxEntries)
        m_entries.remove(0, m_entries.size() - MaxEntries);
    m_position = m_entries.size();
    m_path = path;
    return std::nullopt;
}

std::optional<QString> CommandHistory::save() const
{
    if (m_path.isEmpty())
        return std::nullopt;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write((m_entries.join(u'\n') + u'\n').toUtf8());
        if (file.commit())
            return std::nullopt;
    }
    return QStringLiteral("无法保存命令历史“%1”：%2").arg(QDir::toNativeSeparators(m_path), file.errorString());
}

void CommandHistory::add(const QString &command)
{
    const QString trimmed = command.trimmed();
    // Only a repeat of the newest entry is left out: A, A is kept as A, but A, B, A stays whole.
    if (!trimmed.isEmpty() && (m_entries.isEmpty() || m_entries.constLast() != trimmed)) {
        m_entries.append(trimmed);
        if (m_entries.size() > MaxEntries)
            m_entries.removeFirst();
    }
    m_position = m_entries.size();
    m_typed.clear();
}

QString CommandHistory::older(const QString &current)
{
    if (m_entries.isEmpty())
        return current;
    // Only the first step up keeps the typed text; on later steps current is itself a history
    // entry.
    if (m_position == m_entries.size())
        m_typed = current;
    if (m_position > 0)
        --m_position;
    return m_entries.at(m_position);
}

QString CommandHistory::newer()
{
    if (m_position >= m_entries.size())
        return m_typed;
    ++m_position;
    return m_position == m_entries.size() ? m_typed : m_entries.at(m_position);
}
