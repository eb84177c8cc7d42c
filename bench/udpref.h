#pragma once

/* The C reference reader of the UDP bench (udpref.c). */

#ifdef __cplusplus
extern "C" {
#endif

struct udp_ref;

/* Binds a dual-stack UDP socket on a port the system picks (put in port)
   and starts reading it; NULL when it cannot. */
struct udp_ref *udp_ref_start(int receive_buffer, unsigned short *port);
/* Datagrams taken so far. */
unsigned long long udp_ref_datagrams(struct udp_ref *ref);
void udp_ref_stop(struct udp_ref *ref);

#ifdef __cplusplus
}
#endif
