// The image-loaded async events that sprite loads post, read back for the
// tests: each queued event's map keys, the maps freed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "services/async_event.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

struct ImageEvent {
  int32_t subtype = 0;
  std::string filename = "(none)";
  double id = -99, http_status = -99, status = -99;
};

// A text member of a map, "(none)" when absent or not a string.
inline std::string ImageEventText(const CDsMap* map, const char* name) {
  RValue key;
  RValue_SetUndefined(&key);
  RValue_SetString(&key, name);
  const CDsMapEntry* entry = map->Find(&key);
  RValue_Free(&key);
  if (entry == nullptr || RValue_GetKind(entry->value) != VALUE_STRING) return "(none)";
  return RefString_Text(entry->value.pRefString);
}

// A number member of a map, -99 when absent or not a real.
inline double ImageEventNumber(const CDsMap* map, const char* name) {
  RValue key;
  RValue_SetUndefined(&key);
  RValue_SetString(&key, name);
  const CDsMapEntry* entry = map->Find(&key);
  RValue_Free(&key);
  if (entry == nullptr || RValue_GetKind(entry->value) != VALUE_REAL) return -99;
  return entry->value.val;
}

// One event's map read and destroyed.
inline ImageEvent ReadImageEventMap(int32_t map_index, int32_t subtype = 0) {
  ImageEvent e;
  e.subtype = subtype;
  {
    DsLockGuard lock;
    if (const CDsMap* map = DS_GetMap(map_index)) {
      e.filename = ImageEventText(map, "filename");
      e.id = ImageEventNumber(map, "id");
      e.http_status = ImageEventNumber(map, "http_status");
      e.status = ImageEventNumber(map, "status");
    }
  }
  DS_DestroyMap(map_index);
  return e;
}

// The events posted so far, taken off the queue (their maps freed).
inline std::vector<ImageEvent> TakeImageEvents() {
  std::vector<ImageEvent> events;
  for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) events.push_back(ReadImageEventMap(d.map_index, d.subtype));
  return events;
}
