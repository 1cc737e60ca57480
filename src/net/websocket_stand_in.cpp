// stand-in: see websocket_stand_in.h.
#include "net/websocket_stand_in.h"

// Each function here fails at once and ignores its arguments, so no socket or server state is
// changed.
int32_t StartWebSocketClient(zzSocket*, const char*, int32_t) { return -1; }
long SendWebSocket(zzSocket*, const void*, size_t, bool) { return -1; }
bool ParseWebSocketFrames(zzServer*, zzSocket*, const uint8_t*, size_t) { return false; }
bool HandleWebSocketUpgrade(zzServer*, zzSocket*, const uint8_t*, size_t) { return false; }
