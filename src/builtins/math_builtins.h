// The script's numeric built-ins: random numbers and the generator's seed,
// the elementary functions, the variadic min/max/mean/median/choose, clamp
// and lerp, the conversions real/bool/int64/ptr and the comparison epsilon
// pair (math_set_epsilon/math_get_epsilon, over the interpreter's one
// epsilon in vm/compare_epsilon.h).
//
// Every handler has the built-in signature; a fixed-count handler reached
// with fewer arguments reports "<name> :: expects N arguments, got M"
// instead of reading past them.
#pragma once

#include <cstdint>

#include "value/builtin_table.h"

// Set while a rollback game runs (created or joined): reseeding then reports
// "The random number seed is set to be read-only" first.
void Random_SetSeedReadOnly(bool readOnly);
bool Random_IsSeedReadOnly();

// One 63-bit draw (two generator outputs, the second in the high half, the
// top bit cleared) reduced modulo `modulus`; a modulus of 0 (a span that does
// not fit 64 bits) gives the draw itself.
uint64_t Random_Draw63Mod(uint64_t modulus);

// The seed randomize makes of a clock reading t (signed 64-bit).
uint32_t Random_SeedFromClock(int64_t t);

// Random built-ins.
void F_Random(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_RandomRange(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_IRandom(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_IRandomRange(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_RandomSetSeed(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_RandomGetSeed(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Randomize(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

// Elementary functions.
void F_Abs(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Round(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Floor(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Ceil(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Sign(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Frac(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Sqrt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Sqr(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Exp(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Ln(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Log2(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Log10(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Sin(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Cos(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Tan(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DSin(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DCos(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DTan(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArcSin(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArcCos(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DArcSin(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DArcCos(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArcTan(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DArcTan(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArcTan2(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DArcTan2(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DegToRad(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_RadToDeg(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Power(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_LogN(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

// Variadic and three-argument helpers.
void F_Min(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Max(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Mean(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Median(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Choose(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Clamp(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Lerp(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

// Conversions and the comparison epsilon.
void F_Real(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Bool(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Int64(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Ptr(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_MathSetEpsilon(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_MathGetEpsilon(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
