// debug_event "ResourceCounts": how many resources of each kind are alive.
#pragma once

class CScriptObject;

// Fills the struct with the number members (per indexed table its used
// slots, highest used index (-1 when none) and allocated size; counts of
// the other kinds) and, unless quiet, writes the "Resource Counts" listing to
// the debug console.
void DebugResourceCounts_Report(CScriptObject* result, bool quiet);
