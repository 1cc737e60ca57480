// The argument getters: how built-in handlers (and native extensions) read
// their arguments.
//
// A getter accepts every kind that has an obvious meaning for the wanted type
// and converts it; anything else is reported through Error_Raise with a
// message naming the running built-in (Builtin_CurrentName), the argument
// number, the kind received (RValue_KindName) and the type wanted, tagged
// with the getter, e.g.
//   "%s argument %d incorrect type (%s) expecting a Number (ZZGI32)".
// During play the report unwinds as a script exception; the neutral result is
// returned only when it does not (errors suppressed, or before the game's
// names are loaded). Getters never free or change the argument.
//
// Indices are 0-based; messages print index + 1, except those of ZZGetArray
// and ZZGetMethod, which print the 0-based index.
//
// A digit-led string (first byte an ASCII digit) is converted with the script
// conversion F_JS_ToNumber, which reads the whole text as one number
// (0x hexadecimal included) and gives NaN when anything but white space
// follows it. A leading sign or blank is refused, except that ZZGetFloat
// accepts a "-" followed by a digit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;
struct RefArray;

// number, bool: the double; int32, ref: low 32 bits as signed; int64: as
// double; digit-led string, struct: converted. "(ZZGR)"; neutral 0.0.
double ZZGetReal(const RValue* args, int index);
// As ZZGetReal, rounded to single precision; "-" + digit strings converted
// too. "(ZZGF)"; neutral 0.0f.
float ZZGetFloat(const RValue* args, int index);
// number, bool: truncated toward zero to 64 bits, low 32 bits kept
// (4294967295.0 gives -1, NaN 0); int32, int64, ref: low 32 bits; digit-led
// string, struct: converted. "(ZZGI32)"; neutral 0.
int32_t ZZGetInt32(const RValue* args, int index);
// As ZZGetInt32, but a number or int64 outside the 32-bit range saturates
// (Real_ToInt32Saturated: INT32_MAX above, INT32_MIN below and for NaN)
// instead of keeping its low 32 bits. The built-ins read indices, positions,
// counts, sizes and ids with it, so that 4294967297 never names element 1:
// a huge index is out of range, a huge count is refused or clamped. Same
// kinds and message as ZZGetInt32; neutral 0.
int32_t ZZGetInt32Saturated(const RValue* args, int index);
// number, bool: negative values truncated as signed 32-bit and reinterpreted
// (-1.0 gives 0xFFFFFFFF), others truncated to 64 bits, low 32 bits kept;
// int32, int64, ref: low 32 bits; digit-led string, struct: converted.
// "(ZZGU32)"; neutral 0.
uint32_t ZZGetUint32(const RValue* args, int index);
// number, bool: truncated toward zero; int32, ref: sign-extended; int64:
// itself; digit-led string, struct: converted in integer mode (hexadecimal
// texts stay exact). "... expecting a Number"; neutral 0.
int64_t ZZGetInt64(const RValue* args, int index);
// number (not bool): truncated; ptr, int64: the payload; int32, ref:
// sign-extended. "... expecting a Number or Pointer"; neutral -1.
int64_t ZZGetPtrOrInt(const RValue* args, int index);
// ptr: the payload. "... expecting a Pointer"; neutral null.
void* ZZGetPtr(const RValue* args, int index);
// number: > 0.5; bool: nonzero (NaN true); ptr, struct: not null; int32,
// ref: low 32 bits > 0; int64: > 0; undefined: false. "(ZZGB)"; false.
bool ZZGetBool(const RValue* args, int index);
// string: its text ("" for a null record or text); number, array, ptr,
// undefined, struct, int32, int64, bool, ref: the engine's text form copied
// into the frame string pool (valid until the end of the frame). "(ZZGS)";
// neutral "".
const char* ZZGetString(const RValue* args, int index);
// A struct value (whole kind word 6) whose object is not null and not an
// instance. "... needs to be a struct"; neutral null.
CScriptObject* ZZGetStruct(const RValue* args, int index);
// An array value; with refuseImmutable an immutable array is refused.
// "%s :: argument %d is not an array", "%s :: argument %d cannot be an
// immutable array" (0-based); neutral null.
RefArray* ZZGetArray(const RValue* args, int index, bool refuseImmutable);
// A callable value. Numbers, int32, int64, bools and script refs are turned
// into a method value by the built-in "method" (self, other, undefined, the
// function number); that value lives in the frame string pool. Other callable
// values are the argument itself. "%s :: argument %d is neither a method or a
// function" (0-based); neutral null.
RValue* ZZGetMethod(RValue* args, int index, CScriptObject* self, CScriptObject* other);
// A ref of the wanted tag: its whole payload (tag << 32 | index); a value that
// is not a ref: ZZGetInt32Saturated of it (so a number past the 32-bit range
// names no entry, rather than the one its low 32 bits would); a ref of another tag: "%s argument %d
// incorrect type (%s) expecting a %s" unless quiet; neutral 4294967295.
int64_t ZZGetRef(const RValue* args, int index, uint32_t tag, bool quiet);
// ZZGetRef's index; then, unless quiet, an index below 0, at or above the
// limit, or naming a null entry of the table (when given) is reported as
// "%s argument %d invalid reference to (%s) - requested %d max is %d".
// Returns the index as read.
int32_t ZZGetRefIndex(const RValue* args, int index, uint32_t tag, int32_t limit,
                      void* const* table, bool quiet, bool quietTag);
// A table of entries as it stands: its size and its entries (null: none
// tested).
struct RefTable {
  int32_t size;
  void* const* entries;
};
using RefTableOf = RefTable (*)();
// ZZGetRefIndex against the table as it stands once the argument is read:
// reading a struct's number runs its valueOf, which may make entries and so
// move the table (a limit and table taken before the read may be stale).
int32_t ZZGetRefIndexIn(const RValue* args, int index, uint32_t tag, RefTableOf table, bool quiet,
                        bool quietTag);
// The same with a table that belongs to an owner (a particle system's
// emitters): the owner is looked up once the argument is read too.
using RefTableOfOwner = RefTable (*)(int32_t owner);
int32_t ZZGetRefIndexIn(const RValue* args, int index, uint32_t tag, RefTableOfOwner table, int32_t owner,
                        bool quiet, bool quietTag);
// Validity test of ZZGetRefChecked.
using RefIndexTest = bool (*)(int32_t index);
// ZZGetRef's index; then, unless quiet or without a test, an index the test
// refuses is reported as "%s argument %d invalid reference to (%s) -
// requested %d". Returns the index as read.
int32_t ZZGetRefChecked(const RValue* args, int index, uint32_t tag, RefIndexTest test,
                        bool quiet, bool quietTag);

// The running built-in's name, or "Unknown Function".
const char* Builtin_CurrentName();
// A fixed-count handler reached with fewer arguments than it reads (a native
// caller, or a table row called by index) reports "%s :: expects %d
// arguments, got %d" instead of reading past them, and gives false. The
// first form names the built-in itself; the second names the running one.
bool Builtin_HasArgs(const char* name, int32_t argc, const RValue* args, int32_t needed);
bool Builtin_HasArgs(int32_t argc, const RValue* args, int32_t needed);
// Reports "%s() must be called in an instance context" (running built-in's
// name) when self is not an instance.
void Builtin_RequireInstance(CScriptObject* self);

// Memory helpers handed to native extensions with the getters: n bytes from
// the memory manager (not cleared), reallocation, release.
void* ZZ_Alloc(size_t n);
void* ZZ_Realloc(void* p, size_t n);
void ZZ_Free(void* p);
