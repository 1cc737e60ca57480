// Descriptions of layer effects: filters (a pixel shader over a layer or
// over what was drawn before it) and effects (a struct a constructor script
// builds), with their typed parameters. They come from the data file's FEDS
// chunk, from a global named after the effect with "_info" appended, or from
// the effect's name alone, and live in one map for the life of the process.
//
// Invariants:
// - A description is made at most once per name; a later lookup returns the
//   stored one whatever its source. Re-inserting a name (two FEDS records of
//   one name) frees the earlier key and description.
// - Parameter buffers hold exactly ValueCount() values of the kind's size;
//   sampler values are owned strings (null for none). ValueCount() is at most
//   kEffectParameterMaxValues, computed in 64 bits from the JSON numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum EffectParameterKind : int32_t {
  kEffectParamUnknown = 0,
  kEffectParamFloat = 1,
  kEffectParamInt = 2,
  kEffectParamBool = 3,
  kEffectParamSampler = 4,
};

enum EffectType : int32_t {
  kEffectTypeUnknown = 0,
  kEffectTypeFilter = 1,
  kEffectTypeEffect = 2,
};

// More values than this in one parameter (elements x array size) mark the
// parameter malformed: it is dropped with the malformed-parameter line.
constexpr int64_t kEffectParameterMaxValues = 1 << 16;

// Bytes of one value of a kind: float 4, int 4, bool 1, sampler 8 (a string
// pointer), unknown 0.
int32_t EffectParameter_ValueSize(int32_t kind);

struct EffectParameter {
  std::unique_ptr<char[]> name;         // null when absent
  std::unique_ptr<char[]> displayName;  // null when absent
  int32_t kind = kEffectParamUnknown;
  int32_t elements = 0;
  int32_t arraySize = 0;  // 0: not an array
  // ValueCount() values each, or null. Sampler buffers hold char* values
  // owned by the parameter.
  std::unique_ptr<uint8_t[]> defaults;
  std::unique_ptr<uint8_t[]> minimum;
  std::unique_ptr<uint8_t[]> maximum;
  bool repeat = false;
  bool filter = false;

  EffectParameter() = default;
  EffectParameter(const EffectParameter&) = delete;
  EffectParameter& operator=(const EffectParameter&) = delete;
  EffectParameter(EffectParameter&&) noexcept = default;
  EffectParameter& operator=(EffectParameter&&) noexcept;
  ~EffectParameter();

  // elements x (array size, or 1 when it is 0).
  int64_t ValueCount() const { return static_cast<int64_t>(elements) * (arraySize != 0 ? arraySize : 1); }
  float FloatAt(const uint8_t* buffer, int32_t i) const;
  int32_t IntAt(const uint8_t* buffer, int32_t i) const;
  bool BoolAt(const uint8_t* buffer, int32_t i) const;
  const char* SamplerAt(const uint8_t* buffer, int32_t i) const;

 private:
  void FreeSamplerStrings();
};

struct EffectDescription {
  std::unique_ptr<char[]> name;
  std::unique_ptr<char[]> displayName;
  std::unique_ptr<char[]> shaderName;
  int32_t type = kEffectTypeUnknown;
  int32_t parameterCount = 0;
  std::unique_ptr<EffectParameter[]> parameters;

  // Fills a zero-filled description from its JSON text. Unparsable text
  // raises "JSON parse error" and leaves the description empty; a top level
  // that is not an object leaves it empty without a message.
  void ReadJson(const char* text);
};

// A copy of the text (null for null) in a new owned buffer.
std::unique_ptr<char[]> EffectText_Copy(const char* text);

// The description map.
// Stores the description under a copy of the name; one stored before under
// that name is freed.
EffectDescription* EffectDescriptions_Insert(const char* name, std::unique_ptr<EffectDescription> description);
// The stored description of a name, or null.
EffectDescription* EffectDescriptions_Find(const char* name);
int32_t EffectDescriptions_Count();
// Frees every entry (a new data file is loaded; tests).
void EffectDescriptions_Reset();

// The data file's FEDS chunk: a word that is not read, a record count and
// the records' file offsets; each record holds the file offsets of the
// effect's name and of its JSON text. False (with the loader's message) for
// a record or text outside the file.
bool FEDS_Load(uint32_t data_offset, uint32_t size);

// The description of a name, never null: the stored one; else one read from
// the global name + "_info"; else a default by the name ("effect_" or
// "_effect_" prefix: an effect built by the script of that name; otherwise a
// filter whose shader is the name + "_shader"). Made descriptions are stored.
EffectDescription* EffectDescriptions_Get(const char* name);
