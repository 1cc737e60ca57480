// The four secure-file rows of the ds_map family (ds_map_secure_save,
// ds_map_secure_load, ds_map_secure_load_buffer, ds_map_secure_save_buffer).
// The ds_map registrar lists them; their handlers read and write files, so
// the file layer defines them (io/ds_map_secure.cpp).
#pragma once

#include <cstdint>

struct RValue;
class CScriptObject;

void F_DsMapSecureSave(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                       RValue* args);
// ds_map_secure_load(file name) -> ref of a new map, or -1
void F_DsMapSecureLoad(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                       RValue* args);
// ds_map_secure_load_buffer(buffer) -> ref of a new map, or -1
void F_DsMapSecureLoadBuffer(RValue* result, CScriptObject* self, CScriptObject* other,
                             int32_t argc, RValue* args);
// ds_map_secure_save_buffer(map, buffer) -> the buffer write's status, or -1
void F_DsMapSecureSaveBuffer(RValue* result, CScriptObject* self, CScriptObject* other,
                             int32_t argc, RValue* args);
