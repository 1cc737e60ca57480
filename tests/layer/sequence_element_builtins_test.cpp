// Sequence element built-ins over the sequence instances: creation, the
// head clamps, play and pause, the transform warnings and the queries (the
// sequence and the instance as struct values among them).
#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "layer/element_builtin_fixture.h"
#include "layer/layer_builtins.h"
#include "sequence/sequence_events.h"
#include "support/struct_values.h"
#include "value/exception.h"
#include "value/method.h"
#include "value/value_links.h"
#include "vm/variable_names.h"
#include "world/layer_ops.h"
#include "world/room_layers_load.h"

namespace layer_test {
namespace {

// Fixture for the sequence element tests: it leaves one live sequence at index 2 and a layer 1 to
// put elements on. Tests make elements through the built-in itself, then look behind it with
// Element() and Instance() to compare the built-in's answers with the stored fields.
class SequenceElementBuiltinTest : public ElementBuiltinTest {
 protected:
  // Sequence 2 of length 60; activation makes its instances.
  void SetUp() override {
    ElementBuiltinTest::SetUp();
    // Three sequences are made and the first two destroyed, so index 2 is live while 0 and 1 are
    // empty slots inside the table. That lets a test tell an empty slot (0) from an index past the
    // end (9).
    Sequence* first = Sequence_Create();
    Sequence* second = Sequence_Create();
    Sequence_Create()->length = 60.0f;
    Sequence_Destroy(first);
    Sequence_Destroy(second);
    // Without these hooks the layer code has no way to make or free a sequence instance, so they
    // must be set before any element is created.
    Layer_SetSequenceHooks(SequenceInstance_CreateForElement, SequenceInstance_FreeForElement);
    NamedLayer(1, 0, "Cutscene");
  }
  // The arguments are layer 1, x 5, y 6 and sequence 2; later tests rely on 5 and 6 as the
  // starting position. A failed call gives -1.
  int32_t Create() { return static_cast<int32_t>(Num(F_LayerSequenceCreate, {N(1), N(5), N(6), N(2)})); }
  // The cast does not check the element's kind, so pass only the id of a sequence element. An id
  // that is not in the room gives null.
  CLayerSequenceElement* Element(int32_t id) {
    return static_cast<CLayerSequenceElement*>(ElementMap_Find(&room_, id));
  }
  // Dereferences the element without a check, so the element must still exist; after a destroy,
  // use an index or pointer saved earlier.
  SequenceInstance* Instance(int32_t id) { return SequenceInstance_Get(Element(id)->m_instanceIndex); }
};

TEST_F(SequenceElementBuiltinTest, CreateInTheCurrentRoomMakesAnInstance) {
  const int32_t id = Create();
  ASSERT_GE(id, 0);
  ASSERT_NE(Instance(id), nullptr);
  EXPECT_EQ(Num(F_LayerSequenceGetX, {N(id)}), 5);
  EXPECT_EQ(Num(F_LayerSequenceGetLength, {N(id)}), 60);
  const RValue instance = Call(F_LayerSequenceGetInstance, {N(id)});
  ASSERT_EQ(instance.kind, VALUE_OBJECT);
  EXPECT_EQ(instance.pObj, Instance(id));
  const RValue sequence = Call(F_LayerSequenceGetSequence, {N(id)});
  ASSERT_EQ(sequence.kind, VALUE_OBJECT);
  EXPECT_EQ(sequence.pObj, Sequence_Get(2));
  EXPECT_EQ(Num(F_LayerSequenceGetInstance, {N(id + 100)}), -1) << "no element: -1";
  // The layer was named "Cutscene", so this also shows that the name lookup ignores case.
  EXPECT_EQ(Num(F_LayerSequenceExists, {Str("cutscene"), N(id)}), 1);
  // The argument here is a sequence index, not an element id: 2 is being played by the new
  // element, 3 is not.
  EXPECT_NE(Call(F_SequenceInstanceExists, {N(2)}).val, 0);
  EXPECT_EQ(Call(F_SequenceInstanceExists, {N(3)}).val, 0);

  EXPECT_EQ(Num(F_LayerSequenceCreate, {N(1), N(0), N(0), N(0)}), -1) << "an empty slot";
  EXPECT_NE(ErrorText().find("layer_sequence_create() - couldn't find specified sequence\n"), std::string::npos);
  EXPECT_EQ(Num(F_LayerSequenceCreate, {N(1), N(0), N(0), N(9)}), -1) << "outside the table";
  EXPECT_NE(ErrorText().find("argument 1 invalid reference to (sequence) - requested 9 max is 4"), std::string::npos);
  EXPECT_EQ(Num(F_LayerSequenceCreate, {N(8), N(0), N(0), N(2)}), -1);
  EXPECT_NE(ErrorText().find("layer_sequence_create() - could not find specified layer in current room"),
            std::string::npos);
}

TEST_F(SequenceElementBuiltinTest, CreateInAnotherRoomMakesNoInstance) {
  // From here the built-ins work on a room other than the running one, so the element is stored
  // but never activated.
  CRoom* other = TargetOtherRoom();
  layer_support::MakeLayer(other, 4, 0, false);
  const int32_t id = static_cast<int32_t>(Num(F_LayerSequenceCreate, {N(4), N(0), N(0), N(2)}));
  ASSERT_GE(id, 0);
  EXPECT_EQ(Num(F_LayerSequenceGetHeadPos, {N(id)}), -1);
  // Pausing an element that has no instance must do nothing; the query after it still answers -1
  // rather than 0 or 1.
  Call(F_LayerSequencePause, {N(id)});
  EXPECT_EQ(Num(F_LayerSequenceIsPaused, {N(id)}), -1);
  EXPECT_EQ(Call(F_SequenceInstanceExists, {N(2)}).val, 0) << "only an inactive element plays it";
}

TEST_F(SequenceElementBuiltinTest, HeadPositionClamps) {
  const int32_t id = Create();
  // The sequence is 60 long, so -5 becomes 0 and 100 becomes 60, while 60 itself is allowed. NaN
  // becomes 0 and stands last on purpose: it leaves the head at 0 for the checks after the loop.
  const struct {
    double value, head;
  } cases[] = {{-5, 0}, {100, 60}, {60, 60}, {12.5, 12.5}, {std::nan(""), 0}};
  for (const auto& c : cases) {
    Call(F_LayerSequenceHeadPos, {N(id), N(c.value)});
    EXPECT_EQ(Num(F_LayerSequenceGetHeadPos, {N(id)}), c.head) << c.value;
    // The previous position moves along with the head, so a jump leaves no distance between the
    // two.
    EXPECT_EQ(Instance(id)->lastHeadPosition, c.head);
  }
  // The loop has set mask bits, so they are cleared to show whether the next call sets one.
  Element(id)->m_overrideMask = 0;
  Call(F_LayerSequenceHeadPos, {N(id), N(0)});
  EXPECT_EQ(Element(id)->m_overrideMask, 0u) << "already there: nothing changes";
  // A real move from 0 to 1 sets bit 36 and no other bit.
  Call(F_LayerSequenceHeadPos, {N(id), N(1)});
  EXPECT_EQ(Element(id)->m_overrideMask, uint64_t{1} << 36);
}

TEST_F(SequenceElementBuiltinTest, PlayRestartsAFinishedInstance) {
  const int32_t id = Create();
  Call(F_LayerSequencePause, {N(id)});
  EXPECT_EQ(Num(F_LayerSequenceIsPaused, {N(id)}), 1);
  // The finished state is written by hand, with the head at the end, instead of running the
  // sequence through its 60 frames.
  Instance(id)->finished = 1;
  Instance(id)->headPosition = 60;
  // Only the sign of the direction counts: -3 is stored as -1, and the 0 that follows has no sign,
  // so -1 stays.
  Call(F_LayerSequenceHeadDir, {N(id), N(-3)});
  Call(F_LayerSequenceHeadDir, {N(id), N(0)});
  EXPECT_EQ(Num(F_LayerSequenceGetHeadDir, {N(id)}), -1) << "0 keeps the direction";
  Call(F_LayerSequencePlay, {N(id)});
  EXPECT_EQ(Num(F_LayerSequenceIsPaused, {N(id)}), 0);
  EXPECT_EQ(Num(F_LayerSequenceIsFinished, {N(id)}), 0);
  // Playing backwards, a restart begins at the last frame, 60 - 1 = 59, not at the length itself.
  EXPECT_EQ(Num(F_LayerSequenceGetHeadPos, {N(id)}), 59);
  // The play above cleared the flag, so it is set again to get a second restart, this time
  // forwards.
  Instance(id)->finished = 1;
  // 0.1 must count as positive. Were it cut to the integer 0, the direction would stay -1 and the
  // restart would land on 59 instead of 0.
  Call(F_LayerSequenceHeadDir, {N(id), N(0.1)});
  Call(F_LayerSequencePlay, {N(id)});
  EXPECT_EQ(Num(F_LayerSequenceGetHeadPos, {N(id)}), 0);
  Call(F_LayerSequenceSpeedScale, {N(id), N(2)});
  EXPECT_EQ(Num(F_LayerSequenceGetSpeedScale, {N(id)}), 2);
  EXPECT_EQ(Element(id)->m_speedScale, 1.0f) << "the instance's scale, not the element's";
}

TEST_F(SequenceElementBuiltinTest, TransformSettersSetTheirMaskBitsAndWarnOnMissingElements) {
  const int32_t id = Create();
  // Both position setters share bit 0x4000 and both scale setters share 0x8000; the angle has
  // 0x100 to itself.
  const struct {
    ElementHandler set, get;
    const char* name;
    uint64_t bit;
  } cases[] = {
      {F_LayerSequenceX, F_LayerSequenceGetX, "layer_sequence_x", 0x4000},
      {F_LayerSequenceY, F_LayerSequenceGetY, "layer_sequence_y", 0x4000},
      {F_LayerSequenceAngle, F_LayerSequenceGetAngle, "layer_sequence_angle", 0x100},
      {F_LayerSequenceXScale, F_LayerSequenceGetXScale, "layer_sequence_xscale", 0x8000},
      {F_LayerSequenceYScale, F_LayerSequenceGetYScale, "layer_sequence_yscale", 0x8000},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the equality below proves that the setter sets its own bit and no
    // other.
    Element(id)->m_overrideMask = 0;
    // A setter returns -1 on success as well as for a missing element, so the return value says
    // nothing about failure; the console warning does.
    EXPECT_EQ(Num(c.set, {N(id), N(3)}), -1);
    EXPECT_EQ(Num(c.get, {N(id)}), 3);
    EXPECT_EQ(Element(id)->m_overrideMask, c.bit) << c.name;
    EXPECT_EQ(Num(c.set, {N(999), N(3)}), -1);
    EXPECT_EQ(Console(), std::string(c.name) + "() - invalid sequence element specified");
    EXPECT_EQ(Num(c.get, {N(999)}), -1);
    // Reading the console empties it: the setter's warning was taken just above, so any text here
    // would come from the getter.
    EXPECT_EQ(Console(), "") << "getters are silent";
  }
  // For a missing element the direction getter answers 1, unlike the getters in the table, which
  // answer -1.
  EXPECT_EQ(Num(F_LayerSequenceGetHeadDir, {N(999)}), 1);
}

TEST_F(SequenceElementBuiltinTest, DestroyRunsTheDestroyEventOnlyForSequences) {
  const int32_t id = Create();
  // A sprite element on the same layer: the sequence destroy built-in removes it too, but no
  // sequence event may run for it.
  const int32_t sprite = Layer_AddNewElement(&room_, LayerMap_Find(&room_, 1), Layer_NewSpriteElement(), true);
  const int32_t created = SequenceInstance_EventCount();
  EXPECT_EQ(created, 1) << "event_create ran with the instance";
  Call(F_LayerSequenceDestroy, {N(sprite)});
  EXPECT_EQ(ElementMap_Find(&room_, sprite), nullptr);
  EXPECT_EQ(SequenceInstance_EventCount(), created);
  // The index is read before the destroy, since afterwards there is no element left to read it
  // from.
  const int32_t index = Element(id)->m_instanceIndex;
  Call(F_LayerSequenceDestroy, {N(id)});
  EXPECT_EQ(SequenceInstance_EventCount(), created + 2) << "event_destroy, then event_clean_up";
  EXPECT_EQ(ElementMap_Find(&room_, id), nullptr);
  EXPECT_EQ(SequenceInstance_Get(index), nullptr) << "removal frees the instance";
  EXPECT_EQ(Call(F_SequenceInstanceExists, {N(2)}).val, 0);
}

// The element the next create member of sequence 2 destroys (once): -2 its
// own, found through its instance as a script does (elementID).
int32_t& Doomed() {
  // -1 means nothing is to be destroyed; 0 and above is an element id. DestroyElement takes the
  // value and puts -1 back.
  static int32_t id = -1;
  return id;
}
// Bound as a member of the sequence, it calls the destroy built-in from inside whichever event is
// running. With nothing marked it returns at once, so it can stay bound through a whole test.
RValue* DestroyElement(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**) {
  int32_t id = Doomed();
  // Reset before the destroy, not after: the destroy runs further members, and one of those could
  // be this same routine and would act on the mark again.
  Doomed() = -1;
  if (id == -2) id = SequenceInstance_FindElementId(static_cast<SequenceInstance*>(self));
  // Covers both an unmarked call and an instance for which no element was found.
  if (id < 0) return result;
  RValue arg;
  RValue_SetReal(&arg, id);
  RValue ignored;
  RValue_SetUndefined(&ignored);
  F_LayerSequenceDestroy(&ignored, nullptr, nullptr, 1, &arg);
  return result;
}

// A clean-up member that destroys layer 1, the one its element stands on.
RValue* DestroyLayer(CScriptObject*, CScriptObject*, RValue* result, int32_t, RValue**) {
  // Takes the layer from the running room and ignores Doomed(), so it acts on every call; after
  // the first, layer 1 is already gone.
  Layer_Destroy(Run_Room, 1);
  return result;
}

// The instances a step member ran for; the first of every other pass
// destroys its own element.
std::vector<CScriptObject*>& Stepped() {
  static std::vector<CScriptObject*> seen;
  return seen;
}
RValue* StepAndEndTheFirst(CScriptObject* self, CScriptObject* other, RValue* result, int32_t argc, RValue** args) {
  // Counts passes, not calls: a pass starts when the test has emptied the list. The count outlives
  // the test, and because that test makes two passes, a repeated run starts on an odd pass again.
  static int runs = 0;
  if (Stepped().empty()) ++runs;
  Stepped().push_back(self);
  // On pass 1 the first instance ends its element; on pass 2 none does, which lets the test read
  // the order left behind.
  if (Stepped().size() == 1 && runs % 2 == 1) {
    Doomed() = -2;
    DestroyElement(self, other, result, argc, args);
  }
  return result;
}

// A destroy member that destroys its own element (stopping at a depth of
// three should it be run again from there).
int& DestroyRuns() {
  static int runs = 0;
  return runs;
}
RValue* DestroyOwnElementAgain(CScriptObject* self, CScriptObject* other, RValue* result, int32_t argc, RValue** args) {
  // If the destroy event were run again from within itself, calls 1 to 3 would each destroy and
  // call 4 would return, so a failure shows as a count instead of endless recursion.
  if (++DestroyRuns() > 3) return result;
  // Must be marked on each call, because DestroyElement clears the mark before it destroys.
  Doomed() = -2;
  return DestroyElement(self, other, result, argc, args);
}

// Adds script members to sequence 2, so that events run test routines in the middle of layer
// operations. The create member is bound for every test but stays idle until Doomed() is set;
// other members are bound by the tests that need them.
class SequenceCreateMemberTest : public SequenceElementBuiltinTest {
 protected:
  void SetUp() override {
    SequenceElementBuiltinTest::SetUp();
    // Members resolve their names through the game's tables, as in a game.
    Variable_InitTables(0, 0);
    Bind("event_create", DestroyElement);
  }
  // routine null: the member holds -1 again.
  static void Bind(const char* member, CompiledRoutine routine) {
    // The member name has to be in the variable tables before a value can be stored under it.
    Variable_FindOrAddName(member);
    if (routine == nullptr) {
      Sequence_Get(2)->SetMemberReal(member, -1.0);
      return;
    }
    RValue method;
    RValue_SetUndefined(&method);
    RValue_NewFunctionMethod(&method, routine, nullptr);
    Variable_FindOrAddName(member);
    Sequence_Get(2)->SetMemberValue(member, &method, 0);
    RValue_Free(&method);
  }
  void TearDown() override {
    // Cleared here as well, so a test that stops early leaves no mark for the next one.
    Doomed() = -1;
    SequenceElementBuiltinTest::TearDown();
    Value_ResetLinks();
    // The name tables go last, so names still resolve while the base teardown runs.
    Variable_FreeTables();
  }
  // Walks the whole instance table and counts the slots in use; a freed instance leaves a null
  // slot, so this finds instances that no element refers to any more.
  static int LiveInstances() {
    int n = 0;
    for (int32_t i = 0; i < SequenceInstance_TableCount(); ++i) n += SequenceInstance_Get(i) != nullptr ? 1 : 0;
    return n;
  }
  // An element of sequence 2 on layer 1, not activated (as a room's are
  // before it starts).
  int32_t Placed() {
    // Builds the element by hand instead of through the built-in, which would activate it at once.
    // The id must be set before the insert, as the room finds elements by it.
    CLayerSequenceElement* e = Layer_NewSequenceElement();
    e->m_sequenceIndex = 2;
    e->m_id = Layer_NewElementId();
    Layer_InsertElement(&room_, LayerMap_Find(&room_, 1), e, true);
    return e->m_id;
  }
};

TEST_F(SequenceCreateMemberTest, AnElementDestroyedByItsOwnCreateMemberTakesItsInstanceAlong) {
  // Marked before the create, so the event runs while the built-in is still at work on the new
  // element.
  Doomed() = -2;
  const int32_t id = Create();
  EXPECT_GE(id, 0) << "the id of the element made";
  EXPECT_EQ(ElementMap_Find(&room_, id), nullptr);
  EXPECT_EQ(LiveInstances(), 0) << "the instance went with its element";
  EXPECT_EQ(Room_Layers(&room_)->sequenceElementCount, 0);
  // The next element takes the record back from its pool and plays.
  const int32_t next = Create();
  ASSERT_NE(next, id);
  ASSERT_NE(Element(next), nullptr);
  EXPECT_NE(Instance(next), nullptr);
  EXPECT_EQ(LiveInstances(), 1);
  ASSERT_EQ(Room_Layers(&room_)->sequenceElementCount, 1);
  EXPECT_EQ(Room_Layers(&room_)->sequenceElementIds[0], next);
}

TEST_F(SequenceCreateMemberTest, TheRoomStartActivatesTheElementsLeftWhenACreateMemberDestroysOthers) {
  const int32_t first = Placed();
  const int32_t second = Placed();
  const int32_t third = Placed();
  // The first create member to run removes the middle element while the room start is still going
  // through the list. A walk that had already noted that element as its next would lose the third
  // one.
  Doomed() = second;
  Layer_PrepareRoom();
  EXPECT_EQ(ElementMap_Find(&room_, second), nullptr);
  ASSERT_NE(Element(first), nullptr);
  ASSERT_NE(Element(third), nullptr);
  EXPECT_NE(Instance(first), nullptr);
  EXPECT_NE(Instance(third), nullptr) << "the element after the destroyed one";
  EXPECT_EQ(LiveInstances(), 2);
  EXPECT_EQ(Room_Layers(&room_)->sequenceElementCount, 2);
}

TEST_F(SequenceCreateMemberTest, ACleanUpMemberDestroyingTheElementsLayerLeavesTheRecordsToOneOwnerEach) {
  const int32_t id = Create();
  ASSERT_NE(Instance(id), nullptr);
  // Bound after the create. The destroy below runs this member, which removes the whole layer
  // while one of its elements is half removed, so both paths reach the same element record.
  Bind("event_clean_up", DestroyLayer);
  Call(F_LayerSequenceDestroy, {N(id)});
  EXPECT_EQ(LayerMap_Find(&room_, 1), nullptr);
  EXPECT_EQ(ElementMap_Find(&room_, id), nullptr);
  EXPECT_EQ(LiveInstances(), 0);
  EXPECT_EQ(Room_Layers(&room_)->sequenceElementCount, 0);
  // The element's record went back to its pool once: the next two elements
  // are two records, and a new layer starts empty.
  CLayerSequenceElement* a = Layer_NewSequenceElement();
  // Had the record gone back to the pool twice, both calls would hand out the same one and the
  // pointers would be equal.
  CLayerSequenceElement* b = Layer_NewSequenceElement();
  EXPECT_NE(a, b);
  Layer_FreeElement(a);
  Layer_FreeElement(b);
  CLayer* layer = NamedLayer(2, 0, "Again");
  EXPECT_EQ(layer->m_elements.count, 0);
  EXPECT_EQ(layer->m_elements.first, nullptr);
}

TEST_F(SequenceCreateMemberTest, AStepMemberEndingItsOwnElementLeavesTheOthersTheirSteps) {
  const int32_t ids[] = {Create(), Create(), Create()};
  SequenceInstance* instances[3];
  // Saved before any element ends, since Instance() cannot be used on a destroyed one. The
  // pointers are only compared afterwards, never followed.
  for (int i = 0; i < 3; ++i) instances[i] = Instance(ids[i]);
  Bind("event_step", StepAndEndTheFirst);
  Stepped().clear();
  // Ending the first element moves the last into its place, turning 0, 1, 2 into 2, 1. Going on to
  // the second place would then miss instance 2, so the pass has to allow for the move.
  Sequence_RunObjectEvent(3, 0);
  EXPECT_EQ(ElementMap_Find(&room_, ids[0]), nullptr);
  EXPECT_EQ(Stepped(), (std::vector<CScriptObject*>{instances[0], instances[1], instances[2]}))
      << "the last element, moved to the ended one's place in the list, stepped too";
  // An emptied list marks the start of the second, even pass, in which no element is destroyed.
  Stepped().clear();
  Sequence_RunObjectEvent(3, 0);
  EXPECT_EQ(Stepped(), (std::vector<CScriptObject*>{instances[2], instances[1]})) << "the list's order now";
}

// The first clean-up member run at the room's end destroys its own element,
// another element or its layer: every element left is deactivated, and
// every instance goes.
TEST_F(SequenceCreateMemberTest, TheRoomEndDeactivatesEveryElementLeftWhateverACleanUpMemberDestroys) {
  struct Case {
    const char* what;
    CompiledRoutine clean_up;
    int doomed;  // -2 its own element, 0 the first element made (met second)
  };
  const Case cases[] = {
      {"its own element", DestroyElement, -2},
      {"another element", DestroyElement, 0},
      {"its layer", DestroyLayer, -1},
  };
  for (const Case& c : cases) {
    // Each round ends by destroying both layers, so from the second round on layer 1 has to be
    // made again.
    if (LayerMap_Find(&room_, 1) == nullptr) NamedLayer(1, 0, "Cutscene");
    NamedLayer(2, 10, "Later");
    // Two elements stand on layer 1 and one on layer 2; the third shows that the walk still
    // reaches a later layer after the first has been disturbed.
    const int32_t ids[] = {Create(), Create(), static_cast<int32_t>(Num(F_LayerSequenceCreate, {N(2), N(0), N(0), N(2)}))};
    Bind("event_clean_up", c.clean_up);
    // Set only after the creates: the create member is the same routine, and an earlier mark would
    // be spent on a new element there.
    Doomed() = c.doomed == 0 ? ids[0] : c.doomed;
    const int32_t events = SequenceInstance_EventCount();
    Layer_DeactivateRoomElements();
    // One clean-up each, and the destroy member of an element destroyed.
    EXPECT_EQ(SequenceInstance_EventCount() - events, c.clean_up == DestroyElement ? 4 : 3) << c.what;
    for (const int32_t id : ids) {
      if (const CLayerSequenceElement* e = Element(id)) {
        EXPECT_EQ(e->m_active, 0) << c.what << ", element " << id;
        EXPECT_EQ(e->m_instanceIndex, -1) << c.what << ", element " << id;
      }
    }
    // No case destroys the element on layer 2, so it must still be there, though deactivated.
    EXPECT_NE(Element(ids[2]), nullptr) << c.what;
    EXPECT_EQ(LiveInstances(), 0) << c.what;
    EXPECT_EQ(Room_Layers(&room_)->sequenceElementCount, 0) << c.what;
    Bind("event_clean_up", nullptr);
    // The create member stays bound, so a mark left over would end the first element of the next
    // round.
    Doomed() = -1;
    for (const int32_t layer : {1, 2}) Layer_Destroy(&room_, layer);
  }
}

TEST_F(SequenceCreateMemberTest, ADestroyMemberDestroyingItsOwnElementRunsOnce) {
  const int32_t id = Create();
  Bind("event_destroy", DestroyOwnElementAgain);
  DestroyRuns() = 0;
  // Taken after the create, so the event_create run is not part of the difference.
  const int32_t events = SequenceInstance_EventCount();
  Call(F_LayerSequenceDestroy, {N(id)});
  EXPECT_EQ(DestroyRuns(), 1);
  EXPECT_EQ(SequenceInstance_EventCount() - events, 2) << "event_destroy, then event_clean_up";
  EXPECT_EQ(ElementMap_Find(&room_, id), nullptr);
  EXPECT_EQ(LiveInstances(), 0);
}

TEST_F(SequenceElementBuiltinTest, InstanceOfAnInstanceElement) {
  CLayer* layer = LayerMap_Find(&room_, 1);
  CInstance* a = MakeInstance(100007);
  Layer_AddInstance(&room_, layer, a);
  // The element has an id of its own, apart from the instance's 100007; the built-in takes the
  // element id and answers with the instance.
  const int32_t element = InstanceElementMap_Find(&room_, 100007)->m_id;
  RValue r = Call(F_LayerInstanceGetInstance, {N(element)});
  ASSERT_EQ(RValue_GetKind(r), VALUE_REF);
  EXPECT_EQ(RValue_RefTag(&r), 0x04000001u);
  EXPECT_EQ(RValue_RefIndex(&r), 100007);
  // A background element exists but holds no instance, and gets the same -4 as an element that is
  // missing.
  const double bg = Num(F_LayerBackgroundCreate, {N(1), N(0)});
  EXPECT_EQ(Num(F_LayerInstanceGetInstance, {N(bg)}), -4);
  EXPECT_EQ(Num(F_LayerInstanceGetInstance, {N(999)}), -4);
}

// Lets the sequence tests pass struct arguments whose valueOf runs an action before it gives its
// number.
class SequenceValueOfTest : public ValueOfFixture<SequenceElementBuiltinTest> {
 protected:
  SequenceValueOfTest() : ValueOfFixture(4.0) {}
};

// A setter whose value is a struct: its valueOf destroys the element (with
// its instance) or throws to a handler outside. The setter then stores
// nothing, where it wrote into the freed element or instance, or went on; a
// plain struct value is still stored.
TEST_F(SequenceValueOfTest, ASetterWhoseValueTakesTheElementAwayStoresNothing) {
  // The last column is what a new element holds: 5 and 6 come from Create(), the others are
  // starting values. The direction uses -4 because 4 would be stored as 1, the same as the
  // unchanged value.
  const struct {
    const char* what;
    ElementHandler set, get;
    double value, unchanged;
  } cases[] = {
      {"x", F_LayerSequenceX, F_LayerSequenceGetX, 4, 5},
      {"y", F_LayerSequenceY, F_LayerSequenceGetY, 4, 6},
      {"angle", F_LayerSequenceAngle, F_LayerSequenceGetAngle, 4, 0},
      {"xscale", F_LayerSequenceXScale, F_LayerSequenceGetXScale, 4, 1},
      {"yscale", F_LayerSequenceYScale, F_LayerSequenceGetYScale, 4, 1},
      {"headpos", F_LayerSequenceHeadPos, F_LayerSequenceGetHeadPos, 4, 0},
      {"headdir", F_LayerSequenceHeadDir, F_LayerSequenceGetHeadDir, -4, 1},
      {"speedscale", F_LayerSequenceSpeedScale, F_LayerSequenceGetSpeedScale, 4, 1},
  };
  for (const auto& c : cases) {
    for (const bool thrown : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (thrown ? " thrown" : " destroyed"));
      const int32_t id = Create();
      ASSERT_NE(Instance(id), nullptr);
      g_valueOfNumber = c.value;
      int32_t fired = 0;
      // Acts on the first conversion only, so the same struct can serve as a plain value later;
      // fired shows that valueOf really was reached.
      g_valueOfAction = ThrowOrDestroyOnce(thrown, [&] { Call(F_LayerSequenceDestroy, {N(id)}); }, &fired);
      Call(c.set, {N(id), StructWithValueOf(ActingValueOf)});
      g_valueOfAction = nullptr;
      EXPECT_EQ(fired, 1);
      if (thrown) {
        EXPECT_TRUE(Exception_HandlerFound());
        // The pending exception has to be cleared before the built-ins are called again for the
        // checks.
        Exception_ResetState();
        EXPECT_EQ(Num(c.get, {N(id)}), c.unchanged);
        // The mask must stay 0 too: a set bit would mark the value as overridden although nothing
        // was stored.
        EXPECT_EQ(Element(id)->m_overrideMask, 0u);
        Call(c.set, {N(id), StructWithValueOf(ActingValueOf)});
        // The direction keeps only the sign, so -4 reads back as -1; the other values come back as
        // 4.
        EXPECT_EQ(Num(c.get, {N(id)}), c.value < 0 ? -1 : c.value);
        Call(F_LayerSequenceDestroy, {N(id)});
      } else {
        EXPECT_EQ(Element(id), nullptr);
      }
    }
  }
}

// layer_sequence_create whose position is a struct: its valueOf destroys the
// layer the call found, or throws to a handler outside. The call then makes
// nothing, where it put the new element on the freed layer record.
TEST_F(SequenceValueOfTest, ACreateWhosePositionTakesTheLayerAwayMakesNothing) {
  // The index names the argument given as a struct: 1 is x, 2 is y. Both are converted after the
  // layer was looked up, so the layer has to be checked again before the element is placed.
  for (const int32_t struct_arg : {1, 2}) {
    for (const bool thrown : {false, true}) {
      SCOPED_TRACE(std::to_string(struct_arg) + (thrown ? " thrown" : " destroyed"));
      ExpectCreateOnAGoneLayerMakesNothing(F_LayerSequenceCreate, {N(7), N(5), N(6), N(2)},
                                           static_cast<size_t>(struct_arg), thrown,
                                           "layer_sequence_create() - could not find specified layer in current room");
    }
  }
}

}  // namespace
}  // namespace layer_test
