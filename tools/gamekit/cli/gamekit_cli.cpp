/*
 * Turns the arguments of two subcommands into library calls and the outcome into an exit code.
 * Cli_Run picks a handler by the first word and passes the whole vector on, so both handlers read
 * their own arguments from index 1. Malformed arguments return 2 before any file is touched;
 * exceptions from the library are printed to err and return 1.
 */
#include "gamekit/cli/gamekit_cli.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "gamekit/data_writer.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"

namespace gamekit {
namespace {

void Usage(std::ostream& err) {
  err << "usage: gamekit build DIR -o FILE\n"
         "       gamekit chunks FILE\n";
}

int Build(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string dir, file;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-o") {
      // Rejects an -o with nothing after it as well as a second -o, since file is already set by
      // then.
      if (i + 1 >= args.size() || !file.empty()) {
        Usage(err);
        return 2;
      }
      file = args[++i];
    } else if (dir.empty()) {
      dir = args[i];
    } else {
      Usage(err);
      return 2;
    }
  }
  if (dir.empty() || file.empty()) {
    Usage(err);
    return 2;
  }
  try {
    const GameDesc desc = LoadGameDescription(dir);
    const BuiltGame game = BuildGame(desc);
    if (!WriteFileBytes(file, game.bytes)) {
      err << "gamekit: cannot write " << file << "\n";
      return 1;
    }
    // External pages with pixels go beside the data file.
    const std::filesystem::path parent = std::filesystem::path(file).parent_path();
    // A bare name such as "game.dat" has an empty parent path, so "." stands in for it. The data
    // file is already written here, so a throw returns 1 with that file on disk.
    WriteExternalPageFiles(parent.empty() ? std::string(".") : parent.string(), desc);
    // So do the audio groups' files.
    WriteAudioGroupFiles(parent.empty() ? std::string(".") : parent.string(), desc);
    out << "gamekit: wrote " << file << " (" << game.bytes.size() << " bytes, " << game.chunks.size()
        << " chunks)\n";
    return 0;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
}

int Chunks(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) {
    Usage(err);
    return 2;
  }
  std::ifstream in(args[1], std::ios::binary);
  if (!in) {
    err << "gamekit: cannot read " << args[1] << "\n";
    return 1;
  }
  // The extra parentheses around the first iterator stop this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    // ListChunks checks the whole file before the first line is printed, so a malformed file gives
    // no partial list.
    for (const ChunkSpan& c : ListChunks(bytes)) {
      out << c.id << " " << c.data_offset << " " << c.size << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int Cli_Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    Usage(err);
    return 2;
  }
  if (args[0] == "build") return Build(args, out, err);
  if (args[0] == "chunks") return Chunks(args, out, err);
  Usage(err);
  return 2;
}

}  // namespace gamekit
