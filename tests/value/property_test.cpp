// The member protocol on script structs: own and inherited members, the
// attribute rules of can-put, put, define and delete, accessors, same-value,
// callable, and the default value of a struct.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "value/exception.h"
#include "value/method.h"
#include "value/property.h"
#include "value_fixture.h"
#include "support/value_makers.h"

namespace property_test {
namespace {

using value_test::ValueTest;

// What the native routines below saw.
struct Seen {
  int calls = 0;
  std::vector<std::string> order;  // names of the routines, in call order
  CScriptObject* self = nullptr;
  CScriptObject* other = nullptr;
  // -1 tells "no routine ran" apart from a call with zero arguments.
  int32_t argc = -1;
  // Copied without taking a reference. For a string, the pointer is good only as long as the test
  // keeps its own reference.
  RValue arg{};
  // The object on top of the GC write-target stack while the routine ran. It has to be caught
  // during the call, because the stack is back to its old depth once the call returns.
  CScriptObject* writeTarget = nullptr;
};
Seen g_seen;

// Shared recorder of the routines below. Calls and order add up over a test, while the other
// fields describe the latest call; with no arguments, arg keeps what an earlier call left in it.
void Note(const char* name, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  ++g_seen.calls;
  g_seen.order.emplace_back(name);
  g_seen.self = self;
  g_seen.other = other;
  g_seen.argc = argc;
  g_seen.writeTarget = GC_TopWriteTarget();
  if (argc > 0 && args != nullptr) g_seen.arg = args[0];
}

void ReturnsSeven(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  Note("seven", self, other, argc, args);
  RValue_SetReal(result, 7);
}
// The string written here belongs to whoever receives the result, which must drop it.
void ReturnsText(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  Note("text", self, other, argc, args);
  RValue_SetString(result, "from toString");
}
// Gives back the struct it was called on. A struct is no primitive, so a default-value lookup
// cannot accept it and has to go on or give up.
void ReturnsStruct(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  Note("struct", self, other, argc, args);
  RValue_SetObject(result, self);
}
// Leaves the result alone, so it can serve as a setter or as a method whose answer does not
// matter.
void Records(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  Note("record", self, other, argc, args);
}

// A "[[Call_Cpp_Builtin]]" routine: getters write 11, setters note the value.
void CppAccessor(CScriptObject* self, int32_t, RValue* value) {
  ++g_seen.calls;
  g_seen.order.emplace_back("cpp");
  g_seen.self = self;
  // One routine serves both sides of an accessor, and value is input and output in one. The number
  // 99 marks a setter call; anything else is taken for a getter call and overwritten with 11.
  if ((value->kind & KIND_MASK) == VALUE_REAL && value->val == 99) {
    g_seen.arg = *value;
    return;
  }
  RValue_SetReal(value, 11);
}

class PropertyTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    // The recorder is a global, so counts from the previous test would otherwise carry over.
    g_seen = Seen{};
  }

  // A plain struct whose prototype is another plain struct.
  static CScriptObject* ChildOf(CScriptObject* proto) {
    // Plain gives the struct a prototype and the member hooks; only the prototype is replaced, so
    // the child keeps hooks of its own.
    CScriptObject* obj = Plain();
    obj->m_prototype = proto;
    return obj;
  }
  static CScriptObject* Native(BuiltinHandler handler) {
    RValue v;
    return RValue_NewBuiltinMethod(&v, handler, nullptr, nullptr);
  }
  // Uses up the value it is given: the member takes its own reference and Drop releases the
  // caller's. A test that still needs its string afterwards calls SetMemberValue directly and
  // drops the string itself.
  static void Put(CScriptObject* obj, const char* name, RValue value, uint32_t flags) {
    obj->SetMemberValue(name, &value, flags);
    Drop(&value);
  }
  static RValue Object(CScriptObject* obj) {
    RValue v;
    RValue_SetObject(&v, obj);
    return v;
  }
  // The returned value is borrowed from the member, so callers must not Drop it.
  static RValue Own(CScriptObject* obj, const char* name) {
    RValue out;
    JS_GetOwnProperty(obj, &out, name);
    return out;
  }
  static RValue Get(CScriptObject* obj, const char* name) {
    RValue out;
    JS_GetProperty(obj, &out, name);
    return out;
  }
  // Works on the object alone; the prototype keeps its own bit.
  static void SetExtensible(CScriptObject* obj, bool on) {
    if (on) {
      obj->m_flags |= OBJFLAG_EXTENSIBLE;
    } else {
      obj->m_flags &= ~OBJFLAG_EXTENSIBLE;
    }
  }
  // Sets no attribute flags. Tests that pass the result as a descriptor set flags first, while Put
  // supplies them as a separate argument.
  static RValue Accessor(CScriptObject* getter, CScriptObject* setter) {
    RValue v;
    RValue_NewAccessor(&v, getter, setter);
    return v;
  }
};

// ---- Reading --------------------------------------------------------------------

TEST_F(PropertyTest, OwnAndInheritedMembersAlongTheChain) {
  CScriptObject* proto = Plain();
  CScriptObject* obj = ChildOf(proto);
  Put(proto, "shared", Real(1), 7);
  Put(proto, "both", Real(2), 7);
  Put(obj, "both", Real(3), 7);

  // Unset is the answer for "no such member"; undefined is a value that a present member can hold.
  EXPECT_EQ(RValue_GetKind(Own(obj, "shared")), VALUE_UNSET);
  EXPECT_EQ(Get(obj, "shared").val, 1);
  EXPECT_EQ(Get(obj, "both").val, 3);  // the own member hides the inherited one
  // Starting from 1 shows that a failed lookup overwrites the output with unset instead of leaving
  // it.
  RValue out = Real(1);
  EXPECT_EQ(JS_GetProperty(obj, &out, "missing"), VALUE_UNSET);
  EXPECT_EQ(RValue_GetKind(out), VALUE_UNSET);
  EXPECT_TRUE(JS_HasProperty(obj, "shared"));
  EXPECT_TRUE(JS_HasProperty(obj, "both"));
  EXPECT_FALSE(JS_HasProperty(obj, "missing"));
}

TEST_F(PropertyTest, ReadsAreBorrowedCopies) {
  CScriptObject* obj = Plain();
  RValue text = Str("kept");
  obj->SetMemberValue("t", &text, 7);
  // One reference is held by text and one by the member.
  ASSERT_EQ(text.pRefString->count, 2);
  RValue got = Get(obj, "t");
  EXPECT_EQ(got.pRefString, text.pRefString);
  EXPECT_EQ(got.flags, 7u);
  EXPECT_EQ(text.pRefString->count, 2);  // no reference taken
  Drop(&text);
}

TEST_F(PropertyTest, UndefinedMemberIsPresent) {
  CScriptObject* obj = Plain();
  Put(obj, "u", Undefined(), 7);
  EXPECT_TRUE(JS_HasProperty(obj, "u"));
  // The lookup returns the kind it found. The recorder's arg serves here only as a spare output
  // cell.
  EXPECT_EQ(JS_GetProperty(obj, &g_seen.arg, "u"), VALUE_UNDEFINED);
}

TEST_F(PropertyTest, MembersInDirectSlotsOnlyAreAbsent) {
  CScriptObject* obj = Plain();
  constexpr int32_t kSlots = 4;
  // The slots are filled by hand and the slot map stays null, so no name leads to them. Four real
  // numbers are stored, yet a lookup by name must answer absent.
  obj->m_directSlots =
      static_cast<RValue*>(MemoryManager::Alloc(sizeof(RValue) * kSlots, __FILE__, __LINE__, true));
  obj->m_slotCapacity = kSlots;
  obj->m_slotCount = kSlots;
  for (int32_t i = 0; i < kSlots; ++i) RValue_SetReal(&obj->m_directSlots[i], i);
  ASSERT_EQ(obj->m_slotMap, nullptr);
  EXPECT_EQ(RValue_GetKind(Own(obj, "anything")), VALUE_UNSET);
  EXPECT_FALSE(JS_HasProperty(obj, "anything"));
}

TEST_F(PropertyTest, HookOfAPrototypeIsCalledWithTheObjectItself) {
  // The hook is a lambda without captures, and a static local is still within its reach.
  static CScriptObject* s_hookedWith;
  s_hookedWith = nullptr;
  CScriptObject* proto = Plain();
  // Passes on the object it was given and not the prototype that owns the hook, so the new member
  // ends up in obj.
  proto->m_defineOwnProperty = [](CScriptObject* obj, const char* name, RValue* d, bool t) {
    s_hookedWith = obj;
    return JS_DefineOwnProperty(obj, name, d, t);
  };
  // Built with ScriptObject_New and not Plain, because an object with a define hook of its own
  // would never reach the prototype's.
  CScriptObject* obj = ScriptObject_New(2, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
  obj->m_prototype = proto;  // no hooks of its own
  JS_PutProperty(obj, &g_seen.arg, "x");
  EXPECT_EQ(s_hookedWith, obj);
  EXPECT_EQ(Own(obj, "x").flags, JS_ATTRIBUTES_ALL);
  EXPECT_EQ(RValue_GetKind(Own(proto, "x")), VALUE_UNSET);
}

TEST_F(PropertyTest, ChainWithoutAnyGetHookHasNoMembers) {
  // There is no prototype to borrow a get hook from. Put stores through SetMemberValue, which
  // needs no hook, so the value is in the object although the protocol cannot see it.
  CScriptObject* obj = ScriptObject_New(2, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
  Put(obj, "x", Real(1), 7);
  EXPECT_EQ(RValue_GetKind(Get(obj, "x")), VALUE_UNSET);
  EXPECT_FALSE(JS_HasProperty(obj, "x"));
}

// ---- Can put ---------------------------------------------------------------------------

enum class Member {
  kAbsent,
  kUndefined,
  kWritable,
  kReadOnly,
  kAccessorWithSetter,
  kAccessorSetterUnset,
  kAccessorSetterUndefined,
  // The setter slot keeps the null pointer that RValue_NewAccessor writes for a missing setter.
  // Can-put treats it differently from an unset or undefined slot: yes here, no for the other two.
  kAccessorSetterNullPointer,
};

struct CanPutCase {
  const char* label;
  Member own;
  Member inherited;
  // Applies to the object that is written to, never to its prototype.
  bool extensible;
  bool expected;
};

// An own member other than undefined decides by its writable bit, or by its setter slot if it is
// an accessor. Failing that, an inherited data member decides by its writable bit, even on a
// closed object. An inherited accessor, an undefined member or no member at all leaves the answer
// to the extensible bit, so an inherited accessor with an unset setter still gives yes on an open
// object.
TEST_F(PropertyTest, CanPutFollowsOwnThenInheritedMember) {
  const CanPutCase cases[] = {
      {"own writable", Member::kWritable, Member::kAbsent, false, true},
      {"own read-only", Member::kReadOnly, Member::kAbsent, true, false},
      {"own undefined, extensible", Member::kUndefined, Member::kAbsent, true, true},
      {"own undefined, not extensible", Member::kUndefined, Member::kAbsent, false, false},
      {"nothing anywhere, extensible", Member::kAbsent, Member::kAbsent, true, true},
      {"nothing anywhere, not extensible", Member::kAbsent, Member::kAbsent, false, false},
      {"inherited writable, not extensible", Member::kAbsent, Member::kWritable, false, true},
      {"inherited read-only, extensible", Member::kAbsent, Member::kReadOnly, true, false},
      {"inherited undefined, not extensible", Member::kAbsent, Member::kUndefined, false, false},
      {"inherited accessor, extensible", Member::kAbsent, Member::kAccessorSetterUnset, true, true},
      {"inherited accessor, not extensible", Member::kAbsent, Member::kAccessorWithSetter, false, false},
      {"own accessor with setter", Member::kAccessorWithSetter, Member::kAbsent, false, true},
      {"own accessor, setter unset", Member::kAccessorSetterUnset, Member::kAbsent, true, false},
      {"own accessor, setter undefined", Member::kAccessorSetterUndefined, Member::kAbsent, true, false},
      {"own accessor, null setter pointer", Member::kAccessorSetterNullPointer, Member::kAbsent, true, true},
      {"own read-only over inherited writable", Member::kReadOnly, Member::kWritable, true, false},
  };
  CScriptObject* setter = Native(Records);
  // Gives obj the member "m" in the requested state; kAbsent leaves the struct without one.
  auto make = [&](CScriptObject* obj, Member m) {
    switch (m) {
      case Member::kAbsent:
        return;
      case Member::kUndefined:
        Put(obj, "m", Undefined(), 7);
        return;
      case Member::kWritable:
        Put(obj, "m", Real(1), RVFLAG_WRITABLE);
        return;
      case Member::kReadOnly:
        // Only the writable bit is missing, so a refusal can have no other cause among the
        // attributes.
        Put(obj, "m", Real(1), RVFLAG_ENUMERABLE | RVFLAG_CONFIGURABLE);
        return;
      default:
        break;
    }
    // The accessor kinds other than kAccessorWithSetter start with a null setter. Two of them then
    // have the slot rewritten below, and the null-pointer kind keeps it as it is.
    RValue acc = Accessor(nullptr, m == Member::kAccessorWithSetter ? setter : nullptr);
    // In an accessor struct slot 0 holds the getter and slot 1 the setter.
    RValue* setterSlot = acc.pObj->FindSlot(1);
    // A failed ASSERT leaves only this lambda; the test itself goes on with the case.
    ASSERT_NE(setterSlot, nullptr);
    if (m == Member::kAccessorSetterUnset) RValue_SetUnset(setterSlot);
    if (m == Member::kAccessorSetterUndefined) RValue_SetUndefined(setterSlot);
    Put(obj, "m", acc, 7);
  };
  for (const CanPutCase& c : cases) {
    SCOPED_TRACE(c.label);
    CScriptObject* proto = Plain();
    CScriptObject* obj = ChildOf(proto);
    make(obj, c.own);
    make(proto, c.inherited);
    // Comes after both make calls, so the members are in place before the object is closed.
    SetExtensible(obj, c.extensible);
    EXPECT_EQ(JS_CanPut(obj, "m"), c.expected);
  }
}

// ---- Put ----------------------------------------------------------------------------------

TEST_F(PropertyTest, PutCreatesWithAllAttributesAndKeepsExistingOnes) {
  CScriptObject* obj = Plain();
  RValue text = Str("new");
  JS_PutProperty(obj, &text, "fresh");
  RValue got = Own(obj, "fresh");
  EXPECT_EQ(got.flags, JS_ATTRIBUTES_ALL);
  EXPECT_EQ(got.pRefString, text.pRefString);
  // text holds the other one.
  EXPECT_EQ(text.pRefString->count, 2);  // the member holds its own reference
  Drop(&text);

  Put(obj, "kept", Real(1), RVFLAG_ENUMERABLE | RVFLAG_WRITABLE);
  RValue two = Real(2);
  JS_PutProperty(obj, &two, "kept");
  got = Own(obj, "kept");
  EXPECT_EQ(got.val, 2);
  // The put changes the value only: the member was created without the configurable bit and still
  // lacks it.
  EXPECT_EQ(got.flags, RVFLAG_ENUMERABLE | RVFLAG_WRITABLE);
}

TEST_F(PropertyTest, RefusedPutsAreSilent) {
  CScriptObject* proto = Plain();
  CScriptObject* obj = ChildOf(proto);
  Put(obj, "ro", Real(1), RVFLAG_CONFIGURABLE);
  Put(proto, "inheritedRo", Real(1), 0);
  Put(obj, "u", Undefined(), 7);
  // Closing the object is what refuses "u" and "brandNew". The two read-only names are refused for
  // their missing writable bit in any case.
  SetExtensible(obj, false);
  RValue v = Real(5);
  JS_PutProperty(obj, &v, "ro");
  JS_PutProperty(obj, &v, "inheritedRo");
  JS_PutProperty(obj, &v, "u");  // present, but treated as absent on a closed object
  JS_PutProperty(obj, &v, "brandNew");
  EXPECT_EQ(Own(obj, "ro").val, 1);
  EXPECT_EQ(RValue_GetKind(Own(obj, "inheritedRo")), VALUE_UNSET);
  EXPECT_EQ(RValue_GetKind(Own(obj, "u")), VALUE_UNDEFINED);
  EXPECT_TRUE(JS_HasProperty(obj, "u"));
  EXPECT_FALSE(JS_HasProperty(obj, "brandNew"));
  // A refusal reaches the caller neither as a result nor as a reported line.
  EXPECT_EQ(LineCount(), 0u);
}

TEST_F(PropertyTest, PutThroughAnAccessorRunsItsSetterWithTheObject) {
  CScriptObject* proto = Plain();
  CScriptObject* obj = ChildOf(proto);
  // The object is extensible, which is what lets a put through an inherited accessor go ahead.
  Put(proto, "viaProto", Accessor(nullptr, Native(Records)), 7);
  RValue v = Real(42);
  JS_PutProperty(obj, &v, "viaProto");
  EXPECT_EQ(g_seen.calls, 1);
  // The setter sees the object that was written to, not the prototype where the accessor was
  // found.
  EXPECT_EQ(g_seen.self, obj);
  EXPECT_EQ(g_seen.other, obj);
  EXPECT_EQ(g_seen.argc, 1);
  EXPECT_EQ(g_seen.arg.val, 42);
  EXPECT_EQ(g_seen.writeTarget, obj);
  EXPECT_EQ(RValue_GetKind(Own(obj, "viaProto")), VALUE_UNSET);  // nothing stored in the object

  Put(obj, "own", Accessor(nullptr, Native(Records)), 7);
  JS_PutProperty(obj, &v, "own");
  EXPECT_EQ(g_seen.calls, 2);
  EXPECT_EQ(g_seen.self, obj);
}

// ---- Define ----------------------------------------------------------------------------------

struct DefineCase {
  const char* label;
  bool hasCurrent;
  RValue current;
  uint32_t currentFlags;
  RValue descriptor;  // its flags are the attributes
  bool extensible;
  bool throwFlag;
  // The result of the define: 1 when it is accepted, 0 when it is refused, and 2 when it is
  // refused with the throw flag set.
  int expected;
  double storedValue;  // the member's number afterwards (NaN: not checked)
  uint32_t storedFlags;
};

// The flag numbers in the table add up from 1 for enumerable, 2 for configurable and 4 for
// writable; 3 is thus an enumerable, configurable, read-only member.
RValue R(double d, uint32_t flags) {
  RValue v;
  RValue_SetReal(&v, d);
  v.flags = flags;
  return v;
}
RValue B(bool b, uint32_t flags) {
  RValue v;
  RValue_SetBool(&v, b);
  v.flags = flags;
  return v;
}
// As a descriptor, unset asks for no change: the define succeeds and the member stays as it was.
RValue UnsetValue() {
  RValue v;
  RValue_SetUnset(&v);
  return v;
}
RValue UndefinedValue() {
  RValue v;
  RValue_SetUndefined(&v);
  return v;
}

TEST_F(PropertyTest, DefineOwnPropertyAttributeRules) {
  const double kNo = std::nan("");
  // A member that is not configurable refuses to gain the configurable or enumerable bit: flags 4
  // with descriptor 6 or 5 stays at 4. Losing enumerable is accepted, so flags 5 with descriptor 4
  // ends as 4 with the new value. A frozen number accepts an identical descriptor, but a frozen
  // bool does not, in line with JS_SameValue, which never calls two bools the same.
  const DefineCase cases[] = {
      {"new member", false, {}, 0, R(1, 3), true, false, 1, 1, 3},
      {"new member, closed object", false, {}, 0, R(1, 7), false, false, 0, kNo, 0},
      {"new member, closed object, throw flag", false, {}, 0, R(1, 7), false, true, 2, kNo, 0},
      {"current undefined counts as absent", true, UndefinedValue(), 0, R(3, 7), true, false, 1, 3, 7},
      {"same value and flags", true, R(1, 0), 0, R(1, 0), true, false, 1, 1, 0},
      {"unset descriptor", true, R(1, 7), 7, UnsetValue(), true, false, 1, 1, 7},
      {"frozen, other value", true, R(1, 0), 0, R(2, 0), true, false, 0, 1, 0},
      {"frozen, made writable", true, R(1, 0), 0, R(1, 4), true, false, 0, 1, 0},
      {"frozen bool, same descriptor", true, B(true, 0), 0, B(true, 0), true, false, 0, kNo, 0},
      {"frozen, refusal with throw flag", true, R(1, 0), 0, R(2, 0), true, true, 2, 1, 0},
      {"configurable: attributes change", true, R(1, 3), 3, R(1, 0), true, false, 1, 1, 0},
      {"not configurable but writable", true, R(1, 4), 4, R(2, 4), true, false, 1, 2, 4},
      {"not configurable, made configurable", true, R(1, 4), 4, R(1, 6), true, false, 0, 1, 4},
      {"not configurable, made enumerable", true, R(1, 4), 4, R(2, 5), true, false, 0, 1, 4},
      {"not configurable, enumerable dropped", true, R(1, 5), 5, R(2, 4), true, false, 1, 2, 4},
      {"existing member on a closed object", true, R(1, 7), 7, R(2, 7), false, false, 1, 2, 7},
  };
  for (const DefineCase& c : cases) {
    SCOPED_TRACE(c.label);
    CScriptObject* obj = Plain();
    if (c.hasCurrent) Put(obj, "m", c.current, c.currentFlags);
    SetExtensible(obj, c.extensible);
    // The table is const and the define takes a pointer it may write through, so each case works
    // on a copy.
    RValue descriptor = c.descriptor;
    EXPECT_EQ(JS_DefineOwnProperty(obj, "m", &descriptor, c.throwFlag), c.expected);
    // Refusals have to leave the write-target stack balanced just like successful defines.
    EXPECT_EQ(GC_WriteTargetDepth(), 0);
    const RValue after = Own(obj, "m");
    // NaN in the table switches off the number check. What remains is that a refused new member is
    // absent; the frozen bool case checks only the returned code.
    if (!std::isnan(c.storedValue)) {
      EXPECT_EQ(RValue_GetKind(after), VALUE_REAL);
      EXPECT_EQ(after.val, c.storedValue);
      EXPECT_EQ(after.flags, c.storedFlags);
    } else if (!c.hasCurrent) {
      EXPECT_EQ(RValue_GetKind(after), VALUE_UNSET);
    }
  }
  EXPECT_EQ(LineCount(), 0u);  // refusals report nothing
}

TEST_F(PropertyTest, DefineBetweenDataAndAccessorMembers) {
  struct Case {
    const char* label;
    uint32_t currentFlags;
    int expected;
    uint32_t storedFlags;
  };
  // The first row starts with flags 2 and gets a descriptor with 7. Enumerable gives 0 & 1 = 0,
  // configurable gives 1 & 1 = 1, and writable comes from the descriptor, so 2 | 4 = 6 is stored.
  const Case cases[] = {
      // Enumerable and configurable are ANDed with the current member's.
      {"configurable, not enumerable", RVFLAG_CONFIGURABLE, 1, RVFLAG_CONFIGURABLE | RVFLAG_WRITABLE},
      {"configurable and enumerable", 3, 1, 7},
      {"not configurable", RVFLAG_ENUMERABLE | RVFLAG_WRITABLE, 0, RVFLAG_ENUMERABLE | RVFLAG_WRITABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CScriptObject* obj = Plain();
    Put(obj, "m", Real(1), c.currentFlags);
    RValue acc = Accessor(Native(ReturnsSeven), nullptr);
    // For the fixed member the descriptor asks for neither enumerable nor configurable. The
    // refusal then comes from turning a data member into an accessor, not from an added bit.
    acc.flags = (c.currentFlags & RVFLAG_CONFIGURABLE) != 0 ? 7u : 4u;
    EXPECT_EQ(JS_DefineOwnProperty(obj, "m", &acc, false), c.expected);
    const RValue after = Own(obj, "m");
    // The member has become an accessor exactly when the define was accepted; after a refusal the
    // number is still there.
    EXPECT_EQ(JS_IsAccessorMember(&after), c.expected == 1);
    EXPECT_EQ(after.flags, c.storedFlags);
  }
}

TEST_F(PropertyTest, DefiningAnAccessorOverAnAccessorReportsAndStores) {
  CScriptObject* obj = Plain();
  Put(obj, "m", Accessor(Native(ReturnsSeven), nullptr), 7);
  RValue second = Accessor(Native(ReturnsText), nullptr);
  second.flags = 7;
  // The message checked next is only a notice: the define still succeeds and the second accessor
  // replaces the first.
  EXPECT_EQ(JS_DefineOwnProperty(obj, "m", &second, false), 1);
  EXPECT_TRUE(Reported("these are both accessors i guess??"));
  EXPECT_EQ(Own(obj, "m").pObj, second.pObj);
  EXPECT_EQ(GC_WriteTargetDepth(), 0);
}

TEST_F(PropertyTest, RedefinedStringIsReleasedAndTheNewOneReferenced) {
  CScriptObject* obj = Plain();
  RValue oldText = Str("old");
  obj->SetMemberValue("s", &oldText, 7);
  RValue newText = Str("new");
  newText.flags = 7;
  EXPECT_EQ(JS_DefineOwnProperty(obj, "s", &newText, false), 1);
  // The member has given up its reference to the old string, so only the test's own is left.
  EXPECT_EQ(oldText.pRefString->count, 1);
  EXPECT_EQ(newText.pRefString->count, 2);
  // Redefining with the member's own borrowed copy keeps it alive.
  RValue self = Own(obj, "s");
  // Leaving out the writable bit makes the descriptor differ from the member's flags of 7, so
  // there is a real change to carry out.
  self.flags = 3;
  EXPECT_EQ(JS_DefineOwnProperty(obj, "s", &self, false), 1);
  // Whatever the define releases and takes on this one string, it must end with two references:
  // the test's and the member's.
  EXPECT_EQ(newText.pRefString->count, 2);
  EXPECT_STREQ(RefString_Text(Own(obj, "s").pRefString), "new");
  Drop(&oldText);
  Drop(&newText);
}

// ---- Delete ---------------------------------------------------------------------------------

TEST_F(PropertyTest, DeleteByConfigurableBit) {
  struct Case {
    const char* label;
    bool create;
    uint32_t flags;
    // Strictness adds the report but does not change the answer, which is false for a fixed member
    // either way.
    bool strict;
    bool answer;
    bool reported;
  };
  // Deleting a name that does not exist counts as success, even in strict mode.
  const Case cases[] = {
      {"unknown name", false, 0, true, true, false},
      {"configurable member", true, RVFLAG_CONFIGURABLE, false, true, false},
      {"fixed member", true, RVFLAG_WRITABLE | RVFLAG_ENUMERABLE, false, false, false},
      {"fixed member, strict", true, RVFLAG_WRITABLE, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Lines reported by an earlier case would otherwise satisfy the Reported check of this one.
    value_test::TestNames().lines.clear();
    CScriptObject* obj = Plain();
    // Every case has its own name, so the unknown one has not been stored by an earlier case.
    const std::string name = std::string("d_") + c.label;
    RValue text = Str("value");
    if (c.create) obj->SetMemberValue(name.c_str(), &text, c.flags);
    RValue out;
    JS_DeleteProperty(obj, &out, name.c_str(), c.strict);
    EXPECT_EQ(RValue_GetKind(out), VALUE_BOOL);
    EXPECT_EQ(out.val != 0, c.answer);
    EXPECT_EQ(Reported("Trying to delete a non-configurable variable in a strict mode script."), c.reported);
    if (c.create) {
      EXPECT_EQ(JS_HasProperty(obj, name.c_str()), !c.answer);
      // A delete that succeeds releases the member's reference, leaving the test's; a refused one
      // keeps both.
      EXPECT_EQ(text.pRefString->count, c.answer ? 1 : 2);
    }
    Drop(&text);
  }
}

TEST_F(PropertyTest, DeletedMemberCanBeAddedAgain) {
  CScriptObject* obj = Plain();
  Put(obj, "x", Real(1), 7);
  RValue out;
  JS_DeleteProperty(obj, &out, "x", false);
  RValue second = Real(2);
  // After the delete the name has to count as absent, so the put builds a new member instead of
  // updating an old one.
  JS_PutProperty(obj, &second, "x");
  EXPECT_EQ(Own(obj, "x").val, 2);
  EXPECT_EQ(Own(obj, "x").flags, JS_ATTRIBUTES_ALL);
}

// ---- Same value and callable ---------------------------------------------------------------------

TEST_F(PropertyTest, SameValueByKind) {
  CScriptObject* a = Plain();
  CScriptObject* b = Plain();
  RValue i32a, i32b, i64a, i64b, nul, refA, refB;
  RValue_SetInt32(&i32a, 5);
  RValue_SetInt32(&i32b, 5);
  // Both values need more than 32 bits, and the pair differs by one, in the lowest bit.
  RValue_SetInt64(&i64a, int64_t{1} << 40);
  RValue_SetInt64(&i64b, (int64_t{1} << 40) + 1);
  RValue_SetNull(&nul);
  RValue_SetRef(&refA, 0x01000001u, 3);
  RValue_SetRef(&refB, 0x02000001u, 3);  // another tag: the low 32 bits are the same
  RValue s1 = Str("abc");
  RValue s2 = Str("abc");
  RValue s3 = Str("abd");
  struct Case {
    const char* label;
    RValue x;
    RValue y;
    bool same;
  };
  // Kinds are compared before values, so the real 5 and the int32 5 are not the same. Two NaNs and
  // two equal bools are not the same either, which differs from ECMAScript's SameValue; the define
  // rules above depend on the answer for bools.
  const Case cases[] = {
      {"equal numbers", Real(1.5), Real(1.5), true},
      {"different numbers", Real(1.5), Real(2), false},
      {"NaN", Real(std::nan("")), Real(std::nan("")), false},
      {"number and int32", Real(5), i32a, false},
      {"int32", i32a, i32b, true},
      {"int64 differing above 32 bits", i64a, i64b, false},
      {"ref by low 32 bits", refA, refB, true},
      {"strings by text", s1, s2, true},
      {"different texts", s1, s3, false},
      {"undefined", Undefined(), Undefined(), true},
      {"null", nul, nul, true},
      {"same struct", Object(a), Object(a), true},
      {"different structs", Object(a), Object(b), false},
      {"bools never", Bool(true), Bool(true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(JS_SameValue(&c.x, &c.y), c.same);
  }
  Drop(&s1);
  Drop(&s2);
  Drop(&s3);
}

TEST_F(PropertyTest, CallableOnlyForMethodStructs) {
  RValue method = Object(Native(Records));
  RValue plain = Object(Plain());
  RValue unset = UnsetValue();
  RValue text = Str("f");
  EXPECT_TRUE(JS_IsCallable(&method));
  for (const RValue* v : {&plain, &unset, &text}) EXPECT_FALSE(JS_IsCallable(v));
  // Plain structs, unset values and strings are turned down without a message; the array below is
  // the kind that gets one.
  EXPECT_EQ(LineCount(), 0u);
  RValue array = ArrayOf({1});
  EXPECT_FALSE(JS_IsCallable(&array));
  EXPECT_TRUE(Reported("unhandled type for JS_IsCallable 2"));
  Drop(&text);
}

// ---- Getters and setters ------------------------------------------------------------------

TEST_F(PropertyTest, GetterRunsWithSelfAsSelfAndOther) {
  CScriptObject* self = Plain();
  RValue acc = Accessor(Native(ReturnsSeven), nullptr);
  RValue result;
  RValue_SetUnset(&result);
  EXPECT_EQ(JS_CallGetter(self, &result, &acc), JS_STATUS_DONE);
  EXPECT_EQ(result.val, 7);
  EXPECT_EQ(g_seen.self, self);
  EXPECT_EQ(g_seen.other, self);
  EXPECT_EQ(g_seen.argc, 0);
  // The object is on top of the stack while the getter runs, and the next check shows it is taken
  // off afterwards.
  EXPECT_EQ(g_seen.writeTarget, self);
  EXPECT_EQ(GC_WriteTargetDepth(), 0);
}

TEST_F(PropertyTest, EmptyAccessorSides) {
  CScriptObject* self = Plain();
  RValue acc = Accessor(nullptr, nullptr);  // both sides: a null pointer of kind 11
  RValue result = Real(3);
  JS_CallGetter(self, &result, &acc);
  EXPECT_EQ(result.val, 3);  // a null getter does nothing
  // Null and unset are different states of the getter slot: the first leaves the result alone, the
  // second writes undefined into it.
  RValue_SetUnset(acc.pObj->FindSlot(0));
  JS_CallGetter(self, &result, &acc);
  EXPECT_EQ(RValue_GetKind(result), VALUE_UNDEFINED);  // an unset getter gives undefined
  RValue v = Real(1);
  // The setter side still holds its null pointer. The call finishes normally without running
  // anything.
  EXPECT_EQ(JS_CallSetter(self, &v, &acc), JS_STATUS_DONE);
  EXPECT_EQ(g_seen.calls, 0);
  RValue notAccessor = Object(Plain());
  result = Real(3);
  // A struct that is no accessor is ignored, and the caller's result keeps its 3.
  JS_CallGetter(self, &result, &notAccessor);
  EXPECT_EQ(result.val, 3);
}

TEST_F(PropertyTest, NativeAccessorRoutinesThroughTheCppBuiltinMember) {
  CScriptObject* self = Plain();
  // Neither method has a built-in handler, so the call can only go through the pointer member set
  // below.
  CScriptObject* getter = Native(nullptr);
  CScriptObject* setter = Native(nullptr);
  for (CScriptObject* side : {getter, setter}) {
    // The member keeps an untyped pointer, so nothing checks the signature: the routine must have
    // exactly CppAccessor's parameters.
    side->SetMemberPointer("[[Call_Cpp_Builtin]]", reinterpret_cast<void*>(&CppAccessor));
  }
  RValue acc = Accessor(getter, setter);
  RValue result;
  // Undefined is not the number 99, so CppAccessor takes its getter branch and writes 11 over it.
  RValue_SetUndefined(&result);
  JS_CallGetter(self, &result, &acc);
  EXPECT_EQ(result.val, 11);
  RValue v = Real(99);
  JS_CallSetter(self, &v, &acc);
  EXPECT_EQ(g_seen.calls, 2);
  EXPECT_EQ(g_seen.self, self);
  EXPECT_EQ(g_seen.arg.val, 99);
}

TEST_F(PropertyTest, SetterGetsItsOwnCopyOfTheValue) {
  CScriptObject* self = Plain();
  RValue acc = Accessor(nullptr, Native(Records));
  RValue text = Str("arg");
  JS_CallSetter(self, &text, &acc);
  // The same string is passed on, not a copy of its characters. Only the pointer is compared, and
  // text still keeps the string alive.
  EXPECT_EQ(g_seen.arg.pRefString, text.pRefString);
  EXPECT_EQ(text.pRefString->count, 1);  // the copy was released after the call
  Drop(&text);
}

// ---- Default value -------------------------------------------------------------------------

TEST_F(PropertyTest, DefaultValueOfAPlainStructWithTheNumberHintIsNaN) {
  CScriptObject* obj = Plain();
  RValue out;
  RValue_SetUnset(&out);
  EXPECT_EQ(JS_DefaultValue(obj, &out, JS_HINT_NUMBER), JS_STATUS_DONE);
  EXPECT_EQ(RValue_GetKind(out), VALUE_REAL);
  // Without a usable valueOf the number hint ends in NaN and still reports done.
  EXPECT_TRUE(std::isnan(out.val));
}

TEST_F(PropertyTest, DefaultValueOrderOfTries) {
  struct Case {
    const char* label;
    BuiltinHandler toString;  // null: no member
    BuiltinHandler valueOf;
    int32_t hint;
    // 0 comes with a value in the output; 1 means neither routine gave a primitive.
    int32_t status;
    const char* calls;  // the routines run, in order
    double number;      // the expected number (NaN: a string or nothing)
    const char* text;   // the expected text, or null
  };
  const double kNaN = std::nan("");
  // The string hint runs toString and then valueOf, and moves on when the first gives a struct.
  // The number hint runs valueOf alone: if that gives a struct, toString is not tried and the
  // result is NaN, so the order shows just "struct".
  const Case cases[] = {
      {"string hint: toString first", ReturnsText, ReturnsSeven, JS_HINT_STRING, 0, "text", kNaN,
       "from toString"},
      {"string hint: non-primitive toString", ReturnsStruct, ReturnsSeven, JS_HINT_STRING, 0, "struct seven",
       7, nullptr},
      {"string hint: both fail", ReturnsStruct, ReturnsStruct, JS_HINT_STRING, 1, "struct struct", kNaN,
       nullptr},
      {"string hint: only valueOf", nullptr, ReturnsSeven, JS_HINT_STRING, 0, "seven", 7, nullptr},
      {"number hint: valueOf", ReturnsText, ReturnsSeven, JS_HINT_NUMBER, 0, "seven", 7, nullptr},
      {"number hint: failed valueOf gives NaN", ReturnsText, ReturnsStruct, JS_HINT_NUMBER, 0, "struct", kNaN,
       nullptr},
      {"hint 7 asks for a number", ReturnsText, ReturnsSeven, 7, 0, "seven", 7, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // SetUp runs once per test and not once per case, so the recorder is cleared here to keep the
    // call order of each case apart.
    g_seen = Seen{};
    CScriptObject* obj = Plain();
    // Without a "toString" of its own the struct must not inherit the shared
    // struct prototype's either.
    if (c.toString == nullptr) obj->m_prototype = nullptr;
    if (c.toString != nullptr) Put(obj, "toString", Object(Native(c.toString)), 7);
    if (c.valueOf != nullptr) Put(obj, "valueOf", Object(Native(c.valueOf)), 7);
    RValue out;
    RValue_SetUnset(&out);
    EXPECT_EQ(JS_DefaultValue(obj, &out, c.hint), c.status);
    std::string calls;
    // Joins the names with single spaces, so a struct result followed by a number reads "struct
    // seven", as in the table.
    for (const std::string& name : g_seen.order) calls += (calls.empty() ? "" : " ") + name;
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(g_seen.self, obj);
    if (c.text != nullptr) {
      ASSERT_EQ(RValue_GetKind(out), VALUE_STRING);
      EXPECT_STREQ(RefString_Text(out.pRefString), c.text);
      // The one reference belongs to the caller of JS_DefaultValue, which is why the test drops
      // it.
      EXPECT_EQ(out.pRefString->count, 1);
      Drop(&out);
    } else if (c.status == 0) {
      ASSERT_EQ(RValue_GetKind(out), VALUE_REAL);
      // NaN is unequal to itself, so it needs its own check.
      if (std::isnan(c.number)) {
        EXPECT_TRUE(std::isnan(out.val));
      } else {
        EXPECT_EQ(out.val, c.number);
      }
    }
  }
}

TEST_F(PropertyTest, DefaultValueFindsInheritedAndAccessorMembers) {
  CScriptObject* proto = Plain();
  CScriptObject* obj = ChildOf(proto);
  // valueOf on the prototype is an accessor whose getter gives the method.
  CScriptObject* method = Native(ReturnsSeven);
  RValue getterValue;
  // Created without a handler; the lambda assigned to m_builtin below takes its place.
  CMethod* getterMethod = RValue_NewBuiltinMethod(&getterValue, nullptr, nullptr, nullptr);
  // Static, because the lambda has no captures and needs another way to find the method it
  // returns.
  static CScriptObject* s_method;
  s_method = method;
  getterMethod->m_builtin = [](RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
    RValue_SetObject(result, s_method);
  };
  Put(proto, "valueOf", Accessor(getterMethod, nullptr), 7);
  RValue out;
  RValue_SetUnset(&out);
  EXPECT_EQ(JS_DefaultValue(obj, &out, JS_HINT_NUMBER), JS_STATUS_DONE);
  EXPECT_EQ(out.val, 7);
  // The getter does not record anything, so this self comes from the valueOf call: the struct
  // being converted, not the prototype that holds the accessor.
  EXPECT_EQ(g_seen.self, obj);

  // An accessor whose getter slot is unset counts as no member.
  CScriptObject* other = Plain();
  RValue acc = Accessor(nullptr, nullptr);
  // Unset in place of the null pointer, so reading the member gives undefined and there is no
  // method to call.
  RValue_SetUnset(acc.pObj->FindSlot(0));
  Put(other, "valueOf", acc, 7);
  EXPECT_EQ(JS_DefaultValue(other, &out, JS_HINT_NUMBER), JS_STATUS_DONE);
  EXPECT_TRUE(std::isnan(out.val));
}

// The kinds of the 16 argument cells a built-in read, past the count it was
// given as well (a built-in reads the arguments it takes whatever the count,
// as the interpreter hands it at least its registered number).
std::vector<uint32_t> g_cellKinds;

// Reads 16 cells even when argc is 0, so whoever calls it must supply at least that many. Through
// JS_Call that holds because the call fills up the missing ones.
void ReadsSixteenCells(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  Note("sixteen", self, other, argc, args);
  g_cellKinds.clear();
  for (int i = 0; i < 16; ++i) g_cellKinds.push_back(args[i].kind & KIND_MASK);
  // A handler may rewrite the arguments it was given.
  if (argc > 0) RValue_SetString(&args[0], "rewritten");
}

TEST_F(PropertyTest, ABuiltinCalledWithFewArgumentsReadsUndefinedPastThem) {
  CScriptObject* method = Native(ReadsSixteenCells);
  for (int32_t argc : {0, 1, 3}) {
    SCOPED_TRACE(argc);
    // Exactly argc cells long, so the cells the handler reads past them have to come from JS_Call
    // and not from the caller's array.
    std::vector<RValue> args(static_cast<size_t>(argc));
    for (int32_t i = 0; i < argc; ++i) RValue_SetReal(&args[static_cast<size_t>(i)], i + 1);
    RValue result = Undefined();
    JS_Call(nullptr, nullptr, &result, method, argc, args.empty() ? nullptr : args.data());
    EXPECT_EQ(g_seen.argc, argc);
    ASSERT_EQ(g_cellKinds.size(), 16u);
    for (int32_t i = 0; i < 16; ++i) {
      // With argc 3, cells 0 to 2 are real numbers and cells 3 to 15 are undefined.
      EXPECT_EQ(g_cellKinds[static_cast<size_t>(i)], i < argc ? VALUE_REAL : VALUE_UNDEFINED) << i;
    }
    if (argc > 0) {
      // The caller's cells hold what the handler left in them.
      EXPECT_EQ(RValue_GetStringOrEmpty(&args[0]), std::string("rewritten"));
      // The string the handler wrote into the first cell now belongs to the caller; the other
      // cells are still numbers and need no release.
      Drop(&args[0]);
    }
    Drop(&result);
  }
}

// A routine whose script exception found a handler: the dispatcher leaves the
// handler-found flag set while the native frames return.
void ThrowsToAHandler(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  Note("throws", self, other, argc, args);
  // The routine returns normally; the flag alone tells the caller that an exception is on its way
  // to a handler.
  vm::g_exception_state.handler_found = true;
}

TEST_F(PropertyTest, ExceptionStatusStopsTheDefaultValueAtOnce) {
  CScriptObject* obj = Plain();
  Put(obj, "toString", Object(Native(ThrowsToAHandler)), 7);
  Put(obj, "valueOf", Object(Native(ReturnsSeven)), 7);
  RValue out;
  RValue_SetUnset(&out);
  EXPECT_EQ(JS_DefaultValue(obj, &out, JS_HINT_STRING), JS_STATUS_THROWN);
  // Nothing else here clears the global flag. Left set, it would make the following calls, and
  // later tests, look as if they had thrown.
  vm::g_exception_state.handler_found = false;
  EXPECT_EQ(g_seen.calls, 1);  // valueOf was not tried
  // A thrown status leaves the output as it was, so callers must check the status before using the
  // value.
  EXPECT_EQ(RValue_GetKind(out), VALUE_UNSET);

  // The same routine sits on both sides, so the getter and the setter call each have to turn the
  // flag into the thrown status.
  RValue acc = Accessor(Native(ThrowsToAHandler), Native(ThrowsToAHandler));
  RValue result = Undefined();
  EXPECT_EQ(JS_CallGetter(obj, &result, &acc), JS_STATUS_THROWN);
  vm::g_exception_state.handler_found = false;
  RValue v = Real(1);
  EXPECT_EQ(JS_CallSetter(obj, &v, &acc), JS_STATUS_THROWN);
  vm::g_exception_state.handler_found = false;
}

TEST_F(PropertyTest, DefaultValueWithAMemberOfAnUnhandledKind) {
  CScriptObject* obj = Plain();
  RValue array = ArrayOf({1, 2});
  // The own member hides a toString from the prototype chain, so the lookup meets the array. It is
  // not callable, and with no valueOf to fall back on the conversion fails.
  obj->SetMemberValue("toString", &array, 7);
  RValue out;
  RValue_SetUnset(&out);
  EXPECT_EQ(JS_DefaultValue(obj, &out, JS_HINT_STRING), JS_STATUS_FAILED);
  EXPECT_TRUE(Reported("unhandled type for JS_IsCallable 2"));
}

}  // namespace
}  // namespace property_test
