// The machine identifier: a text that names this machine and stays the same
// across runs. Read from /etc/machine-id (its first line, trailing blanks
// dropped); when that cannot be read or is empty, the fixed text
// kMachineGuidFallback, so every such machine shares one identifier.
#pragma once

#include <string>

namespace pal {

constexpr const char kMachineGuidFallback[] = "00000000-0000-0000-0000-000000000000";

// The machine identifier text; never empty.
std::string Platform_GetMachineGuid();

// Test hooks. An override text replaces the machine identifier (null: back to
// the system's); an empty override behaves as an unreadable identifier. The
// source path replaces /etc/machine-id (null: back to it).
void Platform_SetMachineGuidOverride(const char* text);
void Platform_SetMachineIdPath(const char* path);

}  // namespace pal
