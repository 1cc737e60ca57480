// The buffer table, the buffer built-ins and the asynchronous groups.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "services/async_event.h"
#include "core/platform_helpers.h"
#include "value/builtin_registrars.h"
#include "gfx/graphics.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "io/buffer_async.h"
#include "io/buffer_table.h"
#include "io/io_roots_fixture.h"
#include "pal/files.h"
#include "pal/gpu_recording.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/convert_test_support.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"
#include "support/struct_values.h"

namespace {

using convert_test::Contains;
using convert_test::RaisedBy;

class BufferBuiltinsTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    BuiltinFunction_Clear();
    Buffer_InitFunctions();
    AsyncEvent_Reset();
    DS_ResetTables();
    Buffer_ResetTable();
    BufferAsync_Reset();
    // Relative names land in the save area of a temporary tree, which goes
    // with the test.
    roots_ = std::make_unique<io_test::IoRoots>();
    prefix_ = "iob_async_";
  }
  void TearDown() override {
    roots_.reset();
    for (RValue& v : owned_) RValue_Free(&v);
    AsyncEvent_Reset();
    DS_ResetTables();
    Buffer_ResetTable();
    BufferAsync_Reset();
    BuiltinFunction_Clear();
    ValueTest::TearDown();
  }
  RValue S(const std::string& text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text.c_str());
    owned_.push_back(v);
    return v;
  }
  static RValue N(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  static RValue Call(const char* name, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    const int32_t index = BuiltinFunction_Find(name);
    EXPECT_GE(index, 0) << name;
    BuiltinFunction_Call(index, &result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    return result;
  }
  static RValue Create(int32_t size, int32_t kind, int32_t alignment = 1) {
    return Call("buffer_create", {N(size), N(kind), N(alignment)});
  }
  static IBuffer* Of(const RValue& ref) { return Buffer_Get(RValue_RefIndex(&ref)); }
  // One asynchronous pass over the groups: each does its file work, then its
  // completion map is read and destroyed. Returns (id, status) per event.
  static std::vector<std::pair<double, double>> RunPass() {
    std::vector<std::pair<double, double>> events;
    while (CAsyncEvent* record = AsyncEvent_Head()) {
      if (record->m_pTick != nullptr) record->m_pTick(record);
      EXPECT_EQ(record->m_state.load(), kAsyncStateComplete);
      AsyncEvent_Unlink(record);
      int32_t map = -1;
      EXPECT_EQ(record->m_pProcess(record, record->m_pUserData, &map), kAsyncSubtypeSaveLoad);
      events.emplace_back(Number(map, "id"), Number(map, "status"));
      EXPECT_EQ(Number(map, "error"), 0.0);
      DS_MapDestroyIfSerial(map, DS_MapSerial(map));
      delete record;
    }
    return events;
  }
  static double Number(int32_t map, const char* key) {
    CDsMap* m = DS_Maps().Get(map);
    if (m == nullptr) return -99;
    RValue k;
    RValue_SetUndefined(&k);
    RValue_SetString(&k, key);
    const CDsMapEntry* e = m->Find(&k);
    RValue_Free(&k);
    return e != nullptr ? e->value.val : -99;
  }
  // The file a relative name of the game names in the save area.
  std::string Saved(const std::string& name) const { return roots_->Root("save") + "/" + name; }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Saved(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::unique_ptr<io_test::IoRoots> roots_;
  std::string prefix_;
  std::vector<RValue> owned_;
};

TEST_F(BufferBuiltinsTest, TableSlotsGrowAndAreReused) {
  const RValue first = Create(4, BUFFER_KIND_FIXED);
  EXPECT_EQ(RValue_GetKind(&first), VALUE_REF);
  EXPECT_EQ(RValue_RefTag(&first), kBufferRefTag);
  EXPECT_EQ(RValue_RefIndex(&first), 0);
  EXPECT_EQ(Buffer_TableCount(), 32);
  Call("buffer_delete", {first});
  const RValue again = Create(4, BUFFER_KIND_FIXED);
  EXPECT_EQ(RValue_RefIndex(&again), 0);
  for (int i = 1; i < 32; ++i) Create(1, BUFFER_KIND_GROW);
  EXPECT_EQ(Buffer_TableCount(), 32);
  IBuffer* zero = Buffer_Get(0);
  const RValue next = Create(1, BUFFER_KIND_GROW);
  EXPECT_EQ(RValue_RefIndex(&next), 32);
  EXPECT_EQ(Buffer_TableCount(), 64);
  EXPECT_EQ(Buffer_Get(0), zero) << "growth moves no slot";
}

// A new buffer takes the lowest free slot, whatever mix of deletions,
// reservations, direct fills and frees came before: checked step by step
// against a plain record of the taken slots, over 3000 steps of a fixed
// pseudo-random sequence that keeps a few hundred buffers alive (growing the
// table past its first segments), then after Buffer_FreeAll.
TEST_F(BufferBuiltinsTest, NewBuffersTakeTheLowestFreeSlot) {
  std::vector<bool> taken;
  auto lowest = [&] {
    const auto it = std::find(taken.begin(), taken.end(), false);
    return static_cast<int32_t>(it - taken.begin());
  };
  auto mark = [&](int32_t i, bool on) {
    if (static_cast<size_t>(i) >= taken.size()) taken.resize(static_cast<size_t>(i) + 1, false);
    taken[static_cast<size_t>(i)] = on;
  };
  auto pick = [&](uint32_t r, bool on) {  // a slot that is taken (on) or free within the table
    std::vector<int32_t> of;
    for (int32_t i = 0; i < Buffer_TableCount(); ++i) {
      if ((static_cast<size_t>(i) < taken.size() && taken[static_cast<size_t>(i)]) == on) of.push_back(i);
    }
    return of.empty() ? -1 : of[r % of.size()];
  };
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
  for (int step = 0; step < 3000; ++step) {
    const uint32_t r = next();
    const int live = static_cast<int>(std::count(taken.begin(), taken.end(), true));
    switch (r % 8) {
      case 0:
      case 1:
      case 2: {  // a new buffer
        const int32_t want = lowest();
        ASSERT_EQ(Buffer_Create(1, BUFFER_KIND_FIXED, 1), want) << step;
        mark(want, true);
        break;
      }
      case 3: {  // a reservation, filled later or freed
        const int32_t want = lowest();
        ASSERT_EQ(Buffer_AllocSlot(), want) << step;
        mark(want, true);
        if (next() % 2 == 0) {
          ASSERT_TRUE(Buffer_SetSlot(want, new IBuffer(1, BUFFER_KIND_FIXED, 1)));
        } else {
          ASSERT_TRUE(Buffer_SetSlot(want, nullptr));
          mark(want, false);
        }
        break;
      }
      case 4: {  // a free slot filled directly, ahead of any search
        const int32_t i = pick(next(), false);
        if (i < 0) break;
        ASSERT_TRUE(Buffer_SetSlot(i, new IBuffer(1, BUFFER_KIND_FIXED, 1)));
        mark(i, true);
        break;
      }
      case 5:
      case 6: {  // a deletion (more of them once a few hundred are alive)
        const int32_t i = pick(next(), true);
        if (i < 0) break;
        ASSERT_TRUE(Buffer_Delete(i)) << step;
        mark(i, false);
        if (live > 300) {
          const int32_t j = pick(next(), true);
          ASSERT_TRUE(Buffer_Delete(j));
          mark(j, false);
        }
        break;
      }
      default: {  // a slot emptied through Buffer_SetSlot
        const int32_t i = pick(next(), true);
        if (i < 0) break;
        ASSERT_TRUE(Buffer_SetSlot(i, nullptr));
        mark(i, false);
        EXPECT_FALSE(Buffer_Delete(i)) << "the slot is free";
        break;
      }
    }
  }
  EXPECT_GT(Buffer_TableCount(), 256);
  Buffer_FreeAll();
  EXPECT_EQ(Buffer_Create(1, BUFFER_KIND_FIXED, 1), 0);
  EXPECT_EQ(Buffer_Create(1, BUFFER_KIND_FIXED, 1), 1);
}

// Buffers made and deleted on several threads at once get distinct slots,
// and every slot freed is had again: the lowest free ones come first.
TEST_F(BufferBuiltinsTest, ThreadsCreatingAndDeletingGetDistinctSlots) {
  constexpr int kThreads = 4;
  constexpr int kEach = 400;
  std::vector<std::vector<int32_t>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&kept, t] {
      for (int i = 0; i < kEach; ++i) {
        const int32_t id = Buffer_Create(1, BUFFER_KIND_FIXED, 1);
        if (i % 2 == 0) {
          Buffer_Delete(id);
        } else {
          kept[static_cast<size_t>(t)].push_back(id);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::vector<int32_t> all;
  for (const auto& k : kept) all.insert(all.end(), k.begin(), k.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t{kThreads * kEach / 2});
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a slot given twice";
  for (int32_t id : all) EXPECT_NE(Buffer_Get(id), nullptr) << id;
  // The slots left free are taken again from the lowest.
  std::vector<int32_t> free_slots;
  for (int32_t i = 0; i <= all.back(); ++i) {
    if (!std::binary_search(all.begin(), all.end(), i)) free_slots.push_back(i);
  }
  for (int32_t want : free_slots) EXPECT_EQ(Buffer_Create(1, BUFFER_KIND_FIXED, 1), want);
  EXPECT_EQ(Buffer_Create(1, BUFFER_KIND_FIXED, 1), all.back() + 1);
}

// Readers on another thread look slots up while the table grows.
TEST_F(BufferBuiltinsTest, LookupsWhileTheTableGrows) {
  const int32_t first = Buffer_Create(1, BUFFER_KIND_FIXED, 1);
  IBuffer* b = Buffer_Get(first);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!stop.load()) {
      if (Buffer_Get(first) != b) ++wrong;
    }
  });
  for (int i = 0; i < 2000; ++i) Buffer_Create(1, BUFFER_KIND_FIXED, 1);
  stop = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Buffer_TableCount(), 2048);
}

// buffer_write against IBuffer::Write on a twin buffer, type read as
// ZZGetInt32 reads it: every kind, alignments 1 and 4, type arguments that
// truncate, wrap or are no number, values that convert oddly, writes that run
// into the end (the fixed kinds refuse, grow grows, wrap wraps), in the first
// table segment and past it. Results, positions, sizes and bytes agree.
TEST_F(BufferBuiltinsTest, WriteMatchesTheBufferItsArgumentsName) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  RValue int_type, int_value;
  RValue_SetInt32(&int_type, BUFFER_TYPE_S16);
  RValue_SetInt32(&int_value, -300);
  const std::vector<RValue> types = {N(BUFFER_TYPE_U8),  N(1.5),     N(BUFFER_TYPE_S16), N(BUFFER_TYPE_S32),
                                     N(BUFFER_TYPE_F32), N(9.99),    N(BUFFER_TYPE_BOOL), N(0),
                                     N(-1),              N(nan),     N(4294967297.0),     N(1e300),
                                     S("9"),             int_type};
  const std::vector<RValue> values = {N(300.7), N(-1), N(nan), N(1e20), N(-0.5), int_value};
  // The second pass fills the first segment first: its buffers take slot 32.
  for (bool far : {false, true}) {
    for (int i = 0; far && i < 32; ++i) Buffer_Create(1, BUFFER_KIND_FIXED, 1);
    for (int32_t kind : {BUFFER_KIND_FIXED, BUFFER_KIND_GROW, BUFFER_KIND_WRAP, BUFFER_KIND_FAST, BUFFER_KIND_VBUFFER}) {
      for (int32_t alignment : {1, 4}) {
        for (size_t t = 0; t < types.size(); ++t) {
          SCOPED_TRACE(testing::Message() << "kind " << kind << " alignment " << alignment << " type " << t
                                          << (far ? " past the first segment" : ""));
          const RValue ref = Create(11, kind, alignment);
          ASSERT_EQ(RValue_RefIndex(&ref), far ? 32 : 0);
          std::unique_ptr<IBuffer> twin(kind == BUFFER_KIND_FAST ? new Buffer_Fast(11, alignment)
                                                                 : new IBuffer(11, kind, alignment));
          RValue type_args[1] = {types[t]};
          const int32_t type = ZZGetInt32(type_args, 0);
          IBuffer* b = Of(ref);
          for (int round = 0; round < 3; ++round) {
            for (size_t v = 0; v < values.size(); ++v) {
              RValue r;
              int32_t code = 0;
              const std::string raised = RaisedBy([&] { r = Call("buffer_write", {ref, types[t], values[v]}); });
              const std::string twin_raised = RaisedBy([&] { code = twin->Write(type, &values[v]); });
              ASSERT_EQ(RValue_GetKind(&r), VALUE_REAL);
              EXPECT_EQ(r.val, code) << "round " << round << " value " << v;
              EXPECT_EQ(raised.empty(), twin_raised.empty()) << raised << " / " << twin_raised;
              ASSERT_EQ(b->Tell(), twin->Tell()) << "round " << round << " value " << v;
              ASSERT_EQ(b->Size(), twin->Size()) << "round " << round << " value " << v;
              EXPECT_EQ(b->UsedSize(), twin->UsedSize()) << "round " << round << " value " << v;
              EXPECT_EQ(std::memcmp(b->DataPtr(), twin->DataPtr(), b->Size()), 0) << "round " << round << " value " << v;
            }
          }
          Call("buffer_delete", {ref});
        }
      }
    }
  }
}

TEST_F(BufferBuiltinsTest, CreateRefusals) {
  const struct {
    double size, kind, alignment;
    const char* message;
  } cases[] = {
      {8, BUFFER_KIND_FIXED, 0, "buffer_create: Illegal alignment size 0"},
      {8, BUFFER_KIND_FIXED, 1025, "buffer_create: Illegal alignment size 1025"},
      {-1, BUFFER_KIND_FIXED, 1, "buffer_create: Illegal size -1"},
      {8, 7, 1, "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
                "buffer_vbuffer"},
      {0, BUFFER_KIND_WRAP, 1, "buffer_create: Illegal size 0"},
      // Past the 32-bit range: no 8-byte buffer (the low word of 2^32 + 8),
      // no alignment 1 (that of 2^32 + 1).
      {4294967304.0, BUFFER_KIND_FIXED, 1, "buffer_create: Illegal size 4294967304"},
      {2147483648.0, BUFFER_KIND_FIXED, 1, "buffer_create: Illegal size 2147483648"},
      {1e300, BUFFER_KIND_GROW, 1, "buffer_create: Illegal size 9223372036854775807"},
      {-4294967288.0, BUFFER_KIND_FIXED, 1, "buffer_create: Illegal size -4294967288"},
      {std::numeric_limits<double>::quiet_NaN(), BUFFER_KIND_FIXED, 1, "buffer_create: Illegal size -1"},
      {8, BUFFER_KIND_FIXED, 4294967297.0, "buffer_create: Illegal alignment size 2147483647"},
  };
  for (const auto& c : cases) {
    RValue r;
    const std::string raised =
        RaisedBy([&] { r = Call("buffer_create", {N(c.size), N(c.kind), N(c.alignment)}); });
    EXPECT_TRUE(Contains(raised, c.message)) << c.message << ": " << raised;
  }
  EXPECT_EQ(Buffer_Get(0), nullptr) << "no slot is left taken";
}

// Ids, offsets, sizes and counts past the 32-bit range, infinities and NaN
// never stand for the small number of their low word: each call on a 4-byte
// buffer holding 10 20 30 40 either reports or leaves the bytes alone, as
// the table says. (2^32 + k keeps a low word of k.)
TEST_F(BufferBuiltinsTest, NumbersPastTheIntegerRangeNameNoSmallOne) {
  const RValue b = Create(4, BUFFER_KIND_FIXED);
  const RValue other = Create(4, BUFFER_KIND_FIXED);
  const double id = RValue_RefIndex(&b);
  const double other_id = RValue_RefIndex(&other);
  const double two32 = 4294967296.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto bytes = [](const RValue& buffer) {
    const IBuffer* x = Of(buffer);
    return std::vector<uint8_t>(x->DataPtr(), x->DataPtr() + x->Size());
  };
  const struct {
    const char* what;
    const char* name;
    std::vector<double> args;  // after the buffer (the first argument is b unless `by_id`)
    bool by_id;                // the first argument is args[0] itself
    const char* message;       // "" when nothing is reported
    double result;             // the number result, NaN for undefined, ignored when a message is wanted
  } cases[] = {
      {"peek at 2^32 + 1", "buffer_peek", {two32 + 1, BUFFER_TYPE_U8}, false, "", nan},
      {"peek at -2^32 + 1", "buffer_peek", {1 - two32, BUFFER_TYPE_U8}, false, "", nan},
      {"peek at NaN", "buffer_peek", {nan, BUFFER_TYPE_U8}, false, "", nan},
      {"peek at infinity", "buffer_peek", {inf, BUFFER_TYPE_U8}, false, "", nan},
      {"poke at 2^32 + 1", "buffer_poke", {two32 + 1, BUFFER_TYPE_U8, 99}, false, "", nan},
      {"poke at -infinity", "buffer_poke", {-inf, BUFFER_TYPE_U8, 99}, false, "", nan},
      {"seek to 2^32 + 1", "buffer_seek", {BUFFER_SEEK_START, two32 + 1}, false, "", 2147483647},
      {"seek to NaN", "buffer_seek", {BUFFER_SEEK_START, nan}, false, "", 0},
      {"fill from 2^32", "buffer_fill", {two32, BUFFER_TYPE_U8, 7, 4}, false, "", nan},
      {"fill from NaN", "buffer_fill", {nan, BUFFER_TYPE_U8, 7, 4}, false, "", nan},
      {"resize to 2^32 + 4", "buffer_resize", {two32 + 4}, false, "buffer_resize: Illegal size 4294967300", 0},
      {"resize to NaN", "buffer_resize", {nan}, false, "buffer_resize: Illegal size -1", 0},
      {"used size -2^32 + 2", "buffer_set_used_size", {2 - two32}, false,
       "Illegal size passed to buffer_set_used_size -4294967294", 0},
      {"the id 2^32 + id", "buffer_tell", {two32 + id}, true, "invalid reference to (buffer) - requested 2147483647", 0},
      {"the id -2^32 + id", "buffer_tell", {id - two32}, true, "invalid reference to (buffer) - requested -2147483648",
       0},
      {"the id NaN", "buffer_get_size", {nan}, true, "invalid reference to (buffer) - requested -2147483648", 0},
      {"exists 2^32 + id", "buffer_exists", {two32 + id}, true, "", 0},
      {"copy from 2^32", "buffer_copy", {two32, 4, other_id, 0}, false, "", 0},
      {"copy stride from the id 2^32 + id", "buffer_copy_stride",
       {two32 + id, 0, 1, 1, 1, other_id, 0, 1}, true, "Illegal Source Buffer Index 2147483647", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Call("buffer_poke", {b, N(0), N(BUFFER_TYPE_U32), N(0x281E140A)});  // 10 20 30 40
    Call("buffer_poke", {other, N(0), N(BUFFER_TYPE_U32), N(0)});
    std::vector<RValue> args;
    if (!c.by_id) args.push_back(b);
    for (double d : c.args) args.push_back(N(d));
    RValue r;
    RValue_SetUndefined(&r);
    const std::string raised = RaisedBy([&] { r = Call(c.name, args); });
    if (c.message[0] != '\0') {
      EXPECT_TRUE(Contains(raised, c.message)) << raised;
    } else {
      EXPECT_EQ(raised, "");
      if (std::isnan(c.result)) {
        EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
      } else {
        EXPECT_EQ(r.val, c.result);
      }
    }
    EXPECT_EQ(bytes(b), (std::vector<uint8_t>{10, 20, 30, 40}));
    EXPECT_EQ(bytes(other), (std::vector<uint8_t>{0, 0, 0, 0}));
  }
}

TEST_F(BufferBuiltinsTest, ArgumentChecksAndQuietQueries) {
  const RValue b = Create(4, BUFFER_KIND_FIXED);
  RValue surface;
  RValue_SetRef(&surface, 0x08000004, 0);
  EXPECT_EQ(Call("buffer_exists", {surface}).val, 0.0);
  EXPECT_EQ(Call("buffer_exists", {b}).val, 1.0);
  EXPECT_EQ(Call("buffer_exists", {N(5)}).val, 0.0);
  RValue array = ArrayOf({1.0});
  EXPECT_EQ(RaisedBy([&] { EXPECT_EQ(Call("buffer_get_type", {array}).val, -1.0); }), "");
  EXPECT_EQ(Call("buffer_get_alignment", {b}).val, 1.0);
  std::string raised = RaisedBy([&] { Call("buffer_tell", {surface}); });
  EXPECT_TRUE(Contains(raised, "argument 1 incorrect type (surface) expecting a buffer")) << raised;
  raised = RaisedBy([&] { Call("buffer_tell", {N(40)}); });
  EXPECT_TRUE(Contains(raised, "invalid reference to (buffer) - requested 40 max is 32")) << raised;
  raised = RaisedBy([&] { Call("buffer_tell", {N(3)}); });
  EXPECT_TRUE(Contains(raised, "Illegal Buffer Index 3")) << raised;
  // buffer_write and buffer_read read a live buffer's reference in line; every
  // other first argument gets the same checks and messages.
  const RValue gone = Create(4, BUFFER_KIND_FIXED);
  Call("buffer_delete", {gone});
  RValue reserved;
  RValue_SetRef(&reserved, kBufferRefTag, Buffer_AllocSlot());
  RValue past;
  RValue_SetRef(&past, kBufferRefTag, 40);
  const struct {
    RValue buffer;
    const char* message;
  } refused[] = {{surface, "argument 1 incorrect type (surface) expecting a buffer"},
                 {N(40), "invalid reference to (buffer) - requested 40 max is 32"},
                 {past, "invalid reference to (buffer) - requested 40 max is 32"},
                 {gone, "Illegal Buffer Index"},
                 {reserved, "Illegal Buffer Index"}};
  for (const auto& c : refused) {
    raised = RaisedBy([&] { EXPECT_EQ(Call("buffer_write", {c.buffer, N(BUFFER_TYPE_U8), N(1)}).val, -1.0); });
    EXPECT_TRUE(Contains(raised, c.message)) << raised;
    raised = RaisedBy([&] { EXPECT_EQ(Call("buffer_read", {c.buffer, N(BUFFER_TYPE_U8)}).val, 0.0); });
    EXPECT_TRUE(Contains(raised, c.message)) << raised;
  }
  raised = RaisedBy([&] { EXPECT_EQ(Call("buffer_write", {b, N(BUFFER_TYPE_U8)}).val, -1.0); });
  EXPECT_TRUE(Contains(raised, "buffer_write() - wrong number of arguments")) << raised;
  EXPECT_EQ(Of(b)->Tell(), 0u);
  EXPECT_EQ(Call("buffer_write", {N(RValue_RefIndex(&b)), N(BUFFER_TYPE_U8), N(7)}).val, 0.0) << "a number index";
  Call("buffer_seek", {b, N(BUFFER_SEEK_START), N(0)});
  EXPECT_EQ(Call("buffer_read", {N(RValue_RefIndex(&b)), N(BUFFER_TYPE_U8)}).v32, 7);
  raised = RaisedBy([&] { Call("buffer_read", {b, N(BUFFER_TYPE_F64)}); });
  EXPECT_TRUE(Contains(raised, "Attempting to read from outside the buffer, returning 0")) << raised;
  EXPECT_EQ(Call("buffer_sizeof", {N(11)}).val, 0.0);
  EXPECT_EQ(Call("buffer_sizeof", {N(9)}).val, 8.0);
  // buffer_set_used_size only raises the used size.
  IBuffer* g = Of(Create(16, BUFFER_KIND_FIXED));
  g->RaiseUsedSize(10);
  RValue gref;
  RValue_SetRef(&gref, kBufferRefTag, 1);
  Call("buffer_set_used_size", {gref, N(3)});
  EXPECT_EQ(g->UsedSize(), 10u);
  Drop(&array);
}

// The slots no live buffer holds, in the first segment and past it, and a
// table dropped back to no capacity: buffer_write and buffer_read refuse with
// the checked path's messages. A buffer resized smaller or larger writes u8
// and f64 up to its new end exactly as Write does (a write past the new end
// is refused, nothing outside the block written).
TEST_F(BufferBuiltinsTest, EmptySlotsRefuseAndWritesFollowAResize) {
  for (int i = 0; i < 33; ++i) Create(1, BUFFER_KIND_FIXED);
  RValue reserved;
  RValue_SetRef(&reserved, kBufferRefTag, Buffer_AllocSlot());
  ASSERT_EQ(RValue_RefIndex(&reserved), 33);
  const RValue gone = Create(4, BUFFER_KIND_FIXED);
  ASSERT_EQ(RValue_RefIndex(&gone), 34);
  Call("buffer_delete", {gone});
  RValue never;
  RValue_SetRef(&never, kBufferRefTag, 40);
  for (const RValue& ref : {gone, reserved, never}) {
    for (double type : {1.0, 9.0, 5.0}) {
      const std::string expected = "Illegal Buffer Index " + std::to_string(RValue_RefIndex(&ref));
      std::string raised = RaisedBy([&] { EXPECT_EQ(Call("buffer_write", {ref, N(type), N(1)}).val, -1.0); });
      EXPECT_TRUE(Contains(raised, expected)) << raised;
      raised = RaisedBy([&] { Call("buffer_read", {ref, N(type)}); });
      EXPECT_TRUE(Contains(raised, expected)) << raised;
    }
  }

  for (int32_t alignment : {1, 8}) {
    for (int64_t new_size : {int64_t{5}, int64_t{21}}) {
      SCOPED_TRACE(testing::Message() << "alignment " << alignment << " resized to " << new_size);
      const RValue ref = Create(16, BUFFER_KIND_FIXED, alignment);
      IBuffer* b = Of(ref);
      IBuffer twin(16, BUFFER_KIND_FIXED, alignment);
      Call("buffer_resize", {ref, N(static_cast<double>(new_size))});
      ASSERT_TRUE(twin.Resize(new_size));
      for (int round = 0; round < 12; ++round) {
        const int32_t type = round % 3 == 2 ? BUFFER_TYPE_F64 : BUFFER_TYPE_U8;
        const RValue value = N(round + 0.25);
        RValue r;
        int32_t code = 0;
        const std::string raised = RaisedBy([&] { r = Call("buffer_write", {ref, N(type), value}); });
        const std::string twin_raised = RaisedBy([&] { code = twin.Write(type, &value); });
        EXPECT_EQ(r.val, code) << "round " << round;
        EXPECT_EQ(raised, twin_raised) << "round " << round;
        ASSERT_EQ(b->Tell(), twin.Tell()) << "round " << round;
        ASSERT_EQ(b->Size(), twin.Size()) << "round " << round;
        EXPECT_EQ(b->UsedSize(), twin.UsedSize()) << "round " << round;
        EXPECT_EQ(std::memcmp(b->DataPtr(), twin.DataPtr(), b->Size()), 0) << "round " << round;
      }
      Call("buffer_delete", {ref});
    }
  }

  Buffer_ResetTable();
  const RValue first = Create(4, BUFFER_KIND_FIXED);
  ASSERT_EQ(RValue_RefIndex(&first), 0);
  EXPECT_EQ(Call("buffer_write", {first, N(1), N(1)}).val, 0.0);
  Buffer_ResetTable();
  const std::string raised = RaisedBy([&] { EXPECT_EQ(Call("buffer_write", {first, N(1), N(1)}).val, -1.0); });
  EXPECT_TRUE(Contains(raised, "invalid reference to (buffer) - requested 0 max is 0")) << raised;
}

TEST_F(BufferBuiltinsTest, WriteReadCopyAndCompressThroughTheBuiltins) {
  const RValue a = Create(8, BUFFER_KIND_GROW);
  const RValue b = Create(8, BUFFER_KIND_FIXED);
  EXPECT_EQ(Call("buffer_write", {a, N(BUFFER_TYPE_TEXT), S("hello")}).val, 0.0);
  EXPECT_EQ(Call("buffer_write", {b, N(BUFFER_TYPE_F64), N(1)}).val, 0.0);
  EXPECT_EQ(Call("buffer_write", {b, N(BUFFER_TYPE_U8), N(1)}).val, -2.0);
  Call("buffer_copy", {a, N(1), N(3), b, N(2)});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Of(b)->DataPtr()) + 2, 3), "ell");
  EXPECT_TRUE(Contains(RaisedBy([&] { Call("buffer_copy", {a, N(0), N(1), a, N(0)}); }),
                       "Source and Destination buffers can't be the same"));
  // Strided copy from a fixed source stops at its end.
  const RValue c = Create(0, BUFFER_KIND_GROW);
  Call("buffer_copy_stride", {a, N(0), N(2), N(2), N(10), c, N(0), N(3)});
  // Rows 0..3 fit the 8-byte source; row 3 ends at destination byte 10.
  EXPECT_EQ(Of(c)->UsedSize(), 11u);
  EXPECT_EQ(Of(c)->DataPtr()[3], 'l');

  const RValue packed = Call("buffer_compress", {a, N(0), N(-1)});
  ASSERT_EQ(RValue_GetKind(&packed), VALUE_REF);
  EXPECT_EQ(Of(packed)->Tell(), 0u);
  const RValue back = Call("buffer_decompress", {packed});
  ASSERT_EQ(RValue_GetKind(&back), VALUE_REF);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Of(back)->DataPtr()), Of(back)->UsedSize()), "hello");
  EXPECT_EQ(Call("buffer_get_type", {back}).val, BUFFER_KIND_GROW);
  // A fast source gives a fast result positioned at its end.
  const RValue fast = Create(5, BUFFER_KIND_FAST);
  for (int i = 0; i < 5; ++i) Call("buffer_write", {fast, N(1), N('a' + i)});
  const RValue fastPacked = Call("buffer_compress", {fast, N(0), N(-1)});
  EXPECT_EQ(Of(fastPacked)->Kind(), BUFFER_KIND_FAST);
  EXPECT_EQ(Of(fastPacked)->Tell(), Of(fastPacked)->Size());
  // Garbage: -1 and the message on the console.
  EXPECT_EQ(Call("buffer_decompress", {b}).val, -1.0);
  EXPECT_TRUE(Reported("inflate failed with error:"));
  EXPECT_EQ(Call("buffer_base64_decode", {S("")}).val, -1.0);
  const RValue decoded = Call("buffer_base64_decode", {S("QUJD")});
  EXPECT_EQ(Of(decoded)->UsedSize(), 3u);
  EXPECT_EQ(Call("buffer_crc32", {decoded, N(0), N(-1)}).val, static_cast<double>(~0xA3830348u));
}

TEST_F(BufferBuiltinsTest, SaveReportsFailureAndLoadReadsBack) {
  const RValue a = Create(4, BUFFER_KIND_FIXED);
  Call("buffer_write", {a, N(BUFFER_TYPE_S32), N(0x01020304)});
  const std::string path = prefix_ + "save.bin";
  EXPECT_EQ(Call("buffer_save", {a, S(path)}).val, 0.0);
  EXPECT_EQ(ReadFile(path), std::string("\x04\x03\x02\x01", 4));
  const RValue loaded = Call("buffer_load", {S(path)});
  ASSERT_EQ(RValue_GetKind(&loaded), VALUE_REF);
  EXPECT_EQ(Of(loaded)->UsedSize(), 4u);
  // A folder of that name cannot be written as a file.
  const std::string folder = prefix_ + "folder";
  pal::Files_MakeDirectory(Saved(folder).c_str());
  EXPECT_EQ(Call("buffer_save", {a, S(folder)}).val, -1.0);
  EXPECT_TRUE(Reported("Failed to write file"));
  EXPECT_EQ(Call("buffer_load", {S(prefix_ + "missing.bin")}).val, -1.0);
  EXPECT_TRUE(Reported("Failed to open file"));
  EXPECT_EQ(Call("buffer_load", {S("https://example.invalid/x")}).val, -1.0);
}

// A surface on a recording device, and the back end reset afterwards so no
// table keeps the test's device or textures.
struct BufferTestSurfaceDevice {
  BufferTestSurfaceDevice() {
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateRecording(); });
    GR_D3D_Init(0, 16, 16);
  }
  ~BufferTestSurfaceDevice() {
    GR_Surface_FreeAll();
    GR_Texture_FreeAllWithBackends();
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
  }
};

TEST_F(BufferBuiltinsTest, SurfacePixelsInAndOut) {
  BufferTestSurfaceDevice device;
  ASSERT_TRUE(Graphics::HasDevice());
  const int32_t surface = GR_Surface_Create(2, 2, -1, 6);
  ASSERT_GE(surface, 0);
  const RValue b = Create(16, BUFFER_KIND_FIXED);
  for (int i = 0; i < 16; ++i) Of(b)->DataPtr()[i] = static_cast<uint8_t>(i + 1);
  const RValue shortOne = Create(15, BUFFER_KIND_FIXED);
  Call("buffer_set_surface", {shortOne, N(surface), N(0)});
  const RValue out = Create(0, BUFFER_KIND_GROW);
  Call("buffer_get_surface", {out, N(surface), N(0)});
  EXPECT_EQ(Of(out)->UsedSize(), 16u);
  EXPECT_EQ(Of(out)->DataPtr()[0], 0) << "one byte short does nothing";
  Call("buffer_set_surface", {b, N(surface), N(0)});
  Call("buffer_get_surface", {out, N(surface), N(0)});
  EXPECT_EQ(std::vector<uint8_t>(Of(out)->DataPtr(), Of(out)->DataPtr() + 16),
            std::vector<uint8_t>(Of(b)->DataPtr(), Of(b)->DataPtr() + 16));
  EXPECT_TRUE(Contains(RaisedBy([&] { Call("buffer_get_surface", {out, N(surface + 5), N(0)}); }),
                       "surface does not exist"));
}

// A save without a group goes to "default"; a named group writes every entry
// under its folder and fires one event.
TEST_F(BufferBuiltinsTest, AsyncSaveFolderLayoutAndOneEventPerGroup) {
  const RValue a = Create(3, BUFFER_KIND_FIXED);
  Call("buffer_write", {a, N(BUFFER_TYPE_TEXT), S("abc")});
  const RValue id = Call("buffer_save_async", {a, S(prefix_ + "save.dat"), N(0), N(-1)});
  EXPECT_GE(id.val, 0.0);
  EXPECT_EQ(AsyncEvent_Count(), 1);
  std::vector<std::pair<double, double>> events = RunPass();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, id.val);
  EXPECT_EQ(events[0].second, 1.0);
  EXPECT_EQ(ReadFile("default/" + prefix_ + "save.dat"), "abc");

  const std::string group = prefix_ + "level2";
  Call("buffer_async_group_begin", {S(group)});
  EXPECT_EQ(Call("buffer_save_async", {a, S("one.dat"), N(0), N(1)}).val, -1.0);
  EXPECT_EQ(Call("buffer_save_async", {a, S("two.dat"), N(1), N(-1)}).val, -1.0);
  EXPECT_EQ(AsyncEvent_Count(), 0);
  const RValue groupId = Call("buffer_async_group_end", {});
  EXPECT_EQ(AsyncEvent_Count(), 1);
  events = RunPass();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, groupId.val);
  EXPECT_EQ(ReadFile(group + "/one.dat"), "a");
  EXPECT_EQ(ReadFile(group + "/two.dat"), "bc");
}

TEST_F(BufferBuiltinsTest, AsyncGroupErrorsAndLoads) {
  const RValue a = Create(3, BUFFER_KIND_FIXED);
  EXPECT_TRUE(Contains(RaisedBy([&] { Call("buffer_async_group_begin", {S("a b")}); }),
                       "Group name should not contain whitespace or slash characters."));
  EXPECT_TRUE(Contains(RaisedBy([&] { Call("buffer_async_group_end", {}); }), "no matching buffer_group_begin"));
  const std::string group = prefix_ + "mixed";
  Call("buffer_async_group_begin", {S(group)});
  EXPECT_TRUE(Contains(RaisedBy([&] { Call("buffer_async_group_begin", {S("x")}); }),
                       "only one buffer group at a time"));
  EXPECT_TRUE(Contains(RaisedBy([&] { Call("buffer_async_group_end", {}); }), "no content in group to save"));
  Call("buffer_save_async", {a, S("s.dat"), N(0), N(-1)});
  EXPECT_TRUE(Contains(RaisedBy([&] { Call("buffer_load_async", {a, S("s.dat"), N(0), N(-1)}); }),
                       "mixing async save and loads in the same group"));
  Call("buffer_async_group_end", {});
  RunPass();

  // A load of a missing file: status 0, the buffer unchanged; a 4-byte file
  // into a fixed buffer of 3 at offset 1 takes 2; delete waits for the load.
  const std::string file = prefix_ + "four.bin";
  std::ofstream(Saved(file), std::ios::binary) << "WXYZ";
  Call("buffer_load_async", {a, S(prefix_ + "none.bin"), N(0), N(10)});
  std::vector<std::pair<double, double>> events = RunPass();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, 0.0);
  EXPECT_EQ(Of(a)->DataPtr()[0], 0);
  Call("buffer_load_async", {a, S(file), N(1), N(10)});
  EXPECT_TRUE(Contains(RaisedBy([&] { Call("buffer_delete", {a}); }), "Cannot delete buffer, it's in use by 1 others"));
  events = RunPass();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, 1.0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Of(a)->DataPtr()), 3), std::string("\0WX", 3));
  Call("buffer_delete", {a});
  EXPECT_EQ(Buffer_Get(RValue_RefIndex(&a)), nullptr);
}

TEST_F(BufferBuiltinsTest, GroupOptions) {
  EXPECT_EQ(Call("buffer_async_group_option", {S("subtitle"), S("x")}).val, 1.0);
  EXPECT_EQ(Call("buffer_async_group_option", {S("savepadindex"), N(2)}).val, 0.0);
  EXPECT_EQ(Call("buffer_async_group_option", {S("frobnicate"), N(2)}).val, 0.0);
  EXPECT_TRUE(Reported("unknown option frobnicate passed to F_BUFFER_Async_Group_Option"));
  // temprloc never opens a folder outside the save, temporary and cache
  // folders, nor one reached through "..".
  const struct {
    const char* path;
    bool allowed;
  } cases[] = {{"/etc", false}, {"/", false}, {"", false}, {"../x", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(BufferAsync_TempLocationAllowed(c.path), c.allowed) << c.path;
    EXPECT_EQ(Call("buffer_async_group_option", {S("temprloc"), S(c.path)}).val, 0.0);
  }
  Platform_CreateTempDirectory();
  const char* temp = Platform_GetTempDirectory();
  ASSERT_NE(temp, nullptr);
  EXPECT_TRUE(BufferAsync_TempLocationAllowed((std::string(temp) + "/inner").c_str()));
  EXPECT_FALSE(BufferAsync_TempLocationAllowed((std::string(temp) + "/../escape").c_str()));
  std::string sibling = temp;
  while (!sibling.empty() && sibling.back() == '/') sibling.pop_back();
  EXPECT_FALSE(BufferAsync_TempLocationAllowed((sibling + "x/inner").c_str()));
  Platform_DeleteTempDirectory();
}

// buffer_load_async of files the game ships: a bundle file loads alone (a
// copy in the save area wins), a group's load falls back to the name alone,
// and a group of several loads that touches the bundle is refused with the
// pending counts given back.
TEST_F(BufferBuiltinsTest, AsyncLoadsFromTheBundle) {
  io_test::IoRoots::Write(roots_->Root("game/levels/one.bin"), "BUNDLE1");
  io_test::IoRoots::Write(roots_->Root("game/solo.bin"), "SOLO");
  io_test::IoRoots::Write(roots_->Root("game/other.bin"), "OTHER");
  const auto bytes = [](const RValue& b) {
    IBuffer* buffer = Of(b);
    return std::string(reinterpret_cast<const char*>(buffer->DataPtr()), buffer->Size());
  };

  const RValue grow = Create(0, BUFFER_KIND_GROW);
  const RValue id = Call("buffer_load_async", {grow, S("levels/one.bin"), N(0), N(-1)});
  std::vector<std::pair<double, double>> events = RunPass();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(id.val, 1.0));
  EXPECT_EQ(bytes(grow), "BUNDLE1");

  // The save area's copy of a name comes first.
  io_test::IoRoots::Write(Saved("levels/one.bin"), "SAVED");
  const RValue second = Create(0, BUFFER_KIND_GROW);
  Call("buffer_load_async", {second, S("levels/one.bin"), N(0), N(-1)});
  events = RunPass();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, 1.0);
  EXPECT_EQ(bytes(second), "SAVED");

  // In a group the name is first looked up beneath the group's name, then
  // alone; one bundle file makes a group of its own.
  const RValue fixed = Create(6, BUFFER_KIND_FIXED);
  Call("buffer_async_group_begin", {S(prefix_ + "grp")});
  Call("buffer_load_async", {fixed, S("solo.bin"), N(2), N(-1)});
  Call("buffer_async_group_end", {});
  events = RunPass();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, 1.0);
  EXPECT_EQ(bytes(fixed), std::string("\0\0SOLO", 6));

  // Two loads, one of them from the bundle: refused, nothing queued, and
  // both buffers may be deleted at once (their pending loads given back).
  const RValue a = Create(0, BUFFER_KIND_GROW);
  const RValue b = Create(0, BUFFER_KIND_GROW);
  Call("buffer_async_group_begin", {S(prefix_ + "mix")});
  Call("buffer_load_async", {a, S("other.bin"), N(0), N(-1)});
  Call("buffer_load_async", {b, S("levels/one.bin"), N(0), N(-1)});
  EXPECT_TRUE(Contains(RaisedBy([&] { Call("buffer_async_group_end", {}); }),
                       "Do not mix buffer loads from bundle and savedata in one group."));
  EXPECT_EQ(AsyncEvent_Count(), 0);
  for (const RValue& r : {a, b}) {
    EXPECT_EQ(RaisedBy([&] { Call("buffer_delete", {r}); }), "");
    EXPECT_EQ(Buffer_Get(RValue_RefIndex(&r)), nullptr);
  }
  // A load never writes the bundle.
  EXPECT_EQ(io_test::IoRoots::Read(roots_->Root("game/levels/one.bin")), "BUNDLE1");
}

// buffer_copy_stride walks count passes of size bytes, each byte going where
// the last write puts it. Counts far beyond what the buffers hold (passes
// that write the same destination bytes again, a wrap destination lapped
// within one pass) end at once with the bytes of the whole walk.
TEST_F(BufferBuiltinsTest, CopyStrideOfHugeCountsEndsWithTheWholeWalksBytes) {
  // The walk as written out: byte j of pass i from source offset + i x
  // source stride + j to destination offset + i x destination stride + j,
  // a wrap side taking positions modulo its size, any other side ending the
  // copy at the first byte outside it.
  struct Side {
    int32_t size, kind;
  };
  auto walk = [](std::vector<uint8_t> src, bool swrap, std::vector<uint8_t>* dst, bool dwrap, int64_t so,
                 int64_t size, int64_t sstride, int64_t count, int64_t dof, int64_t dstride) {
    const auto ss = static_cast<int64_t>(src.size()), ds = static_cast<int64_t>(dst->size());
    int64_t used = 0;
    for (int64_t i = 0; i < count; ++i) {
      for (int64_t j = 0; j < size; ++j) {
        int64_t s = so + i * sstride + j, d = dof + i * dstride + j;
        if (s < 0 || s >= ss) {
          if (!swrap) return used;
          s = ((s % ss) + ss) % ss;
        }
        if (d < 0 || d >= ds) {
          if (!dwrap) return used;
          d = ((d % ds) + ds) % ds;
        }
        (*dst)[static_cast<size_t>(d)] = src[static_cast<size_t>(s)];
        used = std::max(used, d + 1);
      }
    }
    return used;
  };
  const struct {
    Side src, dst;
    int64_t so, size, sstride, count, dof, dstride;
  } cases[] = {
      // Walks short enough to write out.
      {{7, BUFFER_KIND_WRAP}, {5, BUFFER_KIND_WRAP}, 3, 4, 2, 40, 1, 3},
      {{7, BUFFER_KIND_WRAP}, {6, BUFFER_KIND_WRAP}, 0, 13, 5, 30, 2, 4},
      {{6, BUFFER_KIND_WRAP}, {16, BUFFER_KIND_FIXED}, 1, 3, 1, 50, 0, 2},
      {{16, BUFFER_KIND_FIXED}, {5, BUFFER_KIND_WRAP}, 2, 3, 1, 50, 4, 2},
      {{16, BUFFER_KIND_FIXED}, {16, BUFFER_KIND_FIXED}, 10, 4, -3, 50, 0, 1},
      {{16, BUFFER_KIND_FIXED}, {16, BUFFER_KIND_FIXED}, 0, 16, 0, 50, 0, 0},
      {{16, BUFFER_KIND_FIXED}, {9, BUFFER_KIND_WRAP}, 0, 12, 0, 50, 3, 5},
      {{5, BUFFER_KIND_WRAP}, {8, BUFFER_KIND_FIXED}, 0, 3, 1, 50, 7, 0},
      {{5, BUFFER_KIND_WRAP}, {8, BUFFER_KIND_FIXED}, 4, 3, 2, 50, 6, -1},
      // Counts no walk can be written out for.
      {{3, BUFFER_KIND_WRAP}, {4, BUFFER_KIND_WRAP}, 0, 5, 1, 0x7FFFFFFF, 0, 0},
      {{16, BUFFER_KIND_FIXED}, {16, BUFFER_KIND_FIXED}, 0, 16, 0, 0x7FFFFFFF, 0, 0},
      {{7, BUFFER_KIND_WRAP}, {9, BUFFER_KIND_WRAP}, 2, 0x7FFFFFFF, 3, 0x7FFFFFFF, 5, 6},
      {{7, BUFFER_KIND_WRAP}, {16, BUFFER_KIND_FIXED}, 0, 8, 3, 0x7FFFFFFF, 4, 0},
      {{16, BUFFER_KIND_FIXED}, {9, BUFFER_KIND_WRAP}, 0, 4, 1, 0x7FFFFFFF, 0, 2},
  };
  for (const auto& c : cases) {
    const RValue src = Create(c.src.size, c.src.kind);
    const RValue dst = Create(c.dst.size, c.dst.kind);
    std::vector<uint8_t> bytes(static_cast<size_t>(c.src.size));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    std::memcpy(Of(src)->DataPtr(), bytes.data(), bytes.size());
    std::vector<uint8_t> expected(static_cast<size_t>(c.dst.size), 0);
    int64_t used = 0;
    if (c.count <= 50) {
      used = walk(bytes, c.src.kind == BUFFER_KIND_WRAP, &expected, c.dst.kind == BUFFER_KIND_WRAP, c.so, c.size,
                  c.sstride, c.count, c.dof, c.dstride);
    } else {
      // The walk of these from the last passes that reach each byte, which
      // repeat those before them.
      const int64_t last = c.count - 1;
      if (c.src.size == 3) {
        expected = {2, 2, 3, 1};  // the last pass reads 1 2 3 1 2 into 0 1 2 3 0
      } else if (c.src.size == 16 && c.dst.size == 16) {
        expected = bytes;
      } else if (c.src.size == 7 && c.dst.size == 9) {
        // Within the last pass only its final 9 bytes are left standing.
        for (int64_t j = c.size - 9; j < c.size; ++j) {
          expected[static_cast<size_t>((c.dof + last * c.dstride + j) % 9)] =
              bytes[static_cast<size_t>((c.so + last * c.sstride + j) % 7)];
        }
      } else if (c.src.size == 7) {
        for (int64_t j = 0; j < c.size; ++j) {
          expected[static_cast<size_t>(c.dof + j)] = bytes[static_cast<size_t>((c.so + last * c.sstride + j) % 7)];
        }
      }
      used = c.dst.kind == BUFFER_KIND_WRAP ? c.dst.size : c.dof + std::min<int64_t>(c.size, c.dst.size);
      if (c.src.kind == BUFFER_KIND_FIXED && c.dst.size == 9) {
        // The fixed source runs out within pass 13: the walk of 20 passes
        // is the whole walk.
        used = walk(bytes, false, &expected, true, c.so, c.size, c.sstride, 20, c.dof, c.dstride);
      }
    }
    Call("buffer_copy_stride", {src, N(c.so), N(c.size), N(c.sstride), N(c.count), dst, N(c.dof), N(c.dstride)});
    const std::vector<uint8_t> got(Of(dst)->DataPtr(), Of(dst)->DataPtr() + Of(dst)->Size());
    EXPECT_EQ(got, expected) << c.src.size << " -> " << c.dst.size << " count " << c.count;
    EXPECT_EQ(static_cast<int64_t>(Of(dst)->UsedSize()), used) << c.src.size << " -> " << c.dst.size;
    Call("buffer_delete", {src});
    Call("buffer_delete", {dst});
  }
  // A destination stride that moves on by less than the size: each pass
  // writes over most of the one before. Every destination byte holds the
  // byte of the last pass that reached it. A grow destination first grows
  // to hold every pass; a fixed one takes `passes` passes whole, and the
  // next one up to its end (or, starting before byte 0, nothing).
  const struct {
    int32_t dsize, dkind;
    int64_t so, size, sstride, count, dof, dstride, passes;
  } moving[] = {
      {0, BUFFER_KIND_GROW, 0, 65536, -2, 65536, 5, 4, 65536},
      {4096, BUFFER_KIND_FIXED, 3, 64, 1, 0x7FFFFFFF, 4000, -3, 1334},
      {4096, BUFFER_KIND_FIXED, 1, 300, 5, 0x7FFFFFFF, 0, 7, 543},
  };
  for (const auto& c : moving) {
    const RValue src = Create(7, BUFFER_KIND_WRAP);
    for (int i = 0; i < 7; ++i) Of(src)->DataPtr()[i] = static_cast<uint8_t>(i + 1);
    const RValue dst = Create(c.dsize, c.dkind);
    Call("buffer_copy_stride", {src, N(c.so), N(c.size), N(c.sstride), N(c.count), dst, N(c.dof), N(c.dstride)});
    const auto dsize = static_cast<int64_t>(Of(dst)->Size());
    int64_t used = 0;
    int64_t wrong = 0;
    for (int64_t q = 0; q < dsize; ++q) {
      // The last pass i with q - (dof + i x stride) in 0..size-1.
      uint8_t want = 0;
      int64_t top = c.count > c.passes ? c.passes : c.passes - 1;
      // Going forward, no pass after the last one that starts at or before q.
      if (c.dstride > 0) top = std::min(top, q >= c.dof ? (q - c.dof) / c.dstride : -1);
      for (int64_t i = top; i >= 0; --i) {
        const int64_t base = c.dof + i * c.dstride;
        const int64_t j = q - base;
        if (j < 0 || j >= c.size || (i == c.passes && base < 0)) continue;
        want = static_cast<uint8_t>(((c.so + i * c.sstride + j) % 7 + 7) % 7 + 1);
        used = q + 1;
        break;
      }
      if (Of(dst)->DataPtr()[q] != want && wrong++ < 5) {
        ADD_FAILURE() << "destination byte " << q << " is " << int{Of(dst)->DataPtr()[q]} << ", not " << int{want};
      }
    }
    EXPECT_EQ(wrong, 0) << c.dsize << " " << c.dstride;
    EXPECT_EQ(static_cast<int64_t>(Of(dst)->UsedSize()), used);
    if (c.dkind == BUFFER_KIND_GROW) {
      EXPECT_EQ(dsize, 5 + 4 * 65535 + 65536);
    }
    Call("buffer_delete", {src});
    Call("buffer_delete", {dst});
  }
  // Wrap destinations and strides of about half of them, coprime to them:
  // as many passes differ as the ring has bytes before they repeat, each
  // leaving part of a pass that the next does not write. Each byte holds the
  // latest pass that reaches it. The second ring is past 16 MiB: walked
  // forward its passes would copy about 2^46 bytes.
  const RValue src = Create(7, BUFFER_KIND_WRAP);
  for (int i = 0; i < 7; ++i) Of(src)->DataPtr()[i] = static_cast<uint8_t>(i + 1);
  const int64_t so = 2, sstride = 1, count = 0x7FFFFFFF, dof = 11;
  const int64_t big = (int64_t{1} << 24) + 1;
  const struct {
    int64_t ring, size, dstride;
  } rings[] = {
      {65536, 40000, 32767},
      {big, big / 2 + big / 4, (big + 1) / 2},
  };
  for (const auto& c : rings) {
    const RValue ring = Create(static_cast<int32_t>(c.ring), BUFFER_KIND_WRAP);
    Call("buffer_copy_stride", {src, N(so), N(c.size), N(sstride), N(count), ring, N(dof), N(c.dstride)});
    int64_t wrong = 0;
    for (int64_t q = 0; q < c.ring; ++q) {
      uint8_t want = 0;
      for (int64_t i = count - 1; i >= 0; --i) {
        const int64_t j = ((q - dof - i * c.dstride) % c.ring + c.ring) % c.ring;
        if (j >= c.size) continue;
        want = static_cast<uint8_t>((so + i * sstride + j) % 7 + 1);
        break;
      }
      if (Of(ring)->DataPtr()[q] != want && wrong++ < 5) {
        ADD_FAILURE() << "byte " << q << " of the ring of " << c.ring << " is " << int{Of(ring)->DataPtr()[q]}
                      << ", not " << int{want};
      }
    }
    EXPECT_EQ(wrong, 0) << c.ring;
    EXPECT_EQ(static_cast<int64_t>(Of(ring)->UsedSize()), c.ring);
    Call("buffer_delete", {ring});
  }
}

// ---- A text argument that runs script code -------------------------------------------

// What the toString of the text argument does while the built-in runs, and
// the text it gives.
std::function<void()> g_bufferTextAction;
std::string g_bufferText;

void BufferActingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_bufferTextAction) g_bufferTextAction();
  RValue_SetString(result, g_bufferText.c_str());
}

// The built-ins that find their buffer and then read a text argument: the
// text's toString may delete the buffer, and one that throws to a handler
// outside ends the call before the buffer is touched.
struct BufferTextCase {
  const char* name;
  std::vector<double> before;  // the arguments between the buffer and the text
  std::vector<double> rest;    // the arguments after the text
  const char* text;            // what the toString gives
};

const std::vector<BufferTextCase>& BufferTextCases() {
  static const std::vector<BufferTextCase> cases = {
      {"buffer_save", {}, {}, "iob_text_out.bin"},
      {"buffer_save_ext", {}, {0, 4}, "iob_text_out.bin"},
      {"buffer_load_ext", {}, {0}, "iob_text_in.bin"},
      {"buffer_load_partial", {}, {0, 4, 0}, "iob_text_in.bin"},
      {"buffer_base64_decode_ext", {}, {0}, "AQIDBA=="},
      {"buffer_write", {BUFFER_TYPE_STRING}, {}, "ab"},
      {"buffer_write", {BUFFER_TYPE_TEXT}, {}, "abc"},
      {"buffer_poke", {0, BUFFER_TYPE_STRING}, {}, "ab"},
      {"buffer_poke", {0, BUFFER_TYPE_TEXT}, {}, "abc"},
  };
  return cases;
}

TEST_F(BufferBuiltinsTest, ATextArgumentThatDeletesTheBufferIsReported) {
  const RValue source = Create(4, BUFFER_KIND_FIXED);
  Call("buffer_write", {source, N(BUFFER_TYPE_S32), N(0x01020304)});
  ASSERT_EQ(Call("buffer_save", {source, S("iob_text_in.bin")}).val, 0.0);
  for (const BufferTextCase& c : BufferTextCases()) {
    SCOPED_TRACE(c.name);
    const RValue b = Create(16, BUFFER_KIND_GROW);
    const int32_t index = RValue_RefIndex(&b);
    g_bufferText = c.text;
    g_bufferTextAction = [&] { Call("buffer_delete", {b}); };
    std::vector<RValue> args = {b};
    for (double d : c.before) args.push_back(N(d));
    args.push_back(StructWithToString(BufferActingToString));
    for (double d : c.rest) args.push_back(N(d));
    const std::string raised = RaisedBy([&] { Call(c.name, args); });
    g_bufferTextAction = nullptr;
    EXPECT_TRUE(Contains(raised, "Illegal Buffer Index")) << raised;
    EXPECT_EQ(Buffer_Get(index), nullptr);
  }
}

TEST_F(BufferBuiltinsTest, ATextArgumentThatThrowsLeavesTheBuffer) {
  const RValue source = Create(4, BUFFER_KIND_FIXED);
  Call("buffer_write", {source, N(BUFFER_TYPE_S32), N(0x01020304)});
  ASSERT_EQ(Call("buffer_save", {source, S("iob_text_in.bin")}).val, 0.0);
  for (const BufferTextCase& c : BufferTextCases()) {
    SCOPED_TRACE(c.name);
    const RValue b = Create(4, BUFFER_KIND_FIXED);
    g_bufferText = c.text;
    // The toString throws to a handler outside the built-in (the handler found).
    g_bufferTextAction = [] { vm::g_exception_state.handler_found = true; };
    std::vector<RValue> args = {b};
    for (double d : c.before) args.push_back(N(d));
    args.push_back(StructWithToString(BufferActingToString));
    for (double d : c.rest) args.push_back(N(d));
    const size_t used = Of(b)->UsedSize();
    // Nothing reported: the call ends before it tries the file.
    EXPECT_EQ(RaisedBy([&] { Call(c.name, args); }), "");
    g_bufferTextAction = nullptr;
    EXPECT_TRUE(Exception_HandlerFound());
    Exception_ResetState();
    const RValue first = Call("buffer_peek", {b, N(0), N(BUFFER_TYPE_S32)});
    EXPECT_EQ(ZZGetReal(&first, 0), 0.0);
    EXPECT_EQ(Of(b)->Tell(), 0u);
    EXPECT_EQ(Of(b)->UsedSize(), used);
    EXPECT_NE(access(Saved("iob_text_out.bin").c_str(), F_OK), 0);
  }
}

// ---- A number argument that runs script code ------------------------------------------

// What the valueOf of the number argument does while the built-in runs; it
// gives the number the case has in its place.
double g_bufferNumber = 0;

void BufferActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_bufferTextAction) g_bufferTextAction();
  RValue_SetReal(result, g_bufferNumber);
}

// The built-ins that find a buffer and read numbers (offsets, sizes, types,
// values) after it: a struct's valueOf among them may delete the buffer, and
// one that throws to a handler outside ends the call before the buffer is
// touched. kOther in `args` stands for a second buffer.
constexpr double kOther = -1000;

struct BufferNumberCase {
  const char* name;
  const char* text;          // an argument right after the buffer, if any
  std::vector<double> args;  // after the buffer (and the text)
  size_t struct_at;          // the one given by a struct's valueOf
};

const std::vector<BufferNumberCase>& BufferNumberCases() {
  static const std::vector<BufferNumberCase> cases = {
      {"buffer_poke", nullptr, {0, BUFFER_TYPE_S32, 9}, 0},
      {"buffer_poke", nullptr, {0, BUFFER_TYPE_S32, 9}, 1},
      {"buffer_poke", nullptr, {0, BUFFER_TYPE_S32, 9}, 2},
      {"buffer_poke", nullptr, {0, BUFFER_TYPE_U64, 9}, 2},
      {"buffer_write", nullptr, {BUFFER_TYPE_S32, 9}, 0},
      {"buffer_write", nullptr, {BUFFER_TYPE_F64, 9}, 1},
      {"buffer_fill", nullptr, {0, BUFFER_TYPE_U8, 9, 8}, 0},
      {"buffer_fill", nullptr, {0, BUFFER_TYPE_U8, 9, 8}, 1},
      {"buffer_fill", nullptr, {0, BUFFER_TYPE_U8, 9, 8}, 2},
      {"buffer_fill", nullptr, {0, BUFFER_TYPE_U8, 9, 8}, 3},
      {"buffer_peek", nullptr, {0, BUFFER_TYPE_S32}, 0},
      {"buffer_peek", nullptr, {0, BUFFER_TYPE_S32}, 1},
      {"buffer_seek", nullptr, {BUFFER_SEEK_START, 2}, 1},
      {"buffer_resize", nullptr, {64}, 0},
      {"buffer_set_used_size", nullptr, {12}, 0},
      {"buffer_md5", nullptr, {0, 4}, 1},
      {"buffer_crc32", nullptr, {0, 4}, 0},
      {"buffer_compress", nullptr, {0, 4}, 1},
      {"buffer_copy", nullptr, {0, 4, kOther, 0}, 1},
      {"buffer_copy", nullptr, {0, 4, kOther, 0}, 3},
      {"buffer_copy_stride", nullptr, {0, 4, 4, 1, kOther, 0, 4}, 2},
      {"buffer_save_ext", "iob_num_out.bin", {0, 4}, 1},
      {"buffer_load_ext", "iob_text_in.bin", {2}, 0},
      {"buffer_load_partial", "iob_text_in.bin", {0, 4, 2}, 2},
      {"buffer_base64_decode_ext", "AQIDBA==", {2}, 0},
  };
  return cases;
}

class BufferNumberTest : public BufferBuiltinsTest {
 protected:
  void SetUp() override {
    BufferBuiltinsTest::SetUp();
    const RValue source = Create(4, BUFFER_KIND_FIXED);
    Call("buffer_write", {source, N(BUFFER_TYPE_S32), N(0x01020304)});
    ASSERT_EQ(Call("buffer_save", {source, S("iob_text_in.bin")}).val, 0.0);
    Call("buffer_delete", {source});
  }
  void TearDown() override {
    g_bufferTextAction = nullptr;
    BufferBuiltinsTest::TearDown();
  }
  // The call's arguments: the buffer b, the case's text and numbers, the
  // other buffer for kOther, the struct in its place.
  std::vector<RValue> Args(const BufferNumberCase& c, const RValue& b, const RValue& other) {
    std::vector<RValue> args = {b};
    if (c.text != nullptr) args.push_back(S(c.text));
    for (size_t i = 0; i < c.args.size(); ++i) {
      if (i == c.struct_at) {
        g_bufferNumber = c.args[i];
        args.push_back(StructWithValueOf(BufferActingValueOf));
      } else {
        args.push_back(c.args[i] == kOther ? other : N(c.args[i]));
      }
    }
    return args;
  }
  // A buffer of 16 bytes whose first 4 hold 0x01020304, its position 0.
  RValue Filled() {
    const RValue b = Create(16, BUFFER_KIND_GROW);
    Call("buffer_poke", {b, N(0), N(BUFFER_TYPE_S32), N(0x01020304)});
    return b;
  }
};

TEST_F(BufferNumberTest, ANumberArgumentThatDeletesTheBufferIsReported) {
  for (const BufferNumberCase& c : BufferNumberCases()) {
    SCOPED_TRACE(std::string(c.name) + " struct at " + std::to_string(c.struct_at));
    const RValue b = Filled();
    const RValue other = Filled();
    const int32_t index = RValue_RefIndex(&b);
    g_bufferTextAction = [&] { Call("buffer_delete", {b}); };
    std::vector<RValue> args = Args(c, b, other);
    const std::string raised = RaisedBy([&] { Call(c.name, args); });
    g_bufferTextAction = nullptr;
    EXPECT_TRUE(Contains(raised, "Illegal")) << raised;
    EXPECT_EQ(Buffer_Get(index), nullptr);
    Call("buffer_delete", {other});
  }
}

TEST_F(BufferNumberTest, ANumberArgumentThatThrowsLeavesTheBuffers) {
  for (const BufferNumberCase& c : BufferNumberCases()) {
    SCOPED_TRACE(std::string(c.name) + " struct at " + std::to_string(c.struct_at));
    const RValue b = Filled();
    const RValue other = Filled();
    // The valueOf throws to a handler outside the built-in (the handler found).
    g_bufferTextAction = [] { vm::g_exception_state.handler_found = true; };
    std::vector<RValue> args = Args(c, b, other);
    RValue result;
    RValue_SetUndefined(&result);
    // Nothing reported: the call ends before it looks at the buffers.
    EXPECT_EQ(RaisedBy([&] { result = Call(c.name, args); }), "");
    g_bufferTextAction = nullptr;
    EXPECT_TRUE(Exception_HandlerFound());
    Exception_ResetState();
    EXPECT_NE(RValue_GetKind(&result), VALUE_REF) << "made a buffer";
    for (const RValue* each : {&b, &other}) {
      const RValue first = Call("buffer_peek", {*each, N(0), N(BUFFER_TYPE_S32)});
      EXPECT_EQ(ZZGetReal(&first, 0), 0x01020304);
      const RValue rest = Call("buffer_peek", {*each, N(4), N(BUFFER_TYPE_S32)});
      EXPECT_EQ(ZZGetReal(&rest, 0), 0.0);
      EXPECT_EQ(Of(*each)->Tell(), 0u);
      EXPECT_EQ(Of(*each)->UsedSize(), 4u);
      EXPECT_EQ(Of(*each)->Size(), 16u);
    }
    EXPECT_NE(access(Saved("iob_num_out.bin").c_str(), F_OK), 0);
    Call("buffer_delete", {b});
    Call("buffer_delete", {other});
  }
}

}  // namespace
