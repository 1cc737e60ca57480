// The WebSocket side of sockets of kinds 6 and 7.
//
// stand-in: WebSocket clients and servers are not built yet. A client
// connect fails (-1; an asynchronous one reports "succeeded" 0), a kind-6
// server's client is dropped at its first bytes without an event, and
// sends return -1.
#pragma once

#include <cstddef>
#include <cstdint>

class zzSocket;
class zzServer;

// Starts the WebSocket connection of a client socket; 0 when it began,
// -1 when it cannot.
int32_t StartWebSocketClient(zzSocket* socket, const char* url, int32_t port);
// One WebSocket message (binary unless text); size or -1.
long SendWebSocket(zzSocket* socket, const void* data, size_t size, bool text);
// A kind-6 server client's bytes (frames, or the upgrade request in state
// 4); false when the client is to be dropped.
bool ParseWebSocketFrames(zzServer* owner, zzSocket* client, const uint8_t* bytes, size_t size);
bool HandleWebSocketUpgrade(zzServer* owner, zzSocket* client, const uint8_t* bytes, size_t size);
