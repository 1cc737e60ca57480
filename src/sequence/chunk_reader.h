// Checked reads of a chunk's words inside [at, end) of the loaded block,
// shared by the curve and sequence readers: the first read that leaves the
// range is reported once ("<chunk>: <what> at offset <n> lies outside the
// chunk") and answers false.
#pragma once

#include <cstdint>
#include <cstring>

#include "services/game_load_error.h"
#include "vm/code_load_state.h"

struct ChunkReader {
  uint64_t at;
  uint64_t end;
  const char* chunk;
  bool U32(uint32_t* out, const char* what) {
    if (at + 4 > end || !CodeLoad_ReadU32(at, out)) {
      GameLoad_Error("%s: %s at offset %llu lies outside the chunk", chunk, what, static_cast<unsigned long long>(at));
      return false;
    }
    at += 4;
    return true;
  }
  bool S32(int32_t* out, const char* what) {
    uint32_t u = 0;
    if (!U32(&u, what)) return false;
    *out = static_cast<int32_t>(u);
    return true;
  }
  bool F32(float* out, const char* what) {
    uint32_t u = 0;
    if (!U32(&u, what)) return false;
    std::memcpy(out, &u, sizeof(*out));
    return true;
  }
};
