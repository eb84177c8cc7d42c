/* The bytes the load generator sends, shared by everything that checks
 * them (the load generator, the C reference and the window driver), in C so
 * that all three compile it.
 *
 * Printable text with a line break now and then (as a device's log would
 * be). The period is prime, so a chunk delivered out of place shows as a
 * mismatch. A stream's byte at offset o is pattern[(o + start) % period];
 * echo clients start at client * 7919 so that no two send the same stream,
 * ingest streams all start at 0 so that a sink can check them without
 * knowing which client is which.
 */
#pragma once

#include <stdint.h>
#include <string.h>

#define BENCH_PATTERN_PERIOD 131071u

/* Fills out[0 .. 2 * period): the period twice, so that any offset has a
 * whole period of contiguous bytes after it. */
static inline void bench_pattern_fill(char *out)
{
    uint32_t state = 2463534242u;
    for (uint32_t i = 0; i < BENCH_PATTERN_PERIOD; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out[i] = (state % 64 == 0) ? '\n' : (char)(' ' + state % 95);
    }
    memcpy(out + BENCH_PATTERN_PERIOD, out, BENCH_PATTERN_PERIOD);
}

/* Whether data (size bytes, at offset of a stream starting at 0) is what was
 * sent: 1 when it is, 0 otherwise. */
static inline int bench_pattern_matches(const char *pattern, uint64_t offset, const char *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        size_t piece = size - done;
        if (piece > BENCH_PATTERN_PERIOD)
            piece = BENCH_PATTERN_PERIOD;
        if (memcmp(pattern + (offset + done) % BENCH_PATTERN_PERIOD, data + done, piece) != 0)
            return 0;
        done += piece;
    }
    return 1;
}
