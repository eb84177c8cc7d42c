/* What the C reference servers share: listening on a loopback literal, and
 * their peak resident memory for the report. Plain C, static functions. */
#ifndef BENCH_REFLISTEN_H
#define BENCH_REFLISTEN_H

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

static int is_loopback(const struct sockaddr_storage *address)
{
    if (address->ss_family == AF_INET) {
        const struct sockaddr_in *v4 = (const struct sockaddr_in *)address;
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->ss_family == AF_INET6) {
        const struct in6_addr *v6 = &((const struct sockaddr_in6 *)address)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(v6) || (IN6_IS_ADDR_V4MAPPED(v6) && v6->s6_addr[12] == 127);
    }
    return 0;
}

static uint16_t port_of(const struct sockaddr_storage *address)
{
    if (address->ss_family == AF_INET6)
        return ntohs(((const struct sockaddr_in6 *)address)->sin6_port);
    return ntohs(((const struct sockaddr_in *)address)->sin_port);
}

/* A non-blocking listening socket on host (a loopback literal) and port,
 * with SO_REUSEADDR and the backlog Kestrova asks for; its address, with
 * the port the system picked, in bound. -2 (said on standard error, as
 * who) when host is not a loopback literal, -1 when the socket fails. */
static int listen_on_loopback(const char *who, const char *host, int port, struct sockaddr_storage *bound)
{
    /* A literal only: a name would need a resolver, and could lead anywhere. */
    struct addrinfo hints, *found = NULL;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    int failed = getaddrinfo(host, service, &hints, &found);
    if (failed != 0 || !found || found->ai_addrlen > sizeof(struct sockaddr_storage)) {
        fprintf(stderr, "%s: not an IPv4 or IPv6 address: %s (%s)\n", who, host,
                failed != 0 ? gai_strerror(failed) : "unusable");
        if (found)
            freeaddrinfo(found);
        return -2;
    }
    memset(bound, 0, sizeof *bound);
    memcpy(bound, found->ai_addr, found->ai_addrlen);
    socklen_t length = found->ai_addrlen;
    freeaddrinfo(found);
    if (!is_loopback(bound)) {
        fprintf(stderr, "%s: refusing a non-loopback address: %s\n", who, host);
        return -2;
    }
    int fd = socket(bound->ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("socket");
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, (struct sockaddr *)bound, length) < 0 || listen(fd, 4096) < 0) {
        perror("bind/listen");
        return -1;
    }
    length = sizeof *bound;
    getsockname(fd, (struct sockaddr *)bound, &length);
    return fd;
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

#endif
