// Reliable UDP: sequenced datagrams behind a 12-byte header {u32 checksum,
// u32 type, u32 sequence} (type 0, unsequenced, has no sequence word),
// kept and resent until the receiver acknowledges them in batches.
//
// The checksum is the CRC-32 register (reflected 0xEDB88320, start
// 0xFFFFFFFF) over bytes 4 to the end, without the final complement.
// Types: 0 unsequenced data, 1 sequenced data, 2 acknowledgement (a list of
// u32 sequence numbers). Peers are (sender text, port, receiving socket);
// at most kReliableMaxPeers are kept, one silent for kReliablePeerSilence
// is forgotten when room is needed, and while the table is full datagrams
// from new peers are dropped and counted.
//
// The packets kept for resending are bounded, for one destination (the host
// text, port and sending socket) by kReliableMaxPendingPerDestination packets
// and kReliableMaxPendingBytesPerDestination bytes, and in all by
// kReliableMaxPending packets and kReliableMaxPendingBytes bytes: a peer that
// never acknowledges cannot make them grow without end. A send that would
// pass a bound is refused (-1): nothing is sent or kept, and what is kept
// stays (the script may send again once the peer has acknowledged). An
// acknowledgement past a bound is sent but not kept for resending.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t kReliableMaxPendingPerDestination = 1024;
constexpr int64_t kReliableMaxPendingBytesPerDestination = int64_t{16} << 20;
constexpr int32_t kReliableMaxPending = 16384;
constexpr int64_t kReliableMaxPendingBytes = int64_t{128} << 20;
constexpr int32_t kReliableMaxPeers = 256;
constexpr int64_t kReliablePeerSilence = 60 * 1000000ll;  // microseconds
constexpr int32_t kReliableRing = 255;

uint32_t ReliableUdp_Checksum(const uint8_t* bytes, size_t n);

// A sequenced send of the buffer's first `size` bytes: payload bytes sent,
// a negative send code, or -4; -1 when the kept packets' bounds refuse it.
long ReliableUdp_Send(int32_t socket, const char* host, int32_t port, int32_t buffer, int32_t size);
// The check of a received datagram: false when it is dropped (short, a
// checksum mismatch, a duplicate, an acknowledgement, an unknown type, a
// new peer while the table is full); else *payload_start is where the
// script's bytes begin.
bool ReliableUdp_Receive(int32_t socket, const uint8_t* datagram, size_t length, const char* sender, int32_t port,
                         size_t* payload_start);
// The timers: due acknowledgements, then at most one resend.
void ReliableUdp_Tick();
// "resend_time" (at most 30 s) and "ack_send_time" (at most 10 s).
void ReliableUdp_SetConfig(const char* name, const char* value);

// Counts (tests, diagnostics).
int32_t ReliableUdp_PeerCount();
int32_t ReliableUdp_PendingCount();
int64_t ReliableUdp_PendingBytes();
int64_t ReliableUdp_DroppedFromNewPeers();
// The sequence numbers of the pending list, oldest first (up to max).
int32_t ReliableUdp_PendingSequences(uint32_t* out, int32_t max);

// Forgets the pending packets and the peers of a socket that is freed: its
// id may go to a new socket before their next resend or acknowledgement,
// which would then leave through the new socket, from another port.
void ReliableUdp_ForgetSocket(int32_t socket);
// Forgets peers and pending packets, the counters and the settings.
void ReliableUdp_Reset();
