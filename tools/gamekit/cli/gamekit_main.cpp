// The `gamekit` executable: see gamekit_cli.h.
#include <iostream>
#include <string>
#include <vector>

#include "gamekit/cli/gamekit_cli.h"

// Skips argv[0], so the subcommand name lands in args[0], where Cli_Run looks for it.
int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return gamekit::Cli_Run(args, std::cout, std::cerr);
}
