// What the extension tests share: an engine reset around each test, the
// console's lines, packages declared through the table's test seam and
// bound, calls by function id, and a scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "engine/vesker_startup.h"
#include "ext/extension_binding.h"
#include "ext/extension_package.h"
#include "ext/native_functions.h"
#include "pal/dynamic_library.h"
#include "services/engine_settings.h"
#include "services/wallpaper_mode.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "services/game_data.h"
#include "support/extension_packages.h"
#include "value/ref_string.h"

namespace ext_test {

inline const std::string kShapes = EXT_SHAPES_FIXTURE;
inline const std::string kInterface = EXT_INTERFACE_FIXTURE;

inline std::string& Console() {
  static std::string text;
  return text;
}
inline void CollectConsole(const char* text) { Console() += text; }

// How many times `part` occurs in the collected console text.
inline int Occurrences(const std::string& part) {
  int n = 0;
  for (size_t at = Console().find(part); at != std::string::npos; at = Console().find(part, at + part.size())) ++n;
  return n;
}

class ExtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Console().clear();
    Console_SetOutputCallback(CollectConsole);
    std::string pattern = (std::filesystem::temp_directory_path() / "ext_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = std::filesystem::canonical(pattern).string();
  }
  void TearDown() override {
    pal::DynamicLibrary_RecordOpens(nullptr);
    pal::DynamicLibrary_UseInProcess(nullptr);
    WallpaperMode().active = false;
    Engine_Settings().extension_calls_skipped = false;
    Console_SetOutputCallback(nullptr);
    Vesker_ResetEngine();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A package of one native file `library` declaring the functions, bound.
  static void Bind(const std::string& library, std::vector<CExtensionFunction> functions,
                   const char* package_name = "Pkg") {
    CExtensionPackage package;
    package.name = package_name;
    package.files.push_back(File(library.c_str(), std::move(functions)));
    Extension_AddPackage(&package);
    Extension_DefineNative();
  }

  // Calls extension function `id` with the values (released afterwards).
  static RValue CallId(int32_t id, std::vector<RValue> args, bool* called = nullptr) {
    RValue result;
    RValue_SetUndefined(&result);
    const bool ok = Extension_CallIndex(nullptr, nullptr, kExtensionFunctionBase + id,
                                        static_cast<int32_t>(args.size()), args.data(), &result);
    if (called != nullptr) *called = ok;
    for (RValue& v : args) {
      if (RValue_IsRefKind(v.kind)) RValue_Free(&v);
    }
    return result;
  }

  static RValue Number(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  static RValue Text(const char* text) {
    RValue v;
    v.flags = 0;
    RValue_InitString(&v, text);
    return v;
  }
  // The text of a string result (released); "<kind N>" for another kind.
  static std::string TextOf(RValue v) {
    if (RValue_GetKind(&v) != VALUE_STRING) return "<kind " + std::to_string(RValue_GetKind(&v)) + ">";
    std::string text = RefString_Text(v.pRefString);
    RValue_Free(&v);
    return text;
  }
  static double NumberOf(const RValue& v) { return RValue_GetKind(&v) == VALUE_REAL ? v.val : -12345.0; }

  // Builds a minimal game with the description's statements added and reads
  // its code pass (which reads the EXTN chunk and binds the packages).
  bool LoadGame(const std::string& statements) {
    Write("main.asm", "exit.i\n");
    const std::string text = "name ext_game\ncode main main.asm\nglobal_init main\n" + statements;
    bytes_ = gamekit::BuildGame(gamekit::ParseGameDescription(text, dir_)).bytes;
    GameData_SetBlock(bytes_.data(), bytes_.size());
    return Code_Load();
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  void Copy(const std::string& from, const std::string& name) const {
    std::filesystem::copy_file(from, Path(name), std::filesystem::copy_options::overwrite_existing);
  }

  std::string dir_;
  std::vector<uint8_t> bytes_;
};

// A function declared with argument types (1 text, 2 number) and a result
// type.
inline CExtensionFunction Declared(const char* name, int32_t id, const std::vector<int32_t>& types,
                                   int32_t result_type = kExtensionTypeNumber) {
  CExtensionFunction f = Function(name, id, static_cast<int32_t>(types.size()));
  for (size_t i = 0; i < types.size(); ++i) f.SetArgType(static_cast<int32_t>(i), types[i]);
  f.returnType = result_type;
  return f;
}

}  // namespace ext_test
