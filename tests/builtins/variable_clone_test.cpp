// variable_clone called directly: the depth argument (default, 0, 1, capped,
// negative and NaN), arrays inside structs and structs inside arrays, shared
// sub-structures and cycles copied once, bound methods re-bound to the copy,
// statics shared, and chains deeper than the cap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "builtins/struct_functions.h"
#include "builtins/variable_clone.h"
#include "builtins/variable_functions.h"
#include "variable_access_fixture.h"

namespace variable_clone_test {
namespace {

using varaccess_test::CallAndDrop;
using varaccess_test::Obj;
using varaccess_test::Str;
using varaccess_test::Text;
using variable_test::ErrorsOf;

// Tests variable_clone by building small object graphs, cloning them and comparing pointers: a
// different pointer means the part was copied, the same one means it was shared. The helpers make
// arrays, look up members as objects or arrays, and call the built-in with or without its depth
// argument. The tests then cover depth, independence of the copies, cycles, bound methods, statics
// and the depth cap. The fixture resets the value subsystem around each test, so no graph outlives
// its test.
class VariableCloneTest : public varaccess_test::VarAccessTest {
 protected:
  // Consumes its elements: after the push each reference-kind value is freed here. A caller may
  // therefore pass a fresh string or nested array inline, but must not free it again.
  static RValue ArrayOf(std::vector<RValue> elements) {
    RValue v;
    RefArray* a = Array_Create();
    RValue_SetArray(&v, a);
    for (RValue& e : elements) {
      Array_Push(a, &e);
      if (RValue_IsRefKind(e.kind)) RValue_Free(&e);
    }
    return v;
  }
  // Checks neither the kind nor the bounds, so callers first assert that the value is an array
  // that is long enough.
  static const RValue& At(const RValue& array, int32_t i) { return array.pRefArray->pElements[i]; }
  // Gives null for a missing member and for one of another kind, which lets a walk along "next"
  // end by itself at the last node.
  static CScriptObject* ObjOf(CScriptObject* s, const char* name) {
    const RValue* v = Member(s, name);
    return v != nullptr && RValue_GetKind(v) == VALUE_OBJECT ? v->pObj : nullptr;
  }
  static RefArray* ArrOf(CScriptObject* s, const char* name) {
    const RValue* v = Member(s, name);
    return v != nullptr && RValue_GetKind(v) == VALUE_ARRAY ? v->pRefArray : nullptr;
  }
  // CallAndDrop releases the argument after the call, so for Clone(Str("hello")) only the result
  // is left to free.
  static RValue Clone(const RValue& v) { return CallAndDrop(F_VariableClone, {v}); }
  static RValue Clone(const RValue& v, double depth) { return CallAndDrop(F_VariableClone, {v, Real(depth)}); }
};

// Serves only as an identity: the tests compare the stored handler pointer and do not call it.
void NoOp(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {}

TEST_F(VariableCloneTest, PlainValuesAreCopied) {
  EXPECT_EQ(Clone(Real(2.5)).val, 2.5);
  RValue text = Clone(Str("hello"));
  EXPECT_EQ(Text(text), "hello");
  RValue_Free(&text);
  EXPECT_EQ(RValue_GetKind(Clone(varaccess_test::Undefined())), VALUE_UNDEFINED);
  RValue null;
  RValue_SetNull(&null);
  EXPECT_EQ(RValue_GetKind(Clone(null)), VALUE_NULL);
  RValue unset;
  RValue_SetUnset(&unset);
  EXPECT_NE(ErrorsOf([&] { Clone(unset); }).find("HASH argument is unset"), std::string::npos);
}

// Depth counts container levels. At 0 the top array is shared; at 1 it is copied but its struct
// and nested array are shared; at 2 those are copied too. A depth of 0.5 still copies the top
// level, while -3 and NaN act like 0.
TEST_F(VariableCloneTest, DepthDecidesWhatIsCopied) {
  struct Case {
    const char* label;
    double depth;        // NaN: argument left out
    bool top_copied;
    bool inner_copied;
  };
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"default", kNaN, true, true},     {"zero", 0, false, false},       {"one", 1, true, false},
      {"two", 2, true, true},            {"negative", -3, false, false},  {"huge", 1e300, true, true},
      {"nan", kNaN * 1, false, false},   {"fraction", 0.5, true, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    CScriptObject* inner = Plain();
    SetReal(inner, "n", 1);
    RValue top = ArrayOf({Obj(inner), ArrayOf({Real(7)})});
    // The first case leaves the depth out; "nan" passes NaN itself.
    const RValue copy = i == 0 ? Clone(top) : Clone(top, c.depth);
    ASSERT_EQ(RValue_GetKind(copy), VALUE_ARRAY);
    EXPECT_EQ(copy.pRefArray != top.pRefArray, c.top_copied);
    // With the top array shared, its elements are necessarily the same ones, so there is nothing
    // further to compare.
    if (!c.top_copied) continue;
    ASSERT_EQ(copy.pRefArray->length, 2);
    EXPECT_EQ(At(copy, 0).pObj != inner, c.inner_copied);
    EXPECT_EQ(At(copy, 1).pRefArray != At(top, 1).pRefArray, c.inner_copied);
    EXPECT_EQ(At(At(copy, 1), 0).val, 7.0);
    if (c.inner_copied) {
      EXPECT_EQ(RealOf(At(copy, 0).pObj, "n"), 1.0);
      // The struct is new but its prototype is not: the copy points at the same one.
      EXPECT_EQ(At(copy, 0).pObj->m_prototype, inner->m_prototype);
    }
  }
}

TEST_F(VariableCloneTest, ArraysInStructsAreIndependentCopies) {
  CScriptObject* s = Plain();
  SetMember(s, "list", ArrayOf({Real(1), Str("two"), ArrayOf({Real(3)})}));
  SetMember(s, "name", Str("src"));
  const RValue copy = Clone(Obj(s));
  ASSERT_EQ(RValue_GetKind(copy), VALUE_OBJECT);
  CScriptObject* c = copy.pObj;
  ASSERT_NE(c, s);
  RefArray* list = ArrOf(c, "list");
  ASSERT_NE(list, nullptr);
  EXPECT_NE(list, ArrOf(s, "list"));
  ASSERT_EQ(list->length, 3);
  EXPECT_EQ(list->pElements[0].val, 1.0);
  EXPECT_EQ(Text(list->pElements[1]), "two");
  // The nested array must be a new record as well; copying only the outer list would leave this
  // pointer equal.
  EXPECT_NE(list->pElements[2].pRefArray, ArrOf(s, "list")->pElements[2].pRefArray);
  EXPECT_EQ(Text(*Member(c, "name")), "src");
  EXPECT_STREQ(c->m_className, s->m_className);
  // Writing into the copy leaves the source alone.
  RValue nine = Real(9);
  // The write goes through the member cell of the copy. The const_cast is needed because Member
  // hands out a read-only cell.
  Array_SetElement(const_cast<RValue*>(Member(c, "list")), &nine, c, 0);
  EXPECT_EQ(ArrOf(s, "list")->pElements[0].val, 1.0);
}

TEST_F(VariableCloneTest, CyclesAndSharedPartsAreCopiedOnce) {
  Array_SetCopyOnWrite(false);  // ring[0] = ring must store the record itself
  CScriptObject* s = Plain();
  CScriptObject* part = Plain();
  SetReal(part, "v", 5);
  SetMember(s, "self", Obj(s));
  SetMember(s, "a", Obj(part));
  SetMember(s, "b", Obj(part));
  RValue ring = ArrayOf({Real(0)});
  // This duplicates only the value, not the array: both variables name one record, so storing one
  // through the other closes the loop.
  RValue ring_copy = ring;
  Array_SetElement(&ring_copy, &ring, nullptr, 0);  // ring[0] = ring
  SetMember(s, "ring", ring);

  const RValue copy = Clone(Obj(s));
  CScriptObject* c = copy.pObj;
  ASSERT_NE(c, s);
  // A reference back to the source has to lead to the copy, or changes made through "self" would
  // reach the original.
  EXPECT_EQ(ObjOf(c, "self"), c);
  ASSERT_NE(ObjOf(c, "a"), nullptr);
  EXPECT_NE(ObjOf(c, "a"), part);
  // One source part held under two names must become one copy, not two equal ones.
  EXPECT_EQ(ObjOf(c, "a"), ObjOf(c, "b"));
  EXPECT_EQ(RealOf(ObjOf(c, "a"), "v"), 5.0);
  RefArray* ring_s = ArrOf(s, "ring");
  ASSERT_NE(ring_s, nullptr);
  // Confirms that the source really is cyclic; without that the last check would say nothing about
  // cycles.
  ASSERT_EQ(ring_s->pElements[0].pRefArray, ring_s);
  RefArray* ring_c = ArrOf(c, "ring");
  ASSERT_NE(ring_c, nullptr);
  EXPECT_NE(ring_c, ring_s);
  EXPECT_EQ(ring_c->pElements[0].pRefArray, ring_c);
}

// Three placements are compared: a method bound to the source and stored as its member, one bound
// to another struct, and one bound to the source but stored in an array. Only the first gets a new
// method object, with the same handler and name but the copy as its self.
TEST_F(VariableCloneTest, MethodsBoundToTheSourceAreReboundToTheCopy) {
  CScriptObject* s = Plain();
  CScriptObject* elsewhere = Plain();
  RValue own, foreign, loose;
  CMethod* own_method = RValue_NewBuiltinMethod(&own, NoOp, s, "own");
  CMethod* foreign_method = RValue_NewBuiltinMethod(&foreign, NoOp, elsewhere, "foreign");
  CMethod* loose_method = RValue_NewBuiltinMethod(&loose, NoOp, s, "loose");
  SetMember(s, "own", own);
  SetMember(s, "foreign", foreign);
  SetMember(s, "methods", ArrayOf({loose}));

  const RValue copy = Clone(Obj(s));
  CScriptObject* c = copy.pObj;
  CMethod* rebound = Method_FromValue(Member(c, "own"));
  ASSERT_NE(rebound, nullptr);
  EXPECT_NE(rebound, own_method);
  EXPECT_EQ(rebound->BoundSelf(), c);
  EXPECT_EQ(rebound->m_builtin, own_method->m_builtin);
  EXPECT_STREQ(rebound->m_name, "own");
  EXPECT_EQ(own_method->BoundSelf(), s);  // the source's method is untouched
  EXPECT_EQ(Method_FromValue(Member(c, "foreign")), foreign_method);
  // A method in an array is shared, even when bound to the source.
  RefArray* methods = ArrOf(c, "methods");
  ASSERT_NE(methods, nullptr);
  EXPECT_EQ(Method_FromValue(&methods->pElements[0]), loose_method);
  // A method value on its own is shared too.
  EXPECT_EQ(Clone(own).pObj, own_method);
}

TEST_F(VariableCloneTest, StaticsAreSharedNotCopied) {
  CScriptObject* s = Plain();
  CScriptObject* statics = Plain();
  SetReal(statics, "counter", 3);
  CallAndDrop(F_StaticSet, {Obj(s), Obj(statics)});
  const RValue copy = Clone(Obj(s));
  EXPECT_EQ(copy.pObj->m_prototype, statics);
  // Reading "counter" through the copy finds the value by way of the shared prototype, since the
  // copy has no such member of its own.
  EXPECT_EQ(CallAndDrop(F_VariableStructGet, {copy, Str("counter")}).val, 3.0);
}

TEST_F(VariableCloneTest, ChainsDeeperThanTheCapEndInSharing) {
  // A linked list longer than the depth cap: the clone copies the capped
  // number of levels and shares the rest, whatever depth is asked for.
  constexpr int kLength = static_cast<int>(kVariableCloneMaxDepth) + 500;
  CScriptObject* head = Plain();
  CScriptObject* node = head;
  std::vector<CScriptObject*> nodes{head};
  for (int i = 1; i < kLength; ++i) {
    CScriptObject* next = Plain();
    SetMember(node, "next", Obj(next));
    nodes.push_back(next);
    node = next;
  }
  const RValue copy = Clone(Obj(head), 1e12);
  int copied = 0;
  CScriptObject* c = copy.pObj;
  for (int i = 0; c != nullptr && i < kLength; ++i, c = ObjOf(c, "next")) {
    // Nodes are compared by position. Once the walk crosses into the shared tail, each later node
    // is the original and adds nothing, so the last 500 nodes leave the count at the cap.
    if (c != nodes[static_cast<size_t>(i)]) ++copied;
  }
  EXPECT_EQ(copied, static_cast<int>(kVariableCloneMaxDepth));
}

}  // namespace
}  // namespace variable_clone_test
