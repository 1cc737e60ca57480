/*
 * Parses INI text into an ordered list of sections with ordered keys, answers lookups, applies
 * edits and turns the list back into text. Load and LoadPath fetch the bytes and hand them to
 * LoadText, which drives the Scanner. Edits happen in memory and set dirty_; Serialise writes the
 * file when dirty_ is set and a file name is known. Searches run from the back, so the last of
 * several equal names wins. Comments and the layout of the source text are not kept.
 */
#include "io/ini_file.h"

#include <cstring>

#include "core/memory_manager.h"
#include "io/load_save.h"

namespace {

bool IsSkip(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == ';'; }

// A cursor over borrowed text that need not end in a zero byte, so reads are checked against
// size_. Results are copied out, and the text must outlive the scanner.
class Scanner {
 public:
  Scanner(const char* text, size_t size) : p_(text), size_(size) {}

  size_t pos = 0;
  int lines = 0;

  bool AtEnd() const { return pos >= size_; }
  char At() const { return p_[pos]; }

  void Skip() {
    while (!AtEnd() && IsSkip(At())) {
      const char c = At();
      if (c == '#' || c == ';') {
        while (!AtEnd() && At() != '\r' && At() != '\n') ++pos;
        // CR and LF are taken together, so a comment ending in CRLF counts as one line.
        if (!AtEnd() && At() == '\r') ++pos;
        if (!AtEnd() && At() == '\n') ++pos;
        ++lines;
        continue;
      }
      if (c == '\n') ++lines;
      ++pos;
    }
  }

  // "[name]" from the position; false (position at the end) without one.
  bool Section(std::string* name) {
    while (!AtEnd() && At() != '[') ++pos;
    if (AtEnd()) return false;
    const size_t open = pos + 1;
    size_t close = open;
    while (close < size_ && p_[close] != ']') ++close;
    if (close >= size_) {
      // Moving to the end makes the loop in LoadText stop at a header that has no closing bracket.
      pos = size_;
      return false;
    }
    name->assign(p_ + open, close - open);
    pos = close + 1;
    return true;
  }

  // False means the end, a header, or a name without a value on its line. In the last case the
  // position has already moved on, so the caller can simply call again: in "a=\nb=2" the first
  // call drops a and the next reads b.
  bool Key(std::string* key, std::string* value) {
    Skip();
    if (AtEnd() || At() == '[') return false;
    size_t eq = pos;
    while (eq < size_ && p_[eq] != '=') ++eq;
    if (eq >= size_) {
      pos = size_;
      return false;
    }
    size_t end = eq;
    while (end > pos && IsSkip(p_[end - 1])) --end;
    key->assign(p_ + pos, end - pos);
    pos = eq + 1;
    // Skip also passes line ends and comments, so a changed count shows that the rest of the line
    // held no value.
    const int before = lines;
    Skip();
    if (lines != before) return false;  // the value would start on the next line
    if (!AtEnd() && (At() == '"' || At() == '\'')) {
      const char quote = At();
      const size_t start = ++pos;
      while (!AtEnd() && At() != quote && At() != '\r' && At() != '\n') ++pos;
      value->assign(p_ + start, pos - start);
      // Text after the closing quote is ignored up to the line end. A quote that is not closed
      // ends its value at the line end.
      if (!AtEnd() && At() == quote) {
        while (!AtEnd() && At() != '\r' && At() != '\n') ++pos;
      }
      return true;
    }
    // An unquoted value ends at a comment and loses its trailing blanks: "k = 12 ; note" gives
    // "12".
    const size_t start = pos;
    while (!AtEnd() && At() != '#' && At() != ';' && At() != '\r' && At() != '\n') ++pos;
    size_t stop = pos;
    while (stop > start && (p_[stop - 1] == ' ' || p_[stop - 1] == '\t')) --stop;
    value->assign(p_ + start, stop - start);
    return true;
  }

 private:
  const char* p_;
  size_t size_;
};

}  // namespace

// Text puts a value in one kind of quote without escapes, so a line break or both kinds of quote
// could not be read back. Null passes because WriteValue stores it as an empty value.
bool IniFile_ValueWritable(const char* value) {
  if (value == nullptr) return true;
  if (std::strchr(value, '\r') != nullptr || std::strchr(value, '\n') != nullptr) return false;
  return !(std::strchr(value, '"') != nullptr && std::strchr(value, '\'') != nullptr);
}

bool IniFile_SectionWritable(const char* section) {
  return section != nullptr && std::strchr(section, ']') == nullptr;
}

bool IniFile_KeyWritable(const char* key) {
  if (key == nullptr) return false;
  if (std::strchr(key, '=') != nullptr) return false;  // the name would end at it
  const size_t n = std::strlen(key);
  // This has to come before the test below, which reads key[n - 1].
  if (n == 0) return true;
  // The scanner skips blanks and comments before a name and drops the skip
  // characters before the '='; a name that starts with '[' reads as a header.
  return !IsSkip(key[0]) && key[0] != '[' && !IsSkip(key[n - 1]);
}

bool IniFile::Load(const char* file_name) {
  sections_.clear();
  dirty_ = false;
  // The name is kept even when no file is found, so a later Serialise can create the file.
  file_name_ = file_name != nullptr ? file_name : "";
  if (file_name_.empty()) return false;
  std::string bytes;
  const std::string save = LoadSave_SavePath(file_name);
  // A copy in the save area takes precedence; the bundle is tried when that one cannot be read.
  bool found = !save.empty() && FileSystem::Engine().ReadFile(save, &bytes);
  if (!found) {
    const std::string bundle = LoadSave_BundlePath(file_name);
    found = !bundle.empty() && FileSystem::Engine().ReadFile(bundle, &bytes);
  }
  if (!found) return false;
  LoadText(bytes.data(), bytes.size());
  return true;
}

bool IniFile::LoadPath(const char* path) {
  sections_.clear();
  dirty_ = false;
  // Without a name, Serialise does not write edits back to this path.
  file_name_.clear();
  if (path == nullptr || *path == '\0') return false;
  size_t size = 0;
  char* data = LoadSave_ReadFile(path, &size);
  if (data == nullptr) return false;
  LoadText(data, size);
  MemoryManager::Free(data);
  return true;
}

void IniFile::LoadText(const char* text, size_t length) {
  sections_.clear();
  if (text == nullptr) return;
  Scanner s(text, length);
  if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) s.pos = 3;
  std::string name;
  // Section skips to the first '[', so keys before the first header are dropped.
  if (!s.Section(&name)) return;
  sections_.push_back(IniSection{name, {}});
  while (!s.AtEnd()) {
    std::string key;
    std::string value;
    if (s.Key(&key, &value)) {
      sections_.back().keys.push_back(IniKey{key, value});
      continue;
    }
    if (!s.AtEnd() && s.At() == '[') {
      if (!s.Section(&name)) break;
      // A repeated header starts a second section of the same name; the two are not merged.
      sections_.push_back(IniSection{name, {}});
    }
  }
}

IniSection* IniFile::FindSectionMutable(const char* section) {
  if (section == nullptr) return nullptr;
  // The result points into sections_, so adding or deleting a section can invalidate it.
  for (auto it = sections_.rbegin(); it != sections_.rend(); ++it) {
    if (it->name == section) return &*it;
  }
  return nullptr;
}

const IniSection* IniFile::FindSection(const char* section) const {
  return const_cast<IniFile*>(this)->FindSectionMutable(section);
}

const IniKey* IniFile::FindKey(const char* section, const char* key) const {
  // Only the last section of that name is searched: with "[a] x=1" and then "[a] y=2" on separate
  // lines, x is not found.
  const IniSection* s = FindSection(section);
  if (s == nullptr || key == nullptr) return nullptr;
  for (auto it = s->keys.rbegin(); it != s->keys.rend(); ++it) {
    if (it->name == key) return &*it;
  }
  return nullptr;
}

bool IniFile::WriteValue(const char* section, const char* key, const char* value) {
  // Set before the checks, so a refused write also marks the file for writing. The flush command
  // below relies on it, since Serialise skips the file when dirty_ is false.
  dirty_ = true;
  if (section != nullptr && std::strcmp(section, "SYSTEM_COMMAND") == 0) {
    if (key != nullptr && std::strcmp(key, "INI_FILE_FLUSH") == 0 && value != nullptr && std::strcmp(value, "NOW") == 0) {
      bool written = true;
      Serialise(&written);
      return written;
    }
    // Other keys of this section report success without being stored.
    return true;
  }
  if (!IniFile_SectionWritable(section) || !IniFile_KeyWritable(key) || !IniFile_ValueWritable(value)) {
    return false;
  }
  IniSection* s = FindSectionMutable(section);
  if (s == nullptr) {
    sections_.push_back(IniSection{section, {}});
    s = &sections_.back();
  }
  for (auto it = s->keys.rbegin(); it != s->keys.rend(); ++it) {
    if (it->name == key) {
      it->value = value != nullptr ? value : "";
      return true;
    }
  }
  s->keys.push_back(IniKey{key, value != nullptr ? value : ""});
  return true;
}

bool IniFile::DeleteKey(const char* section, const char* key) {
  IniSection* s = FindSectionMutable(section);
  if (s == nullptr || key == nullptr) return false;
  // Testing before decrementing lets the unsigned index reach 0 without wrapping. The last match
  // goes, the same one FindKey returns, so an earlier duplicate then becomes visible.
  for (size_t i = s->keys.size(); i-- > 0;) {
    if (s->keys[i].name == key) {
      s->keys.erase(s->keys.begin() + static_cast<std::ptrdiff_t>(i));
      dirty_ = true;
      return true;
    }
  }
  return false;
}

bool IniFile::DeleteSection(const char* section) {
  if (section == nullptr) return false;
  // Removes one section with its keys; an earlier section of the same name is found from then on.
  for (size_t i = sections_.size(); i-- > 0;) {
    if (sections_[i].name == section) {
      sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(i));
      dirty_ = true;
      return true;
    }
  }
  return false;
}

std::string IniFile::Text() const {
  std::string out;
  for (const IniSection& s : sections_) {
    out += "[" + s.name + "]\r\n";
    for (const IniKey& k : s.keys) {
      // A value holding a double quote is wrapped in single quotes, so the scanner does not end it
      // early.
      const char quote = k.value.find('"') != std::string::npos ? '\'' : '"';
      out += k.name + "=" + quote + k.value + quote + "\r\n";
    }
  }
  return out;
}

std::string IniFile::Serialise(bool* written) {
  std::string text = Text();
  bool ok = true;
  if (dirty_ && !file_name_.empty()) {
    ok = LoadSave_WriteFile(file_name_.c_str(), text.data(), text.size());
    // Cleared even when the write failed, so the next call does not retry unless another edit is
    // made. Without a file name the flag stays set and ok stays true.
    dirty_ = false;
  }
  if (written != nullptr) *written = ok;
  return text;
}
