// The process environment. Reads and changes made through these functions
// are serialised with one another (the C library's own getenv/setenv are not
// safe against each other); code that calls getenv directly is not covered.
#pragma once

#include <string>
#include <vector>

namespace pal {

// False when the variable is not set (or the name is null, empty or holds '=').
bool Environment_Get(const char* name, std::string* value);
// Sets or replaces the variable; false for a bad name or a null value.
bool Environment_Set(const char* name, const char* value);
// Removes the variable; false for a bad name.
bool Environment_Unset(const char* name);
// A copy of the whole environment as "NAME=value" entries.
std::vector<std::string> Environment_Snapshot();

}  // namespace pal
