/*
 * Finds the built-in function names for a given game header by running the engine's registration
 * against a changed header and an emptied table, then reading the rows back. Table and header are
 * shared by the process, so both are saved first and restored before returning. Output of the
 * registration is sent to /dev/null meanwhile, and the result is cached per pair of version and
 * flags.
 */
#include "gamekit/builtin_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <utility>
#include <vector>

#include "core/console.h"
#include "engine/builtin_registration.h"
#include "services/game_header.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"

namespace gamekit {
namespace {

// While it lives, the engine's console lines go nowhere: the registration
// says which files it may not read (there is no save area in gamekit), and
// that is not gamekit's output.
class QuietConsole {
 public:
  QuietConsole() {
    // Text already buffered must reach the real output before the descriptors are swapped.
    Flush();
    callback_ = Console_Settings.callback.exchange(nullptr);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    out_ = dup(STDOUT_FILENO);
    err_ = dup(STDERR_FILENO);
    if (out_ >= 0) dup2(null, STDOUT_FILENO);
    if (err_ >= 0) dup2(null, STDERR_FILENO);
    close(null);
  }
  ~QuietConsole() {
    // Whatever the registration left in the buffers must drain into /dev/null before the real
    // descriptors return.
    Flush();
    if (out_ >= 0) {
      dup2(out_, STDOUT_FILENO);
      close(out_);
    }
    if (err_ >= 0) {
      dup2(err_, STDERR_FILENO);
      close(err_);
    }
    Console_Settings.callback.store(callback_);
  }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;

 private:
  static void Flush() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
  }
  ConsoleOutputCallback callback_ = nullptr;
  int out_ = -1;
  int err_ = -1;
};

}  // namespace

const std::set<std::string>& BuiltinFunctionNames(uint32_t major_version, uint32_t info_flags) {
  // Map nodes do not move on insertion, so references returned earlier stay valid when another
  // header is read.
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

  // Without this, the caller's own rows would be counted among the names.
  BuiltinFunction_Clear();
  {
    QuietConsole quiet;
    Camera_InitFunctions();
    InitZAVFunctions();
  }
  std::set<std::string>& names = read[key];
  for (int32_t i = 0; i < BuiltinFunction_Count(); ++i) names.insert(BuiltinFunction_Record(i)->name);

  BuiltinFunction_Clear();
  for (const BuiltinFunction& row : kept) BuiltinFunction_Add(row.name, row.handler, row.argCount);
  GameHeader() = header;
  return names;
}

}  // namespace gamekit
