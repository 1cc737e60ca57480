// The values of the debugger conversation that the wire form leaves to this
// engine; the test client and tools/debug_client use the same header.
#pragma once

#include <cstddef>
#include <cstdint>

// The ping's payload: 8 ASCII bytes, sent without a terminator inside a
// framed UDP datagram.
constexpr char kDebuggerPingText[] = "VeskerRT";
constexpr size_t kDebuggerPingSize = 8;
static_assert(sizeof(kDebuggerPingText) == kDebuggerPingSize + 1);
// The debug server's port when the game data names none.
constexpr int32_t kDebuggerDefaultPort = 6502;
// Ports tried: the debug port and the four after it.
constexpr int32_t kDebuggerPortAttempts = 5;
// A ping every this many microseconds while no debugger is connected.
constexpr int64_t kDebuggerPingPeriod = 500'000;

// Command numbers.
enum DebuggerCommand : uint32_t {
  kDbgStatus = 1,
  kDbgGameData = 2,
  kDbgPause = 3,
  kDbgResume = 4,
  kDbgStep = 6,
  kDbgInstances = 7,
  kDbgStructs = 8,
  kDbgBreakpoints = 9,
  kDbgWatches = 10,
  kDbgState = 11,
  kDbgArrays = 12,
  kDbgDataStructures = 13,
  kDbgRestart = 14,
  kDbgPickedInstance = 15,
  kDbgBuffers = 16,
  kDbgSetElement = 17,
  kDbgSurfaceImages = 18,
  kDbgBatch = 19,
  kDbgQuit = 20,
  kDbgDebugInfo = 21,
};
