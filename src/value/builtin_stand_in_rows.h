// Rows of the built-in function table for families that are not built yet.
//
// A family whose handlers do not exist still registers every one of its rows,
// so that the indices of all later families hold. A row without a handler
// gets BuiltinStandIn_Unavailable, which raises the runtime error
// "<name>: not available in this build" when a script calls it.
//
// Rows whose names are not known yet are named "@@unbuilt:<Family>:<i>@@"
// (i counted from 0 within the family); no script can name them.
//
// A registrar's rows are a constexpr table walked at compile time
// (BuiltinRows_ForEach): each row's name, count and handler become constants
// of the registration code, which reaches them relative to its own address.
// A table read only that way is not in the program at all, so the loader has
// none of its pointers to fix at every start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "value/builtin_table.h"

struct BuiltinStandInRow {
  const char* name;         // static text (the table keeps the pointer)
  int32_t argCount;         // -1: any number
  BuiltinHandler handler;   // null: BuiltinStandIn_Unavailable
};

// The handler of a built-in that this build does not provide yet.
void BuiltinStandIn_Unavailable(RValue* result, CScriptObject* self, CScriptObject* other,
                                int32_t argc, RValue* args);
// The same for the fast (non-validating) form that release mode installs in
// place of a stand-in handler; a separate function so that the swap shows.
void BuiltinStandIn_UnavailableFast(RValue* result, CScriptObject* self, CScriptObject* other,
                                    int32_t argc, RValue* args);

// Calls add(row) for rows kBegin .. kEnd - 1 of a constexpr table, in order,
// unrolled (not a loop over the table in memory). Not constexpr itself, so a
// static filled through it is filled at run time, not made a table again.
template <const auto& kTable, std::size_t kBegin = 0, std::size_t kEnd = std::size(kTable),
          typename Add>
inline void BuiltinRows_ForEach(const Add& add) {
  static_assert(kBegin <= kEnd && kEnd <= std::size(kTable));
  // In runs of at most 128 rows: a compiler may refuse a longer fold.
  constexpr std::size_t kRun = 128;
  if constexpr (kEnd - kBegin > kRun) {
    BuiltinRows_ForEach<kTable, kBegin, kBegin + kRun>(add);
    BuiltinRows_ForEach<kTable, kBegin + kRun, kEnd>(add);
  } else {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (add(kTable[kBegin + I]), ...);
    }(std::make_index_sequence<kEnd - kBegin>{});
  }
}

// Appends rows kBegin .. kEnd - 1 of a constexpr table in order (a row
// without a handler gets BuiltinStandIn_Unavailable).
template <const auto& kTable, std::size_t kBegin = 0, std::size_t kEnd = std::size(kTable)>
inline void BuiltinStandIn_AddRows() {
  BuiltinRows_ForEach<kTable, kBegin, kEnd>([](const BuiltinStandInRow& row) {
    BuiltinFunction_Add(row.name, row.handler != nullptr ? row.handler : BuiltinStandIn_Unavailable,
                        row.argCount);
  });
}

// Appends a constexpr table's rows, as they are written, to `out`.
template <const auto& kTable>
inline void BuiltinStandIn_AppendRows(std::vector<BuiltinStandInRow>& out) {
  const std::size_t at = out.size();
  out.resize(at + std::size(kTable));
  BuiltinStandInRow* to = out.data() + at;
  // Field by field: the row's own address never reaches the code (which
  // would keep the table in the program).
  BuiltinRows_ForEach<kTable>([&](const BuiltinStandInRow& row) {
    to->name = row.name;
    to->argCount = row.argCount;
    to->handler = row.handler;
    ++to;
  });
}

// A constexpr table's rows in memory, made at the first call (for the code
// that walks a family's rows: its tests, the overlay).
template <const auto& kTable>
inline std::span<const BuiltinStandInRow> BuiltinStandIn_RowsInMemory() {
  static const std::vector<BuiltinStandInRow> rows = [] {
    std::vector<BuiltinStandInRow> made;
    BuiltinStandIn_AppendRows<kTable>(made);
    return made;
  }();
  return rows;
}
