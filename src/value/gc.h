// The garbage collector of script objects: generational (generations 0, the
// youngest, to 4, the oldest), incremental (marking is spread over frames
// within a time budget), mark-and-sweep over the object table, with a
// remembered-set write barrier for references from older to younger objects,
// a dispose protocol for objects carrying a "@@Dispose@@" method, and a worker
// thread that releases swept objects in the background.
//
// Invariants:
// - The remembered set of generation g holds the objects of generation g that
//   older objects refer to, and the older objects that refer to objects
//   younger than g. A collection of generations 0 to L takes generation L's
//   set as its roots from the older generations; the global struct sits in
//   generation 4's set and so roots every full collection.
// - While a collection of the slot range [low, high) is in progress, new
//   objects get slots outside it (object_table.h), so a sweep never meets an
//   object created after its marking began.
// - Every object on the mark stack carries flag 0x10; every object in a
//   remembered set carries flag 0x20 (the flag may outlive the entry).
// - Strings, arrays and value cells belong to the main thread: the worker
//   only runs ReleaseDeferred on objects already out of the table and leaves
//   what the main thread must release on the deferred-release list.
// - Main thread and worker meet through two counters, produced and consumed
//   (release on write, acquire on read). The main thread touches worker data
//   only while consumed >= produced (the worker is idle).
//
// All functions belong to the main thread unless said otherwise.
#pragma once

#include <cstdint>

class CScriptObject;
class CThread;
struct ObjectSet;

// Object flag 0x40: the object's owner keeps it and frees it itself (an
// instance that a room holds, or one that native code made for its own use).
// The sweep and the disposers pass it by, and ScriptObject_DeleteAll forgets
// it instead of deleting it. It does not make the object a root: what only
// such an object refers to is marked only when something reaches the object.
constexpr uint32_t OBJFLAG_OWNER_HELD = 0x40;

constexpr int32_t kGCGenerations = 5;
constexpr int32_t kGCOldestGeneration = kGCGenerations - 1;
constexpr int64_t kGCDefaultTimeBudget = 100;  // microseconds
// Marking reads the clock once per batch of this many mark-stack entries,
// or earlier once the entries since the last reading queued this many
// objects (see MarkEntries in gc_collect.cpp).
constexpr int32_t kGCMarkBatch = 32;
constexpr int32_t kGCMarkWideBatch = 256;

// ---- Start values and life ------------------------------------------------------

// The static start values: the object table's 128 empty slots (slot 0 given
// out first), the five generation records built afresh (remembered sets of
// capacity 16, bounds 0x7FFFFFFF / -1, last collection -1, baseline ratio
// 4096.0) and the collector state's defaults (cycle 1, mark limit 5, time
// budget 100, enabled, multithread on, worker in use). Called once, first,
// by the ordered static initialisation.
void GC_InitStatic();
// Back to the start values for tests and engine restarts: stops the worker
// (after it finished its pass), forgets every list and set (objects are not
// freed: ScriptObject_DeleteAll does that) and rebuilds the records.
void GC_ResetState();

// ---- Game load ------------------------------------------------------------------

// Before the first chunk: each record's index = its number; the allocation
// generation becomes 4.
void GC_BeginGameLoad();
// Once the global struct exists: creates the object container (generation
// 4), stores it as the struct's "@@ObjectContainer@@" member when the struct
// has flag 0x01, gives the struct flag 0x20 and enters it in generation 4's
// remembered set, and starts the worker when none runs. Null does nothing.
void GC_SetupGlobals(CScriptObject* globalStruct);
// The allocation generation becomes 0.
void GC_EndGameLoad();
// The global struct registered by GC_SetupGlobals (null before, and after
// GC_ReleaseGlobals).
CScriptObject* GC_GlobalStruct();

// ---- Steps ------------------------------------------------------------------------

// One collector step. -1 continues the collection under way or starts the one
// the policy chose; 0 to 4 abandon any collection under way and run a
// complete collection of generations 0 to that generation.
void GC_Update(int32_t generation);
// The collection step proper, of generations 0 to the next generation; the
// first argument is not used. Complete disables the time budget and waits for
// the worker instead of returning.
void GC_Collect(int32_t generationCount, int32_t collectionsCounter, bool complete);
// Nothing in headless mode (Run_Headless) until GC_ReleaseGlobals has run
// (the globals are freed at shutdown in every mode); else a complete collection of all
// generations with the collector enabled for its duration, its garbage
// released on the calling thread (not handed to the worker), then the
// worker's results processed.
void GC_CollectAll();
// Waits for the worker, processes its results and resets the five records
// (next generation and collections counter 0).
void GC_ResetGenerations();
// Waits for the worker, processes its results, takes the global struct out of
// the remembered sets and forgets the global struct, the object container,
// the Object and Function prototypes, the global scope struct and the global
// object link. (The id of "length" is looked up on every use, not cached.)
void GC_ReleaseGlobals();
// Finishes on the main thread what the worker left: splices the pending free
// lists, releases the deferred strings and arrays, recycles the value cells.
// Only while the worker is idle.
void GC_ProcessDecRefList();

// ---- Barrier, marking, remembered sets --------------------------------------------

// Runs whenever an array owner, struct or accessor object is stored into an
// object. Null on either side does nothing.
void GC_WriteBarrier(CScriptObject* holder, CScriptObject* target);
// Barrier calls with both sides present since the last reset (tests).
int64_t GC_WriteBarrierCount();
// Queues an object for marking; skipped when already queued, already marked
// in this cycle, or (not forced) above the mark limit. A bare object
// (ScriptObject_IsBare) pushed unforced is marked at once instead, and its
// prototype pushed: it has nothing else to queue, and its fields are at hand
// now rather than when the entry would come off the stack.
void GC_PushMark(CScriptObject* obj, bool forced);
// Removes the object from the remembered sets of generations 0 to its own
// and from the mark stack, and clears its flags 0x10 and 0x20. An owner that
// frees an object itself while the collector knows it does this first
// (ScriptObject_Free does it for its callers). Null does nothing.
void GC_RemoveFromRememberedSets(CScriptObject* obj);
// The remembered set of a generation (null for a bad generation).
ObjectSet* GC_RememberedSet(int32_t generation);

// Marking context read by CScriptObject::Mark.
struct GCMarkContext {
  int32_t markLimit = 5;   // oldest generation marking may enter
  bool forceNext = false;  // one-shot permission above the mark limit
  int32_t markedCount = 0;
};
GCMarkContext& GC_MarkContext();
// Marks the object itself for the current cycle (its mark cycle, its bit in
// the bitmap, the marked count; a dispose that has run may run again); false
// when it was marked already or lies above the mark limit without the
// context's one-shot permission, which this call uses up.
bool GC_MarkOnly(CScriptObject* obj, uint32_t* bitmap, int32_t bitmapWords);

// ---- Generations and the object table ----------------------------------------------

// Generation of newly created objects: 4 while the game loads, 0 afterwards.
int32_t GC_AllocGeneration();
void GC_SetAllocGeneration(int32_t generation);
// The collection cycle (starts at 1, + 1 when a collection starts).
uint32_t GC_CurrentCycle();
// Table slots [low, high) of a collection in progress; 0, 0 otherwise.
void GC_CollectedRange(int32_t* low, int32_t* high);
// Test hook: sets the range as a collection would.
void GC_SetCollectedRange(int32_t low, int32_t high);
// Widens a generation's slot bounds to include the slot.
void GC_WidenGenerationBounds(int32_t generation, int32_t slot);
void GC_GenerationBounds(int32_t generation, int32_t* lowest, int32_t* highest);

// Variable id of "@@Dispose@@", or -1 while unknown (looked up on first
// need, cached once found).
int32_t GC_DisposeId();
void GC_SetDisposeId(int32_t id);

// ---- Generation records and state (statistics, tests) ---------------------------

struct GCGenerationRecord {
  ObjectSet* rememberedSet = nullptr;
  CScriptObject** roots = nullptr;
  int32_t rootCount = 0;
  int32_t rootCapacity = 0;
  int32_t index = 0;
  int32_t lowestSlot = 0x7FFFFFFF;
  int32_t highestSlot = -1;
  int32_t lastCollection = -1;
  int32_t baselineMarked = 0;
  int32_t firstFreed = 0;
  int32_t lastMarked = 0;
  int32_t lastFreed = 0;
  float baselineRatio = 4096.0f;
  int32_t previousAge = 0;
  int32_t maxAge = 0;
  int32_t policyGeneration = 0;
  int64_t time = 0;  // microseconds of the current or last collection
};
// The record of a generation (null for a bad generation).
const GCGenerationRecord* GC_Record(int32_t generation);

bool GC_InProgress();
// Oldest generation of the collection under way (or of the last started).
int32_t GC_CollectedGeneration();
int32_t GC_NextGeneration();
// Sets the generation the next collection starts with (0 to 4; benchmarks
// and tests). A collection in progress is not affected.
void GC_SetNextGeneration(int32_t generation);
int32_t GC_LastCompletedGeneration();
bool GC_CompletedThisFrame();
int32_t GC_CollectionsCounter();
// Objects marked in the current (or last) collection.
int32_t GC_MarkedCount();
// Microseconds of the longest stretch between two clock readings while the
// last step marked (its start included): how far past its deadline the step
// could run.
int64_t GC_LastStepLongestBatch();

// ---- Settings (the gc_* built-ins, debug_event) -------------------------------------

void GC_SetEnabled(bool enabled);
bool GC_IsEnabled();
// gc_collect: the next step runs a complete collection of generations 0 to 3.
void GC_RequestCollection();
// Negative gives 0.
void GC_SetTimeBudget(int64_t microseconds);
int64_t GC_GetTimeBudget();
// "MultithreadGCOn" / "MultithreadGCOff": copied into the worker-in-use flag
// only between collections.
void GC_SetMultithread(bool on);
bool GC_Multithread();
bool GC_WorkerInUse();

// What gc_get_stats reports.
struct GCStats {
  int64_t objectsTouched = 0;    // last marked of the last completed generation
  int64_t objectsCollected = 0;  // last freed
  int64_t traversalTime = 0;     // time, microseconds
  int64_t collectionTime = 0;    // the worker's last slice time
  int64_t gcFrame = 0;           // collections counter
  int64_t generationCollected = 0;
  int64_t numGenerations = kGCGenerations;
  int64_t numObjectsInGeneration[kGCGenerations] = {};
};
// The first three are 0 when no collection completed in the current frame.
GCStats GC_GetStats();

// ---- Extra roots ----------------------------------------------------------------

// Fills up to `capacity` objects the engine keeps for running scripts without
// a real instance (the layer-script, camera-script and debugger watch
// instances, each when it exists, only while a room runs); returns how many.
using GCExtraRootsSource = int32_t (*)(CScriptObject** out, int32_t capacity);
// Installs the source (null: none).
void GC_SetExtraRootsSource(GCExtraRootsSource source);

// ---- Worker ---------------------------------------------------------------------

// Starts the worker when none runs. False when the thread could not be
// created: the collector then releases swept objects on the main thread.
bool GC_StartWorker();
// The worker is started by the first sweep that hands it garbage (a run that
// collects nothing starts no thread); a full collection, which releases on
// its caller, does not start it. GC_StopWorker cancels the request.
void GC_StartWorkerOnFirstHandOff();
// Waits for the worker's pass, processes its results, stops the thread and
// deletes the array owners it still had (engine shutdown, tests).
void GC_StopWorker();
// True while the worker thread runs.
bool GC_WorkerRunning();
// The worker's thread record (null before the first start).
CThread* GC_WorkerThreadRecord();
// True when the worker has finished every pass handed to it (any thread).
bool GC_WorkerIdle();
// Waits until the worker is idle (returns at once without a worker).
void GC_WaitForWorker();
// The body of the worker thread (runs until the thread's stop request).
uint32_t GC_WorkerThread(CThread* thread);
// Microseconds the worker's last pass took.
int64_t GC_LastSliceTime();
