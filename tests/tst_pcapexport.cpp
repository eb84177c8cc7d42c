/*
 * Sends known bytes through the server, client and UDP pages over loopback sockets, or appends
 * them to a Capture by hand, then exports a log and compares the parsed file with what was sent.
 * Reading goes in layers: readPcapng() yields raw packets, parseIp() strips the IP header,
 * parseSegment() or parseDatagram() checks the transport, and followStreams() runs a state machine
 * per connection. The layers report trouble as a text that is empty when the input is sound, so
 * the tests look at the error before the streams. Tests with a page call openWindow() first;
 * cleanup() closes it.
 */
#include "Application.h"
#include "Capture.h"
#include "CaptureFolder.h"
#include "EntryField.h"
#include "FileDialogAnswer.h"
#include "LogSave.h"
#include "LogView.h"
#include "LoopbackAddress.h"
#include "LoopbackClient.h"
#include "LoopbackListener.h"
#include "MessageBoxCatcher.h"
#include "PcapngExport.h"
#include "ServerSocket.h"
#include "UdpPeer.h"
#include "UdpSocket.h"
#include "WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <unistd.h>

// An export holds every chunk received and sent as the packets that would
// have carried them, in a pcapng file that is read back here by a reader of
// the test's own. A connection's are TCP packets: a handshake opened by
// whichever end opened the connection at the time it was made, sequence
// and acknowledgement numbers that run on without a gap, a FIN from the end
// that closed or a RST at the time it ended, valid checksums, and each
// direction's bytes exactly as they crossed. A datagram is one UDP packet
// between its true ends, with a valid checksum.
class tst_PcapExport final : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name. initTestCase() runs once before the tests, cleanup()
    // after each test function or data row, cleanupTestCase() once at the end wherever it is
    // declared. A slot ending in _data fills the rows for the slot of the same name without the
    // suffix, so the two must be renamed together, or QFETCH finds no data.
    void initTestCase();
    void cleanup();
    void actionInEveryView();
    void serverPageConnection_data();
    void serverPageConnection();
    void clientPageConnection_data();
    void clientPageConnection();
    void serverConnectionLife();
    void clientConnectionLife();
    void connectionMadeAgain();
    void udpPageDatagrams();
    void datagramEnds_data();
    void datagramEnds();
    void chunksAsSegments_data();
    void chunksAsSegments();
    void oneSourceOpenedHere();
    void cancelLeavesNoFile();
    void failingDestination_data();
    void failingDestination();
    void wiresharkReadsIt();
    void cleanupTestCase();

private:
    // Starts the server page listening, echoing, on a port the system
    // picks; the port, or 0.
    quint16 listenEchoing();
    // Shows the client page with address and port typed in.
    void showClientPageFor(const QString &address, quint16 port);
};

namespace {

// The file as blocks, read without the writer's code. ---------------------

struct Packet
{
    // Microseconds since the epoch, the same scale as nowUs() and the times of Capture's records,
    // so the tests can compare them directly.
    qint64 timeUs = 0;
    QByteArray data;
};

struct PcapngFile
{
    // Set by the first fault found, which also stops the reading; the other fields then hold what
    // the blocks before it gave.
    QString error; // empty when the file is sound
    // followStreams() accepts 101, raw IP: a packet's data starts at the IP header, with no
    // Ethernet header before it.
    quint16 linkType = 0;
    QByteArray application;
    QList<Packet> packets;
};

// Low byte first. The casts to uchar matter: where char is signed, a byte of 0xFF would otherwise
// widen to -1 and set the high bits too. The bytes 4D 3C give 0x3C4D. Nothing is checked here, so
// the caller must know that at + 1 lies within bytes.
quint16 le16(const QByteArray &bytes, qsizetype at)
{
    return quint16(uchar(bytes[at]) | uchar(bytes[at + 1]) << 8);
}

// Joins two le16() halves, the low one first: 4D 3C 2B 1A gives 0x1A2B3C4D. The high half is
// widened to quint32 before the shift, because a quint16 would be promoted to int and a value of
// 0x8000 or more shifted by 16 would not fit it.
quint32 le32(const QByteArray &bytes, qsizetype at)
{
    return quint32(le16(bytes, at)) | quint32(le16(bytes, at + 2)) << 16;
}

// Network byte order, as the IP, TCP and UDP headers use it, unlike the pcapng blocks around them:
// 13 88 gives 5000. The caller checks the bounds.
quint16 be16(const QByteArray &bytes, qsizetype at)
{
    return quint16(uchar(bytes[at]) << 8 | uchar(bytes[at + 1]));
}

quint32 be32(const QByteArray &bytes, qsizetype at)
{
    return quint32(be16(bytes, at)) << 16 | be16(bytes, at + 2);
}

// The options of a block, from at to its trailing length, by code; empty
// on a malformed option.
QMap<quint16, QByteArray> optionsOf(const QByteArray &block, qsizetype at, bool &ok)
{
    // Each option is a 2-byte code, a 2-byte length and the value padded to four bytes. A code
    // that comes twice keeps its last value, since insert() replaces.
    QMap<quint16, QByteArray> options;
    ok = true;
    // The last four bytes of a block repeat its length and are no option. A section header block
    // of 28 bytes read from 24 has no room for one: 24 + 4 is more than 28 - 4, so the map comes
    // back empty and ok stays true.
    while (at + 4 <= block.size() - 4) {
        const quint16 code = le16(block, at);
        const quint16 length = le16(block, at + 2);
        // Code 0 ends the list; it may also be absent, in which case the loop stops at the
        // trailing length.
        if (code == 0)
            return options;
        if (at + 4 + length > block.size() - 4) {
            ok = false;
            return options;
        }
        options.insert(code, block.mid(at + 4, length));
        // The length field counts the value without its padding, so the step rounds it up: a value
        // of 5 bytes takes 8, and at moves on by 12.
        at += 4 + ((length + 3) & ~3);
    }
    return options;
}

// Walks the file block by block: type, total length, body, total length again. It takes one
// section header, one interface and then packet blocks, which is stricter than the format allows.
// If the export comes to write another block type or a second interface, this reader has to learn
// it, or each test fails with its message.
PcapngFile readPcapng(const QByteArray &file)
{
    PcapngFile read;
    const auto fail = [&read](const QString &why) {
        read.error = why;
        return read;
    };
    bool sawSection = false;
    bool sawInterface = false;
    for (qsizetype at = 0; at < file.size();) {
        // Twelve bytes are the smallest block: type, length and the repeated length. Checking this
        // first keeps the two le32() reads below within the file.
        if (file.size() - at < 12)
            return fail(QStringLiteral("a block cut short at %1").arg(at));
        const quint32 type = le32(file, at);
        const quint32 length = le32(file, at + 4);
        // The lower bound also keeps the loop finite: a length of 0 is a multiple of 4 and would
        // leave at where it is for good.
        if (length % 4 != 0 || length < 12 || at + length > file.size())
            return fail(QStringLiteral("block at %1 of length %2").arg(at).arg(length));
        if (le32(file, at + length - 4) != length)
            return fail(QStringLiteral("block at %1: lengths differ").arg(at));
        // From here on offsets count from the block's own start, so the body begins at 8.
        const QByteArray block = file.mid(at, length);
        bool optionsOk = true;
        if (type == 0x0A0D0D0A) {
            // The magic at 8 reads as 0x1A2B3C4D just when the file is little-endian, which is
            // what le16() and le32() assume. Then come version 1.0 and an 8-byte section length,
            // which is not looked at. That makes 28 bytes with the trailing length, and options
            // start at 24.
            if (at != 0 || length < 28 || le32(block, 8) != 0x1A2B3C4D || le16(block, 12) != 1 || le16(block, 14) != 0)
                return fail(QStringLiteral("bad section header"));
            // Option 4 names the application that wrote the file; without it value() gives an
            // empty array. chunksAsSegments() checks the name.
            read.application = optionsOf(block, 24, optionsOk).value(4);
            sawSection = true;
        } else if (type == 1) {
            // Link type, a reserved field and the snapshot length take 8 bytes between the two
            // length fields, hence at least 20. Packets refer to interfaces by index, so the
            // interface must come before them.
            if (!sawSection || sawInterface || length < 20)
                return fail(QStringLiteral("interface block out of place"));
            read.linkType = le16(block, 8);
            const QMap<quint16, QByteArray> options = optionsOf(block, 16, optionsOk);
            // Microseconds: the default, or said so.
            if (options.contains(9) && options.value(9) != QByteArray(1, '\x06'))
                return fail(QStringLiteral("timestamps not in microseconds"));
            sawInterface = true;
        } else if (type == 6) {
            // The fixed part of a packet block is 28 bytes, and the trailing length makes 32. The
            // test stands before the reads at 8 to 24, which rely on it.
            if (!sawInterface || length < 32)
                return fail(QStringLiteral("packet block out of place"));
            const quint32 captured = le32(block, 20);
            if (le32(block, 8) != 0)
                return fail(QStringLiteral("packet of interface %1").arg(le32(block, 8)));
            // The captured length and the original length must agree: an export that shortened
            // packets would lose bytes.
            if (captured != le32(block, 24))
                return fail(QStringLiteral("packet cut short"));
            // The data is padded to four bytes: a packet of 41 bytes takes 44, so its block needs
            // 28 + 44 + 4 = 76. Options after the data are allowed for by the comparison but not
            // read.
            if (28 + ((captured + 3) & ~3u) + 4 > length)
                return fail(QStringLiteral("packet larger than its block"));
            // The time is stored as two 32-bit words, the high one first although each word is
            // little-endian. The high word is widened to 64 bits before the shift, or its bits
            // would be lost.
            const qint64 time = qint64(quint64(le32(block, 12)) << 32 | le32(block, 16));
            read.packets.append({time, block.mid(28, captured)});
        } else {
            return fail(QStringLiteral("unexpected block type %1").arg(type));
        }
        // One check after the branches serves both block types that have their options read; a
        // packet block leaves optionsOk true.
        if (!optionsOk)
            return fail(QStringLiteral("malformed option in block at %1").arg(at));
        at += length;
    }
    // An empty file ends up here, as the loop never runs. Since contentOf() gives an empty array
    // for a file it cannot open, an export that wrote nothing shows as "no interface".
    if (!sawInterface)
        return fail(QStringLiteral("no interface"));
    return read;
}

// IP, TCP and UDP, read without the writer's code. -----------------------

// The sum of bytes as big-endian 16-bit words, carries folded in.
quint32 onesComplementSum(const QByteArray &bytes, quint32 sum = 0)
{
    // A trailing odd byte counts as the high half of a word: 12 34 56 sums to 0x1234 + 0x5600 =
    // 0x6834. Passing an earlier result as sum continues it, which is right just when the earlier
    // piece had an even length. Data that contains its own correct checksum sums to 0xFFFF, and
    // the callers test for that.
    for (qsizetype i = 0; i < bytes.size(); i += 2) {
        sum += quint32(uchar(bytes[i])) << 8;
        if (i + 1 < bytes.size())
            sum += uchar(bytes[i + 1]);
        // Folding at each step keeps sum within 16 bits, however long the data: the worst case
        // 0xFFFF + 0xFFFF = 0x1FFFE folds to 0xFFFE + 1 = 0xFFFF.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum;
}

QString endText(bool ipv6, const QByteArray &address, quint16 port)
{
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(ipv6 ? AF_INET6 : AF_INET, address.constData(), text, sizeof text);
    return ipv6 ? QStringLiteral("[%1]:%2").arg(QLatin1String(text)).arg(port)
                : QStringLiteral("%1:%2").arg(QLatin1String(text)).arg(port);
}

constexpr quint8 kProtocolTcp = 6;
constexpr quint8 kProtocolUdp = 17;

// A raw IPv4 or IPv6 packet's header, read and checked, and what it carries.
struct IpPacket
{
    bool ipv6 = false;
    quint8 protocol = 0;
    // Raw bytes in network order, 4 for IPv4 and 16 for IPv6; pseudoHeader() needs them in this
    // form, and endText() turns them into text.
    QByteArray source;
    QByteArray destination;
    QByteArray carried;

    // The pseudo-header a transport's checksum covers.
    QByteArray pseudoHeader() const
    {
        // For IPv4 this comes to 12 bytes: both addresses, a zero, the protocol and a 16-bit
        // length. For IPv6 it is 40: both addresses, a 32-bit length, three zeros and the
        // protocol. Both are even, so onesComplementSum() can go on from it into the transport's
        // bytes. A UDP datagram of 12 bytes over IPv4 ends its pseudo-header with 00 11 00 0C.
        QByteArray pseudo = source + destination;
        const auto length = quint32(carried.size());
        if (ipv6) {
            pseudo.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8));
            pseudo.append(char(length)).append(QByteArray(3, '\0')).append(char(protocol));
        } else {
            pseudo.append('\0').append(char(protocol)).append(char(length >> 8)).append(char(length));
        }
        return pseudo;
    }
    // The ports belong to the transport header, which this struct does not read, so the parser of
    // that header passes them in.
    QString from(quint16 port) const { return endText(ipv6, source, port); }
    QString to(quint16 port) const { return endText(ipv6, destination, port); }
};

// Returns an empty text and fills ip when the header is sound, otherwise the reason. The fields
// are set after the checks of their version, so a rejected packet leaves ip as it was given.
QString parseIp(const QByteArray &data, IpPacket &ip)
{
    if (data.isEmpty())
        return QStringLiteral("empty packet");
    const int version = uchar(data[0]) >> 4;
    if (version == 4) {
        // The low four bits count the header in 4-byte words: a first byte of 0x45 means 5 * 4 =
        // 20 bytes. The order of the tests below matters, since be16() may read the total length
        // only once the size is known to cover it.
        const int headerSize = (uchar(data[0]) & 0x0F) * 4;
        if (headerSize < 20 || data.size() < headerSize || be16(data, 2) != data.size())
            return QStringLiteral("bad IPv4 header");
        // The sum runs over the header with its checksum field in place, so a correct header gives
        // 0xFFFF. What the packet carries is not part of it.
        if (onesComplementSum(data.left(headerSize)) != 0xFFFF)
            return QStringLiteral("bad IPv4 header checksum");
        ip.protocol = uchar(data[9]);
        ip.source = data.mid(12, 4);
        ip.destination = data.mid(16, 4);
        ip.carried = data.mid(headerSize);
    } else if (version == 6) {
        // IPv6 gives the length without the 40-byte header, where IPv4's total length includes the
        // header. There is no header checksum to test. Byte 6 is taken as the transport itself, so
        // a packet with extension headers would be refused later as an unknown protocol.
        if (data.size() < 40 || be16(data, 4) != data.size() - 40)
            return QStringLiteral("bad IPv6 header");
        ip.ipv6 = true;
        ip.protocol = uchar(data[6]);
        ip.source = data.mid(8, 16);
        ip.destination = data.mid(24, 16);
        ip.carried = data.mid(40);
    } else {
        return QStringLiteral("IP version %1").arg(version);
    }
    return QString();
}

struct Segment
{
    qint64 timeUs = 0;
    QString from;
    QString to;
    // The number as it stands in the packet, not counted from the start of the stream;
    // followStreams() compares it with the one it expects.
    quint32 sequence = 0;
    quint32 acknowledgement = 0;
    quint8 flags = 0;
    QByteArray payload;
};

constexpr quint8 kFin = 0x01;
constexpr quint8 kSyn = 0x02;
constexpr quint8 kRst = 0x04;
constexpr quint8 kPush = 0x08;
constexpr quint8 kAck = 0x10;

// An IP packet's TCP segment; an error when it is no sound one.
QString parseSegment(qint64 timeUs, const IpPacket &ip, Segment &segment)
{
    // The header length is the top four bits of byte 12, in 4-byte words: 0x50 gives 20. The size
    // test comes first so that this byte exists. TCP options are skipped over, not checked.
    const QByteArray &tcp = ip.carried;
    if (tcp.size() < 20 || (uchar(tcp[12]) >> 4) * 4 < 20 || (uchar(tcp[12]) >> 4) * 4 > tcp.size())
        return QStringLiteral("bad TCP header");
    // The inner call sums the pseudo-header and the outer one carries on through the segment, so a
    // wrong address, length or protocol spoils the checksum as much as a wrong byte of data does.
    if (onesComplementSum(tcp, onesComplementSum(ip.pseudoHeader())) != 0xFFFF)
        return QStringLiteral("bad TCP checksum");
    segment.timeUs = timeUs;
    segment.from = ip.from(be16(tcp, 0));
    segment.to = ip.to(be16(tcp, 2));
    segment.sequence = be32(tcp, 4);
    segment.acknowledgement = be32(tcp, 8);
    segment.flags = uchar(tcp[13]);
    segment.payload = tcp.mid((uchar(tcp[12]) >> 4) * 4);
    return QString();
}

struct Datagram
{
    qint64 timeUs = 0;
    QString from;
    QString to;
    QByteArray payload;
    // The time counts too. udpPageDatagrams() compares ends and sizes one by one before this, so
    // that a failure there names the field that differs.
    bool operator==(const Datagram &other) const
    {
        return timeUs == other.timeUs && from == other.from && to == other.to && payload == other.payload;
    }
};

// An IP packet's UDP datagram: its length says the packet's, its checksum
// is given (never zero) and sums right.
QString parseDatagram(qint64 timeUs, const IpPacket &ip, Datagram &datagram)
{
    const QByteArray &udp = ip.carried;
    // The length field covers the 8-byte header and the payload, and must be just what the IP
    // packet carries. An empty datagram is sound: 8 bytes with length 8.
    if (udp.size() < 8 || be16(udp, 4) != udp.size())
        return QStringLiteral("bad UDP header");
    // Zero in the checksum field means that none was computed, so a checksum that works out as
    // zero is sent as 0xFFFF. A writer that missed this would fail here for the rare datagram
    // concerned.
    if (be16(udp, 6) == 0 || onesComplementSum(udp, onesComplementSum(ip.pseudoHeader())) != 0xFFFF)
        return QStringLiteral("bad UDP checksum");
    datagram.timeUs = timeUs;
    datagram.from = ip.from(be16(udp, 0));
    datagram.to = ip.to(be16(udp, 2));
    datagram.payload = udp.mid(8);
    return QString();
}

// One connection as the file tells it: who opened it and when, what went
// each way, put back together from its segments, and how it ended.
struct Stream
{
    QString opener;
    QString answerer;
    QByteArray fromOpener;
    QByteArray toOpener;
    qint64 synUs = 0;
    // The time of the ACK that ends the handshake. Data and the end of the stream must not be
    // earlier than this.
    qint64 handshakeEndUs = 0;
    // Each data segment's time and size, in order.
    QList<std::pair<qint64, qint64>> dataSegments;
    // The end that sent the first FIN, or the RST; empty while open.
    QString closer;
    bool reset = false;
    // The time of the RST or of the first FIN, and 0 while the connection is open. The times of
    // the answering FIN and the last ACK are not kept.
    qint64 endUs = 0;
};

struct Conversations
{
    QString error;
    QList<Stream> streams; // in the order their first packets came
    QList<Datagram> datagrams;
};

// Checks every packet of the file, puts each stream back together and
// lists the datagrams.
Conversations followStreams(const QByteArray &file)
{
    Conversations result;
    const auto fail = [&result](const QString &why) {
        result.error = why;
        return result;
    };
    // Faults of the file itself are passed on unchanged; those found further down get the packet's
    // index in front.
    const PcapngFile read = readPcapng(file);
    if (!read.error.isEmpty())
        return fail(read.error);
    if (read.linkType != 101)
        return fail(QStringLiteral("link type %1").arg(read.linkType));
    // A stream goes through these from top to bottom. A RST leads from Open straight to Over, and
    // a stream may stay Open to the end of the file. The exporter has to write the whole sequence,
    // as a skipped step is reported as an error.
    enum Stage {
        SynSent,
        SynAcked,
        Open,
        FinSent, // by the closer
        FinAnswered, // by the other end
        Over
    };
    struct State
    {
        Stage stage = SynSent;
        // The sequence number due next from each end. A SYN and a FIN count for one each, data for
        // its size. Being unsigned, the numbers wrap at 2^32 as TCP's do.
        quint32 openerNext = 0;
        quint32 answererNext = 0;
    };
    // Holds an index into both states and result.streams, which grow together. A key is taken out
    // when its stream is over, so a later SYN between the same two ends starts a new stream
    // instead of being an error; connectionMadeAgain() depends on that.
    QMap<QString, int> streamOf; // by "a|b", either way round, while not over
    QList<State> states;
    for (qsizetype i = 0; i < read.packets.size(); ++i) {
        const QString where = QStringLiteral("packet %1: ").arg(i);
        IpPacket ip;
        QString bad = parseIp(read.packets[i].data, ip);
        if (bad.isEmpty() && ip.protocol == kProtocolUdp) {
            Datagram datagram;
            bad = parseDatagram(read.packets[i].timeUs, ip, datagram);
            result.datagrams.append(datagram);
        } else if (bad.isEmpty() && ip.protocol != kProtocolTcp) {
            bad = QStringLiteral("protocol %1").arg(ip.protocol);
        }
        if (!bad.isEmpty())
            return fail(where + bad);
        // UDP packets are complete at this point; other protocols have already been refused.
        if (ip.protocol != kProtocolTcp)
            continue;
        Segment segment;
        bad = parseSegment(read.packets[i].timeUs, ip, segment);
        if (!bad.isEmpty())
            return fail(where + bad);
        const QString key =
            segment.from < segment.to ? segment.from + u'|' + segment.to : segment.to + u'|' + segment.from;
        if (!streamOf.contains(key)) {
            if (segment.flags != kSyn || !segment.payload.isEmpty())
                return fail(where + QStringLiteral("stream begins without a SYN"));
            streamOf.insert(key, int(result.streams.size()));
            Stream stream;
            stream.opener = segment.from;
            stream.answerer = segment.to;
            stream.synUs = segment.timeUs;
            result.streams.append(stream);
            // The SYN takes a sequence number, so the opener's next is one higher. The answerer's
            // is not known until its SYN-ACK.
            states.append({SynSent, segment.sequence + 1, 0});
            continue;
        }
        // These references point into the two lists, so they are taken after the appends above,
        // which could move the elements; nothing is appended to either list below.
        Stream &stream = result.streams[streamOf.value(key)];
        State &state = states[streamOf.value(key)];
        const bool fromOpener = segment.from == stream.opener;
        // References as well: adding to next moves the count of whichever end sent this packet,
        // without a branch on the direction.
        quint32 &next = fromOpener ? state.openerNext : state.answererNext;
        quint32 &otherNext = fromOpener ? state.answererNext : state.openerNext;
        const bool fromCloser = segment.from == stream.closer;
        switch (state.stage) {
        case SynSent:
            // The SYN-ACK must come from the other end, carry just these two flags and acknowledge
            // the SYN, that is, its sequence number plus one. The continue statements in this
            // switch go on to the next packet.
            if (fromOpener || segment.flags != (kSyn | kAck) || segment.acknowledgement != state.openerNext)
                return fail(where + QStringLiteral("no SYN-ACK after the SYN"));
            state.answererNext = segment.sequence + 1;
            state.stage = SynAcked;
            continue;
        case SynAcked:
            if (!fromOpener || segment.flags != kAck || segment.sequence != state.openerNext
                || segment.acknowledgement != state.answererNext || !segment.payload.isEmpty())
                return fail(where + QStringLiteral("no ACK after the SYN-ACK"));
            state.stage = Open;
            stream.handshakeEndUs = segment.timeUs;
            continue;
        case FinSent:
        case FinAnswered:
            // The sender has to alternate: in FinSent the end that did not close answers with its
            // FIN, in FinAnswered the closer sends the last ACK. The comparison covers both, as
            // fromCloser must be false in the first and true in the second. Data after the first
            // FIN is an error, so half-closed connections are not accepted.
            if (fromCloser != (state.stage == FinAnswered) || !segment.payload.isEmpty() || segment.sequence != next
                || segment.acknowledgement != otherNext
                || segment.flags != (state.stage == FinSent ? (kFin | kAck) : kAck))
                return fail(where + QStringLiteral("no %1 to close").arg(state.stage == FinSent ? "FIN" : "last ACK"));
            if (state.stage == FinSent) {
                // This FIN takes a number too, so the closer's last ACK has to acknowledge one
                // more than the FIN's own sequence number.
                next += 1;
                state.stage = FinAnswered;
            } else {
                state.stage = Over;
                streamOf.remove(key);
            }
            continue;
        // Open goes on to the checks below. Over does not come up here, since a stream's key is
        // removed when it ends and the next packet of those two ends counts as a new stream.
        case Open:
        case Over:
            break;
        }
        if (segment.flags & kSyn)
            return fail(where + QStringLiteral("SYN within the stream"));
        // Equality catches a gap, an overlap and a repeated segment alike. It also makes joining
        // the payloads in file order correct, with no sorting by sequence number.
        if (segment.sequence != next)
            return fail(where + QStringLiteral("sequence %1, not %2").arg(segment.sequence).arg(next));
        // Each packet must acknowledge whatever the other end has sent before it in the file. An
        // acknowledgement that lags, normal on a real network, is an error here.
        if (!(segment.flags & kAck) || segment.acknowledgement != otherNext)
            return fail(where + QStringLiteral("acknowledges %1, not %2").arg(segment.acknowledgement).arg(otherNext));
        if (segment.flags & (kFin | kRst)) {
            // A FIN or RST must come on its own: no data, no PSH and not both at once. ACK has
            // already been required above.
            if (!segment.payload.isEmpty() || (segment.flags & ~(kFin | kRst | kAck)) != 0
                || (segment.flags & kFin && segment.flags & kRst))
                return fail(where + QStringLiteral("end with flags %1").arg(segment.flags));
            if (segment.timeUs < stream.handshakeEndUs)
                return fail(where + QStringLiteral("end before the handshake's time"));
            stream.closer = segment.from;
            stream.endUs = segment.timeUs;
            stream.reset = segment.flags & kRst;
            if (stream.reset) {
                state.stage = Over;
                streamOf.remove(key);
            } else {
                // The FIN takes one sequence number, which the other end's answer must acknowledge
                // through otherNext. After a RST nothing more comes, so its branch counts nothing.
                next += 1;
                state.stage = FinSent;
            }
            continue;
        }
        if (!segment.payload.isEmpty() && segment.flags != (kPush | kAck))
            return fail(where + QStringLiteral("data without PSH and ACK"));
        // A bare ACK is allowed and takes no sequence number, so it changes neither next nor the
        // stream.
        if (segment.payload.isEmpty() && segment.flags != kAck)
            return fail(where + QStringLiteral("empty segment with flags %1").arg(segment.flags));
        if (segment.payload.isEmpty())
            continue;
        if (segment.timeUs < stream.handshakeEndUs)
            return fail(where + QStringLiteral("data before the handshake's time"));
        // The cast keeps the sum in 32 bits, where it wraps: 100 bytes sent from 0xFFFFFFF0 make
        // the next number 0x54.
        next += quint32(segment.payload.size());
        (fromOpener ? stream.fromOpener : stream.toOpener) += segment.payload;
        stream.dataSegments.append({segment.timeUs, segment.payload.size()});
    }
    // A connection still open at the end of the file is fine, and its closer stays empty. One
    // caught in the middle of its handshake or its close means that packets are absent.
    for (const State &state : states) {
        if (state.stage == SynSent || state.stage == SynAcked)
            return fail(QStringLiteral("a handshake left unfinished"));
        if (state.stage == FinSent || state.stage == FinAnswered)
            return fail(QStringLiteral("a close left unfinished"));
    }
    return result;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entriesOf(const QString &folder)
{
    // Hidden entries are listed as well, so that a temporary file left behind by an export shows
    // up in the comparisons.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QAction *exportAction(const LogView &view)
{
    return view.findChild<QAction *>(QStringLiteral("ExportPcapngAction"));
}

// Exports through the view's menu action, answering its file dialog with
// path; whether it exported.
bool exportThroughMenu(LogView &view, const QString &path)
{
    QAction *action = exportAction(view);
    // An action that exists but is not in the view's own list would not be offered in its menu, so
    // finding it by name is not enough.
    if (!action || !view.actions().contains(action))
        return false;
    // The spy has to exist before the export starts, or a finished() emitted at once would be
    // lost.
    QSignalSpy finished(view.logSave()->pcapngExport(), &PcapngExport::finished);
    {
        // The scope keeps the answer in place while trigger() runs the file dialog, and takes it
        // away before the wait for the export.
        const FileDialogAnswer answer(path);
        action->trigger();
    }
    // wait() reports a signal that comes while it waits. For one that came earlier, during
    // trigger(), it returns false although the spy holds it, hence the second test. Both together
    // mean that nothing came within 60 seconds.
    if (!finished.wait(60000) && finished.isEmpty())
        return false;
    return finished.first().first().toBool();
}

// Exports without a dialog; whether it exported.
bool exportTo(LogView &view, const QString &path)
{
    QSignalSpy finished(view.logSave()->pcapngExport(), &PcapngExport::finished);
    view.logSave()->pcapngExport()->exportTo(path);
    if (!finished.wait(60000) && finished.isEmpty())
        return false;
    return finished.first().first().toBool();
}

// "127.0.0.1", or "[::1]" for an IPv6 address, as an end's text begins.
QString loopbackOf(const QString &address)
{
    return address.contains(u':') ? QStringLiteral("[::1]") : QStringLiteral("127.0.0.1");
}

qint64 nowUs()
{
    using namespace std::chrono;
    // The wall clock, as the times in the export count from the epoch too. The tests take a
    // reading before and after an action and expect the packet's time between the two.
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Lets the clock move on, so that what comes next is told apart by its time.
void letTimePass()
{
    // 20 ms, with the event loop running meanwhile. On failure the macro returns from this helper
    // and not from the test that called it, though the failure is recorded.
    const qint64 until = nowUs() + 20000;
    QTRY_VERIFY_WITH_TIMEOUT(nowUs() > until, 1000);
}

QByteArray patterned(qsizetype size, int seed)
{
    // The bytes depend on nothing but size and seed, so a test can make the same data again to
    // compare. The array starts uninitialized because the loop writes each byte of it.
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 0x9E3779B9u * quint32(seed + 1);
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods: the lowest one just alternates.
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

} // namespace

quint16 tst_PcapExport::listenEchoing()
{
    // With port 0 the system picks a free one, and the page then writes the real number into the
    // same field, which is read back at the end. toUShort() gives 0 for a text that is no port,
    // and the callers check for that.
    control<QLineEdit>("EdtServerPort")->setText(QStringLiteral("0"));
    QTest::mouseClick(control<QPushButton>("BtnListen"), Qt::LeftButton);
    control<QCheckBox>("CbReply")->setChecked(true);
    return control<QLineEdit>("EdtServerPort")->text().toUShort();
}

void tst_PcapExport::showClientPageFor(const QString &address, quint16 port)
{
    // The tab has to be in front for the mouse clicks that the tests send to its buttons
    // afterwards. Nothing is connected yet.
    control<QTabWidget>("PageControl1")->setCurrentIndex(1);
    control<QLineEdit>("EdtRemoteAddress")->setText(address);
    control<QLineEdit>("EdtRemotePort")->setText(QString::number(port));
}

void tst_PcapExport::initTestCase()
{
    SetUpApplication();
    // Sends the standard paths to Qt's test locations, so that a run does not touch the user's own
    // settings or data.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_PcapExport::cleanup()
{
    // Also runs after a failed test and after those that work on a bare Capture and opened no
    // window.
    closeWindow();
}

void tst_PcapExport::cleanupTestCase()
{
    // Checked after the last test, when the windows and the tests' own captures are gone: by then
    // the captures must have cleared away the folder they share.
    QVERIFY(!QFileInfo::exists(CaptureFolder::root()));
}

// Each of the four logs offers the export right after the saves, and its
// dialog asks for a .pcapng file.
void tst_PcapExport::actionInEveryView()
{
    QVERIFY(openWindow());
    for (const char *name : {"MemoASCII", "MemoHEX", "MemoASCII_Client", "MemoHex_Client"}) {
        auto *view = control<LogView>(name);
        QAction *action = exportAction(*view);
        QVERIFY2(action, name);
        QCOMPARE(action->text(), QStringLiteral("导出为 pcapng…"));
        QStringList menu;
        for (const QAction *each : view->actions()) {
            // Separators are left out of the count, so that grouping the menu differently does not
            // upset the positions compared below.
            if (!each->isSeparator())
                menu.append(each->text());
        }
        QCOMPARE(menu.indexOf(QStringLiteral("导出为 pcapng…")), menu.indexOf(QStringLiteral("保存原始数据…")) + 1);
    }

    // Must be there before trigger(), as it stands in for the dialog and keeps the title, filters
    // and file name that were offered.
    const FileDialogAnswer answer;
    exportAction(*control<LogView>("MemoHEX"))->trigger();
    QCOMPARE(answer.title, QStringLiteral("导出为 pcapng"));
    QCOMPARE(answer.nameFilters.value(0), QStringLiteral("pcapng (*.pcapng)"));
    QVERIFY2(answer.offered.endsWith(QStringLiteral(".pcapng")), qPrintable(answer.offered));
}

void tst_PcapExport::serverPageConnection_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("view");

    QTest::newRow("IPv4, from the text log") << QStringLiteral("127.0.0.1") << QStringLiteral("MemoASCII");
    QTest::newRow("IPv6, from the hex log") << QStringLiteral("::1") << QStringLiteral("MemoHEX");
}

// A client of the server page sends, the page echoes and sends from its
// hex field: the export holds one stream the client opened, with both
// directions' bytes as the client sent and received them.
void tst_PcapExport::serverPageConnection()
{
    QFETCH(QString, address);
    QFETCH(QString, view);
    if (address.contains(u':') && !hasIPv6Loopback())
        QSKIP("no IPv6 on the loopback interface");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(openWindow());

    const quint16 port = listenEchoing();
    QVERIFY(port != 0);
    auto *server = control<TServerSocket>("ServerSocket");
    const int before = server->ActiveConnections();
    // A variable of its own, made before the client, so that the pointer handed over below stays
    // valid for as long as the client lives.
    const QByteArray from = address.toLatin1();
    LoopbackClient client(port, LoopbackClient::Reading::AsTheLoopTurns, from.constData());
    QVERIFY(client.connected);
    QTRY_COMPARE(server->ActiveConnections(), before + 1);

    const QByteArray first("hello, server\r\n");
    const QByteArray second = patterned(3000, 1);
    QVERIFY(client.send(first));
    // Waiting for the whole echo before the next send fixes the order in which bytes return, so
    // the comparisons with first, second and typed joined are exact.
    QTRY_COMPARE(client.received, first);
    QVERIFY(client.send(second));
    QTRY_COMPARE(client.received, first + second);
    // Given with its length, 4 bytes and 8 letters, because the data starts with a zero byte, at
    // which a plain C string would end.
    const QByteArray typed("\x00\x01\xFE\xFFkestrova", 12);
    control<EntryField>("EdtHEX")->setText(QString::fromLatin1(typed.toHex().toUpper()));
    QTest::mouseClick(control<QPushButton>("BtnServerSend"), Qt::LeftButton);
    QTRY_COMPARE(client.received, first + second + typed);
    // The page has logged all it took in.
    QTRY_VERIFY(control<LogView>("MemoHEX")->toPlainText().contains(QString::fromLatin1(second.toHex().toUpper())));

    const QString path = folder.filePath(QStringLiteral("server.pcapng"));
    QVERIFY(exportThroughMenu(*control<LogView>(view.toLatin1().constData()), path));
    const Conversations read = followStreams(contentOf(path));
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.streams.size(), 1);
    const Stream &stream = read.streams[0];
    const QString loopback = loopbackOf(address);
    QCOMPARE(stream.opener, QStringLiteral("%1:%2").arg(loopback).arg(client.localPort()));
    QCOMPARE(stream.answerer, QStringLiteral("%1:%2").arg(loopback).arg(port));
    QCOMPARE(stream.fromOpener, first + second);
    QCOMPARE(stream.toOpener, client.received);
}

void tst_PcapExport::clientPageConnection_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("view");

    QTest::newRow("IPv4, from the hex log") << QStringLiteral("127.0.0.1") << QStringLiteral("MemoHex_Client");
    QTest::newRow("IPv6, from the text log") << QStringLiteral("::1") << QStringLiteral("MemoASCII_Client");
}

// The client page connects to a listener and both send: the export holds
// one stream the page opened.
void tst_PcapExport::clientPageConnection()
{
    QFETCH(QString, address);
    QFETCH(QString, view);
    if (address.contains(u':') && !hasIPv6Loopback())
        QSKIP("no IPv6 on the loopback interface");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(openWindow());
    const QByteArray listenOn = address.toLatin1();
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns, 0, listenOn.constData());
    QVERIFY(peer.listening);
    showClientPageFor(address, peer.port());
    QTest::mouseClick(control<QPushButton>("BtnSend"), Qt::LeftButton);
    QTRY_VERIFY(peer.connection());
    QTRY_VERIFY(control<QPushButton>("BtnClientSend")->isEnabled());

    const QByteArray greeting("device says hi\n");
    const QByteArray more = patterned(5000, 2);
    QVERIFY(peer.connection()->send(greeting));
    auto *hexLog = control<LogView>("MemoHex_Client");
    // The page sends after it has logged the greeting, so received and sent chunks alternate in
    // the capture instead of coming in either order.
    QTRY_VERIFY(hexLog->toPlainText().startsWith(QString::fromLatin1(greeting.toHex().toUpper())));
    const QByteArray typed("\x10\x20\x30\x00\xFF", 5);
    control<EntryField>("EdtHex_Client")->setText(QString::fromLatin1(typed.toHex().toUpper()));
    QTest::mouseClick(control<QPushButton>("BtnClientSend"), Qt::LeftButton);
    QTRY_COMPARE(peer.connection()->received, typed);
    QVERIFY(peer.connection()->send(more));
    // The log breaks lines, so those are taken out first. What remains is the received bytes
    // alone, although the page has sent in between.
    QTRY_COMPARE(hexLog->toPlainText().remove(u'\n'), QString::fromLatin1((greeting + more).toHex().toUpper()));
    // The field still holds its text after a send, so a second click sends the same bytes again.
    QTest::mouseClick(control<QPushButton>("BtnClientSend"), Qt::LeftButton);
    QTRY_COMPARE(peer.connection()->received, typed + typed);

    const QString path = folder.filePath(QStringLiteral("client.pcapng"));
    QVERIFY(exportThroughMenu(*control<LogView>(view.toLatin1().constData()), path));
    const Conversations read = followStreams(contentOf(path));
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.streams.size(), 1);
    const Stream &stream = read.streams[0];
    const QString loopback = loopbackOf(address);
    QCOMPARE(stream.answerer, QStringLiteral("%1:%2").arg(loopback).arg(peer.port()));
    auto *capture = control<Capture>("ClientCapture");
    // Sources are numbered from 1 in the order they come, and this window has made one connection.
    QCOMPARE(stream.opener, capture->sourceLocalText(1));
    QCOMPARE(stream.answerer, capture->sourceText(1));
    QCOMPARE(stream.fromOpener, peer.connection()->received);
    QCOMPARE(stream.toOpener, greeting + more);
}

// Who ends a connection and how. In the export the first shows as a FIN from the other end, the
// second as a RST from it, the third as a FIN from the page's own end.
enum class Ending {
    PeerCloses,
    PeerResets,
    PageCloses
};

// A client of the server page connects, waits, maybe sends, and the
// connection ends: the export's stream has its handshake at the time the
// connection was made, however late its first byte, and its end at the
// time it ended, a FIN from the end that closed (answered by the other's)
// or the client's RST; one that carried no bytes is there too.
void tst_PcapExport::serverConnectionLife()
{
    struct Case
    {
        const char *address;
        bool carriesBytes;
        Ending ending;
        std::unique_ptr<LoopbackClient> client;
        QString end;
        // Clock readings around the connecting and the ending. The exported times have to lie
        // between them, both ends included. The two for the ending stay 0 for connections the page
        // closes, as those share one interval.
        qint64 connectedFrom = 0;
        qint64 connectedBy = 0;
        qint64 endedFrom = 0;
        qint64 endedBy = 0;
    };
    std::vector<Case> cases;
    // Gives six connections: the three endings, once with bytes and once without. The reset ones
    // use IPv6 where the machine has it.
    for (const bool carriesBytes : {true, false}) {
        cases.push_back({"127.0.0.1", carriesBytes, Ending::PeerCloses, {}, {}});
        cases.push_back({hasIPv6Loopback() ? "::1" : "127.0.0.1", carriesBytes, Ending::PeerResets, {}, {}});
        cases.push_back({"127.0.0.1", carriesBytes, Ending::PageCloses, {}, {}});
    }
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(openWindow());
    const quint16 port = listenEchoing();
    QVERIFY(port != 0);
    auto *server = control<TServerSocket>("ServerSocket");
    for (Case &each : cases) {
        each.connectedFrom = nowUs();
        each.client = std::make_unique<LoopbackClient>(port, LoopbackClient::Reading::AsTheLoopTurns, each.address);
        QVERIFY(each.client->connected);
        // The position in the vector plus one is the number of connections open by now. Waiting
        // for it before the next client connects fixes the order of acceptance, and so streams[i]
        // belongs to cases[i] further down.
        QTRY_COMPARE(server->ActiveConnections(), qsizetype(&each - cases.data()) + 1);
        each.connectedBy = nowUs();
        const QString address = QString::fromLatin1(each.address);
        each.end = QStringLiteral("%1:%2").arg(loopbackOf(address)).arg(each.client->localPort());
    }
    // Separates the making of the connections from their first bytes. A handshake dated by the
    // first chunk would then fall outside its interval and be noticed.
    letTimePass();
    const QByteArray bytes = patterned(2000, 7);
    for (Case &each : cases) {
        if (each.carriesBytes) {
            QVERIFY(each.client->send(bytes));
            QTRY_COMPARE(each.client->received, bytes);
        }
    }
    letTimePass();
    // Falls from 6 to 2 as the peers close or reset four of them one at a time; the two left are
    // closed by the page below.
    int open = int(cases.size());
    for (Case &each : cases) {
        if (each.ending == Ending::PageCloses)
            continue;
        each.endedFrom = nowUs();
        if (each.ending == Ending::PeerCloses)
            each.client->close();
        else
            each.client->reset();
        --open;
        QTRY_COMPARE(server->ActiveConnections(), open);
        each.endedBy = nowUs();
    }
    letTimePass();
    const qint64 stopping = nowUs();
    // The same button stops the listening, and this closes the remaining connections from the
    // page's side.
    QTest::mouseClick(control<QPushButton>("BtnListen"), Qt::LeftButton);
    QTRY_COMPARE(server->ActiveConnections(), 0);
    const qint64 stopped = nowUs();

    const QString path = folder.filePath(QStringLiteral("life.pcapng"));
    QVERIFY(exportTo(*control<LogView>("MemoHEX"), path));
    const Conversations read = followStreams(contentOf(path));
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.streams.size(), qsizetype(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &each = cases[i];
        const Stream &stream = read.streams[qsizetype(i)];
        const QString row = QStringLiteral("connection %1: ").arg(i);
        QCOMPARE(stream.opener, each.end);
        QCOMPARE(stream.answerer, QStringLiteral("%1:%2").arg(loopbackOf(QString::fromLatin1(each.address))).arg(port));
        QVERIFY2(stream.synUs >= each.connectedFrom && stream.synUs <= each.connectedBy,
                 qPrintable(row
                            + QStringLiteral("SYN at %1, made in [%2, %3]")
                                  .arg(stream.synUs)
                                  .arg(each.connectedFrom)
                                  .arg(each.connectedBy)));
        // For a connection whose making was noted, the handshake's packets carry one and the same
        // time.
        QCOMPARE(stream.handshakeEndUs, stream.synUs);
        QCOMPARE(stream.fromOpener, each.carriesBytes ? bytes : QByteArray());
        QCOMPARE(stream.toOpener, each.carriesBytes ? bytes : QByteArray());
        const bool closedHere = each.ending == Ending::PageCloses;
        QCOMPARE(stream.closer, closedHere ? stream.answerer : each.end);
        QCOMPARE(stream.reset, each.ending == Ending::PeerResets);
        const qint64 from = closedHere ? stopping : each.endedFrom;
        const qint64 by = closedHere ? stopped : each.endedBy;
        QVERIFY2(stream.endUs >= from && stream.endUs <= by,
                 qPrintable(row + QStringLiteral("end at %1, came in [%2, %3]").arg(stream.endUs).arg(from).arg(by)));
    }
}

// The client page's connections one after another, carrying no bytes:
// the page opened each at the time it was made, and its end is the one
// that closed.
void tst_PcapExport::clientConnectionLife()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(openWindow());
    const QString address = QStringLiteral("127.0.0.1");
    LoopbackListener peer(LoopbackListener::Accepting::AsTheLoopTurns, 0, "127.0.0.1");
    QVERIFY(peer.listening);
    showClientPageFor(address, peer.port());
    auto *connect = control<QPushButton>("BtnSend");
    auto *send = control<QPushButton>("BtnClientSend");
    const QList<Ending> endings = {Ending::PageCloses, Ending::PeerCloses, Ending::PeerResets};
    QList<std::pair<qint64, qint64>> made;
    QList<std::pair<qint64, qint64>> ended;
    for (const Ending ending : endings) {
        // Kept to tell the new connection from the old one, as the listener still has the old one
        // when the next round starts. It is null in the first round.
        const LoopbackClient *previous = peer.connection();
        const qint64 connecting = nowUs();
        QTest::mouseClick(connect, Qt::LeftButton);
        QTRY_VERIFY(send->isEnabled());
        made.append({connecting, nowUs()});
        QTRY_VERIFY(peer.connection() && peer.connection() != previous);
        letTimePass();
        const qint64 endingFrom = nowUs();
        switch (ending) {
        case Ending::PeerCloses:
            peer.connection()->close();
            break;
        case Ending::PeerResets:
            peer.connection()->reset();
            break;
        case Ending::PageCloses:
            // While connected, the button that connects breaks the connection off, so here the
            // page is the closer.
            QTest::mouseClick(connect, Qt::LeftButton);
            break;
        }
        QTRY_VERIFY(!send->isEnabled());
        ended.append({endingFrom, nowUs()});
        letTimePass();
    }

    const QString path = folder.filePath(QStringLiteral("client-life.pcapng"));
    QVERIFY(exportTo(*control<LogView>("MemoHex_Client"), path));
    const Conversations read = followStreams(contentOf(path));
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.streams.size(), endings.size());
    auto *capture = control<Capture>("ClientCapture");
    for (qsizetype i = 0; i < endings.size(); ++i) {
        const Stream &stream = read.streams[i];
        // The i-th connection is taken to be source i + 1, as each round brings a source of its
        // own, counted from 1.
        const auto source = quint32(i + 1);
        QCOMPARE(stream.opener, capture->sourceLocalText(source));
        QCOMPARE(stream.answerer, capture->sourceText(source));
        QVERIFY(stream.synUs >= made[i].first && stream.synUs <= made[i].second);
        QCOMPARE(stream.closer, endings[i] == Ending::PageCloses ? stream.opener : stream.answerer);
        QCOMPARE(stream.reset, endings[i] == Ending::PeerResets);
        QVERIFY(stream.endUs >= ended[i].first && stream.endUs <= ended[i].second);
        QVERIFY(stream.fromOpener.isEmpty() && stream.toOpener.isEmpty());
    }
}

// A connection made again between the same two ends (one source) is a
// stream of its own, from its own handshake; a clear keeps the making of
// the connections still open.
void tst_PcapExport::connectionMadeAgain()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Capture capture;
    LogView view;
    view.showCapture(&capture, LogDocument::Presentation::Hex);
    // sourceId() takes the peer's end first and this side's second, and is asked once here: both
    // connections share the id.
    const quint32 source = capture.sourceId(QStringLiteral("10.0.0.2:61234"), QStringLiteral("10.0.0.1:5000"));
    capture.noteConnection(source, Capture::ConnectionStep::Opened);
    capture.append(QByteArray("one"), Capture::Kind::Received, source);
    capture.noteConnection(source, Capture::ConnectionStep::ClosedHere);
    capture.noteConnection(source, Capture::ConnectionStep::Opened);
    capture.append(QByteArray("two"), Capture::Kind::Sent, source);
    capture.noteConnection(source, Capture::ConnectionStep::Reset);
    // Taken in the order noted: 0 and 2 are the two openings, 1 is the close from this side, 3 the
    // reset. The comparisons below use these indices.
    const std::vector<Capture::ConnectionEvent> steps = capture.connectionEvents();
    QCOMPARE(steps.size(), size_t(4));

    const QString path = folder.filePath(QStringLiteral("again.pcapng"));
    QVERIFY(exportTo(view, path));
    Conversations read = followStreams(contentOf(path));
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.streams.size(), 2);
    QCOMPARE(read.streams[0].fromOpener, QByteArray("one"));
    QCOMPARE(read.streams[0].synUs, steps[0].timeUs);
    QCOMPARE(read.streams[0].closer, QStringLiteral("10.0.0.1:5000"));
    QCOMPARE(read.streams[0].endUs, steps[1].timeUs);
    QCOMPARE(read.streams[1].toOpener, QByteArray("two"));
    QCOMPARE(read.streams[1].synUs, steps[2].timeUs);
    QVERIFY(read.streams[1].reset);
    // Unlike ClosedHere, a Reset counts as the peer's doing, so the RST comes from the peer's
    // address.
    QCOMPARE(read.streams[1].closer, QStringLiteral("10.0.0.2:61234"));

    // Cleared while one is open: it keeps the time it was made. One whose
    // making was noted by none opens just before its first chunk.
    const quint32 kept = capture.sourceId(QStringLiteral("10.0.0.3:61235"), QStringLiteral("10.0.0.1:5000"));
    capture.noteConnection(kept, Capture::ConnectionStep::Opened);
    const qint64 keptMade = capture.connectionEvents().back().timeUs;
    capture.clear();
    // The event left is the opening of the connection still up; the four of the ended ones are
    // gone with the clear.
    QCOMPARE(capture.connectionEvents().size(), size_t(1));
    capture.append(QByteArray("three"), Capture::Kind::Received, source);
    capture.append(QByteArray("four"), Capture::Kind::Sent, kept);
    capture.noteConnection(source, Capture::ConnectionStep::ClosedByPeer);
    QVERIFY(exportTo(view, path));
    read = followStreams(contentOf(path));
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.streams.size(), 2);
    // Although its chunk was appended second, this stream comes first: its SYN carries the time of
    // the opening, which was before the clear and before the other's first chunk.
    QCOMPARE(read.streams[0].opener, QStringLiteral("10.0.0.3:61235"));
    QCOMPARE(read.streams[0].synUs, keptMade);
    QCOMPARE(read.streams[0].toOpener, QByteArray("four"));
    QVERIFY(read.streams[0].closer.isEmpty());
    QCOMPARE(read.streams[1].fromOpener, QByteArray("three"));
    QVERIFY(read.streams[1].handshakeEndUs < capture.record(0).timeUs);
    QCOMPARE(read.streams[1].closer, QStringLiteral("10.0.0.2:61234"));
}

// The UDP page, bound to every address, hears devices' datagrams and sends
// them some: each is one UDP packet, empty ones and the largest of each
// family too (what IPv4's total length leaves, and what UDP's own length
// leaves over IPv6), between the device's end and the page's own at its
// loopback address and bound port.
void tst_PcapExport::udpPageDatagrams()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(openWindow());
    control<QLineEdit>("EdtUdpPort")->setText(QStringLiteral("0"));
    QTest::mouseClick(control<QPushButton>("BtnUdpBind"), Qt::LeftButton);
    const quint16 port = control<TUdpSocket>("UdpSocket")->LocalPort();
    QVERIFY(port != 0);
    auto *capture = control<Capture>("UdpCapture");

    // The sizes follow from 16-bit length fields: 65535 - 20 - 8 = 65507, as IPv4's total length
    // includes its 20-byte header, and 65535 - 8 = 65527 over IPv6, where UDP's own length sets
    // the limit.
    QList<std::pair<QString, int>> families = {{QStringLiteral("127.0.0.1"), 65507}};
    if (hasIPv6Loopback())
        families.append({QStringLiteral("::1"), 65527});
    QList<Datagram> expected;
    for (const auto &[address, largest] : std::as_const(families)) {
        const QByteArray peerAddress = address.toLatin1();
        UdpPeer peer(peerAddress.constData());
        QVERIFY(peer.isOpen());
        // The page is bound to the wildcard address, yet the export is expected to name the
        // loopback address, since the peer is on it; datagramEnds() has the same rule for IPv4 as
        // a row.
        const QString page = QStringLiteral("%1:%2").arg(loopbackOf(address)).arg(port);
        for (const QByteArray &datagram : {QByteArray(), QByteArray("ping"), patterned(largest, largest)}) {
            QVERIFY(peer.sendTo(port, datagram));
            expected.append({0, peer.text(), page, datagram});
        }
        // The received datagrams must be logged before the page sends, as expected[i] is matched
        // with record i. The counts are 3 and then 5 after the first family, 8 and then 10 after
        // the second.
        QTRY_COMPARE(capture->recordCount(), expected.size());
        control<QLineEdit>("EdtUdpRemoteAddress")->setText(address);
        control<QLineEdit>("EdtUdpRemotePort")->setText(QString::number(peer.port()));
        for (const QByteArray &datagram : {QByteArray("\x01\x02\x03", 3), QByteArray()}) {
            control<EntryField>("EdtUdpHEX")->setText(QString::fromLatin1(datagram.toHex().toUpper()));
            QTest::mouseClick(control<QPushButton>("BtnUdpSend"), Qt::LeftButton);
            QByteArray got;
            QVERIFY(peer.receive(got));
            QCOMPARE(got, datagram);
            expected.append({0, page, peer.text(), datagram});
        }
        QCOMPARE(capture->recordCount(), expected.size());
    }
    // The times were entered as 0 above, as they are known only to the capture; the export must
    // repeat them exactly.
    for (qsizetype i = 0; i < expected.size(); ++i)
        expected[i].timeUs = capture->record(i).timeUs;

    const QString path = folder.filePath(QStringLiteral("udp.pcapng"));
    QVERIFY(exportTo(*control<LogView>("MemoUdpHEX"), path));
    const Conversations read = followStreams(contentOf(path));
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.streams.size(), 0);
    QCOMPARE(read.datagrams.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(read.datagrams[i].from, expected[i].from);
        QCOMPARE(read.datagrams[i].to, expected[i].to);
        QCOMPARE(read.datagrams[i].payload.size(), expected[i].payload.size());
        QVERIFY(read.datagrams[i] == expected[i]);
    }
}

void tst_PcapExport::datagramEnds_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("ownEnd");

    QTest::newRow("specific own end") << QStringLiteral("10.0.0.2:7000") << QStringLiteral("10.0.0.1:5000")
                                      << QStringLiteral("10.0.0.1:5000");
    QTest::newRow("IPv4 peer, dual-stack wildcard")
        << QStringLiteral("192.168.1.20:7000") << QStringLiteral("[::]:5000") << QStringLiteral("0.0.0.0:5000");
    QTest::newRow("IPv4 loopback peer, IPv4 wildcard")
        << QStringLiteral("127.0.0.2:7000") << QStringLiteral("0.0.0.0:5000") << QStringLiteral("127.0.0.1:5000");
    QTest::newRow("IPv6 peer, wildcard") << QStringLiteral("[2001:db8::1]:7000") << QStringLiteral("[::]:5000")
                                         << QStringLiteral("[::]:5000");
    QTest::newRow("own end unknown") << QStringLiteral("10.0.0.2:7000") << QString() << QStringLiteral("0.0.0.0:0");
}

// A datagram's own end as the page was bound: its port always, and its
// address where the binding says it.
void tst_PcapExport::datagramEnds()
{
    QFETCH(QString, peer);
    QFETCH(QString, local);
    QFETCH(QString, ownEnd);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Capture capture;
    LogView view;
    view.showCapture(&capture, LogDocument::Presentation::Hex);
    // The transport is named here because, as the other tests show, a source made without it is
    // exported as TCP.
    const quint32 source = capture.sourceId(peer, local, Capture::Transport::Udp);
    QCOMPARE(capture.sourceTransport(source), Capture::Transport::Udp);
    capture.append(QByteArray("in"), Capture::Kind::Received, source);
    capture.append(QByteArray("out"), Capture::Kind::Sent, source);

    const QString path = folder.filePath(QStringLiteral("ends.pcapng"));
    QVERIFY(exportTo(view, path));
    const Conversations read = followStreams(contentOf(path));
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.datagrams.size(), 2);
    QCOMPARE(read.datagrams[0].from, peer);
    QCOMPARE(read.datagrams[0].to, ownEnd);
    QCOMPARE(read.datagrams[1].from, ownEnd);
    QCOMPARE(read.datagrams[1].to, peer);
}

void tst_PcapExport::chunksAsSegments_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("local");
    // Decides which end sends the SYN: with false the opener is the peer, with true it is the
    // local end, so the last two columns are the first two in one order or the other.
    QTest::addColumn<bool>("openedHere");
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("answerer");

    QTest::newRow("IPv4, opened by the peer")
        << QStringLiteral("10.0.0.2:61234") << QStringLiteral("10.0.0.1:5000") << false
        << QStringLiteral("10.0.0.2:61234") << QStringLiteral("10.0.0.1:5000");
    QTest::newRow("IPv6, opened here") << QStringLiteral("[2001:db8::1]:502") << QStringLiteral("[2001:db8::2]:40000")
                                       << true << QStringLiteral("[2001:db8::2]:40000")
                                       << QStringLiteral("[2001:db8::1]:502");
    QTest::newRow("own end unknown") << QStringLiteral("192.168.1.20:50312") << QString() << false
                                     << QStringLiteral("192.168.1.20:50312") << QStringLiteral("0.0.0.0:0");
    // A made-up source stands as 0.0.0.0 with its id (1) as the port.
    QTest::newRow("no address at all") << QStringLiteral("device") << QString() << true << QStringLiteral("0.0.0.0:0")
                                       << QStringLiteral("0.0.0.0:1");
}

// A relay's two legs: the device's connection opened by the device, the
// target's by this end; each is a stream of its own between its true ends.
void tst_PcapExport::oneSourceOpenedHere()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Capture capture;
    LogView view;
    view.showCapture(&capture, LogDocument::Presentation::Hex);
    const quint32 device = capture.sourceId(QStringLiteral("127.0.0.1:40000"), QStringLiteral("127.0.0.1:5000"));
    const quint32 target = capture.sourceId(QStringLiteral("127.0.0.1:6000"), QStringLiteral("127.0.0.1:40001"));
    // Marks this one source, whereas setConnectionsOpenedHere() in chunksAsSegments() speaks for
    // the whole capture. The device's connection keeps its peer as the opener.
    capture.setOpenedHere(target);
    capture.noteConnection(device, Capture::ConnectionStep::Opened);
    capture.noteConnection(target, Capture::ConnectionStep::Opened);
    capture.append(QByteArray("up"), Capture::Kind::Received, device);
    capture.append(QByteArray("down"), Capture::Kind::Received, target);

    const QString path = folder.filePath(QStringLiteral("relay.pcapng"));
    QVERIFY(exportTo(view, path));
    const Conversations read = followStreams(contentOf(path));
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.streams.size(), 2);
    QCOMPARE(read.streams[0].opener, QStringLiteral("127.0.0.1:40000"));
    QCOMPARE(read.streams[0].answerer, QStringLiteral("127.0.0.1:5000"));
    QCOMPARE(read.streams[0].fromOpener, QByteArray("up"));
    QCOMPARE(read.streams[1].opener, QStringLiteral("127.0.0.1:40001"));
    QCOMPARE(read.streams[1].answerer, QStringLiteral("127.0.0.1:6000"));
    // Received from the target, which answered the connection, so the bytes run toward the opener,
    // which is this end.
    QCOMPARE(read.streams[1].toOpener, QByteArray("down"));
}

// Chunks larger than a segment go as several, each with the chunk's time,
// and come back whole; notes and empty chunks are left out; a second
// source is a stream of its own.
void tst_PcapExport::chunksAsSegments()
{
    QFETCH(QString, peer);
    QFETCH(QString, local);
    QFETCH(bool, openedHere);
    QFETCH(QString, opener);
    QFETCH(QString, answerer);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    Capture capture;
    capture.setConnectionsOpenedHere(openedHere);
    LogView view;
    view.showCapture(&capture, LogDocument::Presentation::Hex);
    const quint32 source = capture.sourceId(peer, local);
    // The row without an address expects port 1, made from this id, so this source has to be the
    // first.
    QCOMPARE(source, 1u);
    const quint32 other = capture.sourceId(QStringLiteral("10.9.9.9:7"), QStringLiteral("10.9.9.8:8"));
    // Sizes chosen around the segment limit of 65000: 200000 makes three full segments and one of
    // 5000, while 130001 makes two and a last one of a single byte, which also tests the checksum
    // of an odd length.
    const QByteArray large = patterned(200000, 3);
    const QByteArray odd = patterned(130001, 4);
    const QByteArray small("ping");
    // More than a mebibyte each way: past 2^32, where the answering end's
    // sequence numbers wrap round.
    const QByteArray wrapping = patterned(1100000, 5);
    capture.append(small, Capture::Kind::Received, source);
    capture.append(QByteArray("a note"), Capture::Kind::TextNote);
    capture.append(large, Capture::Kind::Received, source);
    capture.append(QByteArray("\x01\x02", 2), Capture::Kind::HexNote);
    capture.append(QByteArray(), Capture::Kind::Sent, source);
    capture.append(QByteArray("other"), Capture::Kind::Sent, other);
    capture.append(odd, Capture::Kind::Sent, source);
    capture.append(small, Capture::Kind::Sent, source);
    capture.append(wrapping, Capture::Kind::Received, source);
    capture.append(wrapping, Capture::Kind::Sent, source);
    std::vector<Capture::Record> records;
    for (qint64 i = 0; i < capture.recordCount(); ++i)
        records.push_back(capture.record(i));

    const QString path = folder.filePath(QStringLiteral("segments.pcapng"));
    QVERIFY(exportTo(view, path));
    const QByteArray file = contentOf(path);
    const PcapngFile blocks = readPcapng(file);
    QCOMPARE(blocks.application, QByteArray("Kestrova"));
    const Conversations read = followStreams(file);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.streams.size(), 2);
    const Stream &stream = read.streams[0];
    QCOMPARE(stream.opener, opener);
    QCOMPARE(stream.answerer, answerer);
    const QByteArray fromPeer = small + large + wrapping;
    const QByteArray toPeer = odd + small + wrapping;
    QCOMPARE(stream.fromOpener, openedHere ? toPeer : fromPeer);
    QCOMPARE(stream.toOpener, openedHere ? fromPeer : toPeer);
    // Which way the other source's 5 bytes run depends on openedHere, so the two directions are
    // added up.
    QCOMPARE(read.streams[1].fromOpener.size() + read.streams[1].toOpener.size(), 5);

    // Each chunk's segments: no larger than one packet takes, the chunk's time.
    QList<std::pair<qint64, qint64>> expected;
    for (const Capture::Record &record : records) {
        if (!Capture::isTraffic(record.kind) || record.source != source)
            continue;
        // Works out the split from the records: 130001 gives 65000, 65000 and 1, all with the
        // chunk's time. A chunk of size 0 adds nothing, in keeping with the rule that empty chunks
        // are left out.
        for (qint64 left = record.size; left > 0; left -= std::min<qint64>(left, 65000))
            expected.append({record.timeUs, std::min<qint64>(left, 65000)});
    }
    QCOMPARE(stream.dataSegments, expected);
    // No opening was noted for this source, so its handshake is placed before the first chunk, and
    // strictly so.
    QVERIFY(stream.handshakeEndUs < records.front().timeUs);
}

// "取消" in the progress dialog stops an export on its way, and what it
// has written goes.
void tst_PcapExport::cancelLeavesNoFile()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Capture capture;
    LogView view;
    view.showCapture(&capture, LogDocument::Presentation::Text);
    const quint32 source = capture.sourceId(QStringLiteral("127.0.0.1:5000"), QStringLiteral("127.0.0.1:40000"));
    const QByteArray chunk(1024 * 1024, 'x');
    for (int i = 0; i < 32; ++i)
        capture.append(chunk, i % 2 ? Capture::Kind::Sent : Capture::Kind::Received, source);
    // A slow disk, so that the export is still on its way when cancelled,
    // and its progress shown by then (after 400 ms).
    view.logSave()->pcapngExport()->setFaults({0, 0, 400});

    MessageBoxCatcher catcher;
    QSignalSpy finished(view.logSave()->pcapngExport(), &PcapngExport::finished);
    view.logSave()->pcapngExport()->exportTo(folder.filePath(QStringLiteral("cancelled.pcapng")));
    QProgressDialog *progress = nullptr;
    QTRY_VERIFY((progress = view.findChild<QProgressDialog *>(QStringLiteral("PcapngExportProgress")))
                && progress->isVisible());
    // Waits until the export has moved on, so that the cancel comes in the middle of the work and
    // not before it.
    QTRY_VERIFY(progress->value() > 0);
    const QList<QPushButton *> buttons = progress->findChildren<QPushButton *>();
    // With a single button in the dialog, the first one found must be the one that cancels.
    QCOMPARE(buttons.size(), 1);
    QTest::mouseClick(buttons[0], Qt::LeftButton);

    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toBool(), false);
    QCOMPARE(catcher.boxes.size(), 1);
    QVERIFY2(catcher.boxes[0].text.startsWith(QStringLiteral("已取消导出")), qPrintable(catcher.boxes[0].text));
    QCOMPARE(entriesOf(folder.path()), QStringList());
    // The action can be used again after a cancel; a view left disabled could not export until it
    // was made anew.
    QVERIFY(exportAction(view)->isEnabled());
}

void tst_PcapExport::failingDestination_data()
{
    QTest::addColumn<bool>("unwritableFolder");
    QTest::addColumn<QString>("reason");

    QTest::newRow("unwritable folder") << true << QStringLiteral("没有写入权限");
    QTest::newRow("disk full on the way") << false << QStringLiteral("磁盘空间不足");
}

// An export that cannot be written says why in one box that names the
// file, and leaves the folder as it was.
void tst_PcapExport::failingDestination()
{
    QFETCH(bool, unwritableFolder);
    QFETCH(QString, reason);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // A folder inside the temporary one, so that taking away its write permission leaves the outer
    // folder untouched.
    QString folder = temporary.filePath(QStringLiteral("exports"));
    QVERIFY(QDir().mkpath(folder));

    Capture capture;
    LogView view;
    view.showCapture(&capture, LogDocument::Presentation::Text);
    const quint32 source = capture.sourceId(QStringLiteral("127.0.0.1:5000"), QStringLiteral("127.0.0.1:40000"));
    // 16 chunks of 200000 bytes make 3200000, well past the 1048576 at which the fault below sets
    // in, so the failure comes when part of the file has been written.
    for (int i = 0; i < 16; ++i)
        capture.append(patterned(200000, i), Capture::Kind::Received, source);
    if (unwritableFolder) {
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        // The superuser writes anywhere its permissions say no: a folder
        // of the kernel's is read-only to it too.
        if (::geteuid() == 0)
            folder = QStringLiteral("/sys");
    } else {
        view.logSave()->pcapngExport()->setFaults({ENOSPC, 1024 * 1024, 0});
    }
    // Taken after the folder is settled, which may be the kernel's by now, and compared at the end
    // to show that no partial file remains.
    const QStringList before = entriesOf(folder);
    const QString path = folder + QStringLiteral("/export.pcapng");

    MessageBoxCatcher catcher;
    QVERIFY(!exportTo(view, path));
    QCOMPARE(catcher.boxes.size(), 1);
    QVERIFY2(catcher.boxes[0].text.contains(reason), qPrintable(catcher.boxes[0].text));
    QVERIFY2(catcher.boxes[0].text.contains(QDir::toNativeSeparators(path)), qPrintable(catcher.boxes[0].text));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(entriesOf(folder), before);
    // Gives the write permission back so that the temporary folder can be removed. The path is
    // built anew because folder may name the kernel's folder by this point.
    QVERIFY(QFile::setPermissions(temporary.filePath(QStringLiteral("exports")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Where tshark is installed, it reads an export without a word on its
// standard error, with every checksum good: it follows a stream to the
// bytes exchanged, sees a FIN from the end that closed and a RST, and
// each datagram as one UDP packet of its size.
void tst_PcapExport::wiresharkReadsIt()
{
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty())
        QSKIP("tshark is not installed");
#if defined(__SANITIZE_THREAD__)
    // QProcess starts its child with a vfork-like clone that runs in this
    // process's memory for a moment, which ThreadSanitizer cannot follow:
    // it then reports races of the capture's own threads that are none.
    QSKIP("QProcess under ThreadSanitizer");
#endif
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Capture capture;
    LogView view;
    view.showCapture(&capture, LogDocument::Presentation::Text);
    const quint32 source = capture.sourceId(QStringLiteral("[::1]:5000"), QStringLiteral("[::1]:41000"));
    const QByteArray received = patterned(150000, 5);
    const QByteArray sent("reply");
    capture.noteConnection(source, Capture::ConnectionStep::Opened);
    capture.append(received, Capture::Kind::Received, source);
    capture.append(sent, Capture::Kind::Sent, source);
    capture.noteConnection(source, Capture::ConnectionStep::ClosedByPeer);
    const quint32 reset = capture.sourceId(QStringLiteral("127.0.0.1:5001"), QStringLiteral("127.0.0.1:41001"));
    capture.noteConnection(reset, Capture::ConnectionStep::Opened);
    capture.append(QByteArray("x"), Capture::Kind::Sent, reset);
    capture.noteConnection(reset, Capture::ConnectionStep::Reset);
    const quint32 four =
        capture.sourceId(QStringLiteral("127.0.0.1:7000"), QStringLiteral("[::]:6000"), Capture::Transport::Udp);
    const quint32 six =
        capture.sourceId(QStringLiteral("[::1]:7001"), QStringLiteral("[::]:6000"), Capture::Transport::Udp);
    capture.append(QByteArray(), Capture::Kind::Received, four);
    capture.append(patterned(1400, 6), Capture::Kind::Received, four);
    capture.append(patterned(65507, 7), Capture::Kind::Sent, four);
    capture.append(patterned(65527, 8), Capture::Kind::Received, six);
    const QString path = folder.filePath(QStringLiteral("tshark.pcapng"));
    QVERIFY(exportTo(view, path));
    // A way to keep the file for a look by hand: the variable holds the path to copy to.
    // QFile::copy() does not overwrite a file that is already there.
    if (qEnvironmentVariableIsSet("KEEP_PCAPNG"))
        QFile::copy(path, qEnvironmentVariable("KEEP_PCAPNG"));

    // tshark on the export with arguments, checksums checked: its standard
    // output; errors says what went wrong, if anything did.
    QString errors;
    // Runs the program once per question. A failure or any remark is left in errors, and a later
    // clean run does not erase it, so checking errors now and then is enough.
    const auto readBack = [&](QStringList arguments) {
        QProcess process;
        // No profile of the user's, which could add warnings of its own.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), folder.path());
        process.setProcessEnvironment(environment);
        arguments = QStringList{QStringLiteral("-r"), path,
                                QStringLiteral("-o"), QStringLiteral("ip.check_checksum:TRUE"),
                                QStringLiteral("-o"), QStringLiteral("tcp.check_checksum:TRUE"),
                                QStringLiteral("-o"), QStringLiteral("udp.check_checksum:TRUE")}
            + arguments;
        process.start(tshark, arguments);
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            errors = QStringLiteral("tshark %1 failed").arg(arguments.join(u' '));
        QString said = QString::fromLocal8Bit(process.readAllStandardError());
        // Said of the user it runs as, whatever the file.
        said.remove(QRegularExpression(QStringLiteral("^Running as user .*dangerous\\.\n?")));
        if (!said.trimmed().isEmpty())
            errors = said;
        return process.readAllStandardOutput();
    };
    // Gives the field's value for each packet the filter lets through, one per line and in file
    // order. With no match the result is a list of one empty element, not an empty list.
    const auto fields = [&](const QString &filter, const QString &field) {
        return readBack({QStringLiteral("-Y"), filter, QStringLiteral("-T"), QStringLiteral("fields"),
                         QStringLiteral("-e"), field})
            .trimmed()
            .split('\n');
    };

    QByteArray fromNode0;
    QByteArray fromNode1;
    bool inData = false;
    const QByteArray followed =
        readBack({QStringLiteral("-q"), QStringLiteral("-z"), QStringLiteral("follow,tcp,raw,0")});
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    // The output has a few header lines, of which "Node 1:" is the last, then the data in hex. A
    // line that starts with a tab was sent by node 1, the others by node 0, so the tab must be
    // tested before the line is trimmed.
    for (const QByteArray &line : followed.split('\n')) {
        if (line.startsWith("Node 1:")) {
            inData = true;
            continue;
        }
        if (!inData || line.startsWith("====") || line.isEmpty())
            continue;
        if (line.startsWith('\t'))
            fromNode1 += QByteArray::fromHex(line.trimmed());
        else
            fromNode0 += QByteArray::fromHex(line.trimmed());
    }
    // The peer opened the connection: node 0.
    QCOMPARE(fromNode0, received);
    QCOMPARE(fromNode1, sent);

    // Each datagram whole, with UDP's 8 bytes, the largest of each family too.
    QCOMPARE(fields(QStringLiteral("udp"), QStringLiteral("udp.length")),
             QByteArrayList({"8", "1408", "65515", "65535"}));
    // The closing peer's FIN, answered by ours; the reset connection's RST.
    QCOMPARE(fields(QStringLiteral("tcp.flags.fin == 1"), QStringLiteral("tcp.srcport")),
             QByteArrayList({"5000", "41000"}));
    QCOMPARE(fields(QStringLiteral("tcp.flags.reset == 1"), QStringLiteral("tcp.srcport")), QByteArrayList({"5001"}));
    // Every checksum good, and nothing tshark counts as an error.
    const QByteArrayList all = fields(QStringLiteral("frame"), QStringLiteral("frame.number"));
    // A status of 1 means good. IPv6 packets have no header checksum, so the filter lets them in
    // by their protocol; otherwise the list could not equal that of all frames.
    QCOMPARE(fields(QStringLiteral("ip.checksum.status == 1 || ipv6"), QStringLiteral("frame.number")), all);
    QCOMPARE(
        fields(QStringLiteral("tcp.checksum.status == 1 || udp.checksum.status == 1"), QStringLiteral("frame.number")),
        all);
    // The summary has an "Errors" heading just when there are some, so its absence is the test.
    // The last look at errors covers the runs since the first one.
    const QByteArray expert = readBack({QStringLiteral("-q"), QStringLiteral("-z"), QStringLiteral("expert,error")});
    QVERIFY2(!expert.contains("Errors"), expert.constData());
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
}

QTEST_MAIN(tst_PcapExport)
#include "tst_pcapexport.moc"
