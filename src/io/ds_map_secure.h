// Machine-bound ds_map files: a map saved as JSON text, base64-encoded and
// preceded by the 80-digit device tag of the machine that wrote it, to a file
// in the save area or into a buffer. Only a machine with the same tag loads
// the data again; the payload itself is not enciphered.
//
// Layout of the data (file content, or the text written into a buffer):
//   80 lower-case hex digits   the device tag
//   the rest                   standard base64 (with "=" padding, no line
//                              breaks) of the JSON text and one zero byte
// There is no length, version or terminator.
#pragma once

#include <cstdint>

#include "ds/ds_map_secure_rows.h"
#include "value/rvalue.h"

class CScriptObject;

// Length of the device tag in characters (without a terminator).
constexpr int32_t kDsSecureTagLength = 80;

// This machine's device tag: a new memory-manager text of 80 lower-case hex
// digits and a zero byte (the caller frees it with MemoryManager::Free).
// Deterministic for a given machine identifier (pal/machine_id.h).
char* DS_SecureDeviceTag();
// The device tag built from the given identifier text (`text` receives 80
// digits and a zero byte). DS_SecureDeviceTag uses this with the machine id.
void DS_SecureTagFor(const char* machineId, char text[kDsSecureTagLength + 1]);
// True only when the 80 characters equal this machine's device tag (a null
// pointer or a shorter text is false).
bool DS_SecureCheckTag(const char* tag);

// ds_map_secure_save(map, file name) -> 0
// The built-in rows (ds_map_secure_save, ...) are declared with the ds_map
// family's rows in ds/ds_map_secure_rows.h; they are defined here.
