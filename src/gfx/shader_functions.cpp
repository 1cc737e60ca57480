// Registrar and handlers of the shader built-ins and the texture-stage
// built-ins (18 rows, in registration order).
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "gfx/array_numbers.h"
#include "gfx/graphics.h"
#include "gfx/render_states.h"
#include "gfx/shaders.h"
#include "gfx/texture_handle_arg.h"
#include "gfx/texture_table.h"
#include "io/buffer_table.h"
#include "value/arg_getters.h"
#include "value/buffer.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

namespace {

// The element type F_ShaderSetUniformFBuffer asks Peek for. Its stride and its range check use 4
// bytes per value, so they have to change together with this.
constexpr int32_t kBufferFloat32 = 8;

// The shader of a shader argument, or null for an index outside the table.
Shader* ShaderArg(const RValue* args, int index) { return Shader_Get(ZZGetInt32(args, index)); }

// Whether reading the value as a number ran a struct's valueOf that threw to
// a handler outside: the built-in then sets nothing.
bool NumberThrew(const RValue* v) { return RValue_GetKind(v) == VALUE_OBJECT && Exception_HandlerFound(); }

// Before a uniform is set the pending batch is drawn with the shader it was
// meant for, and a pending selection becomes current.
void FlushForUniform() {
  Graphics::Flush();
  if (Shader_Pending()) Shader_Apply();
}

// Casting a double outside the int32 range is undefined in C++, so such values are clamped first.
// The test is written negated so that NaN, which fails both comparisons, is caught too and gives
// INT32_MIN. The bounds are exclusive: 2147483647.9 still truncates to 2147483647.
int32_t TruncatedInt(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return d > 0 ? INT32_MAX : INT32_MIN;
  return static_cast<int32_t>(d);
}

void F_ShaderSet(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t index = ZZGetInt32(args, 0);
  // -1 is accepted as "no shader"; any other index must exist, and an illegal one returns before
  // the selection is touched.
  if (index == -1) {
    Shader_Select(nullptr);
  } else if (Shader_Exists(index)) {
    Shader_Select(Shader_Get(index));
  } else {
    Error_Raise("Illegal shader handle");
    return;
  }
  if (Shader_Pending()) Shader_Apply();
}

void F_ShaderReset(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) { Shader_Reset(); }

void F_ShaderCurrent(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, Shader_GetSelectedIndex());
}

void F_ShaderGetName(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t index = ZZGetInt32(args, 0);
  if (!Shader_Exists(index)) {
    Error_Raise("Illegal shader index %d", index);
    return;
  }
  RValue_SetString(result, Shader_GetName(index));
}

void F_ShaderIsCompiled(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const Shader* shader = ShaderArg(args, 0);
  if (shader == nullptr) {
    Error_Raise("Illegal shader handle");
    return;
  }
  RValue_SetReal(result, Shader_HasError(shader) ? 0.0 : 1.0);
}

// One handler for both name lookups, with the back-end function fixed at compile time so that each
// version fits the table as a plain function. The result is set to -1 first, so a missing argument
// or a bad shader handle leaves -1 behind.
template <int32_t (*Lookup)(Shader*, const char*)>
void F_ShaderLookup(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  Shader* shader = ShaderArg(args, 0);
  if (shader == nullptr) {
    Error_Raise("Illegal shader handle");
    return;
  }
  RValue_SetReal(result, Lookup(shader, ZZGetString(args, 1)));
}

// shader_set_uniform_i / _f: the handle and one to four values (further
// arguments are not read; none at all sets nothing).
template <bool kFloats>
void F_ShaderSetUniform(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  FlushForUniform();
  // The table gives these two rows -1 instead of a fixed count, so the handler checks argc itself.
  if (argc < 2) return;
  double values[4] = {0, 0, 0, 0};
  // Argument i fills values[i - 1]. A handle and three values make argc 4, so i runs from 1 to 3
  // and count below is 3; with six values the loop stops at 4 and count is min(6, 4) = 4.
  for (int32_t i = 1; i < argc && i <= 4; ++i) {
    values[i - 1] = ZZGetReal(args, i);
    if (NumberThrew(&args[i])) return;
  }
  // The handle is read last, and nothing is sent until every argument used has been converted, so
  // a throwing valueOf cannot leave the uniform half set.
  const int32_t handle = ZZGetInt32(args, 0);
  if (NumberThrew(&args[0])) return;
  const int32_t count = std::min(argc - 1, 4);
  if constexpr (kFloats) {
    const float f[4] = {static_cast<float>(values[0]), static_cast<float>(values[1]), static_cast<float>(values[2]),
                        static_cast<float>(values[3])};
    Graphics::SetShaderUniformF(handle, count, f);
  } else {
    // Fractions are cut towards zero: 2.9 becomes 2 and -2.9 becomes -2.
    const int32_t n[4] = {TruncatedInt(values[0]), TruncatedInt(values[1]), TruncatedInt(values[2]),
                          TruncatedInt(values[3])};
    Graphics::SetShaderUniformI(handle, count, n);
  }
}

// The array argument of the array setters; "Illegal argument type" for any other value.
RefArray* ArrayArg(const RValue* args, int index) {
  // The kind is tested before the pointer, since pRefArray means something only in an array value.
  // Callers just return on null, because the error is already raised here.
  if (RValue_GetKind(&args[index]) != VALUE_ARRAY || args[index].pRefArray == nullptr) {
    Error_Raise("Illegal argument type");
    return nullptr;
  }
  return args[index].pRefArray;
}

void F_ShaderSetUniformIArray(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  RefArray* array = ArrayArg(args, 1);
  if (array == nullptr) return;
  FlushForUniform();
  const int32_t length = Array_Length(array);
  if (length <= 0) {
    Error_Raise("Illegal array count");
    return;
  }
  std::vector<int32_t> values(static_cast<size_t>(length));
  // The numbers are gathered in a local vector first; if the walk over the array reports failure,
  // the uniform keeps its old values. Each element is passed to the getter as if it were a
  // one-item argument list, hence index 0.
  if (!Gfx_ForEachArrayNumber(array, length, [&values](int32_t i, const RValue* e) {
        values[static_cast<size_t>(i)] = ZZGetInt32(e, 0);
      })) {
    return;
  }
  const int32_t handle = ZZGetInt32(args, 0);
  if (NumberThrew(&args[0])) return;
  Graphics::SetShaderUniformIArray(handle, length, values.data());
}

void F_ShaderSetUniformFArray(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  RefArray* array = ArrayArg(args, 1);
  if (array == nullptr) return;
  FlushForUniform();
  const int32_t length = Array_Length(array);
  if (length <= 0) {
    Error_Raise("Illegal array count");
    return;
  }
  // Only the storage is longer: an array of 6 numbers allocates 10 floats, while the count sent to
  // the back end stays 6.
  std::vector<float> values(static_cast<size_t>(length) + 4, 0.0f);  // four zero floats follow
  if (!Gfx_ForEachArrayNumber(array, length, [&values](int32_t i, const RValue* e) {
        values[static_cast<size_t>(i)] = ZZGetFloat(e, 0);
      })) {
    return;
  }
  const int32_t handle = ZZGetInt32(args, 0);
  if (NumberThrew(&args[0])) return;
  Graphics::SetShaderUniformFArray(handle, length, values.data());
}

// Copies count floats out of a buffer, starting at a byte offset. The buffer, offset and count are
// checked before the batch is flushed, so a call refused for one of them leaves the pending
// drawing alone.
void F_ShaderSetUniformFBuffer(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 4)) return;
  int32_t index = -1;
  // The buffer may come as a typed reference or as a plain number. A reference must carry the
  // buffer tag, so that the index of another kind of resource is not looked up among the buffers.
  if (RValue_GetKind(&args[1]) == VALUE_REF) {
    if (RValue_RefTag(&args[1]) != kBufferRefTag) {
      Error_Raise("%s argument %d incorrect type (%s) expecting a %s", Builtin_CurrentName(), 2,
                  Ref_TypeName(RValue_RefTag(&args[1])), "buffer");
      Error_Raise("Illegal Buffer Index %d", -1);
      return;
    }
    index = RValue_RefIndex(&args[1]);
  } else {
    index = ZZGetInt32(args, 1);
  }
  IBuffer* buffer = Buffer_Get(index);
  if (buffer == nullptr) {
    Error_Raise("Illegal Buffer Index %d", index);
    return;
  }
  const int32_t offset = ZZGetInt32(args, 2);
  if (NumberThrew(&args[2])) return;
  if (offset < 0) {
    Error_Raise("Illegal Buffer Offset %d", offset);
    return;
  }
  const int32_t count = ZZGetInt32(args, 3);
  if (NumberThrew(&args[3])) return;
  // A struct's valueOf among the numbers may have deleted the buffer.
  if (RValue_GetKind(&args[2]) == VALUE_OBJECT || RValue_GetKind(&args[3]) == VALUE_OBJECT) {
    if ((buffer = Buffer_Get(index)) == nullptr) {
      Error_Raise("Illegal Buffer Index %d", index);
      return;
    }
  }
  // Computed in 64 bits because count * 4 can overflow an int32. For a 64-byte buffer and offset
  // 48, a count of 4 ends exactly at 64 and passes, while 5 would end at 68 and is refused.
  if (count <= 0 || int64_t{offset} + int64_t{count} * 4 > static_cast<int64_t>(buffer->Size())) {
    Error_Raise("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
    return;
  }
  FlushForUniform();
  std::vector<float> values(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    RValue v;
    // Starting from undefined means that a Peek which stores no real yields 0 below, not a stray
    // value.
    RValue_SetUndefined(&v);
    buffer->Peek(int64_t{offset} + int64_t{i} * 4, kBufferFloat32, &v);
    values[static_cast<size_t>(i)] = static_cast<float>(RValue_GetKind(&v) == VALUE_REAL ? v.val : 0.0);
  }
  // Converted after the floats are copied, so a valueOf that deletes the buffer here can no longer
  // affect them.
  const int32_t handle = ZZGetInt32(args, 0);
  if (NumberThrew(&args[0])) return;
  Graphics::SetShaderUniformFArray(handle, count, values.data());
}

void F_ShaderSetUniformMatrix(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  FlushForUniform();
  float world[16];
  // The world matrix is fetched at the moment of the call, so a script has to call again after
  // changing it.
  Graphics::GetMatrix(2, world);
  Graphics::SetShaderUniformMatrices(ZZGetInt32(args, 0), 1, world);
}

void F_ShaderSetUniformMatrixArray(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  RefArray* array = ArrayArg(args, 1);
  if (array == nullptr) return;
  FlushForUniform();
  // Only whole matrices count: 40 numbers round down to 32, which is two matrices, and 15 round
  // down to 0 and raise the error.
  const int32_t length = Array_Length(array) / 16 * 16;
  if (length <= 0) {
    Error_Raise("Illegal array count");
    return;
  }
  std::vector<float> values(static_cast<size_t>(length));
  if (!Gfx_ForEachArrayNumber(array, length, [&values](int32_t i, const RValue* e) {
        values[static_cast<size_t>(i)] = ZZGetFloat(e, 0);
      })) {
    return;
  }
  const int32_t handle = ZZGetInt32(args, 0);
  if (NumberThrew(&args[0])) return;
  // The count here is in matrices, not in floats as for the other array setters.
  Graphics::SetShaderUniformMatrices(handle, length / 16, values.data());
}

void F_ShadersAreSupported(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 1.0);
}

void F_TextureSetStage(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  // Geometry already batched must be drawn with the texture the stage held until now.
  Graphics::Flush();
  // The stage is read before the texture is found: a struct's valueOf may
  // free the texture or throw to a handler outside.
  const int32_t stage = ZZGetInt32(args, 0);
  if (NumberThrew(&args[0])) return;
  Texture* texture = nullptr;
  const TextureArgKind kind = TextureArg(args, 1, &texture);
  // An entry that cannot be loaded leaves the stage as it was, whereas any other argument that is
  // not a texture gives a null backend and so empties the stage.
  if (kind == TextureArgKind::kUnloadableEntry) return;
  Graphics::BackendTexture* backend = kind == TextureArgKind::kTexture ? texture->backend : nullptr;
  // The manager's record has room for stages 0 to 7, so other numbers must not reach it; the back
  // end still receives the stage as given.
  if (stage >= 0 && stage <= 7) g_renderStateManager.SetTexture(static_cast<uint32_t>(stage), backend);
  Graphics::SetTexture(stage, backend, false);
}

template <bool kWidth>
void F_TextureGetTexel(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Preset so that a missing argument or one that names no texture gives 1.
  RValue_SetReal(result, 1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  Texture* texture = nullptr;
  if (TextureArg(args, 0, &texture) != TextureArgKind::kTexture) return;
  RValue_SetReal(result, kWidth ? texture->texelWidth : texture->texelHeight);
}

// Each row holds the script name, the argument count and the handler. Template handlers appear
// once per variant, so a change to one of them reaches both of its rows.
constexpr BuiltinStandInRow kRows[] = {
    {"shader_set", 1, F_ShaderSet},
    {"shader_reset", 1, F_ShaderReset},
    {"shader_current", 0, F_ShaderCurrent},
    {"shader_get_name", 1, F_ShaderGetName},
    {"shader_is_compiled", 1, F_ShaderIsCompiled},
    {"shader_get_uniform", 2, F_ShaderLookup<Graphics::GetShaderUniform>},
    {"shader_get_sampler_index", 2, F_ShaderLookup<Graphics::GetShaderSampler>},
    {"shader_set_uniform_i", -1, F_ShaderSetUniform<false>},
    {"shader_set_uniform_f", -1, F_ShaderSetUniform<true>},
    {"shader_set_uniform_i_array", 2, F_ShaderSetUniformIArray},
    {"shader_set_uniform_f_array", 2, F_ShaderSetUniformFArray},
    {"shader_set_uniform_f_buffer", 4, F_ShaderSetUniformFBuffer},
    {"shader_set_uniform_matrix", 1, F_ShaderSetUniformMatrix},
    {"shader_set_uniform_matrix_array", 2, F_ShaderSetUniformMatrixArray},
    {"shaders_are_supported", 0, F_ShadersAreSupported},
    {"texture_set_stage", 2, F_TextureSetStage},
    {"texture_get_texel_width", 1, F_TextureGetTexel<true>},
    {"texture_get_texel_height", 1, F_TextureGetTexel<false>},
};

}  // namespace

// Stops the build when a row is added or dropped without this number following.
static_assert(std::size(kRows) == 18);

void Shader_InitFunctions() { BuiltinStandIn_AddRows<kRows>(); }
