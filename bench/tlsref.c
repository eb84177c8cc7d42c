/* The reference TLS server for the benchmarks: the least a TLS server on
 * this machine can do per byte and per handshake with OpenSSL 3, the
 * library Kestrova uses. One thread, one epoll instance, level-triggered,
 * non-blocking sockets, OpenSSL on each socket's descriptor (SSL_set_fd),
 * the library's defaults otherwise (session tickets included).
 *
 *   tlsref --cert F --key F [--echo | --sink] [--host A] [--port N]
 *
 * Listens on 127.0.0.1, or on the loopback literal --host gives, of either
 * family; port 0 lets the system pick. Prints "port=N", then serves until
 * its standard input closes or it gets SIGTERM / SIGINT, and prints
 * "vmhwm_kb=N accepted=N handshakes=N handshake_errors=N bytes_read=N
 * connections_max=N" on the way out.
 *
 * Each readiness reads records until the library wants more (SSL_read
 * hands out one record at a time); the AEAD tag of each record checks its
 * bytes, so the sink does nothing more with them. Echo writes every
 * received byte back (partial writes on); a connection whose peer does
 * not read stops being read until its pending bytes are out. A connection
 * is closed, with close_notify, at the peer's close_notify or end. */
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
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "reflisten.h"

#define BUF_SIZE (64 * 1024)
#define MAX_EVENTS 256

struct conn
{
    SSL *ssl;
    int established;
    char *pending; /* echo: bytes read but not yet written back */
    size_t len, off, cap;
};

static struct conn *conns;
static int conns_cap;
static int epfd = -1;
static int listen_fd = -1;
static int echo_mode = 1;
static SSL_CTX *ctx;
static volatile sig_atomic_t stop_requested;
static unsigned long accepted, handshakes, handshake_errors, open_now, open_max;
static unsigned long long bytes_read;
static char buf[BUF_SIZE];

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
    epoll_ctl(epfd, op, fd, &ev);
}

static void drop(int fd)
{
    struct conn *c = &conns[fd];
    if (c->ssl) {
        if (c->established)
            SSL_shutdown(c->ssl);
        SSL_free(c->ssl);
    }
    free(c->pending);
    memset(c, 0, sizeof *c);
    epoll_ctl(epfd, EPOLL_CTL_DEL, fd, NULL);
    close(fd);
    --open_now;
}

static void accept_all(void)
{
    for (;;) {
        int fd = accept4(listen_fd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (fd >= conns_cap) {
            int cap = conns_cap ? conns_cap : 1024;
            while (cap <= fd)
                cap *= 2;
            conns = realloc(conns, (size_t)cap * sizeof *conns);
            memset(conns + conns_cap, 0, (size_t)(cap - conns_cap) * sizeof *conns);
            conns_cap = cap;
        }
        struct conn *c = &conns[fd];
        c->ssl = SSL_new(ctx);
        if (!c->ssl || !SSL_set_fd(c->ssl, fd)) {
            close(fd);
            continue;
        }
        SSL_set_accept_state(c->ssl);
        ++accepted;
        if (++open_now > open_max)
            open_max = open_now;
        watch(fd, EPOLLIN, EPOLL_CTL_ADD);
    }
}

/* Writes what is pending; 1 when all is out, 0 when it waits, -1 on failure. */
static int flush_pending(int fd)
{
    struct conn *c = &conns[fd];
    while (c->off < c->len) {
        int n = SSL_write(c->ssl, c->pending + c->off, (int)(c->len - c->off));
        if (n > 0) {
            c->off += (size_t)n;
            continue;
        }
        int e = SSL_get_error(c->ssl, n);
        if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ)
            return 0;
        return -1;
    }
    c->off = c->len = 0;
    return 1;
}

static void keep(struct conn *c, const char *data, size_t size)
{
    if (c->len + size > c->cap) {
        c->cap = (c->len + size) * 2;
        c->pending = realloc(c->pending, c->cap);
    }
    memcpy(c->pending + c->len, data, size);
    c->len += size;
}

static void serve(int fd)
{
    struct conn *c = &conns[fd];
    if (!c->established) {
        ERR_clear_error();
        int r = SSL_do_handshake(c->ssl);
        if (r != 1) {
            int e = SSL_get_error(c->ssl, r);
            if (e == SSL_ERROR_WANT_READ) {
                watch(fd, EPOLLIN, EPOLL_CTL_MOD);
                return;
            }
            if (e == SSL_ERROR_WANT_WRITE) {
                watch(fd, EPOLLOUT, EPOLL_CTL_MOD);
                return;
            }
            ++handshake_errors;
            drop(fd);
            return;
        }
        c->established = 1;
        ++handshakes;
        watch(fd, EPOLLIN, EPOLL_CTL_MOD);
    }
    if (c->len > 0) {
        /* Reading waits while the echo waits for the peer to read. */
        int flushed = flush_pending(fd);
        if (flushed < 0) {
            drop(fd);
            return;
        }
        if (flushed == 0)
            return;
        /* Records the library read ahead wait inside it, announced by no
           readiness: read on. */
        watch(fd, EPOLLIN, EPOLL_CTL_MOD);
    }
    for (;;) {
        ERR_clear_error();
        int n = SSL_read(c->ssl, buf, sizeof buf);
        if (n > 0) {
            bytes_read += (unsigned long long)n;
            if (!echo_mode)
                continue;
            int w = SSL_write(c->ssl, buf, n);
            if (w == n)
                continue;
            if (w <= 0) {
                int e = SSL_get_error(c->ssl, w);
                if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) {
                    drop(fd);
                    return;
                }
                w = 0;
            }
            keep(c, buf + w, (size_t)(n - w));
            watch(fd, EPOLLOUT, EPOLL_CTL_MOD);
            return;
        }
        int e = SSL_get_error(c->ssl, n);
        if (e == SSL_ERROR_WANT_READ)
            return;
        if (e == SSL_ERROR_WANT_WRITE) {
            watch(fd, EPOLLIN | EPOLLOUT, EPOLL_CTL_MOD);
            return;
        }
        /* close_notify, the peer's end, or a failure. */
        drop(fd);
        return;
    }
}

int main(int argc, char **argv)
{
    const char *host = "127.0.0.1";
    const char *cert = NULL, *key = NULL;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--echo"))
            echo_mode = 1;
        else if (!strcmp(argv[i], "--sink"))
            echo_mode = 0;
        else if (!strcmp(argv[i], "--host") && i + 1 < argc)
            host = argv[++i];
        else if (!strcmp(argv[i], "--port") && i + 1 < argc)
            port = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--cert") && i + 1 < argc)
            cert = argv[++i];
        else if (!strcmp(argv[i], "--key") && i + 1 < argc)
            key = argv[++i];
        else {
            fprintf(stderr, "usage: %s --cert F --key F [--echo | --sink] [--host A] [--port N]\n", argv[0]);
            return 2;
        }
    }
    if (!cert || !key) {
        fprintf(stderr, "tlsref: --cert and --key are needed\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);

    ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || !SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION)
        || SSL_CTX_use_certificate_chain_file(ctx, cert) != 1
        || SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1) {
        fprintf(stderr, "tlsref: cannot load %s and %s\n", cert, key);
        ERR_print_errors_fp(stderr);
        return 1;
    }
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    struct sockaddr_storage addr;
    listen_fd = listen_on_loopback("tlsref", host, port, &addr);
    if (listen_fd < 0)
        return listen_fd == -2 ? 2 : 1;

    epfd = epoll_create1(EPOLL_CLOEXEC);
    watch(listen_fd, EPOLLIN, EPOLL_CTL_ADD);
    watch(STDIN_FILENO, EPOLLIN, EPOLL_CTL_ADD);
    printf("port=%d\n", port_of(&addr));
    fflush(stdout);

    struct epoll_event events[MAX_EVENTS];
    while (!stop_requested) {
        int n = epoll_wait(epfd, events, MAX_EVENTS, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            perror("tlsref: epoll_wait");
            break;
        }
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == listen_fd) {
                accept_all();
            } else if (fd == STDIN_FILENO) {
                ssize_t r = read(STDIN_FILENO, buf, sizeof buf);
                if (r <= 0) {
                    stop_requested = 1;
                    epoll_ctl(epfd, EPOLL_CTL_DEL, STDIN_FILENO, NULL);
                }
            } else if (fd < conns_cap && conns[fd].ssl) {
                serve(fd);
            }
        }
    }
    printf("vmhwm_kb=%ld accepted=%lu handshakes=%lu handshake_errors=%lu bytes_read=%llu connections_max=%lu\n",
           vmhwm_kb(), accepted, handshakes, handshake_errors, bytes_read, open_max);
    return 0;
}
