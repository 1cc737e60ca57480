// The ds_map_* built-in handlers (registered by DS_AddMapRows in the order
// below, then the four secure-file rows of ds/ds_map_secure_rows.h).
//
// Every handler holds the ds lock from before its argument checks to its end.
// A map argument is checked by the store's argument rule (ds/ds_store.h);
// after a failed check the handler ends without effect.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

// A forward declaration is enough here, because the handlers take self and other only as pointers.
// The including file needs the class definition only if it looks inside them.
class CScriptObject;

// The signature is the one CallWithIndex in ds_native.cpp expects of a handler: result is a value
// the caller has already initialised, and args holds argc values that the caller owns and
// releases. Native map creation does not pass through this handler; DS_CreateMap builds and
// registers its map directly.
void F_DsMapCreate(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// DS_DestroyMap calls this with one number argument and null self and other, so the handler must
// work without either object.
void F_DsMapDestroy(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// DS_MapClear reaches this in the same way, with null self and other.
void F_DsMapClear(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapCopy(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapSize(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapEmpty(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// DS_MapAddReal and DS_MapAddString bypass this handler and call CDsMap::Add under the ds lock, so
// a check added only here does not cover pairs added by native code.
void F_DsMapAdd(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapSet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapSetPre(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapSetPost(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// The arguments are map, key and list, in that order. DS_MapAddList passes the two indices as
// numbers and the key as a string, again with null self and other.
void F_DsMapAddList(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapAddMap(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapReplace(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapReplaceList(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapReplaceMap(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapDelete(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapExists(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapKeysToArray(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapValuesToArray(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapFindValue(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapIsMap(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapIsList(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapFindPrevious(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapFindNext(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapFindFirst(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapFindLast(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapWrite(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsMapRead(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
