// The event built-ins called directly on a small world: three objects in a
// parent chain (grandparent <- parent <- child) and a fourth one apart, their
// events native routines that record what they saw, one running room and the
// instances in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/room_support.h"
#include "builtins/event_functions.h"
#include "services/async_event.h"
#include "services/engine_globals.h"
#include "value/convert_test_support.h"
#include "value/error.h"
#include "value/error_fixture.h"
#include "value/exception.h"
#include "value/value_fixture.h"
#include "vm/variable_names.h"
#include "world/event_current.h"
#include "world/event_dispatch.h"
#include "world/instance.h"

namespace {

using convert_test::Contains;
using convert_test::RaisedBy;

// Compared as part of the message. It is raised for a self that is no instance, and also by
// event_inherited when the current-event record names no existing object.
constexpr const char* kNonInstance = "Attempt to dispatch event on non-instance object";

// These numbers are object indices and at the same time positions in the tables of SetUp, so the
// names and parents there must stay in this order.
enum : int32_t { kGrand = 0, kParent = 1, kChild = 2, kOther = 3 };

// What an event routine saw while it ran.
struct Seen {
  int32_t object;  // the object whose routine ran
  int32_t type;    // the current-event record while it ran
  int32_t number;
  int32_t event_object;
  CScriptObject* self;
  CScriptObject* other;
};

// World, dispatcher, async queue and exception state are global and are reset at both ends of a
// test. Ownership is split: the world owns the object definitions, the fixture owns the instances,
// and the room merely lists them. Call uses child_ as self unless told otherwise and passes other_
// as other.
class EventFunctionsTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    env_ = std::make_unique<error_test::ErrorEnvironment>();
    // With the variable names loaded, runtime errors are script exceptions.
    Variable_InitTables(0, 0);
    Exception_ResetState();
    World_Reset();
    EventDispatch_Reset();
    AsyncEvent_Reset();
    Run_PendingRoomChange = -1;  // no room change
    const char* names[] = {"obj_grand", "obj_parent", "obj_child", "obj_other"};
    // Read together with the names: obj_child has parent 1, obj_parent has parent 0, and -1 marks
    // an object without a parent.
    const int32_t parents[] = {-1, kGrand, kParent, -1};
    for (int32_t i = 0; i < 4; ++i) defs_[i] = Object_Create(i, names[i], parents[i]);
    Run_Room = &room_;
    child_ = NewInstance(kChild);
    other_ = NewInstance(kOther);
  }
  void TearDown() override {
    // Routines entered by Record keep a pointer to this fixture and append to seen_, so the
    // dispatcher is reset before anything they use goes away.
    EventDispatch_Reset();
    AsyncEvent_Reset();
    World_Reset();
    // Has to come before the deletes, or the room would still list instances that are already
    // freed.
    room_.m_Active.Forget();  // the instances are the fixture's
    for (CInstance* instance : instances_) delete instance;
    instances_.clear();
    Exception_ResetState();
    Variable_FreeTables();
    env_.reset();
    Run_PendingRoomChange = 0;
    ValueTest::TearDown();
  }

  CInstance* NewInstance(int32_t object) {
    // The id is worked out before the push, so the first instance, child_, gets 100001 and other_
    // gets 100002.
    instances_.push_back(new CInstance(100001 + static_cast<int32_t>(instances_.size()), defs_[object]));
    TestRoom_AddActive(&room_, instances_.back());
    return instances_.back();
  }

  // Enters a routine for the object's event that records what it saw and
  // then runs `then` (when given).
  void Record(int32_t object, int32_t type, int32_t subtype,
              std::function<void(CScriptObject*, CScriptObject*)> then = nullptr) {
    // The object number and the follow-up action are captured by value, because the routine runs
    // long after Record has returned.
    Event_SetCode(object, type, subtype, [this, object, then](CScriptObject* self, CScriptObject* other) {
      const EventCurrent& c = Event_Current();
      // The record is copied before `then` runs, since a nested event changes the current record.
      // Nested events are therefore appended after the one that started them, and seen_ reads from
      // the outermost event inwards.
      seen_.push_back(Seen{object, c.type, c.number, c.object_index, self, other});
      if (then) then(self, other);
    });
  }

  // A handler call with number arguments, self the child and other `other_`.
  void Call(BuiltinHandler handler, std::vector<double> numbers, CScriptObject* self = nullptr) {
    std::vector<RValue> args;
    for (double d : numbers) {
      RValue v;
      RValue_SetReal(&v, d);
      args.push_back(v);
    }
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, self != nullptr ? self : child_, other_, static_cast<int32_t>(args.size()),
            args.empty() ? nullptr : args.data());
    // Checked on every call that returns, so each test below also proves that the handler left its
    // result alone. A call that raises does not get here.
    EXPECT_EQ(RValue_GetKind(&result), VALUE_UNDEFINED) << "no event built-in sets a result";
  }

  std::unique_ptr<error_test::ErrorEnvironment> env_;
  CObjectDef* defs_[4] = {};  // the world's table owns them
  CRoom room_;
  std::vector<CInstance*> instances_;
  CInstance* child_ = nullptr;
  CInstance* other_ = nullptr;
  std::vector<Seen> seen_;
};

TEST_F(EventFunctionsTest, EventPerformRunsEachEventTypeOfTheCallersObject) {
  struct Case {
    int32_t type, subtype;
  } cases[] = {{EVENT_CREATE, 0},   {EVENT_DESTROY, 0},    {EVENT_ALARM, 11},    {EVENT_STEP, 2},
               {EVENT_COLLISION, 3}, {EVENT_KEYBOARD, 65}, {EVENT_MOUSE, 60},    {EVENT_OTHER, 4},
               {EVENT_DRAW, 64},     {EVENT_KEYPRESS, 13}, {EVENT_KEYRELEASE, 27}, {EVENT_CLEAN_UP, 0},
               {EVENT_GESTURE, 1},   {EVENT_PRE_CREATE, 0}};
  // A routine for every row exists before the first call, so the size check of 1 also shows that
  // an event does not set off the routines of the others.
  for (const Case& c : cases) Record(kChild, c.type, c.subtype);
  // Stands for an event that is already running. Its object is kOther while every row runs code of
  // kChild, so a record that was not put back would show in the checks after the call.
  Event_Current() = EventCurrent{3, 1, kOther, 0, -1};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "event " << c.type << "/" << c.subtype);
    seen_.clear();
    Call(F_EventPerform, {static_cast<double>(c.type), static_cast<double>(c.subtype)});
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].type, c.type);
    EXPECT_EQ(seen_[0].number, c.subtype);
    EXPECT_EQ(seen_[0].event_object, kChild);
    EXPECT_EQ(seen_[0].self, child_);
    EXPECT_EQ(seen_[0].other, other_);
    // The caller's record is back after the event.
    EXPECT_EQ(Event_Current().type, 3);
    EXPECT_EQ(Event_Current().number, 1);
    EXPECT_EQ(Event_Current().object_index, kOther);
    EXPECT_EQ(Event_Depth(), 0);
  }
}

TEST_F(EventFunctionsTest, NumbersThatNameNoEventRunNothing) {
  Record(kChild, EVENT_STEP, 0);
  // Types and subtypes outside their ranges. 1e12 does not fit an int32, and the last pair holds
  // the largest and the smallest int32 value, so the range checks have to cope with the extremes
  // as well.
  const std::vector<std::vector<double>> bad = {
      {11, 0}, {15, 0}, {-1, 0}, {3, -1}, {3, 7}, {1e12, 0}, {2147483647.0, -2147483648.0}};
  for (const auto& args : bad) {
    // Running nothing is not an error here: no message may be raised, and the game must not be
    // ended through the unhandled path either.
    const std::string raised = RaisedBy([&] { Call(F_EventPerform, args); });
    EXPECT_EQ(raised, "") << args[0] << "/" << args[1];
  }
  EXPECT_TRUE(seen_.empty());
  EXPECT_TRUE(error_test::EndedWith().empty());
}

TEST_F(EventFunctionsTest, InheritedEventsRunTheAncestorsCodeAsTheirOwner) {
  // Neither the child nor the parent has code for this event, so the lookup climbs two levels. The
  // code runs with the calling instance as self, and just the event's owner changes.
  Record(kGrand, EVENT_STEP, 0);
  Call(F_EventPerform, {EVENT_STEP, 0});
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].object, kGrand);
  EXPECT_EQ(seen_[0].event_object, kGrand) << "event_object names the defining ancestor";
  EXPECT_EQ(seen_[0].self, child_);
}

TEST_F(EventFunctionsTest, EventUserRunsOtherEventTenPlusN) {
  // Covers one subtype on either side of 10 to 25, so that a call with -1 or 16 has a routine to
  // hit and its effect can be seen.
  for (int32_t sub = 9; sub <= 26; ++sub) Record(kChild, EVENT_OTHER, sub);
  struct Case {
    double n;
    // The argument is cut to a whole number and 10 is added: 15.9 becomes 15 and runs subtype 25.
    // There is no limit to 0 to 15, so -1 reaches subtype 9 and 16 reaches 26. -11 ends below
    // zero, and adding 10 to the largest int32 would overflow; both run nothing.
    int32_t subtype;  // -1: nothing runs
  } cases[] = {{0, 10}, {3, 13}, {15, 25}, {15.9, 25}, {-1, 9}, {16, 26}, {-11, -1}, {2147483647.0, -1}};
  for (const Case& c : cases) {
    seen_.clear();
    Call(F_EventUser, {c.n});
    if (c.subtype < 0) {
      EXPECT_TRUE(seen_.empty()) << c.n;
      continue;
    }
    ASSERT_EQ(seen_.size(), 1u) << c.n;
    EXPECT_EQ(seen_[0].type, EVENT_OTHER);
    EXPECT_EQ(seen_[0].number, c.subtype) << c.n;
  }
}

TEST_F(EventFunctionsTest, EventPerformObjectRunsThatObjectsEventOnTheCaller) {
  Record(kOther, EVENT_ALARM, 4);
  // The caller's own object has code for the same alarm, so a lookup that went by self instead of
  // the given object would record kChild.
  Record(kChild, EVENT_ALARM, 4);
  Call(F_EventPerformObject, {kOther, EVENT_ALARM, 4});
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].object, kOther);
  EXPECT_EQ(seen_[0].event_object, kOther);
  EXPECT_EQ(seen_[0].self, child_);
  EXPECT_EQ(seen_[0].other, other_);
  seen_.clear();
  Call(F_EventPerformObject, {99, EVENT_ALARM, 4});  // no such object
  Call(F_EventPerformObject, {-1, EVENT_ALARM, 4});
  // The object exists but has no code for this alarm. That is passed over as quietly as an object
  // that does not exist.
  Call(F_EventPerformObject, {kOther, EVENT_ALARM, 5});
  EXPECT_TRUE(seen_.empty());
}

TEST_F(EventFunctionsTest, EventInheritedClimbsTheParentChainAndStopsAtTheTop) {
  // Child and parent call event_inherited; the grandparent does not need to.
  auto inherit = [](CScriptObject* self, CScriptObject* other) {
    RValue result;
    RValue_SetUndefined(&result);
    // No arguments are passed: the event to repeat and the object to climb from come from the
    // current-event record, so this works from within a running event.
    F_EventInherited(&result, self, other, 0, nullptr);
  };
  Record(kGrand, EVENT_STEP, 0, inherit);  // no parent: runs nothing more
  Record(kParent, EVENT_STEP, 0, inherit);
  Record(kChild, EVENT_STEP, 0, inherit);
  Call(F_EventPerform, {EVENT_STEP, 0});
  ASSERT_EQ(seen_.size(), 3u);
  // Each level climbs from the object whose code is running, not from the object of self. Starting
  // from self each time would find the parent again and again and never reach the grandparent.
  const int32_t order[] = {kChild, kParent, kGrand};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen_[i].object, order[i]);
    EXPECT_EQ(seen_[i].event_object, order[i]);
    EXPECT_EQ(seen_[i].self, child_);
    EXPECT_EQ(seen_[i].type, EVENT_STEP);
  }
  EXPECT_TRUE(error_test::EndedWith().empty());
}

TEST_F(EventFunctionsTest, EventInheritedSkipsAParentWithoutTheEvent) {
  auto inherit = [](CScriptObject* self, CScriptObject* other) {
    RValue result;
    RValue_SetUndefined(&result);
    F_EventInherited(&result, self, other, 0, nullptr);
  };
  Record(kGrand, EVENT_DRAW, 0);
  Record(kChild, EVENT_DRAW, 0, inherit);  // the parent inherits the grandparent's
  Call(F_EventPerform, {EVENT_DRAW, 0});
  ASSERT_EQ(seen_.size(), 2u);
  // The record names the grandparent, whose code it is, and not the parent that was passed over. A
  // further event_inherited from there would start at the grandparent and find nothing above it.
  EXPECT_EQ(seen_[1].object, kGrand);
  EXPECT_EQ(seen_[1].event_object, kGrand);
}

TEST_F(EventFunctionsTest, EventInheritedWithoutParentRunsNothing) {
  auto inherit = [](CScriptObject* self, CScriptObject* other) {
    RValue result;
    RValue_SetUndefined(&result);
    F_EventInherited(&result, self, other, 0, nullptr);
  };
  Record(kOther, EVENT_CREATE, 0, inherit);
  Record(kGrand, EVENT_CREATE, 0);  // not an ancestor of obj_other
  // Self is other_, whose object has no parent. The missing parent raises nothing, and the single
  // entry in seen_ is the object's own routine.
  const std::string raised = RaisedBy([&] { Call(F_EventPerform, {EVENT_CREATE, 0}, other_); });
  EXPECT_EQ(raised, "");
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].object, kOther);
}

// Self is a proper instance in both calls; it is the record that fails. An object index that names
// nothing is reported with the same message as a missing one.
TEST_F(EventFunctionsTest, EventInheritedOutsideAnObjectEventRaises) {
  Event_ResetCurrent();  // no defining object
  std::string raised = RaisedBy([&] { Call(F_EventInherited, {}); });
  EXPECT_TRUE(Contains(raised, kNonInstance)) << raised;
  Event_Current().object_index = 57;  // names no object
  raised = RaisedBy([&] { Call(F_EventInherited, {}); });
  EXPECT_TRUE(Contains(raised, kNonInstance)) << raised;
}

TEST_F(EventFunctionsTest, ExceptionsOfEventPerformAndUserTakeTheUnhandledPath) {
  auto boom = [](CScriptObject*, CScriptObject*) { Error_Raise("boom in event"); };
  Record(kChild, EVENT_STEP, 0, boom);
  Record(kChild, EVENT_OTHER, 12, boom);
  const struct {
    BuiltinHandler handler;
    std::vector<double> args;
  } calls[] = {{F_EventPerform, {EVENT_STEP, 0}}, {F_EventUser, {2}}};
  for (const auto& call : calls) {
    // The fatal report leaves the game aborting; start each call afresh.
    Error_ResetState();
    // Done after each reset, so that the report of the fatal error does not try to open a dialog
    // during the test.
    Error_SetShowDialogs(false);
    // A pending room change would keep the step event of the next call from running at all.
    Run_PendingRoomChange = -1;
    error_test::EndedWith().clear();
    seen_.clear();
    // The exception is caught just to record that it left the handler, so the checks on the report
    // below still run in that case.
    bool escaped = false;
    try {
      Call(call.handler, call.args);
    } catch (const ZZKZLException&) {
      escaped = true;
    }
    EXPECT_FALSE(escaped) << "a try around the call must not see the exception";
    EXPECT_EQ(seen_.size(), 1u);
    // The handler deals with the exception itself: the game is ended once, with 1, and the nesting
    // depth is back at 0 although the routine did not finish.
    ASSERT_EQ(error_test::EndedWith().size(), 1u);
    EXPECT_EQ(error_test::EndedWith()[0], 1);
    EXPECT_EQ(Event_Depth(), 0);
  }
}

// Unlike event_perform and event_user, these two let the exception through, so a script can catch
// it around the call. The empty EndedWith list shows that no fatal report was made on the way.
TEST_F(EventFunctionsTest, ExceptionsOfEventPerformObjectAndInheritedReachTheCaller) {
  auto boom = [](CScriptObject*, CScriptObject*) { Error_Raise("boom in event"); };
  Record(kOther, EVENT_STEP, 0, boom);
  Record(kParent, EVENT_STEP, 1, boom);
  std::string raised = RaisedBy([&] { Call(F_EventPerformObject, {kOther, EVENT_STEP, 0}); });
  EXPECT_TRUE(Contains(raised, "boom in event")) << raised;
  // event_inherited from the child's begin step reaches the parent's.
  Event_Current() = EventCurrent{EVENT_STEP, 1, kChild, 0, -1};
  raised = RaisedBy([&] { Call(F_EventInherited, {}); });
  EXPECT_TRUE(Contains(raised, "boom in event")) << raised;
  EXPECT_TRUE(error_test::EndedWith().empty());
  // The record was set by hand to the child's begin step. Seeing kChild again, and not kParent,
  // proves that it is put back when an exception leaves the event and not just on a normal return.
  EXPECT_EQ(Event_Current().object_index, kChild) << "the record is restored on the way out";
  EXPECT_EQ(Event_Depth(), 0);
}

TEST_F(EventFunctionsTest, DispatchOnANonInstanceSelf) {
  Record(kChild, EVENT_STEP, 0);
  CScriptObject* plain = Plain();
  std::string raised = RaisedBy([&] { Call(F_EventPerformObject, {kChild, EVENT_STEP, 0}, plain); });
  EXPECT_TRUE(Contains(raised, kNonInstance)) << raised;
  // The record is valid this time, so the error can come from nothing but the plain object passed
  // as self.
  Event_Current() = EventCurrent{EVENT_STEP, 0, kChild, 0, -1};
  raised = RaisedBy([&] { Call(F_EventInherited, {}, plain); });
  EXPECT_TRUE(Contains(raised, kNonInstance)) << raised;
  // event_perform reports it through the unhandled path instead.
  Error_SetShowDialogs(false);
  Call(F_EventPerform, {EVENT_STEP, 0}, plain);
  // The child has code for this step event, yet it does not run: the check of self comes before
  // the routine.
  EXPECT_EQ(error_test::EndedWith().size(), 1u);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(EventFunctionsTest, NestingStopsAtThirtyTwoEvents) {
  int32_t runs = 0;
  // Entered directly instead of through Record, because the routine performs its own event again
  // without a stopping condition. It refers to the local counter, so it must not run after this
  // test body has ended.
  Event_SetCode(kChild, EVENT_OTHER, 10, [&](CScriptObject* self, CScriptObject* other) {
    ++runs;
    RValue args[3];
    RValue_SetReal(&args[0], kChild);
    RValue_SetReal(&args[1], EVENT_OTHER);
    RValue_SetReal(&args[2], 10);
    RValue result;
    RValue_SetUndefined(&result);
    F_EventPerformObject(&result, self, other, 3, args);
  });
  const std::string raised = RaisedBy([&] { Call(F_EventPerformObject, {kChild, EVENT_OTHER, 10}); });
  EXPECT_TRUE(Contains(raised,
                       "PerformEvent recursion depth failure - check for infinite loops, check "
                       "objects for parenting"))
      << raised;
  // The outermost call already counts as the first level. The 32nd run asks for one more event,
  // which is refused before its routine starts, so the counter stops at the limit and the depth
  // returns to 0.
  EXPECT_EQ(runs, kEventMaxDepth);
  EXPECT_EQ(Event_Depth(), 0);
}

TEST_F(EventFunctionsTest, WhileARoomChangeIsPendingOnlySomeEventsOfPersistentInstancesRun) {
  for (int32_t type : {EVENT_CREATE, EVENT_DESTROY, EVENT_ALARM, EVENT_STEP, EVENT_OTHER, EVENT_DRAW,
                       EVENT_CLEAN_UP, EVENT_PRE_CREATE}) {
    Record(kChild, type, 0);
  }
  Run_PendingRoomChange = 2;
  // Three groups: clean up runs in either case, step and draw run in neither, and the other types
  // run just for a persistent instance.
  struct Case {
    int32_t type;
    bool runs_plain, runs_persistent;
  } cases[] = {{EVENT_CREATE, false, true}, {EVENT_DESTROY, false, true}, {EVENT_ALARM, false, true},
               {EVENT_STEP, false, false},  {EVENT_OTHER, false, true},   {EVENT_DRAW, false, false},
               {EVENT_CLEAN_UP, true, true}, {EVENT_PRE_CREATE, false, true}};
  for (const Case& c : cases) {
    // The previous row left the persistent flag set, so it is cleared before the plain case is
    // tried.
    child_->m_instanceFlags = 0;
    seen_.clear();
    Call(F_EventPerform, {static_cast<double>(c.type), 0});
    EXPECT_EQ(seen_.size(), c.runs_plain ? 1u : 0u) << "type " << c.type;
    child_->m_instanceFlags = INSTANCE_FLAG_PERSISTENT;
    seen_.clear();
    Call(F_EventPerform, {static_cast<double>(c.type), 0});
    EXPECT_EQ(seen_.size(), c.runs_persistent ? 1u : 0u) << "persistent, type " << c.type;
  }
  // A persistent room counts as a persistent instance.
  child_->m_instanceFlags = 0;
  // The instance itself is plain again here, so the create event can run on account of the room
  // alone.
  room_.m_persistent = true;
  seen_.clear();
  Call(F_EventPerform, {EVENT_CREATE, 0});
  EXPECT_EQ(seen_.size(), 1u);
  // Without a running room nothing runs.
  Run_PendingRoomChange = -1;
  // The pending change is withdrawn first, so the missing room is the one reason left for the step
  // event not to run.
  Run_Room = nullptr;
  seen_.clear();
  Call(F_EventPerform, {EVENT_STEP, 0});
  EXPECT_TRUE(seen_.empty());
}

TEST_F(EventFunctionsTest, EventPerformAsyncOnlyQueues) {
  Record(kChild, EVENT_OTHER, 62);
  // The subtype comes first and the map index second, whereas the queued entry is read back by
  // field: 62 becomes the subtype and 5 the map index.
  Call(F_EventPerformAsync, {62, 5});
  // No routine is entered for subtype 75 either; the entry is queued all the same.
  Call(F_EventPerformAsync, {75, -3});  // the map index is not checked here
  EXPECT_TRUE(seen_.empty()) << "the event waits for the async pass";
  const std::vector<AsyncPostedData> queued = AsyncEvent_Queued();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].map_index, 5);
  EXPECT_EQ(queued[0].subtype, 62);
  // event_perform_async passes no buffer, so the entry holds -1 in its place.
  EXPECT_EQ(queued[0].buffer_index, -1);
  EXPECT_EQ(queued[1].map_index, -3);
  EXPECT_EQ(queued[1].subtype, 75);
  // Taking the entries empties the queue, while AsyncEvent_Queued above left them in it.
  EXPECT_EQ(AsyncEvent_TakeQueued().size(), 2u);
  EXPECT_TRUE(AsyncEvent_Queued().empty());
}

TEST_F(EventFunctionsTest, TooFewArgumentsAreReported) {
  Record(kChild, EVENT_CREATE, 0);
  const struct {
    BuiltinHandler handler;
    size_t needed;
  } rows[] = {{F_EventPerform, 2}, {F_EventUser, 1}, {F_EventPerformObject, 3}, {F_EventPerformAsync, 2}};
  for (const auto& row : rows) {
    // One argument fewer than needed. For event_user that means none, and Call then passes a null
    // pointer, so the count has to be checked before any argument is read.
    std::vector<double> args(row.needed - 1, 0.0);
    const std::string raised = RaisedBy([&] { Call(row.handler, args); });
    EXPECT_TRUE(Contains(raised, "expects")) << raised;
  }
  EXPECT_TRUE(seen_.empty());
  EXPECT_TRUE(AsyncEvent_Queued().empty());
}

}  // namespace
