/*
 * Turns effect JSON into typed parameter descriptions and keeps them in one process-wide map.
 * FEDS_Load fills the map from the data file and EffectDescriptions_Get adds entries on demand;
 * both hand text to ReadJson, which parses it into a script value and copies out what it needs
 * through the member readers. Parameter values end up in packed byte buffers laid out by the
 * parameter's kind, so StoreValue, EffectParameter_ValueSize and the typed accessors must agree.
 * The map owns its keys and descriptions, and EffectDescriptions_Reset frees them, which ends the
 * life of pointers handed out earlier.
 */
#include "layer/effect_descriptions.h"

#include <json-c/json.h>

#include <cstring>
#include <string>
#include <string_view>

#include "core/console.h"
#include "core/hash_map.h"
#include "services/game_data_reader.h"
#include "io/json.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/code_load_state.h"
#include "vm/variables.h"

// ------------------------------------------------------------------ texts

std::unique_ptr<char[]> EffectText_Copy(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text);
  auto copy = std::make_unique<char[]>(n + 1);
  std::memcpy(copy.get(), text, n + 1);
  return copy;
}

namespace {

// A null first part counts as empty, so a filter without a name gets the shader name "_shader".
std::unique_ptr<char[]> Concat(const char* a, const char* b) {
  std::string s = a != nullptr ? a : "";
  s += b;
  return EffectText_Copy(s.c_str());
}

// ------------------------------------------------------- reading members

bool IsStruct(const RValue* v) { return v != nullptr && RValue_GetKind(v) == VALUE_OBJECT && v->pObj != nullptr; }
bool IsArray(const RValue* v) { return v != nullptr && RValue_GetKind(v) == VALUE_ARRAY && v->pRefArray != nullptr; }

// The member's cell, or null when the struct has no such member.
const RValue* Member(CScriptObject* obj, const char* name) {
  if (obj == nullptr || !obj->HasMember(name)) return nullptr;
  return obj->GetMemberSlot(name);
}

std::unique_ptr<char[]> TextOf(CScriptObject* obj, const char* name) {
  const RValue* v = Member(obj, name);
  return v != nullptr ? EffectText_Copy(ZZGetString(v, 0)) : nullptr;
}

bool TextIs(CScriptObject* obj, const char* name, const char* expected) {
  const RValue* v = Member(obj, name);
  return v != nullptr && std::strcmp(ZZGetString(v, 0), expected) == 0;
}

// An absent member reads as 0, so a parameter without "elements" has a ValueCount() of 0 and is
// kept, not dropped as malformed.
int32_t IntOf(CScriptObject* obj, const char* name) {
  const RValue* v = Member(obj, name);
  return v != nullptr ? ZZGetInt32(v, 0) : 0;
}

// Matching is exact and case-sensitive; an absent or other type gives the unknown kind, whose
// values take 0 bytes.
int32_t KindOf(CScriptObject* obj) {
  if (TextIs(obj, "type", "float")) return kEffectParamFloat;
  if (TextIs(obj, "type", "int")) return kEffectParamInt;
  if (TextIs(obj, "type", "bool")) return kEffectParamBool;
  if (TextIs(obj, "type", "sampler")) return kEffectParamSampler;
  return kEffectParamUnknown;
}

// Stores one value of the parameter's kind at index i of the buffer; with
// `ranges` only float and int values are written (a range buffer of another
// kind stays zero).
void StoreValue(uint8_t* buffer, int32_t kind, int32_t i, const RValue* v, bool ranges) {
  switch (kind) {
    case kEffectParamFloat: {
      const float f = ZZGetFloat(v, 0);
      std::memcpy(buffer + static_cast<size_t>(i) * 4, &f, 4);
      break;
    }
    case kEffectParamInt: {
      const int32_t n = ZZGetInt32(v, 0);
      std::memcpy(buffer + static_cast<size_t>(i) * 4, &n, 4);
      break;
    }
    case kEffectParamBool:
      if (!ranges) buffer[i] = ZZGetBool(v, 0) ? 1 : 0;
      break;
    case kEffectParamSampler:
      // Range buffers hold no strings, so FreeSamplerStrings needs to look only at the defaults.
      if (!ranges) {
        const char* text = ZZGetString(v, 0);
        // Empty text is stored as null. release() hands the string to the raw buffer, and
        // FreeSamplerStrings must delete it later.
        char* copy = (text != nullptr && text[0] != '\0') ? EffectText_Copy(text).release() : nullptr;
        std::memcpy(buffer + static_cast<size_t>(i) * 8, &copy, sizeof copy);
      }
      break;
    default:
      break;
  }
}

// A buffer of `count` values from an array value (its first min(count,
// length) entries), or of one value from a plain value when `plain`.
std::unique_ptr<uint8_t[]> ReadValues(const RValue* v, int32_t kind, int64_t count, bool plain, bool ranges) {
  const int32_t size = EffectParameter_ValueSize(kind);
  if (v == nullptr) return nullptr;
  if (IsArray(v)) {
    // make_unique zero-fills, so entries past a short array stay 0 or null. With count 4 and a
    // float array of 2, the buffer is 16 bytes and the last 8 are zero.
    auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(count * size));
    RefArray* a = v->pRefArray;
    const int64_t n = std::min<int64_t>(count, Array_Length(a));
    for (int32_t i = 0; i < n; ++i) StoreValue(buffer.get(), kind, i, Array_ElementAt(a, i), ranges);
    return buffer;
  }
  if (!plain) return nullptr;
  auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
  StoreValue(buffer.get(), kind, 0, v, ranges);
  return buffer;
}

// Reads one parameter object; false when it is malformed.
bool ReadParameter(CScriptObject* obj, EffectParameter* p) {
  p->name = TextOf(obj, "name");
  p->displayName = TextOf(obj, "displayname");
  p->kind = KindOf(obj);
  p->elements = IntOf(obj, "elements");
  p->arraySize = IntOf(obj, "arraysize");
  const int64_t count = p->ValueCount();
  // The signs are tested separately because two negative numbers give a positive count: -2
  // elements by -3 is 6. Rejecting here, before any buffer is made, also bounds the allocations
  // below.
  if (p->elements < 0 || p->arraySize < 0 || count > kEffectParameterMaxValues) return false;
  const bool plain = p->elements == 1 && p->arraySize == 0;
  const RValue* defaults = Member(obj, "defaults");
  const RValue* single = Member(obj, "default");
  // An array in "defaults" wins over one in "default"; a plain value is tried only when neither is
  // an array, and then "default" comes first.
  if (IsArray(defaults)) {
    p->defaults = ReadValues(defaults, p->kind, count, false, false);
  } else if (IsArray(single)) {
    p->defaults = ReadValues(single, p->kind, count, false, false);
  } else if (plain) {
    p->defaults = ReadValues(single != nullptr ? single : defaults, p->kind, count, true, false);
  }
  p->minimum = ReadValues(Member(obj, "min"), p->kind, count, plain, true);
  p->maximum = ReadValues(Member(obj, "max"), p->kind, count, plain, true);
  if (p->kind == kEffectParamSampler) {
    if (const RValue* options = Member(obj, "options")) {
      std::string_view text = ZZGetString(options, 0);
      // Splits on '|' without trimming. For "repeat|filter" the first bar is at 6, giving
      // "repeat"; the rest has no bar, so substr takes all of "filter" and the loop ends after
      // testing it. "repeat | filter" sets neither flag.
      while (true) {
        const size_t bar = text.find('|');
        const std::string_view token = text.substr(0, bar);
        if (token == "repeat") p->repeat = true;
        if (token == "filter") p->filter = true;
        if (bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
      }
    }
  }
  return true;
}

// ------------------------------------------------------------ the map

struct CopiedTextKey {
  static uint32_t Hash(char* key) { return MurmurHash3_String(key) & 0x7FFFFFFFu; }
  static bool Equal(char* a, char* b) { return std::strcmp(a, b) == 0; }
};

void DeleteEntry(char** key, EffectDescription** description) {
  delete[] *key;
  delete *description;
}

using DescriptionMap = CHashMap<char*, EffectDescription*, CopiedTextKey>;

DescriptionMap& Map() {
  static struct Owner {
    DescriptionMap map{8, DeleteEntry};
    // At exit this destructor body runs before the map member is destroyed, so the reset still
    // finds a live map through Map().
    ~Owner() { EffectDescriptions_Reset(); }
  } owner;
  return owner.map;
}

}  // namespace

// ------------------------------------------------------------- parameter

int32_t EffectParameter_ValueSize(int32_t kind) {
  // These sizes must match the strides in StoreValue and in the accessors; 8 for a sampler assumes
  // 64-bit pointers.
  switch (kind) {
    case kEffectParamFloat:
    case kEffectParamInt: return 4;
    case kEffectParamBool: return 1;
    case kEffectParamSampler: return 8;
    default: return 0;
  }
}

EffectParameter& EffectParameter::operator=(EffectParameter&& other) noexcept {
  if (this != &other) {
    // The old strings must go first: freeing them relies on the old kind, elements and arraySize,
    // which are overwritten below.
    FreeSamplerStrings();
    name = std::move(other.name);
    displayName = std::move(other.displayName);
    kind = other.kind;
    elements = other.elements;
    arraySize = other.arraySize;
    // The source keeps its kind and counts but its defaults become null, which makes its later
    // FreeSamplerStrings a no-op.
    defaults = std::move(other.defaults);
    minimum = std::move(other.minimum);
    maximum = std::move(other.maximum);
    repeat = other.repeat;
    filter = other.filter;
  }
  return *this;
}

EffectParameter::~EffectParameter() { FreeSamplerStrings(); }

void EffectParameter::FreeSamplerStrings() {
  if (kind != kEffectParamSampler || defaults == nullptr) return;
  // Freeing the buffer alone would leak the strings it points to, so they are deleted first;
  // delete[] accepts the null slots.
  for (int64_t i = 0; i < ValueCount(); ++i) delete[] SamplerAt(defaults.get(), static_cast<int32_t>(i));
  defaults.reset();
}

// A null buffer reads as 0, so a caller need not test for a missing default or range. The index is
// not checked and must be below ValueCount().
float EffectParameter::FloatAt(const uint8_t* buffer, int32_t i) const {
  float f = 0.0f;
  if (buffer != nullptr) std::memcpy(&f, buffer + static_cast<size_t>(i) * 4, 4);
  return f;
}

int32_t EffectParameter::IntAt(const uint8_t* buffer, int32_t i) const {
  int32_t n = 0;
  if (buffer != nullptr) std::memcpy(&n, buffer + static_cast<size_t>(i) * 4, 4);
  return n;
}

bool EffectParameter::BoolAt(const uint8_t* buffer, int32_t i) const { return buffer != nullptr && buffer[i] != 0; }

const char* EffectParameter::SamplerAt(const uint8_t* buffer, int32_t i) const {
  char* text = nullptr;
  if (buffer != nullptr) std::memcpy(&text, buffer + static_cast<size_t>(i) * 8, sizeof text);
  return text;
}

// ----------------------------------------------------------- description

void EffectDescription::ReadJson(const char* text) {
  json_object* tree = Json_Parse(text != nullptr ? text : "");
  if (tree == nullptr) {
    Error_Raise("JSON parse error");
    return;
  }
  RValue value;
  RValue_SetUndefined(&value);
  Json_ToValue(&value, tree);
  json_object_put(tree);
  if (IsStruct(&value)) {
    CScriptObject* obj = value.pObj;
    name = TextOf(obj, "name");
    displayName = TextOf(obj, "displayname");
    if (TextIs(obj, "type", "filter")) type = kEffectTypeFilter;
    else if (TextIs(obj, "type", "effect")) type = kEffectTypeEffect;
    // An unknown type is treated like a filter here: the name "blur" gives "blur_shader", while an
    // effect uses its own name unchanged.
    shaderName = type == kEffectTypeEffect ? EffectText_Copy(name.get()) : Concat(name.get(), "_shader");
    const RValue* list = Member(obj, "parameters");
    if (IsArray(list)) {
      RefArray* a = list->pRefArray;
      const int32_t n = Array_Length(a);
      // Sized for the whole list, though malformed entries are dropped: with three entries and the
      // second bad, slots 0 and 1 are filled and parameterCount is 2.
      parameters = std::make_unique<EffectParameter[]>(static_cast<size_t>(n > 0 ? n : 0));
      int32_t kept = 0;
      for (int32_t i = 0; i < n; ++i) {
        RValue* entry = Array_ElementAt(a, i);
        EffectParameter p;
        if (!IsStruct(entry) || !ReadParameter(entry->pObj, &p)) {
          DebugOutputConsole.Output("Malformed parameter in filter/effect %s\n", name != nullptr ? name.get() : "");
          continue;
        }
        parameters[kept++] = std::move(p);
      }
      parameterCount = kept;
    }
  }
  // Names and values were copied out by TextOf and ReadParameter, so the description survives the
  // freeing of the script value.
  if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
}

// ---------------------------------------------------------------- the map

EffectDescription* EffectDescriptions_Insert(const char* name, std::unique_ptr<EffectDescription> description) {
  DescriptionMap& map = Map();
  char* key = EffectText_Copy(name != nullptr ? name : "").release();
  EffectDescription* stored = description.release();
  // The map stores raw pointers, so both were released to it; when Insert returns false they are
  // still owned here and must be freed.
  if (!map.Insert(key, stored)) {
    delete[] key;
    delete stored;
    return nullptr;
  }
  return stored;
}

EffectDescription* EffectDescriptions_Find(const char* name) {
  if (name == nullptr) return nullptr;
  auto* entry = Map().Find(const_cast<char*>(name));
  return entry != nullptr ? entry->value : nullptr;
}

int32_t EffectDescriptions_Count() { return static_cast<int32_t>(Map().count); }

void EffectDescriptions_Reset() {
  DescriptionMap& map = Map();
  if (map.entries != nullptr) {
    for (uint32_t i = 0; i < map.capacity; ++i) {
      auto& e = map.entries[i];
      if (e.hash != 0) DeleteEntry(&e.key, &e.value);
    }
  }
  map.capacity = 8;
  map.Init();
}

// A failure part-way returns at once and keeps the descriptions already inserted from earlier
// records.
bool FEDS_Load(uint32_t data_offset, uint32_t size) {
  GameDataAssetList list;
  if (!GameData_LoadAssetList("FEDS", data_offset, size, true, true, &list)) return false;
  for (uint32_t i = 0; i < list.list.count; ++i) {
    const uint32_t record = GameData_ListWord(list.list, i);
    if (record == 0) continue;
    if (!GameData_CheckRecord("FEDS", record, 8, false)) return false;
    uint32_t name_ref = 0;
    uint32_t json_ref = 0;
    CodeLoad_ReadU32(record, &name_ref);
    CodeLoad_ReadU32(uint64_t{record} + 4, &json_ref);
    const char* name = nullptr;
    const char* json = nullptr;
    if (!GameData_ReadString("FEDS", name_ref, &name) || !GameData_ReadString("FEDS", json_ref, &json)) return false;
    auto description = std::make_unique<EffectDescription>();
    description->ReadJson(json);
    // The map key is the record's name, which need not equal the "name" inside the JSON.
    EffectDescriptions_Insert(name, std::move(description));
  }
  return true;
}

EffectDescription* EffectDescriptions_Get(const char* name) {
  if (name == nullptr) name = "";
  // A stored entry is returned before the global is looked at, so a later change to the "_info"
  // global has no effect until the map is reset.
  if (EffectDescription* stored = EffectDescriptions_Find(name)) return stored;
  const std::string info = std::string(name) + "_info";
  CScriptObject* global = Variable_GetGlobalObject();
  if (const RValue* v = Member(global, info.c_str())) {
    const std::string text = ZZGetString(v, 0);
    DebugOutputConsole.Output("Info string found for filter/effect \"%s\":\n%s\n", name, text.c_str());
    auto description = std::make_unique<EffectDescription>();
    description->ReadJson(text.c_str());
    return EffectDescriptions_Insert(name, std::move(description));
  }
  // No parameters are known in this case, so parameterCount stays 0 and FXObject's parameter
  // getters report nothing.
  auto description = std::make_unique<EffectDescription>();
  description->name = EffectText_Copy(name);
  description->displayName = EffectText_Copy(name);
  const std::string_view n = name;
  if (n.starts_with("effect_") || n.starts_with("_effect_")) {
    description->type = kEffectTypeEffect;
    description->shaderName = EffectText_Copy(name);
  } else {
    description->type = kEffectTypeFilter;
    description->shaderName = Concat(name, "_shader");
  }
  return EffectDescriptions_Insert(name, std::move(description));
}
