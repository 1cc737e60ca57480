#include "engine/layer_hooks.h"

#include "core/error_hook.h"
#include "core/process_relaunch.h"
#include "debug/debug_error_stand_in.h"
#include "ds/ds_store.h"
#include "engine/builtin_variable_rows.h"
#include "ext/extension_stand_in.h"
#include "gfx/graphics.h"
#include "gfx/shaders.h"
#include "input/input_state.h"
#include "services/async_event.h"
#include "services/engine_settings.h"
#include "services/game_options.h"
#include "services/game_paths.h"
#include "services/platform_services.h"
#include "engine/command_line.h"
#include "io/buffer_table.h"
#include "io/file_builtins.h"
#include "io/load_save.h"
#include "layer/layer_ops.h"
#include "particle/particle_systems_stand_in.h"
#include "sequence/sequence_instances_stand_in.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/value_hooks.h"
#include "vm/calls.h"
#include "vm/error_report_hooks.h"
#include "vm/script.h"
#include "vm/value_services.h"
#include "vm/variable_names.h"
#include "world/event_current.h"
#include "world/game_change_builtin.h"
#include "world/instance_services.h"
#include "world/object_def.h"
#include "world/room_table.h"

namespace {

// The supervisor of a relaunch shuts its own game down before the child runs:
// the graphics device, the buffers, the collector's globals, every data
// structure, a full collection and the generations.
void ShutdownGameForRelaunch() {
  // stand-in: the audio engine is shut down first once it exists.
  GR_D3D_Finish();
  Buffer_FreeAll();
  GC_ReleaseGlobals();
  DS_DestroyAll();
  GC_CollectAll();
  GC_ResetGenerations();
}

// The folders of the save-area policy: the save prefix, the game directory
// (the working directory's folder until the game data file is named, the
// current folder when neither is known), the working directory and the
// sandbox option (never off for a live wallpaper).
void EngineFileRoots(FileSystemRoots* roots) {
  roots->save = Win32_GetSavePrePend();
  const char* working = WorkingDirectory();
  roots->working = working != nullptr ? working : "";
  if (*GameFilePath() != '\0') {
    roots->bundle = Win32_GetGameDirectory();
  } else {
    roots->bundle = !roots->working.empty() ? roots->working : "./";
  }
  roots->sandbox_off = GameOptions_Has(kOptionSandboxOff) && !Engine_Settings().wallpaper;
}

void InstallCoreHooks() {
  CoreError_SetReporter(Error_RaiseV);
  FileSystem::Engine().SetRootsProvider(EngineFileRoots);
  File_SetCommandLine(FileCommandLine{CommandLine_ParameterCount, CommandLine_Parameter});
  LoadSave_InstallFilePolicy();
  Process_SetGameShutdown(ShutdownGameForRelaunch);
  Process_SetLeaveFullScreen(GameChange_LeaveFullScreen);
}

void InstallValueHooks() {
  ValueHooks hooks{};
  // The interpreter.
  hooks.call_method = VM_CallMethod;
  hooks.is_callable = VM_IsCallable;
  hooks.make_function_method = VM_MakeFunctionMethod;
  hooks.script_exists = Script_Exists;
  hooks.variable_name = Variable_GetName;
  hooks.function_statics = VM_FunctionStatics;
  hooks.routine_script = VM_RoutineScript;
  hooks.method_has_code = VM_MethodHasCode;
  hooks.run_method_code = VM_RunMethodCode;
  // The world.
  hooks.instance_id = World_InstanceId;
  hooks.instance_leaving = World_InstanceLeaving;
  // The error path: the full report, input and the debugger link.
  hooks.report_runtime_error = Error_ShowRuntime;
  hooks.clear_input = IO_Clear;
  hooks.debugger_connected = Debug_Connected;
  hooks.debugger_report_error = Debug_ReportErrorAndWait;
  hooks.call_stack_text = Debug_GetCallStackText;
  Value_InstallHooks(&hooks);
}

// The runtime error headline's reads of the running event and the shader
// build (the event type values are the world's).
static_assert(static_cast<int>(ERROR_EVENT_SHADER) == static_cast<int>(EVENT_SHADER_ERROR) &&
              static_cast<int>(ERROR_EVENT_ROOM_CREATION) == static_cast<int>(EVENT_ROOM_CREATION) &&
              static_cast<int>(ERROR_EVENT_TIMELINE) == static_cast<int>(EVENT_TIMELINE));
void InstallErrorReportHooks() {
  ErrorReportHooks hooks{};
  hooks.current_event = [] {
    const EventCurrent& e = Event_Current();
    return ErrorReportEvent{e.type, e.number, e.object_index, e.action_index, e.room_index};
  };
  hooks.current_shader = [] {
    const ShaderBuildError& s = Shader_CurrentBuildError();
    return ErrorReportShader{s.shader_name, s.fragment_stage};
  };
  hooks.object_name = Object_GetName;
  hooks.room_name = Room_GetName;
  hooks.timeline_name = Timeline_GetName;
  hooks.key_name = Event_GetKeyName;
  hooks.mouse_event_name = Event_GetMouseName;
  hooks.other_event_name = Event_GetOtherName;
  hooks.async_event_name = Event_GetAsyncName;
  ErrorReport_InstallHooks(&hooks);
}

// A particle-system element's system and a sequence element's instance are
// made by their own subsystems when the element is activated.
// The engine's services and the containers: the async list frees the buffers
// its posted events carried, and forgets async_load when every container goes.
void InstallServiceHooks() {
  AsyncEvent_SetBufferRelease([](int32_t index) { Buffer_Delete(index); });
  DS_SetDestroyAllObserver(AsyncEvent_ForgetLoadMap);
}

void InstallLayerElementHooks() {
  Layer_SetParticleCreateHook(ParticleSystem_CreateForElement);
  Layer_SetSequenceHooks(SequenceInstance_CreateForElement, SequenceInstance_FreeForElement);
}

void InstallVmHooks() {
  InstallErrorReportHooks();
  World_InstallVmInstances();
  Extension_InstallCallHooks();
  BuiltinVariableRows_Install();
}

}  // namespace

void Engine_InstallLayerHooks() {
  InstallCoreHooks();
  InstallValueHooks();
  InstallVmHooks();
  InstallServiceHooks();
  InstallLayerElementHooks();
}
