// The gpu_* built-ins: setters and getters over the render-state manager's
// requested values, the state stack and the whole state as a ds_map. A
// setter only records values; the device sees them with the next batch.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>

#include "core/console.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "gfx/graphics.h"
#include "gfx/graphics3d_handlers.h"
#include "gfx/render_states.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/held_value.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/script_object.h"

namespace {

// Render states by number.
constexpr uint32_t kZEnable = 1, kZWrite = 4, kAlphaTest = 5, kSrcBlend = 6, kDestBlend = 7, kCull = 8, kZFunc = 9,
                   kAlphaRef = 10, kBlendEnable = 12, kFogEnable = 13, kFogColour = 15, kFogStart = 17,
                   kFogEnd = 18, kColourWrite = 24, kSepAlpha = 33, kSrcBlendAlpha = 34, kDestBlendAlpha = 35;
// Sampler states by number.
constexpr uint32_t kMagFilter = 0, kMinFilter = 1, kAddressU = 2, kAddressV = 3, kMipFilter = 4, kMinMip = 5,
                   kMaxMip = 6, kMipBias = 7, kMaxAniso = 8, kMipEnable = 9;

// Ties a ds_map key to a state number for gpu_get_state and gpu_set_state. The is_float flag tells
// how the 32 stored bits are to be read: as the bit pattern of a float, or as a plain unsigned
// integer.
struct KeyRow {
  const char* key;
  uint32_t state;
  bool is_float;
};

// Both state built-ins walk this table, so a new row is exported and imported at once. Keys are
// compared whole, which is why "srcblend" and "srcblendalpha" can stand in any order.
constexpr KeyRow kRenderKeyTable[] = {
    {"blendenable", 12, false},   {"ztestenable", 1, false},     {"zfunc", 9, false},
    {"zwriteenable", 4, false},   {"fogenable", 13, false},      {"fogcolor", 15, false},
    {"fogstart", 17, true},       {"fogend", 18, true},          {"cullmode", 8, false},
    {"srcblend", 6, false},       {"destblend", 7, false},       {"srcblendalpha", 34, false},
    {"destblendalpha", 35, false}, {"sepalphaenable", 33, false}, {"colorwriteenable", 24, false},
    {"alphatestenable", 5, false}, {"alphatestref", 10, false},   {"alphatestfunc", 11, false},
};
// These keys are stems: the map holds one entry per stage, with the stage number appended, such as
// "magfilter0". gpu_set_state takes the first stem that a name begins with, so no key here may be
// a prefix of another; as listed, none is.
constexpr KeyRow kSamplerKeyTable[] = {
    {"magfilter", 0, false}, {"minfilter", 1, false}, {"mipfilter", 4, false}, {"addressu", 2, false},
    {"addressv", 3, false},  {"mipmip", 5, true},     {"maxmip", 6, true},     {"mipbias", 7, true},
    {"maxaniso", 8, false},  {"mipenable", 9, false},
};

// The one way this code reaches the render and sampler states, so setters, getters, the stack and
// the map built-ins all work on the same requested values.
RenderStateManager& M() { return RenderStates(); }

// Float states share 32-bit slots with the integer ones, so the bits are copied, not converted:
// 1.0f becomes 0x3F800000, while a cast would store 1. The memcpy avoids the undefined behaviour
// of reading a float through an integer pointer.
uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
// The inverse of FloatBits; a value passed through both comes back with the same bits.
float BitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// A double holds every 32-bit unsigned integer exactly, so a value with the top bit set reads as a
// large positive number and not as a negative one.
void SetUnsigned(RValue* result, uint32_t v) { RValue_SetReal(result, static_cast<double>(v)); }

// A state's value as a script number: float rows as their float, others as
// unsigned 32-bit integers.
double StateNumber(uint32_t bits, bool is_float) {
  // The flag has to match the one used when the state was set: 0.5f is stored as 0x3F000000, and
  // read as an integer it would come out as 1056964608.
  return is_float ? static_cast<double>(BitsFloat(bits)) : static_cast<double>(bits);
}

// Setters make the result -1 and refuse a wrong count with their message.
bool SetterCount(RValue* result, int32_t argc, int32_t wanted, const char* message) {
  // The result is written before the count is checked, so -1 stands on the refused path as well as
  // on the successful one.
  RValue_SetReal(result, -1.0);
  if (argc == wanted) return true;
  Error_Raise("%s", message);
  return false;
}

// Getters make the result their preset and refuse a wrong count.
bool GetterCount(RValue* result, double preset, int32_t argc, int32_t wanted, const char* message) {
  // Callers may return early after this and leave the preset as their answer, as the sampler
  // getters do for a stage out of range.
  RValue_SetReal(result, preset);
  if (argc == wanted) return true;
  Error_Raise("%s", message);
  return false;
}

// Stages are tested while still signed, before the cast to the manager's unsigned parameter; a
// stage of -1 would otherwise turn into 4294967295.
bool StageValid(int32_t stage) { return stage >= 0 && stage < kTextureStages; }

// Used by the setters without a stage argument. Their getters read stage 0 alone, so a later _ext
// call on another stage does not show in them.
void SetAllStages(uint32_t state, uint32_t value) {
  for (int32_t s = 0; s < kTextureStages; ++s) M().SetSamplerState(static_cast<uint32_t>(s), state, value);
}

// Whether reading the value as a number ran a struct's valueOf that threw
// to a handler outside: the setter then sets nothing more.
bool Threw(const RValue* v) { return RValue_GetKind(v) == VALUE_OBJECT && Exception_HandlerFound(); }

// The (up to 4) values of a setter, each a held copy: reading one as a
// number may run a struct's valueOf, which may resize or clear the array
// they came from.
struct SetterValues {
  // Four slots bound the count that ValuesOf may be given; its callers pass 2 or 4.
  HeldValue held[4];
  // Points at one single value, so the argument getters are called on it with index 0, whatever i
  // was.
  const RValue* At(int32_t i) { return held[i].Get(); }
};

// The values of a setter that takes either `count` arguments or one array of
// them, copied into *out. The array's own elements stand in for the
// arguments. False (after the message) when neither form fits; `exact` false
// accepts longer arrays.
bool ValuesOf(SetterValues* out, int32_t argc, const RValue* args, int32_t count, bool exact,
              const char* count_message, const char* array_message) {
  // Both forms end up as a pointer to the first of count consecutive values, so the copy at the
  // end need not know which form was used.
  const RValue* values = args;
  // A single argument is taken to be the array form, which is unambiguous only as long as count is
  // never 1.
  if (argc == 1) {
    const RefArray* a = RValue_GetKind(&args[0]) == VALUE_ARRAY ? args[0].pRefArray : nullptr;
    const int32_t length = a != nullptr ? a->length : -1;
    // The null tests come first, so an argument that is no array, or an array without storage, is
    // refused before its length counts. With count 2 and exact false, a length of 3 passes and the
    // third element is ignored.
    if (a == nullptr || a->pElements == nullptr || (exact ? length != count : length < count)) {
      Error_Raise("%s", array_message);
      return false;
    }
    // This pointer is good only while the array keeps its storage, so no value may be read as a
    // number before the copies below are made.
    values = a->pElements;
  } else if (argc != count) {
    // Separate arguments must match the count exactly, even when exact is false; that flag loosens
    // only the array form.
    Error_Raise("%s", count_message);
    return false;
  }
  // All the copies are taken before the caller converts the first one, so a valueOf run for one
  // value cannot change the others.
  for (int32_t i = 0; i < count; ++i) out->held[i].Set(&values[i]);
  return true;
}

// All five blend states are written together, so none is left over from an earlier mode. The forms
// without separate alpha factors pass the colour factors twice and 0 for separate, and
// gpu_get_blendmode relies on that repetition.
void SetBlendFactors(uint32_t src, uint32_t dest, uint32_t src_alpha, uint32_t dest_alpha, uint32_t separate) {
  M().SetRenderState(kSrcBlend, src);
  M().SetRenderState(kDestBlend, dest);
  M().SetRenderState(kSrcBlendAlpha, src_alpha);
  M().SetRenderState(kDestBlendAlpha, dest_alpha);
  M().SetRenderState(kSepAlpha, separate);
}

// One stage's sampler state (stage 0 for the forms without a stage).
void SamplerGetter(RValue* result, int32_t argc, const RValue* args, bool with_stage, uint32_t state,
                   double preset, const char* message, bool is_float) {
  // The expected count follows from the form: one argument (the stage) for the _ext built-ins,
  // none for the others.
  if (!GetterCount(result, preset, argc, with_stage ? 1 : 0, message)) return;
  const int32_t stage = with_stage ? ZZGetInt32(args, 0) : 0;
  // An invalid stage raises no error; the script gets the preset, which is -1 for the callers
  // here.
  if (!StageValid(stage)) return;
  // Here is_float must agree with the flag that the matching setter passes for the same state, or
  // the bits are misread.
  RValue_SetReal(result, StateNumber(M().GetSamplerState(static_cast<uint32_t>(stage), state), is_float));
}

// A sampler setter: one value for every stage, or (stage, value).
void SamplerSetter(RValue* result, int32_t argc, const RValue* args, bool with_stage, uint32_t state,
                   const char* message, bool is_float) {
  if (!SetterCount(result, argc, with_stage ? 2 : 1, message)) return;
  const int32_t stage = with_stage ? ZZGetInt32(args, 0) : 0;
  // The value follows the stage when there is one. Without a stage both positions are 0, and the
  // two checks below look at the same argument.
  const int32_t at = with_stage ? 1 : 0;
  // The value is reduced to 32 bits before it reaches the manager: a bias of -1.0 is stored as
  // 0xBF800000, an integer as its unsigned equivalent.
  const uint32_t value = is_float ? FloatBits(ZZGetFloat(args, at)) : static_cast<uint32_t>(ZZGetInt32(args, at));
  // Both arguments have been read by now, and nothing has been set yet, so a throw from either
  // leaves every stage as it was.
  if (Threw(&args[0]) || Threw(&args[at])) return;
  if (!with_stage) return SetAllStages(state, value);
  // A stage out of range is ignored without a message, and the result stays -1 as after a
  // successful call.
  if (StageValid(stage)) M().SetSamplerState(static_cast<uint32_t>(stage), state, value);
}

// Some enable setters store the script's integer as it is, so any nonzero state is reported as 1:
// a value of 5 given to gpu_set_ztestenable reads back as 1.
void BoolGetter(RValue* result, int32_t argc, uint32_t state, const char* message) {
  if (!GetterCount(result, 0.0, argc, 0, message)) return;
  RValue_SetReal(result, M().GetRenderState(state) != 0 ? 1.0 : 0.0);
}

// For states whose number itself has a meaning to the script, such as a comparison or blend
// factor; it comes back as stored, with no mapping.
void UnsignedGetter(RValue* result, int32_t argc, uint32_t state, const char* message) {
  if (!GetterCount(result, 0.0, argc, 0, message)) return;
  SetUnsigned(result, M().GetRenderState(state));
}

// Count must be 2 or 4: the local array has four slots, and any count other than 2 takes the
// four-element branch.
void ArrayOfStates(RValue* result, const uint32_t* states, int32_t count) {
  double v[4] = {};
  for (int32_t i = 0; i < count; ++i) v[i] = static_cast<double>(M().GetRenderState(states[i]));
  if (count == 2) {
    Array_CreateReals(result, 2, v[0], v[1]);
  } else {
    Array_CreateReals(result, 4, v[0], v[1], v[2], v[3]);
  }
}

// Ends in a line break because it goes to the debug console as an ordinary message; a value out of
// range raises no script error.
constexpr char kAnisoRange[] = "gpu_set_tex_max_aniso() - value must be between 1 and 16\n";

}  // namespace

// ------------------------------------------------------------------ setters

void F_GpuSetBlendEnable(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!SetterCount(result, argc, 1,
                   "gpu_set_blendenable() - wrong number of parameters (takes a single true\false parameter)"))
    return;
  // The order read, check, set is the same in the setters below: the conversion may run script
  // code, and the state must stay untouched if that code threw.
  const auto value = static_cast<uint32_t>(ZZGetInt32(args, 0));
  if (Threw(&args[0])) return;
  M().SetRenderState(kBlendEnable, value);
}

void F_GpuSetDepth(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!SetterCount(result, argc, 1, "gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)"))
    return;
  const double depth = ZZGetReal(args, 0);
  if (Threw(&args[0])) return;
  // The depth goes to Graphics and not to the state manager. It has no row in the key tables
  // either, so the map from gpu_get_state does not carry it. The script's double is narrowed to a
  // float here.
  Graphics::SetDrawDepth(static_cast<float>(depth));
}

void F_GpuSetZTestEnable(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!SetterCount(result, argc, 1,
                   "gpu_set_ztestenable() - wrong number of parameters (takes a single true\false parameter)"))
    return;
  const auto value = static_cast<uint32_t>(ZZGetInt32(args, 0));
  if (Threw(&args[0])) return;
  M().SetRenderState(kZEnable, value);
}

void F_GpuSetZFunc(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!SetterCount(result, argc, 1, "gpu_set_zfunc() - should be passed a single parameter")) return;
  // No range check is made: the number is stored as given, and gpu_get_zfunc hands the same number
  // back.
  const auto value = static_cast<uint32_t>(ZZGetInt32(args, 0));
  if (Threw(&args[0])) return;
  M().SetRenderState(kZFunc, value);
}

void F_GpuSetZWriteEnable(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!SetterCount(result, argc, 1,
                   "gpu_set_zwriteenable() - wrong number of parameters (takes a single true\false parameter)"))
    return;
  // Reading the value as a bool makes the stored state exactly 0 or 1, unlike the blend and
  // depth-test enables, which keep the script's integer.
  M().SetRenderState(kZWrite, ZZGetBool(args, 0) ? 1 : 0);
}

void F_GpuSetFog(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Set directly because this built-in accepts two argument counts, which SetterCount cannot
  // express; ValuesOf does the counting instead.
  RValue_SetReal(result, -1.0);
  SetterValues v;
  if (!ValuesOf(&v, argc, args, 4, true,
                "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))",
                "gpu_set_fog() - invalid array (must be 4 values)")) {
    return;
  }
  const int32_t enable = ZZGetInt32(v.At(0), 0);
  if (Threw(v.At(0))) return;
  // Switching fog off needs only the first value: the other three are not converted, and the
  // stored colour, start and end stay as they were. All four must still be present to pass the
  // count check.
  if (enable == 0) {
    M().SetRenderState(kFogEnable, 0);
    return;
  }
  const auto colour = static_cast<uint32_t>(ZZGetInt32(v.At(1), 0));
  const float start = ZZGetFloat(v.At(2), 0);
  const float end = ZZGetFloat(v.At(3), 0);
  // All three are checked before the first write, so a throw in the last value cannot leave new
  // fog settings half applied.
  if (Threw(v.At(1)) || Threw(v.At(2)) || Threw(v.At(3))) return;
  M().SetRenderState(kFogEnable, static_cast<uint32_t>(enable));
  // The top byte is forced to 0xFF whatever the script passed, so a colour of 255 is stored as
  // 0xFF0000FF and gpu_get_fog reports it as 4278190335.
  M().SetRenderState(kFogColour, colour | 0xFF000000u);
  // The two distances are stored as float bits, which is how gpu_get_fog and the float rows of the
  // key table read them back.
  M().SetRenderState(kFogStart, FloatBits(start));
  M().SetRenderState(kFogEnd, FloatBits(end));
}

void F_GpuSetCullMode(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!SetterCount(result, argc, 1, "gpu_set_cullmode() - should be passed a single parameter")) return;
  const auto value = static_cast<uint32_t>(ZZGetInt32(args, 0));
  if (Threw(&args[0])) return;
  M().SetRenderState(kCull, value);
}

// Turns a mode number into a source and destination factor; gpu_get_blendmode does the reverse
// with the same pairs, so a change to one needs the same change in the other.
void F_GpuSetBlendMode(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!SetterCount(result, argc, 1, "gpu_set_blendmode() - should be passed a single parameter")) return;
  // These are the factors of mode 0, and also of any number the switch does not know: mode 7 sets
  // the pair (5, 6) and reads back as 0.
  uint32_t src = 5, dest = 6;
  const int32_t mode = ZZGetInt32(args, 0);
  if (Threw(&args[0])) return;
  switch (mode) {
    case 1: dest = 2; break;
    case 2: dest = 4; break;
    case 3: src = 1; dest = 4; break;
    default: break;
  }
  // The factors are repeated for alpha, without which gpu_get_blendmode would find differing pairs
  // and answer -1.
  SetBlendFactors(src, dest, src, dest, 0);
}

void F_GpuSetBlendModeExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  SetterValues v;
  // Passing false lets a longer array through: from [5, 2, 9] the first two elements are used. The
  // four-value built-ins ask for an exact length.
  if (!ValuesOf(&v, argc, args, 2, false, "gpu_set_blendmode_ext() - should be passed two parameters",
                "gpu_set_blendmode_ext() - invalid array (must be 2 values)")) {
    return;
  }
  const auto src = static_cast<uint32_t>(ZZGetInt32(v.At(0), 0));
  const auto dest = static_cast<uint32_t>(ZZGetInt32(v.At(1), 0));
  if (Threw(v.At(0)) || Threw(v.At(1))) return;
  // Any pair of numbers is stored; one that matches no numbered mode makes gpu_get_blendmode
  // answer -1, while gpu_get_blendmode_ext still returns it.
  SetBlendFactors(src, dest, src, dest, 0);
}

void F_GpuSetBlendModeExtSepAlpha(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  SetterValues v;
  if (!ValuesOf(&v, argc, args, 4, true, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
                "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)")) {
    return;
  }
  // Factors are collected here first, so a throw at the third value leaves all the blend states
  // unchanged.
  uint32_t factors[4];
  for (int32_t i = 0; i < 4; ++i) {
    factors[i] = static_cast<uint32_t>(ZZGetInt32(v.At(i), 0));
    // Checking inside the loop stops before the next value is converted, so no further valueOf
    // runs after one has thrown.
    if (Threw(v.At(i))) return;
  }
  // The order is source, destination, source alpha, destination alpha, and the 1 marks the alpha
  // factors as separate. The array from gpu_get_blendmode_ext_sepalpha has the same order and can
  // be passed straight back.
  SetBlendFactors(factors[0], factors[1], factors[2], factors[3], 1);
}

void F_GpuSetColourWriteEnable(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  SetterValues v;
  if (!ValuesOf(&v, argc, args, 4, true, "gpu_set_colourwriteenable() - should be passed four parameters",
                "gpu_set_colourwriteenable() - invalid array (must be 4 values)")) {
    return;
  }
  uint32_t mask = 0;
  for (int32_t i = 0; i < 4; ++i) {
    // Value i decides bit i, and any nonzero number counts as on: (1, 0, 1, 1) gives 1 + 4 + 8 =
    // 13. gpu_get_colourwriteenable unpacks the bits in the same order.
    if (ZZGetInt32(v.At(i), 0) != 0) mask |= 1u << i;
    if (Threw(v.At(i))) return;
  }
  // The mask is written once, after all four values were read, so no partly built mask is ever
  // requested.
  M().SetRenderState(kColourWrite, mask);
}

void F_GpuSetAlphaTestEnable(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!SetterCount(result, argc, 1,
                   "gpu_set_alphatestenable() - wrong number of parameters (takes a single true\false parameter)"))
    return;
  M().SetRenderState(kAlphaTest, ZZGetBool(args, 0) ? 1 : 0);
}

void F_GpuSetAlphaTestRef(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!SetterCount(result, argc, 1,
                   "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"))
    return;
  const auto value = static_cast<uint32_t>(ZZGetInt32(args, 0));
  if (Threw(&args[0])) return;
  // The 0-255 range named in the message is not enforced; 300 is stored and read back as 300.
  M().SetRenderState(kAlphaRef, value);
}

void F_GpuSetTexFilter(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!SetterCount(result, argc, 1, "gpu_set_texfilter() - should be passed a single parameter")) return;
  const uint32_t v = ZZGetBool(args, 0) ? 1 : 0;
  // One switch drives both the magnifying and the minifying filter. gpu_get_texfilter looks at the
  // magnifying one alone, so the two have to be set together for its answer to hold for both.
  SetAllStages(kMagFilter, v);
  SetAllStages(kMinFilter, v);
}

void F_GpuSetTexFilterExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!SetterCount(result, argc, 2, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"))
    return;
  const int32_t stage = ZZGetInt32(args, 0);
  const uint32_t v = ZZGetBool(args, 1) ? 1 : 0;
  // An invalid stage returns before either filter is written and, as elsewhere, without a message.
  if (Threw(&args[0]) || !StageValid(stage)) return;
  M().SetSamplerState(static_cast<uint32_t>(stage), kMagFilter, v);
  M().SetSamplerState(static_cast<uint32_t>(stage), kMinFilter, v);
}

void F_GpuSetTexRepeat(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!SetterCount(result, argc, 1, "gpu_set_texrepeat() - should be passed a single parameter")) return;
  // The address state is inverted against the argument: repeat on stores 0 and repeat off stores
  // 1. The getters therefore compare with 0.
  const uint32_t v = ZZGetBool(args, 0) ? 0 : 1;
  // Both directions get the same value; gpu_get_texrepeat reads only the U direction.
  SetAllStages(kAddressU, v);
  SetAllStages(kAddressV, v);
}

void F_GpuSetTexRepeatExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!SetterCount(result, argc, 2, "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"))
    return;
  const int32_t stage = ZZGetInt32(args, 0);
  // Inverted in the same way as in the form without a stage: true becomes 0.
  const uint32_t v = ZZGetBool(args, 1) ? 0 : 1;
  if (Threw(&args[0]) || !StageValid(stage)) return;
  M().SetSamplerState(static_cast<uint32_t>(stage), kAddressU, v);
  M().SetSamplerState(static_cast<uint32_t>(stage), kAddressV, v);
}

// This and the other mip setters differ only in the state, the message and two flags: the first
// says whether a stage argument is expected, the last whether the value is stored as float bits.
void F_GpuSetTexMipFilter(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerSetter(result, argc, args, false, kMipFilter, "gpu_set_texmipfilter() - should be passed a single parameter",
                false);
}
void F_GpuSetTexMipFilterExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerSetter(result, argc, args, true, kMipFilter,
                "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)", false);
}
// Bias, minimum mip and maximum mip are float states, so fractions survive: 0.5 is stored as its
// float bits and not cut to 0.
void F_GpuSetTexMipBias(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerSetter(result, argc, args, false, kMipBias, "gpu_set_texmipbias() - should be passed a single parameter", true);
}
void F_GpuSetTexMipBiasExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerSetter(result, argc, args, true, kMipBias,
                "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)", true);
}
void F_GpuSetTexMinMip(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerSetter(result, argc, args, false, kMinMip, "gpu_set_texminmip() - should be passed a single parameter", true);
}
void F_GpuSetTexMinMipExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerSetter(result, argc, args, true, kMinMip,
                "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)", true);
}
void F_GpuSetTexMaxMip(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerSetter(result, argc, args, false, kMaxMip, "gpu_set_texmaxmip() - should be passed a single parameter", true);
}
void F_GpuSetTexMaxMipExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerSetter(result, argc, args, true, kMaxMip,
                "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)", true);
}

void F_GpuSetTexMaxAniso(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!SetterCount(result, argc, 1, "gpu_set_texmaxaniso() - should be passed a single parameter")) return;
  const int32_t v = ZZGetInt32(args, 0);
  if (Threw(&args[0])) return;
  // Both ends are allowed. A value outside 1 to 16 is reported and dropped, not clamped, so every
  // stage keeps its earlier setting.
  if (v < 1 || v > 16) {
    DebugOutputConsole.Output("%s", kAnisoRange);
    return;
  }
  SetAllStages(kMaxAniso, static_cast<uint32_t>(v));
}

void F_GpuSetTexMaxAnisoExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!SetterCount(result, argc, 2,
                   "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"))
    return;
  const int32_t stage = ZZGetInt32(args, 0);
  const int32_t v = ZZGetInt32(args, 1);
  if (Threw(&args[0]) || Threw(&args[1])) return;
  // The value is tested before the stage, so a bad value is reported even when the stage is
  // invalid too; a bad stage with a good value is ignored silently.
  if (v < 1 || v > 16) {
    DebugOutputConsole.Output("%s", kAnisoRange);
    return;
  }
  if (StageValid(stage)) M().SetSamplerState(static_cast<uint32_t>(stage), kMaxAniso, static_cast<uint32_t>(v));
}

void F_GpuSetTexMipEnable(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerSetter(result, argc, args, false, kMipEnable, "gpu_set_texmipenable() - should be passed a single parameter",
                false);
}
void F_GpuSetTexMipEnableExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerSetter(result, argc, args, true, kMipEnable,
                "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)", false);
}

// ------------------------------------------------------------------ getters

void F_GpuGetBlendEnable(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  BoolGetter(result, argc, kBlendEnable, "gpu_get_blendenable() - shouldn't take any arguments");
}
void F_GpuGetDepth(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  if (!GetterCount(result, 0.0, argc, 0, "gpu_get_depth() - shouldn't take any arguments")) return;
  // Read from Graphics, where gpu_set_depth put it, and not from the state manager.
  RValue_SetReal(result, Graphics::DrawDepth());
}
void F_GpuGetZTestEnable(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  BoolGetter(result, argc, kZEnable, "gpu_get_ztestenable() - shouldn't take any arguments");
}
void F_GpuGetZFunc(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  UnsignedGetter(result, argc, kZFunc, "gpu_get_zfunc() - shouldn't take any arguments");
}
void F_GpuGetZWriteEnable(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  BoolGetter(result, argc, kZWrite, "gpu_get_zwriteenable() - shouldn't take any arguments");
}
// The four numbers come in the order gpu_set_fog takes them. Enable is reduced to 0 or 1, and
// start and end are turned back from bits to floats. Colour, start and end are reported even while
// fog is off.
void F_GpuGetFog(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  Array_CreateReals(result, 4, M().GetRenderState(kFogEnable) != 0 ? 1.0 : 0.0,
                    static_cast<double>(M().GetRenderState(kFogColour)),
                    static_cast<double>(BitsFloat(M().GetRenderState(kFogStart))),
                    static_cast<double>(BitsFloat(M().GetRenderState(kFogEnd))));
}
void F_GpuGetCullMode(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  UnsignedGetter(result, argc, kCull, "gpu_get_cullmode() - shouldn't take any arguments");
}

void F_GpuGetBlendMode(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  if (!GetterCount(result, -1.0, argc, 0, "gpu_get_blendmode() - shouldn't take any arguments")) return;
  const uint32_t src = M().GetRenderState(kSrcBlend), dest = M().GetRenderState(kDestBlend);
  // A numbered mode has the same factors for colour and alpha, so any difference leaves the preset
  // -1. The separate flag itself is not looked at: factors 5, 6, 5, 6 set through
  // gpu_set_blendmode_ext_sepalpha still read as mode 0.
  if (M().GetRenderState(kSrcBlendAlpha) != src || M().GetRenderState(kDestBlendAlpha) != dest) return;
  double mode = -1.0;
  // The pairs exclude one another, so at most one line matches. Any other pair, such as (2, 2),
  // keeps -1.
  if (src == 5 && dest == 6) mode = 0;
  if (src == 5 && dest == 2) mode = 1;
  if (src == 5 && dest == 4) mode = 2;
  if (src == 1 && dest == 4) mode = 3;
  RValue_SetReal(result, mode);
}

void F_GpuGetBlendModeExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  if (!GetterCount(result, -1.0, argc, 0, "gpu_get_blendmode_ext() - shouldn't take any arguments")) return;
  // Colour factors only: if the alpha factors were set separately, this array does not show it.
  // After a refused call the result is the number -1 and no array.
  const uint32_t states[] = {kSrcBlend, kDestBlend};
  ArrayOfStates(result, states, 2);
}
void F_GpuGetBlendModeExtSepAlpha(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  if (!GetterCount(result, -1.0, argc, 0, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments")) return;
  const uint32_t states[] = {kSrcBlend, kDestBlend, kSrcBlendAlpha, kDestBlendAlpha};
  ArrayOfStates(result, states, 4);
}
void F_GpuGetBlendModeSrc(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  UnsignedGetter(result, argc, kSrcBlend, "gpu_get_blendmode_src() - shouldn't take any arguments");
}
void F_GpuGetBlendModeDest(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  UnsignedGetter(result, argc, kDestBlend, "gpu_get_blendmode_dest() - shouldn't take any arguments");
}
void F_GpuGetBlendModeSrcAlpha(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  UnsignedGetter(result, argc, kSrcBlendAlpha, "gpu_get_blendmode_srcalpha() - shouldn't take any arguments");
}
void F_GpuGetBlendModeDestAlpha(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  UnsignedGetter(result, argc, kDestBlendAlpha, "gpu_get_blendmode_destalpha() - shouldn't take any arguments");
}

void F_GpuGetColourWriteEnable(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  if (!GetterCount(result, 0.0, argc, 0, "gpu_get_colorwriteenable_r() - shouldn't take any arguments")) return;
  const uint32_t mask = M().GetRenderState(kColourWrite);
  // Each bit becomes one element, lowest first, so a stored 13 gives [1, 0, 1, 1]. Bits above the
  // fourth are not reported.
  Array_CreateReals(result, 4, static_cast<double>(mask & 1), static_cast<double>((mask >> 1) & 1),
                    static_cast<double>((mask >> 2) & 1), static_cast<double>((mask >> 3) & 1));
}

void F_GpuGetAlphaTestEnable(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  BoolGetter(result, argc, kAlphaTest, "gpu_get_alphatestenable() - shouldn't take any arguments");
}
void F_GpuGetAlphaTestRef(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  UnsignedGetter(result, argc, kAlphaRef, "gpu_get_alphatestref() - shouldn't take any arguments");
}

void F_GpuGetTexFilter(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  if (!GetterCount(result, 0.0, argc, 0, "gpu_get_texfilter() - shouldn't take any arguments")) return;
  // Stage 0 speaks for all stages here, and only a stored value of exactly 1 counts as filtering
  // on.
  RValue_SetReal(result, M().GetSamplerState(0, kMagFilter) == 1 ? 1.0 : 0.0);
}
void F_GpuGetTexFilterExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!GetterCount(result, 0.0, argc, 1, "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"))
    return;
  const int32_t stage = ZZGetInt32(args, 0);
  // For an invalid stage the preset 0 remains, so the script cannot tell it from a stage with
  // filtering off.
  if (StageValid(stage))
    RValue_SetReal(result, M().GetSamplerState(static_cast<uint32_t>(stage), kMagFilter) == 1 ? 1.0 : 0.0);
}
void F_GpuGetTexRepeat(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  if (!GetterCount(result, 0.0, argc, 0, "gpu_get_texrepeat() - shouldn't take any arguments")) return;
  // A stored 0 means repeat, the reverse of the script's value, so the comparison undoes the
  // inversion made by the setter.
  RValue_SetReal(result, M().GetSamplerState(0, kAddressU) == 0 ? 1.0 : 0.0);
}
void F_GpuGetTexRepeatExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!GetterCount(result, 0.0, argc, 1, "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"))
    return;
  const int32_t stage = ZZGetInt32(args, 0);
  if (StageValid(stage))
    RValue_SetReal(result, M().GetSamplerState(static_cast<uint32_t>(stage), kAddressU) == 0 ? 1.0 : 0.0);
}

// The preset of this and the following sampler getters is -1 and not 0, so an invalid stage in an
// _ext form differs from a setting of 0. For the bias, though, -1 can also be a real value.
void F_GpuGetTexMipFilter(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerGetter(result, argc, args, false, kMipFilter, -1, "gpu_get_texmipfilter() - shouldn't take any arguments",
                false);
}
void F_GpuGetTexMipFilterExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerGetter(result, argc, args, true, kMipFilter, -1,
                "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index", false);
}
void F_GpuGetTexMipBias(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerGetter(result, argc, args, false, kMipBias, -1, "gpu_get_texmipbias() - shouldn't take any parameters", true);
}
void F_GpuGetTexMipBiasExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerGetter(result, argc, args, true, kMipBias, -1,
                "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index", true);
}
void F_GpuGetTexMinMip(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerGetter(result, argc, args, false, kMinMip, -1, "gpu_get_texminmip() - shouldn't take any parameters", true);
}
void F_GpuGetTexMinMipExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerGetter(result, argc, args, true, kMinMip, -1,
                "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index", true);
}
void F_GpuGetTexMaxMip(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerGetter(result, argc, args, false, kMaxMip, -1, "gpu_get_texmaxmip() - shouldn't take any parameters", true);
}
void F_GpuGetTexMaxMipExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerGetter(result, argc, args, true, kMaxMip, -1, "gpu_get_texmaxmip_ext() - should take stage index", true);
}
void F_GpuGetTexMaxAniso(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerGetter(result, argc, args, false, kMaxAniso, -1, "gpu_get_texmaxaniso() - shouldn't take any parameters",
                false);
}
void F_GpuGetTexMaxAnisoExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerGetter(result, argc, args, true, kMaxAniso, -1, "gpu_get_texmaxaniso_ext() - should take stage index", false);
}
void F_GpuGetTexMipEnable(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerGetter(result, argc, args, false, kMipEnable, -1, "gpu_get_texmipenable() - shouldn't take any parameters",
                false);
}
void F_GpuGetTexMipEnableExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SamplerGetter(result, argc, args, true, kMipEnable, -1, "gpu_get_texmipenable_ext() - should take stage index",
                false);
}

// ------------------------------------------------------- the stack and the map

void F_GpuPushState(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) { M().PushStates(); }
// The result is left as the caller passed it, as in the push above.
void F_GpuPopState(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) { M().PopStates(false); }

void F_GpuGetState(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, -1.0);
  // Held until return, so creating the map, looking it up and filling it happen under one lock.
  DsLockGuard lock;
  const int32_t index = DS_CreateMap(0);
  CDsMap* map = DS_GetMap(index);
  // The result is still -1 here, which tells the script that there is no map.
  if (map == nullptr) return;
  for (const KeyRow& row : kRenderKeyTable)
    DS_MapAddKeyValue(map, row.key, StateNumber(M().GetRenderState(row.state), row.is_float), nullptr);
  // The longest stem has 9 characters, so with the stage number and the terminator a key stays
  // well inside 32 bytes.
  char key[32];
  for (const KeyRow& row : kSamplerKeyTable) {
    for (int32_t stage = 0; stage < kTextureStages; ++stage) {
      // The stage is appended in plain decimal with no separator, which is the form gpu_set_state
      // takes apart again: "mipbias" for stage 2 becomes "mipbias2".
      std::snprintf(key, sizeof key, "%s%d", row.key, stage);
      DS_MapAddKeyValue(map, key, StateNumber(M().GetSamplerState(static_cast<uint32_t>(stage), row.state), row.is_float),
                        nullptr);
    }
  }
  // Only the index is returned. The map stays alive after the call, and nothing here destroys it.
  RValue_SetReal(result, index);
}

void F_GpuSetState(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (argc != 1) {
    Error_Raise("gpu_set_state() - wrong number of arguments - should take ds_map");
    return;
  }
  DsLockGuard lock;
  const CDsMap* map = DS_GetMap(ZZGetInt32(args, 0));
  if (map == nullptr) {
    Error_Raise("gpu_set_state() - ds_map index is invalid");
    return;
  }
  // The entries are gathered first (a held copy of each value), then read:
  // reading a value as a number may run a struct's valueOf, which may change
  // or destroy the map.
  struct Setting {
    const KeyRow* row = nullptr;
    bool sampler = false;
    // Stays 0 for render states and is not used for them; the sampler flag decides which manager
    // call is made.
    uint32_t stage = 0;
    HeldValue value;
  };
  // A deque adds at the end without moving the settings already in it, so their held values stay
  // where they are.
  std::deque<Setting> settings;
  // Each step looks up the successor by the current key, so the map must not change during this
  // loop; that is why no value is converted in it.
  for (const CDsMapEntry* e = map->FindFirst(); e != nullptr; e = map->FindNext(&e->key)) {
    // Entries whose key is no string have no name to match: they are skipped.
    if (RValue_GetKind(&e->key) != VALUE_STRING || e->key.pRefString == nullptr ||
        e->key.pRefString->text == nullptr)
      continue;
    const char* name = e->key.pRefString->text;
    const KeyRow* found = nullptr;
    bool sampler = false;
    long stage = 0;
    for (const KeyRow& row : kRenderKeyTable) {
      // Render keys must match to the last character: "fogstart1" is not "fogstart", and falls
      // through to the sampler stems, where it finds nothing and is skipped.
      if (std::strcmp(name, row.key) != 0) continue;
      found = &row;
      break;
    }
    if (found == nullptr) {
      for (const KeyRow& row : kSamplerKeyTable) {
        const size_t n = std::strlen(row.key);
        // Only the first n characters are compared, because the stage number follows the stem.
        if (std::strncmp(name, row.key, n) != 0) continue;
        found = &row;
        sampler = true;
        // The rest of the name is read as a decimal number: "addressu3" gives stage 3, and a bare
        // "addressu" gives 0 because strtol finds no digits. Text after the digits is ignored, so
        // several keys can name one stage; the one that comes last in map order wins.
        stage = std::strtol(name + n, nullptr, 10);
        break;
      }
    }
    // A stage outside the table (negative or past it) sets nothing.
    if (found == nullptr || (sampler && (stage < 0 || stage >= kTextureStages))) continue;
    Setting& setting = settings.emplace_back();
    // Points into one of the constant tables, so it stays valid even if the map is destroyed
    // later.
    setting.row = found;
    setting.sampler = sampler;
    setting.stage = static_cast<uint32_t>(stage);
    setting.value.Set(&e->value);
  }
  for (Setting& setting : settings) {
    const RValue* value = setting.value.Get();
    // The row's flag picks the conversion, mirroring StateNumber, so a map from gpu_get_state
    // gives float states back as floats.
    const uint32_t bits = setting.row->is_float ? FloatBits(ZZGetFloat(value, 0))
                                                : static_cast<uint32_t>(ZZGetInt32(value, 0));
    // Settings before the one that threw have already been made and stay; this one and those after
    // it are dropped. The multi-value setters, by contrast, set nothing at all after a throw.
    if (Threw(value)) return;
    if (setting.sampler) {
      M().SetSamplerState(setting.stage, setting.row->state, bits);
    } else {
      M().SetRenderState(setting.row->state, bits);
    }
  }
}
