/*
 * Wraps the C library's environment calls in one shared lock and copies results out before
 * releasing it.
 */
#include "pal/environment.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

namespace pal {

namespace {
// A function-local static exists from its first use, so static initialisers elsewhere may call in
// too.
std::mutex& EnvironmentLock() {
  static std::mutex lock;
  return lock;
}

bool ValidName(const char* name) { return name && *name && !std::strchr(name, '='); }
}  // namespace

bool Environment_Get(const char* name, std::string* value) {
  if (!ValidName(name)) return false;
  std::lock_guard<std::mutex> hold(EnvironmentLock());
  const char* found = std::getenv(name);
  if (!found) return false;
  // Copied under the lock, because a later setenv or unsetenv may invalidate getenv's pointer. A
  // null value merely tests for presence.
  if (value) value->assign(found);
  return true;
}

bool Environment_Set(const char* name, const char* value) {
  if (!ValidName(name) || !value) return false;
  std::lock_guard<std::mutex> hold(EnvironmentLock());
  // The 1 makes setenv replace an existing value; an empty value sets the variable to empty and
  // does not remove it.
  return setenv(name, value, 1) == 0;
}

bool Environment_Unset(const char* name) {
  if (!ValidName(name)) return false;
  std::lock_guard<std::mutex> hold(EnvironmentLock());
  return unsetenv(name) == 0;
}

std::vector<std::string> Environment_Snapshot() {
  std::lock_guard<std::mutex> hold(EnvironmentLock());
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace pal
