// The built-in function table and the function number space.
//
// Every built-in function is one BuiltinFunction record, appended at start-up
// by its family's registration routine; compiled code calls a built-in by its
// index in the table. The same number space names scripts and extension
// functions, so a function name resolves to one integer:
//
//   0 .. count - 1     built-in function (the table index)
//   100000 + n         script n of the script table
//   499999             (call operand only) the script id is on the stack
//   500000 + id        extension function with that id
//   -1                 no function
//
// Names resolve scripts first, then extension functions, then built-ins, so a
// script named like a built-in shadows it in every lookup by name.
//
// Indices are the order of registration and never change while the game
// runs; the table grows by exactly 500 records when an append finds it full.
// Record names are not copied: they must outlive the table (static texts).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// A built-in's implementation. The caller sets *result to undefined before
// the call; the handler reads its arguments through the argument getters and
// reports errors through Error_Raise (which may throw the script exception).
using BuiltinHandler = void (*)(RValue* result, CScriptObject* self, CScriptObject* other,
                                int32_t argc, RValue* args);

struct BuiltinFunction {
  const char* name;        // static text, not copied
  BuiltinHandler handler;
  int32_t argCount;        // declared number of arguments; -1: any number
};

// The table and the running record (builtin_table.cpp owns them; read here
// so that the lookups and the running record's switch of every built-in call
// are no calls of their own). The table lives from registration at start-up
// to BuiltinFunction_Clear at shutdown.
namespace value_detail {
struct BuiltinTableState {
  BuiltinFunction* records = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  const BuiltinFunction* running = nullptr;
};
extern BuiltinTableState g_builtin_table;
}  // namespace value_detail

// Growth step of the table, in records.
constexpr int32_t kBuiltinTableGrowth = 500;
// The argument count BuiltinFunction_GetArgCount (vm/function_numbers.h)
// gives a number that names no function.
constexpr int32_t kBuiltinNoFunction = -100;

// Appends a record (growing the table by 500 records when it is full).
void BuiltinFunction_Add(const char* name, BuiltinHandler handler, int32_t argCount);
// Spelling used by the registration code of several families.
inline void Function_Add(const char* name, BuiltinHandler handler, int32_t argCount) {
  BuiltinFunction_Add(name, handler, argCount);
}
// Gives the first record whose name equals `name` byte for byte the new
// handler and returns its index; -1 (nothing changed) when no record has it.
int32_t BuiltinFunction_ReplaceHandler(const char* name, BuiltinHandler handler);
// Fills the three outputs for an index 0 .. count - 1 (any output may be
// null); any other index leaves them untouched and returns false.
bool BuiltinFunction_Get(int32_t index, const char** name, BuiltinHandler* handler,
                         int32_t* argCount);
// The record at an index, or null outside 0 .. count - 1.
inline const BuiltinFunction* BuiltinFunction_Record(int32_t index) {
  const value_detail::BuiltinTableState& t = value_detail::g_builtin_table;
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(t.count)) return nullptr;
  return &t.records[index];
}
// (The argument count of any function number and the resolution of a name
// over scripts, extensions and built-ins are vm/function_numbers.h's.)
// The index of the first built-in with the name, or -1 (built-ins only).
int32_t BuiltinFunction_Find(const char* name);
// Number of registered built-ins, and the table's capacity.
int32_t BuiltinFunction_Count();
int32_t BuiltinFunction_Capacity();
// Makes room for `rows` records at once (the registration knows its total),
// so the table is not grown and copied step by step; never shrinks it.
void BuiltinFunction_Reserve(int32_t rows);
// Frees the table; count and capacity become 0.
void BuiltinFunction_Clear();

// Whether built-ins check their arguments fully (the default) or take the
// release mode's shortcuts (the engine's release-mode switch sets it; the
// handlers of every folder read it).
bool BuiltinFunction_IsValidating();
void BuiltinFunction_SetValidatingFlag(bool validating);

// ---- The running built-in -----------------------------------------------------

// The record whose handler is executing: set by the interpreter (and by
// handlers that call other built-ins directly) before every call and restored
// after it; null outside built-ins. The argument getters name it in their
// messages.
inline const BuiltinFunction* Builtin_Running() { return value_detail::g_builtin_table.running; }
// Sets the running record; returns the previous one (to restore).
inline const BuiltinFunction* Builtin_SetRunning(const BuiltinFunction* record) {
  const BuiltinFunction* const previous = value_detail::g_builtin_table.running;
  value_detail::g_builtin_table.running = record;
  return previous;
}

// Records `record` as the running built-in for a scope and restores the
// previous one when the scope ends, also when the handler throws.
class BuiltinRunningScope {
 public:
  explicit BuiltinRunningScope(const BuiltinFunction* record)
      : previous_(Builtin_SetRunning(record)) {}
  ~BuiltinRunningScope() { Builtin_SetRunning(previous_); }
  BuiltinRunningScope(const BuiltinRunningScope&) = delete;
  BuiltinRunningScope& operator=(const BuiltinRunningScope&) = delete;

 private:
  const BuiltinFunction* previous_;
};

// Calls built-in `index` as the interpreter does: *result set undefined, the
// record made the running built-in around the handler. False (nothing called)
// for an index that names no built-in.
inline bool BuiltinFunction_Call(int32_t index, RValue* result, CScriptObject* self,
                                 CScriptObject* other, int32_t argc, RValue* args) {
  const BuiltinFunction* const record = BuiltinFunction_Record(index);
  if (record == nullptr) return false;
  RValue_SetUndefined(result);
  if (record->handler == nullptr) return true;
  BuiltinRunningScope running(record);
  record->handler(result, self, other, argc, args);
  return true;
}
