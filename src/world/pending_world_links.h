// What the pending-work queues call in the instance store and the running
// room: the room's activation pass is world/room.h's Room_ApplyActivations.
#pragma once

class CInstance;

// The deferred object change of a queued instance (CInstance::RelinkObject).
void Instance_RelinkObject(CInstance* instance);
