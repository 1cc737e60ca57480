// The multisample counts the graphics device supports: bit 0x2 for 2 samples,
// 0x4 for 4, 0x8 for 8, 0x10 for 16 (at some quality level).
//
// stand-in: the graphics device is not built yet, so nothing probes it at
// start-up; the mask stays 0 (no multisampling) unless a test sets it.
#pragma once

#include <cstdint>

extern int32_t MultisampleMask;
