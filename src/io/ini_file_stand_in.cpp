// stand-in: see ini_file_stand_in.h.
#include "io/ini_file_stand_in.h"

#include <cstdio>
#include <cstring>

#include "core/memory_manager.h"
#include "io/load_save.h"

namespace {

// Lengths must match first, then each byte is compared after adding 32 to 'A'..'Z' alone, so
// "Audio" equals "AUDIO" while bytes above 127 must be identical. b must not be null; the callers
// test that.
bool SameName(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Works on the half-open range begin..end. An all-blank range gives the empty string, since both
// loops stop when the two pointers meet.
std::string Trim(const char* begin, const char* end) {
  while (begin < end && IsBlank(*begin)) ++begin;
  while (end > begin && IsBlank(end[-1])) --end;
  return std::string(begin, end);
}

}  // namespace

bool IniFile::Load(const char* file_name) {
  sections_.clear();
  dirty_ = false;
  file_name_ = file_name != nullptr ? file_name : "";
  if (file_name == nullptr || *file_name == '\0') return false;
  size_t size = 0;
  char* data = LoadSave_ReadFile(file_name, &size);
  if (data == nullptr) return false;
  LoadText(data, size);
  // LoadText has copied every name and value into its own strings, so the buffer can go now.
  MemoryManager::Free(data);
  return true;
}

void IniFile::LoadText(const char* text, size_t length) {
  sections_.clear();
  if (text == nullptr) return;
  const char* p = text;
  const char* end = text + length;
  if (length >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  IniSection* open = nullptr;
  while (p < end) {
    const char* line_end = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (line_end == nullptr) line_end = end;
    const char* stop = line_end;
    if (stop > p && stop[-1] == '\r') --stop;
    const char* q = p;
    while (q < stop && IsBlank(*q)) ++q;
    // p moves to the next line before this one is examined, so each continue below skips just the
    // current line.
    p = line_end < end ? line_end + 1 : end;
    if (q >= stop || *q == ';' || *q == '#') continue;
    if (*q == '[') {
      const char* close = static_cast<const char*>(std::memchr(q, ']', static_cast<size_t>(stop - q)));
      if (close == nullptr) continue;
      std::string name = Trim(q + 1, close);
      open = FindSectionMutable(name.c_str());
      if (open == nullptr) {
        sections_.push_back(IniSection{name, {}});
        // open points into sections_, and push_back may move the elements, so it is taken again
        // right after. Adding keys later does not move the sections.
        open = &sections_.back();
      }
      continue;
    }
    if (open == nullptr) continue;
    // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c".
    const char* eq = static_cast<const char*>(std::memchr(q, '=', static_cast<size_t>(stop - q)));
    if (eq == nullptr) continue;
    std::string key = Trim(q, eq);
    std::string value = Trim(eq + 1, stop);
    // The size test keeps a lone '"' as it is. One pair is removed after trimming, so blanks
    // inside the quotes stay.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    bool seen = false;
    for (const IniKey& k : open->keys) {
      if (SameName(k.name, key.c_str())) {
        seen = true;
        break;
      }
    }
    if (!seen) open->keys.push_back(IniKey{key, value});
  }
}

// The pointer holds only until sections_ grows or is cleared.
IniSection* IniFile::FindSectionMutable(const char* section) {
  if (section == nullptr) return nullptr;
  for (IniSection& s : sections_) {
    if (SameName(s.name, section)) return &s;
  }
  return nullptr;
}

const IniSection* IniFile::FindSection(const char* section) const {
  // The search itself changes nothing, and the result is const again for the caller.
  return const_cast<IniFile*>(this)->FindSectionMutable(section);
}

const IniKey* IniFile::FindKey(const char* section, const char* key) const {
  const IniSection* s = FindSection(section);
  if (s == nullptr || key == nullptr) return nullptr;
  for (const IniKey& k : s->keys) {
    if (SameName(k.name, key)) return &k;
  }
  return nullptr;
}

bool IniFile::WriteString(const char* section, const char* key, const char* value) {
  dirty_ = true;
  if (section == nullptr || key == nullptr) return false;
  // Matched with exact case, unlike ordinary section names. Any key under this name returns true
  // and adds nothing to sections_.
  if (std::strcmp(section, "SYSTEM_COMMAND") == 0) {
    if (std::strcmp(key, "INI_FILE_FLUSH") == 0 && value != nullptr && std::strcmp(value, "NOW") == 0 &&
        !file_name_.empty()) {
      std::string text = Text();
      // Binary mode keeps the CR LF pairs from Text as they are.
      if (FILE* f = std::fopen(file_name_.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
      }
      dirty_ = false;
    }
    return true;
  }
  IniSection* s = FindSectionMutable(section);
  if (s == nullptr) {
    sections_.push_back(IniSection{section, {}});
    s = &sections_.back();
  }
  for (IniKey& k : s->keys) {
    if (SameName(k.name, key)) {
      k.value = value != nullptr ? value : "";
      return true;
    }
  }
  s->keys.push_back(IniKey{key, value != nullptr ? value : ""});
  return true;
}

std::string IniFile::Text() const {
  std::string out;
  for (const IniSection& s : sections_) {
    out += "[" + s.name + "]\r\n";
    // The quotes protect blanks at either end: the value " a " comes back whole, because LoadText
    // trims outside the quotes only.
    for (const IniKey& k : s.keys) out += k.name + "=\"" + k.value + "\"\r\n";
  }
  return out;
}
