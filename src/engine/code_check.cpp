#include "engine/code_check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "pal/thread.h"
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
// The helpers at most (beside the loading thread).
constexpr unsigned kMostHelpers = 11;

// Where an entry's check stands. A helper copies the entry's bytes before
// it checks them, so that once it has (kCopied) the loading thread no
// longer waits for it: the loading thread checks the entry itself when it
// needs the answer before the helper has given it.
enum EntryState : uint8_t {
  kFree,     // nobody has taken it
  kCopying,  // a helper is reading the file's bytes
  kCopied,   // a helper checks its own copy
  kPassed,   // a helper found it sound
  kFailed,   // a helper found a fault
  kOwn,      // the loading thread took it
};

// The work shared with the helpers. Helpers are not waited for: each holds
// the job until its last entry is done, after the load has gone on.
struct CheckJob {
  std::vector<CheckSpan> spans;
  vm::BytecodeLimits limits;
  std::atomic<int32_t> next{0};
  std::atomic<int32_t> first_fault{INT32_MAX};  // entries past it are not checked
  std::unique_ptr<std::atomic<uint8_t>[]> states;
  // When a helper took each entry (steady clock, ns): a helper that has
  // had an entry for longer than its check takes is held back by the
  // system, and the loading thread checks the entry itself at once.
  std::unique_ptr<std::atomic<int64_t>[]> taken_at;
};

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void HelpCheck(const std::shared_ptr<CheckJob>& job) {
  const int32_t n = static_cast<int32_t>(job->spans.size());
  std::vector<uint8_t> copy;
  vm::BytecodeFault fault;
  for (;;) {
    const int32_t i = job->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= n || i > job->first_fault.load(std::memory_order_relaxed)) return;
    std::atomic<uint8_t>& state = job->states[static_cast<size_t>(i)];
    uint8_t expected = kFree;
    if (!state.compare_exchange_strong(expected, kCopying, std::memory_order_acq_rel)) continue;
    const CheckSpan& span = job->spans[static_cast<size_t>(i)];
    job->taken_at[static_cast<size_t>(i)].store(NowNanoseconds(), std::memory_order_relaxed);
    copy.assign(span.code, span.code + span.length);
    state.store(kCopied, std::memory_order_release);
    const bool ok = vm::Bytecode_Check(copy.data(), span.length, span.offset, job->limits, &fault);
    if (!ok) {
      int32_t seen = job->first_fault.load(std::memory_order_relaxed);
      while (i < seen && !job->first_fault.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
      }
    }
    state.store(ok ? kPassed : kFailed, std::memory_order_release);
  }
}

// The helpers: threads made at the first load that has much code, kept for
// the next loads, each blocked while there is no job. A load posts its job
// and goes on checking at once; it never waits for a helper.
//
// Waking blocked helpers when the job is posted cost the loading thread
// 50-70 us, the first helper started 50-100 us later (often a millisecond
// or more on a busy machine), and in about half the loads a helper woken
// onto the loading thread's processor took it for that helper's whole
// share of the check. So the load wakes them early, when the code chunk
// is first met (Expect, about a millisecond before the check in a load
// with 2 MB of code): they wait for the job on their processors, giving
// way every kGiveWayNanoseconds to any other thread there, for at most
// kExpectNanoseconds, then block again. The job reaches them at once, and
// the loading thread makes no system call to post it.
class CheckHelpers {
 public:
  static CheckHelpers& Get() {
    static CheckHelpers* helpers = new CheckHelpers;  // kept to the process's end
    return *helpers;
  }

  void Expect(int32_t count) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      Start(count);
      expect_until_.store(NowNanoseconds() + kExpectNanoseconds, std::memory_order_relaxed);
    }
    wake_.notify_all();
  }

  // The helpers waiting on their processors see the job without this
  // thread taking lock_: a helper the system stops while it holds the lock
  // would hold the load back for as long (1-10 ms were seen). Only blocked
  // helpers are woken under it.
  void Post(const std::shared_ptr<CheckJob>& job, int32_t count) {
    if (started_.load(std::memory_order_acquire) < count) {
      std::lock_guard<std::mutex> hold(lock_);
      Start(count);
    }
    job_.store(job);
    expect_until_.store(0, std::memory_order_relaxed);  // the job expected has come
    // (With the blocking helper's count and test in Serve: either it sees the
    // new generation or this thread sees it counted.)
    generation_.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst) > 0) {
      { std::lock_guard<std::mutex> hold(lock_); }  // it is waiting once the lock is free
      wake_.notify_all();
    }
  }

  // The job is done: helpers that wake late find none.
  void Done() { job_.store(nullptr); }

 private:
  // How long woken helpers wait on their processors for the job expected.
  static constexpr int64_t kExpectNanoseconds = 2'000'000;
  // How long a waiting helper keeps its processor before it gives way to
  // another thread there (the loading thread, it may be).
  static constexpr int64_t kGiveWayNanoseconds = 20'000;

  // Makes the helpers missing up to `count` (under lock_).
  void Start(int32_t count) {
    while (started_.load(std::memory_order_relaxed) < count) {
      try {
        std::thread(&CheckHelpers::Serve, this, generation_.load(std::memory_order_relaxed)).detach();
      } catch (const std::system_error&) {
        return;  // fewer helpers; the loading thread does the rest
      }
      started_.fetch_add(1, std::memory_order_release);
    }
  }

  void Serve(uint64_t seen) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (generation_.load(std::memory_order_acquire) != seen) {
        seen = generation_.load(std::memory_order_acquire);
        hold.unlock();
        std::shared_ptr<CheckJob> job = job_.load();
        if (job != nullptr) HelpCheck(job);
        job.reset();
        hold.lock();
        continue;
      }
      if (NowNanoseconds() < expect_until_.load(std::memory_order_relaxed)) {
        hold.unlock();
        int64_t give_way = NowNanoseconds() + kGiveWayNanoseconds;
        for (;;) {
          for (int k = 0; k < 64 && generation_.load(std::memory_order_acquire) == seen; ++k) CpuRelax();
          if (generation_.load(std::memory_order_acquire) != seen) break;
          const int64_t now = NowNanoseconds();
          if (now >= expect_until_.load(std::memory_order_relaxed)) break;
          if (now >= give_way) {
            std::this_thread::yield();
            give_way = now + kGiveWayNanoseconds;
          }
        }
        hold.lock();
        continue;
      }
      sleeping_.fetch_add(1, std::memory_order_seq_cst);
      if (generation_.load(std::memory_order_seq_cst) == seen) wake_.wait(hold);
      sleeping_.fetch_sub(1, std::memory_order_seq_cst);
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<std::shared_ptr<CheckJob>> job_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<int64_t> expect_until_{0};  // steady clock, ns
  std::atomic<int32_t> started_{0};       // changed under lock_
  std::atomic<int32_t> sleeping_{0};      // helpers blocked on wake_ (or about to be)
};

// The helpers a load with much code hands work to: one fewer than the
// processors the process may use, at most kMostHelpers.
int32_t HelperCount() {
  const unsigned cores = pal::UsableProcessorCount();
  return static_cast<int32_t>(std::min<unsigned>(cores - 1, kMostHelpers));
}

// The spans of the entries in order, up to the first that does not lie
// inside the file: its index, or -1. *total: the bytes to check.
int32_t ReadSpans(std::vector<CheckSpan>* spans, uint64_t* total) {
  const CodeLoadState& s = CodeLoad_State();
  spans->reserve(static_cast<size_t>(std::max(s.code_count, 0)));
  for (int32_t i = 0; i < s.code_count; ++i) {
    uint32_t entry = 0;
    CheckSpan span;
    uint64_t start = 0;
    if (!CodeLoad_CodeEntryOffset(i, &entry) || !CodeLoad_ReadU32(entry, &span.name_ref) ||
        !EntryBytecode(entry, &start, &span.length)) {
      return i;
    }
    if (span.length <= 0x7FFFFFFFu && CodeLoad_Contains(start, span.length)) {
      span.code = s.base + start;
      if (s.newer_layout && !CodeLoad_ReadU32(uint64_t{entry} + 16, &span.offset)) span.offset = 0;
      *total += span.length;
    }
    spans->push_back(span);
  }
  return -1;
}

}  // namespace

void Code_ExpectCheck(uint32_t code_bytes) {
  const CodeLoadState& s = CodeLoad_State();
  if (s.compiled_code || !vm::Bytecode_CheckEnabled() || code_bytes < kParallelBytes) return;
  const int32_t helpers = HelperCount();
  if (helpers > 0) CheckHelpers::Get().Expect(helpers);
}

bool Code_CheckBytecode() {
  const CodeLoadState& s = CodeLoad_State();
  if (s.compiled_code || !vm::Bytecode_CheckEnabled()) return true;
  auto job = std::make_shared<CheckJob>();
  job->limits = vm::Bytecode_LoadedLimits();
  // The spans first, up to the first entry that does not lie inside the
  // file (its error is said only when no entry before it fails the check).
  std::vector<CheckSpan>& spans = job->spans;
  uint64_t total = 0;
  const int32_t unreadable = ReadSpans(&spans, &total);
  // Entries are checked apart from one another, on several threads when
  // there is much code; the fault said is the first entry's, as in order.
  const int32_t n = static_cast<int32_t>(spans.size());
  job->states = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(n));
  job->taken_at = std::make_unique<std::atomic<int64_t>[]>(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    job->states[static_cast<size_t>(i)].store(spans[static_cast<size_t>(i)].code != nullptr ? kFree : kPassed,
                                              std::memory_order_relaxed);
  }
  const int32_t helpers = total >= kParallelBytes ? HelperCount() : 0;
  if (helpers > 0) CheckHelpers::Get().Post(job, helpers);
  // This thread takes entries as the helpers do (checking the file's bytes
  // in place), then goes through them in order: an entry a helper still
  // has is checked here as well, so a helper the system holds back never
  // holds the load back.
  vm::BytecodeFault fault;
  auto check_here = [&](int32_t i) {
    const CheckSpan& span = spans[static_cast<size_t>(i)];
    return vm::Bytecode_Check(span.code, span.length, span.offset, job->limits, &fault);
  };
  for (;;) {
    const int32_t i = job->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= n || i > job->first_fault.load(std::memory_order_relaxed)) break;
    uint8_t expected = kFree;
    if (!job->states[static_cast<size_t>(i)].compare_exchange_strong(expected, kOwn,
                                                                      std::memory_order_acq_rel)) {
      continue;
    }
    if (!check_here(i)) {
      int32_t seen = job->first_fault.load(std::memory_order_relaxed);  // none after it is needed
      while (i < seen && !job->first_fault.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
      }
      break;
    }
    job->states[static_cast<size_t>(i)].store(kPassed, std::memory_order_relaxed);
  }
  int32_t fault_index = -1;
  for (int32_t i = 0; i < n; ++i) {
    std::atomic<uint8_t>& state = job->states[static_cast<size_t>(i)];
    uint8_t seen = kFree;
    if (fault_index >= 0) {
      // Past the fault: nothing more is checked, but no helper may start
      // reading an entry once this thread has gone on.
      state.compare_exchange_strong(seen, kOwn, std::memory_order_acq_rel);
      seen = state.load(std::memory_order_acquire);
      while (seen == kCopying) {
        std::this_thread::yield();
        seen = state.load(std::memory_order_acquire);
      }
      continue;
    }
    if (!state.compare_exchange_strong(seen, kOwn, std::memory_order_acq_rel)) {
      while (seen == kCopying) {
        std::this_thread::yield();
        seen = state.load(std::memory_order_acquire);
      }
      // A helper that runs ends its entry in about the time this thread
      // would take from when it took it: wait until then, then check the
      // entry here.
      if (seen == kCopied) {
        const size_t k = static_cast<size_t>(i);
        const int64_t give_up = job->taken_at[k].load(std::memory_order_relaxed) + 2000 +
                                4 * int64_t{spans[k].length};
        while (seen == kCopied && NowNanoseconds() < give_up) {
          seen = state.load(std::memory_order_acquire);  // (a yield would give the core away)
        }
      }
    }
    if (seen == kPassed) continue;
    // Not yet checked, still being checked by a helper, or failed (the
    // fault is found again here to be said).
    if (!check_here(i)) fault_index = i;
  }
  if (helpers > 0) CheckHelpers::Get().Done();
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

std::vector<CodeEntryBytes> Code_EntryBytes() {
  std::vector<CheckSpan> spans;
  uint64_t total = 0;
  ReadSpans(&spans, &total);
  std::vector<CodeEntryBytes> entries;
  entries.reserve(spans.size());
  for (const CheckSpan& span : spans) {
    entries.push_back(CodeEntryBytes{span.code, span.length, span.offset});
  }
  return entries;
}
