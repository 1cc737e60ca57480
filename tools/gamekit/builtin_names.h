// The names of the engine's built-in functions, as a game of a given header
// finds them when it is loaded: what "call.i NAME" may name besides the
// game's own scripts.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace gamekit {

// The rows of the engine's built-in function table. A process that has the
// table filled (a running engine, a test) is asked as it stands; otherwise
// the table is registered for a game of this major version and these info
// flags, read and freed again, and the process's game header is left as it
// was.
std::set<std::string> BuiltinFunctionNames(uint32_t major_version, uint32_t info_flags);

}  // namespace gamekit
