// The engine's start values, set by one explicit function in one fixed
// order before any other code of the engine runs.
//
// No global of the engine does work while the program's static objects are
// initialised (nothing allocates, reads a clock or touches a device before
// main): globals are constant-initialised or zeroed, and every start value
// that needs work is a step of StaticInit_Run. The program's main and the
// test main call it first; later start-up relies on every value below being
// in place. Steps, in order:
//
//   0. layer hooks         the hooks through which the lower layers reach the
//                          higher ones (layer_hooks.h)
//   1. random generator    the state of seed 0, index 0, seed 0
//   2. frame timing        target frame rate 0 (real time), then Timing_Reset
//   3. event trace         the event-name map: empty, capacity 8
//   4. collector           the object table (128 empty slots, slot 0 handed
//                          out first) and the five generation records
//   5. name tables         the global and named-variable lists resized to 8
//   6. prepared code       the prepared-code cache: empty, capacity 8
//
// The instance-id table needs no step: its 512 buckets are zeroed storage
// from program start. No audio device is touched here.
//
// Main thread only. The memory manager serves every allocation of the steps
// (its pools need not be on yet: blocks made before stay valid).
#pragma once

// Runs every step in order. Called once, first; again only after
// StaticInit_Shutdown (tests that start the engine afresh).
void StaticInit_Run();

// Undoes the steps in reverse order (exit, tests): the prepared code and the
// code entries, the name tables, the collector's records and the object
// table (script objects still entered are forgotten, not freed: engine
// shutdown deletes them first), the event-name map.
void StaticInit_Shutdown();

// True between StaticInit_Run and StaticInit_Shutdown.
bool StaticInit_HasRun();
