// libFuzzer target of the readers of the game's own text files: an INI text
// parsed, queried, changed and written out and read again; a JSON text
// parsed into script values and into containers and written back; a CSV text
// cut into rows and fields and filled into a grid. The first byte picks the
// reader; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <json-c/json.h>

#include "core/csv.h"
#include "core/memory_manager.h"
#include "ds/ds_families.h"
#include "ds/ds_grid.h"
#include "ds/ds_store.h"
#include "engine/static_init.h"
#include "io/csv_load.h"
#include "io/ini_file.h"
#include "io/json.h"
#include "value/rvalue.h"

namespace {

void Ini(const char* text, size_t size) {
  IniFile ini;
  ini.LoadText(text, size);
  // A name of the text itself, so lookups of present keys happen too.
  for (const IniSection& s : ini.Sections()) {
    for (const IniKey& k : s.keys) ini.FindKey(s.name.c_str(), k.name.c_str());
  }
  const std::string name(text, size < 8 ? size : 8);
  ini.WriteValue(name.c_str(), name.c_str(), text);
  ini.DeleteKey("a", name.c_str());
  ini.DeleteSection(name.c_str());
  const std::string written = ini.Text();
  IniFile back;
  back.LoadText(written.data(), written.size());
  back.Text();
}

void Json(const char* text) {
  if (json_object* tree = Json_Parse(text)) {
    RValue value;
    Json_ToValue(&value, tree);
    json_object_put(tree);
    json_object* again = Json_FromValue(&value);
    Json_ToText(again, true);
    json_object_put(again);
    RValue_Free(&value);
  }
  const int32_t map = Json_DecodeToDSMap(text);
  if (map >= 0) Json_DSMapToText(DS_Maps().Get(map));
  DS_ResetTables();
}

void Csv(const char* text, size_t size) {
  std::vector<char> copy(text, text + size + 1);  // with its zero byte
  const int length = static_cast<int>(size);
  const int rows = CSV_CountRows(copy.data(), length);
  char** starts = CSV_SplitRows(copy.data(), rows, length);
  if (starts == nullptr) return;
  const int columns = CSV_CountColumns(starts[0]);
  // A grid as load_csv makes it, bounded so a long first row stays cheap.
  if (columns <= 4096 && rows <= 4096 && static_cast<int64_t>(columns) * rows <= (1 << 20)) {
    const int grid = DS_CreateGrid(columns, rows);
    if (grid >= 0) {
      CSV_FillGrid(starts, rows, grid);
      DS_GridDestroyAt(grid);
    }
  }
  MemoryManager::Free(starts);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StaticInit_Run();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 16)) return 0;
  // A terminated copy of exactly the text, so a read past it is caught.
  std::vector<char> text(data + 1, data + size);
  text.push_back(0);
  const size_t length = size - 1;
  switch (data[0] % 3) {
    case 0: Ini(text.data(), length); break;
    case 1: Json(text.data()); break;
    default: Csv(text.data(), length); break;
  }
  return 0;
}
