#include "gamekit/builtin_names.h"

#include <map>
#include <utility>
#include <vector>

#include "engine/builtin_registration.h"
#include "services/game_header.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"

namespace gamekit {

const std::set<std::string>& BuiltinFunctionNames(uint32_t major_version, uint32_t info_flags) {
  static std::map<std::pair<uint32_t, uint32_t>, std::set<std::string>> read;
  const auto key = std::make_pair(major_version, info_flags);
  auto it = read.find(key);
  if (it != read.end()) return it->second;

  // The rows the process has now (their names are static text).
  std::vector<BuiltinFunction> kept;
  for (int32_t i = 0; i < BuiltinFunction_Count(); ++i) kept.push_back(*BuiltinFunction_Record(i));
  const GameHeaderData header = GameHeader();
  GameHeader().major_version = major_version;
  GameHeader().format2 = major_version >= 2;
  GameHeader().info_flags = info_flags;

  BuiltinFunction_Clear();
  Camera_InitFunctions();
  InitZAVFunctions();
  std::set<std::string>& names = read[key];
  for (int32_t i = 0; i < BuiltinFunction_Count(); ++i) names.insert(BuiltinFunction_Record(i)->name);

  BuiltinFunction_Clear();
  for (const BuiltinFunction& row : kept) BuiltinFunction_Add(row.name, row.handler, row.argCount);
  GameHeader() = header;
  return names;
}

}  // namespace gamekit
