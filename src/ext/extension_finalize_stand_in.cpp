// stand-in: see extension_finalize_stand_in.h.
#include "ext/extension_finalize_stand_in.h"

namespace {
bool g_finalize_result = true;
int32_t g_finalize_count = 0;
}  // namespace

// Counts the run before returning, so one told to fail by Extension_SetFinalizeResult is counted
// as well.
bool Extension_Finalize() {
  ++g_finalize_count;
  return g_finalize_result;
}

void Extension_SetFinalizeResult(bool result) { g_finalize_result = result; }
int32_t Extension_FinalizeCount() { return g_finalize_count; }
