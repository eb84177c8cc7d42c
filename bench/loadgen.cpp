// loadgen: drives a TCP server on this machine and measures it.
//
//   loadgen --port P --mode ingest  [--clients N] [--seconds S] [--mb M] [--chunk B] [--rate R]
//   loadgen --port P --mode echo    [--clients N] [--seconds S] [--mb M] [--chunk B] [--window B]
//   loadgen --port P --mode rtt     [--idle N] [--clients N] [--msg B] [--seconds S] [--inflight K]
//   loadgen --port P --mode storm   [--clients N] [--inflight K] [--hold S] [--sources M]
//   loadgen --free-port [--host A]
//
// ingest: N clients stream to the server for S seconds (or M MB in all),
//   then end their streams and wait for the server to close; the time runs
//   until the last close, so every byte was taken by the server. --rate
//   paces them at R MB/s in all. Each stream is the pattern from its start,
//   so the server can check every byte (pattern.h).
// echo: N clients send and read back for S seconds (at most --window bytes
//   unanswered each), then wait for the rest; every byte and its order is
//   checked against what was sent.
// rtt: N idle clients connect first (see storm; a "mode=idle" line says
//   when they are in) and stay connected while one more client does round
//   trips of a --msg byte message for S seconds. With --clients N (N > 1)
//   N clients do their round trips at once, each one message at a time,
//   all on one epoll loop; rtt_per_s is their sum.
// storm: N clients connect as fast as possible, at most K unconfirmed at
//   once. A client counts as accepted when the server echoes the byte it
//   sends on connecting (the kernel completes a handshake before the
//   server takes the connection, so that alone proves nothing). Every
//   accepted client is held open to the end; --hold keeps them S seconds
//   more (or until SIGUSR1), reports how many the server dropped meanwhile,
//   then checks that each one left still gets its byte echoed.
//   --sources M binds the clients in turn to 127.0.0.1 .. 127.0.0.M (IPv4
//   only, M up to 254), so that more clients than one address has ports
//   can connect; at the end the held clients are reset (SO_LINGER 0), which
//   leaves no TIME_WAIT behind on either side.
// --free-port: prints a port the system picks for the host, for servers
//   that can't pick their own; fails when the host can't be bound (how
//   run.sh tells whether this machine has ::1).
//
// --host is an IPv4 or IPv6 literal (127.0.0.1 by default, ::1 for IPv6);
// only loopback addresses are accepted. Every run is bounded by --timeout.
// Results are one line of key=value pairs on standard output.

#include "pattern.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "loadgen: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

struct Options
{
    std::string mode;
    std::string host = "127.0.0.1";
    int port = 0;
    int clients = 1;
    int idle = 0;
    double seconds = 3.0;
    double mb = 0; // 0: no cap
    double rate = 0; // MB/s in all; 0: as fast as the server takes it
    int chunk = 65536;
    int window = 256 * 1024;
    int msg = 64;
    int inflight = 256;
    int sources = 0; // 0: the system picks the client's address
    double hold = 0;
    double timeout = 60.0;
};

// The bytes every client sends (see pattern.h): echo clients each start at
// their own place, ingest clients all at the start.
class Pattern
{
public:
    static constexpr std::size_t kPeriod = BENCH_PATTERN_PERIOD;

    Pattern() : m_bytes(2 * kPeriod) { bench_pattern_fill(m_bytes.data()); }

    static std::uint64_t start(int client) { return std::uint64_t(client) * 7919u; }

    // At least kPeriod contiguous bytes of the stream from offset on.
    const char *at(std::uint64_t start, std::uint64_t offset) const
    {
        return m_bytes.data() + (offset + start) % kPeriod;
    }

    bool matches(std::uint64_t start, std::uint64_t offset, const char *data, std::size_t size) const
    {
        return bench_pattern_matches(m_bytes.data(), offset + start, data, size) != 0;
    }

private:
    std::vector<char> m_bytes;
};

// Every client connects to this address, of either family.
sockaddr_storage g_server{};
socklen_t g_serverLength = 0;

const sockaddr *serverAddress()
{
    return reinterpret_cast<const sockaddr *>(&g_server);
}

bool isLoopback(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr;
        // ::1, or 127.0.0.0/8 written as an IPv4-mapped address.
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
    return false;
}

// A numeric address only: a name would need a resolver, and could lead
// anywhere.
void resolveServer(const std::string &host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    const int failed = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (failed != 0 || !found || found->ai_addrlen > sizeof g_server) {
        std::fprintf(stderr, "loadgen: not an IPv4 or IPv6 address: %s (%s)\n", host.c_str(),
                     failed != 0 ? gai_strerror(failed) : "unusable");
        std::exit(2);
    }
    std::memcpy(&g_server, found->ai_addr, found->ai_addrlen);
    g_serverLength = found->ai_addrlen;
    freeaddrinfo(found);
    // Load is only ever sent to this machine.
    if (!isLoopback(g_server)) {
        std::fprintf(stderr, "loadgen: refusing a non-loopback address: %s\n", host.c_str());
        std::exit(2);
    }
}

void setNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        die("fcntl");
}

void setNoDelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int connectBlocking()
{
    const int fd = socket(g_server.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        die("socket");
    while (connect(fd, serverAddress(), g_serverLength) < 0) {
        if (errno != EINTR)
            die("connect");
    }
    return fd;
}

void raiseDescriptorLimit()
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

class Epoll
{
public:
    Epoll() : m_fd(epoll_create1(EPOLL_CLOEXEC))
    {
        if (m_fd < 0)
            die("epoll_create1");
    }
    ~Epoll() { close(m_fd); }
    Epoll(const Epoll &) = delete;
    Epoll &operator=(const Epoll &) = delete;

    void add(int fd, std::uint32_t events, std::uint64_t data) { ctl(EPOLL_CTL_ADD, fd, events, data); }
    void modify(int fd, std::uint32_t events, std::uint64_t data) { ctl(EPOLL_CTL_MOD, fd, events, data); }
    void remove(int fd) { epoll_ctl(m_fd, EPOLL_CTL_DEL, fd, nullptr); }

    int wait(epoll_event *events, int max, int timeoutMs)
    {
        const int n = epoll_wait(m_fd, events, max, timeoutMs);
        if (n < 0 && errno != EINTR)
            die("epoll_wait");
        return std::max(n, 0);
    }

private:
    void ctl(int op, int fd, std::uint32_t events, std::uint64_t data)
    {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = data;
        if (epoll_ctl(m_fd, op, fd, &ev) < 0)
            die("epoll_ctl");
    }

    int m_fd;
};

// ---------------------------------------------------------------- streams

struct Stream
{
    int fd = -1;
    int id = 0;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t cap = 0;
    bool sending = true; // still allowed to send
    bool wantWrite = true; // EPOLLOUT in the interest set
    bool writeShut = false; // our end of the stream is closed
    bool finished = false; // the server closed, or (echo) all came back
    bool failed = false;
};

int runStreams(const Options &opt, bool echo)
{
    const Pattern pattern;
    const int chunk = std::clamp(opt.chunk, 1, int(Pattern::kPeriod));
    const std::uint64_t totalCap = opt.mb > 0 ? std::uint64_t(opt.mb * 1e6) : 0;
    std::vector<Stream> streams(std::size_t(std::max(opt.clients, 1)));
    Epoll poll;

    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < streams.size(); ++i) {
        Stream &s = streams[i];
        s.id = int(i);
        s.fd = connectBlocking();
        setNonBlocking(s.fd);
        if (echo)
            setNoDelay(s.fd);
        s.cap = totalCap ? totalCap / streams.size() : UINT64_MAX;
        poll.add(s.fd, EPOLLIN | EPOLLOUT, i);
    }
    const Clock::time_point sendUntil =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.seconds));
    const Clock::time_point giveUpAt =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.timeout));

    std::vector<char> readBuffer(256 * 1024);
    std::uint64_t unexpected = 0;
    std::size_t finished = 0;
    Clock::time_point lastFinish = start;
    bool stopped = false;
    bool timedOut = false;
    // Paced: all streams together send at most rate * elapsed bytes.
    const double bytesPerSecond = opt.rate * 1e6;
    std::uint64_t sentInAll = 0;
    bool paused = false;
    auto budget = [&]() -> std::uint64_t {
        if (bytesPerSecond <= 0)
            return UINT64_MAX;
        const double allowed = bytesPerSecond * secondsBetween(start, Clock::now());
        return allowed > double(sentInAll) ? std::uint64_t(allowed - double(sentInAll)) : 0;
    };

    auto finish = [&](Stream &s) {
        if (s.finished)
            return;
        s.finished = true;
        ++finished;
        lastFinish = Clock::now();
        poll.remove(s.fd);
        close(s.fd);
    };
    auto fail = [&](Stream &s, const char *what) {
        std::fprintf(stderr, "loadgen: client %d: %s: %s\n", s.id, what, std::strerror(errno));
        s.failed = true;
        finish(s);
    };
    // The sender is done: ingest ends its stream at once; echo waits until
    // everything came back, then ends it.
    auto maybeShut = [&](Stream &s) {
        if (s.sending || s.writeShut || s.finished)
            return;
        if (echo && s.received < s.sent)
            return;
        shutdown(s.fd, SHUT_WR);
        s.writeShut = true;
        if (echo)
            finish(s);
    };
    auto stopSending = [&](Stream &s) {
        s.sending = false;
        if (s.wantWrite && !s.finished) {
            s.wantWrite = false;
            poll.modify(s.fd, EPOLLIN, std::uint64_t(s.id));
        }
        maybeShut(s);
    };

    epoll_event events[256];
    while (finished < streams.size()) {
        const Clock::time_point now = Clock::now();
        if (now >= giveUpAt) {
            timedOut = true;
            break;
        }
        if (!stopped && now >= sendUntil) {
            stopped = true;
            for (Stream &s : streams)
                stopSending(s);
        }
        // Paced ingest: writability is only asked for while the budget allows.
        if (!echo && bytesPerSecond > 0 && !stopped) {
            const bool exhausted = budget() == 0;
            if (exhausted != paused) {
                paused = exhausted;
                for (Stream &s : streams) {
                    if (!s.sending || s.finished)
                        continue;
                    s.wantWrite = !paused;
                    poll.modify(s.fd, paused ? EPOLLIN : (EPOLLIN | EPOLLOUT), std::uint64_t(s.id));
                }
            }
        }
        const int n = poll.wait(events, 256, paused ? 2 : 20);
        for (int e = 0; e < n; ++e) {
            Stream &s = streams[events[e].data.u64];
            if (s.finished)
                continue;
            const std::uint32_t ready = events[e].events;

            if (ready & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                for (;;) {
                    const ssize_t got = recv(s.fd, readBuffer.data(), readBuffer.size(), 0);
                    if (got > 0) {
                        if (!echo) {
                            unexpected += std::uint64_t(got);
                            continue;
                        }
                        if (s.received + std::uint64_t(got) > s.sent) {
                            std::fprintf(stderr, "loadgen: client %d: got %" PRIu64 " bytes more than it sent\n", s.id,
                                         s.received + std::uint64_t(got) - s.sent);
                            s.failed = true;
                            finish(s);
                            break;
                        }
                        if (!pattern.matches(Pattern::start(s.id), s.received, readBuffer.data(), std::size_t(got))) {
                            std::fprintf(stderr,
                                         "loadgen: client %d: wrong bytes in the %zd received at offset %" PRIu64 "\n",
                                         s.id, got, s.received);
                            s.failed = true;
                            finish(s);
                            break;
                        }
                        s.received += std::uint64_t(got);
                        if (got < ssize_t(readBuffer.size()))
                            break;
                        continue;
                    }
                    if (got == 0) {
                        // The server closed: fine for ingest once we ended our stream.
                        if (echo ? s.received < s.sent || s.sending : !s.writeShut) {
                            errno = ECONNRESET;
                            fail(s, "closed by the server early");
                        } else {
                            finish(s);
                        }
                        break;
                    }
                    if (errno == EINTR)
                        continue;
                    if (errno != EAGAIN && errno != EWOULDBLOCK)
                        fail(s, "recv");
                    break;
                }
                if (s.finished)
                    continue;
                maybeShut(s);
                if (s.finished)
                    continue;
            }

            if (s.sending && !stopped && (ready & EPOLLOUT)) {
                // A few chunks per turn keep the clients even.
                for (int round = 0; round < 16; ++round) {
                    std::uint64_t room = std::uint64_t(chunk);
                    if (echo)
                        room = std::min<std::uint64_t>(room, std::uint64_t(opt.window) - (s.sent - s.received));
                    room = std::min<std::uint64_t>(room, s.cap - s.sent);
                    room = std::min<std::uint64_t>(room, budget());
                    if (room == 0)
                        break;
                    const ssize_t put = send(s.fd, pattern.at(echo ? Pattern::start(s.id) : 0, s.sent),
                                             std::size_t(room), MSG_NOSIGNAL);
                    if (put > 0) {
                        s.sent += std::uint64_t(put);
                        sentInAll += std::uint64_t(put);
                        continue;
                    }
                    if (put < 0 && errno == EINTR)
                        continue;
                    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                        fail(s, "send");
                    break;
                }
                if (s.finished)
                    continue;
                if (s.sent >= s.cap) {
                    stopSending(s);
                    continue;
                }
            }

            // Echo: wait for readability alone while the window is full.
            if (echo && s.sending && !s.finished) {
                const bool full = s.sent - s.received >= std::uint64_t(opt.window);
                if (full == s.wantWrite) {
                    s.wantWrite = !full;
                    poll.modify(s.fd, full ? EPOLLIN : (EPOLLIN | EPOLLOUT), std::uint64_t(s.id));
                }
            }
        }
    }

    std::uint64_t sent = 0, received = 0;
    int failures = 0;
    for (Stream &s : streams) {
        sent += s.sent;
        received += s.received;
        failures += s.failed ? 1 : 0;
        if (!s.finished) {
            ++failures;
            close(s.fd);
        }
    }
    const double elapsed = secondsBetween(start, timedOut ? Clock::now() : lastFinish);
    const std::uint64_t moved = echo ? received : sent;
    std::printf("mode=%s clients=%zu chunk=%d bytes=%" PRIu64 " seconds=%.3f mb_per_s=%.1f", echo ? "echo" : "ingest",
                streams.size(), chunk, moved, elapsed, elapsed > 0 ? double(moved) / 1e6 / elapsed : 0.0);
    if (echo)
        std::printf(" sent=%" PRIu64 " verified_bytes=%" PRIu64 " window=%d", sent, received, opt.window);
    else
        std::printf(" unexpected_bytes=%" PRIu64, unexpected);
    std::printf(" failed_clients=%d complete=%d\n", failures, (failures == 0 && !timedOut) ? 1 : 0);
    return failures == 0 && !timedOut ? 0 : 1;
}

// ---------------------------------------------------------------- storm

struct StormResult
{
    int accepted = 0;
    int refused = 0; // the connect itself failed
    int closed = 0; // the server closed or reset before echoing
    int unanswered = 0; // still waiting when time ran out
    int clientLimit = 0; // this process ran out of descriptors
    double seconds = 0; // until the last accept
    std::vector<int> held;
};

// Binds a client to 127.0.0.(1 + index), its port left to connect, which
// then picks one free for this four-tuple rather than for the address alone.
bool bindSource(int fd, int index)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl((127u << 24) | std::uint32_t(1 + index));
    return bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0;
}

// Opens count clients, each confirmed by a one-byte echo; the confirmed
// ones stay open and are returned.
StormResult storm(int count, int inflight, double timeout, int sources = 0)
{
    enum class State : std::uint8_t {
        Unused,
        Connecting,
        Waiting
    };
    std::vector<State> state;
    StormResult r;
    r.held.reserve(std::size_t(count));
    Epoll poll;
    int opened = 0;
    int pending = 0;
    const Clock::time_point start = Clock::now();
    const Clock::time_point giveUpAt =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    Clock::time_point lastAccept = start;
    const char ping = 'x';

    auto track = [&](int fd, State s) {
        if (std::size_t(fd) >= state.size())
            state.resize(std::size_t(fd) * 2 + 1, State::Unused);
        state[std::size_t(fd)] = s;
    };
    auto drop = [&](int fd, int &counter) {
        poll.remove(fd);
        close(fd);
        state[std::size_t(fd)] = State::Unused;
        --pending;
        ++counter;
    };
    auto sendPing = [&](int fd) {
        if (send(fd, &ping, 1, MSG_NOSIGNAL) != 1) {
            drop(fd, r.closed);
            return;
        }
        state[std::size_t(fd)] = State::Waiting;
        poll.modify(fd, EPOLLIN, std::uint64_t(fd));
    };

    epoll_event events[512];
    while ((opened < count && !r.clientLimit) || pending > 0) {
        if (Clock::now() >= giveUpAt)
            break;
        while (opened < count && pending < inflight && !r.clientLimit) {
            const int fd = socket(g_server.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE) {
                    r.clientLimit = 1;
                    break;
                }
                die("socket");
            }
            if (sources > 0 && !bindSource(fd, opened % sources)) {
                close(fd);
                die("bind source");
            }
            ++opened;
            ++pending;
            setNoDelay(fd);
            track(fd, State::Connecting);
            poll.add(fd, EPOLLOUT, std::uint64_t(fd));
            if (connect(fd, serverAddress(), g_serverLength) == 0) {
                sendPing(fd);
            } else if (errno != EINPROGRESS) {
                drop(fd, r.refused);
            }
        }
        const int n = poll.wait(events, 512, 20);
        for (int e = 0; e < n; ++e) {
            const int fd = int(events[e].data.u64);
            if (std::size_t(fd) >= state.size())
                continue;
            if (state[std::size_t(fd)] == State::Connecting) {
                int error = 0;
                socklen_t len = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
                if (error != 0)
                    drop(fd, r.refused);
                else
                    sendPing(fd);
            } else if (state[std::size_t(fd)] == State::Waiting) {
                char echo = 0;
                const ssize_t got = recv(fd, &echo, 1, 0);
                if (got == 1) {
                    poll.remove(fd);
                    state[std::size_t(fd)] = State::Unused;
                    --pending;
                    ++r.accepted;
                    r.held.push_back(fd);
                    lastAccept = Clock::now();
                } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    drop(fd, r.closed);
                }
            }
        }
    }
    // Whatever is still pending never got its answer.
    for (std::size_t fd = 0; fd < state.size(); ++fd) {
        if (state[fd] != State::Unused) {
            close(int(fd));
            ++r.unanswered;
        }
    }
    r.seconds = secondsBetween(start, lastAccept);
    return r;
}

void printStorm(const char *mode, int requested, int inflight, const StormResult &r)
{
    std::printf("mode=%s clients=%d inflight=%d accepted=%d seconds=%.3f accepts_per_s=%.0f held=%zu refused=%d "
                "closed=%d unanswered=%d client_fd_limit=%d",
                mode, requested, inflight, r.accepted, r.seconds, r.seconds > 0 ? r.accepted / r.seconds : 0.0,
                r.held.size(), r.refused, r.closed, r.unanswered, r.clientLimit);
}

volatile std::sig_atomic_t g_holdEnded = 0;

void endHold(int)
{
    g_holdEnded = 1;
}

// Keeps the clients open for a while (SIGUSR1 ends it early); returns how
// many the server closed, and takes those out of fds.
int holdOpen(std::vector<int> &fds, double seconds)
{
    Epoll poll;
    for (int fd : fds)
        poll.add(fd, EPOLLIN | EPOLLRDHUP, std::uint64_t(fd));
    int dropped = 0;
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    epoll_event events[512];
    char scratch[4096];
    while (Clock::now() < until && !g_holdEnded) {
        const int n = poll.wait(events, 512, 50);
        for (int e = 0; e < n; ++e) {
            const int fd = int(events[e].data.u64);
            const ssize_t got = recv(fd, scratch, sizeof scratch, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                poll.remove(fd);
                close(fd);
                fds.erase(std::find(fds.begin(), fds.end(), fd));
                ++dropped;
            }
        }
    }
    return dropped;
}

// Whether each held client is still served: every one sends a byte and
// waits for its echo. Returns how many got it within the timeout.
int answerAll(const std::vector<int> &fds, double timeout)
{
    Epoll poll;
    const char ping = 'y';
    for (int fd : fds) {
        if (send(fd, &ping, 1, MSG_NOSIGNAL) == 1)
            poll.add(fd, EPOLLIN | EPOLLRDHUP, std::uint64_t(fd));
    }
    int answered = 0;
    std::size_t waiting = fds.size();
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    epoll_event events[512];
    while (waiting > 0 && Clock::now() < until) {
        const int n = poll.wait(events, 512, 50);
        for (int e = 0; e < n; ++e) {
            const int fd = int(events[e].data.u64);
            char echo = 0;
            const ssize_t got = recv(fd, &echo, 1, 0);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            poll.remove(fd);
            --waiting;
            if (got == 1 && echo == ping)
                ++answered;
        }
    }
    return answered;
}

int runStorm(const Options &opt)
{
    StormResult r = storm(opt.clients, opt.inflight, opt.timeout, opt.sources);
    printStorm("storm", opt.clients, opt.inflight, r);
    std::printf("\n");
    std::fflush(stdout);
    if (opt.hold > 0) {
        const std::size_t held = r.held.size();
        const int dropped = holdOpen(r.held, opt.hold);
        const int answered = answerAll(r.held, std::min(opt.timeout, 20.0));
        std::printf("mode=hold held=%zu dropped=%d answered_at_end=%d\n", held, dropped, answered);
    }
    const linger reset{1, 0};
    for (int fd : r.held) {
        if (opt.sources > 0)
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
    }
    return r.accepted == opt.clients ? 0 : 1;
}

// ---------------------------------------------------------------- rtt

// The q quantile of sorted round-trip times; 0 when there are none.
std::uint32_t quantile(const std::vector<std::uint32_t> &sorted, double q)
{
    if (sorted.empty())
        return 0;
    return sorted[std::min(sorted.size() - 1, std::size_t(q * double(sorted.size())))];
}

// Many clients at once, each with one message in flight; every answer is
// checked against its client's own stream.
int runManyRoundTrips(const Options &opt)
{
    const Pattern pattern;
    const std::size_t msg = std::size_t(std::clamp(opt.msg, 1, int(Pattern::kPeriod)));
    struct Client
    {
        int fd = -1;
        std::uint64_t offset = 0; // of the message in flight, in the client's stream
        std::size_t got = 0; // of its answer
        Clock::time_point sentAt;
    };
    std::vector<Client> clients(std::size_t(opt.clients));
    Epoll epoll;
    int errors = 0;
    const auto sendNext = [&](Client &c) {
        const ssize_t put = send(c.fd, pattern.at(Pattern::start(int(&c - clients.data())), c.offset), msg,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put != ssize_t(msg)) {
            std::fprintf(stderr, "loadgen: send: %s\n", put < 0 ? std::strerror(errno) : "short");
            ++errors;
        }
        c.got = 0;
        c.sentAt = Clock::now();
    };
    for (std::size_t i = 0; i < clients.size(); ++i) {
        clients[i].fd = connectBlocking();
        setNoDelay(clients[i].fd);
        setNonBlocking(clients[i].fd);
        epoll.add(clients[i].fd, EPOLLIN, i);
    }
    std::vector<std::uint32_t> latencyUs;
    latencyUs.reserve(1u << 22);
    std::vector<char> buffer(msg);
    const Clock::time_point start = Clock::now();
    const Clock::time_point until =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.seconds));
    Clock::time_point lastAnswer = start;
    for (Client &c : clients)
        sendNext(c);
    std::size_t inFlight = clients.size();
    epoll_event events[256];
    while (inFlight > 0 && errors == 0) {
        const Clock::time_point now = Clock::now();
        // A server that stops answering must not hang the run.
        if (now - lastAnswer > std::chrono::seconds(2)) {
            std::fprintf(stderr, "loadgen: no answer for 2 s, %zu in flight\n", inFlight);
            ++errors;
            break;
        }
        const int n = epoll.wait(events, 256, 100);
        for (int e = 0; e < n && errors == 0; ++e) {
            Client &c = clients[std::size_t(events[e].data.u64)];
            const ssize_t got = recv(c.fd, buffer.data() + c.got, msg - c.got, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (got <= 0) {
                std::fprintf(stderr, "loadgen: recv: %s\n", got == 0 ? "closed by the server" : std::strerror(errno));
                ++errors;
                break;
            }
            if (!pattern.matches(Pattern::start(int(&c - clients.data())), c.offset + c.got, buffer.data() + c.got,
                                 std::size_t(got))) {
                std::fprintf(stderr, "loadgen: wrong echo at offset %" PRIu64 "\n", c.offset + c.got);
                ++errors;
                break;
            }
            c.got += std::size_t(got);
            if (c.got < msg)
                continue;
            lastAnswer = Clock::now();
            latencyUs.push_back(
                std::uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(lastAnswer - c.sentAt).count()));
            c.offset += msg;
            if (lastAnswer < until)
                sendNext(c);
            else
                --inFlight;
        }
    }
    const double elapsed = secondsBetween(start, Clock::now());
    for (Client &c : clients)
        close(c.fd);
    std::sort(latencyUs.begin(), latencyUs.end());
    const auto pick = [&latencyUs](double q) { return quantile(latencyUs, q); };
    std::printf("mode=rtt clients=%d msg=%zu round_trips=%zu seconds=%.3f rtt_per_s=%.0f lat_p50_us=%u "
                "lat_p99_us=%u lat_max_us=%u errors=%d\n",
                opt.clients, msg, latencyUs.size(), elapsed, elapsed > 0 ? double(latencyUs.size()) / elapsed : 0.0,
                pick(0.50), pick(0.99), latencyUs.empty() ? 0u : latencyUs.back(), errors);
    return errors == 0 ? 0 : 1;
}

int runRoundTrips(const Options &opt)
{
    if (opt.clients > 1)
        return runManyRoundTrips(opt);
    StormResult idle;
    if (opt.idle > 0) {
        idle = storm(opt.idle, opt.inflight, opt.timeout);
        // Tells a watcher that the round trips start now.
        std::printf("mode=idle clients=%d held=%zu seconds=%.3f\n", opt.idle, idle.held.size(), idle.seconds);
        std::fflush(stdout);
    }

    const Pattern pattern;
    const std::size_t msg = std::size_t(std::clamp(opt.msg, 1, int(Pattern::kPeriod)));
    const int fd = connectBlocking();
    setNoDelay(fd);
    // A server that stops answering must not hang the run.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    std::vector<char> buffer(msg);
    std::vector<std::uint32_t> latencyUs;
    latencyUs.reserve(1u << 20);
    std::uint64_t offset = 0;
    int errors = 0;
    const Clock::time_point start = Clock::now();
    const Clock::time_point until =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.seconds));
    Clock::time_point now = start;
    while (now < until && errors == 0) {
        const Clock::time_point sentAt = now;
        const char *out = pattern.at(0, offset);
        std::size_t done = 0;
        while (done < msg) {
            const ssize_t put = send(fd, out + done, msg - done, MSG_NOSIGNAL);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                std::fprintf(stderr, "loadgen: send: %s\n", std::strerror(errno));
                ++errors;
                break;
            }
            done += std::size_t(put);
        }
        done = 0;
        while (errors == 0 && done < msg) {
            const ssize_t got = recv(fd, buffer.data() + done, msg - done, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                std::fprintf(stderr, "loadgen: recv: %s\n", got == 0 ? "closed by the server" : std::strerror(errno));
                ++errors;
                break;
            }
            done += std::size_t(got);
        }
        if (errors)
            break;
        if (!pattern.matches(0, offset, buffer.data(), msg)) {
            std::fprintf(stderr, "loadgen: wrong echo at offset %" PRIu64 "\n", offset);
            ++errors;
            break;
        }
        offset += msg;
        now = Clock::now();
        latencyUs.push_back(std::uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(now - sentAt).count()));
    }
    const double elapsed = secondsBetween(start, Clock::now());
    close(fd);

    std::sort(latencyUs.begin(), latencyUs.end());
    const auto pick = [&latencyUs](double q) { return quantile(latencyUs, q); };
    std::printf("mode=rtt idle=%d idle_held=%zu msg=%zu round_trips=%zu seconds=%.3f rtt_per_s=%.0f lat_p50_us=%u "
                "lat_p99_us=%u lat_max_us=%u errors=%d\n",
                opt.idle, idle.held.size(), msg, latencyUs.size(), elapsed,
                elapsed > 0 ? double(latencyUs.size()) / elapsed : 0.0, pick(0.50), pick(0.99),
                latencyUs.empty() ? 0u : latencyUs.back(), errors);
    for (int held : idle.held)
        close(held);
    const bool allIdle = idle.held.size() == std::size_t(opt.idle);
    return errors == 0 && allIdle ? 0 : 1;
}

// Binds port 0 of the host (resolved with port 0) and prints what the
// system picked.
int printFreePort()
{
    const int fd = socket(g_server.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage addr = g_server;
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, serverAddress(), g_serverLength) < 0
        || getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) < 0)
        die("bind");
    const in_port_t port = addr.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 &>(addr).sin6_port
                                                      : reinterpret_cast<const sockaddr_in &>(addr).sin_port;
    std::printf("port=%d\n", ntohs(port));
    close(fd);
    return 0;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: loadgen --port P --mode ingest|echo|rtt|storm [--host 127.0.0.1|::1] [--clients N]\n"
                 "               [--idle N] [--seconds S] [--mb M] [--rate R] [--chunk B] [--window B] [--msg B]\n"
                 "               [--inflight K] [--hold S] [--timeout S]\n"
                 "       loadgen --free-port [--host 127.0.0.1|::1]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    bool freePort = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--free-port") {
            freePort = true;
            continue;
        }
        if (i + 1 >= argc)
            usage();
        const char *value = argv[++i];
        if (arg == "--mode")
            opt.mode = value;
        else if (arg == "--host")
            opt.host = value;
        else if (arg == "--port")
            opt.port = std::atoi(value);
        else if (arg == "--clients")
            opt.clients = std::atoi(value);
        else if (arg == "--idle")
            opt.idle = std::atoi(value);
        else if (arg == "--seconds")
            opt.seconds = std::atof(value);
        else if (arg == "--mb")
            opt.mb = std::atof(value);
        else if (arg == "--rate")
            opt.rate = std::atof(value);
        else if (arg == "--chunk")
            opt.chunk = std::atoi(value);
        else if (arg == "--window")
            opt.window = std::atoi(value);
        else if (arg == "--msg")
            opt.msg = std::atoi(value);
        else if (arg == "--sources")
            opt.sources = std::clamp(std::atoi(value), 0, 254);
        else if (arg == "--inflight")
            opt.inflight = std::max(1, std::atoi(value));
        else if (arg == "--hold")
            opt.hold = std::atof(value);
        else if (arg == "--timeout")
            opt.timeout = std::atof(value);
        else
            usage();
    }
    if (freePort) {
        resolveServer(opt.host, 0);
        return printFreePort();
    }
    if (opt.port <= 0 || opt.port > 65535 || opt.clients < 1 || opt.idle < 0 || opt.window < 1)
        usage();
    resolveServer(opt.host, opt.port);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGUSR1, endHold);
    raiseDescriptorLimit();
    // Runs are bounded whatever the options say.
    opt.seconds = std::min(opt.seconds, opt.timeout);

    if (opt.mode == "ingest")
        return runStreams(opt, false);
    if (opt.mode == "echo")
        return runStreams(opt, true);
    if (opt.mode == "rtt")
        return runRoundTrips(opt);
    if (opt.mode == "storm")
        return runStorm(opt);
    usage();
}
