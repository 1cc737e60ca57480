// The saved game of a room of 10,000 instances: saving the whole game into
// a buffer and loading it back (parse, check and apply), against a plain
// copy of the same bytes from one buffer into another, all in the same run.
//
// The game is a gamekit-made data file started by the engine's own start-up
// (Vesker_Run in-process, null display): after the loop's first turn the
// room runs with its 10,000 instances, and the bench saves and loads between
// frames, as game_save_buffer and a queued load do.
//
// The instances come from the memory manager's pools, as in the program
// (the global operator new replaced). Times are the main thread's CPU time; reported in ns per instance (the
// median of the repetitions / 10,000):
//   save_ns   Run_SaveGameToBuffer into a grow buffer that already has room;
//   load_ns   Run_QueueLoad + Run_PerformQueuedLoad of those bytes (the
//             running room's instances released, the saved ones made);
//   copy_ns   the saved bytes copied into a second buffer of their size;
//   ratio_save = save / copy, ratio_load = load / copy (target: at most 20);
//   bytes_per_instance, the saved game's size / 10,000.
//
// Figures (one core, six runs interleaved with the build before these
// steps, a machine shared with other builds): load 278-347 ns per instance
// (median 306) before, 211-243 ns (median 232) after, copy 9-12 ns,
// ratio_load 27-33 before and 23-25 after; save 9-11x the copy, as before.
// In a busier sitting: 446-495 ns before, 380-412 ns after. Callgrind gives
// 3,310 instructions per loaded instance before and 3,261 after: the steps
// take cache misses away, not instructions.
//   - The layer element maps' home slots are fetched ahead when the load
//     puts its instances on layers. The hint used to sit in a helper of its
//     own, which the compiler found without effect and dropped: every
//     insertion waited for its slot (then 17% of the load).
//   - The running room's instances leave the layers as one batch: the
//     element maps are made again once from the few elements left instead
//     of two shifting removals per instance (11-14% of the load, most of it
//     the read of the slot after the removed one).
//   - A loaded room's instances enter the container, its object, the id
//     map and the layers in one pass over its lists, which also notes their
//     ids for the shared-id check; the element activation starts each layer
//     past the instance elements put in front of its own elements. The list
//     walks read every instance from memory (10,000 instances are far more
//     than the second-level cache holds): two walks of the instances and
//     one of the instance elements are gone.
//     Figures (one core, six runs interleaved with the build before, load
//     average about 20): load 286-335 ns per instance (median 323) before,
//     265-280 ns (median 276) after, copy 11-13 ns in both; ratio_load
//     25-29 before and 21-25 after; save 11-13x the copy in both. In a
//     busier sitting: 454-513 ns before, 380-436 after. Callgrind: 3,262
//     instructions per loaded instance before, 3,252 after; with a 512 KB
//     last-level cache modelled, 45.6 misses per instance before and 42.3
//     after.
//   - Instructions taken off the load (callgrind, per loaded instance):
//     a loaded number, bool or undefined variable is copied into its cell
//     without the write-target scope (3,252 -> 3,232); the collision tree
//     is emptied in place on the rebuild instead of a new tree taking and
//     clearing a fresh 192 KB page of nodes (-> 3,192); the record reader's
//     fields and the variable list's append take their direct path inline
//     (-> 3,135). Wall (one core, six runs interleaved with the build
//     before, load average about 16, other builds and tests running): load
//     275-324 ns per instance (median 288) before, 260-322 ns (median 284)
//     after, copy 10-13 ns in both, ratio_load 24-29 in both: the 3.6%
//     fewer instructions sit inside the sitting's noise. With a 512 KB
//     last-level cache modelled the misses stay at 42.3 per instance before
//     and 42.5 after: the load's time is still its cache misses.
//   - Instructions and allocations taken off the load (callgrind, per
//     loaded instance, 3,219 before): an object's member map holds its
//     first eight entries itself, one allocation where there were two
//     (-> 3,162); the instance record is not zero-filled before the
//     constructor writes every field (-> 3,117 with the next step's
//     prefetch instructions added); the record's head fields go from the
//     buffer's bytes into the instance without a parsed copy (-> 3,041);
//     a parsed instance that no collision list holds is not taken off them
//     (-> 3,027). The misses modelled rise from 41.6 to 42.9 per instance:
//     the member map and its entries now lie in one 256-byte pool block.
//     Wall-clock still favours it: with the map's own entries turned off
//     (the rest as after), twelve paired runs gave a median load 13% slower.
//     Not seen by callgrind: the detach of the running room's instances
//     fetches their record lines and container slots eight instances
//     ahead, and the container reserve also sizes the young generation's
//     remembered set once. Wall (one core, ten runs interleaved with the
//     build before, load average about 10): load 400-621 ns per instance
//     (median 518) before, 336-586 ns (median 482) after, copy 23-27 ns in
//     both, ratio_load 15.7-25.5 (median 20.7) before and 14.5-23.4 (median
//     19.1) after; twenty more paired runs (load average about 11): median
//     load 12% lower after, median ratio_load 20.4 before and 20.1 after.
//   - The running room's instances leave the object container as one
//     batch: the physics hook runs for each as before, and the set removals
//     wait for the end of the detach, sorted by the top ten bits of their
//     home slot, so the walk over the 786 KB entry array runs one way
//     instead of 10,000 jumps about it (the set slot's prefetch in the
//     detach is gone with them). The saved room's instance records are
//     taken from the instance store under one lock for the whole list (the
//     count is read before the records) instead of one lock per instance.
//     Callgrind, per loaded instance: the container removals' modelled
//     misses 2.1 -> 1.3, the record takes and their lock 123 -> 78
//     instructions; in all 3,027 -> 3,028 instructions (the two 80 KB lists
//     of the batch and the set-aside records are zero-filled by the
//     replaced operator new, ~16 counted instructions of `rep stos`) and
//     42.8 -> 43.0 misses (the new records' lines are all cold now: +0.5).
//     Wall (one core, forty paired runs, load average about 10): median
//     load 3% lower after (after / before in a pair 0.66-2.0); load
//     339-694 ns per instance (median 482) before and 319-724 ns (median
//     482) after in the first twenty pairs, 319-590 ns (median 372) before and 296-732 (median
//     355) after in the second; copy 17-29 ns; ratio_load 14.7-27.8
//     (median 20.0) before and 14.2-28.0 (median 21.2) after in the first,
//     15.1-22.8 (median 15.7) before and 14.6-31.9 (median 15.6) after in
//     the second. Fifteen pairs each earlier in the sitting: median load
//     423 -> 390 ns with the batch alone, 506 -> 348 ns with both: the
//     machine's noise is larger than the steps.
//     Not done: the room's deletion looks its instance elements' instances
//     up by id (Layer_DeactivateElement), and by then the id map holds the
//     loaded instances of the same ids: leaving the running room's
//     instances on its layers until the room is deleted would take the
//     loaded ones off theirs.
//   - The full collection between repetitions releases the old room on the
//     main thread instead of handing it to the collector's worker and
//     waiting. The worker was idle at every timed load (it finished inside
//     GC_CollectAll), so the two threads never ran side by side; but its
//     release wrote the old room's instance records and pool blocks from
//     another core, and the load, which reuses those blocks, fetched each
//     of their lines from that core's cache. Pinned to one core, with the
//     collector on the main thread alone, or with the worker pinned to the
//     main thread's core, the load was fast; pinned to three cores, most
//     runs were slow. Wall (three cores, twelve runs alternating with the
//     build before, load average about 6): load 338-682 ns per instance
//     before (10 of 12 runs with ratio_load over 20; 14.1-34.4), 288-585 ns
//     after (none over 20; 13.7-18.4), copy 18-32 ns in both.
//   - Three cores against one, what is left of the cross-core effect: none
//     found in the timed parts. The bench notes where the repetitions ran
//     (counters main_cpu; moved, the repetitions in which the main thread
//     was seen on another CPU than its first at a phase boundary; others_ms,
//     the CPU time the other threads took over all the repetitions). In 205
//     three-core runs (3,075 repetitions) the main thread never changed CPU
//     within or between the repetitions, with or without a busy loop pinned
//     to one of the three cores (it then settles on another one and stays).
//     The only other thread is the collector's worker (job workers start
//     with the first task; this game has none): 0.08-0.29 ms over the
//     fifteen repetitions, its idle wake every 50 ms, more of them in a
//     slower run. perf (per thread and CPU): the worker's one release is the
//     room's end, after the timed part. strace: no munmap, madvise or brk
//     after the first repetition, so no TLB shootdown reaches the other
//     cores. Nothing in the load goes to a job or to the worker.
//     The slow runs are slow in load_ns (550-720 ns per instance against
//     290-450), copy_ns the same or a little higher (24-29 ns); every
//     repetition of a slow run is slow, and they come in windows of the
//     sitting that hit runs pinned to one core as much: ratio_load over 20
//     in runs interleaved by window (three cores / core 9 / core 8 / core
//     10): 10/40, 4/40; 0/50, 0/50, 1/50; 3/150, 0/150, 1/150; 11/30, 9/30,
//     9/30; 5/30, 3/30; 2/25, 0/25; 5/60, 6/60, 9/60, 4/60. In all, 36 of
//     385 three-core runs (9%) and 46 of 735 one-core runs (6%), the
//     difference mostly from the first window. A second, rarer kind is fast
//     in the copy: in the quietest moments copy_ns falls to 13-14 ns with
//     the load at 265-283 ns, ratio_load 19.4-20.5, on every pinning.
//     What decides the figure is how much of the shared last-level cache the
//     sitting leaves the load (callgrind with a 512 KB cache modelled: 22.5
//     read and 20.4 write misses per loaded instance), not where its threads
//     run.
//     Tried and dropped: the thread cache's pop fetched, for writing, the
//     block the next request of its class would get (the clearing of reused
//     256-byte member maps has 3.7 of the write misses above). Seventy pairs
//     on three cores alternating with the build before: median load 305 ->
//     308 ns and 373 -> 363 ns in two sittings, after / before in a pair
//     median 1.004 (0.55-1.83).
//   - The load's own per-instance work (perf on one pinned core, the
//     steady repetitions, samples of the load split by the function they
//     land in, page faults counted with the function that took them):
//     the young generation's remembered-set insertion alone was ~20% of
//     the load, nearly all of it the read of the home slot. The commit's
//     fetch ahead took the slot's first line only, and a 24-byte entry can
//     end (its hash too) on the next line, where the probe walks on: the
//     line after is fetched as well, for both sets (-> ~3%). Then: a saved
//     record is read into an instance made bound to no object (no object
//     lookup for index -1) and bound from the record without the list work
//     of a rebinding (it was enlisted for collision updates, then taken off
//     them at once); a number variable is written into the staged record in
//     place; the commit and the detach look a layer up only when the id
//     changes from the last instance's (a dynamic layer's last element may
//     take the layer with it: not kept then); the leave batch's key list is
//     reserved at once; the set-aside instance records are fetched for
//     writing four takes ahead, and the lines the commit reads of an
//     instance (collector fields, list link and flags, collision nodes and
//     id, layer id and depth) eight instances before its set slots are.
//     Callgrind, per loaded instance (a steady repetition, 512 KB last
//     level modelled): 2,937 -> 2,712 instructions, 41.6 -> 41.2 misses
//     (the fetches ahead are not modelled). Wall (six alternating pairs,
//     load average 6-8): one core (taskset -c 12) load 292-364 ns per
//     instance (median 330) before, 251-282 ns (median 261) after, copy
//     16-24 ns, ratio_load 14.7-16.4 before and 12.6-14.7 after; two cores
//     (11,12) load 279-378 ns (median 337) before, 243-289 ns (median 273)
//     after, ratio_load 14.8-17.7 before and 12.3-14.9 after; after / before
//     in a pair 0.71-1.04 (median 0.8). In a busier sitting (load average
//     about 12, two cores, the steps without the two last fetches ahead):
//     628-656 ns with ratio_load 21-23.6 before, 338-506 ns with 11.4-16.8
//     after.
//   - A new object's member map is made in a pool block that is not
//     zero-filled: the map's constructor writes every field and the empty
//     mark of each of its eight own entries (160 bytes, three lines), and the
//     fourth line of its 256-byte element, which the clear wrote, is never
//     read. Callgrind, per loaded instance (fifteen loads, 512 KB last level
//     modelled): 2,802 -> 2,750 instructions, last-level write misses 20.2
//     -> 19.3 (read misses 22.35 in both). Wall (one core, 22 alternating
//     pairs, load average 2-7 with a test build running): load 292-532 ns
//     per instance (medians 374 and 361 in two sets) before, 317-512 ns
//     (medians 358 and 355) after, copy 24-34 ns in both, ratio_load
//     11.1-21.2 (median 14.0 in the second set) before, 11.0-19.1 (median
//     12.8) after; after / before in a pair median 0.96. Ten more pairs
//     with the full test suite running (load average about 6): load 355-425
//     ns (median 374) before, 337-471 ns (median 365) after, ratio_load
//     13.7-15.6 (median 14.6) and 12.0-16.4 (median 13.7), pair median
//     0.99: a small gain inside the machine's noise, the misses counted
//     above are what it is kept for.
//     Seen and left (callgrind, inclusive, the fifteen loads): the young
//     remembered set is reserved once, up front, from the saved count
//     (ObjectContainer_Reserve), and the rehashes with their allocations are
//     0.1% of the load's instructions; the layers' element and instance
//     element id maps are sized once for the commit too, but the detach lets
//     their arrays go (ClearFor), so the commit's first insertion allocates
//     and clears each anew (32,768 16-byte slots, 512 KB: the id map
//     insertions are 6.5% of the load's instructions and 17% of its writes,
//     most of them those clears); the collision tree rebuild is 2.4% (its
//     box computation 1.6%).
//   - The running room's detach: the set's batch removal fetches each
//     key's home slot and the line after it eight keys ahead (within a run
//     of its sort the keys jump about a few lines). perf (one core, samples
//     of the load, three runs each): the batch removal 4.4-5.0% -> 4.1-4.5%.
//     The rest of the detach (17-19% of the load) is the walk of the cold
//     old instances: each instance's list link is a miss the walk waits for
//     before it knows the next one, so the fetches ahead only shorten the
//     other lines' misses. Twelve alternating pairs on one core in a busy
//     window: after / before in a pair median 0.97 (0.79-1.15).
//     The layer removal's look-ahead also fetches the id's line of the
//     instance 24 places on, which it read at 16 places on as a miss of its
//     own: after / before in a pair median 0.95 (0.56-1.39) in twelve pairs
//     and 0.98 (0.63-1.71) in sixteen more (one core, load average 1-3),
//     load median 311 -> 301 and 279 -> 268 ns per instance, ratio_load
//     median 13.2 -> 12.5 and 14.1 -> 13.6; perf's share of the detach did
//     not move beyond its run-to-run spread.
//     Tried and not kept: the detach taking the physics step itself when
//     the world's own leaving hook is installed, instead of the hook's call
//     and its test of the object's type for every instance: the hook's
//     share 2.2-2.8% -> 1.9-2.7%, after / before in a pair median 0.99 over
//     ten pairs, too little for a second copy of the hook's step.
//     Tried and not kept: keeping the layers' element id map arrays across
//     the detach. The load parses into a new room, so the maps the commit
//     sizes are the new room's, not the detached one's: their arrays come
//     from the large-block keeper (the old room's freed ones) and are
//     cleared there (31.6M of the fifteen loads' 416M instructions are
//     memset, the two maps' share of it 15.7M). Emptying the old arrays in
//     place instead, run by run from the removed keys (so that a cleared
//     array could be handed on), cost 12.2M instructions and 0.39M
//     last-level read misses of its own for the 20,000 random slots it
//     visits, against the sequential clear's 0.25M write misses: in
//     callgrind (512 KB last level) the load went 415.9M -> 428.3M
//     instructions, read misses 3.35M -> 3.71M, write misses 2.89M ->
//     2.87M, and twelve pinned pairs (one core, load average 4-6) gave
//     after / before a median of 1.10. Dropping the clear would need the
//     old room's arrays known zero, which costs at least as much.
//   - The detach's walk of the old instances, looked at again: the links do
//     not hold it back here. A loaded room's instances lie record after
//     record in the instance store in list order, and the hardware's own
//     fetching streams them. The detach was timed alone in a scratch build
//     (thread CPU time around it): 55-110 ns per instance, 60-67 ns in quiet
//     runs, of a load of 280-500. Callgrind (the detach of the fifteen
//     loads, 512 KB last level modelled): 571 instructions per instance,
//     about 8 modelled read misses: the layer leave 174, the container
//     flush 168 (its set removals 104), the let-go with the physics hook
//     65, the walk itself about 80, the unlink 27, the collision removal 22,
//     the queues 13: at 60 ns for 571 instructions, little of the time is
//     left for waiting on misses. Tried and dropped:
//     . The link line of the record 40 places on, guessed from the store's
//       order (the same slab, or the slab after it in the store's list),
//       fetched ahead of the farthest look-ahead. The guess was right for
//       9,999 of 9,999 links. Detach after / before in a pair median 1.03
//       (14 pairs, one core) and 1.07 (14 pairs, three cores); load 0.99
//       (12 pairs, one core).
//     . The list noted in an array first (a walk of the links alone), then
//       the instances taken out from it with every look-ahead indexed, and
//       the list dropped whole. Instructions 85.6M -> 84.2M for the
//       fifteen detaches (the array's 80 KB is zero-filled by the replaced
//       operator new), modelled read misses 1.22M -> 1.39M (the second pass
//       reads the link lines again). Detach pair median 1.22 (14 pairs, one
//       core), load 1.00 and 1.05 (12 pairs each, one core and three).
//     . The unlink alone replaced by clearing the instance's two links (the
//       list is dropped whole at the end, and nothing the detach calls walks
//       the room's lists): 85.6M -> 81.4M instructions, the same modelled
//       misses. Detach pair median 0.95-1.00 in four sets of 14-16 pairs;
//       load pair medians 0.98-1.06 in eight sets of 12-20 pairs (overall
//       about 1.02, on one, two and three cores): no gain the wall clock
//       shows.
//     . The layer leave left out altogether: the loaded room is as saved
//       (the old room and its layers are deleted before the new room's
//       commit, while the id map is empty; the saved-game tests pass), but
//       the deletion then takes the elements off one by one: load pair
//       median 1.15 (12 pairs, one core).
//     Not tried: walking an array that already exists. At the detach the
//     store's slabs hold the saved room's instances (made by then) beside
//     the running room's, the object container every other collected object
//     and the other rooms' instances, and an instance does not say which
//     room's list holds it; the id map is a table of linked buckets.
//   - The container's batch removal and the slot assignment, in
//     instructions (callgrind, the fifteen loads, 512 KB last level): the
//     set's removals probe and shift with the entry array, mask and
//     capacity held in locals (the stores into the entries may alias the
//     set's fields, which were read again after each), and the batch takes
//     the count down once: ObjectSet_RemoveMany 25.2M -> 18.2M. A new
//     object slot is found by plain forward scans (the wrapping one split
//     in two) and the table's first-use test is inline: GC_AllocObjectSlot
//     16.1M -> 13.5M. The set's insertion holds the array and mask
//     locally too: ObjectSet_Insert (the container's and the young
//     remembered set's) 19.7M -> 18.4M. In all 415.9M -> 405.1M (2,772 ->
//     2,701 per loaded instance); last-level misses unchanged (41.7 per
//     instance). Wall (one core, fifty alternating pairs, load average
//     3-4): load 265-450 ns per instance (median 305) before, 269-443
//     (median 301) after, copy 21-43 ns, ratio_load 9.4-12.7 (median 11.6)
//     and 9.3-16.7 (median 11.7), after / before in a pair median 0.99
//     (0.76-1.46): the steps are a few percent of the load, inside the
//     sitting's spread.
//     Tried and dropped: the batch removal as one sweep over the whole
//     entry array (the kept entries end where the single removals put
//     them: each at its home or right after the entry before it), the keys
//     sorted by home and matched in the walk. 22.0M instructions against
//     25.2M, but the walk's branch on every one of the 32,768 slots (a third
//     live) and the sort cost more than the misses it saves: alone on one
//     core, 10,000 removals took 236-316 us against 167-214 us by key
//     (warm and cold caches), and callgrind's modelled read misses rose
//     172K -> 222K (it reads every line of the 786 KB array).
//     Seen and left: the leave batch's Finish, which makes the old room's
//     element maps again from the elements left on its layers, is ~1,100
//     instructions a load here (no elements stay). Its result is read: the
//     room's deletion takes every element still on a layer out of the maps
//     (Layer_FreeRoomLayers), and the saved rooms before the running one's
//     index are committed before it is deleted, taking elements from the
//     pool its removed entries would still name. Taking the layer removal
//     through an inlined path (the room's layers and the id map reached
//     directly) saved 13 instructions per instance of its 174 (the map
//     lookup and the pool's give stay out of line): not kept.
// Instance records in large pages (a room past about 4,000 instances takes
// its slabs from 2 MiB chunks the system is asked to back with large
// pages), and the id table's node count in each instance: seventeen
// alternating pairs with the build before, one core, nothing else running:
// load 231-316 ns per instance (median 272) against 246-370 (median 276),
// copy 14-29 ns in both, ratio_load 10.8-14.6 against 11.3-18.1 (the high
// ones where the copy ran at 14 ns). In 27 undisturbed runs of the new
// build: ratio_load 10.8-14.6, median 12.0. The figure is bimodal on this
// machine: in stretches when other work on the host or a second bench on
// another core competes for memory, the load runs at 400-530 ns while the
// copy stays at 20-28 ns, and ratio_load is 16-23 (7 of 17 such runs this
// sitting above 20). The load waits on memory: per instance it touches the
// old record it lets go of, the new record, its variable map and cell, the
// object set, layer and id map entries, each a line or more, against the
// 205 bytes the copy streams.
// What the load still spends (perf, share of the load, one core): reading
// the records into new instances ~38% (construction ~12%, the record into
// the instance ~13%, the variable's slot map and cell ~8%, the set-aside
// records ~2%), the commit pass ~28% (the layers ~9%, the container and
// remembered set insertions ~4%, the fetches ahead ~3%, the object lists,
// id map and collision enlisting the rest), taking the old instances off
// the layers and out of the container ~24% (the walk of the cold old
// instances ~8%, the container set's batch removal ~6%, the physics hook's
// step of the container removal ~4%, the layer removals ~5%), the
// collision tree rebuild and its walk of the instances ~7%. The instance
// blocks are reused from the second load on: only the first repetition
// carves fresh pool blocks (the running room's released instances are
// still held while the saved ones are made, so the pools grow once to hold
// both rooms).
#include <benchmark/benchmark.h>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/run_flags.h"
#include "engine/saved_game.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "io/buffer_table.h"
#include "value/buffer.h"
#include "value/gc.h"
#include "world/room.h"

namespace {

constexpr int kInstances = 10000;
constexpr int kRepeats = 15;
constexpr int kFirstId = 100001;

std::vector<uint8_t> BuildRoomGame() {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc("exit.i\n");
  gamekit::CodeBlockDesc create;
  create.name = "gml_Object_obj_thing_Create_0";
  create.listing = "push.d 2\npop.v.d self.hspeed\npush.d 5\npop.v.d self.hp\nexit.i\n";
  desc.code.push_back(create);
  gamekit::ObjectDesc thing;
  thing.name = "obj_thing";
  thing.events = {{0, 0, static_cast<int32_t>(desc.code.size()) - 1}};
  desc.objects.push_back(thing);
  gamekit::RoomDesc& room = desc.rooms.at(0);
  for (int i = 0; i < kInstances; ++i) {
    gamekit::RoomInstanceDesc record;
    record.x = i % 640;
    record.y = (i / 640) * 16 % 480;
    record.object_index = 0;
    record.instance_id = kFirstId + i;
    room.instances.push_back(record);
  }
  desc.header.last_instance_id = kFirstId + kInstances;
  return gamekit::BuildGame(desc).bytes;
}

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ProcessSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> times) {
  if (times.empty()) return -1;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct SaveRun {
  bool ran = false;
  bool all_loaded = true;
  int32_t instances_after = 0;
  size_t bytes = 0;
  std::vector<double> save, load, copy;
  // Where the repetitions ran: CPU time the other threads (the collector's
  // worker, job workers) took while they ran, the CPU the main thread began
  // on, and the repetitions in which it was seen on another one at a phase
  // boundary.
  double other_threads_seconds = 0;
  int moved_repeats = 0;
  int main_cpu = -1;
};

void TimeSaveAndLoad(void* user) {
  auto* run = static_cast<SaveRun*>(user);
  if (run->ran) return;
  run->ran = true;
  const int32_t index = Buffer_Create(1 << 20, BUFFER_KIND_GROW, 1);
  IBuffer* buffer = Buffer_Get(index);
  // A first save grows the buffer to its size; the timed ones write into it.
  Run_SaveGameToBuffer(buffer);
  const int32_t copy_index = Buffer_Create(static_cast<int64_t>(buffer->UsedSize()), BUFFER_KIND_FIXED, 1);
  IBuffer* copy = Buffer_Get(copy_index);
  const double process0 = ProcessSeconds();
  const double main0 = ThreadSeconds();
  for (int r = 0; r < kRepeats; ++r) {
    const int cpu0 = sched_getcpu();
    if (r == 0) run->main_cpu = cpu0;
    buffer->Seek(BUFFER_SEEK_START, 0);
    double t0 = ThreadSeconds();
    Run_SaveGameToBuffer(buffer);
    run->save.push_back(ThreadSeconds() - t0);
    run->bytes = buffer->UsedSize();

    const int cpu1 = sched_getcpu();
    t0 = ThreadSeconds();
    std::memcpy(copy->DataPtr(), buffer->DataPtr(), run->bytes);
    copy->RaiseUsedSize(static_cast<int64_t>(run->bytes));
    run->copy.push_back(ThreadSeconds() - t0);
    benchmark::DoNotOptimize(copy->DataPtr());

    const int cpu2 = sched_getcpu();
    t0 = ThreadSeconds();
    const bool loaded = Run_QueueLoad(copy_index) && Run_PerformQueuedLoad();
    run->load.push_back(ThreadSeconds() - t0);
    const int cpu3 = sched_getcpu();
    run->all_loaded = run->all_loaded && loaded;
    // The released instances go before the next repetition, outside the
    // timed parts, as the collector's steps would free them between frames.
    GC_CollectAll();
    const int cpu4 = sched_getcpu();
    const int first = run->main_cpu;
    if (cpu0 != first || cpu1 != first || cpu2 != first || cpu3 != first || cpu4 != first) ++run->moved_repeats;
  }
  run->other_threads_seconds = (ProcessSeconds() - process0) - (ThreadSeconds() - main0);
  run->instances_after = Run_Room != nullptr ? Run_Room->m_Active.m_count : 0;
  Buffer_Free(copy_index);
  Buffer_Free(index);
  New_Room = kRoomChangeEndGame;
}

void DropLine(const char*) {}

void BM_SaveGame(benchmark::State& state) {
  MemoryManager::Enable();  // the pools on, as the program turns them on at start
  const bench::ScratchDir scratch("vesker_save_game_bench");
  if (!scratch.Ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path& dir = scratch.Path();
  const std::string game = (dir / "room.win").string();
  {
    const std::vector<uint8_t> bytes = BuildRoomGame();
    std::ofstream out(game, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  SaveRun run;
  for (auto _ : state) {
    VeskerRunOptions options;
    options.max_turns = 3;
    options.after_turn = TimeSaveAndLoad;
    options.user = &run;
    const char* argv[] = {"vesker", "-game", game.c_str()};
    Vesker_ResetEngine();
    Console_SetOutputCallback(DropLine);
    Vesker_Run(3, argv, options);
    Console_SetOutputCallback(nullptr);
    Vesker_ResetEngine();
  }
  if (!run.ran || !run.all_loaded || run.instances_after != kInstances) {
    state.SkipWithError("the room did not run, or a load failed");
    return;
  }
  const double save_ns = Median(run.save) * 1e9 / kInstances;
  const double load_ns = Median(run.load) * 1e9 / kInstances;
  const double copy_ns = Median(run.copy) * 1e9 / kInstances;
  state.counters["save_ns"] = save_ns;
  state.counters["load_ns"] = load_ns;
  state.counters["copy_ns"] = copy_ns;
  state.counters["ratio_save"] = save_ns / copy_ns;
  state.counters["ratio_load"] = load_ns / copy_ns;
  state.counters["bytes_per_instance"] = static_cast<double>(run.bytes) / kInstances;
  state.counters["others_ms"] = run.other_threads_seconds * 1e3;
  state.counters["moved"] = run.moved_repeats;
  state.counters["main_cpu"] = run.main_cpu;
}
BENCHMARK(BM_SaveGame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
