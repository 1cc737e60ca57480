// An INI file object: sections of key=value lines read from a file or a
// text, looked up by section and key, changed with WriteString and written
// back in the engine's own layout.
//
// stand-in: the INI built-ins (ini_open, ini_read_*, ini_write_*, ...) and
// the script-side INI object are not built yet; this is the least the
// start-up settings file needs: Load, FindKey, the sections in file order and
// WriteString with its "SYSTEM_COMMAND" flush.
//
// Reading rules: lines end at LF (a CR before it is dropped); a leading UTF-8
// byte-order mark is skipped; blanks around names and values are trimmed;
// lines starting with ';' or '#' are comments; "[name]" opens a section;
// "key=value" adds a key to the open section (keys before the first section
// and lines without '=' are ignored); a value wrapped in double quotes loses
// them. Section and key names compare without regard to ASCII case; a
// repeated section continues the first one, a repeated key is ignored.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct IniKey {
  std::string name;
  std::string value;
};

struct IniSection {
  std::string name;
  std::vector<IniKey> keys;
};

class IniFile {
 public:
  // Reads and parses the file; false (and the object left empty) when it
  // cannot be read. Keeps the file name for the flush.
  bool Load(const char* file_name);
  // Parses a text of `length` bytes (any previous contents are dropped).
  void LoadText(const char* text, size_t length);

  // The key record, or null when the section or the key is none (or either
  // name is null).
  const IniKey* FindKey(const char* section, const char* key) const;
  // The section of that name, or null.
  const IniSection* FindSection(const char* section) const;
  const std::vector<IniSection>& Sections() const { return sections_; }

  // Marks the file changed and stores the value (null: the empty text),
  // creating the section and key when missing; false for a null section or
  // key. Section "SYSTEM_COMMAND" stores nothing: its key "INI_FILE_FLUSH"
  // with the value "NOW" writes the file now (when it has a file name) and
  // clears the changed mark.
  bool WriteString(const char* section, const char* key, const char* value);
  // The whole text as written: "[section]" lines, then key="value" lines,
  // every line ending in CR LF.
  std::string Text() const;

  const std::string& FileName() const { return file_name_; }
  bool Dirty() const { return dirty_; }

 private:
  IniSection* FindSectionMutable(const char* section);

  std::string file_name_;
  std::vector<IniSection> sections_;
  bool dirty_ = false;
};
