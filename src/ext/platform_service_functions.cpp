// Cloud saves, analytics and the shop rating (accepted, checked and dropped on
// this platform), and the input recorder's built-ins.
#include <cstdio>
#include <string>

#include "core/console.h"
#include "ext/platform_functions.h"
#include "input/input_recording.h"
#include "io/file_system.h"
#include "io/load_save.h"
#include "services/async_event.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/rvalue.h"

namespace {

double CurrentAsyncId() { return static_cast<double>(AsyncEvent_IdCounter()->load()); }

bool IsNumberKind(const RValue& v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
      return true;
    default:
      return false;
  }
}

// The checks cloud_file_save and cloud_string_save share: the result 0, two
// arguments, one of them a string.
bool CloudArgsOk(RValue* result, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (argc != 2 || args == nullptr) {
    Error_Raise("Illegal argument count");
    return false;
  }
  if (RValue_GetKind(args[0]) != VALUE_STRING && RValue_GetKind(args[1]) != VALUE_STRING) {
    Error_Raise("Illegal argument type");
    return false;
  }
  return true;
}

}  // namespace

void F_CloudFileSave(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!CloudArgsOk(result, argc, args)) return;
  const char* name = ZZGetString(args, 0);
  if (name == nullptr) name = "";
  // The save-area file, else the bundle's, looked up and opened as the file
  // functions do it: a name or a link that leads out of both is as good as
  // missing. Nothing is sent anywhere on this platform, so the file is only
  // opened, never read.
  const FileSystem& files = FileSystem::Engine();
  std::string path = LoadSave_SavePath(name);
  if (!files.FileExists(path)) path = LoadSave_BundlePath(name);
  std::FILE* file = files.FileExists(path) ? files.OpenStream(path, "rb") : nullptr;
  if (file == nullptr) {
    DebugOutputConsole.Output("ERROR!!! :: Failed to open file: %s\n", name);
    return;
  }
  std::fclose(file);
  (void)ZZGetString(args, 1);
  RValue_SetReal(result, CurrentAsyncId());
}

void F_CloudStringSave(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!CloudArgsOk(result, argc, args)) return;
  (void)ZZGetString(args, 1);
  (void)ZZGetString(args, 0);
  RValue_SetReal(result, CurrentAsyncId());
}

void F_CloudSynchronise(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, CurrentAsyncId());
}

void F_AnalyticsEvent(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (Builtin_HasArgs("analytics_event", argc, args, 1)) (void)ZZGetString(args, 0);
}

void F_AnalyticsEventExt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 1 || args == nullptr) return;
  (void)ZZGetString(args, 0);
  bool malformed = false;
  const int32_t pairs = (argc - 1) / 2;
  for (int32_t i = 0; i < pairs; ++i) {
    const RValue& key = args[1 + 2 * i];
    const RValue& value = args[2 + 2 * i];
    if (RValue_GetKind(key) == VALUE_STRING && IsNumberKind(value)) {
      (void)ZZGetString(args, 1 + 2 * i);
      (void)ZZGetReal(args, 2 + 2 * i);
    } else {
      malformed = true;
    }
  }
  if (malformed) Error_Raise("malformed analytics parameter must be string, number pair");
}

void F_ShopLeaveRating(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("shop_leave_rating", argc, args, 4)) return;
  for (int32_t i = 3; i >= 0; --i) (void)ZZGetString(args, i);
}

void F_RecordInputPlayback(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("zvp_record_input_playback", argc, args, 1)) return;
  InputRecorder_StartRecording(ZZGetInt32(args, 0));
}

void F_SaveInputPlayback(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("zvp_save_input_playback", argc, args, 1)) return;
  const char* name = ZZGetString(args, 0);
  InputRecorder_SaveRecording(name != nullptr ? name : "");
}

void F_InputPlayback(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("zvp_input_playback", argc, args, 1)) return;
  const char* name = ZZGetString(args, 0);
  InputRecorder_LoadPlayback(name != nullptr ? name : "");
  // Whatever the load gave: refused (with its line) while playing back or
  // recording, else playback starts.
  InputRecorder_StartPlayback();
}
