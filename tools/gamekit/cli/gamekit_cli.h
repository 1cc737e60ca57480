// The gamekit command line, callable in-process (tests) and from the
// `gamekit` executable:
//
//   gamekit build DIR -o FILE    builds DIR/game.txt into the data file FILE
//   gamekit chunks FILE          lists a data file's chunks
//
// Returns the process exit code: 0 done, 1 a failed build, 2 a usage error.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace gamekit {

int Cli_Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gamekit
