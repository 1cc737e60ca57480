// JSON text of ds_maps through json-c, and ds_maps made from JSON text.
// stand-in: the files subsystem owns the JSON conversions of the engine
// (json_encode / json_decode and their options); this is the least of them
// the machine-bound map files need.
//
// Map to JSON: string keys (other keys by their text form); numbers as
// doubles (NaN and infinities as null), int32 and int64 as integers, bools as
// booleans, strings as strings, undefined and null as null; a value marked as
// a map (DS_MARK_MAP) becomes the nested object of the map it names, one
// marked as a list (DS_MARK_LIST) the array of that list's values (by the
// same rules); a mark that names no container gives null. A map or list
// already on the path being converted (a cycle of marks) gives null, and so
// does nesting deeper than kJsonDsMaxDepth. Arrays and structs go through
// Json_FromValue (io/json_stand_in.h).
//
// JSON to map: an object becomes a new registered ds_map, an array a new
// registered ds_list; nested objects and arrays are stored as values marked
// as map / list holding the new container's index; numbers become numbers
// (integers beyond +-2^53 int64), booleans bools, null undefined.
#pragma once

#include <cstdint>
#include <string>

class CDsMap;
struct json_object;

// Deepest nesting converted either way.
constexpr int32_t kJsonDsMaxDepth = 64;

// A new json-c object of the map (the caller releases it with
// json_object_put). The caller holds the ds lock (ds/ds_store.h).
json_object* Json_FromDSMap(const CDsMap* map);

// The map's JSON text in json-c's spaced form; "{ }" for a null map. The
// caller holds the ds lock.
std::string Json_DSMapToText(const CDsMap* map);

// Parses the text and builds a new ds_map from its top-level object (taking
// the ds lock while it builds and registers); the map's index, or -1 when
// the text does not parse or its top level is not an object (nothing is
// created then).
int32_t Json_DecodeToDSMap(const char* text);
