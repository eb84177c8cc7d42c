/* The C reference for the UDP bench: a dual-stack UDP socket read with
   recvmmsg in batches of 64 on a thread of its own, counting what comes.
   Nothing is looked at but the count: it is what the system can hand over. */

#define _GNU_SOURCE 1 /* recvmmsg */

#include "udpref.h"

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum {
    kBatch = 64,
    kSlot = 65536
};

struct udp_ref
{
    int fd;
    pthread_t thread;
    atomic_ullong datagrams;
    atomic_int stop;
};

static void *reader(void *argument)
{
    struct udp_ref *ref = argument;
    char *buffer = malloc((size_t)kBatch * kSlot);
    struct mmsghdr messages[kBatch];
    struct iovec parts[kBatch];
    memset(messages, 0, sizeof messages);
    for (int i = 0; i < kBatch; ++i) {
        parts[i].iov_base = buffer + (size_t)i * kSlot;
        parts[i].iov_len = kSlot;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    while (!atomic_load(&ref->stop)) {
        struct pollfd ready = {ref->fd, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0)
            continue;
        const int got = recvmmsg(ref->fd, messages, kBatch, MSG_DONTWAIT, NULL);
        if (got > 0)
            atomic_fetch_add(&ref->datagrams, (unsigned long long)got);
    }
    free(buffer);
    return NULL;
}

struct udp_ref *udp_ref_start(int receive_buffer, unsigned short *port)
{
    struct udp_ref *ref = calloc(1, sizeof *ref);
    ref->fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int off = 0;
    setsockopt(ref->fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    setsockopt(ref->fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    struct sockaddr_in6 any;
    memset(&any, 0, sizeof any);
    any.sin6_family = AF_INET6;
    socklen_t length = sizeof any;
    if (bind(ref->fd, (struct sockaddr *)&any, sizeof any) != 0
        || getsockname(ref->fd, (struct sockaddr *)&any, &length) != 0) {
        close(ref->fd);
        free(ref);
        return NULL;
    }
    *port = ntohs(any.sin6_port);
    pthread_create(&ref->thread, NULL, reader, ref);
    return ref;
}

unsigned long long udp_ref_datagrams(struct udp_ref *ref)
{
    return atomic_load(&ref->datagrams);
}

void udp_ref_stop(struct udp_ref *ref)
{
    atomic_store(&ref->stop, 1);
    pthread_join(ref->thread, NULL);
    close(ref->fd);
    free(ref);
}
