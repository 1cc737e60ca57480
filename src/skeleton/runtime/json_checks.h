// A check json-c does not make: the same key twice in one object (json-c
// keeps the last one silently, which would hide a duplicate attachment or
// event name).
#pragma once

#include "skeleton/runtime/runtime_memory.h"

namespace skel {

// Scans text that json-c has accepted. True with the offset and the raw key
// text of the first key repeated in its object.
bool findDuplicateKey(const char* text, size_t length, size_t& offset, String& key);

}  // namespace skel
