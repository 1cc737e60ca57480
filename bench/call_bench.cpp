// Script calls and string concatenation: the interpreter against Lua 5.4,
// LuaJIT's interpreter (luajit -joff) and native C++ on the same programs,
// measured in the same run.
//
//   fib          a recursive fib(25) (242,785 calls), as a script that calls
//                itself by function id:
//                  fib(n) = n < 2 ? n : fib(n - 2) + fib(n - 1)
//                BM_Fib reads the argument through the built-in variable
//                argument0, BM_FibArgumentSlot from its slot (push.v argslot)
//   fib(30)      BM_Fib30 and BM_Fib30ArgumentSlot: the same scripts on
//                fib(30) (2,692,537 calls), each side's ratio printed as for
//                fib(25). First run (GCC Release, pinned to one core, load
//                13-15): fib(30) 86.8 ms against luajit -joff 54.8 ms,
//                ratio_luajit_cpu 1.58 (fib(25) 1.58 in the same run); the
//                slot form 76.8 against 50.0 ms, 1.54 (fib(25) 1.43)
//   concat       a loop that builds a 20,000-character string by adding "x"
//                to it one at a time (s = s + "x": a new string every turn,
//                as script strings are immutable)
//   method loop  BM_MethodCallLoop: 10^6 calls o.m(1) of a struct's method
//                that adds its argument to a member (self.v = self.v + a).
//                The bytecode makes o with the struct-literal built-in and m
//                with "method" (a script bound to o, no locals: flag 4), and
//                lays each call out as the compiler lays out o.m(1): the
//                argument, o as the self value, the method read from o
//                (push.v stacktop.m on a copy of o), call.v. Lua: local o =
//                {v = 0}; function o:m(a) self.v = self.v + a end, and
//                o:m(1) in the loop. Checked: o.v = 10^6.
//   four args    BM_FourArgumentCallLoop: s = s + f(1, 2, 3, 4) 10^6 times,
//                f returning a + b + c + d read from its argument slots
//                (push.v argslot.#N), no locals (flag 4) as fib. Lua: local
//                function f(a, b, c, d) return a + b + c + d end. Checked:
//                s = 10^7.
//                Both loops count a local in a while loop, in Lua as in the
//                bytecode (the compiler's form of a for loop), and make
//                their struct or sum afresh in every run.
//
// Lua runs the same program in the lua5.4 and luajit binaries (popen; luajit
// with -joff, its interpreter alone): the script times itself with os.clock
// over the same number of runs and prints the mean. When a binary is missing
// the bench says so and leaves its ratio out.
//
// Reported per program: the mean time of one run of each form (interp_ms,
// lua_ms, luajit_ms, native_ms where there is a native form) and the ratios
// interp / lua, interp / luajit and interp / native (below 1: the
// interpreter is faster); interp_cpu_ms, ratio_lua_cpu and ratio_luajit_cpu
// are the same by the process's CPU time, the clock the Lua scripts' own
// os.clock reads (on a busy machine the wall time also counts the time the
// process waited for a core, the Lua figures never do).
//
// The memory manager's pools are on, as the program turns them on at start,
// and the built-in table is the program's (every family registered).
//
// Targets: fib, the method loop and the four-argument loop in less time
// than Lua, concat no slower than Lua. Measured (Release, an 8-core EPYC VM
// shared with other engineers' builds and test runs, load average 2 to 12:
// wall times vary by up to 2x with the load, so each figure is a range or
// the best of interleaved runs; the instruction counts are callgrind's, per
// call or loop turn, and do not vary):
//   fib          interp 5.4 ms, Lua 4.6 ms, luajit 3.0 ms on the quietest
//                run: ratio_lua 1.17, ratio_luajit 1.79. Not met. 368
//                instructions per call (468 before the argument0 read ran as
//                one op with the loop test, the int op or the return after
//                it, 372 before the inline call and return dropped their
//                null tests of the running frame; Lua 5.4: 252, luajit
//                -joff: 121).
//   fib (slot)   interp 5.4-6.0 ms, Lua 3.8-4.6 ms: ratio_lua 1.2-1.4,
//                ratio_luajit 1.9. Not met. 332 instructions per call (424
//                before the same runs of an argument slot, 344 before the
//                inline call and return dropped their null tests of the
//                running frame and the exception test after a return that
//                released nothing); best of six
//                interleaved runs against that build 7.0 -> 6.0 ms. The call
//                and return are still about 95 and 100 instructions: the
//                frame's nine fields, the context's and the argument
//                globals' copies of the argument base and count, the caller's
//                frame as a distance from the block's top, the arguments'
//                release. Later: 327 with the argument count and base read
//                through the running context (no argument globals switched
//                per call) and the caller's frame linked by its distance
//                from the callee's (330 before, by callgrind on the same
//                machine), 329 once calls keep the caller's local cells.
//   concat       interp 7.8 ms, Lua 9.7 ms, luajit 18.0 ms: ratio_lua 0.80.
//                Later, on a 15-core VM (one core, 30 runs): ratio_lua
//                0.72/1.15/1.56 (min/median/max), interp 11.2 ms, Lua
//                9.4 ms, the native loop 8.9 ms; the join measured both
//                texts with strlen, one more read of the growing text
//                each turn. With the records' stored lengths, 8 runs of
//                each build alternating: interp 11.8 -> 10.4 ms (medians),
//                ratio_lua 1.14 -> 0.96 (0.83-1.00), and 15 more: 12.4 ->
//                10.0 ms (pairs' quotient 0.79), ratio_lua 1.28 -> 0.95
//                (0.81-1.23); Lua's own time varies 8.6-12.1 ms from run
//                to run, the native loop 8.7-9.1 ms.
//   method loop  interp 60-88 ms, Lua 25-50 ms, luajit 19 ms: ratio_lua
//                2.2-2.5, ratio_luajit 3.4. Not met. 892 instructions per
//                loop turn (1,146 before the loop's runs, the cached local
//                cells, the member reads' home-slot probe and the struct
//                copies without barrier calls; 944 before the write-target
//                test and the bound self were read inline, without calls;
//                Lua 5.4: 508, luajit -joff:
//                233), but the best of six interleaved runs did not move
//                (60.9 -> 60.2 ms): the turn is bound by something other than
//                its instruction count (callgrind's branch model counts 4
//                mispredicted indirect jumps a turn). 824 (888 before) once
//                an inline call of code without local forms, and its
//                return, keep the caller's local cells (the loop's two
//                locals are no longer found again by hash every turn); the
//                two member reads and the member write, each a hash probe
//                of the struct's map, are now the largest part.
//   four args    interp 36-43 ms, Lua 25 ms, luajit 17 ms: ratio_lua 1.45-1.7,
//                ratio_luajit 2.1. Not met. 809-817 instructions per loop
//                turn (1,062 before; Lua 5.4: 513, luajit -joff: 230; the
//                count moves by a few instructions with the layout of the
//                loop function from one build to the next); best of six
//                interleaved runs 54.4 -> 42.7 ms. 752 (807 before) once the
//                calls keep the caller's local cells, as in the method loop.
//   Later, with the frame holding the running function's own state (its
//   code, self, other, locals, argument count: a call writes the callee's
//   frame and the context's frame pointer, a return switches the pointer
//   back), the inline call entering from the code record rather than
//   through the context's pc, the instance built-in count read where the
//   inline forms use it (the compiler had loaded it ahead at every
//   dispatch) and the member forms' home-slot probe always inline, by
//   callgrind on the same machine: fib (slot) 329 -> 296 instructions per
//   call, the method loop 824 -> 765 and the four-argument loop 752 -> 694
//   per turn (Lua 5.4: 252, 508, 513). Wall times under a load average of
//   18-22 were not comparable (interleaved runs of both builds swung by 2x).
//   Later, by callgrind on the same machine: the inline return leaving the
//   context's pc and instruction index to the loop (stored only before a
//   release, which runs out of line), fib (slot) 296 -> 290, the method loop
//   765 -> 758, the four-argument loop 694 -> 681; the member forms given an
//   op for each scope when the op table finds their operand in the inline
//   form, the method loop 758 -> 730 (fib 296 and the four-argument loop 701,
//   which run no member form: the compiler's register choice in the loop
//   function moved); the label table's address held in a register at every
//   dispatch: fib (slot) 292.5, fib (argument0) 324.5 (327 at the start),
//   the method loop 723, the four-argument loop 688. Wall times under a load
//   average of 26-35 were not comparable: interp_ms (wall) ran 3-4x the
//   process's CPU time, while Lua's os.clock counts CPU time.
//   Later, by callgrind on the same machine (fib (argument0), fib (slot),
//   the method loop, the four-argument loop): 324.6, 292.6, 723.1, 688.1 at
//   the start; the inline branches finding their target's op in the word
//   beside the op table rather than through the index map, fib (slot)
//   291.1; call.i entering its callee from its call site (the callee's
//   code, entry and flags, kept while the code epoch stands) rather than
//   through the script table and the callee's records, 311.1, 278.1, 721.1,
//   673.1; the inline call of flag-4 code and the inline return leaving the
//   loop's saved stack pointer alone (stored only before what can throw:
//   the locals' allocation, a release), 307.1, 274.1, 719.1, 669.1 (Lua
//   5.4: 252, 252, 508, 513). Tried and dropped, each worse: a call site for
//   call.v too (keyed by the method's script: the method loop 721.1 ->
//   726.1), the caller's frame read once at the inline call and return
//   (278.1 -> 279.1, 673.1 -> 674.1: the values spilled). Timed under a
//   load average of 17-20, by CPU time (ratio_lua_cpu: interp_cpu_ms
//   against os.clock), four interleaved runs of each build, before ->
//   after: fib (argument0) 0.91-1.89 -> 0.93-1.30, fib (slot) 0.70-1.08 ->
//   0.65-1.22, the method loop 1.46-2.10 -> 1.36-2.74, the four-argument
//   loop 0.92-1.94 -> 0.96-1.46 (one build's runs swung by up to 2x, so
//   these are not a measurement of the change; the instruction counts are).
//   Later, by callgrind on the same machine (the same four): the frame
//   keeping the number of the caller's instruction at its return pc, so
//   the inline return no longer finds it through the caller's index map
//   (call.v storing it after its checks, where the loop holds it: passed
//   into the checks, the method loop went 719.1 -> 722.1), 307.0 -> 304.0,
//   274.0 -> 272.0, 719.1 -> 715.1, 669.1 -> 665.1 (the frame is 8 bytes
//   larger: 72).
//   Later, looking for stalls rather than instructions (perf samples
//   against callgrind's counts per block; the turn runs at a high rate of
//   instructions per cycle, so a stalled load costs more than a dozen
//   instructions): dup.v gathered the value it copies in memory from its
//   fields and read it back 16 bytes wide, which no store forwards (a
//   stall in every turn of the method loop); it now copies field by field.
//   Then: call.v enters its callee from the code it found rather than from
//   the frame it has just written; the frame keeps its caller's op table
//   and bytecode (88 bytes), so the inline return switches back without the
//   chain of loads through the caller's frame, code record and buffer; a
//   sum of argument slots runs on to the next argument's add, and hands the
//   sum to a ret.v or a pop.v.v self.x after it, as add.v.v does to a ret.v
//   after it, without reading it back from the stack. By callgrind on the
//   same machine (fib (argument0), fib (slot), the method loop, the
//   four-argument loop): 304.0 -> 299.0, 272.0 -> 265.0, 715.1 -> 700.1,
//   665.1 -> 654.1 (Lua 5.4: 252, 252, 508, 513). Timed by CPU time under a
//   load average of 22-24 (wall times ran 2-5x the CPU time and are not
//   comparable), five interleaved runs of the build before and after,
//   median interp_cpu_ms (Lua's os.clock in the same runs): fib 3.85 ->
//   3.66 (3.70-3.73): ratio_lua_cpu 1.04 -> 0.98; fib (slot) 3.42 -> 3.23
//   (3.67-3.82): 0.93 -> 0.85; the method loop 50.6 -> 33.0 (25.3-25.8):
//   2.0 -> 1.30; the four-argument loop 33.2 -> 27.8 (25.1-25.4): 1.31 ->
//   1.11. Of that, dup.v alone took the method loop from 54-61 to 38-42 ms
//   (min and median of six interleaved runs). Tried and dropped: every item
//   write as two 8-byte words (the flags and kind joined), so that any
//   narrower read is forwarded: +5 instructions a turn and slower (method
//   loop 38.4 -> 45.1 ms, min of six). Not met: the method and the
//   four-argument loops. What holds them back: the method loop's three
//   hash probes (o.m, self.v twice) and call.v's checks (the method's kind
//   and type, its members, the bound self, the code's entry) with a frame
//   of eleven fields written per call; the four-argument loop's four
//   argument pushes and the call's frame. Next: a call site for call.v
//   keyed by the method object (tried before keyed by its script and
//   dropped; keyed by the object it would skip the type and member
//   checks), and member reads that remember the slot map entry they found.
//   Later: o.m(a) as the compiler lays it out (dup.v 0, push.v stacktop.m,
//   call.v) runs as one op that reads the member into the callee's slot and
//   enters the method from the struct and method at hand (no copy of the
//   struct pushed, no member value read back); the inline return leaves
//   arguments without references as they are (their slots lie below the
//   result) and hands its value straight to a popz.v or add.v.v after the
//   call. By callgrind on the same machine, the whole bench process per
//   loop turn: the method loop 703 -> 652, the four-argument loop 657 ->
//   648 (Lua 5.4: 508, 513); fib's process totals rose 788 -> 805 M
//   (argument0) and 706 -> 729 M (slot), about 7 and 9 instructions a call,
//   with no change in the ops fib runs besides the return's two tests: the
//   loop function's register choice moved (taking out the popz.v hand-off
//   alone made every figure worse, fib 805 -> 819 M). Ten interleaved runs
//   of both builds under a load average of 14, medians: the method loop
//   74.3 -> 66.8 ms wall, CPU time 54.3 -> 50.5 ms (ratio_lua_cpu 1.21 ->
//   1.20: Lua's own times swung as much); the four-argument loop CPU 40.8
//   -> 39.0 ms (ratio_lua_cpu 0.91 -> 0.89). Not met by wall time under
//   that load. Next: member writes that reuse the cell the read before them
//   found (self.v = self.v + a probes self's map twice), and a smaller frame.
//   Later: self.x = self.x + a (push.v self.x, push.v argslot, add.v.v,
//   pop.v.v self.x) runs as one step on the cell the read finds when the
//   cell and the argument hold numbers: one probe of self's map instead of
//   two, and no dispatch between the four. By callgrind, the whole bench
//   process per loop turn: the method loop 557.2 -> 481.2 (its start alone
//   is 2.7), the four-argument loop 553.2 and fib's totals (817.6 M, 739.9 M)
//   unchanged. Pinned to one core (taskset), four interleaved runs of both
//   builds in one sitting (a slow spell of the VM): the method loop
//   36.2-41.0 -> 32.3-40.2 ms against Lua 40.7-45.1 ms, ratio_lua
//   0.89-0.94 -> 0.77-0.91; in a fast spell before it, one pair: 31.3 ms
//   (Lua 26.0, 1.20) -> 30.2 ms (Lua 27.7, 1.09). The four-argument loop,
//   whose ops did not change, 0.77-0.80 -> 0.82-0.86 in the slow spell and
//   0.97 in the fast one: it still runs about 553 instructions a turn
//   against Lua's 513, of which the four int pushes are about 96 (each
//   decodes its form and makes its own stack test) and the return's scan of
//   the arguments for references about 30.
//   Later: two or more int pushes each followed by conv.i.v run as one op
//   that pushes their numbers from a table made with the op table (one stack
//   test for the run); the reads of argument0 .. argument15 find their rows
//   by a mask the built-in table keeps with its rows, rather than looking up
//   the row and its getter on every read; a set-and-branch run (a push, an
//   int push, set.i.v, bt or bf) decides from a test site made with the op
//   table (the int as a number, the comparison, both ways on) and decodes
//   none of its instructions. By callgrind, the whole bench process (fib
//   (argument0) and fib (slot) in M, the loops per turn), before -> after
//   the three steps in turn: fib 815.2 -> 817.6 -> 766.7 -> 725.4, fib
//   (slot) 739.9 -> 739.9 -> 739.9 -> 696.2, the method loop 480.2 -> 483.2
//   -> 482.2 -> 483.2, the four-argument loop 554.2 -> 504.2 -> 503.2 ->
//   504.2 (the method loop runs none of the three: its 3 is the loop
//   function's register choice). The loop function alone per call or turn:
//   fib 310.0 -> 273.0, fib (slot) 279.0 -> 261.0, the method loop 477.1 ->
//   480.1, the four-argument loop 551.1 -> 501.1 (Lua 5.4 by callgrind on
//   the same programs: 252, 252, 508, 513). Tried and dropped: the loop
//   function built without GCC's straight-line vectorizer (which writes the
//   frame's neighbouring fields through a spill and a 16-byte load back):
//   every figure worse, fib 725.4 -> 742.4 M, the method loop 483.2 ->
//   490.2, the four-argument loop 504.2 -> 520.2. Timed pinned to one core,
//   four interleaved runs of the build before and after under a load
//   average of 22-27 with every core busy (wall times 1.3-4x the CPU time),
//   medians before -> after: fib interp_cpu_ms 4.69 -> 3.86 (Lua 4.34,
//   3.92: ratio_lua_cpu 1.07 -> 0.99), fib (slot) 3.49 -> 3.61 (0.85 ->
//   0.84), the method loop 32.7 -> 29.9 (1.06 -> 1.09), the four-argument
//   loop 27.5 -> 27.8 (0.95 -> 1.04); ratio_lua by wall time 1.2-2.7 in
//   both builds: not a measurement of the change. Not met by wall time under
//   that load. What holds the figures back: the call and return (about 75
//   and 65 instructions: the frame's twelve fields, the return's static-link
//   test through the code record, the argument scan, the registers switched
//   back); in the method loop the member call's checks of the method object
//   and the dependent loads from the struct's map to the callee's tables.
//   Then the member call takes the method from the member's cell rather
//   than reading it back from the slot its copy has just written: the
//   method loop 483.2 -> 480.2 per turn (the four-argument loop 505.2, fib
//   725.4 and 696.2 M: no change in what they run). Pinned, in a quieter
//   sitting (load average 7-9), interleaved runs of the build before the
//   three steps and after all four: in a slow spell of the VM (Lua 42-49 ms),
//   five pairs, the method loop 34.0-36.7 -> 33.6-36.1 ms (ratio_lua
//   0.77-0.83 -> 0.77-0.81), the four-argument loop 39.0-42.6 -> 33.5-39.5
//   ms (0.81-0.89 -> 0.72-0.81); with the first three steps in a fast spell
//   (Lua 26-31 ms), four pairs: fib ratio_lua 0.92-0.94 -> 0.90-0.97, fib
//   (slot) 0.92-1.07 -> 0.82-1.14, the method loop 1.09-1.14 -> 1.01-1.24,
//   the four-argument loop 0.89-1.32 -> 1.00-1.08; in the slow spell
//   before it, four pairs: fib 0.90-1.07 -> 0.92-0.95, fib (slot)
//   0.87-1.01 -> 0.84-1.25. Not met in the fast spell: the method and the
//   four-argument loops, and fib not by a clear margin.
//   Later: the frame keeps what its return must undo besides the arguments
//   as one word (locals borrowed, try records pushed, self's static link
//   saved), so that the inline return makes one test of it rather than
//   reading the try record and going through the code record for its
//   static flag; the inline return tests up to four arguments for
//   references without a loop (each kind's bit of the reference kinds'
//   mask gathered into one word); a run of argument-slot adds stores its
//   sum once, when the run stops. By callgrind, the loop function per call
//   or turn (fib (argument0), fib (slot), the method loop, the
//   four-argument loop), the three steps in turn: 273.0 -> 267.5 -> 264.5
//   -> 264.5, 261.0 -> 254.5 -> 251.5 -> 250.5, 477.1 -> 470.1 -> 469.1 ->
//   469.1, 501.1 -> 495.1 -> 482.1 -> 471.1 (Lua 5.4 by callgrind on the
//   same programs, measured in the same sitting: 252.0, 252.0, 508.0,
//   513.0). Tried and dropped: a site for the member call keyed by the
//   method object, its type (vtable pointer) and its script, holding the
//   code and its tables (the method loop 469.1 -> 467.1 with its entry
//   inline, 526.8 for the whole process with it out of line, while fib went
//   264.5 -> 266.5, fib (slot) 251.5 -> 254.5 and the four-argument loop
//   482.1 -> 486.1 with the loop function's register choice; two
//   interleaved pinned pairs in a fast spell had the method loop's CPU time
//   27.0-27.6 -> 29.1-29.4 ms; on top of the third step 469.1 -> 470.1);
//   the caller's frame and other read
//   once before the callee's frame is written (+2 to +4 on every figure);
//   the argument test as one loop over all arguments (+3 to +10). Timed
//   pinned to one core, five interleaved runs of the build before the
//   three steps and after them with every core busy (load average 16-20,
//   wall times 1.2-2x the CPU time, so only the CPU times compare), median
//   ratio_lua_cpu before -> after: fib 0.89 -> 0.87, fib (slot) 0.85 ->
//   0.82, the method loop 1.06 -> 1.00, the four-argument loop 1.00 ->
//   0.95. Not met with a clear margin: the method loop, and by wall time
//   none could be judged in that sitting. What holds them back: the member
//   call (about 150 instructions a turn: the hash probe of o.m, the method
//   object's checks, the frame's twelve stores) and the self.x = self.x + a
//   step's own probe (about 75), with the values the loop function spills
//   around them; the call and return still write and read the frame through
//   the context's frame pointer.
//   Then self.x = self.x + a as one step leaves the dead item below the
//   stack pointer unwritten (two stores a turn): the method loop 469.1 ->
//   467.1 per turn, the others unchanged (264.5, 250.5, 471.1). Five more
//   interleaved pinned runs of the build before the four steps and after
//   them, in the same busy sitting (Lua's own times swung 24-38 ms within
//   it, so the ratios swung with them), median interp_cpu_ms before ->
//   after: fib 4.47 -> 3.30, fib (slot) 3.99 -> 3.36, the method loop 29.1
//   -> 28.1, the four-argument loop 25.9 -> 28.1: not a measurement of the
//   change; the instruction counts are.
//   Then the member call tells a method object by a flag that only the
//   CMethod constructor sets, rather than by its type info (the vtable, the
//   type-info record and its name: three dependent loads), and so does
//   Method_From: the method loop 467.1 -> 462.1 per turn, the others
//   unchanged (264.5, 250.5, 471.1). Pinned to one core, interleaved runs
//   of the build before and after under a load average of 15-16 (wall
//   times about 2x the CPU time, so only the CPU times compare), median
//   interp_cpu_ms before -> after, Lua's os.clock in the same runs: five
//   pairs, fib 5.68 -> 5.75 (6.10, 6.38: ratio_lua_cpu 0.92 -> 0.91), fib
//   (slot) 5.51 -> 5.42 (0.88 -> 0.84), the method loop 40.09 -> 40.62
//   (0.81 -> 0.83), the four-argument loop 39.60 -> 39.36 (0.76 -> 0.76);
//   eight more pairs of the method loop alone, 41.70 -> 41.21 (min 40.30
//   -> 38.99; Lua 50.65, 49.20: 0.82 -> 0.83). By CPU time every program
//   runs below Lua in that sitting, within the noise of the change. What
//   holds the method loop back: the hash probe of o.m, the member call's
//   other checks and the frame's twelve stores, with the values the loop
//   function spills around them.
//   Later, by callgrind on the same machine, the loop function per call or
//   turn (fib (argument0), fib (slot), the method loop, the four-argument
//   loop), 262.5, 248.5, 461.1, 465.1 at the start, each step in turn: the
//   call leaving the frame's try-record field alone (read only where the
//   return state says a record was pushed) and the member call taking the
//   method from a member cell that holds a struct value (the method test
//   rules out a property), writing the callee's slot only before it makes
//   the callee's locals, and making those out of line: 261.5, 247.5, 447.1,
//   465.1; the member forms' slot-map search past the home slot out of line
//   (the loop kept its values live, spilled, around every home-slot probe):
//   257.5, 243.5, 426.1, 460.1; the inline return testing one argument, and
//   four, for references without the count's jump table: 252.5, 238.5,
//   421.1, 459.1; the member call testing only the struct's slot against
//   the running function's part of the stack (the callee's slot below it
//   lies in the stack whenever the frame finds room): 252.5, 238.5, 417.1,
//   459.1 (Lua 5.4: 252, 252, 508, 513). Tried and dropped: the locals'
//   slot lookup past the home slot out of line as well (+1, +1, 0, -1), the
//   general inline call.i (TryQuickScriptCall) out of line and cold (+4,
//   +3, 0, +4), the stack pointer for a throw stored only where the member
//   call makes locals (no change). A call-site cache for the o.m read was
//   not made: the read is the home-slot probe (about 13 instructions), and
//   a site keyed by the struct's map would cost as much to find and test,
//   and would have to learn of every member removed or map grown. Pinned,
//   six interleaved runs of the build at the start and after the steps
//   under a load average of 7-10, median interp_ms (Lua's in the same
//   runs): fib 4.45 -> 4.24 (5.09, 5.29: ratio_lua 0.93 -> 0.79, range
//   0.59-0.96 after), fib (slot) 4.22 -> 4.25 (0.84 -> 0.84), the method
//   loop 36.5 -> 34.4 (40.2, 39.6: 0.89 -> 0.86, range 0.82-1.06 after),
//   the four-argument loop 30.4 -> 29.3 (0.79 -> 0.76). Every target met by
//   the median; the method loop still runs above Lua in a slow spell. What
//   holds it back: the member call's checks of the method object (about 40
//   instructions: kind and flag, script, members, code, entry, argument
//   count, stack, trace, profiler, bound self, locals flag) and its frame's
//   stores, the return's loads back from the frame.
//
//   Against luajit -joff (a 15-core VM, load average 12-26, the bench pinned
//   to one core; ten runs, each taking LuaJIT's figure and the
//   interpreter's in the same run; medians, range): the argument-slot reads
//   taking the slot from the operand's low byte (the op table gives their
//   ops only to slots 0-255) cut callgrind's instructions in the loop per
//   call or turn: fib (slot) 238.5 -> 229.5, fib (argument0) 253.6 ->
//   252.6, the method loop 415.1 -> 412.1, the four-argument loop 462.1 ->
//   448.1 (luajit -joff: 121.5 a fib call). ratio_luajit_cpu after: fib
//   1.40-1.55 (1.14-1.75), fib (slot) 1.42-1.51 (1.01-1.67), the method
//   loop 1.58 (1.24-1.78), the four-argument loop 1.65 (1.28-1.91): not
//   met. Per fib (slot) call the loop spends about 70 instructions in the
//   call (19 of them checks: the site's epoch and callee, room, trace,
//   profiler, locals), 65 in the return, 40 in the test of n, 32 in n - k;
//   what is left is the frame itself (eleven fields written, eight read
//   back) and the site look-ups' chains of loads. A store of the caller's
//   frame read once (so that the compiler need not read it again after
//   each field) was tried and dropped: GCC then packs the four int fields
//   into one vector store and the call grew by 3 instructions.
//   Later, by callgrind on the same machine, instructions of the loop per
//   fib (slot) call / fib (argument0) call / method loop turn /
//   four-argument loop turn, one step after another: 231.5 / 254.5 / 414.1
//   / 448.1 at the start (this count takes the whole loop function);
//   225.0 / 248.0 / 415.1 / 443.1 with the inline call.i's frame linked to
//   its call site's way back (one pointer, in place of the caller's op
//   table, bytecode, return offset and instruction number); 221.0 / 244.0 /
//   415.1 / 439.1 with one test of the site (its epoch the current one only
//   when filled with a callee) and one of the callee's locals and local
//   forms; 219.0 / 242.0 / 415.1 / 437.1 with the trace switch moving the
//   code epoch (no trace test a call); 215.0 / 239.0 / 415.1 / 437.1 with
//   the int-op runs of an argument taking their int from the table's word;
//   216.0 / 240.0 / 416.1 / 429.1 with four number arguments tested for
//   references at once; 210.5 / 234.5 / 415.1 / 423.1 with the usual state
//   of a site-linked frame's return taken by one test. ratio_luajit_cpu,
//   12 alternating pairs of the first and that last build pinned to one
//   core, load 20-28 (min / median / max): fib 1.37/1.65/2.12 to
//   1.24/1.56/1.72, fib (slot) 1.30/1.57/1.88 to 1.23/1.51/1.92, the method
//   loop 1.29/1.60/1.98 to 1.32/1.57/1.80, the four-argument loop
//   1.40/1.64/2.34 to 1.09/1.60/1.97 (12 pairs against the build before the
//   last step, load 21-24: fib 1.44 to 1.33, fib (slot) 1.33 to 1.26, the
//   method loop 1.43 to 1.36, the four-argument loop 1.61 to 1.58): not met
//   (the load makes a pair differ by up to 1.5x either way).
#include <benchmark/benchmark.h>

#include "support/lua_runner.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/memory_manager.h"
#include "core/thread.h"
#include "engine/builtin_registration.h"
#include "services/game_header.h"
#include "gamekit/loader_state.h"
#include "gamekit/scpt_builder.h"
#include "value/convert.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "vm/code.h"
#include "vm/interpreter.h"
#include "vm/script.h"

namespace {

using bench::Clock;
using bench::CpuSeconds;
using bench::RunLua;
using bench::RunLuaJit;
using bench::Seconds;

// fib(25) and fib(30): the argument, the result and the number of calls.
struct FibCase {
  int n;
  double result;
  double calls;
};
constexpr FibCase kFib25{25, 75025, 242785};
constexpr FibCase kFib30{30, 832040, 2692537};
constexpr int kConcatLength = 20000;
constexpr int kLoopCalls = 1000000;
constexpr int kRuns = 10;

// ---- Lua -----------------------------------------------------------------------------

std::string LuaTimed(const std::string& setup, const std::string& body, const std::string& check) {
  return setup + " local total = 0 for r = 1, " + std::to_string(kRuns) +
         " do local t = os.clock() " + body + " total = total + (os.clock() - t) " + check +
         " end print(string.format(\"%.9f\", total / " + std::to_string(kRuns) + "))";
}

// The mean time of one run in Lua 5.4 and in LuaJIT's interpreter (the
// compiler off); negative for one that could not be run.
struct Baselines {
  double lua = -1;
  double luajit = -1;
};

Baselines RunBaselines(const std::string& program) { return {RunLua(program), RunLuaJit(program)}; }

// ---- Native ----------------------------------------------------------------------------

[[gnu::noinline]] double NativeFib(double n) {
  if (n < 2) return n;
  return NativeFib(n - 2) + NativeFib(n - 1);
}

[[gnu::noinline]] size_t NativeConcat() {
  std::string s;
  for (int i = 0; i < kConcatLength; ++i) {
    s = s + "x";
    benchmark::DoNotOptimize(s.data());
  }
  return s.size();
}

// ---- The interpreter's programs ----------------------------------------------------------

// fib as the compiler lays it out: the argument read as a variable, typed
// int operands, the two calls by function id, no locals struct (flag 4).
// ARG is the argument read: the built-in variable argument0 (push.b.v), or
// the argument slot (push.v argslot.#0).
const char kFibTemplate[] = R"(
        ARG
        push.i.e 2
        set.i.v lt
        bf recurse
        ARG
        ret.v
recurse:
        ARG
        push.i.e 2
        sub.i.v
        call.i NAME 1
        ARG
        push.i.e 1
        sub.i.v
        call.i NAME 1
        add.v.v
        ret.v
)";

std::string Replaced(std::string source, const std::vector<std::pair<std::string, std::string>>& keys) {
  for (const auto& [key, value] : keys) {
    for (size_t at = source.find(key); at != std::string::npos; at = source.find(key, at)) {
      source.replace(at, key.size(), value);
      at += value.size();
    }
  }
  return source;
}

std::string FibSource(const std::string& name, const std::string& arg) {
  return Replaced(kFibTemplate, {{"ARG", arg}, {"NAME", name}});
}

const char kConcat[] = R"(
        push.s ""
        conv.s.v
        pop.v.v local.s
        push.i.e 0
        conv.i.v
        pop.v.v local.i
  top:  push.l.v i
        push.i 20000
        set.i.v lt
        bf done
        push.l.v s
        push.s "x"
        conv.s.v
        add.v.v
        pop.v.v local.s
        push.l.v i
        push.i.e 1
        add.i.v
        pop.v.v local.i
        b top
  done: push.l.v s
        ret.v
)";

// The method m of the struct: self.v = self.v + a, no locals (flag 4), as
// the compiler lays out a function without locals; it returns nothing.
const char kAddToV[] = R"(
        push.v self.v
        push.v argslot.#0
        add.v.v
        pop.v.v self.v
        exit.i
)";

// o = {v: 0, m: the method bound to o}, then 10^6 calls o.m(1) laid out as
// the compiler lays out a method call: the argument, the struct as the self
// value, the method read from the struct (a copy of the self value consumed
// by push.v stacktop.m), call.v; the unused result popped. Returns o.v.
const char kMethodLoop[] = R"(
        call.i @@NewObject@@ 0
        pop.v.v local.o
        push.i.e 0
        conv.i.v
        push.v local.o
        pop.v.v stacktop.v
        push.i METHOD
        conv.i.v
        push.v local.o
        call.i method 2
        push.v local.o
        pop.v.v stacktop.m
        push.i.e 0
        conv.i.v
        pop.v.v local.i
  top:  push.l.v i
        push.i CALLS
        set.i.v lt
        bf done
        push.i.e 1
        conv.i.v
        push.l.v o
        dup.v 0
        push.v stacktop.m
        call.v 1
        popz.v
        push.l.v i
        push.i.e 1
        add.i.v
        pop.v.v local.i
        b top
  done: push.l.v o
        push.v stacktop.v
        ret.v
)";

// f(a, b, c, d) = a + b + c + d with the arguments read from their slots,
// no locals (flag 4).
const char kSum4[] = R"(
        push.v argslot.#0
        push.v argslot.#1
        add.v.v
        push.v argslot.#2
        add.v.v
        push.v argslot.#3
        add.v.v
        ret.v
)";

// s = s + f(1, 2, 3, 4), 10^6 times; returns s.
const char kSum4Loop[] = R"(
        push.i.e 0
        conv.i.v
        pop.v.v local.s
        push.i.e 0
        conv.i.v
        pop.v.v local.i
  top:  push.l.v i
        push.i CALLS
        set.i.v lt
        bf done
        push.l.v s
        push.i.e 4
        conv.i.v
        push.i.e 3
        conv.i.v
        push.i.e 2
        conv.i.v
        push.i.e 1
        conv.i.v
        call.i bench_sum4 4
        add.v.v
        pop.v.v local.s
        push.l.v i
        push.i.e 1
        add.i.v
        pop.v.v local.i
        b top
  done: push.l.v s
        ret.v
)";

// A game with the scripts (script n runs code n) and a main code for each
// program. The built-in table is the program's (the struct literal and
// "method" built-ins at their indices).
struct Game {
  enum ScriptNumber { kFibScript, kFibSlotScript, kAddToVScript, kSum4Script };

  gamekit::LoaderState state;
  gamekit::ScptBuilder scripts;
  int32_t fib_main = -1;
  int32_t fib_slot_main = -1;
  int32_t fib30_main = -1;
  int32_t fib30_slot_main = -1;
  int32_t concat_main = -1;
  int32_t method_main = -1;
  int32_t sum4_main = -1;

  Game() {
    // The memory manager's pools on, as the program turns them on at start.
    MemoryManager::Enable();
    Thread_InitMainThread();
    GameHeader_Reset();
    GameHeader().major_version = 2;  // a header that lets every built-in in
    BuiltinRegistration_Reset();
    Camera_InitFunctions();
    InitZAVFunctions();
    scripts.Add("fib", kFibScript);
    scripts.Add("fib_slot", kFibSlotScript);
    scripts.Add("bench_add_to_v", kAddToVScript);
    scripts.Add("bench_sum4", kSum4Script);
    scripts.Load();
    const gamekit::EntryOptions entry{.args = 1, .arg_flags = 4};
    state.AddCode("fib", FibSource("fib", "push.b.v argument0"), entry);
    state.AddCode("fib_slot", FibSource("fib_slot", "push.v argslot.#0"), entry);
    state.AddCode("bench_add_to_v", kAddToV, entry);
    state.AddCode("bench_sum4", kSum4, {.args = 4, .arg_flags = 4});
    fib_main = state.AddCode("fib_main", "push.i.e 25\nconv.i.v\ncall.i fib 1\nret.v");
    fib_slot_main = state.AddCode("fib_slot_main", "push.i.e 25\nconv.i.v\ncall.i fib_slot 1\nret.v");
    fib30_main = state.AddCode("fib30_main", "push.i.e 30\nconv.i.v\ncall.i fib 1\nret.v");
    fib30_slot_main = state.AddCode("fib30_slot_main", "push.i.e 30\nconv.i.v\ncall.i fib_slot 1\nret.v");
    concat_main = state.AddCode("concat_main", kConcat);
    const std::string calls = std::to_string(kLoopCalls);
    method_main = state.AddCode(
        "method_main", Replaced(kMethodLoop, {{"METHOD", std::to_string(100000 + kAddToVScript)},
                                              {"CALLS", calls}}));
    sum4_main = state.AddCode("sum4_main", Replaced(kSum4Loop, {{"CALLS", calls}}));
    state.Commit();
    Script_Prepare();
  }
  ~Game() {
    BuiltinRegistration_Reset();
    GameHeader_Reset();
    Thread_ShutdownMainThread();
  }

  RValue Run(int32_t index) {
    RValue result;
    RValue_SetUndefined(&result);
    VM_Execute(state.Code(index), nullptr, nullptr, &result, nullptr, 0, nullptr);
    return result;
  }
};

// Times and ratios; native below 0: no native form. interp_cpu is the
// interpreter's CPU time (what the Lua scripts' os.clock counts), reported
// as interp_cpu_ms with the ratios ratio_lua_cpu and ratio_luajit_cpu.
void Report(benchmark::State& state, double interp, double interp_cpu, const Baselines& base,
            double native) {
  state.counters["interp_ms"] = interp * 1e3;
  state.counters["interp_cpu_ms"] = interp_cpu * 1e3;
  if (native > 0) {
    state.counters["native_ms"] = native * 1e3;
    state.counters["ratio_native"] = interp / native;
  }
  if (base.lua > 0) {
    state.counters["lua_ms"] = base.lua * 1e3;
    state.counters["ratio_lua"] = interp / base.lua;
    state.counters["ratio_lua_cpu"] = interp_cpu / base.lua;
  }
  if (base.luajit > 0) {
    state.counters["luajit_ms"] = base.luajit * 1e3;
    state.counters["ratio_luajit"] = interp / base.luajit;
    state.counters["ratio_luajit_cpu"] = interp_cpu / base.luajit;
  }
}

bool IsNumber(const RValue& v, double expected) {
  const uint32_t kind = RValue_GetKind(v);
  if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64) return false;
  return RValue_ToReal(&v) == expected;
}

void RunFib(benchmark::State& state, const FibCase& fib, bool argument_slot) {
  Game game;
  const std::string n = std::to_string(fib.n);
  const std::string result = std::to_string(static_cast<int64_t>(fib.result));
  const Baselines base = RunBaselines(LuaTimed(
      "local function fib(n) if n < 2 then return n end return fib(n - 2) + fib(n - 1) end",
      "local v = fib(" + n + ")", "assert(v == " + result + ")"));
  const bool thirty = fib.n == kFib30.n;
  const int32_t main = argument_slot ? (thirty ? game.fib30_slot_main : game.fib_slot_main)
                                     : (thirty ? game.fib30_main : game.fib_main);
  double interp = 0, interp_cpu = 0, native = 0;
  int runs = 0;
  for (auto _ : state) {
    const double c0 = CpuSeconds();
    auto t0 = Clock::now();
    const RValue value = game.Run(main);
    auto t1 = Clock::now();
    interp_cpu += CpuSeconds() - c0;
    interp += Seconds(t0, t1);
    if (RValue_GetKind(value) != VALUE_REAL || value.val != fib.result) {
      state.SkipWithError("the interpreted fib gave a wrong result");
      return;
    }
    t0 = Clock::now();
    const double native_value = NativeFib(fib.n);
    t1 = Clock::now();
    native += Seconds(t0, t1);
    if (native_value != fib.result) state.SkipWithError("the native fib gave a wrong result");
    ++runs;
  }
  if (runs == 0) return;
  state.counters["calls_per_s"] = fib.calls * runs / interp;
  Report(state, interp / runs, interp_cpu / runs, base, native / runs);
}

// The argument read through the built-in variable argument0.
void BM_Fib(benchmark::State& state) { RunFib(state, kFib25, false); }
BENCHMARK(BM_Fib)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

// The same with the argument read from its slot (push.v argslot.#0).
void BM_FibArgumentSlot(benchmark::State& state) { RunFib(state, kFib25, true); }
BENCHMARK(BM_FibArgumentSlot)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

// fib(30) (2,692,537 calls), both argument reads.
void BM_Fib30(benchmark::State& state) { RunFib(state, kFib30, false); }
BENCHMARK(BM_Fib30)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void BM_Fib30ArgumentSlot(benchmark::State& state) { RunFib(state, kFib30, true); }
BENCHMARK(BM_Fib30ArgumentSlot)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void BM_Concat(benchmark::State& state) {
  Game game;
  const Baselines base = RunBaselines(LuaTimed(
      "", "local s = \"\" for i = 1, 20000 do s = s .. \"x\" end", "assert(#s == 20000)"));
  double interp = 0, interp_cpu = 0, native = 0;
  int runs = 0;
  for (auto _ : state) {
    const double c0 = CpuSeconds();
    auto t0 = Clock::now();
    RValue result = game.Run(game.concat_main);
    auto t1 = Clock::now();
    interp_cpu += CpuSeconds() - c0;
    interp += Seconds(t0, t1);
    const bool right = RValue_GetKind(result) == VALUE_STRING &&
                       std::string(RValue_GetStringOrEmpty(&result)).size() == kConcatLength;
    if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
    if (!right) {
      state.SkipWithError("the interpreted concatenation gave a wrong string");
      return;
    }
    t0 = Clock::now();
    const size_t n = NativeConcat();
    t1 = Clock::now();
    native += Seconds(t0, t1);
    if (n != static_cast<size_t>(kConcatLength)) state.SkipWithError("the native loop went wrong");
    ++runs;
  }
  if (runs == 0) return;
  Report(state, interp / runs, interp_cpu / runs, base, native / runs);
}
BENCHMARK(BM_Concat)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

// A loop of 10^6 calls whose program returns `expected`.
void RunCallLoop(benchmark::State& state, int32_t Game::*main, const Baselines& base,
                 double expected, const char* wrong) {
  double interp = 0, interp_cpu = 0;
  int runs = 0;
  {
    Game game;
    for (auto _ : state) {
      const double c0 = CpuSeconds();
      const auto t0 = Clock::now();
      RValue result = game.Run(game.*main);
      interp += Seconds(t0, Clock::now());
      interp_cpu += CpuSeconds() - c0;
      const bool right = IsNumber(result, expected);
      if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
      if (!right) {
        state.SkipWithError(wrong);
        return;
      }
      ++runs;
    }
  }
  if (runs == 0) return;
  state.counters["calls_per_s"] = double{kLoopCalls} * runs / interp;
  Report(state, interp / runs, interp_cpu / runs, base, -1);
}

// o.m(1) 10^6 times, m adding its argument to o.v.
void BM_MethodCallLoop(benchmark::State& state) {
  const Baselines base = RunBaselines(LuaTimed(
      "",
      "local o = {v = 0} function o:m(a) self.v = self.v + a end "
      "local i = 0 while i < 1000000 do o:m(1) i = i + 1 end",
      "assert(o.v == 1000000)"));
  RunCallLoop(state, &Game::method_main, base, kLoopCalls, "the method loop gave a wrong o.v");
}
BENCHMARK(BM_MethodCallLoop)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

// s = s + f(1, 2, 3, 4) 10^6 times, f returning the sum of its arguments.
void BM_FourArgumentCallLoop(benchmark::State& state) {
  const Baselines base = RunBaselines(LuaTimed(
      "local function f(a, b, c, d) return a + b + c + d end",
      "local s = 0 local i = 0 while i < 1000000 do s = s + f(1, 2, 3, 4) i = i + 1 end",
      "assert(s == 10000000)"));
  RunCallLoop(state, &Game::sum4_main, base, 10.0 * kLoopCalls,
              "the four-argument loop gave a wrong sum");
}
BENCHMARK(BM_FourArgumentCallLoop)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace
