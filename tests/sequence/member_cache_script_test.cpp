// The member instructions keep the class property they reached per
// instruction. These listings read and write a sequence instance's
// headPosition and an evaluated node's posx through the same instructions
// while what they reach changes under them: a member of the object's own,
// another property in the prototype, another prototype, a member added to
// the prototype, and objects of other classes (or none) at the same
// instruction. Each read and store must reach what the look-up would reach
// now, in the fast loop and in the debug loop alike.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "debug/debugger.h"
#include "engine/layer_hooks.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "value/builtin_table.h"
#include "value/class_binding.h"
#include "value/ref_array.h"
#include "value/value_cell_pool.h"
#include "value/value_links.h"
#include "vm/script_fixture.h"

namespace {

// What the listings saw (test_seen) and the change test_turn makes after
// the second turn.
std::vector<double> g_seen;
int g_turn = 0;
std::function<void()> g_change;
double g_stored = 0;  // what the other property's setter was given

void F_Seen(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  g_seen.push_back(argc > 0 && RValue_GetKind(&args[0]) == VALUE_REAL ? args[0].val : -1000);
}

void F_Turn(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetUndefined(result);
  if (g_turn++ == 1 && g_change) g_change();
}

RValue* GetNinetyNine(CScriptObject*, CScriptObject*, RValue* result, int32_t, RValue**) {
  RValue_SetReal(result, 99);
  return result;
}
RValue* SetRecorded(CScriptObject*, CScriptObject*, RValue* result, int32_t, RValue** args) {
  if (RValue_GetKind(args[0]) == VALUE_REAL) g_stored = args[0]->val;
  return result;
}

// Three turns of: read NAME (seen), store 2.5 + the turn into it, test_turn.
const char kTurns[] = R"(
        push.i.e 0
        conv.i.v
        pop.v.v local.i
  top:  push.l.v i
        push.i 3
        set.i.v lt
        bf done
        push.v self.NAME
        call.i test_seen 1
        popz.v
        push.l.v i
        push.d 2.5
        add.d.v
        pop.v.v self.NAME
        call.i test_turn 0
        popz.v
        push.l.v i
        push.i.e 1
        add.i.v
        pop.v.v local.i
        b top
  done: push.v self.NAME
        ret.v
)";

std::string TurnsOn(const char* name) {
  std::string text = kTurns;
  for (size_t at = text.find("NAME"); at != std::string::npos; at = text.find("NAME", at)) text.replace(at, 4, name);
  return text;
}

class MemberCacheScriptTest : public interp_test::ScriptGameTest {
 protected:
  void SetUp() override {
    Engine_InstallLayerHooks();
    interp_test::ScriptGameTest::SetUp();
    BuiltinFunction_Add("test_seen", F_Seen, 1);
    BuiltinFunction_Add("test_turn", F_Turn, 0);
    head_ = Game().AddCode("head_turns", TurnsOn("headPosition"));
    posx_ = Game().AddCode("posx_turns", TurnsOn("posx"));
    BuildGame("exit.i");
  }
  void TearDown() override {
    g_change = nullptr;
    Debug_State().attached = false;
    SequenceInstances_Reset();
    SequenceTable_Clear();
    interp_test::ScriptGameTest::TearDown();
  }

  // Runs a listing on self (in the debug loop with `handlers`);
  // the value it returned.
  double RunTurns(int32_t code, CScriptObject* self, bool handlers, const std::function<void()>& change) {
    g_seen.clear();
    g_turn = 0;
    g_change = change;
    Debug_State().attached = handlers;
    RValue result = Run(code, self);
    Debug_State().attached = false;
    g_change = nullptr;
    const double v = RValue_GetKind(&result) == VALUE_REAL ? result.val : -1000;
    RValue_Free(&result);
    return v;
  }

  // The own member `name` of an object, or -1000.
  static double Own(CScriptObject* object, const char* name) {
    const int32_t id = Value_FindByName(name);
    const RValue* cell = id >= 0 ? object->FindSlot(id) : nullptr;
    return cell != nullptr && RValue_GetKind(cell) == VALUE_REAL ? cell->val : -1000;
  }

  int32_t head_ = -1;
  int32_t posx_ = -1;
};

// The head (length 100) starts at 5: the first read gives 5, each store
// 2.5, 3.5, 4.5 in turn. After the second turn the change; the third turn
// reads and stores where the look-up leads then.
TEST_F(MemberCacheScriptTest, AChangeUnderTheInstructionIsSeenAtOnce) {
  const int32_t id = Value_FindByName("headPosition");
  ASSERT_GE(id, 0);
  struct Case {
    const char* what;
    // The change, given the instance; `undo` puts back what it changed in
    // shared objects.
    std::function<void(SequenceInstance*, std::function<void()>* undo)> change;
    std::vector<double> seen;
    double head;        // the instance's head afterwards
    double own;         // its own member afterwards (-1000: none)
    double stored;      // what the other property's setter took (0: nothing)
    double returned;
  };
  const Case cases[] = {
      {"nothing changes", [](SequenceInstance*, std::function<void()>*) {}, {5, 2.5, 3.5}, 4.5, -1000, 0, 4.5},
      {"an own member added wins over the class property",
       [](SequenceInstance* i, std::function<void()>*) { i->SetMemberReal("headPosition", 42); },
       {5, 2.5, 42}, 3.5, 4.5, 0, 4.5},
      {"another property put in the prototype's cell",
       [id](SequenceInstance* i, std::function<void()>* undo) {
         RValue* cell = i->m_prototype->FindSlot(id);
         ASSERT_NE(cell, nullptr);
         const RValue kept = *cell;
         RValue_NewProperty(cell, nullptr, GetNinetyNine, SetRecorded);
         *undo = [cell, kept] { *cell = kept; };
       },
       {5, 2.5, 99}, 3.5, -1000, 4.5, 99},
      {"another prototype given to the object",
       [](SequenceInstance* i, std::function<void()>* undo) {
         static const ClassPropertyRecord kOther[] = {{"headPosition", GetNinetyNine, SetRecorded}};
         CScriptObject* const kept = i->m_prototype;
         i->m_prototype = ClassBinding_BuildPrototype("OtherPrototype", kOther, 1);
         *undo = [i, kept] { i->m_prototype = kept; };
       },
       {5, 2.5, 99}, 3.5, -1000, 4.5, 99},
      {"a member added to the prototype",
       [](SequenceInstance* i, std::function<void()>* undo) {
         CScriptObject* const proto = i->m_prototype;
         proto->SetMemberReal("cacheTestExtra", 1);
         *undo = [proto] {
           CSlotMap* const map = proto->m_slotMap;
           const int32_t index = map->FindIndex(Value_FindByName("cacheTestExtra"));
           ASSERT_GE(index, 0);
           RValue* const cell = map->ValueAt(static_cast<uint32_t>(index));
           map->DeleteAt(index);
           ValueCell_Release(cell, nullptr);
         };
       },
       {5, 2.5, 3.5}, 4.5, -1000, 0, 4.5},
  };
  for (const bool handlers : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (handlers ? " (debug loop)" : " (fast loop)"));
      Sequence* sequence = Sequence_Create();
      sequence->length = 100;
      SequenceInstance* instance = SequenceInstance_Create();
      instance->sequenceIndex = sequence->index;
      instance->headPosition = 5;
      g_stored = 0;
      std::function<void()> undo;
      const double returned = RunTurns(head_, instance, handlers, [&] { c.change(instance, &undo); });
      EXPECT_EQ(g_seen, c.seen);
      EXPECT_EQ(instance->headPosition, c.head);
      EXPECT_EQ(Own(instance, "headPosition"), c.own);
      EXPECT_EQ(g_stored, c.stored);
      EXPECT_EQ(returned, c.returned);
      if (undo) undo();
    }
  }
}

// One listing run in turn on objects of other classes: each reads and
// stores its own posx.
TEST_F(MemberCacheScriptTest, ObjectsOfOtherClassesAtTheSameInstruction) {
  static const ClassPropertyRecord kOther[] = {{"posx", GetNinetyNine, SetRecorded}};
  CScriptObject* const other_proto = ClassBinding_BuildPrototype("OtherPrototype", kOther, 1);
  SequenceEvalNode* const a = SequenceInstance_AddNode(SequenceInstance_Create(), nullptr);
  SequenceEvalNode* const b = SequenceInstance_AddNode(SequenceInstance_Create(), nullptr);
  a->posx = 7;
  b->posx = 8;
  CScriptObject* const plain = NewPlainStruct();
  plain->SetMemberReal("posx", 6);
  CScriptObject* const other = NewPlainStruct();
  other->m_prototype = other_proto;
  SequenceInstance* const instance = SequenceInstance_Create();  // has no posx
  struct Step {
    const char* what;
    CScriptObject* self;
    std::vector<double> seen;
    double returned;
  };
  const Step steps[] = {
      {"a node", a, {7, 2.5, 3.5}, 4.5},
      {"a plain struct", plain, {6, 2.5, 3.5}, 4.5},
      {"another node", b, {8, 2.5, 3.5}, 4.5},
      {"a struct of another class", other, {99, 99, 99}, 99},
      {"an instance, which has no posx of its class", instance, {-1000, 2.5, 3.5}, 4.5},
      {"the first node again", a, {4.5, 2.5, 3.5}, 4.5},
  };
  for (const bool handlers : {false, true}) {
    a->posx = 7;
    b->posx = 8;
    plain->SetMemberReal("posx", 6);
    for (const Step& s : steps) {
      SCOPED_TRACE(std::string(s.what) + (handlers ? " (debug loop)" : " (fast loop)"));
      g_stored = 0;
      std::string errors;
      double returned = 0;
      errors = ErrorsOf([&] { returned = RunTurns(posx_, s.self, handlers, nullptr); });
      if (s.self != instance) {
        EXPECT_EQ(errors, "");
        EXPECT_EQ(g_seen, s.seen);
        EXPECT_EQ(returned, s.returned);
      } else {
        // The first read of a member the instance does not have is an error
        // of the running code.
        EXPECT_NE(errors, "");
      }
      if (s.self == other) {
        EXPECT_EQ(g_stored, 4.5);
      }
    }
    EXPECT_EQ(a->posx, 4.5f);
    EXPECT_EQ(b->posx, 4.5f);
    EXPECT_EQ(Own(plain, "posx"), 4.5);
    EXPECT_EQ(Own(other, "posx"), -1000);
  }
}

}  // namespace
