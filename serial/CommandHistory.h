#pragma once

#include <QString>
#include <QStringList>

#include <optional>

/* The commands typed into the serial page's command field, newest last,
   walked with Up and Down, and kept in a text file of one command a line
   (UTF-8). A file that cannot be read is never written over: the history
   then lasts only as long as the program. */
class CommandHistory final
{
public:
    static constexpr qsizetype MaxEntries = 500;
    // Larger files are refused unread, as files that are not regular ones.
    static constexpr qint64 MaxFileBytes = qint64(1) << 20;

    // Reads path's commands: nothing, or why it could not (a missing file
    // is an empty history). Writes go to path only when it was read.
    std::optional<QString> load(const QString &path);
    // Writes the history to its file, if it may: nothing, or why not.
    std::optional<QString> save() const;

    // A command sent: newest now, the walk starting again after it.
    void add(const QString &command);
    // One older than the one shown (current, typed, is kept to come back
    // to); the oldest stays.
    QString older(const QString &current);
    // One newer, and after the newest what was typed.
    QString newer();
    QStringList entries() const { return m_entries; }

private:
    QStringList m_entries;
    QString m_path;
    QString m_typed;
    qsizetype m_position = 0; // m_entries.size(): not walking
};
