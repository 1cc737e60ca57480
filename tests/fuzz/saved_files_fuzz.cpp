// libFuzzer target of the files a game saves for itself and reads back: the
// high-score table (read from its file, written out and read again to the
// same entries) and secure maps (ds_map_secure_load from a file, and
// ds_map_secure_load_buffer from a grow and a wrap buffer), the map read
// written back as JSON. Input: byte 0 picks the file (bit 0 clear: the
// high-score table; set: a secure map, the device's tag put before the
// bytes when bit 1 is set, so the reading goes past the tag check), the
// rest is the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "ds/ds_map.h"
#include "ds/ds_store.h"
#include "engine/static_init.h"
#include "fuzz/fuzz_support.h"
#include "io/buffer_table.h"
#include "io/ds_map_secure.h"
#include "io/high_score_table.h"
#include "io/json.h"
#include "support/fuzz_save_area.h"
#include "value/buffer.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

namespace {


void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out.good()) std::abort();
}

struct Entry {
  std::string name;
  int32_t score = 0;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> Entries() {
  std::vector<Entry> entries(kHighScoreEntries);
  for (int32_t place = 1; place <= kHighScoreEntries; ++place) {
    HighScore_GetEntry(place, &entries[place - 1].name, &entries[place - 1].score);
  }
  return entries;
}

void HighScores(const uint8_t* data, size_t size) {
  HighScore_Reset();
  WriteFile(std::string(FuzzSaveArea("saved_files_fuzz")) + "/" + kHighScoreFileName, data, size);
  HighScore_Load(kHighScoreFileName);
  const std::vector<Entry> read = Entries();
  const std::vector<uint8_t> written = HighScore_Encode();
  HighScore_Reset();
  if (!HighScore_Decode(written.data(), written.size()) || Entries() != read) std::abort();
}

// The map a secure load handed back, written as JSON; the tables emptied.
void TakeMap(RValue* result) {
  if (RValue_GetKind(result) == VALUE_REF) {
    DsLockGuard lock;
    if (CDsMap* map = DS_Maps().Get(static_cast<int32_t>(RValue_RefIndex(result)))) Json_DSMapToText(map);
  }
  RValue_Free(result);
}

void SecureMap(const uint8_t* data, size_t size, bool tagged) {
  std::vector<uint8_t> file;
  if (tagged) {
    char* tag = DS_SecureDeviceTag();
    if (tag == nullptr) std::abort();
    file.assign(tag, tag + kDsSecureTagLength);
    MemoryManager::Free(tag);
  }
  file.insert(file.end(), data, data + size);
  WriteFile(std::string(FuzzSaveArea("saved_files_fuzz")) + "/map.dat", file.data(), file.size());
  RValue name;
  name.flags = 0;
  RValue_InitString(&name, "map.dat");
  RValue result;
  RValue_SetUndefined(&result);
  F_DsMapSecureLoad(&result, nullptr, nullptr, 1, &name);
  RValue_Free(&name);
  TakeMap(&result);
  for (const int32_t kind : {BUFFER_KIND_GROW, BUFFER_KIND_WRAP}) {
    const int32_t index = Buffer_Create(static_cast<int64_t>(file.size() > 0 ? file.size() : 1), kind, 1);
    IBuffer* b = Buffer_Get(index);
    if (b == nullptr) continue;
    if (!file.empty()) std::memcpy(b->DataPtr(), file.data(), file.size());
    b->RaiseUsedSize(static_cast<int64_t>(file.size()));
    RValue argument;
    RValue_SetReal(&argument, index);
    RValue_SetUndefined(&result);
    F_DsMapSecureLoadBuffer(&result, nullptr, nullptr, 1, &argument);
    TakeMap(&result);
    Buffer_Delete(index);
  }
  DS_ResetTables();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StaticInit_Run();
  if (!fuzz::QuietConsoles()) return 1;
  Error_SetShowDialogs(false);
  FuzzSaveArea("saved_files_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 16)) return 0;
  if ((data[0] & 1) == 0) {
    HighScores(data + 1, size - 1);
  } else {
    SecureMap(data + 1, size - 1, (data[0] & 2) != 0);
  }
  Error_ResetState();
  Error_SetShowDialogs(false);
  return 0;
}
