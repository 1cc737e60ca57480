/*
 * Builds the table of addresses through which a native library calls back into the engine.
 * ExtensionInterface_Fill clears the slots, then stores function and data addresses at fixed
 * positions; some lead straight to engine functions, others to the small adapters defined before
 * it, which test for null, take locks or convert types. Position and signature together are the
 * contract: the library calls through an untyped pointer, so neither the compiler nor the engine
 * notices a mismatch. Maps and buffers are shared with the rest of the engine, and the adapters
 * that change or copy them hold the matching lock.
 */
#include "ext/extension_interface.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "builtins/extension_query_functions.h"
#include "core/base64.h"
#include "core/console.h"
#include "core/file_helpers.h"
#include "core/memory_manager.h"
#include "core/message_box.h"
#include "core/timing.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "ext/extension_package.h"
#include "io/buffer_range.h"
#include "io/buffer_table.h"
#include "io/file_system.h"
#include "io/load_save.h"
#include "net/http.h"
#include "services/async_event.h"
#include "services/game_options.h"
#include "services/platform_services.h"
#include "sprite/sprite_resources.h"
#include "sprite/sprite_table.h"
#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "vm/function_numbers.h"
#include "vm/script.h"
#include "vm/variable_names.h"

namespace {

// ---- Console, errors, memory ----------------------------------------------------

void DebugPrint(const char* format, ...) {
  // Longer messages are cut to 1023 characters plus the terminator. The finished text goes out
  // through "%s", so percent signs in it are not read as a format again.
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format != nullptr ? format : "", args);
  va_end(args);
  DebugOutputConsole.Output("%s", text);
}

void OutputPrint(const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  // The measuring call uses up args, so the second pass needs its own copy, ended on every path
  // below.
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length >= 0) {
    // Unlike DebugPrint this has no length limit: the first pass gives the exact length and the
    // string is made to fit. The extra 1 lets vsnprintf write its terminator over the string's
    // own. A negative length, a formatting error, prints nothing.
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    OutputConsole.Output("%s", text.c_str());
  }
  va_end(again);
}

// Allocation, resizing and freeing all go to the engine's memory manager, so a block from here
// must come back through Free and not through the library's own heap.
void* Alloc(uint32_t size) { return MemoryManager::Alloc(size, __FILE__, __LINE__, false); }
void* Realloc(void* memory, uint32_t size) { return MemoryManager::Realloc(memory, size); }
void Free(void* memory) {
  if (memory != nullptr) MemoryManager::Free(memory);
}

// ---- Values -----------------------------------------------------------------------

uint32_t GetKind(const RValue* value) { return value != nullptr ? RValue_GetKind(value) : VALUE_UNDEFINED; }

// Leaves the value undefined with no flags, so freeing the same value again does nothing more.
void FreeValue(RValue* value) {
  if (value == nullptr) return;
  if (RValue_IsRefKind(value->kind)) RValue_Free(value);
  RValue_SetUndefined(value);
  value->flags = 0;
}

void CreateRealArray(RValue* result, int32_t count, ...) {
  if (result == nullptr) return;
  // The array is built before the old result is released, so a failed creation leaves the result
  // as it was. A count of zero or less gives an array that was never resized.
  RefArray* array = Array_Create();
  if (array == nullptr) return;
  if (count > 0 && Array_Resize(array, count)) {
    va_list args;
    va_start(args, count);
    // Each extra argument is read as a double. The caller must pass doubles, since an integer in a
    // variadic call is not converted.
    for (int32_t i = 0; i < count; ++i) RValue_SetReal(Array_ElementAt(array, i), va_arg(args, double));
    va_end(args);
  }
  if (RValue_IsRefKind(result->kind)) RValue_Free(result);
  RValue_SetArray(result, array);
}

// -1 stands for "not an array", which keeps it apart from the length of an empty one.
int32_t ArrayLength(const RValue* value) {
  if (value == nullptr || RValue_GetKind(value) != VALUE_ARRAY || value->pRefArray == nullptr) return -1;
  return Array_Length(value->pRefArray);
}

// ---- HTTP --------------------------------------------------------------------------
// A native library's requests: the engine's HTTP client, and sprite
// downloads through the same callbacks as sprite_add of a URL.
bool NativeHttpGet(const char* url, int32_t unused, void* process, void* free_callback, void* user_data) {
  return Http_Get(url, unused, reinterpret_cast<AsyncProcessCallback>(process),
                  reinterpret_cast<AsyncFreeCallback>(free_callback), user_data);
}
bool NativeHttpPost(const char* url, const char* body, void* process, void* free_callback, void* user_data) {
  return Http_Post(url, body, reinterpret_cast<AsyncProcessCallback>(process),
                   reinterpret_cast<AsyncFreeCallback>(free_callback), user_data);
}
bool NativeHttpRequest(const char* url, const char* method, const char* headers, const char* body, void* process,
                 void* free_callback, void* user_data, int32_t body_length) {
  return Http_Request(url, method, headers, body, reinterpret_cast<AsyncProcessCallback>(process),
                      reinterpret_cast<AsyncFreeCallback>(free_callback), user_data, body_length, 0);
}
int32_t NativeSpriteFromHttp(void* request, void* user_data, int32_t* map_index) {
  return Sprite_OnURLLoaded(static_cast<CAsyncEvent*>(request), user_data, map_index);
}
void NativeSpriteFreeHttp(void* request) { Sprite_FreeUrlContext(static_cast<CAsyncEvent*>(request)); }
// An empty sprite (its index stored) and the context slot 36 reads.
void* NativeSpriteRequest(int32_t* sprite_index, int32_t xoffset, int32_t yoffset, int32_t frames, int32_t flags) {
  // The index is both stored for the library and put in the context, so the finished download can
  // find the sprite it belongs to. The context is allocated here and passes to the caller.
  const int32_t index = Sprite_AddEmpty();
  if (sprite_index != nullptr) *sprite_index = index;
  return new SpriteUrlContext{index, frames, xoffset, yoffset, flags};
}

// ---- Locks for the library's own use --------------------------------------------

void* MutexCreate(const char*) { return new std::recursive_mutex; }
void MutexDestroy(void* mutex) { delete static_cast<std::recursive_mutex*>(mutex); }
void MutexLock(void* mutex) {
  if (mutex != nullptr) static_cast<std::recursive_mutex*>(mutex)->lock();
}
void MutexUnlock(void* mutex) {
  if (mutex != nullptr) static_cast<std::recursive_mutex*>(mutex)->unlock();
}

// ---- Maps and buffers ------------------------------------------------------------

// Adds key -> value to the map under the ds lock when the map exists, the key
// is given and absent.
bool MapAdd(int32_t map_index, const char* key, const RValue* value) {
  if (key == nullptr) return false;
  // Held over both the lookup and the insertion, so that MapDestroy, which takes the same lock,
  // cannot remove the map in between.
  DsLockGuard lock;
  CDsMap* map = DS_GetMap(map_index);
  if (map == nullptr) return false;
  RValue k;
  RValue_SetUndefined(&k);
  // The key is a temporary string value, made for this one insertion and released whether or not
  // it was added.
  RValue_InitString(&k, key);
  const bool added = map->Add(&k, value);
  RValue_Free(&k);
  return added;
}

// Reports whether the entry was added; the bool and value forms below drop that answer, so a
// duplicate key passes unnoticed there.
bool MapAddInt64(int32_t map_index, const char* key, int64_t number) {
  RValue v;
  RValue_SetInt64(&v, number);
  return MapAdd(map_index, key, &v);
}
void MapAddBool(int32_t map_index, const char* key, bool flag) {
  RValue v;
  RValue_SetBool(&v, flag);
  MapAdd(map_index, key, &v);
}
void MapAddValue(int32_t map_index, const char* key, const RValue* value) {
  if (value != nullptr) MapAdd(map_index, key, value);
}
void MapDestroy(int32_t map_index) {
  DsLockGuard lock;
  DS_DestroyMap(map_index);
}

// Gives the library its own copy, taken under the buffer lock, to be released through Free (slot
// 6). An empty buffer yields null and size 0 but still returns true; false means that no such
// buffer exists.
bool BufferGetContent(int32_t index, void** memory, int32_t* size) {
  std::lock_guard<std::recursive_mutex> lock(Buffer_Lock());
  IBuffer* buffer = Buffer_Get(index);
  if (buffer == nullptr) return false;
  const size_t n = buffer->Size();
  void* copy = nullptr;
  if (n > 0) {
    copy = MemoryManager::Alloc(n, __FILE__, __LINE__, false);
    if (copy != nullptr) std::memcpy(copy, buffer->DataPtr(), n);
  }
  // A caller that gives no place for the copy only learns the size, so the copy is freed here
  // instead of being leaked.
  if (memory != nullptr) *memory = copy;
  else if (copy != nullptr) MemoryManager::Free(copy);
  if (size != nullptr) *size = copy != nullptr ? static_cast<int32_t>(n) : 0;
  return true;
}

int32_t BufferWriteContent(int32_t index, int32_t offset, const void* source, int32_t size, bool grow, bool wrap) {
  std::lock_guard<std::recursive_mutex> lock(Buffer_Lock());
  IBuffer* buffer = Buffer_Get(index);
  // -1 reports a missing buffer or source; otherwise the result is what Buffer_CopyMemory returns.
  // The whole source is offered from its start, and offset applies to the destination.
  if (buffer == nullptr || source == nullptr) return -1;
  return static_cast<int32_t>(Buffer_CopyMemory(buffer, static_cast<const uint8_t*>(source), size, 0, size, offset,
                                                grow, wrap, false));
}

int32_t BufferCreate(int32_t size, int32_t kind, int32_t alignment) { return Buffer_Create(size, kind, alignment); }
IBuffer* BufferFromIndex(int32_t index) { return Buffer_Get(index); }
// This and BufferData accept the null that a failed BufferFromIndex may give, answering 0 and
// null.
int32_t BufferTell(IBuffer* buffer) { return buffer != nullptr ? static_cast<int32_t>(buffer->Tell()) : 0; }
void* BufferData(IBuffer* buffer) { return buffer != nullptr ? buffer->DataPtr() : nullptr; }

// ---- Files --------------------------------------------------------------------------

// Copies a mapped path into the library's memory (no size is given).
bool CopyMapped(char* out, char* (*map)(const char*), const char* name) {
  char* path = map(name);
  // An empty mapped path counts as a failure and leaves out unchanged. The mapped string belongs
  // to this function and is freed on either outcome.
  const bool ok = path != nullptr && *path != '\0';
  if (ok && out != nullptr) std::strcpy(out, path);
  if (path != nullptr) MemoryManager::Free(path);
  return ok;
}
bool BundleFileName(char* out, int32_t, const char* name) { return CopyMapped(out, LoadSave_MapToBundle, name); }
bool SaveFileName(char* out, int32_t, const char* name) { return CopyMapped(out, LoadSave_MapToSaveArea, name); }
bool SaveFileExists(const char* name) {
  const std::string path = LoadSave_SavePath(name);
  return !path.empty() && LoadSave_FileExists(path.c_str());
}
bool BundleFileExists(const char* name) { return LoadSave_BundleFileExists(name); }

bool Base64Encode(const void* input, int32_t n, char* output, int32_t m) {
  if (m < 4 || n < 0 || output == nullptr) return false;
  // Each started group of 3 bytes needs 4 characters, and one further group of 4 is demanded for
  // the terminator. For n = 5 there are 2 groups: m = 12 gives 12 / 4 - 1 = 2 and passes, m = 11
  // gives 1 and is refused.
  if (m / 4 - 1 < (n + 2) / 3) return false;
  return Base64_EncodeBuffer(input, static_cast<size_t>(n), output, static_cast<size_t>(m));
}

void ReadAllowDirectory(const char* path) {
  // Adds the entry only when the path is not allowed yet, so repeated calls do not lengthen the
  // list. The directory forms test and add a prefix, the file forms a single path.
  if (path != nullptr && !FileSystem::Engine().IsPathPrefixAllowed(AllowList::kRead, path)) {
    AllowedPath_Add(AllowList::kRead, path, true);
  }
}
void ReadAllowFile(const char* path) {
  if (path != nullptr && !FileSystem::Engine().IsPathAllowed(AllowList::kRead, path)) {
    AllowedPath_Add(AllowList::kRead, path, false);
  }
}
void WriteAllowDirectory(const char* path) {
  if (path != nullptr && !FileSystem::Engine().IsPathPrefixAllowed(AllowList::kWrite, path)) {
    AllowedPath_Add(AllowList::kWrite, path, true);
  }
}
void WriteAllowFile(const char* path) {
  if (path != nullptr && !FileSystem::Engine().IsPathAllowed(AllowList::kWrite, path)) {
    AllowedPath_Add(AllowList::kWrite, path, false);
  }
}
bool ReadAllowHasDirectory(const char* path) {
  return path != nullptr && FileSystem::Engine().IsPathPrefixAllowed(AllowList::kRead, path);
}
bool WriteAllowHas(const char* path) {
  return path != nullptr && FileSystem::Engine().IsPathAllowed(AllowList::kWrite, path);
}
// Adds without asking first whether the path is already allowed; the caller chooses between prefix
// and single path.
void ReadAllowAdd(const char* path, bool prefix) { AllowedPath_Add(AllowList::kRead, path, prefix); }
bool DirectoryExists(const char* path) { return File_DirectoryExists(path); }

// ---- Structs --------------------------------------------------------------------------

CScriptObject* StructOf(RValue* value) {
  // Null for anything but a struct, which turns the StructAdd functions below into no-ops on a
  // wrong or missing value.
  return value != nullptr && RValue_GetKind(value) == VALUE_OBJECT ? value->pObj : nullptr;
}

void StructCreate(RValue* result) {
  if (result == nullptr) return;
  // Whatever the result held is released first, since creating the struct overwrites it. The
  // library must therefore pass an initialised value, not raw memory.
  if (RValue_IsRefKind(result->kind)) RValue_Free(result);
  RValue_NewStruct(result);
  Struct_InitPlain(result);
}
void StructAddBool(RValue* s, const char* key, bool flag) {
  if (CScriptObject* obj = StructOf(s)) obj->SetMemberBool(key, flag);
}
void StructAddReal(RValue* s, const char* key, double number) {
  if (CScriptObject* obj = StructOf(s)) obj->SetMemberReal(key, number);
}
void StructAddInt(RValue* s, const char* key, int32_t number) {
  // Stored as a real; a double holds every 32-bit integer exactly, so nothing is lost.
  if (CScriptObject* obj = StructOf(s)) obj->SetMemberReal(key, number);
}
void StructAddValue(RValue* s, const char* key, const RValue* value) {
  if (CScriptObject* obj = StructOf(s); obj != nullptr && value != nullptr) obj->SetMemberValue(key, value, 0);
}
void StructAddString(RValue* s, const char* key, const char* text) {
  if (CScriptObject* obj = StructOf(s)) obj->SetMemberString(key, text);
}
void StructAddInt64(RValue* s, const char* key, int64_t number) {
  // Kept as a 64-bit integer, because a double is exact for all whole numbers only up to 2^53.
  if (CScriptObject* obj = StructOf(s)) obj->SetMemberInt64(key, number);
}
RValue* StructGetMember(RValue* s, const char* name) {
  CScriptObject* obj = StructOf(s);
  // A name without a variable id cannot be a member key, so the lookup ends here with null.
  if (obj == nullptr || name == nullptr || Variable_FindIdByName(name) < 0) return nullptr;
  return obj->GetMemberSlot(name);
}
int32_t StructGetKeys(RValue* s, const char** names, int32_t* count) {
  CScriptObject* obj = StructOf(s);
  const CSlotMap* map = obj != nullptr ? obj->m_slotMap : nullptr;
  int32_t written = 0;
  // count is read as the room in names and written back as the number stored. With 5 members and
  // room for 3, three names are stored, count stays 3 and the return value is 5, which tells the
  // caller to ask again with more room. A null count only asks for the total.
  const int32_t room = count != nullptr ? *count : 0;
  if (map != nullptr) {
    for (uint32_t i = 0; i < map->SlotCount() && written < room; ++i) {
      if (!map->IsUsedAt(i)) continue;
      if (names != nullptr) names[written] = Variable_GetName(map->KeyAt(i));
      ++written;
    }
  }
  if (count != nullptr) *count = written;
  return map != nullptr ? static_cast<int32_t>(map->count) : 0;
}
RValue* GetStruct(RValue* args, int32_t i) {
  if (args == nullptr) return nullptr;
  // Returns the argument itself, not a copy, so the result lives no longer than the argument
  // array.
  if (RValue_GetKind(&args[i]) == VALUE_OBJECT) return &args[i];
  (void)ZZGetStruct(args, i);  // raises the argument error
  return nullptr;
}

// ---- Options ---------------------------------------------------------------------------

void OptionValue(RValue* result, const char* extension, const char* option) {
  if (result != nullptr) Extension_GetOptionValueByName(result, extension, option);
}
const char* OptionText(const char* extension, const char* option) {
  RValue value;
  RValue_SetUndefined(&value);
  Extension_GetOptionValueByName(&value, extension, option);
  const char* text = ZZGetString(&value, 0);
  // ZZGetString's text of a string value lives with the value: keep a copy.
  static thread_local std::string kept;
  // One buffer per thread: the returned text holds until the next OptionText call on that thread,
  // so a caller that needs two options at once must copy the first.
  kept = text != nullptr ? text : "";
  if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
  return kept.c_str();
}
double OptionReal(const char* extension, const char* option) {
  RValue value;
  RValue_SetUndefined(&value);
  Extension_GetOptionValueByName(&value, extension, option);
  double number = 0.0;
  // Only real and bool options give a number; every other kind leaves 0.0, so a missing option
  // looks the same as one set to zero.
  switch (RValue_GetKind(&value)) {
    case VALUE_REAL:
      number = value.val;
      break;
    case VALUE_BOOL:
      number = value.val != 0.0 ? 1.0 : 0.0;
      break;
    default:
      break;  // a text option or a missing one
  }
  if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
  return number;
}
// 0x10000 is 1 << 16: flags of 0x18000 give true, 0x8000 false.
bool HeaderFlag16() { return (GameOptions().flags & 0x10000u) != 0; }
// The text belongs to the package record and is valid only while that stays unchanged; an unknown
// extension gives the literal "undefined".
const char* ExtensionVersion(const char* extension) {
  const CExtensionPackage* package = Extension_Package(Extension_Find(extension));
  return package != nullptr ? package->version.c_str() : "undefined";
}

// Slot 54 hands out the address of this flag, not a function, so it needs static storage. The size
// check guards the single byte a library reads there.
bool g_never_set_flag = false;
static_assert(sizeof(g_never_set_flag) == 1);

// Copies the bytes of the function pointer because C++ does not promise a cast from function to
// object pointer on every platform; the size check stops the build where the two differ.
template <typename F>
void* Entry(F* function) {
  static_assert(std::is_function_v<F>);
  void* address = nullptr;
  static_assert(sizeof(address) == sizeof(function));
  std::memcpy(&address, &function, sizeof address);
  return address;
}

}  // namespace

void ExtensionInterface_Fill(ZZVeskerInterface* table) {
  if (table == nullptr) return;
  void** s = table->slots;
  // Cleared first, so a slot that gets no address below reads as null and not as stack garbage
  // from the caller's table.
  for (void*& slot : table->slots) slot = nullptr;
  s[0] = Entry(DebugPrint);
  s[1] = Entry(OutputPrint);
  s[2] = Entry(ShowMessageBox);
  s[3] = Entry(Error_Raise);
  s[4] = Entry(Alloc);
  s[5] = Entry(Realloc);
  s[6] = Entry(Free);
  s[7] = Entry(String_Duplicate);
  s[8] = Entry(ZZGetBool);
  s[9] = Entry(ZZGetFloat);
  s[10] = Entry(ZZGetReal);
  s[11] = Entry(ZZGetInt32);
  s[12] = Entry(ZZGetUint32);
  s[13] = Entry(ZZGetInt64);
  s[14] = Entry(ZZGetPtr);
  s[15] = Entry(ZZGetPtrOrInt);
  s[16] = Entry(ZZGetString);
  s[17] = Entry(RValue_ToBool);
  s[18] = Entry(RValue_ToReal);
  s[19] = Entry(RValue_ToPtr);
  s[20] = Entry(RValue_ToInt64);
  s[21] = Entry(RValue_ToInt32);
  s[22] = Entry(RValue_Hash);
  s[23] = Entry(RValue_SetElement);
  s[24] = Entry(RValue_GetElement);
  s[25] = Entry(RValue_Assign);
  s[26] = Entry(GetKind);
  s[27] = Entry(FreeValue);
  s[28] = Entry(RValue_SetString);
  s[29] = Entry(CreateRealArray);
  s[30] = Entry(Script_FindId);
  s[31] = nullptr;
  s[32] = Entry(Function_FindIndex);
  s[33] = Entry(NativeHttpGet);
  s[34] = Entry(NativeHttpPost);
  s[35] = Entry(NativeHttpRequest);
  s[36] = Entry(NativeSpriteFromHttp);
  s[37] = Entry(NativeSpriteFreeHttp);
  s[38] = Entry(NativeSpriteRequest);
  s[39] = Entry(Timing_Microseconds);
  s[40] = Entry(Timing_Sleep);
  s[41] = Entry(MutexCreate);
  s[42] = Entry(MutexDestroy);
  s[43] = Entry(MutexLock);
  s[44] = Entry(MutexUnlock);
  s[45] = Entry(AsyncEvent_Post);
  s[46] = Entry(AsyncEvent_PostWithBuffer);
  // Fills its slots in the same array, so it must come after the clearing loop; the gaps in the
  // numbering around it are the slots it owns.
  DS_FillInterfaceSlots(s);  // 47-49, 56-60, 66
  s[50] = Entry(MapAddInt64);
  s[51] = Entry(BufferGetContent);
  s[52] = Entry(BufferWriteContent);
  s[53] = Entry(BufferCreate);
  s[54] = &g_never_set_flag;
  // Called here, unlike the entries around it: the slot holds the pointer it returns, not the
  // address of the function.
  s[55] = AsyncEvent_IdCounter();
  s[61] = Entry(BundleFileExists);
  s[62] = Entry(BundleFileName);
  s[63] = Entry(SaveFileExists);
  s[64] = Entry(SaveFileName);
  s[65] = Entry(Base64Encode);
  s[67] = Entry(ReadAllowDirectory);
  s[68] = Entry(ReadAllowFile);
  s[69] = Entry(WriteAllowDirectory);
  s[70] = Entry(WriteAllowFile);
  s[71] = Entry(RValue_KindName);
  s[72] = Entry(MapAddBool);
  s[73] = Entry(MapAddValue);
  s[74] = Entry(MapDestroy);
  s[75] = Entry(StructCreate);
  s[76] = Entry(StructAddBool);
  s[77] = Entry(StructAddReal);
  s[78] = Entry(StructAddInt);
  s[79] = Entry(StructAddValue);
  s[80] = Entry(StructAddString);
  s[81] = Entry(ReadAllowHasDirectory);
  s[82] = Entry(WriteAllowHas);
  s[83] = Entry(ReadAllowAdd);
  s[84] = Entry(DirectoryExists);
  s[85] = Entry(BufferFromIndex);
  s[86] = Entry(BufferTell);
  s[87] = Entry(BufferData);
  // The same function as slot 78; both positions must stay filled, since a library may call
  // either.
  s[88] = Entry(Win32_GetSavePrePend);
  s[89] = Entry(StructAddInt);
  s[90] = Entry(StructAddInt64);
  s[91] = Entry(StructGetMember);
  s[92] = Entry(StructGetKeys);
  s[93] = Entry(GetStruct);
  s[94] = Entry(OptionValue);
  s[95] = Entry(OptionText);
  s[96] = Entry(OptionReal);
  s[97] = Entry(HeaderFlag16);
  s[98] = Entry(ArrayLength);
  s[99] = Entry(ExtensionVersion);
}
