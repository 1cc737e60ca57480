// An INI file in memory: sections of key/value pairs read from the save area
// or the bundle (or from a text), looked up, changed, and written back into
// the save area when changed.
//
// Reading: a byte scanner. Skip characters are TAB, LF, CR, space, '#' and
// ';' ('#' and ';' start a comment to the end of the line). Everything before
// the first "[name]" is passed over; a section name is the text between the
// brackets, unchanged. A key runs to the next '=' (the skip characters
// before it dropped); a value that would start on the next line drops the
// key; a value in double quotes or apostrophes runs to the same quote (or the
// line end) and keeps '#', ';' and blanks; any other value ends at '#', ';' or
// the line end without trailing blanks. A leading UTF-8 byte-order mark is
// skipped; LF and CR LF read alike.
//
// Sections and keys keep the file's order, through a load and a save alike.
// Names compare byte for byte; of two sections or keys of one name the later
// one is found (and deleted first).
//
// Writing: "[name]" lines, then key="value" lines, each ending in CR LF. A
// value holding '"' but no '\'' is written between apostrophes; a value
// holding both, or a CR or LF, cannot be written so that it reads back: it is
// refused, and so is a section or key name that would not read back as it is.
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
  // Reads the name's save-area file when it exists, else its bundle file;
  // false (and the object left empty) when there is none. Keeps the name for
  // the write back.
  bool Load(const char* file_name);
  // Reads the file at exactly this path (the engine's own settings file);
  // nothing is ever written back.
  bool LoadPath(const char* path);
  // Parses a text of `length` bytes (any previous contents are dropped).
  void LoadText(const char* text, size_t length);

  const IniSection* FindSection(const char* section) const;
  const IniKey* FindKey(const char* section, const char* key) const;
  const std::vector<IniSection>& Sections() const { return sections_; }

  // Marks the INI changed and stores the value (null: the empty text),
  // creating the section and key when missing. False for a null section or
  // key, or a name or value that cannot be written back (see above). Section
  // "SYSTEM_COMMAND" stores nothing: its key "INI_FILE_FLUSH" with the value
  // "NOW" writes the file now; the result is then whether that write worked.
  bool WriteValue(const char* section, const char* key, const char* value);
  bool WriteString(const char* section, const char* key, const char* value) {
    return WriteValue(section, key, value);
  }
  bool DeleteKey(const char* section, const char* key);
  bool DeleteSection(const char* section);

  // The whole text as written.
  std::string Text() const;
  // The text; when changed and named, writes it into the save area first and
  // clears changed. `written` (may be null) is false when that write failed.
  std::string Serialise(bool* written);

  const std::string& FileName() const { return file_name_; }
  bool Dirty() const { return dirty_; }

 private:
  IniSection* FindSectionMutable(const char* section);

  std::string file_name_;
  std::vector<IniSection> sections_;
  bool dirty_ = false;
};

// True when the value can be written so that it reads back unchanged.
bool IniFile_ValueWritable(const char* value);
// The same for a section name (no ']') and a key name (no '=', and neither
// starting with a skip character or '[' nor ending with a skip character).
bool IniFile_SectionWritable(const char* section);
bool IniFile_KeyWritable(const char* key);
