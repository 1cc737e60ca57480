// libFuzzer target of the data-structure records that scripts read back from
// saved text (ds_list_read, ds_map_read, ds_grid_read, ds_stack_read,
// ds_queue_read, ds_priority_read). The first byte picks the container, the
// legacy flag and whether the rest is handed over as it is or as the hex
// text of its bytes (so the record reader, not only the hex decoder, sees
// every byte). What was read is written out and read into a new container,
// twice: the last two texts written must be the same (for a map, of the
// same length). Runtime errors are
// recorded, not thrown; nothing may crash, hang or read outside the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/thread.h"
#include "ds/ds_grid.h"
#include "ds/ds_grid_functions.h"
#include "ds/ds_list.h"
#include "ds/ds_map_functions.h"
#include "ds/ds_priority.h"
#include "ds/ds_queue.h"
#include "ds/ds_stack.h"
#include "ds/ds_store.h"
#include "fuzz/fuzz_support.h"
#include "value/builtin_table.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/value_hooks.h"
#include "value/value_links.h"

#include "../support/test_names.h"

namespace {

void IgnoreError(const char*) {}


struct Family {
  BuiltinHandler create;  // null: the grid (created with a size)
  BuiltinHandler read;
  BuiltinHandler write;
  BuiltinHandler destroy;
};

const Family kFamilies[] = {
    {F_DsListCreate, F_DsListRead, F_DsListWrite, F_DsListDestroy},
    {F_DsMapCreate, F_DsMapRead, F_DsMapWrite, F_DsMapDestroy},
    {nullptr, F_DsGridRead, F_DsGridWrite, F_DsGridDestroy},
    {F_DsStackCreate, F_DsStackRead, F_DsStackWrite, F_DsStackDestroy},
    {F_DsQueueCreate, F_DsQueueRead, F_DsQueueWrite, F_DsQueueDestroy},
    {F_DsPriorityCreate, F_DsPriorityRead, F_DsPriorityWrite, F_DsPriorityDestroy},
};

void Drop(RValue* v) {
  if (RValue_IsRefKind(v->kind)) RValue_Free(v);
  RValue_SetUndefined(v);
}

RValue Call(BuiltinHandler handler, std::vector<RValue> args) {
  RValue result;
  RValue_SetUndefined(&result);
  handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.empty() ? nullptr : args.data());
  return result;
}

RValue Text(const std::string& s) {
  RValue v;
  v.flags = 0;
  RValue_InitString(&v, s.c_str());
  return v;
}

RValue Create(const Family& f) {
  if (f.create != nullptr) return Call(f.create, {});
  return Call(F_DsGridCreate, {Real(2), Real(2)});
}

// Reads the text into a new container of the family; gives its written text.
std::string ReadAndWrite(const Family& f, const std::string& text, bool legacy) {
  RValue ref = Create(f);
  std::vector<RValue> args = {ref, Text(text)};
  if (legacy) args.push_back(Real(1));
  RValue none = Call(f.read, args);
  Drop(&none);
  Drop(&args[1]);
  RValue written = Call(f.write, {ref});
  std::string out = RValue_GetStringOrEmpty(&written);
  Drop(&written);
  RValue gone = Call(f.destroy, {ref});
  Drop(&gone);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Thread_InitMainThread();
  ValueHooks hooks{};
  hooks.report_runtime_error = IgnoreError;
  Value_InstallHooks(&hooks);
  if (!fuzz::QuietConsoles()) return 1;
  Value_SetNameResolvers(value_test::SlotIdFromName, value_test::FindByName);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Family& family = kFamilies[data[0] % 6];
  const bool legacy = (data[0] & 0x40) != 0;
  const bool raw = (data[0] & 0x80) != 0;
  std::string text;
  if (raw) {
    // As a script's string: up to the first zero byte.
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str();
  } else {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 1; i < size; ++i) {
      text += kHex[data[i] >> 4];
      text += kHex[data[i] & 15];
    }
  }
  // The first text written may still differ from what its read gives: a
  // legacy map text may hold a key twice, which a record cannot.
  const std::string first = ReadAndWrite(family, text, legacy);
  const std::string second = ReadAndWrite(family, first, false);
  const std::string third = ReadAndWrite(family, second, false);
  // A map's order follows its keys' hashes, and an array or struct key is
  // hashed by its address: a map's entries may come back in another order,
  // but in the same number of bytes.
  const bool same = &family == &kFamilies[1] ? second.size() == third.size() : second == third;
  if (!same) {
    std::fprintf(stderr, "read back differently:\n%s\n%s\n", second.c_str(), third.c_str());
    std::abort();
  }
  DS_ResetTables();
  ScriptObject_DeleteAll();
  return 0;
}
