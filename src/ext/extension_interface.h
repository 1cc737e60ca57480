// The table of runtime services handed to a native extension library's
// initialisation export: 100 pointer-sized slots (800 bytes) of entry
// points and two data addresses, in a fixed order. The table is filled
// afresh for each call and lives only during it; libraries keep copies of
// the pointers they need.
#pragma once

#include <cstdint>

constexpr int32_t kExtensionInterfaceSlots = 100;
constexpr uint64_t kExtensionInterfaceBytes = kExtensionInterfaceSlots * 8;

struct ZZVeskerInterface {
  void* slots[kExtensionInterfaceSlots];
};
static_assert(sizeof(ZZVeskerInterface) == kExtensionInterfaceBytes);

// Fills every slot (31 null; 54 the address of a flag kept false; 55 the
// address of the async-id counter).
void ExtensionInterface_Fill(ZZVeskerInterface* table);
