// Helpers shared by the with-block files (not an interface).
#pragma once

#include <cstdint>

struct VMExecContext;
class CScriptObject;

namespace vm {

// The instances a with-block runs over, in the form pushenv lays them out.
struct WithTargets {
  int32_t count = 0;
  CScriptObject* first = nullptr;   // count 1 and 2
  CScriptObject* second = nullptr;  // count 2
  // count 3 or more: `count` entries, a null entry and then the first to the
  // second-to-last instance; `last` runs first. Registered by the caller.
  CScriptObject** array = nullptr;
  CScriptObject* last = nullptr;
};

// Resolves an integer with target into its instances: -1 and -6 self, -2
// other, -3 the running room's active instances, an object index, an
// instance id; -4, -8 and other negative targets nothing. Instances flagged
// dead, deactivated or destruction-pending are left out. -5 and -7 raise
// their interpreter errors: false then (the code has ended). `sp` is the
// stack pointer at pushenv (an array allocation frees abandoned ones).
bool With_ResolveTarget(int32_t target, VMExecContext* ctx, const uint8_t* sp,
                        WithTargets* out);

// An array of `count` instance pointers from the memory manager; null when
// it cannot be had. Frees the abandoned arrays of running contexts first
// (frames below `sp` in `ctx`, frames of contexts no longer running).
CScriptObject** WithArray_Alloc(int32_t count, VMExecContext* ctx, const uint8_t* sp);
// Records a live array with the frame that holds it.
void WithArray_Register(CScriptObject** array, VMExecContext* ctx, const uint8_t* frame);
// True when the array is live (allocated and not yet released).
bool WithArray_IsLive(CScriptObject** array);
// Forgets and frees a live array; nothing for an array that is not live.
void WithArray_Release(CScriptObject** array);
// Frees an array that was never registered.
void WithArray_Free(CScriptObject** array);

}  // namespace vm
