/* The reference relay for the benchmarks: the least a TCP relay on this
 * machine can do per byte and per pair. One thread, one epoll instance,
 * level-triggered, non-blocking sockets; each accepted client gets its own
 * connection to the target, and each direction moves through a buffer of
 * its own with read() and write(): a side whose buffer toward a slow peer
 * is full stops being read until it drains, so memory stays bounded.
 *
 *   refrelay --target PORT [--host A]
 *
 * Listens on 127.0.0.1 (or the loopback literal --host gives, its target at
 * the same address), port picked by the system; prints "port=N", then
 * relays until its standard input closes or it gets SIGTERM / SIGINT, and
 * prints "pairs=N bytes=N" on the way out. A half close is passed on; a
 * pair ends when both directions have.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

enum {
    BUFFER = 256 * 1024,
    MAX_EVENTS = 256
};

struct side;
struct flow
{
    char *data;
    size_t start, end; /* bytes waiting in data[start, end) */
    int ended; /* the source reached its end */
    int shut; /* and the end was passed on */
};
struct pair;
struct side
{
    struct pair *pair;
    int fd;
    struct side *other;
    struct flow *in; /* what this side reads into */
    struct flow *out; /* what this side writes from */
    uint32_t interest;
    int closed;
};
struct pair
{
    struct side device, target;
    struct flow up, down;
    int dead; /* freed once the batch of events that may name it is over */
    struct pair *next_dead;
};

static volatile sig_atomic_t stopping;
static int epfd;
static unsigned long long pairs, moved;
static struct sockaddr_storage target_addr;
static socklen_t target_len;

static struct pair *dead_pairs;

static void on_signal(int sig)
{
    (void)sig;
    stopping = 1;
}

static void set_interest(struct side *s)
{
    uint32_t want = 0;
    if (!s->in->ended && s->in->end < BUFFER)
        want |= EPOLLIN;
    if (s->out->end > s->out->start)
        want |= EPOLLOUT;
    if (want != s->interest) {
        struct epoll_event ev = {.events = want, .data.ptr = s};
        epoll_ctl(epfd, EPOLL_CTL_MOD, s->fd, &ev);
        s->interest = want;
    }
}

static void free_pair_if_done(struct pair *p)
{
    if (!(p->up.shut && p->down.shut) || p->dead)
        return;
    close(p->device.fd);
    close(p->target.fd);
    p->dead = 1;
    p->next_dead = dead_pairs;
    dead_pairs = p;
}

static void free_dead_pairs(void)
{
    while (dead_pairs) {
        struct pair *p = dead_pairs;
        dead_pairs = p->next_dead;
        free(p->up.data);
        free(p->down.data);
        free(p);
    }
}

static void end_pair(struct pair *p)
{
    /* A failure on either side resets both. */
    struct linger abortive = {1, 0};
    setsockopt(p->device.fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    setsockopt(p->target.fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    p->up.shut = p->down.shut = 1;
    free_pair_if_done(p);
}

/* Moves what it can for one side; returns 0 when the pair went away. */
static int serve(struct pair *p, struct side *s, uint32_t events)
{
    if (events & EPOLLOUT) {
        struct flow *f = s->out;
        while (f->end > f->start) {
            ssize_t n = write(s->fd, f->data + f->start, f->end - f->start);
            if (n > 0) {
                f->start += (size_t)n;
                moved += (unsigned long long)n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                break;
            } else {
                end_pair(p);
                return 0;
            }
        }
        if (f->start == f->end) {
            f->start = f->end = 0;
            if (f->ended && !f->shut) {
                shutdown(s->fd, SHUT_WR);
                f->shut = 1;
                if (p->up.shut && p->down.shut) {
                    free_pair_if_done(p);
                    return 0;
                }
            }
        }
    }
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        struct flow *f = s->in;
        while (!f->ended && f->end < BUFFER) {
            ssize_t n = read(s->fd, f->data + f->end, BUFFER - f->end);
            if (n > 0) {
                f->end += (size_t)n;
            } else if (n == 0) {
                f->ended = 1;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN) {
                break;
            } else {
                end_pair(p);
                return 0;
            }
        }
        /* Straight on to the other side, as far as it takes it now. */
        if (f->end > f->start || f->ended)
            if (!serve(p, s->other, EPOLLOUT))
                return 0;
    }
    set_interest(s);
    set_interest(s->other);
    return 1;
}

static void add_side(struct side *s)
{
    struct epoll_event ev = {.events = EPOLLIN, .data.ptr = s};
    s->interest = EPOLLIN;
    epoll_ctl(epfd, EPOLL_CTL_ADD, s->fd, &ev);
}

static void accept_all(int listener)
{
    for (;;) {
        int fd = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        int up = socket(target_addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (up < 0 || (connect(up, (struct sockaddr *)&target_addr, target_len) < 0 && errno != EINPROGRESS)) {
            close(fd);
            if (up >= 0)
                close(up);
            continue;
        }
        struct pair *p = calloc(1, sizeof *p);
        p->up.data = malloc(BUFFER);
        p->down.data = malloc(BUFFER);
        p->device = (struct side){p, fd, &p->target, &p->up, &p->down, 0, 0};
        p->target = (struct side){p, up, &p->device, &p->down, &p->up, 0, 0};
        add_side(&p->device);
        add_side(&p->target);
        ++pairs;
    }
}

int main(int argc, char **argv)
{
    const char *host = "127.0.0.1";
    int target_port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--target") == 0)
            target_port = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--host") == 0)
            host = argv[i + 1];
    }
    if (target_port <= 0) {
        fprintf(stderr, "usage: refrelay --target PORT [--host A]\n");
        return 2;
    }
    struct sockaddr_storage local = {0};
    socklen_t local_len;
    if (strchr(host, ':')) {
        struct sockaddr_in6 *a = (struct sockaddr_in6 *)&local;
        a->sin6_family = AF_INET6;
        inet_pton(AF_INET6, host, &a->sin6_addr);
        local_len = sizeof *a;
    } else {
        struct sockaddr_in *a = (struct sockaddr_in *)&local;
        a->sin_family = AF_INET;
        inet_pton(AF_INET, host, &a->sin_addr);
        local_len = sizeof *a;
    }
    target_addr = local;
    target_len = local_len;
    if (local.ss_family == AF_INET6)
        ((struct sockaddr_in6 *)&target_addr)->sin6_port = htons((uint16_t)target_port);
    else
        ((struct sockaddr_in *)&target_addr)->sin_port = htons((uint16_t)target_port);

    int listener = socket(local.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(listener, (struct sockaddr *)&local, local_len) < 0 || listen(listener, 4096) < 0) {
        perror("refrelay: listen");
        return 1;
    }
    getsockname(listener, (struct sockaddr *)&local, &local_len);
    const int port = local.ss_family == AF_INET6 ? ntohs(((struct sockaddr_in6 *)&local)->sin6_port)
                                                 : ntohs(((struct sockaddr_in *)&local)->sin_port);
    printf("port=%d\n", port);
    fflush(stdout);

    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);
    epfd = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event ev = {.events = EPOLLIN, .data.ptr = NULL};
    epoll_ctl(epfd, EPOLL_CTL_ADD, listener, &ev);
    /* Standard input's end stops the relay. */
    static int stdin_tag;
    struct epoll_event in = {.events = EPOLLIN, .data.ptr = &stdin_tag};
    epoll_ctl(epfd, EPOLL_CTL_ADD, 0, &in);

    struct epoll_event events[MAX_EVENTS];
    while (!stopping) {
        int n = epoll_wait(epfd, events, MAX_EVENTS, -1);
        if (n < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < n; ++i) {
            void *tag = events[i].data.ptr;
            if (tag == NULL) {
                accept_all(listener);
            } else if (tag == &stdin_tag) {
                char c;
                if (read(0, &c, 1) <= 0)
                    stopping = 1;
            } else {
                struct side *s = tag;
                if (!s->pair->dead)
                    serve(s->pair, s, events[i].events);
            }
        }
        free_dead_pairs();
    }
    printf("pairs=%llu bytes=%llu\n", pairs, moved);
    return 0;
}
