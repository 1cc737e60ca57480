#include "gamekit/builtin_names.h"

#include "engine/builtin_registration.h"
#include "services/game_header.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"

namespace gamekit {
namespace {

void ReadTable(std::set<std::string>* names) {
  for (int32_t i = 0; i < BuiltinFunction_Count(); ++i) {
    const char* name = nullptr;
    if (BuiltinFunction_Get(i, &name, nullptr, nullptr) && name != nullptr) names->insert(name);
  }
}

}  // namespace

std::set<std::string> BuiltinFunctionNames(uint32_t major_version, uint32_t info_flags) {
  std::set<std::string> names;
  if (BuiltinFunction_Count() > 0) {
    ReadTable(&names);
    return names;
  }
  const GameHeaderData saved = GameHeader();
  GameHeader().major_version = major_version;
  GameHeader().format2 = major_version >= 2;
  GameHeader().info_flags = info_flags;
  Camera_InitFunctions();
  InitZAVFunctions();
  ReadTable(&names);
  BuiltinRegistration_Reset();
  GameHeader() = saved;
  return names;
}

}  // namespace gamekit
