/*
 * Lets scripts define, call and unload functions of native libraries. A definition checks the
 * script's arguments and hands them to DLL_Define, which returns the number that later calls pass
 * back; unloading goes by library name instead of that number. The three built-ins refuse with an
 * error while the engine runs as a live wallpaper.
 */
#include "builtins/external_functions.h"

#include "services/wallpaper_mode.h"
#include "ext/native_functions.h"
#include "value/arg_getters.h"
#include "value/error.h"

namespace {

constexpr int32_t kDefineFixedArgs = 5;
constexpr int32_t kMaxArgs = 16;
constexpr int32_t kMaxMixedArgs = 4;

// True (after raising) when the engine runs as a live wallpaper.
bool RefusedInWallpaper(const char* name) {
  if (!Wallpaper_IsActive()) return false;
  Error_Raise("Error :: %s invalid in a Live Wallpaper\n", name);
  return true;
}

}  // namespace

void F_ExternalDefine(RValue* result, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc,
                      RValue* args) {
  if (RefusedInWallpaper("external_define")) return;
  // Set before the checks, so a definition they reject leaves -1 in result.
  RValue_SetReal(result, -1.0);
  if (argc < kDefineFixedArgs || args == nullptr) {
    Error_Raise("Wrong number of arguments to external_define()");
    return;
  }
  const char* library = ZZGetString(args, 0);
  const char* function = ZZGetString(args, 1);
  (void)ZZGetInt32(args, 2);  // the calling convention
  const int32_t result_kind = ZZGetInt32(args, 3);
  const int32_t count = ZZGetInt32(args, 4);
  // Widened to 64 bits so that a huge count cannot overflow the sum. Since argc is at least 5
  // here, a match also proves count is not negative: argc 7 needs count 2.
  if (static_cast<int64_t>(argc) != static_cast<int64_t>(count) + kDefineFixedArgs) {
    Error_Raise("Wrong number of arguments to external_define()");
    return;
  }
  if (count > kMaxArgs) {
    Error_Raise("DLL functions can have at most 16 arguments");
    return;
  }
  int32_t kinds[kMaxArgs] = {};
  for (int32_t i = 0; i < count; ++i) {
    const int32_t kind = ZZGetInt32(args, kDefineFixedArgs + i);
    if (count > kMaxMixedArgs && kind != 0) {
      Error_Raise("DLL functions with more than 4 arguments cannot have string arguments");
      return;
    }
    // Only kind 1 means text; with up to 4 arguments any other value is taken as a number.
    kinds[i] = kind == 1 ? 1 : 0;
  }
  const int32_t id = DLL_Define(library, function, count, kinds, result_kind == 1);
  RValue_SetReal(result, id);
  if (id == -1) Error_Raise("Error defining an external function.");
}

void F_ExternalCall(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  if (RefusedInWallpaper("external_call")) return;
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t id = ZZGetInt32(args, 0);
  if (id < 0) {
    RValue_SetReal(result, -1.0);
    return;
  }
  // args + 1 skips the function number, so argc - 1 counts just the native arguments. A number
  // past the end of the table gives 0 from DLL_Call, unlike the -1 for a negative one.
  DLL_Call(self, other, id, argc - 1, args + 1, result);
}

void F_ExternalFree(RValue* /*result*/, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc,
                    RValue* args) {
  if (RefusedInWallpaper("external_free")) return;
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // The records carry the path the name resolved to when it was loaded.
  const char* name = ZZGetString(args, 0);
  if (name != nullptr) DLL_Free(DLL_ResolvePath(name).c_str());
}
