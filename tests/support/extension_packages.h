// Extension packages built in memory for the tests that declare them through
// the package table's test seam (Extension_AddPackage).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "ext/extension_package.h"

namespace ext_test {

inline CExtensionFunction Function(const char* name, int32_t id, int32_t arg_count) {
  CExtensionFunction f;
  f.name = name;
  f.externalName = name;
  f.functionId = id;
  f.argCount = arg_count;
  return f;
}

inline CExtensionFile File(const char* name, std::vector<CExtensionFunction> functions) {
  CExtensionFile file;
  file.fileName = name;
  file.functions = std::move(functions);
  return file;
}

// An option whose value is the text given (stored as base64, as the chunk
// holds it).
inline CExtensionOption Option(const char* name, const std::string& text, int32_t type) {
  std::string encoded(Base64_EncodedLength(text.size()) + 1, '\0');
  Base64_EncodeBuffer(text.data(), text.size(), encoded.data(), encoded.size());
  encoded.resize(encoded.size() - 1);
  return CExtensionOption{name, encoded, type};
}

}  // namespace ext_test
