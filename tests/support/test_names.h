// Test helper: a name table of the test's own behind the value code's name
// resolvers (Value_SetNameResolvers), so that struct members get ids
// without the interpreter's tables (a name met first gets the next id from
// 100000 on), and the console lines a test collects. Free of the test
// framework: the fuzz targets use it too.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace value_test {

struct Names {
  std::map<std::string, int32_t> ids;
  std::vector<std::string> lines;
};

inline Names& TestNames() {
  static Names names;
  return names;
}

inline int32_t SlotIdFromName(const char* name) {
  auto& ids = TestNames().ids;
  auto it = ids.find(name);
  if (it != ids.end()) return it->second;
  const int32_t id = 100000 + static_cast<int32_t>(ids.size());
  ids.emplace(name, id);
  return id;
}

inline int32_t FindByName(const char* name) {
  auto& ids = TestNames().ids;
  auto it = ids.find(name);
  return it != ids.end() ? it->second : -1;
}

inline void CollectLine(const char* text) { TestNames().lines.emplace_back(text); }

}  // namespace value_test
