// The light table, ambient colour and lighting switch, and the draw_light_*
// built-ins over them. Each change is handed to the back end's light state
// as well.
#include "gfx/lighting.h"

#include <cmath>
#include <cstring>

#include "gfx/graphics.h"
#include "gfx/graphics3d_handlers.h"
#include "gfx/render_states.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/rvalue.h"
#include "value/script_object.h"

// Keeps a local copy of the light state that scripts set and passes changes on to the renderer, so
// the getters answer without asking the back end. The setters check their arguments, and the light
// index where there is one, before they change anything, then update both sides. The two sides can
// differ by design: the table holds a direction negated, and the ambient colour keeps its own top
// byte. Light colours are stored as four floats, unpacked from a 32-bit word and packed again when
// read.
MatrixStack GR_MatrixStack{};
LightTable GR_LightTable{};
uint32_t GR_AmbientColour = 0xFFFFFFFFu;
uint8_t GR_LightingSwitch = 0;

// Restores the same values as the initialisers above, so the two must be changed together. It
// calls neither Graphics nor RenderStates; a caller that needs the back end in step has to set it
// separately.
void Lighting_Reset() {
  GR_MatrixStack = MatrixStack{};
  GR_LightTable = LightTable{};
  GR_AmbientColour = 0xFFFFFFFFu;
  GR_LightingSwitch = 0;
}

namespace {

// About 1/255, a hair above it once stored as a float; the truncation in F_DrawLightGet relies on
// that.
constexpr float kByteScale = 0.003921569f;
constexpr uint32_t kLightingState = 21;

// The index argument; false (after the message) outside 0 to 7.
bool LightIndex(const RValue* args, int32_t* index) {
  *index = ZZGetInt32(args, 0);
  // The unsigned cast covers both ends with one test, since -1 becomes 4294967295. The bad index
  // has already been stored, so callers must return on false.
  if (static_cast<uint32_t>(*index) < static_cast<uint32_t>(kLightCount)) return true;
  Error_Raise("Light index out of range - must be between 0 and 7 (inclusive)");
  return false;
}

// The lowest byte goes to element 0: 0xFF0080FF becomes about 1.0, 0.502, 0.0 and 1.0.
void StoreColour(int32_t index, uint32_t word) {
  for (int32_t k = 0; k < 4; ++k)
    GR_LightTable.colour[index][k] = static_cast<float>((word >> (8 * k)) & 0xFFu) * kByteScale;
}

}  // namespace

void F_DrawLightDefineAmbient(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const auto colour = static_cast<uint32_t>(ZZGetInt32(args, 0));
  // The word's own top byte is kept; the back end's ambient is opaque.
  GR_AmbientColour = colour;
  Graphics::SetAmbientColour(colour | 0xFF000000u);
}

void F_DrawLightDefineDirection(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 5)) return;
  int32_t i = 0;
  if (!LightIndex(args, &i)) return;
  const float dx = ZZGetFloat(args, 1), dy = ZZGetFloat(args, 2), dz = ZZGetFloat(args, 3);
  // A zero direction normalises to not-a-number; the light is kept as given.
  const float s = 1.0f / std::sqrt(dx * dx + dy * dy + dz * dz);
  // For (0, 3, 4) the length is 5, which gives (0, 0.6, 0.8).
  const float nx = dx * s, ny = dy * s, nz = dz * s;
  const uint32_t word = static_cast<uint32_t>(ZZGetInt32(args, 4)) | 0xFF000000u;
  GR_LightTable.type[i] = 0;
  // The table points back towards the light, while SetLightDirectional below gets the direction as
  // given. For the example above, F_DrawLightGet therefore reports (0, -0.6, -0.8, 1).
  const float direction[4] = {-nx, -ny, -nz, 1.0f};
  std::memcpy(GR_LightTable.direction[i], direction, sizeof direction);
  // Clears what an earlier point definition of this index may have left. Enabling is separate:
  // defining a light does not touch enableFactor.
  std::memset(GR_LightTable.posRange[i], 0, sizeof GR_LightTable.posRange[i]);
  StoreColour(i, word);
  Graphics::SetLightDirectional(i, nx, ny, nz, word);
}

void F_DrawLightDefinePoint(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 6)) return;
  int32_t i = 0;
  if (!LightIndex(args, &i)) return;
  const float x = ZZGetFloat(args, 1), y = ZZGetFloat(args, 2), z = ZZGetFloat(args, 3), range = ZZGetFloat(args, 4);
  const uint32_t word = static_cast<uint32_t>(ZZGetInt32(args, 5)) | 0xFF000000u;
  // Type 1 makes F_DrawLightGet report posRange, with the range as its fourth value, instead of
  // the direction.
  GR_LightTable.type[i] = 1;
  std::memset(GR_LightTable.direction[i], 0, sizeof GR_LightTable.direction[i]);
  const float pos_range[4] = {x, y, z, range};
  std::memcpy(GR_LightTable.posRange[i], pos_range, sizeof pos_range);
  StoreColour(i, word);
  Graphics::SetLightPoint(i, x, y, z, range, word);
}

void F_DrawLightEnable(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  int32_t i = 0;
  if (!LightIndex(args, &i)) return;
  const bool on = ZZGetBool(args, 1);
  Graphics::EnableLight(i, on);
  GR_LightTable.enableFactor[i] = on ? 1.0f : 0.0f;
}

void F_DrawSetLighting(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const bool on = ZZGetBool(args, 0);
  GR_LightingSwitch = on ? 1 : 0;
  RenderStates().SetRenderState(kLightingState, on ? 1 : 0);
}

void F_DrawGetLighting(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, GR_LightingSwitch != 0 ? 1.0 : 0.0);
}

void F_DrawLightGetAmbient(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // A double holds each 32-bit value exactly, so the script gets back the word it set, top byte
  // included.
  RValue_SetReal(result, static_cast<double>(GR_AmbientColour));
}

void F_DrawLightGet(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc != 1) {
    Error_Raise("draw_light_get() - wrong number of arguments - should take light index");
    return;
  }
  const int32_t i = ZZGetInt32(args, 0);
  if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(kLightCount)) {
    Error_Raise("draw_light_get() - light index out of range");
    return;
  }
  const float* v = GR_LightTable.type[i] != 0 ? GR_LightTable.posRange[i] : GR_LightTable.direction[i];
  uint32_t word = 0;
  for (int32_t k = 0; k < 4; ++k) {
    // The cast truncates, so a product just under a whole number would lose one. With kByteScale,
    // byte 128 is stored as about 0.50196 and comes back as 128.
    const auto byte = static_cast<uint32_t>(GR_LightTable.colour[i][k] * 255.0f);
    word |= (byte & 0xFFu) << (8 * k);
  }
  // The order is enabled, type, the four vector values, then colour. The word is unsigned, so a
  // colour with top byte 0xFF reads as a large positive number, not a negative one.
  Array_CreateReals(result, 7, static_cast<double>(GR_LightTable.enableFactor[i]),
                    static_cast<double>(GR_LightTable.type[i]), static_cast<double>(v[0]), static_cast<double>(v[1]),
                    static_cast<double>(v[2]), static_cast<double>(v[3]), static_cast<double>(word));
}
