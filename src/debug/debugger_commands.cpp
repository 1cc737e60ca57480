/*
 * Carries out the debugger's request packets on the running game and builds the replies.
 * ProcessDebugPacket takes the command word at byte 12 and either changes pause, step or
 * breakpoint state directly or goes through ReplyToCommand, which writes the reply header, lets
 * ReadCommand append the body and sends it. Fields are read through Request, whose failure sticks.
 * Object and array addresses written into replies are remembered in g_sent, and a later request
 * for one is followed only if it is found there and still alive. Watches and breakpoint conditions
 * share one path: ReadExpression, ExpressionRunnable, RunExpression.
 */
#include "debug/debugger_commands.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "debug/debugger.h"
#include "debug/profiler.h"
#include "ds/ds_grid.h"
#include "ds/ds_list.h"
#include "ds/ds_map.h"
#include "ds/ds_priority.h"
#include "ds/ds_queue.h"
#include "ds/ds_stack.h"
#include "ds/ds_store.h"
#include "io/buffer_table.h"
#include "net/packet_framing.h"
#include "net/zz_socket.h"
#include "value/array_owner.h"
#include "value/buffer.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/object_table.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "vm/bytecode.h"
#include "vm/bytecode_check.h"
#include "vm/code_load_state.h"
#include "vm/code.h"
#include "vm/debug_support.h"
#include "vm/debug_support_lines.h"
#include "vm/function_numbers.h"
#include "vm/interpreter.h"
#include "vm/variable_names.h"
#include "value/value_links.h"

namespace {

// ---- The request reader: every read inside the packet --------------------------------

class Request {
 public:
  // The reader keeps a pointer into the caller's bytes and copies nothing, so the packet must stay
  // in place for as long as the reader is used.
  Request(const uint8_t* bytes, size_t size) : p_(bytes), n_(size) {}
  bool Bytes(void* out, size_t count) {
    // pos_ never passes n_, so the subtraction cannot wrap, whereas pos_ + count could with a huge
    // count. Once a read has failed, later ones fail too, even if they would fit, so a caller may
    // test Failed() once after several reads.
    if (failed_ || count > n_ - pos_) {
      failed_ = true;
      return false;
    }
    std::memcpy(out, p_ + pos_, count);
    pos_ += count;
    return true;
  }
  bool U32(uint32_t* v) { return Bytes(v, 4); }
  bool S32(int32_t* v) { return Bytes(v, 4); }
  bool U64(uint64_t* v) { return Bytes(v, 8); }
  bool F64(double* v) { return Bytes(v, 8); }
  // A string: u32 size (the zero included), then the bytes.
  bool String(std::string* out) {
    uint32_t size = 0;
    if (!U32(&size)) return false;
    if (size > n_ - pos_) {
      failed_ = true;
      return false;
    }
    const char* text = reinterpret_cast<const char*>(p_ + pos_);
    // Trailing zeros are cut first, then strnlen stops at a zero inside: five bytes holding a, b,
    // zero, c, zero give "ab". The position still moves on by the full five, so the next field is
    // found where the sender put it.
    size_t len = size;
    while (len > 0 && text[len - 1] == '\0') --len;
    out->assign(text, strnlen(text, len));
    pos_ += size;
    return true;
  }
  bool Skip(size_t count) {
    if (failed_ || count > n_ - pos_) {
      failed_ = true;
      return false;
    }
    pos_ += count;
    return true;
  }
  const uint8_t* Here() const { return p_ + pos_; }
  size_t Left() const { return n_ - pos_; }
  bool Failed() const { return failed_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// ---- The reply writer -------------------------------------------------------------------

void PutU16(IBuffer* b, uint16_t v) { b->WriteBytes(&v, 2, 1); }
void PutU32(IBuffer* b, uint32_t v) { b->WriteBytes(&v, 4, 1); }
void PutS32(IBuffer* b, int32_t v) { b->WriteBytes(&v, 4, 1); }
void PutU64(IBuffer* b, uint64_t v) { b->WriteBytes(&v, 8, 1); }
void PutF64(IBuffer* b, double v) { b->WriteBytes(&v, 8, 1); }
// The size sent counts the closing zero, the same form that Request::String reads: "abc" goes as 4
// and then four bytes. A null text is replaced by a placeholder word, so the record keeps its
// shape.
void PutString(IBuffer* b, const char* text) {
  if (text == nullptr) text = "<null>";
  const size_t n = std::strlen(text);
  PutU32(b, static_cast<uint32_t>(n + 1));
  b->WriteBytes(text, 1, static_cast<int64_t>(n + 1));
}
size_t Here(IBuffer* b) { return b->Tell(); }

// The client's send queue takes a reply of at most kDebuggerQueueCap bytes
// (larger ones are not sent). Once a reply has reached that, every entry
// still asked for is answered in its not-found form and a batch runs no
// further sub-command: a request of a few megabytes naming one big buffer,
// array or surface many times would otherwise build gigabytes.
size_t g_reply_bound = kDebuggerQueueCap;
// The test is made between entries, so a reply can still pass the bound by the one entry that was
// being written when it was reached.
bool ReplyFull(IBuffer* b) { return static_cast<size_t>(b->Tell()) >= g_reply_bound; }
// Overwrites four bytes already written without moving the write position. Writers use it to fill
// in a count whose place they held with a zero.
void Patch(IBuffer* b, size_t at, uint32_t v) { std::memcpy(b->DataPtr() + at, &v, 4); }

// ---- Addresses sent ---------------------------------------------------------------------

std::unordered_set<uint64_t> g_sent;
constexpr size_t kMaxSent = 1u << 20;

void NoteSent(const void* address) {
  if (address == nullptr) return;
  // At 1,048,576 addresses the whole set is dropped instead of growing further. Addresses sent
  // before that are answered as unknown until a reply sends them again.
  if (g_sent.size() >= kMaxSent) g_sent.clear();
  g_sent.insert(reinterpret_cast<uintptr_t>(address));
}
bool WasSent(uint64_t address) { return address != 0 && g_sent.count(address) != 0; }

// The objects and arrays alive now (entered in the object table), looked up
// once per request: an address sent in an earlier reply may belong to an
// object the collector freed since, and is never read through then.
class LiveObjects {
 public:
  bool Struct(uint64_t address) {
    Fill();
    return objects_.count(address) != 0;
  }
  bool Array(uint64_t address) {
    Fill();
    return arrays_.count(address) != 0;
  }

 private:
  // Runs on the first question, not on construction, so a request whose addresses fail the cheaper
  // tests never walks the object table. The sets are a snapshot: one LiveObjects must not be kept
  // beyond its command, as objects may be freed afterwards.
  void Fill() {
    if (filled_) return;
    filled_ = true;
    CScriptObject** entries = ObjectTable_Entries();
    const int32_t n = entries != nullptr ? ObjectTable_Capacity() : 0;
    for (int32_t i = 0; i < n; ++i) {
      CScriptObject* o = entries[i];
      if (o == nullptr) continue;
      objects_.insert(reinterpret_cast<uintptr_t>(o));
      if (o->m_objectKind != OBJECT_KIND_ARRAY_OWNER) continue;
      // The cast is checked rather than trusting the kind alone. Arrays are entered by the address
      // of their RefArray, because that is what WriteValue sends for an array value; the owner's
      // own address counts as an object.
      auto* owner = dynamic_cast<CArrayOwner*>(o);
      if (owner != nullptr && owner->m_array != nullptr) arrays_.insert(reinterpret_cast<uintptr_t>(owner->m_array));
    }
  }
  bool filled_ = false;
  std::unordered_set<uint64_t> objects_;
  std::unordered_set<uint64_t> arrays_;
};

// ---- Records ------------------------------------------------------------------------------

void WriteValue(IBuffer* b, const RValue* v);

// The kind word tells the reader the layout: 8 bytes for reals, booleans, pointers, 64-bit
// integers, references and arrays, a sized string, 12 bytes for an object (address, then object
// kind), 4 for a 32-bit integer and nothing for other kinds. The kind goes out whole, while the
// choice here ignores its top byte.
void WriteValue(IBuffer* b, const RValue* v) {
  PutU32(b, v->kind);
  switch (v->kind & 0x00FFFFFFu) {
    case VALUE_REAL:
    case VALUE_BOOL:
      PutF64(b, v->val);
      break;
    case VALUE_STRING:
      PutString(b, v->pRefString != nullptr ? v->pRefString->text : nullptr);
      break;
    case VALUE_ARRAY:
      // The address is a handle that the debugger sends back to open the array. Without this note
      // WasSent would refuse it and the array would be answered as empty.
      NoteSent(v->pRefArray);
      PutU64(b, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v->pRefArray)));
      break;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      PutU64(b, static_cast<uint64_t>(v->v64));
      break;
    case VALUE_OBJECT:
      NoteSent(v->pObj);
      PutU64(b, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v->pObj)));
      PutS32(b, v->pObj != nullptr ? v->pObj->m_objectKind : 0);
      break;
    case VALUE_INT32:
      PutS32(b, v->v32);
      break;
    default:
      break;
  }
}

// The members of one object (and its prototypes).
void WriteStructMembers(IBuffer* b, CScriptObject* obj) {
  // How many members there are is known only after unused and unset slots have been passed over,
  // so a zero holds the count's place until the end.
  const size_t count_at = Here(b);
  PutU32(b, 0);
  uint32_t count = 0;
  int guard = 0;
  // The bound of 64 ends the walk even if the prototype links form a loop. A name present in both
  // the object and a prototype is written twice, the object's own first.
  for (CScriptObject* o = obj; o != nullptr && guard < 64; o = o->m_prototype, ++guard) {
    if (o->m_className != nullptr && std::strcmp(o->m_className, "[[Method]]") == 0) continue;
    CSlotMap* map = o->m_slotMap;
    if (map == nullptr || map->entries == nullptr) continue;
    for (uint32_t i = 0; i < map->capacity; ++i) {
      if (!map->IsUsedAt(i)) continue;
      const RValue* value = map->entries[i].value;
      if (value == nullptr || (value->kind & 0x00FFFFFFu) == VALUE_UNSET) continue;
      PutString(b, Variable_GetName(map->entries[i].key));
      WriteValue(b, value);
      ++count;
    }
  }
  Patch(b, count_at, count);
}

void WriteLocals(IBuffer* b, CScriptObject* locals, bool include) {
  const size_t count_at = Here(b);
  PutU32(b, 0);
  // The early return leaves the placeholder 0 in place, which reads as an empty list, so the
  // section is present whether or not it was asked for. Unlike struct members, locals go out by
  // variable id, not by name.
  if (!include || locals == nullptr || locals->m_slotMap == nullptr || locals->m_slotMap->entries == nullptr) return;
  uint32_t count = 0;
  CSlotMap* map = locals->m_slotMap;
  for (uint32_t i = 0; i < map->capacity; ++i) {
    if (!map->IsUsedAt(i)) continue;
    const RValue* value = map->entries[i].value;
    if (value == nullptr || (value->kind & 0x00FFFFFFu) == VALUE_UNSET) continue;
    PutS32(b, map->entries[i].key);
    WriteValue(b, value);
    ++count;
  }
  Patch(b, count_at, count);
}

// An instance goes as its id alone. Anything else goes as 0xFFFFFFFF followed by a full value, so
// the reader must look for that marker first. A null object gives the marker and an unset value,
// and an instance also takes the long form while no instance_id hook is set.
void WriteInstanceRef(IBuffer* b, CScriptObject* obj) {
  if (obj != nullptr && obj->m_objectKind == OBJECT_KIND_INSTANCE && Debug_HostHooks().instance_id != nullptr) {
    PutU32(b, static_cast<uint32_t>(Debug_HostHooks().instance_id(obj)));
    return;
  }
  PutU32(b, 0xFFFFFFFFu);
  RValue v{};
  v.kind = obj != nullptr ? VALUE_OBJECT : VALUE_UNSET;
  v.pObj = obj;
  WriteValue(b, &v);
}

// The order of these counts is not the order of the kind numbers in WriteDataStructure: stacks
// come before maps here, while there a map is kind 1 and a stack kind 2.
void WriteDataStructureCounts(IBuffer* b) {
  PutU32(b, static_cast<uint32_t>(DS_Lists().Count()));
  PutU32(b, static_cast<uint32_t>(DS_Stacks().Count()));
  PutU32(b, static_cast<uint32_t>(DS_Maps().Count()));
  PutU32(b, static_cast<uint32_t>(DS_Queues().Count()));
  PutU32(b, static_cast<uint32_t>(DS_Priorities().Count()));
  PutU32(b, static_cast<uint32_t>(DS_Grids().Count()));
}

void WriteInstanceList(IBuffer* b, bool include) {
  if (Debug_HostHooks().write_instance_list != nullptr) {
    Debug_HostHooks().write_instance_list(b, include);
  } else {
    PutU32(b, 0);
  }
}

// The global variables (ids from 100000), methods and containers left out.
void WriteGlobals(IBuffer* b, bool include) {
  const size_t count_at = Here(b);
  PutU32(b, 0);
  CScriptObject* global = Value_GlobalObject();
  if (!include || global == nullptr || global->m_slotMap == nullptr || global->m_slotMap->entries == nullptr) return;
  uint32_t count = 0;
  CSlotMap* map = global->m_slotMap;
  for (uint32_t i = 0; i < map->capacity; ++i) {
    if (!map->IsUsedAt(i)) continue;
    const int32_t id = map->entries[i].key;
    const RValue* value = map->entries[i].value;
    if (id < 100000 || value == nullptr || (value->kind & 0x00FFFFFFu) == VALUE_UNSET) continue;
    if ((value->kind & 0x00FFFFFFu) == VALUE_OBJECT && value->pObj != nullptr &&
        (value->pObj->m_objectKind == OBJECT_KIND_METHOD || value->pObj->m_objectKind == OBJECT_KIND_CONTAINER)) {
      continue;
    }
    // Id 100012 goes out as 12. Smaller ids than 100000 were passed over above, so the result
    // cannot be negative.
    PutS32(b, id - 100000);
    WriteValue(b, value);
    ++count;
  }
  Patch(b, count_at, count);
}

void WriteArguments(IBuffer* b, int32_t argc, const RValue* args) {
  // A negative count or a missing array becomes zero arguments, so the count sent matches the
  // values that follow it.
  if (argc < 0 || args == nullptr) argc = 0;
  PutU32(b, static_cast<uint32_t>(argc));
  for (int32_t i = 0; i < argc; ++i) WriteValue(b, &args[i]);
}

// One frame of the call stack: code, offset, self, other, arguments,
// locals.
void WriteFrame(IBuffer* b, const CCode* code, int32_t offset, const uint8_t* frame) {
  PutU64(b, Debug_BytecodeAddress(code));
  PutU32(b, static_cast<uint32_t>(offset));
  WriteInstanceRef(b, VM_FRAME_GET(frame, self));
  WriteInstanceRef(b, VM_FRAME_GET(frame, other));
  // The arguments lie directly behind the frame's fixed part, kVMFrameSize bytes on, so `frame`
  // must point at the start of that fixed part.
  WriteArguments(b, VM_FRAME_GET(frame, argc), reinterpret_cast<const RValue*>(frame + kVMFrameSize));
  WriteLocals(b, VM_FRAME_GET(frame, locals), true);
}

constexpr int32_t kMaxFramesPerContext = 100;

// The callers of each context's running function, innermost first; every
// context but the current one first writes its running function. A caller
// frame must lie inside its context's stack block: the walk stops at one
// that does not.
void WriteCallStack(IBuffer* b, VMExecContext* current, bool include) {
  if (!include) {
    // This marker stands where the argument count would be, so a reader can tell a stack that was
    // not asked for from one without arguments.
    PutU32(b, 0xFFFFFFFFu);
    return;
  }
  WriteArguments(b, VM_Argc(current), VM_Arguments(current));
  const size_t count_at = Here(b);
  PutU32(b, 0);
  uint32_t frames = 0;
  int guard = 0;
  for (VMExecContext* ctx = current; ctx != nullptr && guard < 1024; ctx = ctx->outer, ++guard) {
    if (VM_Code(ctx) == nullptr) break;
    // The current context's running function is not listed, because WritePausedState has already
    // sent its position, self, other and locals. With two callers there and an outer context with
    // one caller, the count is 2 + 1 + 1 = 4.
    if (ctx != current) {
      WriteFrame(b, VM_Code(ctx), ctx->current_offset, ctx->frame);
      ++frames;
    }
    const uint8_t* at = ctx->frame;
    const uint8_t* lo = ctx->stack;
    const uint8_t* hi = ctx->stack != nullptr ? ctx->stack + ctx->stack_size : nullptr;
    for (int32_t i = 0; i < ctx->call_depth && i < kMaxFramesPerContext && at != nullptr; ++i) {
      const VMCallFrame frame = VM_ReadFrame(at);
      const uint8_t* caller = VM_CallerFrame(at, frame);
      // The caller's whole fixed part must lie in the block, not just its first byte, and this is
      // tested before its code field is read. Without a stack block nothing can be tested, so the
      // walk of this context ends.
      if (caller == nullptr || lo == nullptr || caller < lo || caller + kVMFrameSize > hi) break;
      const CCode* code = VM_FRAME_GET(caller, code);
      if (code == nullptr) break;
      WriteFrame(b, code, VM_FrameReturnPc(frame), caller);
      ++frames;
      at = caller;
    }
  }
  Patch(b, count_at, frames);
}

// ---- Pages ---------------------------------------------------------------------------------

constexpr int32_t kPageSize = 50;

// A priority's number as it is stored, without running script code (a
// struct's valueOf may change or destroy the queue being written, and a
// request may be served off the main thread): numbers and integers as they
// are, a text its number when it reads as one, NaN for anything else.
double StoredPriority(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_INT32: return static_cast<double>(v->v32);
    case VALUE_INT64: return static_cast<double>(v->v64);
    case VALUE_STRING: {
      double d = 0.0;
      if (v->pRefString != nullptr && v->pRefString->text != nullptr && String_ParseNumber(v->pRefString->text, &d)) {
        return d;
      }
      return std::nan("");
    }
    default: return std::nan("");
  }
}

// Writes the total and the number of entries that follow, and returns that number. A negative
// start asks for everything if it fits one page: 30 entries give 30, but 120 give 0, so that just
// the total is learnt. From a start of 100 in 120 entries, 20 follow; from 0, the first 50. A
// negative start is changed to 0 for the caller's loop.
int32_t WriteWindow(IBuffer* b, int32_t total, int32_t* start) {
  PutU32(b, static_cast<uint32_t>(total));
  int32_t n;
  if (*start < 0) {
    *start = 0;
    n = total <= kPageSize ? total : 0;
  } else {
    n = total - *start;
    if (n > kPageSize) n = kPageSize;
  }
  PutU32(b, static_cast<uint32_t>(n));
  return n;
}

// The ds lock for a request, waited for at most kDsLockWaitMs. A request
// served by the background poll while a dialog blocks the main thread would
// otherwise wait for ever when the main thread holds it (the async-event pass
// does, and its events may open a dialog), and the dialog's end then waits
// for the poll. False: the map is answered as missing, an edit as not done.
constexpr int32_t kDsLockWaitMs = 100;
bool TakeDsLock() {
  for (int32_t waited = 0;; ++waited) {
    // The first try comes before any sleep, so a free lock costs no wait. On true the lock is
    // held, and the caller must release it on each way out.
    if (DS_TryLock()) return true;
    if (waited >= kDsLockWaitMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void WriteMapPage(IBuffer* b, int32_t index, int32_t start) {
  if (!TakeDsLock()) {
    PutU32(b, 0xFFFFFFFFu);
    return;
  }
  CDsMap* map = DS_Maps().Get(index);
  if (map == nullptr) {
    DS_Unlock();
    PutU32(b, 0xFFFFFFFFu);
    return;
  }
  const int32_t size = map->Count();
  const int32_t n = WriteWindow(b, size, &start);
  CDsMapEntry* e = map->FindFirst();
  // Entries are reached by walking, so a page starting at 50 first steps over 50 entries.
  // SetElement counts positions by the same walk, so a position seen here names the same entry
  // there as long as the map has not changed.
  for (int32_t i = 0; i < start && e != nullptr; ++i) e = map->FindNext(&e->key);
  for (int32_t i = 0; i < n; ++i) {
    if (e == nullptr) {
      DebugOutputConsole.Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", size, start, n);
      continue;
    }
    WriteValue(b, &e->key);
    WriteValue(b, &e->value);
    e = map->FindNext(&e->key);
  }
  DS_Unlock();
}

void WriteGridPage(IBuffer* b, CDsGrid* grid, int32_t start) {
  const int32_t w = grid->Width();
  const int32_t h = grid->Height();
  PutU32(b, static_cast<uint32_t>(w));
  PutU32(b, static_cast<uint32_t>(h));
  int32_t columns;
  if (start < 0) {
    start = 0;
    // A grid of up to 400 cells goes whole: 20 x 20 gives 20 columns. A 30 x 20 grid has 600 cells
    // and gives 0 columns, and can then be read one column at a time with a start of 0 or more.
    // The product is taken in 64 bits so that large sides cannot overflow it.
    columns = static_cast<int64_t>(w) * h <= 400 ? w : 0;
  } else {
    // A start column at or past the width: no column.
    columns = start < w ? 1 : 0;
  }
  PutU32(b, static_cast<uint32_t>(columns));
  if (!grid->HasCells()) return;
  for (int32_t c = start; c < start + columns; ++c) {
    for (int32_t r = 0; r < h; ++r) WriteValue(b, grid->Cell(c, r));
  }
}

void WriteDataStructure(IBuffer* b, uint32_t kind, int32_t index, int32_t start) {
  // A case that finds no structure breaks out to the 0xFFFFFFFF at the end. One that has written
  // its record, or left that to WriteMapPage, returns past it.
  switch (kind) {
    case 0: {
      CDsList* list = DS_Lists().Get(index);
      if (list == nullptr) break;
      const int32_t n = WriteWindow(b, list->Count(), &start);
      for (int32_t i = 0; i < n; ++i) WriteValue(b, &list->Slots()[start + i]);
      return;
    }
    case 1:
      WriteMapPage(b, index, start);
      return;
    case 5: {
      CDsGrid* grid = DS_Grids().Get(index);
      if (grid == nullptr) break;
      WriteGridPage(b, grid, start);
      return;
    }
    case 2: {
      // From the element start places below the top, downwards.
      CDsStack* stack = DS_Stacks().Get(index);
      if (stack == nullptr) break;
      const int32_t size = stack->Count();
      const int32_t n = WriteWindow(b, size, &start);
      // With 5 values and a start of 1, the first one written is index 5 - 1 - 1 - 0 = 3, the
      // value just below the top.
      for (int32_t i = 0; i < n; ++i) WriteValue(b, &stack->Values()[size - 1 - start - i]);
      return;
    }
    case 3: {
      CDsQueue* queue = DS_Queues().Get(index);
      if (queue == nullptr) break;
      const int32_t n = WriteWindow(b, queue->Size(), &start);
      for (int32_t i = 0; i < n; ++i) {
        // Slots are counted from the head index, not from the start of the storage, so position 0
        // is the value at the head; SetElement counts the same way.
        const RValue* v = queue->Slot(queue->HeadIndex() + start + i);
        if (v == nullptr) break;
        WriteValue(b, v);
      }
      return;
    }
    case 4: {
      CDsPriority* priority = DS_Priorities().Get(index);
      if (priority == nullptr) break;
      const int32_t n = WriteWindow(b, priority->Count(), &start);
      for (int32_t i = 0; i < n; ++i) {
        WriteValue(b, &priority->Values()[start + i]);
        PutF64(b, StoredPriority(&priority->Priorities()[start + i]));
      }
      return;
    }
    default:
      return;
  }
  PutU32(b, 0xFFFFFFFFu);
}

bool SetElement(Request& in) {
  uint32_t kind = 0, index = 0, position = 0, row = 0, value_kind = 0;
  // The five words are read whatever the kind, and the value before any lookup, so a refused edit
  // still leaves the reader at the next sub-command of a batch. The row matters only for grids,
  // where the position is the column.
  if (!in.U32(&kind) || !in.U32(&index) || !in.U32(&position) || !in.U32(&row) || !in.U32(&value_kind)) {
    return false;
  }
  RValue value{};
  if (value_kind == 1) {
    std::string text;
    if (!in.String(&text)) return false;
    RValue_InitString(&value, text.c_str());
  } else {
    double d = 0.0;
    if (!in.F64(&d)) return false;
    RValue_SetReal(&value, d);
  }
  bool done = false;
  const int32_t i = static_cast<int32_t>(index);
  const int32_t pos = static_cast<int32_t>(position);
  if (kind == 0) {
    CDsList* list = DS_Lists().Get(i);
    if (list != nullptr && pos >= 0 && pos < list->Count()) {
      list->Replace(pos, &value);
      done = true;
    }
  } else if (kind == 1 && TakeDsLock()) {
    // The lock is held from here to DS_Unlock. If it could not be had, no later branch accepts
    // kind 1, so the edit is reported as not done.
    CDsMap* map = DS_Maps().Get(i);
    if (map != nullptr && pos >= 0 && pos < map->Count()) {
      CDsMapEntry* e = map->FindFirst();
      for (int32_t k = 0; k < pos && e != nullptr; ++k) e = map->FindNext(&e->key);
      if (e != nullptr) {
        // The old value is released before the new one is copied in. The key is left alone, so the
        // entry can still be found under it.
        RValue_Free(&e->value);
        RValue_Copy(&e->value, &value);
        done = true;
      }
    }
    DS_Unlock();
  } else if (kind >= 2 && kind <= 4) {
    // Stack from the top, queue from the head, priority in storage order.
    RValue* slot = nullptr;
    if (kind == 2 && DS_Stacks().Get(i) != nullptr) {
      CDsStack* stack = DS_Stacks().Get(i);
      if (pos >= 0 && pos < stack->Count()) slot = const_cast<RValue*>(&stack->Values()[stack->Count() - 1 - pos]);
    } else if (kind == 3 && DS_Queues().Get(i) != nullptr) {
      CDsQueue* queue = DS_Queues().Get(i);
      if (pos >= 0 && pos < queue->Size()) slot = const_cast<RValue*>(queue->Slot(queue->HeadIndex() + pos));
    } else if (kind == 4 && DS_Priorities().Get(i) != nullptr) {
      CDsPriority* priority = DS_Priorities().Get(i);
      if (pos >= 0 && pos < priority->Count()) slot = const_cast<RValue*>(&priority->Values()[pos]);
    }
    // The value is exchanged in place: the number of elements, their order and, for a priority
    // queue, the stored priorities stay as they are.
    if (slot != nullptr) {
      RValue_Free(slot);
      RValue_Copy(slot, &value);
      done = true;
    }
  } else if (kind == 5) {
    CDsGrid* grid = DS_Grids().Get(i);
    if (grid != nullptr && grid->HasCells() && grid->Contains(pos, static_cast<int32_t>(row))) {
      grid->SetCell(pos, static_cast<int32_t>(row), &value);
      done = true;
    }
  }
  RValue_Free(&value);
  return done;
}

// ---- Buffers ---------------------------------------------------------------------------------

// The mark (IBuffer::m_owner) of the buffers that wrap requests: a watch may
// delete one and a buffer of its own take the slot.
constexpr char kRequestMark[] = "debugger request";

void WriteBuffer(IBuffer* b, int32_t index, uint32_t page) {
  PutU32(b, static_cast<uint32_t>(index));
  IBuffer* buffer = ReplyFull(b) ? nullptr : Buffer_Get(index);
  // The wrapped request sits in the same table as the game's buffers. It is answered as missing,
  // so the debugger is not shown its own packet as one of them.
  if (buffer != nullptr && buffer->m_owner == kRequestMark) buffer = nullptr;
  if (buffer == nullptr) {
    PutU32(b, 0xFFFFFFFFu);
    return;
  }
  const int64_t size = static_cast<int64_t>(buffer->Size());
  int64_t offset = static_cast<int64_t>(page) * 1024;
  // A page past the end becomes the last page: with 3000 bytes, page 5 would start at 5120, so the
  // offset falls back to 2999 / 1024 * 1024 = 2048 and 952 bytes follow. The offset used is sent,
  // so the reader can see the change.
  if (offset >= size) offset = size > 0 ? ((size - 1) / 1024) * 1024 : 0;
  int64_t n = size - offset;
  if (n > 1024) n = 1024;
  if (n < 0) n = 0;
  PutU32(b, static_cast<uint32_t>(size));
  PutU32(b, static_cast<uint32_t>(buffer->Kind()));
  PutU32(b, static_cast<uint32_t>(buffer->Alignment()));
  PutU32(b, static_cast<uint32_t>(buffer->Tell()));
  PutU32(b, static_cast<uint32_t>(offset));
  PutU32(b, static_cast<uint32_t>(n));
  if (n > 0) b->WriteBytes(buffer->DataPtr() + offset, 1, n);
}

// ---- Expressions -------------------------------------------------------------------------------

// A compiled expression read from the request: its bytecode copied and
// fixed up. False when a field or an offset lies outside.
struct Expression {
  std::vector<uint8_t> code;
  std::vector<std::string> strings;
};

// A set bit in keep_mask keeps the code's bit, a clear one takes the value's. With 0xF8000000 the
// top five bits stay and the low 27 take the variable id; a mask of 0 replaces the whole word.
bool PatchWord(Expression& e, uint64_t at, uint32_t value, uint32_t keep_mask) {
  // The sum is made in 64 bits. In 32 bits an offset of 0xFFFFFFFE plus 4 would come out as 2 and
  // pass the test.
  if (at + 4 > e.code.size()) return false;
  uint32_t word;
  std::memcpy(&word, e.code.data() + at, 4);
  word = (word & keep_mask) | (value & ~keep_mask);
  std::memcpy(e.code.data() + at, &word, 4);
  return true;
}

// False has two meanings, which in.Failed() tells apart. If a field ran past the packet, the place
// of whatever follows is lost and the caller must stop. If just a patch offset or the code size
// was bad, reading still went on to the end of this expression, so the next one can be read.
bool ReadExpression(Request& in, Expression* e, bool condition) {
  std::string text;
  if (!in.String(&text)) return false;
  uint32_t n = 0;
  if (!in.U32(&n)) return false;
  const uint8_t* code = in.Here();
  if (!in.Skip(n)) return false;  // past the packet: the request ends here
  e->code.assign(code, code + n);
  bool ok = true;
  uint32_t groups = 0;
  if (!in.U32(&groups)) return false;
  for (uint32_t g = 0; g < groups; ++g) {
    std::string name;
    uint32_t count = 0;
    if (!in.String(&name) || !in.U32(&count)) return false;
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t kind = 0, offset = 0;
      if (!in.U32(&kind) || !in.U32(&offset)) return false;
      const int32_t id = Variable_FindIdForKind(name.c_str(), static_cast<int32_t>(kind));
      ok = PatchWord(*e, uint64_t{offset} + 4, static_cast<uint32_t>(id) & 0x07FFFFFFu, 0xF8000000u) && ok;
    }
  }
  if (!in.U32(&groups)) return false;
  int32_t index = 0;
  for (uint32_t g = 0; g < groups; ++g) {
    std::string name;
    uint32_t count = 0;
    if (!in.String(&name) || !in.U32(&count)) return false;
    int32_t found = 0;
    if (Function_FindIndex(name.c_str(), &found)) index = found;
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t offset = 0;
      if (!in.U32(&offset)) return false;
      // In a condition the number belongs in the word after the given offset, in a watch in the
      // word at the offset itself; this is the one place where the two forms differ.
      ok = PatchWord(*e, uint64_t{offset} + (condition ? 4 : 0), static_cast<uint32_t>(index), 0) && ok;
    }
  }
  uint32_t strings = 0;
  if (!in.U32(&strings)) return false;
  for (uint32_t s = 0; s < strings; ++s) {
    std::string value;
    if (!in.String(&value)) return false;
    e->strings.push_back(value);
  }
  uint32_t count = 0;
  if (!in.U32(&count)) return false;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t offset = 0;
    if (!in.U32(&offset)) return false;
    // The word to replace lies four bytes before the offset, so a smaller offset would point in
    // front of the code. The expression is marked bad, but the remaining offsets are still read to
    // keep the reader in step.
    if (offset < 4) {
      ok = false;
      continue;
    }
    ok = PatchWord(*e, uint64_t{offset} - 4, 0xC0070000u, 0) && ok;
  }
  return ok && (e->code.size() % 4) == 0;
}

// Whether an expression's bytecode may run: a whole number of instruction
// words that passes the loader's check of game code (every instruction known
// and inside, branches on instruction starts, references in range, the stack
// followed), its type-7 pushes naming entries of its own string table. The
// peer's bytes reach the interpreter only through here.
bool ExpressionRunnable(const Expression& e) {
  const size_t n = e.code.size();
  // INT32_MAX & ~3 is the largest whole number of words whose byte size still fits the int32_t
  // sizes that RunExpression hands to the word buffer.
  if (n == 0 || n % 4 != 0 || n > static_cast<size_t>(INT32_MAX & ~3)) return false;
  vm::BytecodeLimits limits = vm::Bytecode_LoadedLimits();
  // String numbers are checked against this expression's own table, not the loaded game's, because
  // ExpressionStrings puts that table in place for the run.
  limits.debug_strings = static_cast<int32_t>(std::min<size_t>(e.strings.size(), INT32_MAX));
  vm::BytecodeFault fault;
  if (!vm::Bytecode_Check(e.code.data(), static_cast<uint32_t>(n), 0, limits, &fault)) {
    DebugOutputConsole.Output("Expression not run: offset %u: %s\n", fault.offset, fault.message);
    return false;
  }
  return true;
}

// The expression's string table as the table of type-7 pushes, for the
// length of a run; the one before it put back on every way out.
class ExpressionStrings {
 public:
  // The table points into e.strings, so the expression must outlive this object and its strings
  // must not change meanwhile. As each scope puts back the table it found, nested scopes must end
  // in the reverse order of their start.
  explicit ExpressionStrings(const Expression& e) {
    CodeLoadState& s = CodeLoad_State();
    saved_ = s.debug_strings;
    saved_count_ = s.debug_string_count;
    texts_.reserve(e.strings.size());
    for (const std::string& t : e.strings) texts_.push_back(t.c_str());
    s.debug_strings = texts_.data();
    s.debug_string_count = static_cast<int32_t>(texts_.size());
  }
  ~ExpressionStrings() {
    CodeLoadState& s = CodeLoad_State();
    s.debug_strings = saved_;
    s.debug_string_count = saved_count_;
  }
  ExpressionStrings(const ExpressionStrings&) = delete;
  ExpressionStrings& operator=(const ExpressionStrings&) = delete;

 private:
  std::vector<const char*> texts_;
  const char* const* saved_ = nullptr;
  int32_t saved_count_ = 0;
};

// Runs the expression's bytecode with the current context's self, other
// and locals. False when it did not pass the check or the run raised an
// error.
bool RunExpression(const Expression& e, RValue* result) {
  // Set before anything can fail, so a caller may read or free the result after a false return.
  RValue_SetUndefined(result);
  if (!ExpressionRunnable(e)) return false;
  VMExecContext* ctx = VM_CurrentContext();
  CScriptObject* self = ctx != nullptr ? VM_Self(ctx) : nullptr;
  CScriptObject* other = ctx != nullptr ? VM_Other(ctx) : nullptr;
  CScriptObject* locals = ctx != nullptr ? VM_Locals(ctx) : nullptr;
  // No script stopped: the debugger's own instance is self and other, and
  // the run gets a fresh locals struct.
  if (ctx == nullptr && Debug_HostHooks().debugger_instance != nullptr) {
    self = other = Debug_HostHooks().debugger_instance();
  }
  // With no script stopped and no debugger_instance hook there is no self, and the expression is
  // refused before anything is allocated or switched.
  if (self == nullptr) return false;
  auto* buffer = new VMWordBuffer(static_cast<int32_t>(e.code.size()));
  std::memcpy(buffer->m_bytecode, e.code.data(), e.code.size());
  buffer->m_size = static_cast<int32_t>(e.code.size());
  // A code object of no loaded entry (an index past the table), listed
  // for the run and unlisted by its destructor.
  CCode code(0x7FFFFFFF);
  code.m_buffer = buffer;
  code.m_name = "watch";
  const bool shows = Error_State().show_dialogs;
  ErrorSuppressScope suppress;
  // Cleared first, so that an error found pending after the run is known to come from this run.
  Error_SetPending(false);
  DebuggerState& d = Debug_State();
  const int32_t step = d.step_mode;
  // Stepping and the attached state are switched off so that the expression is not itself handled
  // as code being debugged. Both are put back below, also after a caught error.
  d.step_mode = DEBUG_STEP_NONE;
  const bool attached = d.attached;
  d.attached = false;
  bool failed = false;
  try {
    const ExpressionStrings strings(e);
    VM_Execute(&code, self, other, result, locals, 0, nullptr);
  } catch (const ZZKZLException&) {
    failed = true;
  }
  failed = failed || Error_Pending();
  Error_SetPending(false);
  d.attached = attached;
  d.step_mode = step;
  // A run ended by an exception may leave its own context as the current one. The pointer goes
  // back to the stopped script's context, or to null if there was none.
  vm::g_interp.current = ctx;
  // The code object is destroyed only when the function returns, so it must let go of the buffer
  // before the buffer is deleted here.
  code.m_buffer = nullptr;
  delete buffer;
  (void)shows;
  return !failed;
}

void EvaluateWatches(Request& in, IBuffer* b) {
  uint32_t count = 0;
  if (!in.U32(&count)) return;
  const size_t count_at = Here(b);
  PutU32(b, 0);
  uint32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    if (!in.U32(&id)) break;
    Expression e;
    const bool read = ReadExpression(in, &e, false);
    // When the packet ended inside this expression, the watch gets no entry and the loop stops. A
    // watch with nothing worse than a bad patch offset is still answered below, and so are those
    // after it.
    if (in.Failed()) break;
    RValue value;
    RValue_SetUndefined(&value);
    PutU32(b, id);
    // The expression has already been read when the bound is tested, so a full reply still answers
    // the remaining watches, each with the short text instead of a value.
    if (!read || ReplyFull(b) || !RunExpression(e, &value)) {
      RValue_Free(&value);
      RValue_InitString(&value, "Unable to evaluate");
    }
    WriteValue(b, &value);
    RValue_Free(&value);
    ++written;
  }
  Patch(b, count_at, written);
}

// ---- Breakpoints -----------------------------------------------------------------------------

// The breakpoints' conditions, owned here for as long as their entries.
std::unordered_map<const uint8_t*, std::unique_ptr<uint8_t[]>> g_conditions;

// Only an instruction boundary inside a loaded code object's bytecode.
bool BreakpointAddressValid(uint64_t address) {
  for (CCode* c = Code_ListHead(); c != nullptr; c = c->m_next) {
    VMBuffer* buffer = c->m_buffer;
    if (buffer == nullptr || buffer->m_bytecode == nullptr || buffer->m_size <= 0) continue;
    const uint64_t start = reinterpret_cast<uintptr_t>(buffer->m_bytecode);
    // A tail of fewer than four bytes cannot hold an instruction word and is left out of the
    // range.
    const uint64_t size = static_cast<uint64_t>(buffer->m_size) & ~uint64_t{3};
    if (address < start || address >= start + size) continue;
    const int32_t want = static_cast<int32_t>(address - start);
    int32_t offset = 0;
    int guard = 0;
    // Walks the instructions from the start, since only their lengths show where one begins: with
    // lengths 4, 8 and 4, the offsets 0, 4 and 12 are accepted and 8 is refused. The real word is
    // used because a break word may stand in its place. The guard ends the walk even if a length
    // fails to advance it.
    while (offset < want && guard++ < (1 << 24)) {
      const uint32_t word = Breakpoint_RealWord(buffer->m_bytecode + offset);
      offset += static_cast<int32_t>(vm::Instr_Length(word));
    }
    return offset == want;
  }
  return false;
}

void ReadBreakpoints(Request& in) {
  uint32_t count = 0;
  if (!in.U32(&count)) return;
  // Set as soon as the count could be read, so an empty list also counts as breakpoints received.
  Debug_Link().breakpoints_received = true;
  const bool newer = Debug_Link().newer_format;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t address = 0;
    uint32_t set = 0;
    uint32_t condition_size = 0;
    if (!in.U64(&address) || !in.U32(&set)) return;
    const uint8_t* condition = nullptr;
    if (newer) {
      // The size is held against what is left before the pointer is taken, so the Skip below
      // cannot fail and `condition` points at that many bytes inside the packet.
      if (!in.U32(&condition_size) || condition_size > in.Left()) return;
      condition = in.Here();
      in.Skip(condition_size);
    }
    if (!BreakpointAddressValid(address)) {
      DebugOutputConsole.Output("Breakpoint at %#llx ignored: no instruction there\n",
                                static_cast<unsigned long long>(address));
      continue;
    }
    auto* at = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    if (set != 0) {
      // A place that already has a breakpoint keeps its old condition. To change it, a removal has
      // to come first; both may be in one packet, as the entries are carried out in order.
      if (Breakpoint_Find(at) >= 0) continue;
      std::unique_ptr<uint8_t[]> owned;
      if (condition_size > 0) {
        owned.reset(new uint8_t[condition_size]);
        std::memcpy(owned.get(), condition, condition_size);
      }
      // The slot gets the bare pointer, and g_conditions takes ownership only once a slot was
      // given; otherwise `owned` frees the copy. Moving the unique_ptr does not move the bytes, so
      // the slot's pointer stays good.
      if (Breakpoint_Set(at, static_cast<int32_t>(condition_size), owned.get()) >= 0 && owned != nullptr) {
        g_conditions[at] = std::move(owned);
      }
    } else {
      const int32_t slot = Breakpoint_Find(at);
      if (slot >= 0) {
        // The break word may be in the code now (a poll from the pause loop
        // of an error or a dialog): the real word goes back at once.
        const BreakpointSlot* s = Breakpoint_Slot(slot);
        uint32_t now;
        std::memcpy(&now, at, 4);
        if (now == vm::kBreakpointWord) std::memcpy(at, &s->saved_word, 4);
        // The slot goes before its condition, because it points at the memory that the erase
        // frees.
        Breakpoint_Remove(at);
        g_conditions.erase(at);
      }
    }
  }
}

// ---- Status and state -----------------------------------------------------------------------

void WriteStatus(Request& in, IBuffer* b) {
  uint32_t cookie = 0;
  int32_t flags = 0;
  if (!in.U32(&cookie) || !in.S32(&flags)) return;
  DebugLinkState& link = Debug_Link();
  PutU32(b, link.paused ? 1 : 0);
  PutU32(b, cookie);
  if (link.newer_format) {
    PutU32(b, static_cast<uint32_t>(link.fps_samples.size()));
    for (float f : link.fps_samples) b->WriteBytes(&f, 4, 1);
    // The samples are handed over once, so the next status reply holds just those taken since this
    // one.
    link.fps_samples.clear();
    PutS32(b, Debug_HostHooks().fps != nullptr ? Debug_HostHooks().fps() : 0);
  } else {
    // The older format gets one truncated average instead of the samples: a sum of 181 over 3
    // samples gives 60. With no samples it is 0, which also avoids a division by zero.
    PutS32(b, link.fps_count > 0 ? static_cast<int32_t>(link.fps_sum / static_cast<float>(link.fps_count)) : 0);
    link.fps_sum = 0.0f;
    link.fps_count = 0;
  }
  uint64_t in_use = 0, pool_free = 0;
  Debug_GetMemoryUse(&in_use, &pool_free);
  PutU32(b, static_cast<uint32_t>(in_use));
  PutU64(b, pool_free);
  if (link.newer_format) {
    const auto& log = Debug_LogQueue();
    // 16 bits are enough for the count, as at most 4096 messages wait. `log` refers to the live
    // queue, so the queue is emptied only after the loop has written it.
    PutU16(b, static_cast<uint16_t>(log.size()));
    for (const DebugLogMessage& m : log) {
      PutU16(b, static_cast<uint16_t>(m.category));
      PutString(b, m.text.c_str());
    }
    Debug_FreeEventTexts();
  }
  const std::string capture = Debug_TakeCapture();
  PutString(b, capture.c_str());
  // Bit 0 turns the profiler on and bit 1 turns the frame limiter off, so flags of 0 mean no
  // profiling and limited frames. Each status request sets both anew.
  Profiler_SetEnabled((flags & 1) != 0);
  link.frame_limiter = (flags & 2) == 0;
  Profiler_WriteStream(b);
}

// The flags choose the costly sections: 1 instance list, 2 render state, 4 textures, 8 globals, 16
// locals, 32 the instance record of self, 64 call stack. Flags of 72 ask for globals and call
// stack. A section not asked for is still written in its empty form, so the order of the record
// holds.
void WritePausedState(IBuffer* b, int32_t flags) {
  VMExecContext* ctx = VM_CurrentContext();
  if (ctx != nullptr && VM_Code(ctx) != nullptr && VM_Code(ctx)->m_buffer != nullptr) {
    PutU64(b, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(VM_Bytecode(ctx))));
    PutU32(b, static_cast<uint32_t>(ctx->current_offset));
    WriteInstanceRef(b, VM_Self(ctx));
    WriteInstanceRef(b, VM_Other(ctx));
    WriteLocals(b, VM_Locals(ctx), (flags & 16) != 0);
    CScriptObject* self = VM_Self(ctx);
    const DebuggerHostHooks& host = Debug_HostHooks();
    bool wrote_self = false;
    if ((flags & 32) != 0 && self != nullptr && self->m_objectKind == OBJECT_KIND_INSTANCE &&
        host.instance_id != nullptr && host.write_instance != nullptr) {
      const size_t at = Here(b);
      PutU32(b, 1);
      wrote_self = host.write_instance(b, host.instance_id(self));
      // Goes back over the 1 and anything the hook appended, so that the 0 below takes their
      // place.
      if (!wrote_self) b->SetPosition(static_cast<int64_t>(at));
    }
    if (!wrote_self) PutU32(b, 0);
    WriteCallStack(b, ctx, (flags & 64) != 0);
  } else {
    // All ones instead of a bytecode address says that no script is stopped. The offset, self,
    // other, locals and call stack are then left out altogether, and the globals follow at once.
    PutU64(b, ~uint64_t{0});
  }
  WriteGlobals(b, (flags & 8) != 0);
  PutString(b, Debug_TakeCapture().c_str());
  WriteDataStructureCounts(b);
  WriteInstanceList(b, (flags & 1) != 0);
  const DebuggerHostHooks& host = Debug_HostHooks();
  if ((flags & 2) != 0 && host.write_render_state != nullptr) {
    host.write_render_state(b);
  } else {
    PutU32(b, 0);
  }
  if ((flags & 4) != 0 && host.write_textures != nullptr) {
    host.write_textures(b);
  } else {
    PutU32(b, 0);
    PutU32(b, 0);
  }
  DebugLinkState& link = Debug_Link();
  // The error text is handed over once: it is cleared after being written, and later replies carry
  // an empty string until a new error is set.
  PutString(b, link.has_pending_error ? link.pending_error.c_str() : "");
  link.pending_error.clear();
  link.has_pending_error = false;
}

void WriteState(Request& in, IBuffer* b) {
  int32_t flags = 0;
  if (!in.S32(&flags)) return;
  const bool paused = Debug_Link().paused;
  PutU32(b, paused ? 1 : 0);
  if (paused) {
    uint64_t in_use = 0, pool_free = 0;
    Debug_GetMemoryUse(&in_use, &pool_free);
    PutU32(b, static_cast<uint32_t>(in_use));
    PutU64(b, pool_free);
    WritePausedState(b, flags);
  } else {
    // A running game is described by its globals, counts and instances alone. The other flag bits
    // have no effect here, and no memory figures are sent.
    WriteGlobals(b, (flags & 8) != 0);
    WriteDataStructureCounts(b);
    WriteInstanceList(b, (flags & 1) != 0);
  }
}

// ---- The commands -----------------------------------------------------------------------------

void ReadCommand(uint32_t command, IBuffer* b, Request& in) {
  switch (command) {
    case kDbgStatus:
      WriteStatus(in, b);
      return;
    case kDbgInstances: {
      uint32_t count = 0;
      if (!in.U32(&count)) return;
      PutU32(b, count);
      for (uint32_t i = 0; i < count; ++i) {
        int32_t id = 0;
        if (!in.S32(&id)) return;
        PutU32(b, static_cast<uint32_t>(id));
        // The 1 goes out before the hook appends the record. If there is no such instance, the
        // position returns to this place and a 0 overwrites the 1; the position is also the
        // reply's length, so nothing written beyond it is sent.
        const size_t at = Here(b);
        PutU32(b, 1);
        if (id < 0 || ReplyFull(b) || Debug_HostHooks().write_instance == nullptr ||
            !Debug_HostHooks().write_instance(b, id)) {
          b->SetPosition(static_cast<int64_t>(at));
          PutU32(b, 0);
        }
      }
      return;
    }
    case kDbgStructs: {
      uint32_t count = 0;
      if (!in.U32(&count)) return;
      PutU32(b, count);
      LiveObjects live;
      for (uint32_t i = 0; i < count; ++i) {
        uint64_t address = 0;
        if (!in.U64(&address)) return;
        PutU64(b, address);
        // The address arrives as a bare number and becomes a pointer only if an earlier reply sent
        // it and the object table still lists it. The table is asked last, as the first question
        // walks it from end to end.
        if (!WasSent(address) || ReplyFull(b) || !live.Struct(address)) {
          PutU32(b, 0);
          continue;
        }
        PutU32(b, 1);
        WriteStructMembers(b, reinterpret_cast<CScriptObject*>(static_cast<uintptr_t>(address)));
      }
      return;
    }
    case kDbgWatches:
      EvaluateWatches(in, b);
      return;
    case kDbgState:
      WriteState(in, b);
      return;
    case kDbgArrays: {
      uint32_t count = 0;
      if (!in.U32(&count)) return;
      PutU32(b, count);
      LiveObjects live;
      for (uint32_t i = 0; i < count; ++i) {
        uint64_t address = 0;
        int32_t ignored = 0;
        if (!in.U64(&address) || !in.S32(&ignored)) return;
        PutU64(b, address);
        const RefArray* array = WasSent(address) && !ReplyFull(b) && live.Array(address)
                                    ? reinterpret_cast<const RefArray*>(static_cast<uintptr_t>(address))
                                    : nullptr;
        const uint32_t n = array != nullptr && array->pElements != nullptr && array->length > 0
                               ? static_cast<uint32_t>(array->length)
                               : 0;
        // The array goes in one piece, as its length, 0 and the length again, then the values:
        // three elements give 3, 0, 3. An array that cannot be opened gives three zeros.
        PutU32(b, n);
        PutU32(b, 0);
        PutU32(b, n);
        for (uint32_t k = 0; k < n; ++k) WriteValue(b, &array->pElements[k]);
      }
      return;
    }
    case kDbgDataStructures: {
      uint32_t count = 0;
      if (!in.U32(&count)) return;
      PutU32(b, count);
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t kind = 0;
        int32_t index = 0, start = 0;
        if (!in.U32(&kind) || !in.S32(&index) || !in.S32(&start)) return;
        PutU32(b, kind);
        PutU32(b, static_cast<uint32_t>(index));
        // The start is echoed as at least 0, but the original goes on to WriteDataStructure,
        // because a negative one means something else there: for a list of 120, -1 gives no
        // entries and 0 gives the first 50.
        PutU32(b, static_cast<uint32_t>(start < 0 ? 0 : start));
        WriteDataStructure(b, kind, ReplyFull(b) ? -1 : index, start);
      }
      return;
    }
    case kDbgPickedInstance:
      PutU32(b, static_cast<uint32_t>(Debug_Link().picked_instance));
      return;
    case kDbgBuffers: {
      int32_t count = 0;
      if (!in.S32(&count)) return;
      PutU32(b, static_cast<uint32_t>(count));
      for (int32_t i = 0; i < count; ++i) {
        int32_t index = 0;
        uint32_t page = 0;
        if (!in.S32(&index) || !in.U32(&page)) return;
        WriteBuffer(b, index, page);
      }
      return;
    }
    case kDbgSetElement:
      PutU32(b, SetElement(in) ? 1 : 0);
      return;
    case kDbgSurfaceImages: {
      int32_t count = 0;
      if (!in.S32(&count)) return;
      PutU32(b, static_cast<uint32_t>(count));
      for (int32_t i = 0; i < count; ++i) {
        uint32_t id = 0, id_kind = 0;
        if (!in.U32(&id) || !in.U32(&id_kind)) return;
        const DebuggerHostHooks& host = Debug_HostHooks();
        if (ReplyFull(b) || host.write_surface_image == nullptr || !host.write_surface_image(b, id, id_kind)) {
          PutS32(b, -1);
        }
      }
      return;
    }
    default:
      DebugOutputConsole.Output("Debug_ReadCommand: unknown command %d\n", static_cast<int>(command));
      return;
  }
}

// The request wrapped for the command's time in a slot of the buffer table,
// marked as the debugger's: at the end the slot is emptied only while it
// still holds the wrapper (a watch may have deleted it, and a buffer of the
// game taken the slot).
class RequestWrapper {
 public:
  RequestWrapper(const uint8_t* packet, size_t size) {
    IBuffer* wrapper =
        Buffer_NewExternal(const_cast<uint8_t*>(packet), static_cast<int64_t>(size), BUFFER_KIND_FIXED, 1, false);
    if (wrapper != nullptr) wrapper->m_owner = kRequestMark;
    // A wrapper the table cannot take is deleted by it.
    slot_ = wrapper != nullptr ? Buffer_AddToTable(wrapper) : -1;
  }
  ~RequestWrapper() {
    if (slot_ >= 0) {
      // Held over both the look and the deletion, so that the slot cannot be given to another
      // buffer between them.
      std::lock_guard<std::recursive_mutex> hold(Buffer_Lock());
      const IBuffer* b = Buffer_Get(slot_);
      if (b != nullptr && b->m_owner == kRequestMark) Buffer_Delete(slot_);
    }
  }
  RequestWrapper(const RequestWrapper&) = delete;
  RequestWrapper& operator=(const RequestWrapper&) = delete;

 private:
  int32_t slot_ = -1;
};

void ReplyToCommand(uint32_t command, zzSocket* client, IBuffer* reply, const uint8_t* packet, size_t size) {
  RequestWrapper wrapper(packet, size);
  reply->SetPosition(0);
  PutU32(reply, kDebuggerTag);
  PutU32(reply, 0);
  PutU32(reply, command);
  Request in(packet, size);
  // Passes the 16-byte packet header, whose last word is the command already taken by
  // ProcessDebugPacket.
  in.Skip(16);
  if (command == kDbgBatch) {
    int32_t count = 0;
    if (in.S32(&count)) {
      const size_t count_at = Here(reply);
      PutU32(reply, 0);
      uint32_t done = 0;
      // The sub-commands share one reader and one reply and carry no sizes of their own. After a
      // failed read the start of the next one is unknown, so the batch stops; `done` includes the
      // one that failed, since its number is already in the reply. A batch inside a batch is not
      // run, as ReadCommand has no case for it.
      for (int32_t i = 0; i < count && !ReplyFull(reply); ++i) {
        uint32_t sub = 0;
        if (!in.U32(&sub)) break;
        PutU32(reply, sub);
        ++done;
        ReadCommand(sub, reply, in);
        if (in.Failed()) break;
      }
      Patch(reply, count_at, done);
    }
  } else {
    ReadCommand(command, reply, in);
  }
  Debug_SendReply(client, reply);
}

// Notes the line, source and call depth at which the step starts; without a script context, -1,
// null and 0 say that there is no such place. The link's and the interpreter's paused flags are
// cleared together, or one side would still take the game for stopped. The caller must have
// checked the kind.
void StartStep(int32_t kind) {
  DebuggerState& d = Debug_State();
  VMExecContext* ctx = VM_CurrentContext();
  if (ctx != nullptr && VM_Code(ctx) != nullptr) {
    CodeLinePair pair;
    const bool has = Code_FindLinePair(VM_LineTable(ctx), ctx->current_offset, &pair);
    d.step_line = Code_FindSourceLine(has ? &pair : nullptr, VM_CodeSource(ctx), nullptr);
    d.step_source = VM_CodeSource(ctx);
    d.step_depth = VM_DebugTotalDepth(ctx);
  } else {
    d.step_line = -1;
    d.step_source = nullptr;
    d.step_depth = 0;
  }
  Debug_Link().paused = false;
  d.paused = false;
  d.step_mode = kind;
}

}  // namespace

void Debug_PutU32(IBuffer* reply, uint32_t v) { PutU32(reply, v); }
void Debug_PutS32(IBuffer* reply, int32_t v) { PutS32(reply, v); }
void Debug_PutF32(IBuffer* reply, float v) { reply->WriteBytes(&v, 4, 1); }
void Debug_PutU64(IBuffer* reply, uint64_t v) { PutU64(reply, v); }
void Debug_PutString(IBuffer* reply, const char* text) { PutString(reply, text); }
void Debug_Patch(IBuffer* reply, size_t at, uint32_t v) { Patch(reply, at, v); }
void Debug_WriteValue(IBuffer* reply, const RValue* value) { WriteValue(reply, value); }

// Ids below the bound of the last game data packet go as themselves, others
// as -1 and the name (before the first packet every one).
void Debug_WriteVariables(IBuffer* reply, CScriptObject* object) {
  const size_t count_at = Here(reply);
  PutU32(reply, 0);
  if (object == nullptr || object->m_slotMap == nullptr || object->m_slotMap->entries == nullptr) return;
  uint32_t count = 0;
  CSlotMap* map = object->m_slotMap;
  for (uint32_t i = 0; i < map->capacity; ++i) {
    if (!map->IsUsedAt(i)) continue;
    const RValue* value = map->entries[i].value;
    if (value == nullptr || (value->kind & 0x00FFFFFFu) == VALUE_UNSET) continue;
    const int32_t id = map->entries[i].key;
    // With a bound of 500, id 499 goes as 499, while id 500 goes as -1 followed by its name.
    if (id < Debug_VariableIdBound()) {
      PutS32(reply, id);
    } else {
      PutS32(reply, -1);
      PutString(reply, Variable_GetName(id));
    }
    WriteValue(reply, value);
    ++count;
  }
  Patch(reply, count_at, count);
}

void Debug_ClearBreakpoints() {
  // The breakpoint entries go first, because they point at the conditions that the next line
  // frees.
  Breakpoint_ClearAll();
  g_conditions.clear();
}

void Debug_ForgetSentObjects() {
  g_sent.clear();
  // Clearing alone may keep the bucket table at its old size; rehash(0) lets it shrink. From here
  // on, addresses from earlier replies are answered as unknown until they are sent again.
  g_sent.rehash(0);
}
size_t Debug_SentObjectCount() { return g_sent.size(); }

// A size of 0 brings back the send queue's own limit.
void Debug_SetReplyBound(size_t bytes) { g_reply_bound = bytes > 0 ? bytes : kDebuggerQueueCap; }

void Debug_GetMemoryUse(uint64_t* in_use, uint64_t* pool_free) {
  MemoryStats stats;
  MemoryManager::GetStats(&stats);
  int64_t free_bytes = 0;
  for (const MemoryStats::Class& c : stats.classes) {
    // Free pool elements count as not in use. With 1,000,000 bytes of large blocks, 200 free
    // elements of 512 bytes and 50,000 bytes of link buffers, in use is 1,000,000 - 102,400 -
    // 50,000 = 847,600.
    free_bytes += static_cast<int64_t>(c.free) * static_cast<int64_t>(c.element_size);
  }
  // The memory manager's large blocks hold the pools: in use is what of
  // them the program holds, without the link's own buffers.
  int64_t used = stats.large_bytes - free_bytes - static_cast<int64_t>(Debug_LinkBufferBytes());
  if (used < 0) used = 0;
  *in_use = static_cast<uint64_t>(used);
  *pool_free = static_cast<uint64_t>(free_bytes);
}

void Debug_EvaluateCondition(RValue* result, IBuffer* expression) {
  RValue_SetUndefined(result);
  if (expression == nullptr) return;
  Request in(expression->DataPtr(), expression->Size());
  Expression e;
  // RunExpression clears the pending flag on its way out, so a failure is raised again here; that
  // lets the caller tell it from an expression whose value is undefined. A null expression gives
  // undefined without an error.
  if (!ReadExpression(in, &e, true) || !RunExpression(e, result)) Error_SetPending(true);
}

namespace {
// Counted per thread, so a packet served on one thread does not show on another. Being a count, it
// also stays above zero until the outermost of nested packets on the thread is finished.
thread_local int32_t t_serving = 0;
}  // namespace

bool Debug_ServingPacket() { return t_serving > 0; }

void ProcessDebugPacket(zzSocket* client, IBuffer* reply, const uint8_t* packet, size_t size) {
  // The command word fills bytes 12 to 15, so a shorter packet has none and is dropped without a
  // reply.
  if (packet == nullptr || size < 16 || reply == nullptr) return;
  struct Serving {
    Serving() { ++t_serving; }
    ~Serving() { --t_serving; }
  } serving;
  const uint32_t command = ReadU32(packet + 12);
  switch (command) {
    case kDbgStatus:
    case kDbgInstances:
    case kDbgStructs:
    case kDbgWatches:
    case kDbgState:
    case kDbgArrays:
    case kDbgDataStructures:
    case kDbgBuffers:
    case kDbgSetElement:
    case kDbgSurfaceImages:
    case kDbgBatch:
      ReplyToCommand(command, client, reply, packet, size);
      return;
    case kDbgGameData:
      Debug_SendGameData(client, reply);
      return;
    case kDbgPause:
      Profiler_SetSuspended(true);
      // Forgets the place where an earlier step started. The link counts as paused from here on,
      // so a status reply sent before a script has actually stopped already reports 1.
      Debug_State().step_line = -1;
      Debug_State().step_source = nullptr;
      Debug_Link().paused = true;
      Debug_State().pause_request.store(true);
      return;
    case kDbgResume:
      // The request is withdrawn before the pause is lifted, so that a pause not yet acted on does
      // not stop the game again after the resume.
      Debug_State().pause_request.store(false);
      Debug_SetPaused(false);
      return;
    case kDbgStep: {
      // The step kind is the word at bytes 16 to 19. A packet without it, or a kind above 2, is
      // dropped and leaves the game as it was.
      if (size < 20) return;
      const uint32_t kind = ReadU32(packet + 16);
      if (kind > 2) return;
      StartStep(static_cast<int32_t>(kind));
      return;
    }
    case kDbgBreakpoints: {
      RequestWrapper wrapper(packet, size);
      Request in(packet, size);
      in.Skip(16);
      ReadBreakpoints(in);
      return;
    }
    case kDbgRestart:
      // Breakpoints are suspended and taken out of the code before the restart is started;
      // Debug_ResumeBreakpoints ends the suspension once it was carried out. A paused game is then
      // released, as a stopped one would not get on to the restart.
      Breakpoint_SetSuspended(true);
      Debug_Link().breakpoints_suspended = true;
      VM_RemoveBreakpoints();
      if (Debug_HostHooks().restart != nullptr) Debug_HostHooks().restart();
      if (Debug_Link().paused) Debug_SetPaused(false);
      return;
    case kDbgPickedInstance: {
      // Sent alone, the command gets the same header and body here that ReplyToCommand and
      // ReadCommand would give it. Inside a batch it goes through ReadCommand.
      reply->SetPosition(0);
      PutU32(reply, kDebuggerTag);
      PutU32(reply, 0);
      PutU32(reply, kDbgPickedInstance);
      PutU32(reply, static_cast<uint32_t>(Debug_Link().picked_instance));
      Debug_SendReply(client, reply);
      return;
    }
    case kDbgQuit:
      Debug_RequestQuit();
      return;
    case kDbgDebugInfo:
      Debug_SendZZDebug(client);
      return;
    default:
      OutputConsole.Output("ProcessDebugPacket called with unknown command %d\n", static_cast<int>(command));
      return;
  }
}
