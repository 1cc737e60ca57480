// zip_create, zip_add_file and zip_save: the zip file object and the save,
// which builds the archive on a job-manager worker and ends in one save/load
// async event.
//
// The worker works on a copy of the object's entries and a state block the
// object shares, never on the object itself, so the collector may free the
// object while a save runs.

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "ds/ds_native.h"
#include "services/async_event.h"
#include "io/json_builtins.h"
#include "io/load_save.h"
#include "io/zip_archive.h"
#include "io/zip_library.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/object_table.h"
#include "value/ref_string.h"
#include "value/script_object.h"

namespace {

constexpr int32_t kObjectKindZipFile = 28;

struct ZipEntry {
  std::string name;    // name in the archive, unchanged
  std::string source;  // the script's source file name
};

// What a running save and its object share.
struct ZipSaveState {
  std::atomic<bool> saving{false};
};

class CZipFile : public CScriptObject {
 public:
  explicit CZipFile(int32_t level) : CScriptObject(0, static_cast<int32_t>(VALUE_UNSET)), m_level(level) {
    const int32_t slot = GC_AllocObjectSlot(this);
    m_generation = GC_AllocGeneration();
    GC_WidenGenerationBounds(m_generation, slot);
    m_objectKind = kObjectKindZipFile;
  }
  void Release(bool keepMap) override {
    FreeVariables(keepMap, nullptr);
    delete this;
  }
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override {
    FreeVariables(keepMap, list);
    delete this;
  }

  int32_t m_level = 0;
  int32_t m_requestId = -1;
  std::string m_outputPath;
  std::vector<ZipEntry> m_entries;
  std::shared_ptr<ZipSaveState> m_state = std::make_shared<ZipSaveState>();
};

struct SaveJob {
  int32_t id = -1;
  std::string output;  // the script's name (the save-area write maps it)
  std::vector<ZipEntry> entries;
  std::shared_ptr<ZipSaveState> state;
};

CZipFile* ZipArg(const RValue* arg) {
  if (arg->kind != VALUE_OBJECT || arg->pObj == nullptr || arg->pObj->m_objectKind != kObjectKindZipFile) {
    return nullptr;
  }
  return static_cast<CZipFile*>(arg->pObj);
}

std::string SourcePath(const char* name) {
  char* save = LoadSave_MapToSaveArea(name);
  std::string path = save != nullptr ? save : "";
  MemoryManager::Free(save);
  if (LoadSave_FileExists(path.c_str())) return path;
  char* bundle = LoadSave_MapToBundle(name);
  std::string other = bundle != nullptr ? bundle : "";
  MemoryManager::Free(bundle);
  return !other.empty() && LoadSave_FileExists(other.c_str()) ? other : path;
}

// The whole content of a source.
bool ReadSource(zip_source_t* source, std::vector<uint8_t>* out) {
  zip_stat_t st;
  io::Zip().zip_stat_init(&st);
  if (io::Zip().zip_source_stat(source, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) return false;
  if (io::Zip().zip_source_open(source) != 0) return false;
  out->resize(static_cast<size_t>(st.size));
  const zip_int64_t n = st.size > 0 ? io::Zip().zip_source_read(source, out->data(), st.size) : 0;
  io::Zip().zip_source_close(source);
  return n == static_cast<zip_int64_t>(st.size);
}

// Builds the archive in memory; false (with its message) on a failure.
bool BuildArchive(const SaveJob& job, std::vector<uint8_t>* bytes) {
  zip_error_t error;
  io::Zip().zip_error_init(&error);
  zip_source_t* buffer = io::Zip().zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = buffer != nullptr ? io::Zip().zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
  io::Zip().zip_error_fini(&error);
  if (archive == nullptr) {
    if (buffer != nullptr) io::Zip().zip_source_free(buffer);
    DebugOutputConsole.Output("Couldn't start creation of zip: %s\n", job.output.c_str());
    return false;
  }
  io::Zip().zip_source_keep(buffer);  // read back after the close
  bool ok = true;
  const time_t now = std::time(nullptr);
  // Each source is read whole here and its bytes kept until the archive is
  // written: no file stays open meanwhile, so an archive of more files than
  // the process may hold open at once is made all the same.
  std::vector<std::unique_ptr<char, void (*)(void*)>> sources;
  sources.reserve(job.entries.size());
  for (const ZipEntry& e : job.entries) {
    const std::string path = SourcePath(e.source.c_str());
    size_t size = 0;
    char* bytes = path.empty() ? nullptr : LoadSave_ReadFile(path.c_str(), &size);
    if (bytes == nullptr) {
      DebugOutputConsole.Output("Couldn't load file: %s to add to zip: %s\n", e.source.c_str(), job.output.c_str());
      ok = false;
      break;
    }
    sources.emplace_back(bytes, MemoryManager::Free);
    zip_source_t* data = io::Zip().zip_source_buffer_create(bytes, size, 0, nullptr);
    if (data == nullptr) {
      ok = false;
      break;
    }
    // A later entry of the same name replaces the earlier one.
    const zip_int64_t index = io::Zip().zip_file_add(archive, e.name.c_str(), data, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      io::Zip().zip_source_free(data);  // left out without a message
      continue;
    }
    io::Zip().zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    io::Zip().zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), now, 0);
  }
  if (!ok) {
    io::Zip().zip_discard(archive);
    io::Zip().zip_source_free(buffer);
    return false;
  }
  if (io::Zip().zip_close(archive) != 0) {
    DebugOutputConsole.Output("Couldn't finish creation of zip: %s\n", job.output.c_str());
    io::Zip().zip_discard(archive);
    io::Zip().zip_source_free(buffer);
    return false;
  }
  ok = ReadSource(buffer, bytes);
  io::Zip().zip_source_free(buffer);
  if (!ok) DebugOutputConsole.Output("Couldn't finish creation of zip: %s\n", job.output.c_str());
  return ok;
}

void RunSaveJob(void* user_data) {
  std::unique_ptr<SaveJob> job(static_cast<SaveJob*>(user_data));
  std::vector<uint8_t> bytes;
  int32_t status = -1;
  if (BuildArchive(*job, &bytes)) {
    if (LoadSave_WriteFile(job->output.c_str(), bytes.data(), bytes.size())) {
      status = 0;
    } else {
      DebugOutputConsole.Output("Couldn't write file: %s\n", job->output.c_str());
    }
  }
  // The object may save again as soon as its event runs.
  job->state->saving.store(false);
  const int32_t map = DS_CreateMap(2, "id", static_cast<double>(job->id), nullptr, "status", static_cast<double>(status), nullptr);
  AsyncEvent_Post(map, kAsyncSubtypeSaveLoad);
  Zip_JobEnded();
}

}  // namespace

void F_ZipCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  int32_t level = 0;
  if (argc >= 1) {
    level = ZZGetInt32(args, 0);
    if (static_cast<uint32_t>(level) > 9) {
      DebugOutputConsole.Output(
          "zip_create() - compression level must be between 0 and 9 but specified value was %d - reverting to default\n",
          level);
      level = 0;
    }
  }
  RValue_SetObject(result, new CZipFile(level));
}

void F_ZipAddFile(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (argc < 3) {
    Error_Raise("zip_add_file() - wrong number of arguments passed to function");
    return;
  }
  CZipFile* zip = ZipArg(&args[0]);
  if (zip == nullptr) {
    Error_Raise("zip_add_file() - first argument should be zip file object");
    return;
  }
  if (RValue_GetKind(&args[1]) != VALUE_STRING) {
    Error_Raise("zip_add_file() - second argument should be path to destination location in zip file");
    return;
  }
  if (RValue_GetKind(&args[2]) != VALUE_STRING) {
    Error_Raise("zip_add_file() - third argument should be path to source file");
    return;
  }
  if (zip->m_state->saving.load()) {
    Error_Raise("zip_add_file() - can't add new file as specified zip file is currently being saved");
    return;
  }
  zip->m_entries.push_back({RValue_GetStringOrEmpty(&args[1]), RValue_GetStringOrEmpty(&args[2])});
  RValue_SetReal(result, 0);
}

void F_ZipSave(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (BufferAsync_GroupOpen()) {
    Error_Raise("zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    return;
  }
  if (argc != 2) {
    Error_Raise("zip_save() - wrong number of arguments passed to function");
    return;
  }
  CZipFile* zip = ZipArg(&args[0]);
  if (zip == nullptr) {
    Error_Raise("zip_save() - first argument should be zip file object");
    return;
  }
  if (RValue_GetKind(&args[1]) != VALUE_STRING) {
    Error_Raise("zip_save() - second argument should be output path");
    return;
  }
  if (zip->m_state->saving.load()) {
    Error_Raise("zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
    return;
  }
  zip->m_outputPath = RValue_GetStringOrEmpty(&args[1]);
  if (zip->m_entries.empty()) return;  // nothing to save: no event follows
  auto job = std::make_unique<SaveJob>();
  job->id = AsyncEvent_NextId();
  job->output = zip->m_outputPath;
  job->entries = zip->m_entries;
  job->state = zip->m_state;
  zip->m_requestId = job->id;
  zip->m_state->saving.store(true);
  const int32_t id = job->id;
  SaveJob* raw = job.release();
  Zip_JobStarted();
  if (g_JobManager == nullptr) {
    RunSaveJob(raw);
  } else if (g_JobManager->AddTask(RunSaveJob, raw, -1, nullptr, 0, false) < 0) {
    DebugOutputConsole.Output("Unable to start job to write zip file %s\n", zip->m_outputPath.c_str());
    zip->m_state->saving.store(false);
    delete raw;
    Zip_JobEnded();
    return;
  }
  RValue_SetReal(result, id);
}
