// Fuzz target helper: a name table of the fuzz target's own for the value
// code's name resolvers (Value_SetNameResolvers), so that struct members
// made from fuzzer input get ids without the interpreter's tables. A name
// met first gets the next id from 100000 on.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace fuzz_names {

inline std::map<std::string, int32_t>& Names() {
  static std::map<std::string, int32_t> names;
  return names;
}
inline int32_t SlotIdFromName(const char* name) {
  auto& ids = Names();
  auto it = ids.find(name);
  if (it != ids.end()) return it->second;
  const int32_t id = 100000 + static_cast<int32_t>(ids.size());
  ids.emplace(name, id);
  return id;
}
inline int32_t FindByName(const char* name) {
  auto it = Names().find(name);
  return it != Names().end() ? it->second : -1;
}

}  // namespace fuzz_names
