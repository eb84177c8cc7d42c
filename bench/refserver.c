/* The reference server for the benchmarks: the least a TCP server on this
 * machine can do per byte and per connection. One thread, one epoll
 * instance, level-triggered, non-blocking sockets.
 *
 *   refserver [--echo | --sink] [--port N]
 *
 * Listens on 127.0.0.1 (port 0 lets the system pick), prints "port=N", then
 * serves until its standard input closes or it gets SIGTERM / SIGINT, and
 * prints "vmhwm_kb=N accepted=N accept_errors=N" on the way out.
 *
 * Echo sends every received byte back; a connection whose peer does not
 * read stops being read until its pending bytes are out, so memory stays
 * bounded. Sink reads and drops. A connection is closed at end of stream.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#define BUF_SIZE (256 * 1024)
#define MAX_EVENTS 256

/* Per-connection state, indexed by descriptor: only echo needs any. */
struct conn {
    char *pending;     /* bytes received but not yet sent back */
    size_t len, off;
};

static struct conn *conns;
static int conns_cap;
static int epfd = -1;
static int listen_fd = -1;
static int spare_fd = -1;
static int echo_mode = 1;
static volatile sig_atomic_t stop_requested;
static unsigned long accepted, accept_errors;
static char buf[BUF_SIZE];

static void on_signal(int sig)
{
    (void)sig;
    stop_requested = 1;
}

static long vmhwm_kb(void)
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    if (!f)
        return -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    fclose(f);
    return kb;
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

static void on_readable(int fd)
{
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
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
        if (!echo_mode)
            continue;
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
                return;
            }
        }
        if (sent < n) {
            struct conn *c = &conns[fd];
            c->pending = malloc((size_t)(n - sent));
            if (!c->pending) {
                close_conn(fd);
                return;
            }
            memcpy(c->pending, buf + sent, (size_t)(n - sent));
            c->len = (size_t)(n - sent);
            c->off = 0;
            /* Stop reading until the peer takes what it was sent. */
            watch(fd, EPOLLOUT, EPOLL_CTL_MOD);
            return;
        }
        if ((size_t)n < sizeof buf)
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
        watch(fd, EPOLLIN, EPOLL_CTL_MOD);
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
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        watch(fd, EPOLLIN, EPOLL_CTL_ADD);
        ++accepted;
    }
}

int main(int argc, char **argv)
{
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--echo") == 0) {
            echo_mode = 1;
        } else if (strcmp(argv[i], "--sink") == 0) {
            echo_mode = 0;
        } else if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = atoi(argv[++i]);
        } else {
            fprintf(stderr, "usage: %s [--echo | --sink] [--port N]\n", argv[0]);
            return 2;
        }
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);

    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) {
        perror("socket");
        return 1;
    }
    int one = 1;
    setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)port);
    if (bind(listen_fd, (struct sockaddr *)&addr, sizeof addr) < 0 || listen(listen_fd, SOMAXCONN) < 0) {
        perror("bind/listen");
        return 1;
    }
    socklen_t len = sizeof addr;
    getsockname(listen_fd, (struct sockaddr *)&addr, &len);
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

    printf("port=%d\n", ntohs(addr.sin_port));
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
                ssize_t r = read(STDIN_FILENO, buf, sizeof buf);
                if (r <= 0 && !(r < 0 && errno == EINTR)) {
                    stop_requested = 1;
                    epoll_ctl(epfd, EPOLL_CTL_DEL, STDIN_FILENO, NULL);
                }
            } else if (events[i].events & EPOLLOUT) {
                on_writable(fd);
            } else if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                on_readable(fd);
            }
        }
    }

    printf("vmhwm_kb=%ld accepted=%lu accept_errors=%lu\n", vmhwm_kb(), accepted, accept_errors);
    fflush(stdout);
    return 0;
}
