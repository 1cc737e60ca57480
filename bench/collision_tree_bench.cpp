// The collision tree against the scans it replaces, in the same run.
//
// BM_TreeQueries: 10,000 instances with 16x16 boxes at random places in a
// 4096x4096 room, entered through the maintenance (Collision_AddInstance),
// and 10,000 queries of 32x32 at random places: the tree's rectangle search
// (Collision_QueryRect, counting only) against a scan of every instance's
// box with the same closed overlap. Both must find the same number of hits.
//   tree_ms, scan_ms  the 10,000 queries (CPU time of this thread, the best
//                     of 5 rounds); ratio = scan / tree (target: at least 20).
//
// BM_TreeMoves: the cost of one move, SetPosition by a few pixels and then
// the update of the dirty boxes (the box recomputed, the entry taken out
// under the previous box and entered again), with 1,000, 10,000 and 100,000
// instances at the same density (16x16 boxes, a room of 4096x4096 per
// 10,000), each size on a fresh population, in two orders:
//   random  one instance after another in a shuffled order, each move
//           followed by its own update;
//   frame   as a frame runs them: every instance moved in creation order
//           (the motion pass over the active list), then one update that
//           consumes the dirty list from its head.
//   move_ns_1k, _10k, _100k   random order, ns per move (best of 5 rounds of
//                     20,000 moves); ratio = 100k / 1k.
//   frame_ns_1k, _10k, _100k  frame order, ns per move (best of 5 rounds of
//                     20,000 moves, at least one whole frame) after 50
//                     settling frames; frame_ratio = 100k / 1k.
//   first_frame_ns_1k, _10k, _100k  frame order, ns per move of the first
//                     frame after the population was entered.
//   pass_ns_1k, _10k, _100k  frame order through the engine's own motion
//                     pass: the population on the active list of a running
//                     room in creation order, each instance's hspeed and
//                     vspeed the frame's move, HandleInstanceMovement and
//                     then the update of the dirty boxes (best of 5 rounds
//                     as above, after 50 settling frames; the speeds are
//                     turned round between frames outside the clock);
//                     pass_ratio = 100k / 1k. pass_motion_ns_* is the
//                     motion pass's own part of the same rounds.
// The target (100k at most 2x 1k) is read on pass_ratio: a move made by an
// instance's speed in the engine's own motion pass, in frame order, is what
// a game pays for; frame_ratio (the same moves made by SetPosition from a
// vector of pointers) is printed beside it. The random order is the worst case for the instance
// records (each move fetches its own record and, as nothing here consumes
// the collision-check list, unlinks two random neighbours from it).
// COLLISION_BENCH_MOVES=1000 (or 10000, 100000) runs one size only, and
// COLLISION_BENCH_ORDER=random (or frame) one order only (frame runs both
// frame figures, pass only the motion pass's).
//
// The bench is fair to the target: every size runs the same back-and-forth
// moves of 3 pixels at the same density, the timed loops hold no random
// numbers and no set-up (populations are built before the clock starts), and
// a move is charged what a game pays for it: SetPosition and the box update
// with its tree update. Every size is timed at the same age: a tree built by
// insertions is reshaped by its first moves (entries settle into other
// leaves, splitting and emptying nodes; at 1k the first frame costs about
// twice a settled one), and without the settling frames the 1k rounds
// (100 frames) were timed settled and the 100k rounds (5 frames) unsettled.
// The first frame is printed beside it.
//
// The frame through the engine's motion pass (pass_ns, this round): the
// SetPosition frame's loop over a vector of pointers is not the engine's,
// which walks the running room's active list (a linked list) in
// HandleInstanceMovement, so the same populations, moves and settling frames
// now also run through that pass. The motion pass now asks the caches for
// the record eight places further on in memory (its walk line and the line
// of its list links): the instance store lays records made one after another
// one after another, so that is most often the instance eight steps on; a
// hint only, nothing is read through it. Measured (Release, the 15-core VM
// at load 2 to 8, pinned to one core; ten rounds, each the old binary's
// frame order, this build's frame order and this build without the
// look-ahead, medians, low..high):
//   SetPosition frame: old build 1k 159.9 ns, 10k 220.7, 100k 329.8
//            (315.9..367.8), ratio 2.08; this build 157.0, 234.2, 341.3
//            (309.9..394.7), ratio 2.12 (the same code: the spread of the
//            runs).
//   pass, without the look-ahead: 1k 167.5 ns (157.7..253.0, disturbed runs
//            among them), 10k 221.9, 100k 352.4 (333.9..364.8), ratio 2.03
//            (1.44..2.29); the motion pass's share 8.7, 10.3, 29.2 ns.
//   pass, with it: 1k 159.8 ns (156.0..170.5), 10k 215.2, 100k 347.9
//            (338.7..383.4), ratio 2.23 (1.99..2.31); the motion pass's
//            share 8.5, 8.9, 25.3 ns (18.5..35.0).
//   The 100k pass alone (twelve alternating pairs, a busier sitting): 375.4
//            ns (351.0..429.2) without, 359.9 (340.1..387.4) with; the
//            motion pass's share 34.0 (29.6..37.2) against 22.9 (19.5..26.9),
//            lower in every pair. Kept.
//   world_bench's step (twenty alternating pairs): step 29.7 ns against 29.2
//            with, ratio_lua 0.786 against 0.780: no worse.
// Also measured (two earlier sittings, ten runs each): the record 4, 8 or 16
// places on: the motion pass's share at 100k 19.2..25.9, 16.7..21.1 and
// 17.2..24.8 ns (without: 24.9..42.4); following the list's links 4 or 8
// steps ahead instead (each step's link read from a line asked for a step
// before): 20.5..25.8 and 23.9..32.1 ns, no better than none. The chain of
// links stays one dependent load a step however far ahead it runs, and the
// processor already runs ahead on it; the hint from the record's place has
// no chain. What holds the target back: the box update as before (the
// motion pass is now about 20 of the 100k move's 340..350 ns, 8 at 1k), and
// the pass's 100k frame costs a few ns more than the SetPosition frame's in
// the same runs (347.9 against 341.3; not explained yet; the order in which
// the speeds are turned round is not it: turned in creation order instead,
// the 100k pass's median was 333.0 ns against 335.4 in six alternating
// pairs, the SetPosition frame 331 in the same runs); pass_ratio 2.0..2.3,
// not met.
// The few ns were the bench's own: making the pass's room record rebuilt the
// tree for the room that ran then (none), which left the population's
// entries out of the new tree with their flags still set, so the first
// frame's box updates each searched the whole tree for an entry it no longer
// held (29 s of the 100k run, nearly all of it outside the clock) and
// entered the instances again in dirty-list order. The pass now starts with
// the room start's rebuild (the instances entered in list order): the 100k
// run takes 2.4 s, and in ten runs (one core, load 2 to 4) the pass's frame
// 1k 154..171 ns (median 159.5), 10k 210..238, 100k 306..373 (median 320.5),
// pass_ratio 1.83..2.34 (median 1.98, six of ten at or under 2), the motion
// pass's share 18..22 ns at 100k and 8..10 at 1k; the SetPosition frame in
// the same runs 100k 309..353 (median 335), frame_ratio 1.43..2.28 (two 1k
// figures disturbed). The target is met in some runs, not reliably.
//
// Instance records in large pages (the round after): past its first 2 MiB
// of slabs the instance store cuts slabs from 2 MiB chunks the system is
// asked to back with large pages (the system's setting here leaves large
// pages to such requests), so the 100k population's records, about 50 MB,
// no longer take an address-translation entry per 4 KiB. Runs of the pass
// alone (one core, nothing else running; a run whose 1k figure is above
// 190 ns or whose 100k figure is above 400 met other work and is left out):
// before, 14 runs, 100k 299..358 ns (median 322), pass_ratio 1.79..2.07
// (median 1.99, 8 of 14 at or under 2); after, 42 runs, 1k 151..178 ns,
// 100k 280..354 (median 310), pass_ratio 1.69..2.31, median 1.87, 39 of 42
// at or under 2. The motion pass's share at 100k is now 12..15 ns (7..10
// at 1k). Six undisturbed whole runs (all orders): pass_ratio 1.82..2.01
// (five of six at or under 1.89), frame_ratio 1.84..2.06, queries 245 and
// 253 times the scan in two of them. With the tree's node
// pages in large pages as well (every page after the first its own 2 MiB
// block, a scratch build): six alternating pairs no better (100k 306..453
// ns against 301..328), as in the round that first tried it. With the
// system set to give every large enough anonymous mapping large pages, the
// build without the chunks did no better than the build with them. A
// profile of the 100k move (cpu-clock samples): the tree's choice in the
// descent 31%, the removal's way up 22%, the dirty-box pipeline 13% (nearly
// all of it on the path fetches' address loads), the insertion's steps
// 11%, splits 6%. The target is met: the pass figure's median is 1.87, a
// run over 2 is about one in fourteen; the SetPosition frame is at about 2.
//
// Where the 100k frame's misses fall (callgrind --cache-sim=yes with the
// last level set to 512 KB, 8-way, the size of one core's L2, so that a miss
// there is a line from the shared cache or from memory; the 100k population
// in frame order, frames 30 to 56, 2.7 million moves; each move's kind
// taken from an earlier run of the same moves and the move replayed through
// a function of its kind). The simulator does not model prefetches, so a
// line is counted where it is first read: the dirty-box pipeline's reads
// stand for the lines it asks for ahead. Lines from beyond L2 per move: 9.8
// read and 3.3 written (1k: 1.3 and 0.2):
//   the pipeline's look-ahead   4.7 read: the record's three lines (about
//            one each) and the parent links of the leaf and of its parent;
//   the removal's way up   1.3 read (the parent's entry line in the slot
//            search 0.9, the child's rectangles for its cover 0.4) and 1.7
//            written (the parent's rectangle line, first touched by the
//            cover's store);
//   the leaf's rectangles, where the removal moves the last entry into the
//            freed slot: 0.9 read, 0.5 written;
//   the insertion's choice (PickBranch, in the descent and in the early
//            choice): 1.5 read, 1.4 of them the line of rectangles 4 and 5,
//            which a node of four branches or fewer does not use (those
//            lanes are dropped) and nothing else on the path reads;
//   the rest of the insertion and the splits: 0.2 read, 0.2 written;
//   the motion pass: 0.9 written (the collision-check list's unlink writes
//            the link of the instance created after the one moved, which no
//            pass has touched yet this frame).
// By kind of move, in the box update (the look-ahead not counted):
//   within its leaf       91.5% of moves, 3.6 read + 2.2 written each, 86%
//                         of the update's lines;
//   into another leaf      4.7%, 6.4 + 3.2;
//   splitting a node       0.9%, 8.4 + 5.6;
//   with a reinsertion     3.0%, 6.7 + 4.2.
// The plain move carries the misses: the other kinds fetch about twice its
// lines but are one move in twelve. Timed apart (a scratch build with the
// thread's clock read around each half of the frame, settled frames, two
// undisturbed runs): the motion pass 7.3..7.4 ns a move at 1k and 22.9..26.8
// at 100k, the box update 147.6..150.7 and 281.2..284.2 (ratio 1.9): the
// motion pass, whose list pushes write the neighbour's link above, adds
// about 17 ns of the 100k move's extra cost. Instructions per move in frame order
// (callgrind): 100k about 2,410 in these frames. The code as it stands (no
// change kept this round), frame order, settled: 1k 150.9..162.0 ns, 100k
// 300..375 ns, median about 322, ratio 1.96..2.41: the target is met in
// some runs, not in most.
//
// Tried this round and not kept (Release, the 15-core VM at load 7 to 10,
// pinned to two cores; whole frame-order runs or runs of the 100k case
// alone, alternating with the unchanged build, a 1k figure above 200 ns
// counted as disturbed):
//   the entry's slot in the leaf kept in the instance's back link (in the
//   low bits of the leaf's address, as a node sits at a 64-byte boundary),
//   so that the removal reads the slot instead of searching the leaf's
//   entries; the removal's move of the last entry into the freed slot and
//   the split rewrite the moved entries' links, the invariant walk checks
//   them. frame 1k 155.6..163.9 ns against 153.1..156.7, 100k 362..501 ns
//   against 316..345 (seven pairs): far slower at 100k. Nearly every move
//   moves another entry of the leaf into the freed slot, and its new slot
//   is a store into that instance's record, which at 100k is in no cache; a
//   store that misses holds the stores behind it, a move makes enough of
//   them to fill the buffer, and the move waits for the fetch. The search
//   it saves reads the leaf line the removal reads anyway. Also found: with
//   the link masked the compiler dropped the pipeline's fetches of the path
//   (21 prefetches left of 39) until they were written out in asm.
//   PickBranch reading rectangles 4 and 5 from the first rectangle line
//   when the node holds four branches or fewer (an offset worked out from
//   the count, no jump): lines from beyond L2 per move 9.8 -> 8.5 (the
//   choice's 1.5 -> 0.3), 20 to 35 more instructions per move at 100k, yet
//   frame 100k median 322.9 ns against 320.6 (eight pairs), the 100k case
//   alone median 322.7 against 325.3 (ten pairs), 1k 153 against 154: no
//   gain that the runs show. The pipeline asks for all three lines of the
//   leaf, its parent and grandparent, and the nodes above are in the shared
//   cache at worst, so the line was not what the move waited for. Also with the
//   pipeline and the early choice asking for two lines of a node instead of
//   three: the 100k case alone median 341.7 against 342.1 (ten pairs).
//   The cover folded over all six slots with a mask on the count (a slot
//   past it leaves the cover as it is; no jump, and no address worked out
//   from the count), rectangles 4 and 5 read from the first line for nodes
//   of four or fewer: frame 1k 198.8..202.3 ns against 152.3..153.9, 100k
//   360..383 against 303..329 (six pairs). The removal's way up is one
//   chain: each level's cover reads the rectangle the level below has just
//   stored, so the cover's latency is paid once a level, and five unions
//   and selects in a row cost far more than the loop's exit guessed wrong
//   (a simple per-jump predictor in callgrind misses that exit about six
//   times a move at 100k, the next jumps about once a move each).
//
// The round before, tried and not kept (Release, the 15-core VM at load 5 to 8,
// pinned to two cores that other builds also ran on, whole frame-order runs
// alternating with the unchanged build, runs with a 1k figure above 200 ns
// counted as disturbed and left out):
//   the removal's way up asking the caches for the parent's two rectangle
//   lines together with its first line (instead of once the slot search has
//   read it), and for the grandparent's three lines one level ahead: 1k
//   median 154..157 ns against 152..153, 100k median 319..328 against
//   311..327, no gain at 100k and a few ns lost at 1k.
//   the dirty-box pipeline asking for the record 5, 6 or 8 entries ahead
//   (the path still 3, 2 and 1 ahead): 100k medians 323..329 ns against
//   326..327 (ten alternating runs at 5 ahead: 326.5 against 326.0), 1k
//   unchanged at 5, 2..4 ns slower at 6 and 8. The record and the path's
//   lower levels already arrive in time; what the 100k move waits for is
//   elsewhere.
//   A move whose new box lies inside its leaf's cover cannot skip the way
//   up and the descent: the move must leave the tree as a removal and a new
//   insertion would, the removal shrinks the covers on the path, and the
//   insertion's choice can fall on a sibling that holds the box at no growth
//   with a smaller area, so the test for the short cut is the descent's own
//   choice at every level.
//
// Tried last and not kept (Release, the 15-core VM at load 9 to 10, pinned
// to two shared cores, whole runs alternating with the build described
// below, three sets of 6 to 8 runs each, their medians): the instances' back
// links in a dense table of the tree, one leaf pointer for each place the
// tree hands out, the place kept in the instance record (where the leaf
// pointer was) and beside each leaf entry in the node's rectangle lines, so
// that splits and reinsertions write the table instead of the instances'
// records. frame 1k 160..161 ns against 152..153, 100k 327..328 against
// 320..330 (the last set 327.6 against 320.0), ratio 2.00..2.04 against
// 2.09..2.15: the ratio only looked better because the 1k frame got slower,
// and the 100k frame was no faster. Instructions per move in frame order
// (callgrind) about 22 more at both sizes (the table's extra load on every
// move and in the dirty-box pipeline, and the places handed out and given
// back). The records a split writes were not what held the 100k case back:
// their stores do not make the move wait, while the table puts one more
// dependent load between the record and the leaf on every move. Also found:
// with the table read inline, the compiler dropped the dirty-box
// pipeline's prefetches of the path (nothing read what they fetched), which
// cost 100k about 50 ns a move (377 ns against 317) until an empty asm kept
// the address alive; the current pipeline keeps them (39 prefetches in the
// loop), so watch for it when that code changes.
//
// Measured the round before (Release, the 15-core VM at load 10 to 12, pinned to
// two cores other jobs also ran on; whole runs alternating with the previous
// build, low..high of the runs whose 1k figure was not disturbed, a 1k round
// above 200 ns counted as disturbed):
//   frame, settled (10 runs each, 7 and 8 undisturbed): 1k 154..169 ns,
//            median 156 (before 161..171, median 164), 10k median 220 (222),
//            100k 317..364 ns, median 335 (322..362, median 348), ratio
//            1.92..2.26, median 2.14 (1.93..2.19, median 2.08). The 1k
//            frame gained more than the 100k frame, so the ratio is no
//            better; the target is met in some runs, not in most.
//   Instructions per move in frame order (callgrind): 1k 1,673, 100k 2,437
//            (before: 1,804, 2,615).
//   queries  tree 3.9..4.0 ms, scan 965..978 ms, ratio 245..247 (before:
//            4.0 ms, 981 ms, 243): met. The collision pass bench: 22.7.
//   What changed: the split's seeds are chosen from all 21 pairs' wastes
//   computed in registers of four, row by row, with one mask of the pairs
//   that waste the most; each next branch of the split from the growths of
//   all seven branches in two registers and a bit mask of the unassigned
//   ones (the tie rule taken from the masks); a split hands its two covers
//   up, folded in slot order without a jump on the group, so the node above
//   no longer folds the two nodes again. The values and choices are the
//   scalar ones bit for bit (the split's rule test holds them).
//   A diagnostic: the frame's motion loop asking the caches for the record
//   eight instances ahead (its first line and the lists' line) cost 100k
//   302..327 ns against 322..337 in four alternating runs, so a prefetch in
//   the walk over the active list would win about 10 ns a move at 100k;
//   the engine's walk is the room's, not SetPosition's (which does not know
//   the next instance), and the bench's instances are on no room list, so
//   it was not kept.
//
// The round before (Release, a 15-core VM at load 6 to 16, pinned to two
// cores that other jobs also ran on; whole runs alternating with the
// previous build, low..high of the runs whose 1k figure was not disturbed):
//   frame, settled (20 runs): 1k 159..168 ns, 10k 217..237 ns, 100k
//            291..362 ns, ratio 1.83..2.26, median 1.96 (before, 22 runs: 1k
//            153..164, 10k 218..243, 100k 317..366 ns, ratio 2.05..2.38,
//            median 2.21). The target is met in most runs, not in all.
//   queries  tree 3.8 ms, scan 995..1,008 ms, ratio 260..263 (before: 3.9 ms,
//            963..979 ms, 245..249): met. The collision pass bench: 15.7..20.5.
//   Instructions per move in frame order (callgrind): 1k 1,804, 100k 2,615
//            (before: 1,773, 2,591).
//   What changed: a split's seeds and each next branch are chosen with
//   masks instead of a jump on every comparison (about one move in 23
//   splits a node, at every size; the jumps the 1k frame has learnt cost
//   the 100k frame about 20 ns a move). The 1k frame pays about 7 ns for
//   the extra instructions.
//   Tried in this round and no better: covers folded over all six slots
//   with the slots past the count read as the last live one (1k 166 ns
//   against 158, 100k 349 against 347); the split's branches put into their
//   nodes without a jump on the group (1k slower, 100k no change); the
//   split's next-branch choice with masks over all seven branches instead
//   of the unassigned ones (1k 162..165 ns); node pages after the first cut
//   from 2 MiB chunks the system backs with large pages (twenty alternating
//   100k runs: median 326 and 341 ns against 319 and 328), so the address
//   translation misses on the nodes are not what holds the 100k case back.
//
// Two rounds before:
// Measured (Release, the 8-core VM at load 16 to 25 from other builds and
// benchmarks, so every figure is noisy and the 100k case the most; whole
// runs alternating with the previous build in the same sitting, pinned to
// one core, low..high):
//   queries  tree 4.2..5.0 ms, scan 908..989 ms, ratio 196..222, 13,988 hits
//            each (before: 4.3..4.5 ms, 900..976 ms, ratio 200..220): met.
//   frame, settled: 1k 117..126 ns, 10k 201..207 ns, 100k 284..334 ns,
//            ratio 2.25..2.68 (before: 121..133, 197..216, 315..323 ns, ratio
//            2.39..2.67). In runs of the 100k case alone, eight alternating
//            with the previous build: 256..299 ns against 270..306. The
//            target is not met.
//   Instructions per move in frame order (callgrind): 1k 1,773, 100k 2,591,
//            ratio 1.46 (before: 1,730, 2,526).
//   The first frame and the random order were not timed again this round
//   (earlier: first frame 1k 150..172, 10k 235..314, 100k 558..579 ns;
//   random order 1k 139..161, 10k 221..296, 100k 840..1,037 ns).
//   What changed: a move whose entry the back link finds takes the
//   insertion's choice in the leaf's parent on the removal's way up, once
//   that parent's covers are final, and asks the caches for the leaf chosen
//   then; the descent takes the choice without choosing again. About one
//   move in nine lands in another leaf (at 100k), which was read cold only
//   once the descent had chosen it. More instructions, a shorter wait.
//   Tried in this round and no better: the same early choice in every node
//   of the way up (1k 168..194 ns against 125..183, 100k slower as well) or
//   in the two lowest (slower at both sizes); covers folded over all six
//   slots with the slots past the count kept at an empty rectangle (no jump
//   on the count; fewer instructions, yet 100k 293..334 ns against
//   279..328); asking the caches for the back links a split or a
//   reinsertion is about to write, and for the free list's next node (no
//   change); the dirty-box pipeline two or four entries a step (no change);
//   branches 4 and 5 of PickBranch as one pair of registers (more
//   instructions than the compiler's transposition). Tried in earlier
//   rounds and no better: fetching the path farther ahead (1 to 8 entries a
//   step, up to 6 levels), also the leaf's siblings and the leaf's other
//   instances; covers without a jump on the count in an earlier form (1k
//   169..182 ns against 132..149); the insertion as a loop; stopping the way
//   up early; 128-byte nodes. A diagnostic: the 100k population created in
//   rows of the room, so that each move's path shares its nodes with the
//   previous move's, cost only about 10% less per move (320..335 ns against
//   341..386), so the caches' misses on the tree's nodes are not the whole
//   gap.
//   Where the time went at 100k (timer samples, the previous build): the
//   removal's way up and PickBranch about a quarter each, the dirty-box
//   pipeline's reads of the records and links and the descent's reads of
//   the children it chose about a sixth each, the splits most of the rest.
//   What holds the ratio back: the 1k frame repeats the same moves, so its
//   jumps are learnt (a shuffled 1k frame cost 154..187 ns against 114..131
//   in an earlier round), the 100k path has eight levels against five, and
//   the splits and reinsertions (about 4% of moves each) reach cold nodes
//   and records. Next: a split's choice of seeds without jumps on the
//   values, and the instances' back links in a dense table of the tree, so
//   that splits and reinsertions write the table instead of the records.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/event_passes.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "support/bench_sprites.h"
#include "world/collision_tree.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"

namespace {

double CpuNow() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A world of n collider instances with 16x16 boxes in a square room.
class Population {
 public:
  Population(int32_t n, float side, uint32_t seed) {
    World_Reset();
    Sprite_Init();
    sprite_ = Bench_AddBoxSprite(16, 16);
    CObjectDef* object = Object_Create(0, "obj_box");
    object->SetCollisionFlag(true);
    object->m_spriteIndex = 0;
    CollisionTree_Reset();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> place(0.0f, side - 16.0f);
    instances_.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      instances_.push_back(std::make_unique<CInstance>(place(rng), place(rng), 100001 + i, 0, false));
      Collision_AddInstance(instances_.back().get());
    }
    Collision_UpdateDirtyBBoxes();
  }
  ~Population() {
    CollisionTree_Free();
    instances_.clear();
    Sprite_Init();
    World_Reset();
  }
  std::vector<std::unique_ptr<CInstance>>& instances() { return instances_; }

 private:
  CSprite* sprite_ = nullptr;
  std::vector<std::unique_ptr<CInstance>> instances_;
};

void BM_TreeQueries(benchmark::State& state) {
  constexpr int32_t kInstances = 10000;
  constexpr int32_t kQueries = 10000;
  constexpr float kSide = 4096.0f;
  Population world(kInstances, kSide, 11);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> place(0.0f, kSide - 32.0f);
  std::vector<CollisionTreeRect> queries;
  for (int32_t i = 0; i < kQueries; ++i) {
    const float x = place(rng), y = place(rng);
    queries.push_back(CollisionTreeRect{x, y, x + 32.0f, y + 32.0f});
  }
  double tree_best = 1e30, scan_best = 1e30;
  int64_t tree_hits = 0, scan_hits = 0;
  for (auto _ : state) {
    for (int32_t round = 0; round < 5; ++round) {
      double t0 = CpuNow();
      int64_t hits = 0;
      for (const CollisionTreeRect& q : queries) hits += Collision_QueryRect(q.minx, q.miny, q.maxx, q.maxy, nullptr, nullptr);
      tree_best = std::min(tree_best, CpuNow() - t0);
      tree_hits = hits;
      t0 = CpuNow();
      hits = 0;
      for (const CollisionTreeRect& q : queries) {
        for (const auto& i : world.instances()) {
          const CollisionTreeRect box =
              CollisionTreeRect_FromBox(i->bbox_left, i->bbox_top, i->bbox_right, i->bbox_bottom);
          hits += CollisionTreeRect_Overlaps(q, box) ? 1 : 0;
        }
      }
      scan_best = std::min(scan_best, CpuNow() - t0);
      scan_hits = hits;
      benchmark::DoNotOptimize(hits);
    }
  }
  if (tree_hits != scan_hits) {
    state.SkipWithError("the tree and the scan found different hits");
    return;
  }
  state.counters["hits"] = static_cast<double>(tree_hits);
  state.counters["tree_ms"] = tree_best * 1e3;
  state.counters["scan_ms"] = scan_best * 1e3;
  state.counters["ratio"] = scan_best / tree_best;
  std::printf("queries: tree %.2f ms, scan %.2f ms, ratio %.1f (hits %lld each)\n", tree_best * 1e3,
              scan_best * 1e3, scan_best / tree_best, static_cast<long long>(tree_hits));
}
BENCHMARK(BM_TreeQueries)->Iterations(1)->Unit(benchmark::kMillisecond);

// Only the size named by COLLISION_BENCH_MOVES (1000, 10000 or 100000) when
// it is set: a profiler then sees one population.
bool SizeWanted(int32_t n) {
  const char* only = std::getenv("COLLISION_BENCH_MOVES");
  return only == nullptr || *only == '\0' || std::atoi(only) == n;
}

// Whether the order named by COLLISION_BENCH_ORDER ("random" or "frame")
// is wanted; both when it is unset.
bool OrderWanted(const char* order) {
  const char* only = std::getenv("COLLISION_BENCH_ORDER");
  return only == nullptr || *only == '\0' || std::strcmp(only, order) == 0;
}

float SideFor(int32_t n) { return 4096.0f * std::sqrt(static_cast<float>(n) / 10000.0f); }

// One move after another in `order`, each followed by the update of the
// dirty boxes; the seconds of the best round.
__attribute__((noinline)) double RandomMoveRounds(const std::vector<CInstance*>& order, int32_t moves) {
  double best = 1e30;
  size_t next = 0;
  for (int32_t round = 0; round < 5; ++round) {
    const double t0 = CpuNow();
    for (int32_t m = 0; m < moves; ++m) {
      CInstance* i = order[next];
      next = next + 1 == order.size() ? 0 : next + 1;
      // Back and forth by 3 pixels, so the population stays put.
      const float dx = (m & 1) != 0 ? 3.0f : -3.0f;
      i->SetPosition(i->x + dx, i->y - dx);
      Collision_UpdateDirtyBBoxes();
    }
    best = std::min(best, CpuNow() - t0);
  }
  return best;
}

// Frames as the engine runs them: every instance moved in creation order
// (the motion pass over the active list), then one update that consumes the
// dirty list from its head. Back and forth by 3 pixels, so the population
// stays put.
class FrameMover {
 public:
  explicit FrameMover(const std::vector<CInstance*>& created) : created_(created) {}
  void Frame() {
    const float dx = (frame_ & 1) != 0 ? 3.0f : -3.0f;
    for (CInstance* i : created_) i->SetPosition(i->x + dx, i->y - dx);
    Collision_UpdateDirtyBBoxes();
    ++frame_;
  }

 private:
  const std::vector<CInstance*>& created_;
  int32_t frame_ = 0;
};

// The seconds of one frame.
__attribute__((noinline)) double TimedFrame(FrameMover* mover) {
  const double t0 = CpuNow();
  mover->Frame();
  return CpuNow() - t0;
}

// The seconds of the best of 5 rounds of `frames` frames.
__attribute__((noinline)) double FrameMoveRounds(FrameMover* mover, int32_t frames) {
  double best = 1e30;
  for (int32_t round = 0; round < 5; ++round) {
    const double t0 = CpuNow();
    for (int32_t f = 0; f < frames; ++f) mover->Frame();
    best = std::min(best, CpuNow() - t0);
  }
  return best;
}

// Frames through the engine's own motion pass: the population on the active
// list of a running room in creation order, each instance with hspeed and
// vspeed of the frame's move, HandleInstanceMovement (x += hspeed,
// y += vspeed, the box marked dirty) and then the update of the dirty boxes.
// The speeds are turned round between frames, outside the clock, in the
// order the box update has just walked the records (the dirty list from its
// head: the last moved first), so that the timed part is the game's frame and
// the records are left in the caches as the frame left them.
class PassMover {
 public:
  explicit PassMover(const std::vector<CInstance*>& created) : created_(created) {
    for (CInstance* i : created_) room_.m_Active.Append(i);
    previous_room_ = Run_Room;
    Run_Room = &room_;
    // Making the room record rebuilt the tree for the room that ran then,
    // which left the population's entries out of the new tree with their
    // flags still set: each first box update would have searched the whole
    // tree for an entry it no longer holds. The room start's rebuild enters
    // the instances again in list order.
    CollisionTree_Rebuild(false);
    SetSpeeds();
  }
  ~PassMover() {
    Run_Room = previous_room_;
    room_.m_Active.Forget();  // the instances are the population's
  }
  PassMover(const PassMover&) = delete;
  PassMover& operator=(const PassMover&) = delete;

  // One frame; adds the seconds of its motion pass and of its box update.
  void Frame(double* motion_s, double* update_s) {
    const double t0 = CpuNow();
    HandleInstanceMovement(false);
    const double t1 = CpuNow();
    Collision_UpdateDirtyBBoxes();
    const double t2 = CpuNow();
    *motion_s += t1 - t0;
    *update_s += t2 - t1;
    ++frame_;
    SetSpeeds();
  }

 private:
  void SetSpeeds() {
    const float dx = (frame_ & 1) != 0 ? 3.0f : -3.0f;
    for (auto i = created_.rbegin(); i != created_.rend(); ++i) {
      (*i)->hspeed = dx;
      (*i)->vspeed = -dx;
    }
  }

  const std::vector<CInstance*>& created_;
  CRoom room_;
  CRoom* previous_room_ = nullptr;
  int32_t frame_ = 0;
};

// The best of 5 rounds of `frames` frames of the motion pass: the seconds of
// the whole frames and of their motion passes (the same round's).
__attribute__((noinline)) void PassMoveRounds(PassMover* mover, int32_t frames, double* best_s,
                                              double* best_motion_s) {
  *best_s = 1e30;
  for (int32_t round = 0; round < 5; ++round) {
    double motion = 0.0, update = 0.0;
    for (int32_t f = 0; f < frames; ++f) mover->Frame(&motion, &update);
    if (motion + update < *best_s) {
      *best_s = motion + update;
      *best_motion_s = motion;
    }
  }
}

struct MoveCosts {
  double random_ns = 0.0;
  double frame_ns = 0.0;
  double first_frame_ns = 0.0;
  double pass_ns = 0.0;
  double pass_motion_ns = 0.0;
  int32_t depth = 0;
};

// ns per move with n instances, in both orders (each on a fresh population).
MoveCosts MoveCost(int32_t n) {
  MoveCosts cost;
  if (!SizeWanted(n)) return cost;
  constexpr int32_t kMoves = 20000;
  // Frames every population runs before the timed rounds: the tree a
  // population was entered into by insertions is still reshaped by its first
  // moves (entries settle into other leaves, splitting and emptying nodes),
  // and every size is timed at the same age, kSettleFrames moves per instance.
  constexpr int32_t kSettleFrames = 50;
  if (OrderWanted("random")) {
    Population world(n, SideFor(n), 3);
    std::vector<CInstance*> order;
    for (const auto& i : world.instances()) order.push_back(i.get());
    std::mt19937 rng(9);
    std::shuffle(order.begin(), order.end(), rng);
    cost.random_ns = RandomMoveRounds(order, kMoves) * 1e9 / kMoves;
    cost.depth = Collision_TreeDepth();
  }
  if (OrderWanted("frame")) {
    Population world(n, SideFor(n), 3);
    std::vector<CInstance*> created;
    for (const auto& i : world.instances()) created.push_back(i.get());
    FrameMover mover(created);
    cost.first_frame_ns = TimedFrame(&mover) * 1e9 / n;
    for (int32_t f = 1; f < kSettleFrames; ++f) mover.Frame();
    const int32_t frames = std::max<int32_t>(1, kMoves / n);
    cost.frame_ns = FrameMoveRounds(&mover, frames) * 1e9 / (static_cast<double>(frames) * n);
  }
  if (OrderWanted("frame") || OrderWanted("pass")) {
    Population world(n, SideFor(n), 3);
    std::vector<CInstance*> created;
    for (const auto& i : world.instances()) created.push_back(i.get());
    PassMover mover(created);
    double motion = 0.0, update = 0.0;
    for (int32_t f = 0; f < kSettleFrames; ++f) mover.Frame(&motion, &update);
    const int32_t frames = std::max<int32_t>(1, kMoves / n);
    double best = 0.0, best_motion = 0.0;
    PassMoveRounds(&mover, frames, &best, &best_motion);
    const double moves = static_cast<double>(frames) * n;
    cost.pass_ns = best * 1e9 / moves;
    cost.pass_motion_ns = best_motion * 1e9 / moves;
  }
  return cost;
}

double Ratio(double a, double b) { return b > 0.0 ? a / b : 0.0; }

// Sets the counters `<name>_1k`, `_10k` and `_100k` (and `ratio_name`, the
// 100k / 1k ratio, when given) and prints them on a line headed `label`.
void ReportSizes(benchmark::State& state, const char* name, const char* ratio_name, const char* label, double s,
                 double m, double l) {
  const std::string prefix(name);
  state.counters[prefix + "_1k"] = s;
  state.counters[prefix + "_10k"] = m;
  state.counters[prefix + "_100k"] = l;
  if (ratio_name != nullptr) state.counters[ratio_name] = Ratio(l, s);
  std::printf("moves, %s 1k %.1f ns, 10k %.1f ns, 100k %.1f ns, ratio 100k/1k %.2f\n", label, s, m, l, Ratio(l, s));
}

void BM_TreeMoves(benchmark::State& state) {
  MoveCosts small, medium, large;
  for (auto _ : state) {
    small = MoveCost(1000);
    medium = MoveCost(10000);
    large = MoveCost(100000);
  }
  ReportSizes(state, "move_ns", "ratio", "random order:", small.random_ns, medium.random_ns, large.random_ns);
  ReportSizes(state, "frame_ns", "frame_ratio", "frame order: ", small.frame_ns, medium.frame_ns, large.frame_ns);
  ReportSizes(state, "first_frame_ns", nullptr, "first frame: ", small.first_frame_ns, medium.first_frame_ns,
              large.first_frame_ns);
  ReportSizes(state, "pass_ns", "pass_ratio", "motion pass: ", small.pass_ns, medium.pass_ns, large.pass_ns);
  state.counters["pass_motion_ns_1k"] = small.pass_motion_ns;
  state.counters["pass_motion_ns_10k"] = medium.pass_motion_ns;
  state.counters["pass_motion_ns_100k"] = large.pass_motion_ns;
  std::printf("  of which the pass: 1k %.1f ns, 10k %.1f ns, 100k %.1f ns\n", small.pass_motion_ns,
              medium.pass_motion_ns, large.pass_motion_ns);
  std::printf("tree depth (leaves at 0): 1k %d, 10k %d, 100k %d\n", small.depth, medium.depth, large.depth);
}
BENCHMARK(BM_TreeMoves)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
