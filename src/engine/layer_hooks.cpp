#include "engine/layer_hooks.h"

#include "asset/asset_lookup.h"
#include "asset/resource_handlers.h"
#include "audio/audio_facade.h"
#include "audio/audio_front.h"
#include "core/error_hook.h"
#include "core/process_relaunch.h"
#include "debug/debugger.h"
#include "engine/debugger_host.h"
#include "ds/ds_store.h"
#include "engine/builtin_variable_rows.h"
#include "engine/command_line.h"
#include "engine/frame_phases.h"
#include "multiplayer/rollback_engine_hooks.h"
#include "ext/extension_binding.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/shaders.h"
#include "gfx/window_messages.h"
#include "input/input_state.h"
#include "interaction/input_events.h"
#include "interaction/virtual_keys.h"
#include "services/async_event.h"
#include "services/wallpaper_mode.h"
#include "services/game_options.h"
#include "services/game_paths.h"
#include "services/platform_services.h"
#include "engine/command_line.h"
#include "gfx/surfaces.h"
#include "gfx/vertex_buffers.h"
#include "gfx/vertex_formats.h"
#include "io/buffer_graphics.h"
#include "io/buffer_table.h"
#include "io/file_builtins.h"
#include "io/load_save.h"
#include "overlay/overlay_frame.h"
#include "world/layer_ops.h"
#include "particle/particle_element_draw.h"
#include "physics/instance_physics.h"
#include "physics/physics_world.h"
#include "particle/particle_system.h"
#include "video/video_player.h"
#include "world/pending_instance_work.h"
#include "sequence/sequence_draw.h"
#include "sequence/anim_curve.h"
#include "sequence/sequence_audio_tracks.h"
#include "sequence/sequence_model.h"
#include "world/room_layers_load.h"
#include "sequence/sequence_instance.h"
#include "particle/particle_assets.h"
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
#include "world/view_follow.h"
#include "world/pending_instance_work.h"
#include "world/world_physics.h"
#include "world/instance_sprite.h"

namespace {

// The supervisor of a relaunch shuts its own game down before the child runs:
// the graphics device, its window (the child opens its own), the buffers,
// the collector's globals, every data structure, a full collection and the
// generations.
void ShutdownGameForRelaunch() {
  VideoPlayer_Shutdown();
  Audio_ShutdownSystem();
  GR_D3D_Finish();
  Window_Destroy();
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
  roots->sandbox_off = GameOptions_Has(kOptionSandboxOff) && !Wallpaper_IsActive();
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
// The engine's services and the containers: the async list keeps and frees
// the buffers its posted events carried (not one a listener made a sound of
// or started a load into), and forgets async_load when every container goes.
void InstallServiceHooks() {
  AsyncEvent_SetBufferRelease([](int32_t index) { Buffer_DeleteUnlessInUse(index); });
  AsyncEvent_SetBufferHandOver(Buffer_HandOver);
  DS_SetDestroyAllObserver(AsyncEvent_ForgetLoadMap);
}

// The input state below the window and what is built on it above the views:
// the input events, the joystick detection and the virtual keys.
void InstallInputHooks() {
  InputStateHooks hooks;
  hooks.reset_events = InputEvents_Reset;
  hooks.create_virtual_keys = VirtualKey_CreateAll;
  hooks.free_virtual_keys = VirtualKey_FreeAll;
  hooks.update_virtual_keys = VirtualKey_Update;
  IO_SetStateHooks(hooks);
  Window_SetDeviceChangeHook(Joystick_Detect);
}

// The buffers read and write surfaces and read vertex buffers through the
// renderer.
void InstallBufferGraphics() {
  BufferGraphics graphics;
  graphics.surface_exists = GR_Surface_Exists;
  graphics.surface_width = GR_Surface_GetWidth;
  graphics.surface_height = GR_Surface_GetHeight;
  graphics.surface_pixel_size = GR_Surface_PixelSize;
  graphics.surface_read = GR_Surface_ReadPixels;
  graphics.surface_write = GR_Surface_WritePixels;
  graphics.vertex_buffer = [](int32_t index, BufferVertexView* out) {
    const Buffer_Vertex* v = VertexBuffer_Get(index);
    if (v == nullptr) return false;
    out->data = v->data.data();
    out->data_size = static_cast<int64_t>(v->data.size());
    out->vertex_count = static_cast<int64_t>(v->vertex_count);
    out->frozen = v->frozen;
    out->contents_format_id = v->contents_format_id;
    const VertexFormat* f =
        v->contents_format_id >= 0 ? VertexFormat_Find(static_cast<uint32_t>(v->contents_format_id)) : nullptr;
    out->stride = f != nullptr && f->stride > 0 ? static_cast<int32_t>(f->stride) : 0;
    return true;
  };
  Buffer_SetGraphics(graphics);
}

// Rooms' physics worlds and instances' bodies come from the physics.
void InstallWorldPhysics() {
  WorldPhysics physics;
  physics.room_has_world = [](const CRoom* room) { return Room_PhysicsWorld(room) != nullptr; };
  physics.room_world_scale = [](const CRoom* room) { return Room_PhysicsWorld(room)->m_pixelToMetreScale; };
  physics.create_world = [](CRoom* room, float metres_per_pixel, int32_t update_speed, float gravity_x,
                            float gravity_y) {
    Physics_CreateWorld(room, metres_per_pixel, update_speed)->SetGravity(gravity_x, gravity_y);
  };
  physics.copy_world = [](CRoom* copy, const CRoom* source) {
    Physics_DestroyWorld(copy);
    copy->m_pPhysicsWorld = new CPhysicsWorld(*Room_PhysicsWorld(source));
  };
  physics.destroy_world = Physics_DestroyWorld;
  physics.create_object = Physics_CreateInstanceObject;
  physics.rebuild_object = Physics_RebuildInstanceObject;
  physics.destroy_object = Physics_DestroyObject;
  World_SetPhysics(physics);
}

// The audio front end as the sequences' audio tracks use it.
const SequenceAudioCalls kSequenceAudio = [] {
  SequenceAudioCalls c;
  c.audio_off = Audio_NoAudio;
  c.create_emitter = Audio_CreateEmitter;
  c.emitter_exists = Audio_EmitterExists;
  c.free_emitter = Audio_FreeEmitter;
  c.play_on_emitter = [](int32_t sound, int32_t emitter, bool loop) {
    CAudioPlayParams request;
    request.type = 2;
    request.sound = sound;
    request.priority = 1.0;
    request.loop = loop;
    request.emitter = emitter;
    return Audio_PlaySound(request);
  };
  c.stop = Audio_StopSound;
  c.pause = Audio_PauseSound;
  c.resume = Audio_ResumeSound;
  c.is_paused = Audio_IsPaused;
  c.set_position = Audio_SetTrackPosition;
  c.emitter_gain = Audio_SetEmitterGain;
  c.emitter_pitch = Audio_SetEmitterPitch;
  c.emitter_position = Audio_SetEmitterPosition;
  return c;
}();

void InstallLayerElementHooks() {
  Layer_SetParticleCreateHook(ParticleSystem_CreateForElement);
  UpdateActiveLists_SetAudioHook(Audio_PassUpdate);
  Audio_InstallDebugPanels();
  // The debug overlay's UI, windows and bitmap-font panels.
  Overlay_InstallHooks();
  PendingWork_SetParticleDepthHook(ParticleSystem_ApplyDepth);
  Layer_SetSequenceHooks(SequenceInstance_CreateForElement, SequenceInstance_FreeForElement);
  Room_SetSequenceExistsHook(Sequence_Exists);
  SequenceAudio_Install(&kSequenceAudio);
  Layer_SetElementDrawHooks(Layer_DrawParticleSystemElement, Layer_DrawSequenceElement);
}

// The frame phases, room change, frame hook and parameter list the
// rollback frame hook runs itself.
void InstallRollbackHooks() {
  RollbackEngineHooks hooks;
  hooks.begin_frame = Run_BeginFrame;
  hooks.process_io = Run_ProcessIO;
  hooks.update = Run_Update;
  hooks.draw = Run_Draw;
  hooks.collect = Run_CollectGarbage;
  hooks.handle_room_change = Run_HandleRoomChange;
  hooks.set_frame_hook = Run_SetFrameHook;
  hooks.parameter_count = CommandLine_ParameterCount;
  hooks.parameter = CommandLine_Parameter;
  Rollback_InstallEngineHooks(hooks);
}

void InstallVmHooks() {
  InstallErrorReportHooks();
  World_InstallVmInstances();
  Extension_InstallCallHooks();
  BuiltinVariableRows_Install();
  // script_execute of a script is a call the interpreter's loop makes itself.
  VM_SetScriptCallBuiltin(F_ScriptExecute);
}

}  // namespace

// The asset lookup's view of the kinds that live above it: sounds,
// sequences, animation curves and particle system assets.
static void InstallAssetStores() {
  AssetUpperStores stores;
  stores.sound_find = Audio_FindSoundByName;
  stores.sound_exists = Audio_SoundExists;
  stores.sound_name = Audio_GetName;
  stores.sound_ids = Audio_ListSoundIds;
  stores.sequence_find = [](const char* name) {
    const Sequence* sequence = Sequence_FindByName(name);
    return sequence != nullptr && sequence->index >= 0 ? sequence->index : -1;
  };
  stores.sequence_slots = Sequence_SlotCount;
  stores.sequence_name = [](int32_t slot) -> const char* {
    const Sequence* sequence = Sequence_Get(slot);
    return sequence != nullptr && sequence->hasName ? sequence->name.c_str() : nullptr;
  };
  stores.curve_find = [](const char* name) {
    const AnimationCurve* curve = AnimCurve_FindByName(name);
    return curve != nullptr && curve->index >= 0 ? curve->index : -1;
  };
  stores.curve_slots = AnimCurve_SlotCount;
  stores.curve_name = [](int32_t slot) -> const char* {
    const AnimationCurve* curve = AnimCurve_Get(slot);
    return curve != nullptr && curve->hasName ? curve->name.c_str() : nullptr;
  };
  stores.sequence_get_speed = [](const Sequence* sequence, float* speed, int32_t* type) {
    *speed = sequence->playbackSpeed;
    *type = sequence->playbackSpeedType;
  };
  stores.sequence_set_speed = [](Sequence* sequence, float speed, int32_t type) {
    sequence->playbackSpeed = speed;
    sequence->playbackSpeedType = type;
  };
  stores.particle_count = ParticleSystemAsset_Count;
  stores.particle_name = [](int32_t index) -> const char* {
    const CParticleSystemAsset* asset = ParticleSystemAsset_Get(index);
    return asset != nullptr ? asset->name : nullptr;
  };
  Asset_SetUpperStores(stores);
}

void Engine_InstallLayerHooks() {
  InstallCoreHooks();
  InstallValueHooks();
  InstallVmHooks();
  InstallServiceHooks();
  InstallInputHooks();
  InstallBufferGraphics();
  World_InstallViews();
  World_InstallSprites();
  InstallWorldPhysics();
  InstallLayerElementHooks();
  InstallAssetStores();
  InstallRollbackHooks();
  // The debugger link's window, pick, frame-rate, instance and restart calls.
  Engine_InstallDebuggerHooks();
}
