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

struct RValue;
struct Sequence;

Sequence* Sequence_FromArgument(const RValue* arg);
