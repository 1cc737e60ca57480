// What the pending-work queues call in the instance store and the running
// room.
// stand-in: the running room's activation pass and the object relink are
// the instance store's and the room's; until they land the activation pass
// does nothing and a relink only clears the queued flag.
#pragma once

class CInstance;

void Room_ApplyActivations();
void Instance_RelinkObject(CInstance* instance);
