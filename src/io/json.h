// JSON conversion over json-c: script values and data structures to JSON
// trees and text, and back.
//
// Values JSON cannot hold exactly travel as marker strings: an int64 that a
// double does not keep as "@i64@<lower-case hex>$i64$", NaN as "@@nan$$", the
// infinities as "@@infinity$$" and "@@-infinity$$". Both decoding paths read
// the markers back.
//
// Two decoding paths:
// - to script values (json_parse): objects become structs (class name
//   "___struct___"), arrays arrays, integers keep 64 bits (int64 beyond the
//   32-bit range), booleans 1 / 0, null a ptr 0;
// - to containers (json_decode): objects become new ds_maps and arrays new
//   ds_lists, stored with the map / list marks; integers are clamped to 32
//   bits, null in an object is ptr 0 and in an array undefined.
//
// Every tree a conversion returns is new and belongs to the caller, who
// releases it with json_object_put. Nesting deeper than kJsonMaxDepth is a
// parse error when reading and becomes null when writing, so that neither
// direction recurses without bound. A container or struct met again on the
// path being converted (a cycle) becomes null.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CDsMap;
class CScriptObject;
struct RValue;
struct json_object;

// Owns a JSON tree: released with json_object_put when the owner goes (also
// when a script error raised inside a conversion unwinds through it).
struct JsonPut {
  void operator()(json_object* tree) const;
};
using JsonTree = std::unique_ptr<json_object, JsonPut>;

// The deepest nesting the tokener reads and the writers produce.
constexpr int32_t kJsonMaxDepth = 128;

// The marker strings.
inline constexpr const char* kJsonNanMarker = "@@nan$$";
inline constexpr const char* kJsonInfinityMarker = "@@infinity$$";
inline constexpr const char* kJsonNegInfinityMarker = "@@-infinity$$";

// A new JSON value of a script value, or null for JSON null. Takes the ds
// lock for the whole conversion.
json_object* Json_FromValue(const RValue* value);
// A new JSON object of the struct's members and those of its prototype chain
// (the nearer object wins a name; methods, unset members and the static
// marker left out). A null struct or one already being converted gives null.
json_object* Json_FromStruct(CScriptObject* obj);
// A new JSON object of the map (keys that are not strings by their text
// form). The caller holds the ds lock. A null map gives an empty object.
json_object* Json_FromDSMap(const CDsMap* map);
// The JSON text of the tree: plain (no white space) or json-c's pretty form.
// A null tree gives "null".
std::string Json_ToText(json_object* tree, bool pretty);
// The map's JSON text in json-c's spaced form, "{ }" for a null map (the text
// a secure map file stores); a mark leading back to the map itself is null.
// The caller holds the ds lock.
std::string Json_DSMapToText(const CDsMap* map);

// Parses the whole text (only white space may follow the value). Null on a
// parse error, for nesting deeper than kJsonMaxDepth and for the text "null".
json_object* Json_Parse(const char* text);
// Fills out (which holds nothing) from the tree: json_parse's mapping. Takes
// no lock.
void Json_ToValue(RValue* out, json_object* tree);
// A new ds_map built from the tree's members (json_decode's mapping); takes
// the ds lock. -1 when the tree is not an object.
int32_t Json_NewDsMap(json_object* object);
// Parses the text and builds a new ds_map from its top-level object; -1 (and
// nothing made) when it does not parse or is not an object.
int32_t Json_DecodeToDSMap(const char* text);

// Reads a marker string: true when the text is one of the markers, with out
// set to the value it carries (int64 or number).
bool Json_ReadMarker(const char* text, RValue* out);
