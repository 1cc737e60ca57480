/*
 * Forwards the save-area and bundle questions to a table of three functions. Every entry of
 * g_policy is filled at all times, by default or by installation, so the forwarding calls need no
 * null test.
 */
#include "core/file_policy.h"

#include "core/memory_manager.h"

namespace {

// A copy even when the name is unchanged, because the caller frees the result.
char* SameName(const char* name) { return MemoryManager_StrDup(name ? name : ""); }
void AllowNothing(const char*, int) {}

constexpr FilePolicy kDefaultPolicy{SameName, SameName, AllowNothing};
FilePolicy g_policy = kDefaultPolicy;

}  // namespace

void FilePolicy_Install(const FilePolicy* policy) {
  // Starting from the defaults keeps entries of an earlier policy from surviving.
  g_policy = kDefaultPolicy;
  if (policy == nullptr) return;
  if (policy->map_to_save_area) g_policy.map_to_save_area = policy->map_to_save_area;
  if (policy->map_to_bundle) g_policy.map_to_bundle = policy->map_to_bundle;
  if (policy->allow_path) g_policy.allow_path = policy->allow_path;
}

char* FilePolicy_MapToSaveArea(const char* name) { return g_policy.map_to_save_area(name); }
char* FilePolicy_MapToBundle(const char* name) { return g_policy.map_to_bundle(name); }
void FilePolicy_AllowPath(const char* path, int flag) { g_policy.allow_path(path, flag); }
