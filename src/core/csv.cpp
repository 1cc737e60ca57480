#include "core/csv.h"

#include "core/memory_manager.h"

namespace {

// One pass over the text with the reader's states: at line start, just after
// a "\r", inside quotes (with the run of '"' seen inside them). Calls
// row_start(i) at the first content character of every row - a row exists as
// soon as a line holds anything but terminators - and stops when it returns
// false; calls terminator(i) at every line terminator outside quotes. Returns
// the number of rows started.
template <typename RowStart, typename Terminator>
int ScanRows(const char* text, int length, RowStart row_start, Terminator terminator) {
  bool line_start = true;
  bool after_cr = false;
  bool in_quotes = false;
  int quote_run = 0;
  int rows = 0;
  for (int i = 0; i < length && text[i] != 0; ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"') {
        ++quote_run;
        // An odd run that ends here closes the quotes; pairs stand for '"'.
        const bool next_is_quote = i + 1 < length && text[i + 1] == '"';
        if ((quote_run & 1) && !next_is_quote) {
          in_quotes = false;
          quote_run = 0;
        }
      } else {
        quote_run = 0;
      }
      continue;
    }
    if (c == '\r') {
      terminator(i);
      after_cr = true;
      continue;
    }
    if (c == '\n') {
      terminator(i);
      line_start = true;
      after_cr = false;
      continue;
    }
    if (line_start || after_cr) {
      if (!row_start(i)) break;
      ++rows;
      line_start = false;
      after_cr = false;
    }
    if (c == '"') in_quotes = true;
  }
  return rows;
}

}  // namespace

int CSV_CountRows(const char* text, int length) {
  if (!text || length <= 0) return 0;
  return ScanRows(
      text, length, [](int) { return true; }, [](int) {});
}

char** CSV_SplitRows(char* text, int rows, int length) {
  if (!text || length <= 0 || rows <= 0 || !text[0]) return nullptr;
  auto** starts = static_cast<char**>(
      MemoryManager::Alloc(sizeof(char*) * static_cast<size_t>(rows), __FILE__, __LINE__, true));
  if (!starts) return nullptr;
  int found = 0;
  ScanRows(
      text, length,
      [&](int i) {
        if (found == rows) return false;
        starts[found++] = text + i;
        return true;
      },
      [&](int i) { text[i] = 0; });
  return starts;
}

int CSV_CountColumns(const char* row) {
  if (!row) return 1;
  int commas = 0;
  bool in_quotes = false;
  for (const char* p = row; *p; ++p) {
    if (in_quotes) {
      if (*p == '"') {
        if (p[1] == '"') {
          ++p;
        } else {
          in_quotes = false;
        }
      }
    } else if (*p == '"') {
      in_quotes = true;
    } else if (*p == ',') {
      ++commas;
    }
  }
  return commas + 1;
}
