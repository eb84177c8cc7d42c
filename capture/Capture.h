#pragma once

#include "CaptureWriter.h"
#include "MappedFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QMultiHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CaptureFolder;
class CaptureSnapshot;
struct RecordEntry;

// Everything a page has logged, in order: each chunk's bytes once, with the
// time it arrived and the connection it came from. The bytes go to a file
// in the user's cache folder, written on a thread of their own; the record
// of each chunk (24 bytes) goes to a second file. Memory holds only what
// the writer has not written yet, bounded by the writer's high mark, which
// the caller keeps to by pausing its input while isBehind().
//
// Appending costs time in proportion to the record, never to the size of
// the capture; reading a record or its bytes costs a look-up, and the
// first read of bytes past the mapped end one mmap call. Clearing costs
// the same at any size: the old files are removed in the background;
// only a clear that starts logging again waits for them (see clear()).
class Capture final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Capture)

public:
    // Received: bytes off the wire; Sent: bytes the page handed to a
    // connection to send; both logged only while logging is on.
    // TextNote and HexNote: lines a view writes itself, shown only by a
    // text or a hex view; kept even when logging has stopped.
    // WireReceived and WireSent: what crossed an encrypting connection's
    // descriptor (TLS records) while Received and Sent are its decrypted
    // bytes; KeyLog: a line of its secrets (SSLKEYLOGFILE's format). Those
    // three are logged only while logging is on and are never shown: they
    // are for the export.
    enum class Kind : quint8 {
        Received,
        TextNote,
        HexNote,
        Sent,
        WireReceived,
        WireSent,
        KeyLog
    };
    // Bytes that crossed the link, one way or the other, rather than a note.
    static bool isTraffic(Kind kind) { return kind == Kind::Received || kind == Kind::Sent; }
    static bool isWire(Kind kind) { return kind == Kind::WireReceived || kind == Kind::WireSent; }
    static bool isNote(Kind kind) { return kind == Kind::TextNote || kind == Kind::HexNote; }

    struct Record
    {
        qint64 offset = 0;
        qint64 size = 0;
        qint64 timeUs = 0; // microseconds since the epoch
        quint32 source = 0;
        Kind kind = Kind::Received;
    };

    // What carried a source's chunks: a connection's byte stream, or
    // datagrams, each chunk one datagram (an empty one too).
    enum class Transport : quint8 {
        Tcp,
        Udp
    };
    // A step in the life of a source's connection: made, or ended by its
    // peer's close, by this end's close, or by a reset or failure.
    enum class ConnectionStep : quint8 {
        Opened,
        ClosedByPeer,
        ClosedHere,
        Reset
    };
    struct ConnectionEvent
    {
        qint64 position = 0; // the number of records before it
        qint64 timeUs = 0; // microseconds since the epoch, as a record's
        quint32 source = 0;
        ConnectionStep step = ConnectionStep::Opened;
    };

    explicit Capture(QObject *parent = nullptr);
    ~Capture() override;

    // Shares bytes with the caller (no copy). A Received or Sent chunk is
    // refused (false) while logging has stopped. A chunk of 4 GiB or more is
    // recorded as several records, each under 4 GiB, of the same time,
    // source and kind.
    bool append(const QByteArray &bytes, Kind kind, quint32 source = 0);
    qint64 recordCount() const { return m_recordCount; }
    // An index out of range gives an empty record at the capture's end.
    Record record(qint64 index) const;
    // Bytes of a record, or of part of one; valid until the next append or clear.
    QByteArrayView bytes(qint64 offset, qint64 size) const;
    // Everything appended so far, to be read on another thread, also after
    // a clear. Costs two opens and a copy of the chunks the writer has not
    // written yet (shared, not their bytes).
    CaptureSnapshot snapshot() const;
    static Record recordOf(const RecordEntry &entry);

    // A small number standing for a connection: its peer's "address:port"
    // as text, and its own end's (empty where it does not matter); 0 is
    // none. Two connections from one local end to one peer are one source;
    // a source's transport is the one it was first asked for with.
    quint32 sourceId(const QString &text, const QString &localText = QString(), Transport transport = Transport::Tcp);
    // Every source whose peer is one of texts, whatever its own end; a text
    // not seen yet gets a source now, so that its later chunks count too.
    // A text made by oneSourceText names that one source alone.
    QSet<quint32> sourceIdsOf(const QSet<QString> &texts);
    // The text that names the source of one peer seen from one own end, for
    // a page whose peers share an address (a relay's legs to its target).
    static QString oneSourceText(const QString &text, const QString &localText)
    {
        return text + QLatin1Char('\n') + localText;
    }
    // The peer's "address:port", as shown beside its chunks.
    QString sourceText(quint32 id) const;
    // The connection's own end, "address:port", or empty.
    QString sourceLocalText(quint32 id) const;
    Transport sourceTransport(quint32 id) const;
    // Whether a source's connection is encrypted: wire records have been
    // appended for it, which are then its bytes as they crossed.
    bool sourceCarriesWire(quint32 id) const;
    // Key-log lines appended since the last clear; those of a connection
    // still open are kept through it.
    qint64 keyLogLineCount() const { return m_keyLogLines; }
    // Notes a step of a source's connection, now, after the records so far;
    // like traffic, only while logging. Every connection of a page is
    // noted when made and when it ends, so that an export shows each one,
    // also one that carried no bytes. Costs a vector's append and a hash's
    // look-up: what a connection costs in the list of sources, and less.
    void noteConnection(quint32 source, ConnectionStep step);
    // Whether a connection of source is open: noted made and not ended.
    // A making noted again while it is open is the same connection, seen
    // first by its transport (its handshake's records come before the
    // page hears of it), and changes nothing.
    bool isConnectionOpen(quint32 source) const { return m_openConnections.contains(source); }
    // Every step noted since the last clear, in order; a clear keeps the
    // making of each connection still open, first, at the time it was made.
    const std::vector<ConnectionEvent> &connectionEvents() const { return m_connectionEvents; }
    // Whether this end opened the connections whose chunks the capture
    // holds (a client's), rather than their peers (a server's); false
    // unless set. Kept through clear().
    void setConnectionsOpenedHere(bool openedHere) { m_connectionsOpenedHere = openedHere; }
    bool connectionsOpenedHere() const { return m_connectionsOpenedHere; }
    // The mark a source's received chunks show in a log's gutter in place of
    // 收, for a page whose sources stand for directions (a relay's legs:
    // → from the device, ← from its server); null for the usual one.
    void setReceivedMark(quint32 source, QChar mark) { m_receivedMarks.insert(source, mark); }
    QChar receivedMark(quint32 source) const { return m_receivedMarks.value(source); }
    const QHash<quint32, QChar> &receivedMarks() const { return m_receivedMarks; }
    // One connection this end opened among those its peers did (a relay's
    // leg to its target); kept through clear() as the sources are.
    void setOpenedHere(quint32 source) { m_sourcesOpenedHere.insert(source); }
    bool openedHere(quint32 source) const { return m_connectionsOpenedHere || m_sourcesOpenedHere.contains(source); }

    bool isLogging() const { return m_stopReason.isEmpty(); }
    QString stopReason() const { return m_stopReason; }
    // Whether the writer has fallen too far behind; caughtUp() follows.
    bool isBehind();
    // Empties the capture and, if logging had stopped, starts it again.
    // That clear first waits, for two seconds at most, until the files
    // cleared before are removed: the space they held then counts as free
    // when it is looked at.
    void clear();

    // A file of the capture's folder that goes with it: removed on clear
    // (in the background) and at the end. Opened for ReadWrite.
    MappedFile createFile(const QString &name);
    // Hands a file of this capture over to be removed in the background.
    void disposeFile(MappedFile file);

    // Bytes the writer has written to the file so far.
    qint64 writtenBytes() const;

    // For tests: a disk that takes this long for every write, or that fails
    // every write with this errno code, or that has room for this many
    // bytes of captures' files and nothing else; the free space kept for
    // the rest of the system; the queue's marks (64 MiB and 16 MiB).
    void setWriteDelay(std::chrono::milliseconds delay);
    void setWriteFailure(int errorCode);
    void setDiskSize(qint64 bytes);
    void setFreeSpaceFloor(qint64 bytes);
    void setWaterMarks(qint64 high, qint64 low);

signals:
    void appended();
    void cleared();
    // Once, when logging stops: the disk is full or cannot be written.
    void loggingStopped(const QString &reason);
    // The writer has caught up after isBehind() was true.
    void caughtUp();

private:
    struct Pending
    {
        qint64 offset;
        QByteArray bytes;
    };
    struct Generation
    {
        std::unique_ptr<CaptureWriter> writer;
        // Mapped further as reads reach past its end.
        mutable MappedFile data;
        MappedFile records;
        // Bytes the writer had not written yet.
        std::deque<Pending> pending;
    };

    void start();
    void stop(const QString &reason);
    void writerFailed(quint64 generation, int code);
    void writerCaughtUp(quint64 generation);
    void dispose(Generation generation);
    void removeLeftovers();
    void waitForLeftovers();
    void dropWritten();
    // The steps noted so far give way to the making of each connection still open.
    void keepOpenConnections();
    QString fileName(const QString &name) const;

    std::unique_ptr<CaptureFolder> m_folder;
    std::shared_ptr<CaptureWriterSettings> m_settings;
    Generation m_current;
    // Bytes of the data file that are written and mapped.
    mutable qint64 m_readable = 0;
    quint64 m_generation = 0;
    qint64 m_recordCount = 0;
    // Records before this index are in the record file, the rest in memory.
    qint64 m_fileRecords = 0;
    std::vector<Record> m_memoryRecords;
    qint64 m_size = 0;
    std::deque<Pending> m_pending;
    QString m_stopReason;
    bool m_waitingForWriter = false;
    // Small chunks are written together, a moment after the first.
    QTimer m_kick;

    QStringList m_sources;
    QStringList m_sourceLocals;
    std::vector<Transport> m_sourceTransports;
    std::vector<bool> m_sourceWire;
    qint64 m_keyLogLines = 0;
    std::vector<ConnectionEvent> m_connectionEvents;
    // When each connection still open was made, by source.
    QHash<quint32, qint64> m_openConnections;
    // The key-log lines of each open connection, appended again after a
    // clear: its records after the clear are decrypted with them.
    QHash<quint32, QList<QByteArray>> m_openKeyLogs;
    QHash<std::pair<QString, QString>, quint32> m_sourceIds;
    QMultiHash<QString, quint32> m_sourcesByText;
    QString m_lastSourceLocal; // shared by the sources that have it
    bool m_connectionsOpenedHere = false;
    QSet<quint32> m_sourcesOpenedHere;
    QHash<quint32, QChar> m_receivedMarks;

    // What clear() leaves is let go of on a thread of its own: joining a
    // writer, unmapping and removing large files, freeing the queue all
    // take time in proportion to the log. The thread starts with the first
    // leftover and is touched only on the capture's own thread.
    std::mutex m_leftoversMutex;
    std::condition_variable m_leftoversWake;
    std::condition_variable m_leftoversGone;
    std::deque<Generation> m_leftovers;
    bool m_removing = false;
    bool m_ending = false;
    std::thread m_janitor;
    int m_nextFile = 0;
};
