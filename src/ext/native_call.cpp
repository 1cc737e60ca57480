/*
 * Turns a run-time signature (argument count, text mask, result kind) into a correctly typed
 * native call. Templates instantiate one Invoke per allowed signature, and constant tables hold
 * their addresses. Find is the one gate to those tables, so the support test and the call itself
 * accept exactly the same signatures.
 */
#include "ext/native_call.h"

#include <array>
#include <type_traits>
#include <utility>

namespace {

template <bool kText>
using ArgType = std::conditional_t<kText, const char*, double>;

template <bool kText>
ArgType<kText> Pick(const NativeArg& a) {
  if constexpr (kText) {
    return a.text;
  } else {
    return a.number;
  }
}

constexpr bool IsText(uint32_t mask, size_t i) { return ((mask >> i) & 1u) != 0; }

template <typename R, uint32_t kMask, size_t... I>
R CallTyped(pal::NativeProc proc, const NativeArg* args, std::index_sequence<I...>) {
  using Fn = R (*)(ArgType<IsText(kMask, I)>...);
  // The pointer type must match the real signature: on x86-64, doubles and pointers travel in
  // different registers, both as arguments and as results.
  Fn fn = reinterpret_cast<Fn>(proc);
  return fn(Pick<IsText(kMask, I)>(args[I])...);
}

using Invoker = void (*)(pal::NativeProc, bool, const NativeArg*, NativeResult*);

template <size_t kCount, uint32_t kMask>
void Invoke(pal::NativeProc proc, bool text_result, const NativeArg* args, NativeResult* result) {
  // Only the field for the requested kind is written; the other keeps what the caller had in it.
  if (text_result) {
    result->text = CallTyped<const char*, kMask>(proc, args, std::make_index_sequence<kCount>{});
  } else {
    result->number = CallTyped<double, kMask>(proc, args, std::make_index_sequence<kCount>{});
  }
}

// Every kind mask of `kCount` mixed arguments, indexed by the mask.
template <size_t kCount, size_t... kMasks>
constexpr std::array<Invoker, sizeof...(kMasks)> MixedRow(std::index_sequence<kMasks...>) {
  return {&Invoke<kCount, static_cast<uint32_t>(kMasks)>...};
}
// A row for n arguments has 2^n entries. With 3 arguments, mask 5 (binary 101) picks Invoke<3, 5>,
// which calls the function with text, number, text.
constexpr auto kMixed0 = MixedRow<0>(std::make_index_sequence<1>{});
constexpr auto kMixed1 = MixedRow<1>(std::make_index_sequence<2>{});
constexpr auto kMixed2 = MixedRow<2>(std::make_index_sequence<4>{});
constexpr auto kMixed3 = MixedRow<3>(std::make_index_sequence<8>{});
constexpr auto kMixed4 = MixedRow<4>(std::make_index_sequence<16>{});
constexpr const Invoker* kMixed[] = {kMixed0.data(), kMixed1.data(), kMixed2.data(),
                                     kMixed3.data(), kMixed4.data()};

// All-number signatures, indexed by the count.
template <size_t... kCounts>
constexpr std::array<Invoker, sizeof...(kCounts)> NumberRow(std::index_sequence<kCounts...>) {
  return {&Invoke<kCounts, 0u>...};
}
// Starts at count 0 so that the count is the index; Find uses this row only from 5 arguments up.
constexpr auto kNumbers = NumberRow(std::make_index_sequence<kNativeMaxArgs + 1>{});

Invoker Find(int32_t count, uint32_t text_mask) {
  if (count < 0 || count > kNativeMaxArgs) return nullptr;
  if (count <= kNativeMaxMixedArgs) {
    // A bit at or above count would index past the row: count 2 allows masks 0 to 3, and mask 4 is
    // rejected.
    if ((text_mask >> count) != 0) return nullptr;
    return kMixed[count][text_mask];
  }
  return text_mask == 0 ? kNumbers[static_cast<size_t>(count)] : nullptr;
}

}  // namespace

bool NativeCall_Supported(int32_t count, uint32_t text_mask) { return Find(count, text_mask) != nullptr; }

bool NativeCall_Invoke(pal::NativeProc proc, int32_t count, uint32_t text_mask, bool text_result,
                       const NativeArg* args, NativeResult* result) {
  Invoker invoker = Find(count, text_mask);
  // args is not checked here; with count 0 it is never read, otherwise it must hold count entries.
  if (invoker == nullptr || proc == nullptr || result == nullptr) return false;
  invoker(proc, text_result, args, result);
  return true;
}
