#include "pal/stack_trace.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <unwind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pal {

namespace {

struct Walk {
  void** frames;
  int max;
  int count;  // -1 while at WalkStack's own frame, which is left out
};

_Unwind_Reason_Code TakeFrame(struct _Unwind_Context* context, void* data) {
  auto* walk = static_cast<Walk*>(data);
  if (walk->count >= 0) {
    void* address = reinterpret_cast<void*>(_Unwind_GetIP(context));
    if (address == nullptr) return _URC_END_OF_STACK;
    // No progress (a frame the unwinder keeps giving): the walk ends.
    if (walk->count > 0 && walk->frames[walk->count - 1] == address) return _URC_END_OF_STACK;
    walk->frames[walk->count] = address;
  }
  return ++walk->count == walk->max ? _URC_END_OF_STACK : _URC_NO_REASON;
}

}  // namespace

// The unwinder the program carries (the C++ runtime's), called directly: the
// C library's backtrace would open a shared copy of it on its first use,
// a library load at start-up for every program that installs the crash
// handler.
[[gnu::noinline]] int WalkStack(void** frames, int max) {
  if (frames == nullptr || max <= 0) return 0;
  Walk walk{frames, max, -1};
  _Unwind_Backtrace(TakeFrame, &walk);
  return walk.count > 0 ? walk.count : 0;
}

int CaptureStackTrace(void** frames, int max) {
  if (frames == nullptr || max <= 0) return 0;
  // One more than asked, without this routine's own frame.
  void* raw[257];
  const int limit = max < 256 ? max + 1 : 257;
  const int got = WalkStack(raw, limit);
  const int n = got > 0 ? got - 1 : 0;
  for (int i = 0; i < n; ++i) frames[i] = raw[i + 1];
  return n;
}

bool ResolveStackTrace(void* const* frames, int count, FrameSymbol* out) {
  if (count <= 0) return true;
  // backtrace_symbols gives "module(name+0xoffset) [0xaddress]"; it uses the
  // dynamic symbol table, as dladdr does.
  char** texts = backtrace_symbols(frames, count);
  if (texts == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    FrameSymbol& symbol = out[i];
    const char* text = texts[i] != nullptr ? texts[i] : "?";
    const char* open = std::strchr(text, '(');
    const char* end = open != nullptr ? std::strpbrk(open + 1, "+)") : nullptr;
    if (open != nullptr && end != nullptr && end > open + 1) {
      const size_t length = static_cast<size_t>(end - open - 1);
      const size_t n = length < sizeof symbol.name - 1 ? length : sizeof symbol.name - 1;
      std::memcpy(symbol.name, open + 1, n);
      symbol.name[n] = '\0';
    } else {
      std::snprintf(symbol.name, sizeof symbol.name, "%s", text);
    }
    Dl_info info{};
    if (dladdr(frames[i], &info) != 0 && info.dli_saddr != nullptr) {
      symbol.address = reinterpret_cast<uintptr_t>(info.dli_saddr);
    } else {
      symbol.address = reinterpret_cast<uintptr_t>(frames[i]);
    }
  }
  std::free(texts);
  return true;
}

}  // namespace pal
