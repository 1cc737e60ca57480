// The Ogg benches' reference side: the decoder's memory callbacks over a
// byte block, as a plain program would write them.
#pragma once

#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ogg_bench {

// A read cursor over a byte block it does not own, so the vector must outlive the decoder's use of
// it. Read and Seek keep `at` between 0 and the block's size, which Read's subtraction relies on.
struct Memory {
  const std::vector<uint8_t>* bytes;
  size_t at;
};

inline size_t Read(void* out, size_t size, size_t count, void* source) {
  auto* m = static_cast<Memory*>(source);
  // Cut to what is left: at 90 of 100 bytes, a request for 1 x 4096 gives 10, and at the end 0.
  const size_t n = std::min(size * count, m->bytes->size() - m->at);
  std::memcpy(out, m->bytes->data() + m->at, n);
  m->at += n;
  return n;
}

inline int Seek(void* source, ogg_int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(source);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(m->at)
                                                                   : static_cast<int64_t>(m->bytes->size());
  // The end itself is a valid position; a refused seek leaves `at` unchanged.
  if (base + offset < 0 || base + offset > static_cast<int64_t>(m->bytes->size())) return -1;
  m->at = static_cast<size_t>(base + offset);
  return 0;
}

// Nothing to release, as the bytes belong to the caller.
inline int Close(void*) { return 0; }
inline long Tell(void* source) { return static_cast<long>(static_cast<Memory*>(source)->at); }

inline ov_callbacks Callbacks() { return ov_callbacks{Read, Seek, Close, Tell}; }

}  // namespace ogg_bench
