// debug_client PORT status|instances|pause|resume|dump
//
// Connects to the debug server of an engine on this machine (port PORT),
// does the handshake, sends the empty breakpoint list (an engine waiting for
// its debugger at start-up goes on then) and runs one command:
//   status     the paused flag and the memory figures
//   instances  one line per instance of the running room: id, object, x, y
//   pause      stops the game and keeps it stopped until standard input
//              ends (the engine resumes a game whose debugger leaves)
//   resume     lets it run again
//   dump       the status reply's bytes in hex
// Exit status 0 on success, 1 when the engine could not be reached or
// answered nothing within 10 seconds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_client.h"
#include "debug/debugger_protocol.h"

using debug_test::Bytes;
using debug_test::DebugClient;
using debug_test::Reader;

namespace {

constexpr int kTimeoutMs = 10000;

bool Ask(DebugClient& c, uint32_t command, const std::vector<uint8_t>& payload, Reader* out) {
  if (!c.Send(command, payload)) return false;
  std::vector<uint8_t> reply = c.Receive(kTimeoutMs);
  if (reply.size() < 12) return false;
  *out = Reader(std::move(reply));
  out->U32();
  out->U32();
  out->U32();
  return true;
}

int Status(DebugClient& c, bool dump) {
  if (dump) {
    if (!c.Send(kDbgStatus, Bytes().U32(1).S32(0).data)) return 1;
    const std::vector<uint8_t> reply = c.Receive(kTimeoutMs);
    if (reply.empty()) return 1;
    for (size_t i = 0; i < reply.size(); ++i) std::printf("%02x%s", reply[i], (i % 16 == 15) ? "\n" : " ");
    std::printf("\n");
    return 0;
  }
  Reader r({});
  if (!Ask(c, kDbgStatus, Bytes().U32(1).S32(0).data, &r)) return 1;
  const uint32_t paused = r.U32();
  r.U32();
  const uint32_t samples = r.U32();
  for (uint32_t i = 0; i < samples; ++i) r.F32();
  const int32_t fps = r.S32();
  const uint32_t in_use = r.U32();
  const uint64_t pool_free = r.U64();
  std::printf("paused %u fps %d memory %u pool_free %llu\n", paused, fps, in_use,
              static_cast<unsigned long long>(pool_free));
  return r.bad ? 1 : 0;
}

int Instances(DebugClient& c) {
  Reader r({});
  if (!Ask(c, kDbgState, Bytes().S32(1).data, &r)) return 1;
  if (r.U32() != 0) {
    std::printf("paused: no instance list\n");
    return 0;
  }
  r.U32();  // globals
  for (int i = 0; i < 6; ++i) r.U32();
  const uint32_t count = r.U32();
  std::vector<int32_t> ids;
  for (uint32_t i = 0; i < count && !r.bad; ++i) {
    ids.push_back(r.S32());
    r.U32();
  }
  for (int32_t id : ids) {
    Reader one({});
    if (!Ask(c, kDbgInstances, Bytes().U32(1).S32(id).data, &one)) return 1;
    one.U32();
    one.U32();
    if (one.U32() != 1) continue;
    const uint32_t got = one.U32();
    const uint32_t object = one.U32();
    const float x = one.F32();
    const float y = one.F32();
    std::printf("instance %u object %u at %g,%g\n", got, object, x, y);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: debug_client PORT status|instances|pause|resume|dump\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string what = argv[2];
  DebugClient c;
  if (port <= 0 || port > 65535 || !c.Connect(port, kTimeoutMs)) {
    std::fprintf(stderr, "debug_client: no debug server on port %s\n", argv[1]);
    return 1;
  }
  if (!c.Send(kDbgBreakpoints, Bytes().U32(0).data)) return 1;
  if (what == "status") return Status(c, false);
  if (what == "dump") return Status(c, true);
  if (what == "instances") return Instances(c);
  if (what == "pause" || what == "resume") {
    if (!c.Send(what == "pause" ? kDbgPause : kDbgResume)) return 1;
    // The status reply confirms the engine took it.
    const int status = Status(c, false);
    std::fflush(stdout);
    if (what == "pause" && status == 0) {
      char line[256];
      while (std::fgets(line, sizeof line, stdin) != nullptr) {
      }
      c.Send(kDbgResume);
      return Status(c, false);
    }
    return status;
  }
  std::fprintf(stderr, "debug_client: unknown command %s\n", what.c_str());
  return 2;
}
