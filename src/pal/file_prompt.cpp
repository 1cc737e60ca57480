/*
 * Asks for a file name over two streams, repeating until the answer names a regular file or
 * cancels.
 */
#include "pal/file_prompt.h"

#include <sys/stat.h>
#include <unistd.h>

namespace pal {

namespace {

bool IsExistingFile(const std::string& path) {
  struct stat info {};
  // Follows symbolic links, so a link to a regular file passes; a folder does not.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// One line without its line end; false at the end of the input.
bool ReadLine(std::FILE* in, std::string* line) {
  line->clear();
  int c = 0;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line->push_back(static_cast<char>(c));
  // A last line without a line end still counts.
  if (c == EOF && line->empty()) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

}  // namespace

bool Terminal_IsInteractive() { return isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1; }

std::string PromptForExistingFile(std::FILE* in, std::FILE* out, const char* prompt) {
  std::string line;
  for (;;) {
    std::fputs(prompt, out);
    // The prompt may lack a line end, so it is flushed before the read blocks.
    std::fflush(out);
    if (!ReadLine(in, &line) || line.empty()) return std::string();
    if (IsExistingFile(line)) return line;
    std::fprintf(out, "No such file: %s\n", line.c_str());
  }
}

}  // namespace pal
