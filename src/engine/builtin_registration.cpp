#include "engine/builtin_registration.h"

#include <iterator>

#include "core/console.h"
#include "ds/ds_grid.h"
#include "ext/wallpaper.h"
#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "io/high_score_table.h"
#include "gfx/vertex_buffers.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"

namespace {

// One step of the fixed order: the trace text printed before it and the
// registrars it calls, each with the rows it must append.
struct RegistrarCall {
  void (*registrar)();
  const char* name;
  int32_t count;  // the most rows it appends
  // The rows it appends for the game header read, when that can be fewer.
  int32_t (*count_now)() = nullptr;

  int32_t Expected() const { return count_now != nullptr ? count_now() : count; }
};

struct RegistrationStep {
  const char* trace;
  RegistrarCall calls[3];
  int32_t call_count;
};

constexpr RegistrationStep kSteps[] = {
    {"Game..", {{Game_InitFunctions, "Game_InitFunctions", 99}}, 1},
    {"Math..", {{Math_InitFunctions, "Math_InitFunctions", 178}}, 1},
    {"Graphic..", {{Graphic_InitFunctions, "Graphic_InitFunctions", 293}}, 1},
    {"Action..", {}, 0},
    {"File..", {{File_InitFunctions, "File_InitFunctions", 68}}, 1},
    {"Resource..", {{Resource_InitFunctions, "Resource_InitFunctions", 207}}, 1},
    {"Interaction..", {{Interaction_InitFunctions, "Interaction_InitFunctions", 68, Interaction_FunctionCount}}, 1},
    {"3D..", {{Graphics3D_InitFunctions, "Graphics3D_InitFunctions", 102, Graphics3D_FunctionCount}}, 1},
    {"Particle..", {{Particle_InitFunctions, "Particle_InitFunctions", 78}}, 1},
    {"Misc..", {{Misc_InitFunctions, "Misc_InitFunctions", 112, Misc_FunctionCount}}, 1},
    {"Time..", {{Time_InitFunctions, "Time_InitFunctions", 21}}, 1},
    {"DS..", {{DS_InitFunctions, "DS_InitFunctions", 137}}, 1},
    {"Sound..", {{Sound_InitFunctions, "Sound_InitFunctions", 115}}, 1},
    {"Physics..", {{Physics_InitFunctions, "Physics_InitFunctions", 98}}, 1},
    {"Gamepad..", {{Gamepad_InitFunctions, "Gamepad_InitFunctions", 29}}, 1},
    {"Buffers..",
     {{Buffer_InitFunctions, "Buffer_InitFunctions", 42},
      {VertexBuffer_InitFunctions, "VertexBuffer_InitFunctions", 25}},
     2},
    {"Networking..", {{Networking_InitFunctions, "Networking_InitFunctions", 17}}, 1},
    {"Shaders..",
     {{Shader_InitFunctions, "Shader_InitFunctions", 18},
      {VertexFormat_InitFunctions, "VertexFormat_InitFunctions", 12}},
     2},
    {"Zevo..",
     {{Zevo_InitFunctions, "Zevo_InitFunctions", 579},
      {PlatformStubs_InitFunctions, "PlatformStubs_InitFunctions", 54},
      {Layer_InitFunctions, "Layer_InitFunctions", 184}},
     3},
    {"Multiplayer..", {{Multiplayer_InitFunctions, "Multiplayer_InitFunctions", 20}}, 1},
};

// The two wallpaper-companion built-ins registered after every family.
struct WallpaperRow {
  const char* name;
  BuiltinHandler handler;
};
constexpr WallpaperRow kWallpaperRows[] = {
    {"wallpaper_set_config", F_WallpaperSetConfig},
    {"wallpaper_set_subscriptions", F_WallpaperSetSubscriptions},
};
constexpr int32_t kWallpaperCount = static_cast<int32_t>(std::size(kWallpaperRows));

// The family ranges with every row registered, computed once from the steps
// above.
constexpr int32_t kFamilyCount = 1 + 23 + 1;  // camera, 23 registrars, wallpaper

struct FamilyTable {
  BuiltinFamilyRange ranges[kFamilyCount];
};

constexpr FamilyTable MakeFamilyTable() {
  FamilyTable table{};
  int32_t next = 0;
  int32_t slot = 0;
  table.ranges[slot++] = {"Camera_InitFunctions", next, kBuiltinCameraCount};
  next += kBuiltinCameraCount;
  for (const RegistrationStep& step : kSteps) {
    for (int32_t i = 0; i < step.call_count; ++i) {
      table.ranges[slot++] = {step.calls[i].name, next, step.calls[i].count};
      next += step.calls[i].count;
    }
  }
  table.ranges[slot++] = {"Wallpaper", next, kWallpaperCount};
  return table;
}

constexpr FamilyTable kFamilies = MakeFamilyTable();
static_assert(kFamilies.ranges[kFamilyCount - 1].first + kWallpaperCount == kBuiltinTotalCount,
              "the families must add up to the total number of built-ins");
static_assert(kFamilies.ranges[1].first == 48, "the game family follows the camera rows");

// The built-ins whose handler release mode swaps for a form that skips the
// validation of its arguments. vertex_colour and vertex_color share one.
constexpr const char* kFastHandlerNames[] = {
    "ds_grid_set",     "ds_grid_get",   "vertex_position", "vertex_position_3d",
    "vertex_colour",   "vertex_color",  "vertex_argb",     "vertex_texcoord",
    "vertex_normal",   "vertex_float1", "vertex_float2",   "vertex_float3",
    "vertex_float4",   "vertex_ubyte4", "vertex_submit",   "vertex_freeze",
};
constexpr int32_t kFastHandlerCount = static_cast<int32_t>(std::size(kFastHandlerNames));

// The fast form of each of those built-ins: the grid's own for ds_grid_set
// and ds_grid_get, the vertex builder's for the vertex rows.
BuiltinHandler FastHandlerFor(int32_t index) {
  switch (index) {
    case 0: return DS_GridSetFast;
    case 1: return DS_GridGetFast;
    default: {
      const BuiltinHandler fast = VertexBuffer_FastHandler(kFastHandlerNames[index]);
      return fast != nullptr ? fast : BuiltinStandIn_UnavailableFast;
    }
  }
}

struct RegistrationState {
  // The ranges of the last registration (the full table's before one).
  FamilyTable families = kFamilies;
  // The validating handler each fast-handler built-in had when the fast one
  // was installed (null: not replaced).
  BuiltinHandler saved[kFastHandlerCount] = {};
};

RegistrationState& State() {
  static RegistrationState state;
  return state;
}

void RunRegistrar(const RegistrarCall& call, BuiltinFamilyRange* range) {
  const int32_t before = BuiltinFunction_Count();
  const int32_t expected = call.Expected();
  call.registrar();
  const int32_t added = BuiltinFunction_Count() - before;
  *range = {call.name, before, added};
  if (added != expected) {
    // Every later built-in now sits at the wrong index; say so loudly.
    DebugOutputConsole.Output("Built-in registration: %s added %d rows, expected %d\n", call.name,
                              added, expected);
  }
}

}  // namespace

void InitZAVFunctions() {
  TraceConsole->Output("HighScore..");
  HighScore_Load(kHighScoreFileName);

  BuiltinFunction_Reserve(kBuiltinTotalCount);
  FamilyTable& families = State().families;
  families = kFamilies;
  int32_t slot = 1;  // behind the camera rows
  for (const RegistrationStep& step : kSteps) {
    TraceConsole->Output("%s", step.trace);
    for (int32_t i = 0; i < step.call_count; ++i) RunRegistrar(step.calls[i], &families.ranges[slot++]);
  }
  families.ranges[slot] = {"Wallpaper", BuiltinFunction_Count(), kWallpaperCount};
  for (const WallpaperRow& row : kWallpaperRows) Function_Add(row.name, row.handler, 1);
  TraceConsole->Output("Fini\n");
}

void BuiltinFunction_SetValidating(bool validating) {
  RegistrationState& state = State();
  BuiltinFunction_SetValidatingFlag(validating);
  for (int32_t i = 0; i < kFastHandlerCount; ++i) {
    const char* name = kFastHandlerNames[i];
    const int32_t index = BuiltinFunction_Find(name);
    const BuiltinFunction* record = BuiltinFunction_Record(index);
    if (record == nullptr) continue;  // the table does not hold the family
    const BuiltinHandler fast = FastHandlerFor(i);
    if (validating) {
      if (state.saved[i] != nullptr) {
        BuiltinFunction_ReplaceHandler(name, state.saved[i]);
        state.saved[i] = nullptr;
      }
    } else if (record->handler != fast) {
      state.saved[i] = record->handler;
      BuiltinFunction_ReplaceHandler(name, fast);
    }
  }
}

void F_ZavReleaseMode(RValue* /*result*/, CScriptObject* /*self*/, CScriptObject* /*other*/,
                      int32_t argc, RValue* args) {
  const double flag = argc >= 1 && args != nullptr ? ZZGetReal(args, 0) : 0.0;
  BuiltinFunction_SetValidating(flag < 0.5);
}

const BuiltinFamilyRange* BuiltinRegistration_Families(int32_t* count) {
  if (count != nullptr) *count = kFamilyCount;
  return State().families.ranges;
}

void BuiltinRegistration_Reset() {
  State() = RegistrationState{};
  BuiltinFunction_SetValidatingFlag(true);
  HighScore_Reset();
  BuiltinFunction_Clear();
}
