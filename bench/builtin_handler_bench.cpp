// The built-ins games call in their inner loops, each called as the
// interpreter calls it (BuiltinFunction_Call: the record made the running
// built-in, the result set undefined, then the handler with its argument
// rules and its locks), against the plain C++ container doing the same work,
// in alternating pairs in the same run (bench/support/pairs.h):
//   ds_map_set / ds_map_find_value   1,000 string keys (a map made with 1,024
//       buckets), 100 rounds over the keys; std::unordered_map<std::string,
//       double> reserved for 1,024
//   buffer_write / buffer_read u8 and f64   10^6 values into and out of a
//       fixed buffer from its start; a std::vector<uint8_t> of the same size
//       written and read through a bounds-checked cursor
//   array_push / array_get   10^6 numbers pushed onto a new array and read
//       back by index; std::vector<RValue> push_back and a bounds-checked
//       index
// Each benchmark prints both sides' median times per operation (ns), the
// median ratio (ours / reference; below 1 is faster) and its minimum and
// maximum over the pairs.
// Measured (Release, thread CPU time, a shared 15-core machine at load
// average 18 to 27 from other builds; two to three runs, ns per call
// against the reference, median ratio (min-max of one run)):
//   ds_map_set          118-130 against 28-34, 3.8-4.0 (3.4-4.5)
//   ds_map_find_value   74-84 against 26-38, 2.2-2.6 (2.0-4.2)
//   buffer_write u8     10-20 against 0.7-1.3, 14-17 (9.0-27)
//   buffer_write f64    11-20 against 0.9-1.4, 10-15 (6.9-22)
//   buffer_read u8      15-20 against 4.2-4.3, 3.4-4.7 (3.4-4.8)
//   buffer_read f64     11-20 against 4.2-4.4, 2.6-4.5 (2.2-4.9)
//   array_push          43-58 against 6.2-8.4, 3.9-7.2 (1.3-14)
//   array_get           19-30 against 4.3-4.5, 4.4-6.9 (4.0-7.7)
// (The buffer lines: 10 alternating runs on one core (taskset) at load
// average 8 to 12 against the build before numbers of a fixed size were
// written and read in line and a live buffer's reference and table slot
// were read in line: 18-43 ns a write and 22-39 ns a read, run medians
// 32 and 26-29 ns, ratios 25-36 and 5.2-9.1; medians then 11-13 ns a write,
// 18 ns a read, ratios 12.6-15.3 and 4.2.)
// (buffer_write's straight path, 12 alternating runs on one core at load
// average 12 to 20 against the build before it: u8 11.2 / 16.8 / 21.2 ns
// to 7.4 / 13.2 / 14.3 (min / median / max), ratio 10.8 / 12.7 / 16.1 to
// 10.0 / 10.8 / 11.8; f64 11.5 / 19.2 / 20.4 to 7.9 / 13.4 / 14.9 ns, ratio
// 11.4 / 12.1 / 13.3 to 9.2 / 10.6 / 12.4.)
// (The built-in call in line (BuiltinFunction_Call with the record lookup
// and the running built-in in the header) and array_get's straight path, 10
// alternating runs of this bench's build before and after, one core, load
// average 12 to 23: buffer_write u8 13.4 to 11.2 ns median (ratio 8.07 to
// 7.62, min 7.07, max 9.05), f64 13.6 to 11.0 ns (ratio 8.33 to 8.76: the
// cursor's own time moved between runs; pairs new / old 0.83 median for
// both), array_get 18.3 to 6.4 ns (ratio 4.23 to 1.46), array_push 5.70 to
// 5.38, ds_map_set 3.73 to 3.65, ds_map_find_value 2.68 to 2.63. Callgrind:
// buffer_write u8 117.5 to 100.5 instructions a call, the call form and the
// loops 54 to 37; array_get's handler 173 (with the element read, the
// argument getters and the copy) to 44.)
// (buffer_write's table slot and kinds: the first 32 slots a static array
// read as one load, an empty slot holding a buffer that refuses, the wrap and
// fast kinds refused through the in-line size, u8 and f64 without the type
// switch, a buffer of alignment 1 writing at its position against a size of
// its own; 12 alternating runs of the build before and after, one core, load
// average 12 to 16: u8 ratio 8.21 / 8.65 / 9.18 to 5.53 / 7.06 / 7.88
// (min / median / max; 6.83 to 5.30 ns, new / old per pair 0.77), f64 6.63 /
// 7.07 / 8.32 to 5.86 / 6.60 / 6.88 (6.38 to 5.85 ns, 0.96). Callgrind: u8
// 100.1 to 72.2 instructions a call (the handler 63 to 35), f64 100.7 to
// 72.7 (64 to 36). Taking the alignment's two operations out of the chain
// from one write's stored position to the next write's load gained 10 to
// 14 % alone: a run of writes waits on that chain. What is left is mostly
// the call: a handler that only checks its argument count and sets its
// result takes 2.9 to 3.0 ns against the cursor's 0.70 to 0.78, about 4x
// before any work.)
// Callgrind, instructions per call: ds_map_set 580 (the key's CRC-32 of 20
// characters and the chain walk), ds_map_find_value 350, buffer_write u8
// 117 (160, then 126 before its straight path; the handler with the table
// look-up 63, 99 before), buffer_read f64 109 (193 before; the handler 82),
// array_push 297, array_get 178; of these the interpreter's call form
// (BuiltinFunction_Call and the running record) is 27 and this bench's
// loops 27 (both sides together), and the argument conversions (ZZGetInt32 through
// Real_ToInt32Wrapped) about 30 for each number argument outside the
// buffer built-ins. The plain cursor writes in under 2 ns (2 to 3 cycles):
// the call form and the calling loop alone, about 50 instructions, take
// most of a 6x budget, so buffer writes stay above 6x while every call goes through
// the built-in call and reads its buffer, its type and its value through
// the argument rules.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "ds/ds_store.h"
#include "support/pairs.h"
#include "value/buffer.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

namespace {

constexpr int kPairs = 15;

// The three families' rows, registered once.
void RegisterFamilies() {
  static const bool done = [] {
    Math_InitFunctions();
    DS_InitFunctions();
    Buffer_InitFunctions();
    return true;
  }();
  (void)done;
}

// A built-in found by name, called as the interpreter calls it.
class Builtin {
 public:
  explicit Builtin(const char* name) {
    RegisterFamilies();
    index_ = BuiltinFunction_Find(name);
    if (index_ < 0) throw std::runtime_error(std::string("no built-in ") + name);
  }
  RValue operator()(int32_t argc, RValue* args) const {
    RValue result;
    RValue_SetUndefined(&result);
    BuiltinFunction_Call(index_, &result, nullptr, nullptr, argc, args);
    return result;
  }

 private:
  int32_t index_ = -1;
};

// The number a read gives (u8 reads give int32 values).
double Number(const RValue& v) {
  switch (v.kind & KIND_MASK) {
    case VALUE_INT32: return v.v32;
    case VALUE_INT64: return static_cast<double>(v.v64);
    default: return v.val;
  }
}

RValue Real(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

// ---- ds_map --------------------------------------------------------------------

struct MapKeys {
  std::vector<std::string> texts;
  std::vector<RValue> values;
  explicit MapKeys(int n) {
    for (int i = 0; i < n; ++i) texts.push_back("player_score_" + std::to_string(i * 7919));
    for (const std::string& t : texts) {
      RValue v;
      v.flags = 0;
      RValue_InitString(&v, t.c_str());
      values.push_back(v);
    }
  }
  ~MapKeys() {
    for (RValue& v : values) RValue_Free(&v);
  }
};

constexpr int kMapKeys = 1000;
constexpr int kMapRounds = 100;

void BM_DsMapSet(benchmark::State& state) {
  const Builtin create("ds_map_create"), destroy("ds_map_destroy"), set("ds_map_set");
  MapKeys keys(kMapKeys);
  bench::Pairs pairs;
  for (auto _ : state) {
    RValue buckets = Real(1024);
    RValue map = create(1, &buckets);
    std::unordered_map<std::string, double> ref;
    ref.reserve(1024);
    bench::RunPair(
        pairs, kMapKeys * kMapRounds,
        [&] {
          RValue args[3] = {map, {}, {}};
          for (int r = 0; r < kMapRounds; ++r) {
            for (int i = 0; i < kMapKeys; ++i) {
              args[1] = keys.values[static_cast<size_t>(i)];
              RValue_SetReal(&args[2], r + i);
              set(3, args);
            }
          }
        },
        [&] {
          for (int r = 0; r < kMapRounds; ++r) {
            for (int i = 0; i < kMapKeys; ++i) ref.insert_or_assign(keys.texts[static_cast<size_t>(i)], r + i);
          }
          benchmark::DoNotOptimize(ref.size());
        });
    destroy(1, &map);
  }
  DS_ResetTables();
  pairs.Report(state, "ds_map_set", "unordered_map");
}
BENCHMARK(BM_DsMapSet)->Iterations(kPairs)->Unit(benchmark::kMillisecond);

void BM_DsMapFindValue(benchmark::State& state) {
  const Builtin create("ds_map_create"), destroy("ds_map_destroy"), set("ds_map_set"),
      find("ds_map_find_value");
  MapKeys keys(kMapKeys);
  RValue buckets = Real(1024);
  RValue map = create(1, &buckets);
  std::unordered_map<std::string, double> ref;
  ref.reserve(1024);
  for (int i = 0; i < kMapKeys; ++i) {
    RValue args[3] = {map, keys.values[static_cast<size_t>(i)], Real(i)};
    set(3, args);
    ref[keys.texts[static_cast<size_t>(i)]] = i;
  }
  bench::Pairs pairs;
  for (auto _ : state) {
    double ours = 0, theirs = 0;
    bench::RunPair(
        pairs, kMapKeys * kMapRounds,
        [&] {
          RValue args[2] = {map, {}};
          for (int r = 0; r < kMapRounds; ++r) {
            for (int i = 0; i < kMapKeys; ++i) {
              args[1] = keys.values[static_cast<size_t>(i)];
              ours += find(2, args).val;
            }
          }
        },
        [&] {
          for (int r = 0; r < kMapRounds; ++r) {
            for (int i = 0; i < kMapKeys; ++i) {
              auto it = ref.find(keys.texts[static_cast<size_t>(i)]);
              if (it != ref.end()) theirs += it->second;
            }
          }
        });
    if (ours != theirs) state.SkipWithError("the maps disagree");
  }
  destroy(1, &map);
  DS_ResetTables();
  pairs.Report(state, "ds_map_find_value", "unordered_map");
}
BENCHMARK(BM_DsMapFindValue)->Iterations(kPairs)->Unit(benchmark::kMillisecond);

// ---- buffer --------------------------------------------------------------------

constexpr int64_t kBufferValues = 1000000;

// A fixed buffer of `bytes` bytes (alignment 1) and its ref.
struct ScriptBuffer {
  Builtin create{"buffer_create"}, remove{"buffer_delete"}, seek{"buffer_seek"};
  RValue ref;
  explicit ScriptBuffer(int64_t bytes) {
    RValue args[3] = {Real(static_cast<double>(bytes)), Real(BUFFER_KIND_FIXED), Real(1)};
    ref = create(3, args);
  }
  ~ScriptBuffer() { remove(1, &ref); }
  void Rewind() {
    RValue args[3] = {ref, Real(BUFFER_SEEK_START), Real(0)};
    seek(3, args);
  }
};

// A bounds-checked cursor over a byte vector: the same work as a fixed
// buffer's write and read.
struct Cursor {
  std::vector<uint8_t> bytes;
  size_t position = 0;
  explicit Cursor(size_t n) : bytes(n) {}
  template <class T>
  bool Write(T value) {
    if (position + sizeof(T) > bytes.size()) return false;
    std::memcpy(&bytes[position], &value, sizeof(T));
    position += sizeof(T);
    return true;
  }
  template <class T>
  T Read() {
    T value{};
    if (position + sizeof(T) > bytes.size()) return value;
    std::memcpy(&value, &bytes[position], sizeof(T));
    position += sizeof(T);
    return value;
  }
};

template <class T>
double ValueAt(int64_t i) {
  if constexpr (sizeof(T) == 1) {
    return static_cast<double>(i & 0xFF);
  } else {
    return static_cast<double>(i) * 0.5;
  }
}

template <class T>
void BufferWrite(benchmark::State& state, int32_t type, const char* name) {
  const Builtin write("buffer_write");
  ScriptBuffer buffer(kBufferValues * static_cast<int64_t>(sizeof(T)));
  Cursor cursor(static_cast<size_t>(kBufferValues) * sizeof(T));
  bench::Pairs pairs;
  for (auto _ : state) {
    buffer.Rewind();
    cursor.position = 0;
    bench::RunPair(
        pairs, static_cast<double>(kBufferValues),
        [&] {
          RValue args[3] = {buffer.ref, Real(type), {}};
          for (int64_t i = 0; i < kBufferValues; ++i) {
            RValue_SetReal(&args[2], ValueAt<T>(i));
            write(3, args);
          }
        },
        [&] {
          for (int64_t i = 0; i < kBufferValues; ++i) cursor.Write<T>(static_cast<T>(ValueAt<T>(i)));
          benchmark::DoNotOptimize(cursor.bytes.data());
        });
  }
  pairs.Report(state, name, "vector_cursor");
}

template <class T>
void BufferRead(benchmark::State& state, int32_t type, const char* name) {
  const Builtin write("buffer_write"), read("buffer_read");
  ScriptBuffer buffer(kBufferValues * static_cast<int64_t>(sizeof(T)));
  Cursor cursor(static_cast<size_t>(kBufferValues) * sizeof(T));
  {
    RValue args[3] = {buffer.ref, Real(type), {}};
    for (int64_t i = 0; i < kBufferValues; ++i) {
      RValue_SetReal(&args[2], ValueAt<T>(i));
      write(3, args);
      cursor.Write<T>(static_cast<T>(ValueAt<T>(i)));
    }
  }
  bench::Pairs pairs;
  for (auto _ : state) {
    buffer.Rewind();
    cursor.position = 0;
    double ours = 0, theirs = 0;
    bench::RunPair(
        pairs, static_cast<double>(kBufferValues),
        [&] {
          RValue args[2] = {buffer.ref, Real(type)};
          for (int64_t i = 0; i < kBufferValues; ++i) ours += Number(read(2, args));
        },
        [&] {
          for (int64_t i = 0; i < kBufferValues; ++i) theirs += static_cast<double>(cursor.Read<T>());
        });
    if (ours != theirs) {
      std::fprintf(stderr, "buffer_read %s: ours %.17g, reference %.17g\n", name, ours, theirs);
      state.SkipWithError("the buffers disagree");
    }
  }
  pairs.Report(state, name, "vector_cursor");
}

void BM_BufferWriteU8(benchmark::State& s) { BufferWrite<uint8_t>(s, BUFFER_TYPE_U8, "buffer_write_u8"); }
void BM_BufferWriteF64(benchmark::State& s) { BufferWrite<double>(s, BUFFER_TYPE_F64, "buffer_write_f64"); }
void BM_BufferReadU8(benchmark::State& s) { BufferRead<uint8_t>(s, BUFFER_TYPE_U8, "buffer_read_u8"); }
void BM_BufferReadF64(benchmark::State& s) { BufferRead<double>(s, BUFFER_TYPE_F64, "buffer_read_f64"); }
BENCHMARK(BM_BufferWriteU8)->Iterations(kPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferWriteF64)->Iterations(kPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferReadU8)->Iterations(kPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferReadF64)->Iterations(kPairs)->Unit(benchmark::kMillisecond);

// ---- array ---------------------------------------------------------------------

constexpr int32_t kArrayValues = 1000000;

void BM_ArrayPush(benchmark::State& state) {
  const Builtin push("array_push"), resize("array_resize");
  bench::Pairs pairs;
  for (auto _ : state) {
    RValue args[2];
    RValue_SetArray(&args[0], Array_Create());
    std::vector<RValue> ref;
    bench::RunPair(
        pairs, kArrayValues,
        [&] {
          for (int32_t i = 0; i < kArrayValues; ++i) {
            RValue_SetReal(&args[1], i);
            push(2, args);
          }
        },
        [&] {
          for (int32_t i = 0; i < kArrayValues; ++i) ref.push_back(Real(i));
          benchmark::DoNotOptimize(ref.data());
        });
    if (Array_Length(args[0].pRefArray) != kArrayValues) state.SkipWithError("lost an element");
    RValue_SetReal(&args[1], 0);
    resize(2, args);
  }
  pairs.Report(state, "array_push", "vector");
}
BENCHMARK(BM_ArrayPush)->Iterations(kPairs)->Unit(benchmark::kMillisecond);

void BM_ArrayGet(benchmark::State& state) {
  const Builtin push("array_push"), get("array_get"), resize("array_resize");
  RValue array;
  RValue_SetArray(&array, Array_Create());
  std::vector<RValue> ref;
  for (int32_t i = 0; i < kArrayValues; ++i) {
    RValue args[2] = {array, Real(i)};
    push(2, args);
    ref.push_back(Real(i));
  }
  bench::Pairs pairs;
  for (auto _ : state) {
    double ours = 0, theirs = 0;
    bench::RunPair(
        pairs, kArrayValues,
        [&] {
          RValue args[2] = {array, {}};
          for (int32_t i = 0; i < kArrayValues; ++i) {
            RValue_SetReal(&args[1], i);
            ours += get(2, args).val;
          }
        },
        [&] {
          for (int32_t i = 0; i < kArrayValues; ++i) {
            if (static_cast<size_t>(i) < ref.size()) theirs += ref[static_cast<size_t>(i)].val;
          }
        });
    if (ours != theirs) state.SkipWithError("the arrays disagree");
  }
  RValue args[2] = {array, Real(0)};
  resize(2, args);
  pairs.Report(state, "array_get", "vector");
}
BENCHMARK(BM_ArrayGet)->Iterations(kPairs)->Unit(benchmark::kMillisecond);

}  // namespace
