/*
 * Parses the extension chunk of the data file into one table of packages and answers lookups
 * against it. Extension_LoadChunk empties the table, sets the entry budget and descends through
 * ReadPackage to the files, functions and options; a reader that returns false ends the descent,
 * and the half-built table is emptied again. Lookups walk the same vector in slot order and step
 * over null slots. The pointers they return lead into the table and die with
 * Extension_ResetPackages. Option values stay in base64 there and are decoded at each query.
 */
#include "ext/extension_package.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/base64.h"
#include "core/random.h"
#include "ext/extension_binding.h"
#include "services/game_data_reader.h"
#include "services/game_load_error.h"
#include "value/ref_string.h"
#include "vm/code_load_state.h"

namespace {

// The vector is built on the first call, so code running during static initialisation may use it.
// Holding packages by pointer keeps their addresses fixed when the vector grows.
std::vector<std::unique_ptr<CExtensionPackage>>& Packages() {
  static std::vector<std::unique_ptr<CExtensionPackage>> packages;
  return packages;
}

// Comparing a std::string with a null pointer is undefined, so a null name is caught first and
// matches nothing. The lookups by name below rely on this.
bool Equals(const std::string& a, const char* b) { return b != nullptr && a == b; }

// ---- The chunk reader --------------------------------------------------------

constexpr const char kWhat[] = "EXTN";

// A u32 of the file that must lie inside [begin, end) of the chunk or, for
// records the chunk points at, inside the file.
bool ReadWord(uint64_t at, uint32_t* out) {
  if (!CodeLoad_ReadU32(at, out)) {
    GameLoad_Error("%s: a record word at offset %llu lies outside the file", kWhat,
                   static_cast<unsigned long long>(at));
    return false;
  }
  return true;
}

// The text at a reference (0: empty text).
bool ReadText(uint32_t ref, std::string* out) {
  const char* text = nullptr;
  if (!GameData_ReadString(kWhat, ref, &text)) return false;
  // A null pointer becomes empty text here because assign must not be given null.
  out->assign(text != nullptr ? text : "");
  return true;
}

// The text whose reference is the word at `at`.
bool ReadTextAt(uint64_t at, std::string* out) {
  uint32_t ref = 0;
  return ReadWord(at, &ref) && ReadText(ref, out);
}

// The list entries the chunk may still ask for. Each entry of an honest
// chunk is a word of the file of its own, so the file's word count bounds
// them; lists that name one record over and over would otherwise multiply
// a few kilobytes into millions of records.
uint64_t g_entries_left = 0;

// The budget is shared by the lists of one load. In a file of 4000 bytes it starts at 1000, and a
// list of 10 packages leaves 990 for their files, options and functions. Comparing before
// subtracting keeps the unsigned counter from wrapping.
bool TakeEntries(uint32_t count) {
  if (count <= g_entries_left) {
    g_entries_left -= count;
    return true;
  }
  GameLoad_Error("%s: the lists ask for more records than the file holds", kWhat);
  return false;
}

// A list {u32 count; count u32 offsets} at a reference anywhere in the file.
bool ReadList(uint32_t ref, GameDataWordList* out) {
  *out = GameDataWordList{};
  // A missing list is no error: the caller goes on with the freshly reset one.
  if (ref == 0) return true;
  uint32_t count = 0;
  if (!ReadWord(ref, &count)) return false;
  // Both operands are widened first. In 32 bits a count of 0x40000000 times 4 would wrap to 0 and
  // pass the check.
  if (!CodeLoad_Contains(uint64_t{ref} + 4, uint64_t{count} * 4)) {
    GameLoad_Error("%s: a list of %u entries at offset %u does not fit the file", kWhat, count, ref);
    return false;
  }
  out->count = count;
  out->first = ref + 4;
  return true;
}

// Words in order: name, id, kind, return type, external name, argument count, then the argument
// types from byte 24. A failure can leave the function partly filled, which is harmless because
// the load then drops the table.
bool ReadFunction(uint32_t record, CExtensionFunction* f) {
  if (!GameData_CheckRecord(kWhat, record, 24, false)) return false;
  uint32_t id = 0, kind = 0, ret = 0, count = 0;
  // The ull offsets make the sums 64-bit, so a record near the top of the 32-bit range cannot wrap
  // round to a small, valid offset.
  if (!ReadTextAt(record, &f->name) || !ReadWord(record + 4ull, &id) || !ReadWord(record + 8ull, &kind) ||
      !ReadWord(record + 12ull, &ret) || !ReadTextAt(record + 16ull, &f->externalName) ||
      !ReadWord(record + 20ull, &count)) {
    return false;
  }
  f->functionId = static_cast<int32_t>(id);
  f->kind = static_cast<int32_t>(kind);
  f->returnType = static_cast<int32_t>(ret);
  f->argCount = static_cast<int32_t>(count);
  // The comparison is unsigned. A count of 3 reads three types and leaves the others at 2; a count
  // of 20 keeps sixteen types while argCount stays 20; a stored 0xFFFFFFFF, which is -1 in
  // argCount, also reads sixteen.
  const uint32_t kept = count < kExtensionMaxArgTypes ? count : kExtensionMaxArgTypes;
  for (uint32_t a = 0; a < kept; ++a) {
    uint32_t type = 0;
    if (!ReadWord(record + 24ull + 4ull * a, &type)) return false;
    f->argTypes[a] = static_cast<int32_t>(type);
  }
  return true;
}

// The final function's name comes before the initial one's. The function list lies inside the
// record, its count at byte 16 and its offsets from byte 20, whereas a package reaches its lists
// through references.
bool ReadFile(uint32_t record, CExtensionFile* file) {
  if (!GameData_CheckRecord(kWhat, record, 20, false)) return false;
  uint32_t kind = 0;
  if (!ReadTextAt(record, &file->fileName) || !ReadTextAt(record + 4ull, &file->finalFunction) ||
      !ReadTextAt(record + 8ull, &file->initFunction) || !ReadWord(record + 12ull, &kind)) {
    return false;
  }
  file->kind = static_cast<int32_t>(kind);
  GameDataWordList list;
  list.first = record + 20;
  if (!ReadWord(record + 16ull, &list.count)) return false;
  if (!CodeLoad_Contains(list.first, uint64_t{list.count} * 4)) {
    GameLoad_Error("%s: a list of %u functions does not fit the file", kWhat, list.count);
    return false;
  }
  // Charged before the resize, so an excessive count is refused before memory is allocated for it.
  if (!TakeEntries(list.count)) return false;
  file->functions.resize(list.count);
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t ref = GameData_ListWord(list, i);
    // An offset of 0 keeps its place in the list as a default function: empty name, id 0, argCount
    // -1.
    if (ref != 0 && !ReadFunction(ref, &file->functions[i])) return false;
  }
  return true;
}

// The type is stored without a range check; Extension_GetOptionValue answers undefined for a type
// it does not know.
bool ReadOption(uint32_t record, CExtensionOption* option) {
  if (!GameData_CheckRecord(kWhat, record, 12, false)) return false;
  uint32_t type = 0;
  if (!ReadTextAt(record, &option->name) || !ReadTextAt(record + 4ull, &option->value) ||
      !ReadWord(record + 8ull, &type)) {
    return false;
  }
  option->type = static_cast<int32_t>(type);
  return true;
}

bool ReadPackage(uint32_t record, CExtensionPackage* p) {
  if (!GameData_CheckRecord(kWhat, record, 24, false)) return false;
  if (!ReadTextAt(record, &p->folder) || !ReadTextAt(record + 4ull, &p->name) ||
      !ReadTextAt(record + 8ull, &p->version) || !ReadTextAt(record + 12ull, &p->extra)) {
    return false;
  }
  uint32_t files_ref = 0, options_ref = 0;
  GameDataWordList files, options;
  // The order matters: || runs left to right, so both references are read before ReadList uses
  // them.
  if (!ReadWord(record + 16ull, &files_ref) || !ReadWord(record + 20ull, &options_ref) ||
      !ReadList(files_ref, &files) || !ReadList(options_ref, &options)) {
    return false;
  }
  if (!TakeEntries(files.count) || !TakeEntries(options.count)) return false;
  p->files.resize(files.count);
  for (uint32_t j = 0; j < files.count; ++j) {
    const uint32_t ref = GameData_ListWord(files, j);
    if (ref != 0 && !ReadFile(ref, &p->files[j])) return false;
  }
  p->options.resize(options.count);
  for (uint32_t k = 0; k < options.count; ++k) {
    const uint32_t ref = GameData_ListWord(options, k);
    if (ref != 0 && !ReadOption(ref, &p->options[k])) return false;
  }
  return true;
}

// The first function of the id in any package, each package its first match,
// with `accept` deciding whether the search stops there; the last match when
// none is accepted, null when no package declares the id.
template <typename Accept>
const CExtensionFunction* FindById(int32_t id, Accept accept) {
  // Example: package 0 declares id 7 with argCount -1 and package 2 declares it with 3. The
  // argument count query passes over the first and returns the second. Were both -1, the one from
  // package 2 would still be returned.
  const CExtensionFunction* last = nullptr;
  for (const auto& package : Packages()) {
    if (!package) continue;
    const CExtensionFunction* f = package->FindFunctionById(id);
    if (f == nullptr) continue;
    last = f;
    if (accept(*f)) return f;
  }
  return last;
}

}  // namespace

// ---- Records -------------------------------------------------------------------

int32_t CExtensionFunction::ArgType(int32_t i) const {
  return i >= 0 && i < kExtensionMaxArgTypes ? argTypes[i] : kExtensionTypeNumber;
}

void CExtensionFunction::SetArgType(int32_t i, int32_t type) {
  if (i >= 0 && i < kExtensionMaxArgTypes) argTypes[i] = type;
}

bool CExtensionFile::IsScriptFile() const {
  const size_t dot = fileName.rfind('.');
  // Only the part after the last dot counts: "a.kzlx" is a script file, "a.kzl.dll" is not. For a
  // name ending in a dot, dot + 1 equals the length, which compare accepts as an empty part.
  return dot != std::string::npos && fileName.compare(dot + 1, 3, "kzl") == 0;
}

const CExtensionFunction* CExtensionFile::FindFunctionById(int32_t id) const {
  for (const CExtensionFunction& f : functions) {
    if (f.functionId == id) return &f;
  }
  return nullptr;
}

CExtensionPackage::CExtensionPackage() {
  // The longest text is "temp998", eight bytes with its terminator. Each default construction
  // advances the random sequence, which is why Extension_LoadChunk saves and restores it.
  char text[16];
  std::snprintf(text, sizeof text, "temp%u", static_cast<unsigned>(Random_NextUInt32() % 999u));
  folder = text;
}

const CExtensionFunction* CExtensionPackage::FindFunction(const char* function_name) const {
  for (const CExtensionFile& file : files) {
    for (const CExtensionFunction& f : file.functions) {
      if (Equals(f.name, function_name)) return &f;
    }
  }
  return nullptr;
}

const CExtensionFunction* CExtensionPackage::FindFunctionById(int32_t id) const {
  for (const CExtensionFile& file : files) {
    if (const CExtensionFunction* f = file.FindFunctionById(id)) return f;
  }
  return nullptr;
}

const CExtensionOption* CExtensionPackage::FindOption(const char* option_name) const {
  for (const CExtensionOption& option : options) {
    if (Equals(option.name, option_name)) return &option;
  }
  return nullptr;
}

const CExtensionFile* CExtensionPackage::FindFile(const char* file_name) const {
  for (const CExtensionFile& file : files) {
    if (Equals(file.fileName, file_name)) return &file;
  }
  return nullptr;
}

// ---- The table ---------------------------------------------------------------

bool Extension_LoadChunk(uint32_t data_offset, uint32_t size) {
  // Clearing first means a failed load leaves an empty table, not the previous one.
  Extension_ResetPackages();
  GameDataWordList slots;
  if (!GameData_ReadList(kWhat, data_offset, uint64_t{data_offset} + size, &slots)) return false;
  // Must be set before the first TakeEntries, since the counter still holds what an earlier load
  // left.
  g_entries_left = CodeLoad_State().size / 4;
  if (!TakeEntries(slots.count)) return false;
  // The new packages' folder draws leave the game's random sequence as it
  // was: the game plays on from the same state with or without packages.
  uint8_t random_state[kRandomSnapshotSize];
  Random_SaveState(random_state);
  auto& packages = Packages();
  // The resize creates null slots, and those with an offset of 0 stay so.
  packages.resize(slots.count);
  bool ok = true;
  for (uint32_t i = 0; i < slots.count && ok; ++i) {
    const uint32_t ref = GameData_ListWord(slots, i);
    if (ref == 0) continue;
    packages[i] = std::make_unique<CExtensionPackage>();
    ok = ReadPackage(ref, packages[i].get());
  }
  // Reached on failure too, because the loop ends through ok instead of returning.
  Random_RestoreState(random_state);
  if (!ok) Extension_ResetPackages();
  return ok;
}

int32_t Extension_PackageCount() { return static_cast<int32_t>(Packages().size()); }

// Null means either an index out of range or an empty slot, so the -1 of Extension_Find can be
// passed straight in.
const CExtensionPackage* Extension_Package(int32_t index) {
  auto& packages = Packages();
  if (index < 0 || index >= static_cast<int32_t>(packages.size())) return nullptr;
  return packages[static_cast<size_t>(index)].get();
}

int32_t Extension_AddPackage(const CExtensionPackage* package) {
  auto& packages = Packages();
  // Copying, unlike default construction, draws no random number.
  packages.push_back(package != nullptr ? std::make_unique<CExtensionPackage>(*package) : nullptr);
  return static_cast<int32_t>(packages.size() - 1);
}

// The binding tables are emptied while the packages still exist. After the clear, pointers and
// names obtained from lookups are dangling.
void Extension_ResetPackages() {
  ExtensionBinding_Reset();
  Packages().clear();
}

int32_t Extension_Find(const char* package_name) {
  const auto& packages = Packages();
  for (size_t i = 0; i < packages.size(); ++i) {
    if (packages[i] && Equals(packages[i]->name, package_name)) return static_cast<int32_t>(i);
  }
  return -1;
}

// Each package offers one candidate. If its first match has a negative id, the search moves to the
// next package without trying a later function of the same name.
int32_t Extension_FindFunctionId(const char* name) {
  for (const auto& package : Packages()) {
    if (!package) continue;
    const CExtensionFunction* f = package->FindFunction(name);
    if (f != nullptr && f->functionId >= 0) return f->functionId;
  }
  return -1;
}

int32_t Extension_GetFunctionArgCount(int32_t id) {
  const CExtensionFunction* f = FindById(id, [](const CExtensionFunction& g) { return g.argCount >= 0; });
  // -100 stays distinct from -1, which a declared function without a fixed count returns.
  return f != nullptr ? f->argCount : -100;
}

const char* Extension_GetFunctionName(int32_t id) {
  const CExtensionFunction* f = FindById(id, [](const CExtensionFunction& g) { return !g.name.empty(); });
  return f != nullptr ? f->name.c_str() : nullptr;
}

std::string Extension_DecodeOption(const std::string& base64) {
  // A zero-filled buffer of the decoded size plus room for the terminator.
  std::vector<char> buffer((base64.size() * 3 + 3) / 4 + 4, '\0');
  // For 8 characters the buffer has (24 + 3) / 4 + 4 = 10 bytes and the decoded data at most 6, so
  // zeros follow it and end the string built below.
  Base64_DecodeBuffer(base64.c_str(), buffer.size(), buffer.data(), true);
  return std::string(buffer.data());
}

// The value in out must be initialised, as its kind is read first. Undefined is written before the
// lookups, so each early return leaves that answer.
void Extension_GetOptionValue(int32_t package_index, const char* option_name, RValue* out) {
  if (RValue_IsRefKind(out->kind)) RValue_Free(out);
  RValue_SetUndefined(out);
  const CExtensionPackage* package = Extension_Package(package_index);
  if (package == nullptr) return;
  const CExtensionOption* option = package->FindOption(option_name);
  if (option == nullptr) return;
  const std::string text = Extension_DecodeOption(option->value);
  switch (option->type) {
    case EXTENSION_OPTION_BOOL:
      // The match is exact: "true" and "1" give false.
      RValue_SetBool(out, text == "True");
      break;
    case EXTENSION_OPTION_NUMBER:
      RValue_SetReal(out, std::strtod(text.c_str(), nullptr));
      break;
    case EXTENSION_OPTION_STRING:
      RValue_InitString(out, text.c_str());
      break;
    default:
      break;
  }
}
