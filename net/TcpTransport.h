#pragma once

#include "ByteTransport.h"

// A connected, non-blocking TCP socket as a byte stream. It owns the
// descriptor and closes it when destroyed.
class TcpTransport final : public ByteTransport
{
public:
    explicit TcpTransport(int fd) : m_fd(fd) {}
    ~TcpTransport() override;

    int descriptor() const override { return m_fd; }
    SocketAddress localAddress() const override;
    qsizetype receive(iovec *parts, int count) override;
    int peek() override;
    int bytesWaiting() const override;
    qsizetype send(const char *data, qsizetype count) override;
    qsizetype sendParts(const iovec *parts, int count) override;
    qint64 bytesUnacknowledged() const override;
    int takePendingError() override;
    void shutDownSending() override;
    void resetOnClose() override;

private:
    const int m_fd;
};
