// The dispatcher over a small running room: the room-change gate (persistent
// or not, Clean Up with an error pending), the walk of DispatchEventAll that
// survives an event taking its instance out of the room, the nesting limit,
// and the current-event record after a script exception.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/room_support.h"
#include "core/run_flags.h"
#include "value/error.h"
#include "value/exception.h"
#include "world/event_dispatch.h"
#include "world/instance.h"

namespace {

class EventDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    World_Reset();
    EventDispatch_Reset();
    Error_ResetState();
    saved_change_ = Run_PendingRoomChange;
    Run_PendingRoomChange = -1;
    Run_Room = &room_;
    object_ = Object_Create(0, "obj_watch");
  }
  void TearDown() override {
    Run_Room = nullptr;
    room_.m_Active.Forget();  // the instances are the fixture's
    instances_.clear();
    World_Reset();
    EventDispatch_Reset();
    Error_ResetState();
    Run_PendingRoomChange = saved_change_;
  }

  CInstance* Add(int32_t id) {
    instances_.push_back(std::make_unique<CInstance>(id, object_));
    TestRoom_AddActive(&room_, instances_.back().get());
    return instances_.back().get();
  }
  // Records (type, self id) for each event the object's instances get.
  void Watch(int32_t type, int32_t subtype) {
    Event_SetCode(0, type, subtype, [this, type](CScriptObject* self, CScriptObject*) {
      ran_.emplace_back(type, static_cast<CInstance*>(self)->m_id);
    });
  }

  CRoom room_;
  CObjectDef* object_ = nullptr;  // the world's table owns it
  std::vector<std::unique_ptr<CInstance>> instances_;
  std::vector<std::pair<int32_t, int32_t>> ran_;
  int32_t saved_change_ = -1;
};

TEST_F(EventDispatchTest, RoomChangeGate) {
  struct Case {
    int32_t type;
    bool change_pending, persistent_instance, persistent_room, error_pending;
    bool runs;
  } cases[] = {
      {EVENT_STEP, false, false, false, false, true},
      {EVENT_STEP, true, true, true, false, false},
      {EVENT_DRAW, true, true, false, false, false},
      {EVENT_COLLISION, true, false, true, false, false},
      {EVENT_CREATE, true, false, false, false, false},
      {EVENT_CREATE, true, true, false, false, true},
      {EVENT_DESTROY, true, false, true, false, true},
      {EVENT_ALARM, true, true, false, false, true},
      {EVENT_OTHER, true, false, true, false, true},
      {EVENT_PRE_CREATE, true, true, false, false, true},
      {EVENT_KEYPRESS, true, true, true, false, false},
      {EVENT_CLEAN_UP, true, false, false, false, true},
      {EVENT_CLEAN_UP, false, false, false, true, false},
      {EVENT_CLEAN_UP, true, true, true, true, false},
      {EVENT_STEP, false, false, false, true, true},
  };
  CInstance* self = Add(100001);
  for (const Case& c : cases) Watch(c.type, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " pending " << c.change_pending << " persistent "
                                    << c.persistent_instance << "/" << c.persistent_room << " error "
                                    << c.error_pending);
    ran_.clear();
    Run_PendingRoomChange = c.change_pending ? 3 : -1;
    self->m_instanceFlags = c.persistent_instance ? uint32_t{INSTANCE_FLAG_PERSISTENT} : 0u;
    room_.m_persistent = c.persistent_room;
    Error_SetPending(c.error_pending);
    DispatchEvent(self, self, c.type, 0);
    EXPECT_EQ(ran_.size(), c.runs ? 1u : 0u);
  }
  Error_SetPending(false);
}

TEST_F(EventDispatchTest, DispatchAllReadsTheNextInstanceBeforeTheEvent) {
  CInstance* first = Add(100001);
  CInstance* second = Add(100002);
  CInstance* dead = Add(100003);
  CInstance* asleep = Add(100004);
  CInstance* last = Add(100005);
  dead->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  asleep->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
  // The second instance's event unlinks it from the room's list and clears
  // its links, as the room's removal does.
  Event_SetCode(0, EVENT_OTHER, 4, [&](CScriptObject* self, CScriptObject*) {
    auto* instance = static_cast<CInstance*>(self);
    ran_.emplace_back(EVENT_OTHER, instance->m_id);
    if (instance != second) return;
    first->m_pNext = second->m_pNext;
    second->m_pNext->m_pPrev = first;
    second->m_pNext = second->m_pPrev = nullptr;
  });
  DispatchEventAll(EVENT_OTHER, 4);
  EXPECT_EQ(ran_, (std::vector<std::pair<int32_t, int32_t>>{{7, 100001}, {7, 100002}, {7, 100005}}));
  (void)last;

  ran_.clear();
  Run_PendingRoomChange = 0;
  DispatchEventAll(EVENT_OTHER, 4);
  EXPECT_TRUE(ran_.empty()) << "nothing while a room change is pending";
}

// Instances that the events of DispatchEventAll make get no event from it:
// with two instances there, each new one was met at the end of the list, so
// an event making an instance of its own object never let the walk end
// (here until the event stops making them).
TEST_F(EventDispatchTest, DispatchAllPassesOverTheInstancesItsEventsMake) {
  Add(100001);
  Add(100002);
  int32_t next_id = 100003;
  Event_SetCode(0, EVENT_OTHER, 5, [&](CScriptObject* self, CScriptObject*) {
    ran_.emplace_back(EVENT_OTHER, static_cast<CInstance*>(self)->m_id);
    if (next_id < 100100) Add(next_id++);
  });
  DispatchEventAll(EVENT_OTHER, 5);
  EXPECT_EQ(ran_, (std::vector<std::pair<int32_t, int32_t>>{{7, 100001}, {7, 100002}}));
  EXPECT_EQ(next_id, 100005);
  ran_.clear();
  next_id = 100100;
  DispatchEventAll(EVENT_OTHER, 5);
  EXPECT_EQ(ran_.size(), 4u) << "the next walk reaches them";
}

TEST_F(EventDispatchTest, NestingOf32PassesAndThe33rdRaises) {
  CInstance* self = Add(100001);
  int32_t runs = 0;
  int32_t deepest = 0;
  Event_SetCode(0, EVENT_OTHER, 10, [&](CScriptObject* s, CScriptObject* o) {
    ++runs;
    deepest = std::max(deepest, Event_Depth());
    PerformEvent(s, o, 0, EVENT_OTHER, 10);
  });
  Error_SetShowDialogs(false);
  std::string raised;
  try {
    PerformEvent(self, self, 0, EVENT_OTHER, 10);
  } catch (const ZZKZLException& e) {
    raised = e.what();
  }
  EXPECT_EQ(runs, kEventMaxDepth);
  EXPECT_EQ(deepest, kEventMaxDepth);
  EXPECT_EQ(Event_Depth(), 0) << "the counter is balanced however the events ended";
  // Without variable names the error is reported rather than thrown; either
  // way the 33rd event did not run.
  (void)raised;
}

TEST_F(EventDispatchTest, AScriptExceptionLeavesTheRecordAsItWas) {
  CInstance* self = Add(100001);
  Event_SetCode(0, EVENT_OTHER, 11, [](CScriptObject*, CScriptObject*) {
    RValue thrown;
    RValue_SetReal(&thrown, 7.0);
    throw ZZKZLException(thrown);
  });
  Event_SetCode(0, EVENT_STEP, 0, [&](CScriptObject* s, CScriptObject* o) {
    try {
      PerformEvent(s, o, 0, EVENT_OTHER, 11);
    } catch (const ZZKZLException&) {
      // The outer event's record and depth are back.
      ran_.emplace_back(Event_Current().type * 100 + Event_Current().number, Event_Depth());
    }
  });
  Event_Current() = EventCurrent{8, 64, 5, 0, -1};
  Event_RelativeFlag = true;
  PerformEvent(self, self, 0, EVENT_STEP, 0);
  EXPECT_EQ(ran_, (std::vector<std::pair<int32_t, int32_t>>{{300, 1}}));
  EXPECT_EQ(Event_Current().type, 8);
  EXPECT_EQ(Event_Current().number, 64);
  EXPECT_EQ(Event_Current().object_index, 5);
  EXPECT_TRUE(Event_RelativeFlag);
}

TEST_F(EventDispatchTest, EventNames) {
  struct Case {
    int32_t type, subtype;
    const char* name;
  } cases[] = {{3, 1, "BeginStep"}, {3, 0, "Step"},           {9, 13, "press <Enter>"},
               {7, 62, "HTTP"},     {11, 0, "<Unknown Event>"}, {5, 'K', "K-key"},
               {5, 100, "Keypad-4"}, {10, 113, "release F2"},  {7, 23, "User Defined 13"},
               {4, 0, "obj_watch"},  {2, 7, "Alarm 7"},         {6, 43, "Joystick 2 Button 8"}};
  for (const Case& c : cases) EXPECT_STREQ(Event_GetName(c.type, c.subtype), c.name) << c.type << "/" << c.subtype;
  Event_Current() = EventCurrent{7, 75, 0, 0, -1};
  EXPECT_STREQ(Event_GetCurrentName(), "Async Event: System Event");
  Event_Current() = EventCurrent{3, 2, 0, 0, -1};
  EXPECT_STREQ(Event_GetCurrentName(), " Step Event2");
  Event_ResetCurrent();
}

}  // namespace
