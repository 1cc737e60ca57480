// The store: index reuse, the container argument rule with both messages,
// ds_exists, and the registration order of the ds_* built-ins.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ds/ds_families.h"
#include "ds/ds_grid_functions.h"
#include "ds/ds_map_functions.h"
#include "ds/ds_priority.h"
#include "ds/ds_queue.h"
#include "ds/ds_stack.h"
#include "ds/ds_list.h"
#include "ds/ds_store.h"
#include "value/builtin_registrars.h"
#include "services/async_event.h"
#include "value/builtin_table.h"
#include "value/convert_test_support.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "support/struct_values.h"

namespace {

using convert_test::RaisedBy;
using convert_test::Ref;

// Checks the index table on its own, then the rule that turns an argument into a container index,
// and ds_exists, which answers false where that rule raises. The middle tests pass structs whose
// toString or valueOf runs while a built-in is working and destroys a container or throws; the
// built-in has to notice. Those callbacks act through global hooks that a test sets before the
// call and clears after it. The last test checks the registration order. Tables are reset around
// each fixture test, so indices start at 0.
class DsStoreTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    value_test::ValueTest::SetUp();
    // Tests compare exact indices and counts, so containers left by an earlier test would shift
    // the results.
    DS_ResetTables();
  }
  void TearDown() override {
    // The containers go first, while the base fixture they were created under is still set up.
    DS_ResetTables();
    value_test::ValueTest::TearDown();
  }
  static int32_t NewList() {
    RValue r;
    RValue_SetUndefined(&r);
    // Creation takes no arguments; the index is taken out of the reference written to the result.
    F_DsListCreate(&r, nullptr, nullptr, 0, nullptr);
    return RValue_RefIndex(&r);
  }
  static void DestroyList(int32_t index) {
    RValue a;
    // The index is passed as a plain number, so the calls also cover containers named without a
    // reference. The result pointer is null, so the handler must not write one.
    RValue_SetReal(&a, index);
    F_DsListDestroy(nullptr, nullptr, nullptr, 1, &a);
  }
};

TEST(DsIndexTableTest, LowestEmptySlotAndGrowthBy16) {
  // One object fills each slot, because what matters to the table is whether a slot is null.
  int dummy = 0;
  DsIndexTable<int> table;
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(table.NewIndex(), i);
    table.Set(i, &dummy);
  }
  EXPECT_EQ(table.Capacity(), 16);
  // Asking for a 17th index grows the table at once, before anything is stored in the new slot.
  EXPECT_EQ(table.NewIndex(), 16);
  EXPECT_EQ(table.Capacity(), 32);
  table.Set(16, &dummy);
  // Take hands the pointer back and leaves the slot empty, so the index becomes available again.
  EXPECT_EQ(table.Take(3), &dummy);
  EXPECT_FALSE(table.Exists(3));
  EXPECT_EQ(table.NewIndex(), 3);
  EXPECT_EQ(table.Count(), 17);  // never decreases
  EXPECT_EQ(table.Get(-1), nullptr);
  // 17 lies within the capacity of 32 but equals the count, so lookups are limited by the count.
  EXPECT_EQ(table.Get(17), nullptr);
}

// The lowest empty slot whatever the order of frees and fills: an index
// handed out but never filled, slots emptied by Take and by Set(null), frees
// below and above the last one handed out, a reset.
TEST(DsIndexTableTest, TheLowestEmptySlotAfterAnyFreesAndFills) {
  int dummy = 0;
  DsIndexTable<int> table;
  auto fill = [&](int n) {
    // An index is reserved by filling it, not by handing it out, so the two steps belong together.
    for (int i = 0; i < n; ++i) table.Set(table.NewIndex(), &dummy);
  };
  fill(40);
  EXPECT_EQ(table.NewIndex(), 40);
  // Slot 40 is still null, so the same index comes back. Two callers that ask before either stores
  // would get the same slot.
  EXPECT_EQ(table.NewIndex(), 40) << "handed out, never filled";
  table.Set(40, &dummy);
  table.Take(30);
  table.Take(10);
  // Storing null frees a slot just as Take does. The slots were freed in the order 30, 10, 20, so
  // neither the first nor the last one freed is the right answer below.
  table.Set(20, nullptr);
  EXPECT_EQ(table.NewIndex(), 10);
  table.Set(10, &dummy);
  EXPECT_EQ(table.NewIndex(), 20);
  table.Set(20, &dummy);
  // A slot below the ones just refilled is freed while 30 is still open. The search must step back
  // to 5 and afterwards still find 30.
  table.Take(5);
  EXPECT_EQ(table.NewIndex(), 5);
  table.Set(5, &dummy);
  EXPECT_EQ(table.NewIndex(), 30);
  table.Set(30, &dummy);
  // With 0 to 40 filled, the next index is a new one at the end.
  EXPECT_EQ(table.NewIndex(), 41);
  for (int i = 0; i <= 40; ++i) table.Take(i);
  EXPECT_EQ(table.NewIndex(), 0);
  table.Reset();
  EXPECT_EQ(table.NewIndex(), 0);
  // Reset starts the count again, unlike Take: after one new index it is 1, not 42.
  EXPECT_EQ(table.Count(), 1);
}

TEST_F(DsStoreTest, CreationReusesTheLowestIndex) {
  EXPECT_EQ(NewList(), 0);
  EXPECT_EQ(NewList(), 1);
  DestroyList(0);
  EXPECT_EQ(NewList(), 0);
  DS_DestroyAll();
  // Destroying the containers empties the slots but keeps the count at 2; the next list still gets
  // index 0.
  EXPECT_EQ(DS_Lists().Count(), 2);
  // The index of the async load map must name no map once the maps are destroyed.
  EXPECT_EQ(AsyncLoadMapIndex, -1);
  EXPECT_EQ(NewList(), 0);
}

TEST_F(DsStoreTest, ArgumentRule) {
  NewList();
  NewList();
  NewList();
  // This leaves lists 0 and 2 with an empty slot 1 between them. The count stays 3, and that is
  // the "max is 3" in the messages, not the highest valid index.
  DestroyList(1);
  // The name in the messages comes from the record of the running built-in, so the test supplies
  // one; its handler is not called.
  const BuiltinFunction record{"ds_list_size", nullptr, 1};
  struct Case {
    RValue arg;
    int32_t argNumber;
    int32_t expected;
    // An empty text means that the call must succeed; otherwise this is a part that the raised
    // message must contain.
    const char* error;
  };
  // Fractions are cut off, so 2.9 names list 2. Numbers too large for 32 bits are held at the
  // limits in the message, because wrapping 4294967298 would give 2 and name a live list.
  const Case cases[] = {
      {Real(2.9), 1, 2, ""},
      {Int32(0), 1, 0, ""},
      {Ref(DS_TAG_LIST, 2), 1, 2, ""},
      {Ref(DS_TAG_MAP, 0), 1, -1, "ds_list_size argument 1 incorrect type (ds_map) expecting a ds_list"},
      {Real(1), 1, -1, "ds_list_size argument 1 invalid reference to (ds_list) - requested 1 max is 3"},
      {Real(-1), 2, -1, "ds_list_size argument 2 invalid reference to (ds_list) - requested -1 max is 3"},
      {Real(3), 1, -1, "ds_list_size argument 1 invalid reference to (ds_list) - requested 3 max is 3"},
      {Ref(DS_TAG_LIST, 7), 1, -1, "ds_list_size argument 1 invalid reference to (ds_list) - requested 7 max is 3"},
      // Numbers past the 32-bit range name no list (2^32 + 2 keeps a low word of 2).
      {Real(4294967298.0), 1, -1, "ds_list_size argument 1 invalid reference to (ds_list) - requested 2147483647"},
      {Real(2.0 - 4294967296.0), 1, -1, "invalid reference to (ds_list) - requested -2147483648"},
      {Real(convert_test::kNaN), 1, -1, "invalid reference to (ds_list) - requested -2147483648"},
      {Real(convert_test::kInf), 1, -1, "invalid reference to (ds_list) - requested 2147483647"},
  };
  for (const Case& c : cases) {
    // 99 marks a call that did not return because the error left it. If it does return after
    // raising, the index must be -1.
    int32_t got = 99;
    const std::string raised = RaisedBy([&] {
      // The scope ends inside the lambda, so the record is no longer set when the check without a
      // running built-in is made further down.
      BuiltinRunningScope running(&record);
      got = DS_ArgToIndex(DS_KIND_LIST, &c.arg, c.argNumber);
    });
    if (c.error[0] == '\0') {
      EXPECT_EQ(raised, "") << c.expected;
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_NE(raised.find(c.error), std::string::npos) << raised;
      if (got != 99) {
        EXPECT_EQ(got, -1);
      }
    }
  }
  // No built-in running.
  RValue bad = Ref(DS_TAG_GRID, 0);
  // With no record to take a name from, the message falls back to "Unknown Function".
  const std::string raised = RaisedBy([&] { DS_ArgToIndex(DS_KIND_LIST, &bad, 1); });
  EXPECT_NE(raised.find("Unknown Function argument 1 incorrect type (ds_grid) expecting a ds_list"),
            std::string::npos)
      << raised;
  // Range test only: an empty slot is in range and raises nothing.
  RValue empty = Real(1);
  int32_t index = -5;
  // Slot 1 raised "invalid reference" in the table above. This weaker check accepts it, so a
  // caller still has to handle an empty slot itself.
  EXPECT_EQ(RaisedBy([&] { EXPECT_TRUE(DS_ArgInRange(DS_KIND_LIST, &empty, 1, &index)); }), "");
  EXPECT_EQ(index, 1);
  DestroyList(1);  // destroying an empty slot does nothing
  EXPECT_EQ(DS_Lists().Count(), 3);
}

TEST_F(DsStoreTest, DsExists) {
  NewList();
  struct Case {
    RValue container;
    RValue kind;
    bool expected;
  };
  // Kind 2 asks for a list here. A reference must match the kind asked for, while a plain number
  // is looked up in the table of that kind.
  const Case cases[] = {
      {Ref(DS_TAG_LIST, 0), Real(1), false}, {Real(0), Real(2), true},
      {Real(0), Real(7), false},             {Ref(DS_TAG_LIST, 0), Real(2), true},
      {Ref(DS_TAG_MAP, 0), Real(2), false},  {Real(-1), Real(2), false},
      {Real(1), Real(2), false},             {Str("abc"), Real(2), false},
      {Real(0), Str("x"), false},            {Undefined(), Real(2), false},
      // Past the 32-bit range: no container 0, no kind 2.
      {Real(4294967296.0), Real(2), false},  {Real(0), Real(4294967298.0), false},
      {Real(convert_test::kNaN), Real(2), false},
  };
  for (const Case& c : cases) {
    RValue args[2] = {c.container, c.kind};
    RValue result;
    RValue_SetUndefined(&result);
    // Odd arguments such as text, undefined or NaN must give false without raising, so scripts can
    // use the call to test a value.
    EXPECT_EQ(RaisedBy([&] { F_DsExists(&result, nullptr, nullptr, 2, args); }), "");
    EXPECT_EQ(result.kind, VALUE_BOOL);
    EXPECT_EQ(result.val != 0.0, c.expected);
  }
  // The arguments above were plain copies sharing the strings of the cases. They are released
  // once, from the case table, after the last use.
  for (const Case& c : cases) {
    RValue a = c.container;
    RValue b = c.kind;
    RValue_Free(&a);
    RValue_Free(&b);
  }
}

// ---- Reading a record from a struct's text -------------------------------------------

// What the toString of the record argument does while the read runs.
std::function<void()> g_textAction;

// The action runs before the result is set, so its effect is in place when the built-in goes on
// with the text.
void ActingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_textAction) g_textAction();
  RValue_SetString(result, "");
}

TEST_F(DsStoreTest, AReadWhoseTextDestroysTheContainerReportsIt) {
  // The record argument is a struct: its toString runs between the lookup
  // of the container and the read, and destroys the container.
  struct Case {
    const char* name;
    BuiltinHandler create;
    int32_t createArgs;  // 2: a 2 x 2 grid
    BuiltinHandler read;
    // Destroys by index, so the action needs no script arguments of its own.
    void (*destroy)(int32_t index);
  };
  const Case cases[] = {
      {"ds_list_read", F_DsListCreate, 0, F_DsListRead, DS_ListDestroyAt},
      {"ds_map_read", F_DsMapCreate, 0, F_DsMapRead, DS_MapDestroyAt},
      {"ds_grid_read", F_DsGridCreate, 2, F_DsGridRead, DS_GridDestroyAt},
      {"ds_priority_read", F_DsPriorityCreate, 0, F_DsPriorityRead, DS_PriorityDestroyAt},
      {"ds_stack_read", F_DsStackCreate, 0, F_DsStackRead, DS_StackDestroyAt},
      {"ds_queue_read", F_DsQueueCreate, 0, F_DsQueueRead, DS_QueueDestroyAt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RValue made;
    RValue_SetUndefined(&made);
    // The sizes are passed to each create handler, but an argument count of 0 keeps the others
    // from using them.
    RValue size[2] = {Real(2), Real(2)};
    c.create(&made, nullptr, nullptr, c.createArgs, size);
    const int32_t index = RValue_RefIndex(&made);
    // The action refers to locals of this loop pass, which is why it is cleared before the pass
    // ends.
    g_textAction = [&] { c.destroy(index); };
    RValue args[2] = {made, StructWithToString(ActingToString)};
    const BuiltinFunction record{c.name, nullptr, 2};
    const std::string raised = RaisedBy([&] {
      BuiltinRunningScope running(&record);
      c.read(nullptr, nullptr, nullptr, 2, args);
    });
    g_textAction = nullptr;
    // The container was valid when the call began. The read must look it up again after the
    // conversion, as a pointer kept from before would lead to freed memory.
    EXPECT_NE(raised.find("invalid reference"), std::string::npos) << raised;
  }
}

// What the valueOf of the legacy flag does while the read runs.
// What the valueOf of a number argument does while the built-in runs, and
// the number it gives.
std::function<void()> g_numberAction;
double g_number = 0;

void ActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // The number is read after the action, so an action may also decide what is returned.
  if (g_numberAction) g_numberAction();
  RValue_SetReal(result, g_number);
}

TEST_F(DsStoreTest, AReadWhoseLegacyFlagDestroysTheContainerReportsIt) {
  // The legacy flag is a struct whose valueOf destroys the container: it is
  // read before the container is looked up, which then reports it gone.
  struct Case {
    const char* name;
    BuiltinHandler create;
    BuiltinHandler write;
    BuiltinHandler read;
    void (*destroy)(int32_t index);
  };
  const Case cases[] = {
      {"ds_map_read", F_DsMapCreate, F_DsMapWrite, F_DsMapRead, DS_MapDestroyAt},
      {"ds_stack_read", F_DsStackCreate, F_DsStackWrite, F_DsStackRead, DS_StackDestroyAt},
      {"ds_queue_read", F_DsQueueCreate, F_DsQueueWrite, F_DsQueueRead, DS_QueueDestroyAt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RValue made;
    RValue_SetUndefined(&made);
    c.create(&made, nullptr, nullptr, 0, nullptr);
    RValue record;
    RValue_SetUndefined(&record);
    // The record is a real one, written by the container itself, so the text gives the read no
    // reason to fail and the error must come from the lost container.
    c.write(&record, nullptr, nullptr, 1, &made);
    const int32_t index = RValue_RefIndex(&made);
    g_numberAction = [&] { c.destroy(index); };
    // The flag struct is the third argument. Converting it to a number runs the action, which
    // destroys the container named by the first.
    RValue args[3] = {made, record, StructWithValueOf(ActingValueOf)};
    const BuiltinFunction row{c.name, nullptr, 3};
    const std::string raised = RaisedBy([&] {
      BuiltinRunningScope running(&row);
      c.read(nullptr, nullptr, nullptr, 3, args);
    });
    g_numberAction = nullptr;
    // The struct and the record text are released here; the first argument is just a reference to
    // a container that is gone.
    RValue_Free(&args[1]);
    RValue_Free(&args[2]);
    EXPECT_NE(raised.find("invalid reference"), std::string::npos) << raised;
  }
}

// The copies whose source index is a struct: its valueOf destroys the
// destination or throws to a handler outside, and the copy stops without
// writing into the freed container; one that does neither copies. The same
// for a struct destination whose valueOf throws: the source is not read.
TEST_F(DsStoreTest, ACopyWhoseIndexDestroysTheDestinationOrThrowsStops) {
  using Handler = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);
  struct Kind {
    const char* name;
    Handler create, destroy, size, copy;
    // Adds element i to the container.
    std::function<void(RValue*, int)> add;
  };
  // Calls a handler with arguments given in place and returns the raw result.
  const auto call = [](Handler h, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    h(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    return result;
  };
  const Kind kinds[] = {
      {"list", F_DsListCreate, F_DsListDestroy, F_DsListSize, F_DsListCopy,
       [&](RValue* c, int i) { call(F_DsListAdd, {*c, Real(i)}); }},
      {"map", F_DsMapCreate, F_DsMapDestroy, F_DsMapSize, F_DsMapCopy,
       [&](RValue* c, int i) { call(F_DsMapAdd, {*c, Real(i), Real(i)}); }},
      {"stack", F_DsStackCreate, F_DsStackDestroy, F_DsStackSize, F_DsStackCopy,
       [&](RValue* c, int i) { call(F_DsStackPush, {*c, Real(i)}); }},
      {"queue", F_DsQueueCreate, F_DsQueueDestroy, F_DsQueueSize, F_DsQueueCopy,
       [&](RValue* c, int i) { call(F_DsQueueEnqueue, {*c, Real(i)}); }},
      {"priority", F_DsPriorityCreate, F_DsPriorityDestroy, F_DsPrioritySize, F_DsPriorityCopy,
       [&](RValue* c, int i) { call(F_DsPriorityAdd, {*c, Real(i), Real(10 - i)}); }},
  };
  // kNone is the control case: it shows that a struct index works and that the three elements do
  // arrive.
  enum class Action { kNone, kDestroy, kThrow, kDestinationThrows };
  for (const Kind& kind : kinds) {
    for (const Action action : {Action::kNone, Action::kDestroy, Action::kThrow, Action::kDestinationThrows}) {
      SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(static_cast<int>(action)));
      RValue destination = call(kind.create, {});
      RValue source = call(kind.create, {});
      for (int i = 0; i < 3; ++i) kind.add(&source, i);
      // The hooked valueOf stands for the source in most cases and for the destination in
      // kDestinationThrows, so it must return the index of whichever it replaces.
      g_number = action == Action::kDestinationThrows ? RValue_RefIndex(&destination) : RValue_RefIndex(&source);
      if (action == Action::kDestroy) {
        g_numberAction = [&] { call(kind.destroy, {destination}); };
      } else {
        // A throw caught further out is shown as a flag, and valueOf still returns normally with a
        // valid index. The copy must check the flag, since the number gives no sign of it.
        if (action != Action::kNone) g_numberAction = [] { vm::g_exception_state.handler_found = true; };
      }
      int source_reads = 0;
      RValue args[2] = {destination, StructWithValueOf(ActingValueOf)};
      if (action == Action::kDestinationThrows) {
        // Both arguments are structs here, with separate hooks: the destination's sets the flag
        // and the source's counts how often it is read.
        args[0] = StructWithValueOf(ActingValueOf);
        args[1] = StructWithValueOf(test_values::ActingValueOf);
        test_values::g_valueOfAction = [&] { ++source_reads; };
        test_values::g_valueOfNumber = RValue_RefIndex(&source);
      }
      const std::string raised = RaisedBy([&] { kind.copy(nullptr, nullptr, nullptr, 2, args); });
      g_numberAction = nullptr;
      test_values::g_valueOfAction = nullptr;
      // The flag must be cleared before the size and destroy calls below, or they would run as if
      // a throw were still under way.
      Exception_ResetState();
      for (RValue& a : args) {
        // Only the structs are released; a container reference is used again further down.
        if (RValue_GetKind(&a) == VALUE_OBJECT) RValue_Free(&a);
      }
      // The copy ends without an error of its own, even when the destination is gone.
      EXPECT_EQ(raised, "");
      EXPECT_EQ(source_reads, 0) << "the source is read after the destination's throw";
      if (action == Action::kDestroy) {
        // The size call must raise, which shows that the destroy did happen during the copy.
        EXPECT_EQ(RaisedBy([&] { call(kind.size, {destination}); }).empty(), false) << "destroyed";
      } else {
        // Three elements arrive when nothing interferes. After a throw the destination must still
        // be empty, not partly filled.
        EXPECT_EQ(call(kind.size, {destination}).val, action == Action::kNone ? 3.0 : 0.0);
        call(kind.destroy, {destination});
      }
      call(kind.destroy, {source});
    }
  }
  g_number = 0;
}

TEST_F(DsStoreTest, ReplacingAMapEntryWithAContainerWhoseIndexDestroysTheMapReportsIt) {
  // ds_map_replace_list / ds_map_replace_map: the index of the new value is a
  // struct whose valueOf destroys the map.
  // The struct gives the index of a list or map that exists.
  struct Case {
    const char* name;
    BuiltinHandler handler;
    BuiltinHandler createValue;
  };
  const Case cases[] = {{"ds_map_replace_list", F_DsMapReplaceList, F_DsListCreate},
                        {"ds_map_replace_map", F_DsMapReplaceMap, F_DsMapCreate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RValue map;
    RValue_SetUndefined(&map);
    F_DsMapCreate(&map, nullptr, nullptr, 0, nullptr);
    const int32_t index = RValue_RefIndex(&map);
    RValue value;
    RValue_SetUndefined(&value);
    c.createValue(&value, nullptr, nullptr, 0, nullptr);
    // The struct returns the index of a container that exists, so the value's own lookup succeeds
    // and the lost map is what gets reported.
    g_number = RValue_RefIndex(&value);
    g_numberAction = [&] { DS_MapDestroyAt(index); };
    RValue args[3] = {map, Real(1), StructWithValueOf(ActingValueOf)};
    RValue result;
    RValue_SetUndefined(&result);
    const std::string raised = RaisedBy([&] { c.handler(&result, nullptr, nullptr, 3, args); });
    g_numberAction = nullptr;
    g_number = 0;
    RValue_Free(&args[2]);
    // Confirms that valueOf ran and destroyed the map; without that the message below would prove
    // little.
    EXPECT_EQ(DS_Maps().Get(index), nullptr);
    EXPECT_NE(raised.find("invalid reference"), std::string::npos) << raised;
    RValue_Free(&result);
  }
}

TEST_F(DsStoreTest, AReadWhoseTextThrowsLeavesTheContainer) {
  const int32_t list = NewList();
  const int32_t other = NewList();
  RValue five = Real(5);
  // The other list holds a 5, so its record would visibly change the first list if the read used
  // it.
  DS_Lists().Get(other)->AddLocked(&five);
  RValue written;
  RValue_SetUndefined(&written);
  RValue otherRef = Ref(DS_TAG_LIST, other);
  F_DsListWrite(&written, nullptr, nullptr, 1, &otherRef);
  // The text is copied out before the value holding it is freed.
  const std::string text = RValue_GetStringOrEmpty(&written);
  RValue_Free(&written);
  // The toString throws to a handler outside the read (the handler found)
  // and gives the other list's record.
  static std::string s_text;
  // The string is static because the lambda is passed as a plain function and cannot capture a
  // local.
  s_text = text;
  RValue args[2] = {Ref(DS_TAG_LIST, list), StructWithToString([](RValue* r, CScriptObject*, CScriptObject*,
                                                                    int32_t, RValue*) {
                      vm::g_exception_state.handler_found = true;
                      RValue_SetString(r, s_text.c_str());
                    })};
  F_DsListRead(nullptr, nullptr, nullptr, 2, args);
  // The flag must still be set after the read, as the handler outside depends on it to take over.
  EXPECT_TRUE(Exception_HandlerFound());
  Exception_ResetState();
  // The text was a valid record with one value, so a count of 0 shows that the read stopped
  // because of the throw.
  EXPECT_EQ(DS_Lists().Get(list)->Count(), 0);
}

TEST_F(DsStoreTest, RegistersAll137RowsInFamilyOrder) {
  // Rows are checked by position, so registration has to start from an empty table.
  BuiltinFunction_Clear();
  DS_InitFunctions();
  ASSERT_EQ(BuiltinFunction_Count(), 137);
  struct Row {
    int32_t index;
    const char* name;
    int32_t args;
  };
  // A sample of rows, most of them the first of a family, fixes the order: a row added or dropped
  // in between shifts the later ones. An argument count of -1 stands for built-ins such as
  // ds_stack_push that take a varying number.
  const Row rows[] = {
      {0, "ds_set_precision", 1}, {1, "ds_exists", 2},          {2, "ds_stack_create", 0},
      {8, "ds_stack_push", -1},   {13, "ds_queue_create", 0},   {25, "ds_list_create", 0},
      {31, "ds_list_add", -1},    {48, "ds_map_create", 0},     {76, "ds_map_secure_save", 2},
      {80, "ds_priority_create", 0}, {96, "ds_grid_create", 2}, {103, "ds_grid_set", 4},
      {108, "ds_grid_get", 3},    {136, "ds_grid_to_mp_grid", -1},
  };
  for (const Row& r : rows) {
    const char* name = nullptr;
    BuiltinHandler handler = nullptr;
    // The start value differs from each expected count, including -1, so a count left unset is
    // noticed.
    int32_t count = -100;
    ASSERT_TRUE(BuiltinFunction_Get(r.index, &name, &handler, &count));
    EXPECT_STREQ(name, r.name);
    EXPECT_EQ(count, r.args) << r.name;
    EXPECT_NE(handler, nullptr) << r.name;
  }
  const BuiltinHandler full = BuiltinFunction_Record(103)->handler;
  // Row 103 is ds_grid_set. The switch replaces the handler within the registered row, and
  // switching back must restore the same one.
  DS_SetGridHandlers(false);
  EXPECT_NE(BuiltinFunction_Record(103)->handler, full);
  DS_SetGridHandlers(true);
  EXPECT_EQ(BuiltinFunction_Record(103)->handler, full);
  // Leaves the global function table empty for tests that follow.
  BuiltinFunction_Clear();
}

}  // namespace
