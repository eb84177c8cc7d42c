/* tlsload: drives a TLS server on this machine and measures it, with
 * OpenSSL 3, TLS 1.3 and the P-256 group (ECDHE), each client on a thread
 * of its own with a blocking socket, so that the load never waits for a
 * single core of its own.
 *
 *   tlsload --port P --mode ingest [--clients N] [--seconds S] [--chunk B] [--suite NAME]
 *   tlsload --port P --mode echo   [--clients N] [--seconds S] [--chunk B] [--window B] [--suite NAME]
 *   tlsload --port P --mode hs     [--clients N] [--seconds S]
 *   tlsload --port P --mode idle   [--clients N] [--threads T]
 *
 * ingest: N clients send for S seconds, then say close_notify and wait for
 *   the server's end; the time runs until the last end, so every byte was
 *   taken. Prints bytes and mb_per_s.
 * echo: N clients each send and read back for S seconds, at most --window
 *   bytes unanswered (256 KiB), checked byte for byte against what was
 *   sent, then wait for the rest. Prints bytes (echoed) and mb_per_s.
 * hs: N clients each make connections one after the other for S seconds:
 *   a full handshake (no session offered), then close_notify answered by
 *   the server's end. Prints handshakes and hs_per_s.
 * idle: N clients (10 000 by default) connect and finish their handshake,
 *   T threads sharing them, and stay connected; once all are in, each sends
 *   a byte and reads its echo. Prints held, answered, connect_s and
 *   hs_per_s (the handshakes while they were made).
 *
 * --suite is a TLS 1.3 suite (TLS_AES_128_GCM_SHA256,
 * TLS_CHACHA20_POLY1305_SHA256, ...); the library's choice by default.
 * The server's certificate is not checked: the load measures the server.
 * Only loopback addresses are accepted (--host, 127.0.0.1 by default).
 * Every run is bounded by --timeout. Results are one line of key=value
 * pairs on standard output; errors counts the clients that failed. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

static const char *host = "127.0.0.1";
static int port;
static const char *mode = "";
static int clients = 1;
static int threads = 0;
static double seconds = 3.0;
static int chunk = 16384;
static int window = 256 * 1024;
static const char *suite;
static int timeout_s = 120;

static SSL_CTX *ctx;
static struct sockaddr_storage server;
static socklen_t server_len;
static char *payload;

static atomic_ullong total_bytes;
static atomic_ulong total_handshakes;
static atomic_int errors;
static atomic_int held, answered;
static pthread_barrier_t barrier;
static double start_at, end_at;
static pthread_mutex_t end_mutex = PTHREAD_MUTEX_INITIALIZER;

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void on_alarm(int sig)
{
    (void)sig;
    static const char said[] = "tlsload: timed out\n";
    (void)!write(STDERR_FILENO, said, sizeof said - 1);
    _exit(1);
}

/* Every worker ready (connected, where it connects first), then the time
   starts for all of them at once: set by the main thread between the two. */
static void start_together(void)
{
    pthread_barrier_wait(&barrier);
    pthread_barrier_wait(&barrier);
}

/* A connected TLS client, its handshake over; NULL on failure. */
static SSL *connect_tls(void)
{
    int fd = socket(server.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return NULL;
    /* The load's small writes (a handshake's last flight, then a byte) go
       at once, not held for an acknowledgement. */
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, (struct sockaddr *)&server, server_len) != 0) {
        close(fd);
        return NULL;
    }
    SSL *ssl = SSL_new(ctx);
    if (!ssl || !SSL_set_fd(ssl, fd) || SSL_connect(ssl) != 1) {
        SSL_free(ssl);
        close(fd);
        return NULL;
    }
    return ssl;
}

/* Says close_notify, waits for the server's end, and lets go. */
static void finish(SSL *ssl)
{
    char scrap[4096];
    int fd = SSL_get_fd(ssl);
    SSL_shutdown(ssl);
    while (SSL_read(ssl, scrap, sizeof scrap) > 0) {
    }
    SSL_free(ssl);
    close(fd);
}

static int write_all(SSL *ssl, const char *data, int size)
{
    while (size > 0) {
        int n = SSL_write(ssl, data, size);
        if (n <= 0)
            return 0;
        data += n;
        size -= n;
    }
    return 1;
}

static int read_exactly(SSL *ssl, char *data, int size)
{
    while (size > 0) {
        int n = SSL_read(ssl, data, size);
        if (n <= 0)
            return 0;
        data += n;
        size -= n;
    }
    return 1;
}

static void *ingest_client(void *arg)
{
    (void)arg;
    SSL *ssl = connect_tls();
    start_together();
    if (!ssl) {
        ++errors;
        return NULL;
    }
    const double until = start_at + seconds;
    unsigned long long sent = 0;
    while (now() < until) {
        if (!write_all(ssl, payload, chunk)) {
            ++errors;
            break;
        }
        sent += (unsigned long long)chunk;
    }
    finish(ssl);
    total_bytes += sent;
    const double ended = now();
    pthread_mutex_lock(&end_mutex);
    if (ended > end_at)
        end_at = ended;
    pthread_mutex_unlock(&end_mutex);
    return NULL;
}

/* Non-blocking once connected: up to --window bytes go unanswered, so the
   echo is a stream, as the plain echo's load keeps it. */
static void *echo_client(void *arg)
{
    (void)arg;
    char *back = malloc((size_t)chunk);
    SSL *ssl = connect_tls();
    start_together();
    if (!ssl) {
        ++errors;
        free(back);
        return NULL;
    }
    const int fd = SSL_get_fd(ssl);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    const double until = start_at + seconds;
    unsigned long long sent = 0, got = 0;
    int sending = 1, retry_len = 0, failed = 0;
    while (!failed) {
        int progress = 0, want_out = 0;
        if (sending && now() >= until)
            sending = 0;
        if (retry_len > 0 || (sending && sent - got < (unsigned long long)window)) {
            int len = retry_len;
            if (len == 0) {
                unsigned long long room = (unsigned long long)window - (sent - got);
                len = room < (unsigned long long)chunk ? (int)room : chunk;
            }
            int n = SSL_write(ssl, payload + sent % (unsigned long long)chunk, len);
            if (n > 0) {
                sent += (unsigned long long)n;
                retry_len = 0;
                progress = 1;
            } else {
                int e = SSL_get_error(ssl, n);
                if (e == SSL_ERROR_WANT_WRITE)
                    want_out = 1;
                else if (e != SSL_ERROR_WANT_READ)
                    failed = 1;
                retry_len = len;
            }
        }
        int n = SSL_read(ssl, back, chunk);
        if (n > 0) {
            if (memcmp(back, payload + got % (unsigned long long)chunk, (size_t)n) != 0)
                failed = 1;
            got += (unsigned long long)n;
            progress = 1;
        } else {
            int e = SSL_get_error(ssl, n);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
                failed = 1;
        }
        if (!sending && retry_len == 0 && got == sent)
            break;
        if (!progress && !failed) {
            struct pollfd ready = {fd, (short)(POLLIN | (want_out ? POLLOUT : 0)), 0};
            poll(&ready, 1, 100);
        }
    }
    if (failed)
        ++errors;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    finish(ssl);
    total_bytes += got;
    free(back);
    return NULL;
}

static void *hs_client(void *arg)
{
    (void)arg;
    start_together();
    const double until = start_at + seconds;
    while (now() < until) {
        SSL *ssl = connect_tls();
        if (!ssl) {
            ++errors;
            return NULL;
        }
        /* The server's end answers our close_notify once it has read our
           Finished: its handshake is over too. */
        finish(ssl);
        ++total_handshakes;
    }
    return NULL;
}

struct idle_share
{
    int count;
};

static void *idle_client(void *arg)
{
    const struct idle_share *share = arg;
    SSL **held_here = calloc((size_t)share->count, sizeof *held_here);
    pthread_barrier_wait(&barrier);
    for (int i = 0; i < share->count; ++i) {
        held_here[i] = connect_tls();
        if (held_here[i]) {
            ++held;
            ++total_handshakes;
        } else {
            ++errors;
        }
    }
    /* Everyone in before anyone is asked for an answer. */
    pthread_barrier_wait(&barrier);
    pthread_barrier_wait(&barrier);
    for (int i = 0; i < share->count; ++i) {
        char byte = 'i';
        if (held_here[i] && write_all(held_here[i], &byte, 1) && read_exactly(held_here[i], &byte, 1) && byte == 'i')
            ++answered;
    }
    pthread_barrier_wait(&barrier);
    for (int i = 0; i < share->count; ++i)
        if (held_here[i])
            finish(held_here[i]);
    free(held_here);
    return NULL;
}

static void resolve(void)
{
    struct addrinfo hints, *found = NULL;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    if (getaddrinfo(host, service, &hints, &found) != 0) {
        fprintf(stderr, "tlsload: not an IPv4 or IPv6 address: %s\n", host);
        exit(2);
    }
    const int loopback = found->ai_family == AF_INET6
        ? !memcmp(&((struct sockaddr_in6 *)found->ai_addr)->sin6_addr, &in6addr_loopback, sizeof in6addr_loopback)
        : (ntohl(((struct sockaddr_in *)found->ai_addr)->sin_addr.s_addr) >> 24) == 127;
    if (!loopback) {
        fprintf(stderr, "tlsload: refusing a non-loopback address: %s\n", host);
        exit(2);
    }
    memcpy(&server, found->ai_addr, found->ai_addrlen);
    server_len = found->ai_addrlen;
    freeaddrinfo(found);
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        if (!value) {
            fprintf(stderr, "tlsload: %s needs a value\n", arg);
            return 2;
        }
        ++i;
        if (!strcmp(arg, "--mode"))
            mode = value;
        else if (!strcmp(arg, "--host"))
            host = value;
        else if (!strcmp(arg, "--port"))
            port = atoi(value);
        else if (!strcmp(arg, "--clients"))
            clients = atoi(value);
        else if (!strcmp(arg, "--threads"))
            threads = atoi(value);
        else if (!strcmp(arg, "--seconds"))
            seconds = atof(value);
        else if (!strcmp(arg, "--window"))
            window = atoi(value);
        else if (!strcmp(arg, "--chunk"))
            chunk = atoi(value);
        else if (!strcmp(arg, "--suite"))
            suite = value;
        else if (!strcmp(arg, "--timeout"))
            timeout_s = atoi(value);
        else {
            fprintf(stderr, "tlsload: unknown option %s\n", arg);
            return 2;
        }
    }
    if (port <= 0 || clients <= 0 || chunk <= 0) {
        fprintf(stderr, "tlsload: --port, --clients and --chunk must be positive\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGALRM, on_alarm);
    alarm((unsigned)timeout_s);
    resolve();

    ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, NULL);
    if (!SSL_CTX_set1_groups_list(ctx, "P-256") || (suite && !SSL_CTX_set_ciphersuites(ctx, suite))) {
        fprintf(stderr, "tlsload: the library refuses P-256 or %s\n", suite ? suite : "");
        return 2;
    }
    /* A stream of period chunk, twice over: any chunk of it from any place
       lies in one piece. */
    payload = malloc(2 * (size_t)chunk);
    for (int i = 0; i < 2 * chunk; ++i)
        payload[i] = (char)(((i % chunk) * 7 + ((i % chunk) >> 9)) & 0xFF);

    void *(*work)(void *) = NULL;
    int workers = clients;
    if (!strcmp(mode, "ingest"))
        work = ingest_client;
    else if (!strcmp(mode, "echo"))
        work = echo_client;
    else if (!strcmp(mode, "hs"))
        work = hs_client;
    else if (!strcmp(mode, "idle")) {
        work = idle_client;
        workers = threads > 0 ? threads : 8;
        if (workers > clients)
            workers = clients;
    } else {
        fprintf(stderr, "tlsload: --mode ingest, echo, hs or idle\n");
        return 2;
    }
    pthread_t *ids = calloc((size_t)workers, sizeof *ids);
    struct idle_share *shares = calloc((size_t)workers, sizeof *shares);
    /* The workers and this thread. */
    pthread_barrier_init(&barrier, NULL, (unsigned)workers + 1);
    for (int i = 0; i < workers; ++i) {
        shares[i].count = clients / workers + (i < clients % workers ? 1 : 0);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 256 * 1024);
        pthread_create(&ids[i], &attr, work, &shares[i]);
        pthread_attr_destroy(&attr);
    }
    if (work == idle_client) {
        start_at = now();
        pthread_barrier_wait(&barrier);
        pthread_barrier_wait(&barrier);
        const double connect_s = now() - start_at;
        printf("mode=idle ");
        fflush(stdout);
        pthread_barrier_wait(&barrier);
        const double answer_from = now();
        pthread_barrier_wait(&barrier);
        const double answer_s = now() - answer_from;
        for (int i = 0; i < workers; ++i)
            pthread_join(ids[i], NULL);
        printf("clients=%d held=%d answered=%d connect_s=%.3f answer_s=%.3f hs_per_s=%.1f errors=%d\n", clients,
               atomic_load(&held), atomic_load(&answered), connect_s, answer_s,
               connect_s > 0 ? (double)atomic_load(&total_handshakes) / connect_s : 0.0, atomic_load(&errors));
        return 0;
    }
    pthread_barrier_wait(&barrier);
    start_at = now();
    pthread_barrier_wait(&barrier);
    for (int i = 0; i < workers; ++i)
        pthread_join(ids[i], NULL);
    const double ended = strcmp(mode, "ingest") == 0 && end_at > 0 ? end_at : now();
    const double took = ended - start_at;
    const unsigned long long bytes = atomic_load(&total_bytes);
    const unsigned long hs = atomic_load(&total_handshakes);
    printf("mode=%s clients=%d suite=%s seconds=%.3f bytes=%llu mb_per_s=%.1f handshakes=%lu hs_per_s=%.1f errors=%d "
           "complete=%d\n",
           mode, clients, suite ? suite : "default", took, bytes, took > 0 ? (double)bytes / 1e6 / took : 0.0, hs,
           took > 0 ? (double)hs / took : 0.0, atomic_load(&errors), atomic_load(&errors) == 0 ? 1 : 0);
    return 0;
}
