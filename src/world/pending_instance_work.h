// The queues of instance work that waits for the end of the current event
// pass: object relinks and activations.
// stand-in: nothing applies the queues yet (the active-list update is not
// built); they only collect, and the with-iteration and target walks read
// them.
#pragma once

#include <vector>

class CInstance;

// A growable array of instance pointers.
struct CInstanceQueue {
  std::vector<CInstance*> items;
};
extern CInstanceQueue Instance_RelinkQueue;
extern CInstanceQueue Instance_ActivationQueue;

// Empties both queues.
void PendingWork_Reset();

// Removes every entry of the instance from the queues (before it is freed).
void Run_RemoveFromInstanceQueues(CInstance* instance);
