// The arguments of a motion built-in as a fixed array: those the caller
// passed, then undefined ones, so a handler never reads past the count it
// was given (a missing argument reads as undefined and its getter reports
// it with the right argument number).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "value/exception.h"
#include "value/rvalue.h"

namespace motion {

template <int N>
struct PaddedArgs {
  RValue values[N];

  PaddedArgs(int32_t argc, const RValue* args) {
    const int32_t given = args == nullptr ? 0 : std::clamp<int32_t>(argc, 0, N);
    // Borrowed bit copies: the getters read them and never free.
    if (given > 0) std::memcpy(static_cast<void*>(values), args, sizeof(RValue) * static_cast<size_t>(given));
    for (int32_t i = given; i < N; ++i) RValue_SetUndefined(&values[i]);
  }
  const RValue* Get() const { return values; }
  // Whether reading the arguments [first, last] as numbers may have run a
  // struct's valueOf that threw to a handler outside: the built-in then
  // stops. (Such a valueOf may also have destroyed what the built-in works
  // on, which it therefore looks up after its reads.)
  bool Threw(int32_t first, int32_t last) const {
    if (!Exception_HandlerFound()) return false;
    for (int32_t i = std::max(first, 0); i <= last && i < N; ++i) {
      if (RValue_GetKind(&values[i]) == VALUE_OBJECT) return true;
    }
    return false;
  }
};

}  // namespace motion
