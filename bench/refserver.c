/* The reference server for the benchmarks: the least a TCP server on this
 * machine can do per byte and per connection. One thread, one epoll
 * instance, level-triggered, non-blocking sockets, and the socket options
 * Kestrova's server uses (SO_REUSEADDR on the listener, nothing on the
 * connections: no TCP_NODELAY).
 *
 *   refserver [--echo | --sink] [--read best | exact] [--host A] [--port N]
 *
 * Listens on 127.0.0.1, or on the loopback literal --host gives, of either
 * family (::1 for IPv6); port 0 lets the system pick. Prints "port=N", then
 * serves until its standard input closes or it gets SIGTERM / SIGINT, and
 * prints "vmhwm_kb=N accepted=N accept_errors=N reads=N bytes_read=N
 * verified_bytes=N content_errors=N" on the way out.
 *
 * --read best (the default) reads 256 KiB at a time until the socket is
 * empty: the fastest way to take a stream. --read exact follows the rule
 * Kestrova must keep: at each readiness, FIONREAD, then one read of exactly
 * what is waiting, so a fast sender can never grow one chunk without bound.
 *
 * Echo sends every received byte back; a connection whose peer does not
 * read stops being read until its pending bytes are out, so memory stays
 * bounded. Sink reads, checks every byte against the load generator's
 * pattern (pattern.h) and drops it. A connection is closed at end of stream.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pattern.h"
#include "reflisten.h"

#define BUF_SIZE (256 * 1024)
#define MAX_EVENTS 256

/* Per-connection state, indexed by descriptor: only echo needs any. */
struct conn
{
    char *pending; /* bytes received but not yet sent back */
    size_t len, off;
    uint64_t received; /* sink: offset in the stream, for the check */
};

static struct conn *conns;
static int conns_cap;
static int epfd = -1;
static int listen_fd = -1;
static int spare_fd = -1;
static int echo_mode = 1;
static volatile sig_atomic_t stop_requested;
static int exact_reads;
static unsigned long accepted, accept_errors;
static unsigned long long reads, bytes_read, verified_bytes, content_errors;
static char pattern[2 * BENCH_PATTERN_PERIOD];
static char small_buf[BUF_SIZE];
/* Exact reads need room for whatever is waiting; grown on demand. */
static char *buf = small_buf;
static size_t buf_cap = BUF_SIZE;

static void on_signal(int sig)
{
    (void)sig;
    stop_requested = 1;
}

static void watch(int fd, uint32_t events, int op)
{
    struct epoll_event ev;
    memset(&ev, 0, sizeof ev);
    ev.events = events;
    ev.data.fd = fd;
    if (epoll_ctl(epfd, op, fd, &ev) < 0 && op != EPOLL_CTL_DEL) {
        perror("epoll_ctl");
        exit(1);
    }
}

static void close_conn(int fd)
{
    if (fd < conns_cap) {
        free(conns[fd].pending);
        memset(&conns[fd], 0, sizeof conns[fd]);
    }
    epoll_ctl(epfd, EPOLL_CTL_DEL, fd, NULL);
    close(fd);
}

/* Sends what is pending; returns -1 when the connection failed, 1 when all
 * is out, 0 when the rest must wait for writability. */
static int flush_pending(int fd)
{
    struct conn *c = &conns[fd];
    while (c->off < c->len) {
        ssize_t n = send(fd, c->pending + c->off, c->len - c->off, MSG_NOSIGNAL);
        if (n > 0) {
            c->off += (size_t)n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        } else {
            return -1;
        }
    }
    c->off = c->len = 0;
    return 1;
}

/* Takes n bytes just read into buf: the sink checks them, echo sends them
 * back. Returns 0 when the connection must not be read again now. */
static int take(int fd, ssize_t n)
{
    ++reads;
    bytes_read += (unsigned long long)n;
    if (!echo_mode) {
        struct conn *c = &conns[fd];
        if (bench_pattern_matches(pattern, c->received, buf, (size_t)n))
            verified_bytes += (unsigned long long)n;
        else
            ++content_errors;
        c->received += (uint64_t)n;
        return 1;
    }
    /* Echo: try to send straight from the read buffer first. */
    ssize_t sent = 0;
    while (sent < n) {
        ssize_t w = send(fd, buf + sent, (size_t)(n - sent), MSG_NOSIGNAL);
        if (w > 0)
            sent += w;
        else if (w < 0 && errno == EINTR)
            continue;
        else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        else {
            close_conn(fd);
            return 0;
        }
    }
    if (sent < n) {
        struct conn *c = &conns[fd];
        c->pending = malloc((size_t)(n - sent));
        if (!c->pending) {
            close_conn(fd);
            return 0;
        }
        memcpy(c->pending, buf + sent, (size_t)(n - sent));
        c->len = (size_t)(n - sent);
        c->off = 0;
        /* Stop reading until the peer takes what it was sent. */
        watch(fd, EPOLLOUT, EPOLL_CTL_MOD);
        return 0;
    }
    return 1;
}

/* One FIONREAD, then one read of exactly what is waiting. */
static void on_readable_exact(int fd)
{
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) < 0) {
        close_conn(fd);
        return;
    }
    if (waiting <= 0) {
        /* Nothing waiting: the peer closed, or reset. */
        char probe;
        ssize_t got = recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            close_conn(fd);
        return;
    }
    if ((size_t)waiting > buf_cap) {
        size_t cap = buf_cap * 2;
        while (cap < (size_t)waiting)
            cap *= 2;
        char *grown = malloc(cap);
        if (!grown) {
            close_conn(fd);
            return;
        }
        if (buf != small_buf)
            free(buf);
        buf = grown;
        buf_cap = cap;
    }
    ssize_t n;
    do {
        n = recv(fd, buf, (size_t)waiting, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        close_conn(fd);
        return;
    }
    if (n > 0)
        take(fd, n);
}

static void on_readable(int fd)
{
    if (exact_reads) {
        on_readable_exact(fd);
        return;
    }
    for (;;) {
        ssize_t n = recv(fd, buf, BUF_SIZE, 0);
        if (n == 0) {
            close_conn(fd);
            return;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                close_conn(fd);
            return;
        }
        if (!take(fd, n) || n < BUF_SIZE)
            return;
    }
}

static void on_writable(int fd)
{
    int r = flush_pending(fd);
    if (r < 0) {
        close_conn(fd);
    } else if (r > 0) {
        free(conns[fd].pending);
        conns[fd].pending = NULL;
        watch(fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
    }
}

static void on_acceptable(void)
{
    for (int i = 0; i < 1024; ++i) {
        int fd = accept4(listen_fd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EMFILE || errno == ENFILE) {
                /* Out of descriptors: take the client with the spare one
                   and drop it, rather than spin on a queue we can't empty. */
                ++accept_errors;
                if (spare_fd >= 0) {
                    close(spare_fd);
                    int lost = accept(listen_fd, NULL, NULL);
                    if (lost >= 0)
                        close(lost);
                    spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                }
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                ++accept_errors;
            return;
        }
        if (fd >= conns_cap) {
            int cap = conns_cap ? conns_cap : 1024;
            while (cap <= fd)
                cap *= 2;
            struct conn *grown = realloc(conns, (size_t)cap * sizeof *conns);
            if (!grown) {
                close(fd);
                continue;
            }
            memset(grown + conns_cap, 0, (size_t)(cap - conns_cap) * sizeof *conns);
            conns = grown;
            conns_cap = cap;
        }
        conns[fd].received = 0;
        watch(fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
        ++accepted;
    }
}

int main(int argc, char **argv)
{
    int port = 0;
    const char *host = "127.0.0.1";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--echo") == 0) {
            echo_mode = 1;
        } else if (strcmp(argv[i], "--sink") == 0) {
            echo_mode = 0;
        } else if (strcmp(argv[i], "--read") == 0 && i + 1 < argc
                   && (strcmp(argv[i + 1], "best") == 0 || strcmp(argv[i + 1], "exact") == 0)) {
            exact_reads = strcmp(argv[++i], "exact") == 0;
        } else if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--host") == 0 && i + 1 < argc) {
            host = argv[++i];
        } else {
            fprintf(stderr, "usage: %s [--echo | --sink] [--read best | exact] [--host A] [--port N]\n", argv[0]);
            return 2;
        }
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);

    /* The server echoes to whoever connects, so it listens nowhere but
       on this machine. */
    struct sockaddr_storage addr;
    listen_fd = listen_on_loopback("refserver", host, port, &addr);
    if (listen_fd < 0)
        return listen_fd == -2 ? 2 : 1;
    spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

    epfd = epoll_create1(EPOLL_CLOEXEC);
    if (epfd < 0) {
        perror("epoll_create1");
        return 1;
    }
    watch(listen_fd, EPOLLIN, EPOLL_CTL_ADD);
    /* Standard input that can't be watched (a regular file) leaves only
       the signals to stop on. */
    struct epoll_event stdin_ev;
    memset(&stdin_ev, 0, sizeof stdin_ev);
    stdin_ev.events = EPOLLIN;
    stdin_ev.data.fd = STDIN_FILENO;
    epoll_ctl(epfd, EPOLL_CTL_ADD, STDIN_FILENO, &stdin_ev);

    bench_pattern_fill(pattern);
    printf("port=%d\n", port_of(&addr));
    fflush(stdout);

    struct epoll_event events[MAX_EVENTS];
    while (!stop_requested) {
        int n = epoll_wait(epfd, events, MAX_EVENTS, 1000);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            perror("epoll_wait");
            return 1;
        }
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == listen_fd) {
                on_acceptable();
            } else if (fd == STDIN_FILENO) {
                ssize_t r = read(STDIN_FILENO, small_buf, sizeof small_buf);
                if (r <= 0 && !(r < 0 && errno == EINTR)) {
                    stop_requested = 1;
                    epoll_ctl(epfd, EPOLL_CTL_DEL, STDIN_FILENO, NULL);
                }
            } else if (events[i].events & EPOLLOUT) {
                on_writable(fd);
            } else if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                on_readable(fd);
            }
        }
    }

    printf("vmhwm_kb=%ld accepted=%lu accept_errors=%lu reads=%llu bytes_read=%llu verified_bytes=%llu "
           "content_errors=%llu\n",
           vmhwm_kb(), accepted, accept_errors, reads, bytes_read, verified_bytes, content_errors);
    fflush(stdout);
    return 0;
}
