#include "CaptureTlsTap.h"

#include "Capture.h"
#include "SocketAddress.h"
#include "TlsTransport.h"

#include <QByteArray>
#include <QPointer>

#include <utility>

namespace {

class CaptureTlsTap final : public TlsWireTap
{
public:
    CaptureTlsTap(Capture *capture, const TlsTransport &transport, TlsSourceFinder findSource,
                  TlsRecordsKept recordsKept)
        : m_capture(capture), m_transport(transport), m_findSource(std::move(findSource)),
          m_recordsKept(std::move(recordsKept))
    {
    }

    ~CaptureTlsTap() override
    {
        // The page notes the end of a connection it was told of, once the
        // transport has gone; one whose handshake failed or never ended,
        // which the page never hears of, ends here.
        if (m_capture && m_source != 0 && !m_transport.established() && m_capture->isConnectionOpen(m_source))
            m_capture->noteConnection(m_source,
                                      m_transport.descriptorEnded() ? Capture::ConnectionStep::ClosedByPeer
                                                                    : Capture::ConnectionStep::ClosedHere);
    }

    void wireBytes(Direction direction, const char *data, qsizetype size) override
    {
        if (!m_capture || size <= 0 || (m_recordsKept && !m_recordsKept()))
            return;
        const Capture::Kind kind =
            direction == Direction::FromPeer ? Capture::Kind::WireReceived : Capture::Kind::WireSent;
        m_capture->append(QByteArray(data, size), kind, source());
    }

    void keyLogLine(QByteArrayView line) override
    {
        if (m_capture)
            m_capture->append(line.toByteArray(), Capture::Kind::KeyLog, source());
    }

private:
    quint32 source()
    {
        if (m_source == 0) {
            m_source = m_findSource
                ? m_findSource(m_transport)
                : m_capture->sourceId(m_transport.peerAddress().toString(), m_transport.localAddress().toString());
            m_capture->noteConnection(m_source, Capture::ConnectionStep::Opened);
        }
        return m_source;
    }

    QPointer<Capture> m_capture;
    const TlsTransport &m_transport;
    TlsSourceFinder m_findSource;
    TlsRecordsKept m_recordsKept;
    quint32 m_source = 0;
};

} // namespace

TlsWireTapMaker CaptureTlsTaps(Capture *capture, TlsSourceFinder findSource, TlsRecordsKept recordsKept)
{
    return [capture = QPointer<Capture>(capture), findSource = std::move(findSource),
            recordsKept = std::move(recordsKept)](const TlsTransport &transport) -> std::unique_ptr<TlsWireTap> {
        if (!capture)
            return nullptr;
        return std::make_unique<CaptureTlsTap>(capture, transport, findSource, recordsKept);
    };
}
