// The names of the engine's built-in functions, as a game of a given header
// finds them when it is loaded: what "call.i NAME" may name besides the
// game's own scripts.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace gamekit {

// Every row the engine registers for a game of this major version and these
// info flags. The first call for a header registers the engine's families
// into the built-in function table and reads them; the table's rows and the
// process's game header are then put back as they were, so a test that has
// rows of its own keeps them. Later calls give the names read then.
const std::set<std::string>& BuiltinFunctionNames(uint32_t major_version, uint32_t info_flags);

}  // namespace gamekit
