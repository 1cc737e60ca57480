/*
 * Runs one instance's deferred object change, clearing its queued flag first; null is ignored.
 */
#include "world/pending_world_links.h"

#include "world/instance.h"

void Instance_RelinkObject(CInstance* instance) {
  if (instance == nullptr) return;
  instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_RELINK_QUEUED);
  instance->RelinkObject();
}
