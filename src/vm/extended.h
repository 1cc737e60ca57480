// The extended instructions (opcode byte 0xFF; the immediate selects the
// operation, vm::ExtendedOp): index check, array element access for nested
// arrays, the current array owner, static-struct initialisation, the saved
// element owner, nullish tests and ref values. DoBreak (handlers.h) runs
// them; its immediate-0 case is the breakpoint (debug_support.h).
#pragma once

#include <cstdint>

class CScriptObject;

// Indices chkindex lets through are 0 .. kMaxArrayIndex - 1.
constexpr int32_t kMaxArrayIndex = 32000;
// The slot of a function's static struct that marks it initialised.
constexpr int32_t kStaticInitialisedSlot = 99999;
// pushref: the tag is kPushRefTagBase + (operand >> 24), the index operand
// AND 0xFFFFFF.
constexpr uint32_t kPushRefTagBase = 0x01000000u;

// The element owner savearef keeps for restorearef (null when none).
CScriptObject* VM_SavedElementOwner();
// Back to the start state (no saved element owner).
void VM_ExtendedResetState();
