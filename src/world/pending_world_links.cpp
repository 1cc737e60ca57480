// stand-in: see pending_world_links.h.
#include "world/pending_world_links.h"

#include "world/instance.h"

void Room_ApplyActivations() {}

void Instance_RelinkObject(CInstance* instance) {
  if (instance != nullptr) instance->m_instanceFlags &= ~0x40000u;
}
