#pragma once

#include "CaptureSnapshot.h"
#include "ChunkLabel.h"
#include "HexColumns.h"
#include "LogDocument.h"
#include "LogIndexSnapshot.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// What a save writes, taken from a view at the moment it starts.
struct LogSaveRequest
{
    enum class Content {
        Shown, // the lines as the view shows them, as UTF-8, joined with "\n"
        Raw, // the received bytes as they came (never those sent)
    };

    // The file written; empty: Shown text kept in memory instead
    // (LogSaveJob::takeText()), of at most textLimit bytes as UTF-8.
    QString path;
    qint64 textLimit = 0;
    Content content = Content::Shown;
    CaptureSnapshot capture;
    LogIndexSnapshot lines;
    // Shown: the lines from.line to to.line, the first from from.column on,
    // the last up to to.column; firstRecord is the record of from.line.
    LogPosition from;
    LogPosition to;
    qint64 firstRecord = 0;
    // Raw: the bytes of records firstRecord to lastRecord that lie in
    // [fromOffset, toOffset).
    qint64 lastRecord = -1;
    qint64 fromOffset = 0;
    qint64 toOffset = 0;
    // Received chunks of these sources only; empty: of every source.
    QSet<quint32> sources;
    // Shown: the label before each line; none when empty.
    ChunkLabel label;
    QStringList sourceTexts;
    // The marks that stand for 收 in a label, by source (Capture::receivedMark).
    QHash<quint32, QChar> receivedMarks;
    // How hex lines lay out their bytes, which the positions' columns follow.
    HexColumns hexColumns;
    // What text lines are read as.
    TextEncoding encoding = TextEncoding::Gbk;

    // What both saves and copies take of a document: a snapshot of the
    // capture and of the lines, the lines from.line to to.line (the first
    // from from.column on, the last up to to.column) and the bytes under
    // them, of the sources in sourceFilter only when it is not empty.
    static LogSaveRequest of(const LogDocument &document, const LogPosition &from, const LogPosition &to,
                             const QSet<QString> &sourceFilter);

    // Whether a Raw save of records first to last of capture (of sources
    // only, when not empty) surely writes nothing: no record among them is
    // a received chunk of a byte or more. Looks at limit records at most,
    // and says false when there are more.
    static bool rawSurelyEmpty(const Capture &capture, qint64 first, qint64 last, const QSet<quint32> &sources,
                               qint64 limit);
    // Whether a Raw save takes the record's bytes: a received chunk, of
    // sources only when not empty.
    static bool rawTakes(const Capture::Record &record, const QSet<quint32> &sources)
    {
        return record.kind == Capture::Kind::Received && (sources.isEmpty() || sources.contains(record.source));
    }
};
