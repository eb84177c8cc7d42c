#pragma once

#include "ByteTransport.h"

// A connected, non-blocking TCP socket as a byte stream. It owns the
// descriptor and closes it when destroyed. It has no handshake and holds
// nothing inside: every call is one system call at most, and most of
// what the connection asks is answered from the readiness alone.
class TcpTransport final : public ByteTransport
{
public:
    explicit TcpTransport(int fd) : m_fd(fd) {}
    ~TcpTransport() override;

    int descriptor() const override { return m_fd; }
    SocketAddress localAddress() const override;
    std::uint32_t awaitedEvents(unsigned activities) const override;
    unsigned readyActivities(std::uint32_t events) const override;
    int handshake() override { return 0; }
    QString failureDetail() const override { return {}; }
    qsizetype receive(iovec *parts, int count) override;
    int inputWaiting(std::uint32_t events) override;
    bool holdsInput() const override { return false; }
    int bytesWaiting() const override;
    qsizetype send(const char *data, qsizetype count) override;
    qsizetype sendParts(const iovec *parts, int count) override;
    bool holdsOutput() const override { return false; }
    int flushOutput() override { return 0; }
    qint64 bytesUnacknowledged() const override;
    int takePendingError() override;
    bool endsWithOwnBytes() const override { return false; }
    int shutDownSending() override;
    void resetOnClose() override;

private:
    const int m_fd;
};

// The components' transport unless they are given another factory.
std::unique_ptr<ByteTransport> MakeTcpTransport(const TransportStart &start);
