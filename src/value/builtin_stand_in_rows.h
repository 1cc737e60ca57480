// Rows of the built-in function table for families that are not built yet.
//
// A family whose handlers do not exist still registers every one of its rows,
// so that the indices of all later families hold. A row without a handler
// gets BuiltinStandIn_Unavailable, which raises the runtime error
// "<name>: not available in this build" when a script calls it.
//
// Rows whose names are not known yet are named "@@unbuilt:<Family>:<i>@@"
// (i counted from 0 within the family); no script can name them.
#pragma once

#include <cstdint>

#include "value/builtin_table.h"

struct BuiltinStandInRow {
  const char* name;         // static text (the table keeps the pointer)
  int32_t argCount;         // -1: any number
  BuiltinHandler handler;   // null: BuiltinStandIn_Unavailable
};

// Appends the rows in order.
void BuiltinStandIn_AddRows(const BuiltinStandInRow* rows, int32_t count);

template <int32_t N>
inline void BuiltinStandIn_AddRows(const BuiltinStandInRow (&rows)[N]) {
  BuiltinStandIn_AddRows(rows, N);
}

// The handler of a built-in that this build does not provide yet.
void BuiltinStandIn_Unavailable(RValue* result, CScriptObject* self, CScriptObject* other,
                                int32_t argc, RValue* args);
// The same for the fast (non-validating) form that release mode installs in
// place of a stand-in handler; a separate function so that the swap shows.
void BuiltinStandIn_UnavailableFast(RValue* result, CScriptObject* self, CScriptObject* other,
                                    int32_t argc, RValue* args);
