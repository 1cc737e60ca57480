// What the processor the program runs on can do, asked of it at the first
// question (not at start: a probe run by a constructor would cost every
// start of the program).
#pragma once

namespace pal {

// AVX2 is usable: the processor has it and the system saves the 256-bit
// registers (OSXSAVE, and XCR0's SSE and AVX state bits). Always false off
// x86-64.
bool ProcessorHasAvx2();

}  // namespace pal
