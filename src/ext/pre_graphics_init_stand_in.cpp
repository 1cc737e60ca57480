// stand-in: see pre_graphics_init_stand_in.h.
#include "ext/pre_graphics_init_stand_in.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "io/load_save.h"

namespace {

// The single record list behind recording, reading and resetting. As a function-local static it is
// built at first use, so it does not depend on the order of static initialisation.
std::vector<PreGraphicsInitCall>& Calls() {
  static std::vector<PreGraphicsInitCall> calls;
  return calls;
}

// The path of `name` mapped by `map` when that file exists, else "".
std::string ExistingPath(char* (*map)(const char*), const char* name) {
  std::string result;
  // The mapped path is owned here: it is copied into `result` before being freed, and freed
  // whether or not the file exists.
  if (char* path = map(name)) {
    if (*path != '\0' && LoadSave_FileExists(path)) result = path;
    MemoryManager::Free(path);
  }
  return result;
}

}  // namespace

bool Extension_PreGraphicsInit(const char* files, const char* section, const char* argument) {
  PreGraphicsInitCall call;
  call.files = files != nullptr ? files : "";
  call.section = section != nullptr ? section : "";
  call.argument = argument != nullptr ? argument : "";
  size_t start = 0;
  // Empty names are skipped: "a||b" tries "a", then "b". After the last name `start` becomes size
  // + 1, which ends the loop.
  while (start <= call.files.size() && call.found.empty()) {
    size_t bar = call.files.find('|', start);
    if (bar == std::string::npos) bar = call.files.size();
    std::string name = call.files.substr(start, bar - start);
    if (!name.empty()) {
      call.found = ExistingPath(LoadSave_MapToSaveArea, name.c_str());
      if (call.found.empty()) call.found = ExistingPath(LoadSave_MapToBundle, name.c_str());
    }
    start = bar + 1;
  }
  // Must be read before the move below, which may leave call.found empty.
  bool found = !call.found.empty();
  if (!found) DebugOutputConsole.Output("Failed to initialized extension, tried files: %s.\n", call.files.c_str());
  Calls().push_back(std::move(call));
  return found;
}

const std::vector<PreGraphicsInitCall>& Extension_PreGraphicsInitCalls() { return Calls(); }
void Extension_ResetPreGraphicsInit() { Calls().clear(); }
