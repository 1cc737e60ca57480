// The matrix, matrix-stack and flush built-ins, and the registrar of the
// whole family (matrices, the stack, gpu state, lights). Matrices in scripts
// are arrays of 16 reals in the engine's own element order (row-major, row
// vectors, translation in 12 to 14).
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/matrix.h"
#include "debug/debugger.h"
#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "services/game_header.h"
#include "gfx/array_numbers.h"
#include "gfx/graphics.h"
#include "gfx/graphics3d_handlers.h"
#include "gfx/graphics_internal.h"
#include "gfx/lighting.h"
#include "gfx/primitives.h"
#include "gfx/view_area.h"
#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"

namespace {

// Pi / 180 as a float: 90 degrees becomes about 1.5708 radians.
constexpr float kDegToRad = 0.017453292f;

// The braces zero all 16 elements first, so that only the diagonal (0, 5, 10, 15) is left to set.
Matrix Identity() {
  Matrix m{};
  m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
  return m;
}

// Makes a new 16-element script array in element order. The count passed must match the number of
// values after it.
void SetMatrixResult(RValue* result, const Matrix& m) {
  const float* e = m.m;
  Array_CreateReals(result, 16, double{e[0]}, double{e[1]}, double{e[2]}, double{e[3]}, double{e[4]}, double{e[5]},
                    double{e[6]}, double{e[7]}, double{e[8]}, double{e[9]}, double{e[10]}, double{e[11]},
                    double{e[12]}, double{e[13]}, double{e[14]}, double{e[15]});
}

// The array of an array value, or null.
const RefArray* ArrayOf(const RValue* v) {
  // The kind is tested before the pointer is read, so a value of another kind gives null and the
  // callers can raise their own error.
  return RValue_GetKind(v) == VALUE_ARRAY ? v->pRefArray : nullptr;
}

// An element as a float (a real directly, anything else converted).
float ElementFloat(const RValue* e) {
  const double d = RValue_GetKind(e) == VALUE_REAL ? e->val : RValue_ToReal(e);
  return static_cast<float>(d);
}

// The array read as a matrix into *m; elements past its end count as 0. A
// struct element's valueOf may resize the array (what went then counts as
// 0 too) or throw to a handler outside: false, and the built-in stops.
bool ReadMatrix(const RefArray* a, Matrix* m) {
  *m = Matrix{};
  // A longer array is cut to 16 and one without elements gives 0. With 3 elements, entries 3 to 15
  // keep the zeros set above.
  const int32_t n = a->pElements != nullptr ? std::min(a->length, 16) : 0;
  return Gfx_ForEachArrayNumber(a, n, [m](int32_t i, const RValue* e) { m->m[i] = ElementFloat(e); });
}

// Exactly 16 elements: 15 and 17 are both refused. ReadMatrix itself takes any length, so a
// built-in that insists on a full matrix has to call this first.
bool IsMatrixArray(const RefArray* a) { return a != nullptr && a->pElements != nullptr && a->length == 16; }

// The argument count a handler may read: a native caller can pass fewer
// values than the registered count.
bool Enough(int32_t argc, const RValue* args, int32_t n) { return Builtin_HasArgs(argc, args, n); }

}  // namespace

// ----------------------------------------------------------------- matrices

void F_MatrixGet(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // With too few values the built-in stops without an error, and the result stays as the caller
  // left it.
  if (!Enough(argc, args, 1)) return;
  const int32_t type = ZZGetInt32(args, 0);
  // The unsigned cast lets one comparison refuse both ends: -1 becomes 4294967295, which is above
  // 2.
  if (static_cast<uint32_t>(type) > 2) {
    Error_Raise("Illegal matrix type");
    return;
  }
  Matrix m{};
  Graphics::GetMatrix(type, m.m);
  SetMatrixResult(result, m);
}

// Sets one of three matrices: 0 is the view, 1 the projection, and 2 leaves the view area alone.
// Changing the view or the projection also recomputes the view area, which depends on both, so the
// one not being set is fetched from Graphics.
void F_MatrixSet(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Enough(argc, args, 2)) return;
  const int32_t type = ZZGetInt32(args, 0);
  if (static_cast<uint32_t>(type) > 2) {
    Error_Raise("Illegal matrix type");
    return;
  }
  const RefArray* a = ArrayOf(&args[1]);
  if (a == nullptr) {
    Error_Raise("Illegal argument type, expecting matrix");
    return;
  }
  if (!IsMatrixArray(a)) {
    Error_Raise("Illegal matrix");
    return;
  }
  Matrix m;
  // Elements can run script code while they are read. If that ends the read, no matrix has been
  // changed yet.
  if (!ReadMatrix(a, &m)) return;
  if (type == 2) {
    // The view area is built from view and projection alone, so type 2 needs no recomputation,
    // only the mark on the local cull rectangle.
    GR_MarkLocalCullRectStale();
    Graphics::SetMatrix(2, m.m);
  } else if (type == 1) {
    Graphics::SetMatrix(1, m.m);
    Matrix view{};
    Graphics::GetMatrix(0, view.m);
    // The view area gets the script's own projection m, not one read back from Graphics, together
    // with the current view.
    GR_D3D_SetViewAreaFromMatrices(view, m, nullptr, nullptr);
  } else {
    // The projection fetched from Graphics is multiplied by an identity with -1 at element 5,
    // which reverses y, before the view area is computed from it. The type 1 branch passes the
    // script's matrix without this step.
    Matrix projection{}, flipped{};
    Graphics::GetMatrix(1, projection.m);
    Matrix flip = Identity();
    flip.m[5] = -1.0f;
    Matrix_Multiply(&flipped, projection, flip);
    Graphics::SetMatrix(0, m.m);
    GR_D3D_SetViewAreaFromMatrices(m, flipped, nullptr, nullptr);
  }
}

void F_MatrixBuildIdentity(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  SetMatrixResult(result, Identity());
}

void F_MatrixBuild(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Unlike the other matrix_build_* functions that take arguments, this one wants exactly 9 and
  // raises an error otherwise, instead of returning silently.
  if (argc != 9 || args == nullptr) {
    Error_Raise("Illegal argument count or type");
    return;
  }
  float v[9];
  for (int32_t i = 0; i < 9; ++i) v[i] = ZZGetFloat(args, i);
  Matrix m{};
  // Values 3 to 5 are angles in degrees and are negated as well as converted: a script's 90 is
  // passed as about -1.5708. The other six go through unchanged.
  Matrix_BuildTransform(&m, v[0], v[1], v[2], -(v[3] * kDegToRad), -(v[4] * kDegToRad), -(v[5] * kDegToRad), v[6], v[7],
                    v[8]);
  SetMatrixResult(result, m);
}

void F_MatrixBuildLookAt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Enough(argc, args, 9)) return;
  float v[9];
  for (int32_t i = 0; i < 9; ++i) v[i] = ZZGetFloat(args, i);
  Matrix m{};
  // The nine numbers form three vectors in script order: 0 to 2, 3 to 5 and 6 to 8.
  Matrix_BuildLookAt(&m, Vec3{v[0], v[1], v[2]}, Vec3{v[3], v[4], v[5]}, Vec3{v[6], v[7], v[8]});
  SetMatrixResult(result, m);
}

void F_MatrixBuildProjectionOrtho(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Enough(argc, args, 4)) return;
  Matrix m{};
  Matrix_BuildOrtho(&m, ZZGetFloat(args, 0), ZZGetFloat(args, 1), ZZGetFloat(args, 2), ZZGetFloat(args, 3));
  SetMatrixResult(result, m);
}

void F_MatrixBuildProjectionPerspective(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Enough(argc, args, 4)) return;
  const float w = ZZGetFloat(args, 0), h = ZZGetFloat(args, 1);
  // A perspective scale is a quotient over the width and the height, so a zero would leave no
  // finite matrix. Negative sizes pass this test.
  if (w == 0.0f || h == 0.0f) {
    Error_Raise("matrix_build_projection_perspective() - can't have width or height of zero");
    return;
  }
  Matrix m{};
  Matrix_BuildPerspective(&m, w, h, ZZGetFloat(args, 2), ZZGetFloat(args, 3));
  SetMatrixResult(result, m);
}

void F_MatrixBuildProjectionPerspectiveFov(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                                           RValue* args) {
  if (!Enough(argc, args, 4)) return;
  const float fov = ZZGetFloat(args, 0), aspect = ZZGetFloat(args, 1);
  // The test is on the angle in degrees, before conversion. Only the angle is converted below: 60
  // becomes about 1.0472, while the aspect is a plain ratio.
  if (fov == 0.0f || aspect == 0.0f) {
    Error_Raise("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
    return;
  }
  Matrix m{};
  Matrix_BuildPerspectiveFOV(&m, fov * kDegToRad, aspect, ZZGetFloat(args, 2), ZZGetFloat(args, 3));
  SetMatrixResult(result, m);
}

// Checks in three stages, each with its own error: the argument count, that both values are
// arrays, then that both hold 16 elements. Nothing is read from either array until all three pass.
void F_MatrixMultiply(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc != 2 || args == nullptr) {
    Error_Raise("Illegal argument count expected 2 got %d", argc);
    return;
  }
  const RefArray* a = ArrayOf(&args[0]);
  const RefArray* b = ArrayOf(&args[1]);
  if (a == nullptr || b == nullptr) {
    Error_Raise("Illegal argument type expected array");
    return;
  }
  if (!IsMatrixArray(a) || !IsMatrixArray(b)) {
    Error_Raise("Illegal matrix expected array with 16 elements");
    return;
  }
  Matrix ma, mb;
  // The first matrix is already a copy when the second is read, so script code run by the second
  // one's elements cannot alter it. If either read stops, no result is made.
  if (!ReadMatrix(a, &ma) || !ReadMatrix(b, &mb)) return;
  Matrix out{};
  // The operands keep the script's order, which matters because a matrix product changes when they
  // are swapped.
  Matrix_Multiply(&out, ma, mb);
  SetMatrixResult(result, out);
}

// Multiplies a row vector by the matrix. Four arguments give an array of 3 reals, and a fifth
// supplies w and gives 4.
void F_MatrixTransformVertex(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Enough(argc, args, 4)) return;
  const RefArray* a = ArrayOf(&args[0]);
  if (a == nullptr) {
    Error_Raise("Illegal argument type");
    return;
  }
  // A shorter array reads as zeros past its end.
  Matrix mat;
  if (!ReadMatrix(a, &mat)) return;
  const float* m = mat.m;
  const float x = ZZGetFloat(args, 1), y = ZZGetFloat(args, 2), z = ZZGetFloat(args, 3);
  // Without a w it counts as 1, so the translation is added whole. An identity with 10 in element
  // 12 moves (1, 2, 3) to (11, 2, 3). The fourth component is dropped, and nothing is divided by
  // it.
  if (argc == 4) {
    Array_CreateReals(result, 3, double{x * m[0] + y * m[4] + z * m[8] + m[12]},
                      double{x * m[1] + y * m[5] + z * m[9] + m[13]}, double{x * m[2] + y * m[6] + z * m[10] + m[14]});
    return;
  }
  // Here w scales the translation: with w 0 the same matrix leaves (1, 2, 3) in place. The fourth
  // component is returned as it is, and the caller does any perspective divide.
  const float w = ZZGetFloat(args, 4);
  Array_CreateReals(result, 4, double{x * m[0] + y * m[4] + z * m[8] + w * m[12]},
                    double{x * m[1] + y * m[5] + z * m[9] + w * m[13]},
                    double{x * m[2] + y * m[6] + z * m[10] + w * m[14]},
                    double{x * m[3] + y * m[7] + z * m[11] + w * m[15]});
}

// ------------------------------------------------------------------ flushing

void F_DrawFlush(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 0.0);
  Graphics::Flush();
}

void F_DrawTextureFlush(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 0.0);
  // Runs before the textures are visited, since drawing still queued may use them.
  Graphics::Flush();
  Graphics::BackendTexture* own_target = Graphics::ApplicationTarget();
  Graphics::internal::ForEachTexture([own_target](Graphics::BackendTexture* t) {
    // Textures are compared by pointer, so just the application's own target is held back. If
    // ApplicationTarget gives null, no texture is exempt.
    if (t != own_target) Graphics::FlushTexture(t);
  });
  // These conditions govern the log line alone: the textures are flushed in games of every
  // version.
  if (GameHeader().major_version >= 2 && GameHeader().debugger_quiet == 0)
    Debug_LogEvent(4, "Flushed all textures");
}

// ------------------------------------------------------------- matrix stack

void F_MatrixStackPush(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  MatrixStack& s = GR_MatrixStack;
  // Depth is an index, so the last push that fits goes from 49 to 50. From depth 0 that allows 50
  // pushes.
  if (s.depth >= kMatrixStackTop) {
    Error_Raise("matrix_stack_push() - stack is full");
    return;
  }
  // A push without an argument duplicates the top, so that a script can change the copy and pop
  // back to the original.
  if (argc <= 0 || args == nullptr) {
    ++s.depth;
    // Depth is already raised here, so depth - 1 is the old top: from depth 0, entry 1 becomes a
    // copy of entry 0.
    s.entries[s.depth] = s.entries[s.depth - 1];
    return;
  }
  // The raised depth stays when the argument is refused.
  const RefArray* a = ArrayOf(&args[0]);
  if (a == nullptr || !IsMatrixArray(a)) {
    ++s.depth;
    Error_Raise(a == nullptr ? "matrix_stack_push() - argument must be matrix"
                             : "matrix_stack_push() - matrix not valid");
    return;
  }
  // The matrix is read before the depth is raised: a struct's valueOf among
  // its elements may push, pop or clear the stack, or throw to a handler
  // outside (then nothing is pushed).
  Matrix m;
  if (!ReadMatrix(a, &m)) return;
  // Tested again because a valueOf may have pushed during the read. If depth went from 49 to 50
  // meanwhile, the raise below would write entry 51, one past the array.
  if (s.depth >= kMatrixStackTop) {
    Error_Raise("matrix_stack_push() - stack is full");
    return;
  }
  ++s.depth;
  // The new top is the argument combined with the entry below it, so each level already includes
  // the ones under it and the top can be used alone. To store a matrix uncombined, scripts use
  // matrix_stack_set.
  Matrix_Multiply(&s.entries[s.depth], m, s.entries[s.depth - 1]);
}

void F_MatrixStackPop(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  MatrixStack& s = GR_MatrixStack;
  // Popping at depth 0 does not raise an error: -1 is put back to 0 and the bottom entry becomes
  // the identity, losing whatever matrix_stack_set had stored there. A pop from a higher level
  // leaves the lower entries as they were.
  if (--s.depth < 0) {
    s.depth = 0;
    s.entries[0] = Identity();
  }
}

void F_MatrixStackSet(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // A wrong argument count is folded into the null case, so it raises the same error as a value
  // that is not an array.
  const RefArray* a = argc == 1 && args != nullptr ? ArrayOf(&args[0]) : nullptr;
  if (a == nullptr) {
    Error_Raise("matrix_stack_set() - expects matrix");
    return;
  }
  if (!IsMatrixArray(a)) {
    Error_Raise("matrix_stack_set() - Illegal matrix");
    return;
  }
  Matrix m;
  // Depth is looked up after the read, so if a valueOf pushed or popped, the matrix lands on the
  // top as it is now. It replaces that entry without combining it with the one below.
  if (ReadMatrix(a, &m)) GR_MatrixStack.entries[GR_MatrixStack.depth] = m;
}

// Resets the depth and the bottom entry only; the entries above keep their old contents.
void F_MatrixStackClear(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  GR_MatrixStack.depth = 0;
  GR_MatrixStack.entries[0] = Identity();
}

void F_MatrixStackTop(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // The script gets a new array, so writing to its elements does not change the stack.
  SetMatrixResult(result, GR_MatrixStack.entries[GR_MatrixStack.depth]);
}

// At a depth above 0 the result keeps what the caller placed in it.
void F_MatrixStackIsEmpty(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // Depth 0 counts as empty although entry 0 still holds a usable matrix, the one matrix_stack_top
  // returns there.
  if (GR_MatrixStack.depth == 0) RValue_SetReal(result, 1.0);
}

// --------------------------------------------------------------- registrar

namespace {

// Rows 0 to 11 exist in every game; the rest only in games of data-format
// version 2 and up. Every row keeps its index.
constexpr int32_t kAlwaysRows = 12;

// Each row is a script name, its registered argument count and its handler. A row inserted in the
// middle would shift the index of all rows after it, and one among the first 12 would also push
// draw_flush out of the set every game gets. matrix_stack_push is registered with 0, so its
// handler has to find out for itself whether a matrix came. The table is constexpr because it is
// passed as a template argument.
constexpr BuiltinStandInRow kRows[] = {
    {"matrix_get", 1, F_MatrixGet},
    {"matrix_set", 2, F_MatrixSet},
    {"matrix_build_identity", 0, F_MatrixBuildIdentity},
    {"matrix_build", 9, F_MatrixBuild},
    {"matrix_build_lookat", 9, F_MatrixBuildLookAt},
    {"matrix_build_projection_ortho", 4, F_MatrixBuildProjectionOrtho},
    {"matrix_build_projection_perspective", 4, F_MatrixBuildProjectionPerspective},
    {"matrix_build_projection_perspective_fov", 4, F_MatrixBuildProjectionPerspectiveFov},
    {"matrix_multiply", 2, F_MatrixMultiply},
    {"matrix_transform_vertex", 4, F_MatrixTransformVertex},
    {"draw_texture_flush", 0, F_DrawTextureFlush},
    {"draw_flush", 0, F_DrawFlush},
    {"matrix_stack_push", 0, F_MatrixStackPush},
    {"matrix_stack_pop", 0, F_MatrixStackPop},
    {"matrix_stack_set", 1, F_MatrixStackSet},
    {"matrix_stack_clear", 0, F_MatrixStackClear},
    {"matrix_stack_top", 0, F_MatrixStackTop},
    {"matrix_stack_is_empty", 0, F_MatrixStackIsEmpty},
    {"gpu_set_blendenable", 1, F_GpuSetBlendEnable},
    {"gpu_set_depth", 1, F_GpuSetDepth},
    {"gpu_set_ztestenable", 1, F_GpuSetZTestEnable},
    {"gpu_set_zfunc", 1, F_GpuSetZFunc},
    {"gpu_set_zwriteenable", 1, F_GpuSetZWriteEnable},
    {"gpu_set_fog", -1, F_GpuSetFog},
    {"gpu_set_cullmode", 1, F_GpuSetCullMode},
    {"gpu_set_blendmode", 1, F_GpuSetBlendMode},
    {"gpu_set_blendmode_ext", -1, F_GpuSetBlendModeExt},
    {"gpu_set_blendmode_ext_sepalpha", -1, F_GpuSetBlendModeExtSepAlpha},
    {"gpu_set_colourwriteenable", -1, F_GpuSetColourWriteEnable},
    {"gpu_set_alphatestenable", 1, F_GpuSetAlphaTestEnable},
    {"gpu_set_alphatestref", 1, F_GpuSetAlphaTestRef},
    {"gpu_set_tex_filter", 1, F_GpuSetTexFilter},
    {"gpu_set_tex_filter_ext", 2, F_GpuSetTexFilterExt},
    {"gpu_set_tex_repeat", 1, F_GpuSetTexRepeat},
    {"gpu_set_tex_repeat_ext", 2, F_GpuSetTexRepeatExt},
    {"gpu_set_tex_mip_filter", 1, F_GpuSetTexMipFilter},
    {"gpu_set_tex_mip_filter_ext", 2, F_GpuSetTexMipFilterExt},
    {"gpu_set_tex_mip_bias", 1, F_GpuSetTexMipBias},
    {"gpu_set_tex_mip_bias_ext", 2, F_GpuSetTexMipBiasExt},
    {"gpu_set_tex_min_mip", 1, F_GpuSetTexMinMip},
    {"gpu_set_tex_min_mip_ext", 2, F_GpuSetTexMinMipExt},
    {"gpu_set_tex_max_mip", 1, F_GpuSetTexMaxMip},
    {"gpu_set_tex_max_mip_ext", 2, F_GpuSetTexMaxMipExt},
    {"gpu_set_tex_max_aniso", 1, F_GpuSetTexMaxAniso},
    {"gpu_set_tex_max_aniso_ext", 2, F_GpuSetTexMaxAnisoExt},
    {"gpu_set_tex_mip_enable", 1, F_GpuSetTexMipEnable},
    {"gpu_set_tex_mip_enable_ext", 2, F_GpuSetTexMipEnableExt},
    {"gpu_get_blendenable", 0, F_GpuGetBlendEnable},
    {"gpu_get_depth", 0, F_GpuGetDepth},
    {"gpu_get_ztestenable", 0, F_GpuGetZTestEnable},
    {"gpu_get_zfunc", 0, F_GpuGetZFunc},
    {"gpu_get_zwriteenable", 0, F_GpuGetZWriteEnable},
    {"gpu_get_fog", 0, F_GpuGetFog},
    {"gpu_get_cullmode", 0, F_GpuGetCullMode},
    {"gpu_get_blendmode", 0, F_GpuGetBlendMode},
    {"gpu_get_blendmode_ext", 0, F_GpuGetBlendModeExt},
    {"gpu_get_blendmode_ext_sepalpha", 0, F_GpuGetBlendModeExtSepAlpha},
    {"gpu_get_blendmode_src", 0, F_GpuGetBlendModeSrc},
    {"gpu_get_blendmode_dest", 0, F_GpuGetBlendModeDest},
    {"gpu_get_blendmode_srcalpha", 0, F_GpuGetBlendModeSrcAlpha},
    {"gpu_get_blendmode_destalpha", 0, F_GpuGetBlendModeDestAlpha},
    {"gpu_get_colourwriteenable", 0, F_GpuGetColourWriteEnable},
    {"gpu_get_alphatestenable", 0, F_GpuGetAlphaTestEnable},
    {"gpu_get_alphatestref", 0, F_GpuGetAlphaTestRef},
    {"gpu_get_tex_filter", 0, F_GpuGetTexFilter},
    {"gpu_get_tex_filter_ext", 1, F_GpuGetTexFilterExt},
    {"gpu_get_tex_repeat", 0, F_GpuGetTexRepeat},
    {"gpu_get_tex_repeat_ext", 1, F_GpuGetTexRepeatExt},
    {"gpu_get_tex_mip_filter", 0, F_GpuGetTexMipFilter},
    {"gpu_get_tex_mip_filter_ext", 1, F_GpuGetTexMipFilterExt},
    {"gpu_get_tex_mip_bias", 0, F_GpuGetTexMipBias},
    {"gpu_get_tex_mip_bias_ext", 1, F_GpuGetTexMipBiasExt},
    {"gpu_get_tex_min_mip", 0, F_GpuGetTexMinMip},
    {"gpu_get_tex_min_mip_ext", 1, F_GpuGetTexMinMipExt},
    {"gpu_get_tex_max_mip", 0, F_GpuGetTexMaxMip},
    {"gpu_get_tex_max_mip_ext", 1, F_GpuGetTexMaxMipExt},
    {"gpu_get_tex_max_aniso", 1, F_GpuGetTexMaxAniso},
    {"gpu_get_tex_max_aniso_ext", 2, F_GpuGetTexMaxAnisoExt},
    {"gpu_get_tex_mip_enable", 0, F_GpuGetTexMipEnable},
    {"gpu_get_tex_mip_enable_ext", 1, F_GpuGetTexMipEnableExt},
    {"gpu_push_state", 0, F_GpuPushState},
    {"gpu_pop_state", 0, F_GpuPopState},
    {"gpu_get_state", 0, F_GpuGetState},
    {"gpu_set_state", 1, F_GpuSetState},
    {"draw_light_define_ambient", 1, F_DrawLightDefineAmbient},
    {"draw_light_define_direction", 5, F_DrawLightDefineDirection},
    {"draw_light_define_point", 6, F_DrawLightDefinePoint},
    {"draw_light_enable", 2, F_DrawLightEnable},
    {"draw_set_lighting", 1, F_DrawSetLighting},
    {"draw_light_get_ambient", 0, F_DrawLightGetAmbient},
    {"draw_light_get", 1, F_DrawLightGet},
    {"draw_get_lighting", 0, F_DrawGetLighting},
    // The second spellings share their twins' handlers.
    {"gpu_set_colorwriteenable", -1, F_GpuSetColourWriteEnable},
    {"gpu_set_texfilter", 1, F_GpuSetTexFilter},
    {"gpu_set_texfilter_ext", 2, F_GpuSetTexFilterExt},
    {"gpu_set_texrepeat", 1, F_GpuSetTexRepeat},
    {"gpu_set_texrepeat_ext", 2, F_GpuSetTexRepeatExt},
    {"gpu_get_colorwriteenable", 0, F_GpuGetColourWriteEnable},
    {"gpu_get_texfilter", 0, F_GpuGetTexFilter},
    {"gpu_get_texfilter_ext", 1, F_GpuGetTexFilterExt},
    {"gpu_get_texrepeat", 0, F_GpuGetTexRepeat},
    {"gpu_get_texrepeat_ext", 1, F_GpuGetTexRepeatExt},
};

// Stops the build when a row is added or removed without updating the total: 12 for every game
// plus 90 for version 2. It does not notice two rows changing places.
static_assert(std::size(kRows) == 102);

// Reads the game header on each call, so the header has to be loaded before the functions are
// counted or registered.
bool Version2() { return GameHeader().major_version >= 2; }

}  // namespace

// Must agree with what Graphics3D_InitFunctions adds: 12 rows before version 2, all 102 from it
// on.
int32_t Graphics3D_FunctionCount() { return Version2() ? static_cast<int32_t>(std::size(kRows)) : kAlwaysRows; }

// Registers rows 0 to 11 for every game, then, from version 2 on, the remaining rows along with
// the drawing colour and matrix stack they start from.
void Graphics3D_InitFunctions() {
  BuiltinStandIn_AddRows<kRows, 0, kAlwaysRows>();
  if (!Version2()) return;
  GR_Draw_SetColour(0xFFFFFFFFu);
  BuiltinStandIn_AddRows<kRows, kAlwaysRows>();
  // Entry 0 is all zeros at process start. Without this, the first matrix pushed would be
  // multiplied by zeros and come out as zeros. Older games return above and keep the zero entry,
  // but they have no stack built-ins registered here.
  GR_MatrixStack.entries[0] = Identity();
}
