// The sequence a script argument names, by the rule every sequence
// built-in and the layer's sequence built-ins read it with:
// - a struct: its object when that is a Sequence, else none;
// - a string: the first sequence of the table with that name (byte for
//   byte), else none;
// - a reference: it must be a sequence asset reference; another tag reports
//   "%s argument %d incorrect type (%s) expecting a %s" (the running
//   built-in, argument 1, the tag's type name, "sequence") and reads as -1;
// - anything else: read as an integer.
// An index below 0 or not below the table's number of slots reports "%s
// argument %d invalid reference to (%s) - requested %d max is %d"; the
// result is the table's slot, none for an empty slot or a bad index.
//
// Main thread.
#pragma once

#include <cstdint>

struct RValue;
struct Sequence;

Sequence* Sequence_FromArgument(const RValue* arg);

// The index part of that rule for a table of `slots` slots, shared with the
// animation curves: a reference must carry the asset type's tag (else the
// incorrect-type report and -1), anything else is read as an integer; an
// index outside the table is reported as an invalid reference to the type
// and gives -1.
int32_t SlotTableArg_Index(const RValue* arg, int32_t asset_type, int32_t slots);
