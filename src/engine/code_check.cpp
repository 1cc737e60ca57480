#include "engine/code_check.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "services/game_load_error.h"
#include "vm/bytecode.h"
#include "vm/bytecode_check.h"
#include "vm/code_load_state.h"

namespace {

// The bytecode of an entry: its start and length, the way the code objects
// read them. False when the header itself does not lie inside the file.
bool EntryBytecode(uint32_t entry, uint64_t* start, uint32_t* length) {
  const CodeLoadState& s = CodeLoad_State();
  if (!CodeLoad_ReadU32(uint64_t{entry} + 4, length)) return false;
  *start = uint64_t{entry} + 8;
  if (s.newer_layout) {
    int32_t relative = 0;
    if (!CodeLoad_Contains(uint64_t{entry} + 8, 12) ||
        !CodeLoad_ReadS32(uint64_t{entry} + 12, &relative)) {
      return false;
    }
    *start = static_cast<uint64_t>(static_cast<int64_t>(entry) + 12 + relative);
  }
  return true;
}

// Code entry i: its record, name reference and bytecode span; false after
// the load error when the entry does not lie inside the file.
bool ReadEntry(int32_t i, uint32_t* entry, uint32_t* name_ref, uint64_t* start, uint32_t* length) {
  if (!CodeLoad_CodeEntryOffset(i, entry) || !CodeLoad_ReadU32(*entry, name_ref) ||
      !EntryBytecode(*entry, start, length)) {
    GameLoad_Error("CODE: entry %d does not lie inside the file", i);
    return false;
  }
  return true;
}

}  // namespace

bool Code_CheckEntries() {
  const CodeLoadState& s = CodeLoad_State();
  if (s.compiled_code) return true;
  for (int32_t i = 0; i < s.code_count; ++i) {
    uint32_t entry = 0;
    uint32_t name_ref = 0;
    uint64_t start = 0;
    uint32_t length = 0;
    if (!ReadEntry(i, &entry, &name_ref, &start, &length)) return false;
    const char* name = name_ref != 0 ? CodeLoad_TextAt(name_ref) : "<unnamed>";
    if (name == nullptr) {
      GameLoad_Error("CODE: the name of entry %d (at %u) does not lie inside the file", i,
                     name_ref);
      return false;
    }
  }
  return true;
}

namespace {

// An entry's span for the check.
struct CheckSpan {
  const uint8_t* code = nullptr;  // null: nothing to check
  uint32_t length = 0;
  uint32_t offset = 0;
  uint32_t name_ref = 0;
};

// Below this much bytecode one thread checks it all.
constexpr uint64_t kParallelBytes = 256 * 1024;

}  // namespace

bool Code_CheckBytecode() {
  const CodeLoadState& s = CodeLoad_State();
  if (s.compiled_code || !vm::Bytecode_CheckEnabled()) return true;
  const vm::BytecodeLimits limits = vm::Bytecode_LoadedLimits();
  // The spans first, up to the first entry that does not lie inside the
  // file (its error is said only when no entry before it fails the check).
  std::vector<CheckSpan> spans;
  spans.reserve(static_cast<size_t>(std::max(s.code_count, 0)));
  int32_t unreadable = -1;
  uint64_t total = 0;
  for (int32_t i = 0; i < s.code_count; ++i) {
    uint32_t entry = 0;
    CheckSpan span;
    uint64_t start = 0;
    if (!CodeLoad_CodeEntryOffset(i, &entry) || !CodeLoad_ReadU32(entry, &span.name_ref) ||
        !EntryBytecode(entry, &start, &span.length)) {
      unreadable = i;
      break;
    }
    if (span.length <= 0x7FFFFFFFu && CodeLoad_Contains(start, span.length)) {
      span.code = s.base + start;
      if (s.newer_layout && !CodeLoad_ReadU32(uint64_t{entry} + 16, &span.offset)) span.offset = 0;
      total += span.length;
    }
    spans.push_back(span);
  }
  // Entries are checked apart from one another, on several threads when
  // there is much code; the fault said is the first entry's, as in order.
  const int32_t n = static_cast<int32_t>(spans.size());
  std::atomic<int32_t> next{0};
  std::atomic<int32_t> first_fault{n};
  std::mutex faults_lock;
  int32_t fault_index = -1;
  vm::BytecodeFault fault;
  auto work = [&] {
    vm::BytecodeFault mine;
    for (;;) {
      const int32_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n || i > first_fault.load(std::memory_order_relaxed)) return;
      const CheckSpan& span = spans[static_cast<size_t>(i)];
      if (span.code == nullptr) continue;
      if (vm::Bytecode_Check(span.code, span.length, span.offset, limits, &mine)) continue;
      std::lock_guard<std::mutex> hold(faults_lock);
      if (fault_index < 0 || i < fault_index) {
        fault_index = i;
        fault = mine;
        first_fault.store(i, std::memory_order_relaxed);
      }
    }
  };
  const unsigned cores = std::thread::hardware_concurrency();
  const int32_t helpers =
      total >= kParallelBytes ? static_cast<int32_t>(std::min<unsigned>(cores > 1 ? cores - 1 : 0, 7)) : 0;
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < helpers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers; this thread does the rest
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  if (fault_index >= 0) {
    const uint32_t name_ref = spans[static_cast<size_t>(fault_index)].name_ref;
    const char* name = name_ref != 0 ? CodeLoad_TextAt(name_ref) : nullptr;
    GameLoad_Error("CODE: code entry %s, offset %u: %s", name != nullptr ? name : "<unnamed>", fault.offset,
                   fault.message);
    return false;
  }
  if (unreadable >= 0) {
    GameLoad_Error("CODE: entry %d does not lie inside the file", unreadable);
    return false;
  }
  return true;
}
