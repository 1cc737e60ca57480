// stand-in: see io_clear_stand_in.h.
#include "input/io_clear_stand_in.h"

namespace {
uint32_t g_clear_count = 0;
}

// Changes no key or mouse state; the unsigned count wraps to 0.
void IO_Clear() { ++g_clear_count; }
uint32_t IO_ClearCount() { return g_clear_count; }
void IO_ResetClearCount() { g_clear_count = 0; }
