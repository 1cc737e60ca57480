#include "io/ds_map_secure.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/memory_manager.h"
#include "core/sha1.h"
#include "ds/ds_map.h"
#include "ds/ds_store.h"
#include "io/buffer_table.h"
#include "io/json.h"
#include "io/load_save.h"
#include "pal/machine_id.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_string.h"

namespace {

// The device tag's constants (the same for saving and loading, so changing
// any of them makes every existing file unreadable): the index of the
// character that picks the insertion position, the byte combined with the
// character at an odd / even position, and the width of the decimal number.
constexpr size_t kTagPickIndex = 7;
constexpr uint8_t kTagOddByte = 0x5A;
constexpr uint8_t kTagEvenByte = 0xA7;
constexpr int kTagNumberWidth = 3;

void Sha1Words(const std::string& text, uint32_t words[5]) {
  SHA1Context context;
  SHA1_Reset(&context);
  SHA1_Input(&context, text.c_str(), text.size() + 1);  // with the terminating zero
  SHA1_Result(&context);
  for (int i = 0; i < 5; ++i) words[i] = context.intermediateHash[i];
}

// The base64 payload of the JSON text and one zero byte after it.
std::string Payload(const std::string& json) {
  const size_t n = json.size() + 1;
  std::vector<char> encoded(Base64_EncodedLength(n) + 1);
  size_t length = 0;
  Base64_EncodeBuffer(json.c_str(), n, encoded.data(), encoded.size(), &length);
  return std::string(encoded.data(), length);
}

// The map argument check (under the ds lock); -1 after a failed check when
// the error reporter returns.
int32_t MapArgument(RValue* args) {
  DsLockGuard lock;
  return DS_ArgToIndex(DS_KIND_MAP, &args[0], 1);
}

// Tag and payload of the map at the index ("{ }" when it names no map). The
// ds lock is held only while the map becomes JSON text.
std::string SecureData(int32_t index) {
  char tag[kDsSecureTagLength + 1];
  DS_SecureTagFor(pal::Platform_GetMachineGuid().c_str(), tag);
  std::string json;
  {
    DsLockGuard lock;
    json = Json_DSMapToText(DS_Maps().Get(index));
  }
  return std::string(tag, kDsSecureTagLength) + Payload(json);
}

// The map of a payload text: base64-decoded (zero-terminated), then JSON to
// a new map. The map's index, or -1 when it does not parse.
int32_t DecodePayload(const char* text) {
  const int32_t length = Base64_DecodedLength(text);
  std::vector<char> decoded(static_cast<size_t>(length > 0 ? length : 0) + 1, 0);
  Base64_DecodeBuffer(text, decoded.size(), decoded.data(), true);
  return Json_DecodeToDSMap(decoded.data());
}

}  // namespace

void DS_SecureTagFor(const char* machineId, char text[kDsSecureTagLength + 1]) {
  std::string id = machineId != nullptr ? machineId : "";
  if (id.empty()) id = pal::kMachineGuidFallback;
  const size_t length = id.size();
  const size_t position = static_cast<uint8_t>(id[kTagPickIndex % length]) % length;
  const uint8_t c = static_cast<uint8_t>(id[position]);
  const unsigned combined = c ^ ((position & 1) != 0 ? kTagOddByte : kTagEvenByte);
  char number[16];
  std::snprintf(number, sizeof(number), "%0*u", kTagNumberWidth, combined);
  const std::string inserted = id.substr(0, position) + number + id.substr(position);
  uint32_t d1[5];
  uint32_t d2[5];
  Sha1Words(inserted, d1);
  Sha1Words(number, d2);
  for (int i = 0; i < 5; ++i) {
    std::snprintf(text + i * 16, 9, "%08x", d1[i]);
    std::snprintf(text + i * 16 + 8, 9, "%08x", d2[i]);
  }
  text[kDsSecureTagLength] = 0;
}

char* DS_SecureDeviceTag() {
  auto* text = static_cast<char*>(MemoryManager::Alloc(kDsSecureTagLength + 1, __FILE__, __LINE__, true));
  if (text != nullptr) DS_SecureTagFor(pal::Platform_GetMachineGuid().c_str(), text);
  return text;
}

bool DS_SecureCheckTag(const char* tag) {
  if (tag == nullptr) return false;
  char own[kDsSecureTagLength + 1];
  DS_SecureTagFor(pal::Platform_GetMachineGuid().c_str(), own);
  for (int32_t i = 0; i < kDsSecureTagLength; ++i) {
    if (tag[i] != own[i]) return false;  // a shorter text stops at its zero
  }
  return true;
}

void F_DsMapSecureSave(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (argc < 2 || args == nullptr) return;
  const int32_t index = MapArgument(args);
  const char* name = ZZGetString(args, 1);
  const std::string data = SecureData(index);
  LoadSave_WriteFile(name, data.data(), data.size());  // a failed write is not reported
}

void F_DsMapSecureSaveBuffer(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (argc < 2 || args == nullptr) {
    RValue_SetReal(result, -1.0);
    return;
  }
  const std::string data = SecureData(MapArgument(args));
  const int32_t index = ZZGetInt32Saturated(args, 1);
  IBuffer* buffer = Buffer_Get(index);
  if (buffer == nullptr) {
    RValue_SetReal(result, -1.0);
    Error_Raise("Illegal Buffer Index %d", index);
    return;
  }
  RValue text;
  RValue_SetUndefined(&text);
  RValue_SetString(&text, data.c_str());
  const int32_t status = buffer->Write(BUFFER_TYPE_TEXT, &text);
  RValue_Free(&text);
  RValue_SetReal(result, status);
}

void F_DsMapSecureLoad(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (argc < 1 || args == nullptr) return;
  char* path = LoadSave_MapToSaveArea(ZZGetString(args, 0));
  size_t size = 0;
  char* data = path != nullptr ? LoadSave_ReadFile(path, &size) : nullptr;
  MemoryManager::Free(path);
  if (data == nullptr) return;
  // The tag as a zero-filled 81-byte text: data shorter than 80 bytes fails.
  char tag[kDsSecureTagLength + 1] = {};
  std::memcpy(tag, data, size < static_cast<size_t>(kDsSecureTagLength) ? size : kDsSecureTagLength);
  if (DS_SecureCheckTag(tag)) {
    // LoadSave_ReadFile zero-terminates the data after its last byte.
    const int32_t index = DecodePayload(data + kDsSecureTagLength);
    RValue_SetDsRef(result, DS_KIND_MAP, index);
  }
  MemoryManager::Free(data);
}

void F_DsMapSecureLoadBuffer(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (argc < 1 || args == nullptr) return;
  if (RValue_GetKind(&args[0]) == VALUE_REF && RValue_RefTag(&args[0]) != kBufferRefTag) {
    Error_Raise("%s argument %d incorrect type (%s) expecting a %s", Builtin_CurrentName(), 1,
                Ref_TypeName(RValue_RefTag(&args[0])), "buffer");
    return;
  }
  IBuffer* buffer = Buffer_Get(ZZGetInt32Saturated(args, 0));
  if (buffer == nullptr) return;
  char tag[kDsSecureTagLength + 1] = {};
  buffer->ReadBytes(tag, kDsSecureTagLength);
  if (!DS_SecureCheckTag(tag)) return;
  // (size - 79) bytes are asked for: the size is the capacity, so a buffer
  // that stops at its end gives fewer and a wrap buffer wraps round.
  const size_t size = buffer->Size();
  const size_t wanted = size > static_cast<size_t>(kDsSecureTagLength - 1) ? size - (kDsSecureTagLength - 1) : 0;
  std::vector<char> text(wanted + 1, 0);
  const size_t got = buffer->ReadBytes(text.data(), wanted);
  text[got] = 0;
  RValue_SetDsRef(result, DS_KIND_MAP, DecodePayload(text.data()));
}
