// The debugger's commands over loopback: status, data-structure pages, set
// element, buffers, structs and arrays by address, breakpoints, short and
// unknown requests, batches.
#include <cmath>
#include <iterator>

#include "debug/debugger_fixture.h"
#include "ds/ds_families.h"
#include "ds/ds_grid.h"
#include "ds/ds_list.h"
#include "ds/ds_map.h"
#include "ds/ds_priority.h"
#include "ds/ds_queue.h"
#include "ds/ds_stack.h"
#include "net/packet_framing.h"
#include "services/game_data.h"
#include "support/struct_values.h"
#include "value/array_owner.h"
#include "value/buffer.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "vm/bytecode.h"
#include "vm/code.h"

namespace debug_test {
namespace {

// Sends single debugger commands over a loopback connection and checks each reply field by field.
// SetUp starts the server and attaches client_, so a test body begins with the handshake done;
// Body then sends one request and leaves the reader at the first field after the header. Reply
// fields carry no names, so they must be read in the order they were sent, and a closing Left() of
// 0 shows that nothing extra came. Containers are put straight into the global ds stores and named
// in requests by their index.
class CommandTest : public DebuggerTest {
 protected:
  void SetUp() override {
    DebuggerTest::SetUp();
    port_ = Start();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a client
    // that is not attached.
    ASSERT_TRUE(Attach(client_, port_));
  }
  // The reply of one command past its 12-byte header (checked).
  Reader Body(uint32_t command, const std::vector<uint8_t>& payload, size_t* size = nullptr) {
    // The header is three 32-bit words: tag, total size, command. The size is handed to the caller
    // but not compared with the bytes received. A reply without a command word, such as that of
    // command 21, cannot be read through this helper.
    Reader r = Ask(client_, command, payload);
    EXPECT_EQ(r.U32(), kDebuggerTag);
    const uint32_t total = r.U32();
    if (size != nullptr) *size = total;
    EXPECT_EQ(r.U32(), command);
    return r;
  }
  // Position i holds the real value i, so a page that starts at s must show s, s + 1 and so on.
  // The store is given the raw pointer and nothing here deletes it.
  int32_t NewList(int n) {
    const int32_t index = DS_Lists().NewIndex();
    auto* list = new CDsList();
    for (int i = 0; i < n; ++i) {
      RValue v;
      RValue_SetReal(&v, i);
      list->Add(&v);
    }
    DS_Lists().Set(index, list);
    return index;
  }
  // The cells stay as Resize makes them; the grid test counts on each being sent as kind 0
  // followed by a double.
  int32_t NewGrid(int w, int h) {
    const int32_t index = DS_Grids().NewIndex();
    auto* grid = new CDsGrid();
    grid->Resize(w, h);
    DS_Grids().Set(index, grid);
    return index;
  }
  DebugClient client_;
  int port_ = 0;
};

TEST_F(CommandTest, StatusEchoesTheCookieAndHandsOverTheLog) {
  Debug_LogEvent(2, "Room switch from %s to %s", "a", "b");
  Debug_LogEvent(4, "Create %ix%i surface (id %i)", 8, 8, 1);
  // The payload is a cookie and a flags word. 2 sets bit 1 and turns the frame limiter off; the
  // second request below sends 0 and finds it on again.
  Reader r = Body(1, Bytes().U32(0xC0FFEE).S32(2).data);
  EXPECT_EQ(r.U32(), 0u) << "not paused";
  EXPECT_EQ(r.U32(), 0xC0FFEEu);
  const uint32_t samples = r.U32();
  EXPECT_LE(samples, 128u);
  // The number of floats comes from the reply itself, so they must all be consumed before the
  // fixed fields behind them line up.
  for (uint32_t i = 0; i < samples; ++i) r.F32();
  r.S32();  // fps
  r.U32();  // in use
  r.U64();  // pool free
  ASSERT_EQ(r.U16(), 2);
  EXPECT_EQ(r.U16(), 2);
  EXPECT_EQ(r.Str(), "Room switch from a to b");
  EXPECT_EQ(r.U16(), 4);
  EXPECT_EQ(r.Str(), "Create 8x8 surface (id 1)");
  EXPECT_EQ(r.Str(), "") << "no console capture";
  EXPECT_EQ(r.S32(), 0) << "no profile stream";
  EXPECT_EQ(r.Left(), 0u);
  // A read past the end gives 0, so some of the zero checks above would also pass on a reply cut
  // short. This shows that every field was really there.
  EXPECT_FALSE(r.bad);
  EXPECT_TRUE(Debug_LogQueue().empty());
  EXPECT_FALSE(Debug_Link().frame_limiter) << "flags bit 1 switches the limiter off";
  Reader again = Body(1, Bytes().U32(1).S32(0).data);
  again.U32();
  again.U32();
  const uint32_t n = again.U32();
  for (uint32_t i = 0; i < n; ++i) again.F32();
  again.S32();
  again.U32();
  again.U64();
  EXPECT_EQ(again.U16(), 0) << "the log was emptied";
  EXPECT_TRUE(Debug_Link().frame_limiter);
}

TEST_F(CommandTest, ListPagesFollowTheWindowRule) {
  const int32_t list = NewList(60);
  struct Case {
    int32_t start;
    uint32_t reported_start;
    int32_t n;
  };
  // The list has 60 elements and a page takes up to 50. Start 0 gives 50, start 55 gives 60 - 55 =
  // 5, and start 70 gives 60 - 70 = -10, which is sent as it is and followed by no elements. A
  // start of -1 is reported as 0, also with no elements.
  for (const Case& k : {Case{-1, 0, 0}, Case{0, 0, 50}, Case{55, 55, 5}, Case{70, 70, -10}}) {
    SCOPED_TRACE(k.start);
    Reader r = Body(13, Bytes().U32(1).U32(0).S32(list).S32(k.start).data);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(list));
    EXPECT_EQ(r.U32(), k.reported_start);
    EXPECT_EQ(r.U32(), 60u);
    EXPECT_EQ(r.S32(), k.n);
    for (int32_t i = 0; i < k.n; ++i) {
      EXPECT_EQ(r.U32(), 0u);
      EXPECT_EQ(r.F64(), static_cast<double>(k.start + i));
    }
    EXPECT_EQ(r.Left(), 0u);
  }
  // The third word echoes the index asked for, -1 read as unsigned. The fifth stands where a list
  // that exists has its size, so all ones there tells a missing list from an empty one.
  Reader missing = Body(13, Bytes().U32(1).U32(0).S32(-1).S32(0).data);
  missing.U32();
  missing.U32();
  EXPECT_EQ(missing.U32(), 0xFFFFFFFFu);
  missing.U32();
  EXPECT_EQ(missing.U32(), 0xFFFFFFFFu) << "a bad index's page";
}

TEST_F(CommandTest, GridsAreSentWholeUpTo400CellsElseByColumns) {
  const int32_t small = NewGrid(20, 20);
  const int32_t wide = NewGrid(21, 20);
  struct Case {
    int32_t grid;
    int32_t start;
    uint32_t columns;
  };
  // 20 x 20 is 400 cells, the most that is sent whole. 21 x 20 is 420, so a start of -1 gives the
  // dimensions and no columns, start 3 gives column 3 alone, and start 21 is one past the last
  // column and gives none.
  for (const Case& k : {Case{small, -1, 20}, Case{wide, -1, 0}, Case{wide, 3, 1}, Case{wide, 21, 0}}) {
    SCOPED_TRACE(k.grid * 100 + k.start);
    Reader r = Body(13, Bytes().U32(1).U32(5).S32(k.grid).S32(k.start).data);
    r.U32();
    r.U32();
    r.U32();
    r.U32();
    const uint32_t w = r.U32();
    const uint32_t h = r.U32();
    EXPECT_EQ(r.U32(), k.columns);
    // A column holds h cells: the one column of the wide grid makes 20 cells, the 20 columns of
    // the small grid make 400.
    for (uint32_t i = 0; i < k.columns * h; ++i) {
      EXPECT_EQ(r.U32(), 0u);
      r.F64();
    }
    EXPECT_EQ(r.Left(), 0u);
    (void)w;
  }
}

TEST_F(CommandTest, MapPagesAndSetElement) {
  const int32_t map_index = DS_Maps().NewIndex();
  auto* map = new CDsMap();
  RValue key, value;
  RValue_SetReal(&key, 1);
  RValue_SetReal(&value, 10);
  map->Add(&key, &value);
  DS_Maps().Set(map_index, map);
  const int32_t list = NewList(3);
  const int32_t grid = NewGrid(2, 2);
  struct Case {
    const char* name;
    uint32_t kind;
    int32_t index;
    uint32_t position, row;
    uint32_t reply;
  };
  // Position 3 is one past the end of the 3-element list, and position 2 lies past both dimensions
  // of the 2 x 2 grid. A kind that does not exist and an index without a list are answered with 0
  // in the same way.
  for (const Case& k :
       {Case{"list", 0, list, 1, 0, 1}, Case{"list outside", 0, list, 3, 0, 0}, Case{"map", 1, map_index, 0, 0, 1},
        Case{"grid", 5, grid, 1, 1, 1}, Case{"grid outside", 5, grid, 2, 0, 0}, Case{"bad kind", 9, 0, 0, 0, 0},
        Case{"no list", 0, 99, 0, 0, 0}}) {
    SCOPED_TRACE(k.name);
    // The new value travels as a kind word and its data, here 1 and a string. The reply is a
    // single word, 1 for done and 0 for refused, so the checks after the loop look into the
    // containers themselves.
    Reader r = Body(
        17, Bytes().U32(k.kind).U32(static_cast<uint32_t>(k.index)).U32(k.position).U32(k.row).U32(1).Str("new").data);
    EXPECT_EQ(r.U32(), k.reply);
  }
  EXPECT_STREQ(RefString_Text(DS_Lists().Get(list)->Slots()[1].pRefString), "new");
  EXPECT_STREQ(RefString_Text(DS_Grids().Get(grid)->Cell(1, 1)->pRefString), "new");
  // For this map a start of -1 does give the entries, while for a list it gives none. An entry is
  // its key and then its value, each with a kind word: the key is still 1 and the value 10 has
  // become "new".
  Reader page = Body(13, Bytes().U32(1).U32(1).S32(map_index).S32(-1).data);
  page.U32();
  page.U32();
  page.U32();
  page.U32();
  EXPECT_EQ(page.U32(), 1u);
  EXPECT_EQ(page.U32(), 1u);
  EXPECT_EQ(page.U32(), 0u);
  EXPECT_EQ(page.F64(), 1.0);
  EXPECT_EQ(page.U32(), 1u);
  EXPECT_EQ(page.Str(), "new");
}

TEST_F(CommandTest, StackQueueAndPriorityPagesAndSetElement) {
  const int32_t stack_index = DS_Stacks().NewIndex();
  auto* stack = new CDsStack();
  const int32_t queue_index = DS_Queues().NewIndex();
  auto* queue = new CDsQueue();
  const int32_t priority_index = DS_Priorities().NewIndex();
  auto* priority = new CDsPriority();
  for (int i = 0; i < 3; ++i) {
    RValue v, p;
    RValue_SetReal(&v, i);
    RValue_SetReal(&p, 10 * i);
    stack->Push(&v);
    queue->Enqueue(&v);
    priority->Add(&v, &p);
  }
  DS_Stacks().Set(stack_index, stack);
  DS_Queues().Set(queue_index, queue);
  DS_Priorities().Set(priority_index, priority);
  struct Case {
    uint32_t kind;
    int32_t index;
    std::vector<double> values;  // the page from start 1
  };
  // The values 0, 1, 2 were added in that order and the page skips position 0. A stack counts from
  // its top (2, 1, 0), which leaves 1, 0; a queue counts from its head (0, 1, 2), which leaves 1,
  // 2. The empty vector means that the order of the priority queue's values is not checked.
  for (const Case& k : {Case{2, stack_index, {1, 0}}, Case{3, queue_index, {1, 2}}, Case{4, priority_index, {}}}) {
    SCOPED_TRACE(k.kind);
    Reader r = Body(13, Bytes().U32(1).U32(k.kind).S32(k.index).S32(1).data);
    r.U32();
    r.U32();
    r.U32();
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 3u);
    ASSERT_EQ(r.U32(), 2u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(r.U32(), 0u);
      const double v = r.F64();
      if (!k.values.empty()) {
        EXPECT_EQ(v, k.values[static_cast<size_t>(i)]);
      }
      // Kind 4 sends the priority as a bare double behind each value. It has to be read here, or
      // the next kind word would be taken from its bytes.
      if (k.kind == 4) r.F64();
    }
    EXPECT_EQ(r.Left(), 0u);
    // The page has been read before this write, so it still shows the values as added. Position 0
    // accepts the real 9; position 3 equals the size and is refused below.
    Reader set = Body(17, Bytes().U32(k.kind).U32(static_cast<uint32_t>(k.index)).U32(0).U32(0).U32(0).F64(9).data);
    EXPECT_EQ(set.U32(), 1u);
    Reader outside = Body(17, Bytes().U32(k.kind).U32(static_cast<uint32_t>(k.index)).U32(3).U32(0).U32(0).F64(9).data);
    EXPECT_EQ(outside.U32(), 0u);
  }
  EXPECT_EQ(stack->Top()->val, 9.0) << "position 0 of a stack is its top";
  EXPECT_EQ(queue->Head()->val, 9.0) << "and of a queue its head";
}

// A priority page gives each priority's number as it is stored: a struct's
// valueOf is not run (it could destroy the queue being written), and what is
// no number gives NaN rather than an error.
TEST_F(CommandTest, APriorityPageRunsNoPriorityCode) {
  // Member names resolve through the test names (a struct's valueOf is found by its name).
  Value_SetNameResolvers(value_test::SlotIdFromName, value_test::FindByName);
  const int32_t index = DS_Priorities().NewIndex();
  auto* priority = new CDsPriority();
  DS_Priorities().Set(index, priority);
  RValue hostile = StructWithValueOf(test_values::ActingValueOf);
  RValue array;
  RValue_SetArray(&array, Array_Create());
  RValue number, integer, text{}, word{};
  RValue_SetReal(&number, 2.5);
  RValue_SetInt32(&integer, 4);
  RValue_SetString(&text, "7");
  RValue_SetString(&word, "high");
  struct Case {
    const RValue* priority;
    double expected;  // NaN: none
  };
  const double none = std::nan("");
  // Every entry has the same value, 1.0, so only the priorities differ. Text that reads as a
  // number counts as one ("7" gives 7.0); other text, a struct and an array give NaN.
  const Case cases[] = {{&hostile, none}, {&number, 2.5}, {&integer, 4.0}, {&text, 7.0}, {&word, none}, {&array, none}};
  for (const Case& k : cases) {
    RValue v;
    RValue_SetReal(&v, 1.0);
    priority->Add(&v, k.priority);
  }
  int calls = 0;
  test_values::g_valueOfNumber = 9.0;
  // Were valueOf run while the page is written, this would count the call and destroy the very
  // queue being read. The checks on calls and on the stored pointer at the end cover both effects.
  test_values::g_valueOfAction = [&calls, index] {
    ++calls;
    DS_PriorityDestroyAt(index);
  };
  // Taken right before the request, so that only lines added by the request itself can make the
  // later comparison fail.
  const size_t lines = value_test::TestNames().lines.size();
  Reader r = Body(13, Bytes().U32(1).U32(4).S32(index).S32(0).data);
  // Cleared before the first ASSERT, which may leave the function early: the action refers to the
  // local calls and must not outlive it.
  test_values::g_valueOfAction = nullptr;
  r.U32();
  r.U32();
  r.U32();
  EXPECT_EQ(r.U32(), 0u) << "the page's start";
  ASSERT_EQ(r.U32(), static_cast<uint32_t>(std::size(cases)));
  ASSERT_EQ(r.U32(), static_cast<uint32_t>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.F64(), 1.0);
    const double p = r.F64();
    // NaN compares unequal even to itself, so it needs its own check in place of EXPECT_EQ.
    if (std::isnan(cases[i].expected)) {
      EXPECT_TRUE(std::isnan(p)) << p;
    } else {
      EXPECT_EQ(p, cases[i].expected);
    }
  }
  EXPECT_EQ(r.Left(), 0u);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(DS_Priorities().Get(index), priority);
  EXPECT_EQ(value_test::TestNames().lines.size(), lines) << "no error for a priority that is no number";
  RValue_Free(&hostile);
  RValue_Free(&array);
  RValue_Free(&text);
  RValue_Free(&word);
}

TEST_F(CommandTest, WatchesThatCannotRunAnswerUnableToEvaluate) {
  // One watch whose variable fix-up lies past its 4 bytes of code, one
  // whose string fix-up lies before the code, one whose code is no whole
  // number of instruction words.
  Bytes w;
  // The request opens with the number of watches. A watch is its id, its name, the size of its
  // code, the code and then its fix-ups, with no length for the whole. Even one that cannot run
  // must therefore be read to its end, or the id of the next would be taken from the wrong place.
  w.U32(3);
  w.U32(11).Str("x").U32(4).U32(0).U32(1).Str("x").U32(1).U32(0).U32(100).U32(0).U32(0).U32(0);
  w.U32(12).Str("y").U32(4).U32(0).U32(0).U32(0).U32(0).U32(1).U32(2);
  w.U32(13).Str("z").U32(3).Put("\0\0\0", 3).U32(0).U32(0).U32(0).U32(0);
  Reader r = Body(10, w.data);
  ASSERT_EQ(r.U32(), 3u);
  for (uint32_t id : {11u, 12u, 13u}) {
    EXPECT_EQ(r.U32(), id);
    EXPECT_EQ(r.U32(), 1u) << "a string";
    EXPECT_EQ(r.Str(), "Unable to evaluate");
  }
  EXPECT_EQ(r.Left(), 0u);
  // A watch list cut short: the watches read so far.
  Bytes cut;
  // The request promises 2 watches. The first is complete; the second announces 400 bytes of code
  // and ends there, so the reply counts 1 and not the 2 asked for.
  cut.U32(2).U32(21).Str("x").U32(4).U32(0).U32(0).U32(0).U32(0).U32(0).U32(22).Str("y").U32(400);
  Reader c = Body(10, cut.data);
  EXPECT_EQ(c.U32(), 1u);
}

// Command 21: the debug-information file whole behind the tag and the size
// word (no command word), or a single 0 word without one.
TEST_F(CommandTest, DebugInformationIsSentWholeOrAsOneZeroWord) {
  // Goes round Body, which would take the third word for the command. The reply stays empty when
  // the send fails or nothing arrives within 5000 ms, and the size checks below then stop the
  // test.
  auto ask = [&] {
    std::vector<uint8_t> reply;
    Drive([&] {
      if (client_.Send(21)) reply = client_.Receive(5000);
    });
    return reply;
  };
  const std::vector<uint8_t> none = ask();
  ASSERT_EQ(none.size(), 12u);
  Reader r(none);
  EXPECT_EQ(r.U32(), kDebuggerTag);
  EXPECT_EQ(r.U32(), 12u);
  EXPECT_EQ(r.U32(), 0u);
  std::vector<uint8_t> file(5000);
  // The cast keeps the low 8 bits, so byte 37 is 259 - 256 = 3. The pattern repeats only every 256
  // bytes, which makes a shifted or missing piece show up in the comparison.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7);
  GameDataInfo& info = GameData_Info();
  info.debug_block = file.data();
  info.debug_size = file.size();
  const std::vector<uint8_t> whole = ask();
  // The info points into the local vector. It is reset before the checks, so that an ASSERT
  // leaving early cannot leave a pointer to freed bytes behind.
  info.debug_block = nullptr;
  info.debug_size = 0;
  ASSERT_EQ(whole.size(), 8 + file.size());
  Reader w(whole);
  EXPECT_EQ(w.U32(), kDebuggerTag);
  EXPECT_EQ(w.U32(), 8 + file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), whole.begin() + 8));
  EXPECT_TRUE(Logged("Debug_SendZZDebug: packet size 5008"));
}

TEST_F(CommandTest, BufferPagesMoveBackToTheLastWholePage) {
  const int32_t index = Buffer_Create(3000, BUFFER_KIND_FIXED, 1);
  ASSERT_GE(index, 0);
  for (int i = 0; i < 3000; ++i) Buffer_Get(index)->DataPtr()[i] = static_cast<uint8_t>(i);
  struct Case {
    uint32_t page;
    uint32_t offset, n;
  };
  // Pages are 1024 bytes, so 3000 bytes give pages at 0, 1024 and 2048, the last with 3000 - 2048
  // = 952 bytes. Page 9 would begin at 9216, past the end, and is answered with page 2.
  for (const Case& k : {Case{0, 0, 1024}, Case{2, 2048, 952}, Case{9, 2048, 952}}) {
    SCOPED_TRACE(k.page);
    Reader r = Body(16, Bytes().S32(1).S32(index).U32(k.page).data);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(index));
    EXPECT_EQ(r.U32(), 3000u);
    r.U32();
    r.U32();
    r.U32();
    EXPECT_EQ(r.U32(), k.offset);
    ASSERT_EQ(r.U32(), k.n);
    EXPECT_EQ(r.Left(), k.n) << "the page's bytes and nothing more";
  }
  // The request's own wrapper takes the next slot: not a buffer to show.
  Reader own = Body(16, Bytes().S32(2).S32(index + 1).U32(0).S32(77).U32(0).data);
  // A buffer that is not found takes just two words, its index and an all-ones size, so the entry
  // for 77 follows directly. A reader must test the size before it expects page fields.
  EXPECT_EQ(own.U32(), 2u);
  EXPECT_EQ(own.U32(), static_cast<uint32_t>(index + 1));
  EXPECT_EQ(own.U32(), 0xFFFFFFFFu);
  EXPECT_EQ(own.U32(), 77u);
  EXPECT_EQ(own.U32(), 0xFFFFFFFFu);
}

TEST_F(CommandTest, StructsAndArraysOnlyByAddressesSent) {
  // Each address is echoed and followed by a found word, 0 here, so a null or unknown address
  // still leaves the entries after it in step.
  Reader r = Body(8, Bytes().U32(2).U64(0).U64(0x12345678).data);
  EXPECT_EQ(r.U32(), 2u);
  EXPECT_EQ(r.U64(), 0u);
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_EQ(r.U64(), 0x12345678u);
  EXPECT_EQ(r.U32(), 0u) << "an address never sent is not read";
  // An array request adds a start position to each address. The reply for a missing array still
  // has its three words for length, start and number sent, all 0.
  Reader a = Body(12, Bytes().U32(1).U64(0xDEAD0000).S32(0).data);
  EXPECT_EQ(a.U32(), 1u);
  EXPECT_EQ(a.U64(), 0xDEAD0000u);
  EXPECT_EQ(a.U32(), 0u);
  EXPECT_EQ(a.U32(), 0u);
  EXPECT_EQ(a.U32(), 0u);
  EXPECT_EQ(a.Left(), 0u);
}

// A request naming one big buffer many times: once the reply has reached its
// bound the entries left are answered as not found, and a batch runs no
// further sub-command; the reply keeps the shape the counts give.
TEST_F(CommandTest, AReplyStopsGrowingAtItsBound) {
  const int32_t index = Buffer_Create(3000, BUFFER_KIND_FIXED, 1);
  ASSERT_GE(index, 0);
  constexpr size_t kBound = 8192;
  constexpr int kAsked = 1000;
  Debug_SetReplyBound(kBound);
  Bytes many;
  many.S32(kAsked);
  for (int i = 0; i < kAsked; ++i) many.S32(index).U32(0);
  size_t size = 0;
  Reader r = Body(16, many.data, &size);
  ASSERT_EQ(r.U32(), static_cast<uint32_t>(kAsked));
  int whole = 0;
  bool missing_seen = false;
  for (int i = 0; i < kAsked; ++i) {
    ASSERT_EQ(r.S32(), index);
    const uint32_t buffer_size = r.U32();
    if (buffer_size == 0xFFFFFFFFu) {
      missing_seen = true;
      continue;
    }
    // Entries that were found must form an unbroken run at the front; a full page after a missing
    // one would mean that the reply grew again beyond its bound.
    ASSERT_FALSE(missing_seen) << "entry " << i << ": only entries past the bound are left out";
    EXPECT_EQ(buffer_size, 3000u);
    for (int k = 0; k < 4; ++k) r.U32();
    ASSERT_EQ(r.U32(), 1024u);
    for (int k = 0; k < 1024 / 8; ++k) r.U64();
    ++whole;
  }
  EXPECT_EQ(r.Left(), 0u);
  EXPECT_FALSE(r.bad);
  EXPECT_GE(whole, 1);
  EXPECT_LT(whole, kAsked);
  // A full entry is 7 words and 1024 bytes, 1052 in all, and a missing one is 8 bytes. The limit
  // is thus the bound, room for the one entry that crosses it, and 8 bytes for each of the 1000
  // asked: 8192 + 1056 + 8000 = 17248.
  EXPECT_LE(size, kBound + 1056 + 8 * kAsked) << "one page past the bound at most";
  Bytes batch;
  batch.S32(kAsked);
  for (int i = 0; i < kAsked; ++i) batch.U32(16).S32(1).S32(index).U32(0);
  Reader b = Body(19, batch.data, &size);
  // The batch reply opens with the number of sub-commands that were run, not the number asked for.
  // Those left out add no bytes, so the size limit below has no term for each of them.
  const uint32_t done = b.U32();
  EXPECT_GE(done, 1u);
  EXPECT_LT(done, static_cast<uint32_t>(kAsked)) << "the batch ended at the bound";
  EXPECT_LE(size, kBound + 1056 + 16);
  Debug_SetReplyBound(0);
}

// The debugger may ask for a struct or an array by an address an earlier
// reply gave after the object is gone: that address is not read through.
TEST_F(CommandTest, StructsAndArraysFreedSinceTheyWereSentAreNotRead) {
  RValue object;
  RValue_NewStruct(&object);
  RValue array;
  RValue_SetUndefined(&array);
  // Writing an element turns the undefined value into an array, which the ASSERT below confirms.
  // The elements become 1.0, 2.0 and 3.0.
  for (int i = 0; i < 3; ++i) RValue_SetReal(RValue_GetElementForWrite(&array, i), i + 1.0);
  ASSERT_EQ(array.kind & KIND_MASK, VALUE_ARRAY);
  IBuffer sent(64, BUFFER_KIND_GROW, 1);
  // The buffer is never sent to the client: writing a value is what makes its address one the
  // debugger may ask for, as the first pass of the loop shows.
  Debug_WriteValue(&sent, &object);
  Debug_WriteValue(&sent, &array);
  const auto struct_at = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object.pObj));
  const auto array_at = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(array.pRefArray));
  // Fetched while the array is alive, because after the free pRefArray can no longer be followed
  // to its owner. The two addresses are kept as plain numbers for the same reason.
  CScriptObject* array_owner = array.pRefArray->pOwner;
  ASSERT_NE(array_owner, nullptr);
  // The living pass must come first. It proves that both addresses are known, so the zeros of the
  // second pass come from the freeing and not from addresses never sent.
  for (const bool alive : {true, false}) {
    SCOPED_TRACE(alive ? "alive" : "freed");
    if (!alive) {
      // What the collector does with objects nothing reaches.
      ScriptObject_Free(object.pObj, false);
      ScriptObject_Free(array_owner, false);
    }
    Reader s = Body(8, Bytes().U32(1).U64(struct_at).data);
    EXPECT_EQ(s.U32(), 1u);
    EXPECT_EQ(s.U64(), struct_at);
    EXPECT_EQ(s.U32(), alive ? 1u : 0u);
    if (alive) {
      EXPECT_EQ(s.U32(), 0u) << "no members";
    }
    EXPECT_EQ(s.Left(), 0u);
    Reader a = Body(12, Bytes().U32(1).U64(array_at).S32(0).data);
    EXPECT_EQ(a.U32(), 1u);
    EXPECT_EQ(a.U64(), array_at);
    const uint32_t n = alive ? 3u : 0u;
    EXPECT_EQ(a.U32(), n);
    EXPECT_EQ(a.U32(), 0u);
    EXPECT_EQ(a.U32(), n);
    for (uint32_t k = 0; k < n; ++k) {
      // Only the low 24 bits of the kind word are compared; whatever the top 8 bits hold is left
      // out of the check.
      EXPECT_EQ(a.U32() & 0xFFFFFFu, static_cast<uint32_t>(VALUE_REAL));
      EXPECT_EQ(a.F64(), k + 1.0);
    }
    EXPECT_EQ(a.Left(), 0u);
  }
}

TEST_F(CommandTest, ShortRequestsEndTheCommandWithARightSizeWord) {
  size_t size = 0;
  // With no cookie to read, the reply is the bare header, and the size word must still be right: 3
  // words, 12 bytes.
  Reader r = Body(1, {}, &size);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(r.Left(), 0u);
  // Instances: a count of 5 with only one id.
  Reader i = Body(7, Bytes().U32(5).S32(-3).data, &size);
  EXPECT_EQ(i.U32(), 5u);
  EXPECT_EQ(i.U32(), static_cast<uint32_t>(-3));
  EXPECT_EQ(i.U32(), 0u);
  EXPECT_EQ(i.Left(), 0u);
  EXPECT_EQ(size, 24u);
}

TEST_F(CommandTest, UnknownCommandsAndBatches) {
  // These two commands are awaited through the log and not through Body, which would look for a
  // reply packet.
  Drive([&] { client_.Send(5) && client_.Send(99); });
  Pump(300, [] { return LoggedCount("ProcessDebugPacket called with unknown command") >= 2; });
  // The line end in the pattern keeps command 5 from matching a longer number that begins with 5.
  EXPECT_TRUE(Logged("ProcessDebugPacket called with unknown command 5\n"));
  EXPECT_TRUE(Logged("ProcessDebugPacket called with unknown command 99\n"));
  // Each sub-command's number is echoed even when it is refused, and all 4 are counted. Of these
  // only 15 adds a word of its own; 2, 9 and 20 account for the three log lines checked below.
  Reader r = Body(19, Bytes().S32(4).U32(2).U32(9).U32(20).U32(15).data);
  EXPECT_EQ(r.U32(), 4u);
  EXPECT_EQ(r.U32(), 2u);
  EXPECT_EQ(r.U32(), 9u);
  EXPECT_EQ(r.U32(), 20u);
  EXPECT_EQ(r.U32(), 15u);
  EXPECT_EQ(r.U32(), 0xFFFFFFFFu) << "no picked instance";
  EXPECT_EQ(r.Left(), 0u);
  EXPECT_EQ(LoggedCount("Debug_ReadCommand: unknown command"), 3);
  EXPECT_FALSE(Debug_Link().quit_requested) << "a quit inside a batch is not a quit";
}

TEST_F(CommandTest, BreakpointsOnlyAtInstructionBoundariesOfLoadedCode) {
  // A code object whose bytecode holds three instructions.
  auto* buffer = new VMWordBuffer(64);
  const uint32_t words[] = {0x84000000u | 7, 0x0C000000u, 0x9D000000u};
  buffer->AppendWords(words, 3);
  buffer->m_size = buffer->UsedSize();
  // Creating the code object and giving it the buffer is all it takes here for the debugger to
  // accept addresses inside the bytecode.
  CCode code(0);
  code.m_buffer = buffer;
  const auto base = reinterpret_cast<uint64_t>(buffer->m_bytecode);
  // Taken from the length of the first instruction, so the address is a true boundary whatever
  // that length is.
  const uint32_t second = vm::Instr_Length(words[0]);
  Bytes list;
  // An entry is an address, a word that is 1 to set or 0 to clear, and a further word, 0
  // throughout this test. Two of the four are refused, each with its own log line.
  list.U32(4);
  list.U64(base).U32(1).U32(0);
  list.U64(base + second).U32(1).U32(0);
  list.U64(base + 2).U32(1).U32(0);       // inside an instruction
  list.U64(0xFFFF0000ull).U32(1).U32(0);  // no bytecode there
  Drive([&] { client_.Send(9, list.data); });
  Pump(500, [] { return Breakpoint_Count() >= 2; });
  EXPECT_EQ(Breakpoint_Count(), 2);
  EXPECT_EQ(LoggedCount("ignored: no instruction there"), 2);
  // Installed by the tick, removed again by the clear.
  Debug_Tick();
  uint32_t now;
  // The bytecode is copied out as bytes, so the read makes no assumption about its alignment or
  // type.
  std::memcpy(&now, buffer->m_bytecode, 4);
  EXPECT_EQ(now, vm::kBreakpointWord);
  Bytes clear;
  // Clears only the breakpoint at the first instruction; the one at the second stays, so the count
  // goes from 2 to 1.
  clear.U32(1).U64(base).U32(0).U32(0);
  Drive([&] { client_.Send(9, clear.data); });
  Pump(500, [] { return Breakpoint_Count() == 1; });
  EXPECT_EQ(Breakpoint_Count(), 1);
  // Takes the breakpoint words out of the bytecode, after which the first instruction must read as
  // it was written.
  VM_RemoveBreakpoints();
  std::memcpy(&now, buffer->m_bytecode, 4);
  EXPECT_EQ(now, words[0]);
  // Drops the breakpoint still listed before the buffer that its address points into is deleted.
  Breakpoint_ClearAll();
  // Detached before the delete, so that the code object, which lives until the end of the
  // function, is not left holding a pointer to freed memory.
  code.m_buffer = nullptr;
  delete buffer;
}

}  // namespace
}  // namespace debug_test
