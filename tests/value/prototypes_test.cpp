// The built-in prototypes: the Object, struct and Function prototypes and
// their members, plain structs, native functions and their instanceof test,
// the text and JSON forms of a struct, class prototypes bound from property
// tables, property objects, the growable text buffer, and the object
// container keeping the prototypes alive.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "gamekit/loader_state.h"
#include "io/json.h"
#include "value/class_binding.h"
#include "value/convert.h"
#include "value/exception.h"
#include "value/method.h"
#include "value/object_container.h"
#include "value/object_prototype.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/string_builder.h"
#include "value/value_fixture.h"
#include "vm/calls.h"
#include "vm/script.h"
#include "vm/variable_names.h"

namespace {

// The getter and setter of the test properties: the getter gives 100 plus
// the number of reads so far and records its self; the setter records the
// number it was given.
struct PropertyCalls {
  // CountingGetter adds one after using it, so the first read of a test gives 100 and the second
  // 101. SetUp clears it, which is why tests can expect exactly 100.
  int32_t reads = 0;
  CScriptObject* self = nullptr;
  int64_t index = 0;
  double written = 0.0;
};
PropertyCalls g_calls;

// Fetches its index from args[0], so whatever calls a getter has to pass at least one argument. It
// counts every call, whichever property is read, so two properties sharing it never give the same
// number within one test.
RValue* CountingGetter(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue** args) {
  g_calls.self = self;
  g_calls.index = args[0]->v64;
  RValue_SetReal(result, 100.0 + g_calls.reads++);
  return result;
}

// Takes args[0]->val without converting, so the recorded number has a meaning only when the
// assigned value is a real. The result stays as the caller left it.
RValue* RecordingSetter(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue** args) {
  g_calls.self = self;
  g_calls.written = args[0]->val;
  return result;
}

// Leaves g_calls alone and gives a string, so a test can see that the text form quotes what a
// getter returns.
RValue* TextGetter(CScriptObject*, CScriptObject*, RValue* result, int32_t, RValue**) {
  RValue_SetString(result, "got");
  return result;
}

// Does nothing, not even to its result. The tests need its address, to compare with m_builtin, and
// do not look at any effect.
void NoopRoutine(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {}

class PrototypesTest : public ::testing::Test {
 protected:
  // The value subsystem is reset before the loader state is built, so the tests start with no
  // prototypes cached. g_calls is a global that outlives each test and has to be cleared here too.
  void SetUp() override {
    value_test::ResetValueSubsystem();
    game_ = std::make_unique<gamekit::LoaderState>();
    g_calls = PropertyCalls{};
  }
  // Undoes the set-up in reverse: the container, which some tests create, then the loader state,
  // then the values. ObjectContainer_ForgetGlobal also runs after tests that made no container.
  void TearDown() override {
    ObjectContainer_ForgetGlobal();
    game_.reset();
    value_test::ResetValueSubsystem();
  }

  static int32_t Id(const char* name) { return Variable_SlotIdFromName(name); }
  // Gives the raw cell, or null when the object has no such member. For a property the cell holds
  // the property object itself and no getter runs, which the RValue_IsProperty checks depend on.
  static RValue* Member(CScriptObject* obj, const char* name) { return obj->FindSlot(Id(name)); }
  static void SetReal(CScriptObject* obj, const char* name, double d) {
    RValue v;
    RValue_SetReal(&v, d);
    obj->SetMemberValue(name, &v, JS_ATTRIBUTES_ALL);
  }
  static void SetObject(CScriptObject* obj, const char* name, CScriptObject* member) {
    obj->SetMemberObject(name, member, JS_ATTRIBUTES_ALL);
  }
  static CScriptObject* NewObject() { return JS_NewObject(nullptr); }
  // Building a plain struct also brings the struct prototype into being, so a test may read
  // JS_StructPrototype() right after this call. The raw pointer is returned and the local value is
  // not freed.
  static CScriptObject* PlainStruct() {
    RValue v;
    RValue_NewStruct(&v);
    Struct_InitPlain(&v);
    return v.pObj;
  }
  // Ends with undefined so that a second Drop of the same value finds nothing to free.
  static void Drop(RValue* v) {
    if (RValue_IsRefKind(v->kind)) RValue_Free(v);
    RValue_SetUndefined(v);
  }
  // The value is pointed at the array before it is filled. The pushes go through the same array,
  // so the returned value sees them: {1, 2} later prints as [ 1,2 ].
  static RValue ArrayOf(std::initializer_list<double> reals) {
    RValue v;
    RefArray* a = Array_Create();
    RValue_SetArray(&v, a);
    for (double d : reals) {
      RValue e;
      RValue_SetReal(&e, d);
      Array_Push(a, &e);
    }
    return v;
  }
  // The engine's text form of a struct value (what string() of it shows).
  static std::string TextOf(CScriptObject* obj) {
    RValue v;
    RValue_SetObject(&v, obj);
    // The text is a new buffer that the caller has to give back to MemoryManager. It is copied
    // into the std::string first, because the copy must outlast the buffer.
    char* text = RValue_ToNewText(&v);
    std::string out = text;
    MemoryManager::Free(text);
    return out;
  }
  // JS_Object_ToString called directly on the object.
  static std::string ToStringOf(CScriptObject* obj) {
    RValue result;
    RValue_SetUndefined(&result);
    JS_Object_ToString(&result, obj, obj, 0, nullptr);
    std::string out = RValue_GetStringOrEmpty(&result);
    Drop(&result);
    return out;
  }
  // The names of an object's members in slot-map order.
  static std::vector<std::string> MapOrder(const CScriptObject* obj) {
    std::vector<std::string> names;
    // The slot map is a table with gaps, so unused positions are skipped. The null test stands
    // first in the condition: an object without a map gives an empty list instead of a call
    // through null.
    for (uint32_t i = 0; obj->m_slotMap != nullptr && i < obj->m_slotMap->SlotCount(); ++i) {
      if (obj->m_slotMap->IsUsedAt(i)) names.emplace_back(Variable_GetName(obj->m_slotMap->KeyAt(i)));
    }
    return names;
  }
  static CMethod* MethodMember(CScriptObject* obj, const char* name) {
    RValue out;
    JS_GetOwnProperty(obj, &out, name);
    // An ASSERT macro needs a function returning void, so this records the failure with EXPECT and
    // carries on. Callers therefore check the returned pointer themselves before using it.
    EXPECT_EQ(RValue_GetKind(out), VALUE_OBJECT) << name;
    return Method_FromValue(&out);
  }

  std::unique_ptr<gamekit::LoaderState> game_;
};

// ---- The Object, struct and Function prototypes ------------------------------------------

TEST_F(PrototypesTest, ObjectPrototypeIsBuiltOnceWithAHiddenToString) {
  // JS_ObjectPrototype just looks and builds nothing, while JS_GetObjectPrototype builds on need.
  // The null seen here comes from the reset in SetUp.
  EXPECT_EQ(JS_ObjectPrototype(), nullptr);
  CScriptObject* proto = JS_GetObjectPrototype();
  ASSERT_NE(proto, nullptr);
  EXPECT_EQ(JS_GetObjectPrototype(), proto);
  EXPECT_EQ(JS_ObjectPrototype(), proto);
  EXPECT_STREQ(proto->m_className, "Object");
  EXPECT_EQ(proto->m_objectKind, OBJECT_KIND_PROTOTYPE);
  EXPECT_EQ(proto->m_prototype, nullptr);
  EXPECT_NE(proto->m_flags & OBJFLAG_EXTENSIBLE, 0u);
  EXPECT_EQ(proto->m_getOwnProperty, JS_GetOwnProperty);
  EXPECT_EQ(proto->m_deleteProperty, JS_DeleteProperty);
  EXPECT_EQ(proto->m_defineOwnProperty, JS_DefineOwnProperty);

  RValue* to_string = Member(proto, "toString");
  ASSERT_NE(to_string, nullptr);
  // Compared for equality rather than bit by bit, so any further attribute on the member would
  // fail the test.
  EXPECT_EQ(to_string->flags, RVFLAG_CONFIGURABLE | RVFLAG_WRITABLE);
  CMethod* function = Method_FromValue(to_string);
  ASSERT_NE(function, nullptr);
  EXPECT_STREQ(function->m_className, "Function");
  EXPECT_EQ(function->m_builtin, JS_Object_ToString);
  EXPECT_EQ(function->m_hasInstance, JS_FunctionHasInstance);
  EXPECT_EQ(function->m_prototype, JS_FunctionPrototype());
  const RValue* length = Member(function, "length");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(RValue_GetKind(length), VALUE_REAL);
  EXPECT_EQ(length->val, 0.0);
  EXPECT_EQ(length->flags, 0u);

  // Forgotten at game end; the next need builds a new one.
  JS_ForgetPrototypes();
  EXPECT_EQ(JS_ObjectPrototype(), nullptr);
  // The address comparison relies on the forgotten object still being allocated. Had it been
  // freed, the new prototype could land on the same address.
  EXPECT_NE(JS_GetObjectPrototype(), proto);
}

TEST_F(PrototypesTest, NewObjectIsAPlainObjectOverTheObjectPrototype) {
  RValue out;
  CScriptObject* obj = JS_NewObject(&out);
  EXPECT_EQ(RValue_GetKind(out), VALUE_OBJECT);
  EXPECT_EQ(out.pObj, obj);
  ASSERT_NE(JS_ObjectPrototype(), nullptr);  // made first, on need
  EXPECT_EQ(obj->m_prototype, JS_ObjectPrototype());
  EXPECT_STREQ(obj->m_className, "Object");
  EXPECT_EQ(obj->m_objectKind, OBJECT_KIND_STRUCT);
  EXPECT_NE(obj->m_flags & OBJFLAG_EXTENSIBLE, 0u);
  EXPECT_EQ(obj->m_defineOwnProperty, JS_DefineOwnProperty);
  // Its "toString" is the inherited one.
  RValue found;
  EXPECT_EQ(JS_GetProperty(obj, &found, "toString"), VALUE_OBJECT);
  // Compares object pointers, so it shows the very same function object is found through the
  // chain, not an equal copy.
  EXPECT_EQ(found.pObj, Member(JS_ObjectPrototype(), "toString")->pObj);
}

TEST_F(PrototypesTest, EveryMethodMakerSharesTheOneFunctionPrototype) {
  RValue plain;
  // The first maker brings the shared prototype into being. Each later maker in this test must
  // find that one, and a maker with a cache of its own would fail the comparison.
  CMethod* method = RValue_NewMethod(&plain);
  CScriptObject* proto = JS_FunctionPrototype();
  ASSERT_NE(proto, nullptr);
  EXPECT_EQ(method->m_prototype, proto);
  EXPECT_EQ(Method_GetPrototype(), proto);
  EXPECT_EQ(Script_FunctionPrototype(), proto);
  EXPECT_EQ(JS_NewCppFunction(NoopRoutine, 1)->m_prototype, proto);
  RValue builtin;
  EXPECT_EQ(RValue_NewBuiltinMethod(&builtin, NoopRoutine, nullptr, "noop")->m_prototype, proto);

  EXPECT_STREQ(proto->m_className, "[[Method]]");
  EXPECT_EQ(proto->m_objectKind, OBJECT_KIND_PROTOTYPE);
  EXPECT_EQ(proto->m_prototype, nullptr);
  EXPECT_EQ(proto->m_getOwnProperty, JS_GetOwnProperty);
  CMethod* to_string = MethodMember(proto, "toString");
  ASSERT_NE(to_string, nullptr);
  // The prototype holds a method whose own prototype is that same prototype, so the two refer to
  // each other. Code that walks members as well as prototypes has to expect this loop.
  EXPECT_EQ(to_string->m_prototype, proto);
  EXPECT_EQ(Member(proto, "toString")->flags, RVFLAG_CONFIGURABLE | RVFLAG_WRITABLE);

  // The inherited "toString" of a method writes "function" and its name.
  struct Case {
    const char* name;
    const char* text;
  };
  // A null name must give the bare word "function", with no space after it. The exact comparison
  // would catch a trailing one.
  for (const Case& c : {Case{nullptr, "function"}, Case{"walk", "function walk"}}) {
    method->m_name = c.name;
    RValue result;
    RValue_SetUndefined(&result);
    // The method is both caller and self, while the function run is the inherited toString. A
    // return of 0 means the call went through, and result can be read only then.
    ASSERT_EQ(JS_Call(method, method, &result, to_string, 0, nullptr), 0);
    EXPECT_STREQ(RValue_GetStringOrEmpty(&result), c.text);
    Drop(&result);
  }
}

TEST_F(PrototypesTest, StructPrototypeGivesPlainStructsTheirTextForm) {
  CScriptObject* obj = PlainStruct();
  CScriptObject* proto = JS_StructPrototype();
  ASSERT_NE(proto, nullptr);
  EXPECT_EQ(obj->m_prototype, proto);
  EXPECT_EQ(Struct_SharedPrototype(), proto);
  EXPECT_STREQ(proto->m_className, "___struct___");
  EXPECT_EQ(proto->m_objectKind, OBJECT_KIND_PROTOTYPE);
  CMethod* to_string = MethodMember(proto, "toString");
  ASSERT_NE(to_string, nullptr);
  EXPECT_EQ(to_string->m_builtin, JS_Object_ToString);
  SetReal(obj, "hp", 3);
  EXPECT_EQ(TextOf(obj), "{ hp : 3 }");
}

TEST_F(PrototypesTest, NativeFunctionsCarryTheirArgumentCount) {
  for (int32_t argc : {0, 2, 5}) {
    CMethod* f = JS_NewCppFunction(NoopRoutine, argc);
    EXPECT_STREQ(f->m_className, "Function");
    EXPECT_EQ(f->m_builtin, NoopRoutine);
    EXPECT_EQ(f->m_objectKind, OBJECT_KIND_METHOD);
    EXPECT_EQ(f->m_getOwnProperty, JS_GetOwnProperty);
    const RValue* length = Member(f, "length");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->val, argc);
    EXPECT_EQ(length->flags, 0u);
    // "length" is not writable: a store is refused.
    RValue seven;
    RValue_SetReal(&seven, 7);
    JS_PutProperty(f, &seven, "length");
    // The member is looked up afresh instead of through the earlier pointer, so a replaced cell
    // would be noticed as well as a changed one.
    EXPECT_EQ(Member(f, "length")->val, argc);
  }
}

TEST_F(PrototypesTest, HasInstanceWalksTheValuesPrototypeChain) {
  // The chain built below is grandchild, child, p, and then the Object prototype that NewObject
  // gave p. The stranger shares just that last link.
  CMethod* f = JS_NewCppFunction(NoopRoutine, 0);
  CScriptObject* p = NewObject();
  CScriptObject* child = NewObject();
  child->m_prototype = p;
  CScriptObject* grandchild = NewObject();
  grandchild->m_prototype = child;
  CScriptObject* stranger = NewObject();

  RValue number;
  RValue_SetReal(&number, 1);
  // No prototype member (member id 0) yet.
  RValue v;
  RValue_SetObject(&v, child);
  // The answer 2 is distinct from yes (1) and no (0): the function has no usable prototype to test
  // against. A missing member and a number in its place both give it.
  EXPECT_EQ(JS_FunctionHasInstance(f, &v), 2);
  // Member 0 does not exist yet, and GetSlotById supplies a cell to write to where FindSlot would
  // give null. The pointer is used again below, which is fine because f gains no members in
  // between.
  RValue* slot = CScriptObject::GetSlotById(f, 0);
  RValue_SetReal(slot, 3);
  EXPECT_EQ(JS_FunctionHasInstance(f, &v), 2);  // not a struct
  RValue_SetObject(slot, p);

  struct Case {
    const char* label;
    CScriptObject* object;
    int32_t expected;
  };
  // The walk starts at the value's prototype, not at the value. For p itself it begins at the
  // Object prototype and never meets p, hence 0. The null case checks that a struct value with no
  // object is not followed.
  const Case cases[] = {
      {"direct prototype", child, 1},
      {"further up the chain", grandchild, 1},
      {"the prototype itself", p, 0},
      {"unrelated struct", stranger, 0},
      {"struct without object", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RValue_SetObject(&v, c.object);
    EXPECT_EQ(JS_FunctionHasInstance(f, &v), c.expected);
  }
  // With a proper prototype in place, a value that is no object is a plain no, not the 2 of an
  // unusable function.
  EXPECT_EQ(JS_FunctionHasInstance(f, &number), 0);
}

// ---- Text form ------------------------------------------------------------------------------

TEST_F(PrototypesTest, TextFormListsOwnMembersInSlotMapOrder) {
  CScriptObject* obj = NewObject();
  SetReal(obj, "a", 1);
  SetReal(obj, "b", 2.5);
  // The order of members follows the slot map, not the order of insertion, so the expected text is
  // put together from the order actually found.
  const std::vector<std::string> order = MapOrder(obj);
  ASSERT_EQ(order.size(), 2u);
  // Whole numbers print without decimals and others with two, so 1 stays "1" and 2.5 becomes
  // "2.50".
  auto pair = [](const std::string& name) { return name + (name == "a" ? " : 1" : " : 2.50"); };
  EXPECT_EQ(ToStringOf(obj), "{ " + pair(order[0]) + ", " + pair(order[1]) + " }");
  EXPECT_EQ(TextOf(obj), ToStringOf(obj));
  // The opening "{ " and the closing " }" are written even with nothing between them, which leaves
  // two spaces.
  EXPECT_EQ(ToStringOf(NewObject()), "{  }");
  EXPECT_EQ(ToStringOf(nullptr), "{  }");
}

TEST_F(PrototypesTest, TextFormOfMemberValues) {
  struct Case {
    const char* label;
    void (*set)(CScriptObject* obj);
    const char* text;
  };
  const Case cases[] = {
      {"undefined", [](CScriptObject* o) {
         RValue u;
         RValue_SetUndefined(&u);
         o->SetMemberValue("u", &u, 7);
       }, "{ u : undefined }"},
      {"string inside a struct is quoted", [](CScriptObject* o) { o->SetMemberString("s", "hi"); },
       "{ s : \"hi\" }"},
      {"hidden members are left out", [](CScriptObject* o) {
         SetReal(o, "@@hidden@@", 1);
         SetReal(o, "@@Dispose@@", 2);
       }, "{  }"},
      {"nested struct", [](CScriptObject* o) {
         CScriptObject* inner = JS_NewObject(nullptr);
         SetReal(inner, "n", 4);
         SetObject(o, "inner", inner);
       }, "{ inner : { n : 4 } }"},
      {"a struct holding itself", [](CScriptObject* o) { SetObject(o, "me", o); },
       "{ me : \"Warning: recursive struct found\" }"},
      {"array", [](CScriptObject* o) {
         RValue a = ArrayOf({1, 2});
         o->SetMemberValue("arr", &a, 7);
       }, "{ arr : [ 1,2 ] }"},
      {"own property object", [](CScriptObject* o) {
         // The expected 100 holds because this is the first use of CountingGetter in the test. A
         // case added earlier in the table that also reads through it would turn this one into
         // 101.
         RValue p;
         RValue_NewProperty(&p, nullptr, CountingGetter, nullptr);
         o->SetMemberValue("prop", &p, 7);
       }, "{ prop : 100 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CScriptObject* obj = NewObject();
    c.set(obj);
    EXPECT_EQ(TextOf(obj), c.text);
  }
}

TEST_F(PrototypesTest, TextFormShowsPropertyObjectsOfPrototypesOnly) {
  CScriptObject* proto = NewObject();
  SetReal(proto, "inherited", 5);  // a plain inherited member: not shown
  RValue p;
  RValue_NewProperty(&p, nullptr, TextGetter, nullptr);
  // Attributes of 0 do not keep a property out of the text form. What hides the next one is its
  // "@@" name, since both are stored in the same way.
  proto->SetMemberValue("shown", &p, 0);
  RValue hidden;
  RValue_NewProperty(&hidden, nullptr, TextGetter, nullptr);
  proto->SetMemberValue("@@secret", &hidden, 0);
  CScriptObject* obj = NewObject();
  obj->m_prototype = proto;
  SetReal(obj, "own", 1);
  EXPECT_EQ(TextOf(obj), "{ own : 1, shown : \"got\" }");
  // With no own members the first inherited property must come without a leading comma, a
  // different path from the "own : 1, shown" case above.
  CScriptObject* bare = NewObject();
  bare->m_prototype = proto;
  EXPECT_EQ(TextOf(bare), "{ shown : \"got\" }");
}

TEST_F(PrototypesTest, ExceptionStructPrintsItsMembers) {
  RValue e;
  Exception_Create(&e, nullptr, "boom", "long boom", "scr_main", 3, nullptr, 0);
  ASSERT_TRUE(Exception_IsExceptionStruct(&e));
  CScriptObject* proto = e.pObj->m_prototype;
  ASSERT_NE(proto, nullptr);
  EXPECT_STREQ(proto->m_className, "[[ZZKZLException]]");
  CMethod* to_string = MethodMember(proto, "toString");
  ASSERT_NE(to_string, nullptr);
  EXPECT_EQ(to_string->m_builtin, JS_Object_ToString);
  const std::string text = TextOf(e.pObj);
  // The pieces are searched one by one because their order depends on the slot map. The braces at
  // both ends are checked separately below.
  for (const char* part : {"message : \"boom\"", "longMessage : \"long boom\"", "script : \"scr_main\"",
                           "line : 3", "stacktrace : 0"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
  EXPECT_EQ(text.substr(0, 2), "{ ");
  EXPECT_EQ(text.substr(text.size() - 2), " }");
}

// ---- Class binding ------------------------------------------------------------------------------

const ClassPropertyRecord kPointFields[] = {
    {"px", CountingGetter, RecordingSetter},
    {"py", CountingGetter, nullptr},
};
// JS_ForgetPrototypes sets these to null without being handed them, so binding must remember their
// addresses. A cache passed to BindClass therefore has to outlive the binding, and a local
// variable would not do.
CScriptObject* g_pointPrototype = nullptr;
CScriptObject* g_otherPrototype = nullptr;

TEST_F(PrototypesTest, BindClassSharesOnePrototypePerClass) {
  CScriptObject* a = ScriptObject_New(2, static_cast<int32_t>(VALUE_UNSET), 20);
  CScriptObject* b = ScriptObject_New(2, static_cast<int32_t>(VALUE_UNSET), 20);
  CScriptObject::BindClass(a, &g_pointPrototype, "Point", "PointPrototype", kPointFields, 2);
  // The first call finds the cache empty and builds the prototype. This one finds it filled and
  // has to reuse it.
  CScriptObject::BindClass(b, &g_pointPrototype, "Point", "PointPrototype", kPointFields, 2);
  CScriptObject* proto = g_pointPrototype;
  ASSERT_NE(proto, nullptr);
  EXPECT_EQ(a->m_prototype, proto);
  EXPECT_EQ(b->m_prototype, proto);
  EXPECT_STREQ(a->m_className, "Point");
  EXPECT_NE(a->m_flags & OBJFLAG_EXTENSIBLE, 0u);
  EXPECT_EQ(a->m_defineOwnProperty, JS_DefineOwnProperty);
  EXPECT_STREQ(proto->m_className, "PointPrototype");
  EXPECT_EQ(proto->m_objectKind, OBJECT_KIND_PROTOTYPE);
  EXPECT_EQ(proto->m_prototype, JS_ObjectPrototype());
  EXPECT_EQ(proto->m_getOwnProperty, JS_GetOwnProperty);
  EXPECT_EQ(proto->m_defineOwnProperty, nullptr);
  for (const char* name : {"px", "py"}) {
    const RValue* member = Member(proto, name);
    ASSERT_NE(member, nullptr) << name;
    EXPECT_TRUE(RValue_IsProperty(member)) << name;
    EXPECT_EQ(member->flags, 0u) << name;  // not enumerable, configurable or writable
  }

  // Another class gets a prototype of its own.
  CScriptObject* c = ScriptObject_New(2, static_cast<int32_t>(VALUE_UNSET), 21);
  // The count of 1 takes just the first record of the shared table, so "px" is entered and "py" is
  // not, as the check for null below shows.
  CScriptObject::BindClass(c, &g_otherPrototype, "Other", "OtherPrototype", kPointFields, 1);
  ASSERT_NE(g_otherPrototype, nullptr);
  EXPECT_NE(g_otherPrototype, proto);
  EXPECT_EQ(Member(g_otherPrototype, "py"), nullptr);

  // Game end empties the caches.
  JS_ForgetPrototypes();
  EXPECT_EQ(g_pointPrototype, nullptr);
  EXPECT_EQ(g_otherPrototype, nullptr);
}

TEST_F(PrototypesTest, BoundObjectsReadAndWriteTheirFieldsThroughTheTable) {
  CScriptObject* a = ScriptObject_New(2, static_cast<int32_t>(VALUE_UNSET), 20);
  CScriptObject::BindClass(a, &g_pointPrototype, "Point", "PointPrototype", kPointFields, 2);
  SetReal(a, "own", 1);

  // A read through the prototype runs the getter with the object as self.
  RValue* read = a->GetSlot(Id("px"));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->val, 100.0);
  EXPECT_EQ(g_calls.self, a);
  EXPECT_EQ(g_calls.index, ARRAY_INDEX_NONE);

  // A write goes to the setter.
  RValue* cell = Member(g_pointPrototype, "px");
  RValue five;
  RValue_SetReal(&five, 5);
  // The cell lies in the prototype shared by the whole class, so the object written to has to be
  // passed along. The property must stay in the cell: storing 5 over it would break the field for
  // every bound object.
  RValue_AssignWithSetter(cell, &five, a, ARRAY_INDEX_NONE);
  EXPECT_EQ(g_calls.written, 5.0);
  EXPECT_TRUE(RValue_IsProperty(cell));

  // Enumeration shows only the own field; the text form adds the properties.
  EXPECT_EQ(MapOrder(a), std::vector<std::string>{"own"});
  const std::string text = TextOf(a);
  EXPECT_EQ(text.find("{ own : 1, "), 0u) << text;
  // One read has already happened, so the text shows values such as 101 and 102, in slot-map
  // order. Matching just the leading 1 keeps the check independent of which field is read first.
  EXPECT_NE(text.find("px : 1"), std::string::npos) << text;
  EXPECT_NE(text.find("py : 1"), std::string::npos) << text;
  JS_ForgetPrototypes();
}

TEST_F(PrototypesTest, BindClassWithoutACacheGivesNoPrototype) {
  CScriptObject* a = ScriptObject_New(2, static_cast<int32_t>(VALUE_UNSET), 20);
  // A prototype is set beforehand so that the null below proves BindClass clears the field and
  // does not merely leave it untouched.
  a->m_prototype = NewObject();
  CScriptObject::BindClass(a, nullptr, "Loose", "LoosePrototype", kPointFields, 2);
  EXPECT_EQ(a->m_prototype, nullptr);
  EXPECT_STREQ(a->m_className, "Loose");
  EXPECT_EQ(a->m_getOwnProperty, JS_GetOwnProperty);
}

// ---- Property objects ------------------------------------------------------------------------

TEST_F(PrototypesTest, PropertyObjectsHoldTheirRoutines) {
  CScriptObject* self = NewObject();
  CScriptObject* prop = Property_Create(self, CountingGetter, RecordingSetter);
  EXPECT_EQ(prop->m_objectKind, OBJECT_KIND_PROPERTY);
  EXPECT_STREQ(prop->m_className, "Property");
  EXPECT_EQ(prop->m_prototype, JS_ObjectPrototype());
  EXPECT_EQ(prop->m_getOwnProperty, JS_GetOwnProperty);
  // The loop index is also the member id: 0 is the bound self, 1 the getter and 2 the setter. All
  // three are stored as raw pointers, the self included.
  const void* expected[] = {self, reinterpret_cast<void*>(CountingGetter), reinterpret_cast<void*>(RecordingSetter)};
  for (int32_t i = 0; i < 3; ++i) {
    const RValue* m = prop->FindSlot(i);
    ASSERT_NE(m, nullptr) << i;
    EXPECT_EQ(RValue_GetKind(m), VALUE_PTR) << i;
    EXPECT_EQ(m->ptr, expected[i]) << i;
  }
  // The bound self wins over the caller's self.
  RValue v;
  RValue_SetObject(&v, prop);
  RValue result;
  RValue_SetUndefined(&result);
  // A fresh object is passed as the caller's self, so that the getter recording the bound one
  // shows which of the two was used.
  RValue_GetElement(&result, &v, NewObject(), ARRAY_INDEX_NONE, false, false);
  EXPECT_EQ(result.val, 100.0);
  EXPECT_EQ(g_calls.self, self);
}

// ---- JSON form -----------------------------------------------------------------------------

TEST_F(PrototypesTest, JsonFormTakesTheNearestMemberAndLeavesMethodsOut) {
  CScriptObject* proto = NewObject();
  SetReal(proto, "shared", 1);
  SetReal(proto, "shadowed", 2);
  RValue p;
  RValue_NewProperty(&p, nullptr, CountingGetter, nullptr);
  proto->SetMemberValue("computed", &p, 0);
  CScriptObject* obj = NewObject();
  obj->m_prototype = proto;
  SetReal(obj, "shadowed", 3);
  obj->SetMemberString("name", "box");
  RValue method;
  RValue_SetObject(&method, JS_NewCppFunction(NoopRoutine, 0));
  obj->SetMemberValue("act", &method, 7);
  SetObject(obj, "me", obj);
  SetReal(obj, "@@hidden@@", 9);  // hidden members stay unless they hold methods
  // Stored directly by id, without going through a name as the other members do. The JSON form
  // must leave it out.
  RValue* marker = CScriptObject::GetSlotById(obj, 99999);
  RValue_SetReal(marker, 1);

  json_object* json = Json_FromStruct(obj);
  ASSERT_EQ(json_object_get_type(json), json_type_object);
  const auto member = [json](const char* name) {
    // json-c lends the member without adding a reference, so it is not released here. It stays
    // valid until the json_object_put of the whole tree at the end.
    json_object* m = nullptr;
    json_object_object_get_ex(json, name, &m);
    return m;
  };
  // Needed beside member() because json-c represents a JSON null as a null pointer. For "me",
  // member() alone could not tell a null value from a missing key.
  const auto has = [json](const char* name) { return json_object_object_get_ex(json, name, nullptr) != 0; };
  EXPECT_EQ(json_object_get_double(member("shared")), 1.0);
  EXPECT_EQ(json_object_get_double(member("shadowed")), 3.0);
  EXPECT_EQ(json_object_get_double(member("computed")), 100.0);
  EXPECT_EQ(g_calls.self, obj);  // read with the starting struct as self
  EXPECT_STREQ(json_object_get_string(member("name")), "box");
  EXPECT_EQ(json_object_get_double(member("@@hidden@@")), 9.0);
  EXPECT_FALSE(has("act"));
  EXPECT_FALSE(has("toString"));  // the Object prototype's method
  EXPECT_FALSE(has(Variable_GetName(99999)));
  // A struct inside itself is written as null, not walked for ever.
  ASSERT_TRUE(has("me"));
  EXPECT_EQ(json_object_get_type(member("me")), json_type_null);
  // The six are shared, shadowed, computed, name, @@hidden@@ and me. The count catches any extra
  // key that the checks above do not name.
  EXPECT_EQ(json_object_object_length(json), 6);
  json_object_put(json);
}

// ---- StringBuilder ----------------------------------------------------------------------------

TEST_F(PrototypesTest, StringBuilderGrowsByHalfAndKeepsItsTerminator) {
  StringBuilder b;
  EXPECT_STREQ(StringBuilder_Text(&b), "");
  // From empty: room for n bytes and the zero.
  char* at = StringBuilder_Reserve(&b, 1);
  ASSERT_NE(at, nullptr);
  EXPECT_GE(b.capacity, 2u);
  // Reserving room does not add to the length: after Reserve(1) the text is still empty, so this
  // append gives exactly "{ ".
  StringBuilder_Append(&b, "{ ");
  EXPECT_STREQ(StringBuilder_Text(&b), "{ ");
  const size_t before = b.capacity;
  // Five characters and the zero need 6 bytes. The check below holds only if the earlier capacity
  // was small enough to force growth: from 4 bytes, growing by half gives just 6.
  StringBuilder_Append(&b, "abc");
  EXPECT_GE(b.capacity, before * 3 / 2);
  std::string expected = "{ abc";
  for (int i = 0; i < 200; ++i) {
    StringBuilder_Append(&b, "xyz");
    expected += "xyz";
    // Has to be an ASSERT, as it guards the read of data[length] on the next line. The loop ends
    // at 5 + 600 = 605 characters, so it passes through many growth steps.
    ASSERT_LT(b.length, b.capacity);
    ASSERT_EQ(b.data[b.length], '\0');
  }
  EXPECT_EQ(std::string(StringBuilder_Text(&b)), expected);
  EXPECT_EQ(b.length, expected.size());
  StringBuilder_Free(&b);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.capacity, 0u);

  StringBuilder c;
  StringBuilder_Reserve(&c, 4 - 1);
  EXPECT_EQ(c.capacity, 4u);  // the text form's buffer starts at 4 bytes
  StringBuilder_Free(&c);
}

// ---- Kept alive by the object container ------------------------------------------------------

TEST_F(PrototypesTest, PrototypesAreKeptByTheGamesObjectContainer) {
  // Made before the game's container exists: entered once it does.
  CScriptObject* early = JS_GetObjectPrototype();
  ASSERT_NE(ObjectContainer_CreateGlobal(), nullptr);
  EXPECT_FALSE(ObjectContainer_Contains(early));
  // This call does more than compare: asking for the prototype again is what enters it in the
  // container, so the check after it depends on it.
  EXPECT_EQ(JS_GetObjectPrototype(), early);
  EXPECT_TRUE(ObjectContainer_Contains(early));

  CScriptObject* plain = PlainStruct();
  EXPECT_TRUE(ObjectContainer_Contains(plain->m_prototype));
  RValue m;
  RValue_NewMethod(&m);
  EXPECT_TRUE(ObjectContainer_Contains(JS_FunctionPrototype()));
  CScriptObject* statics = Prototype_Create();
  EXPECT_TRUE(ObjectContainer_Contains(statics));
  EXPECT_EQ(statics->m_prototype, early);

  CScriptObject* a = ScriptObject_New(2, static_cast<int32_t>(VALUE_UNSET), 20);
  CScriptObject::BindClass(a, &g_pointPrototype, "Point", "PointPrototype", kPointFields, 2);
  EXPECT_TRUE(ObjectContainer_Contains(g_pointPrototype));

  // A class prototype built before the container is entered at the next
  // binding once the container exists.
  JS_ForgetPrototypes();
  ObjectContainer_ForgetGlobal();
  CScriptObject::BindClass(a, &g_pointPrototype, "Point", "PointPrototype", kPointFields, 2);
  CScriptObject* built_early = g_pointPrototype;
  ASSERT_NE(ObjectContainer_CreateGlobal(), nullptr);
  EXPECT_FALSE(ObjectContainer_Contains(built_early));
  // The cache is already filled, so nothing is built. The binding still has to enter the cached
  // prototype in the container, or a prototype made early would never be kept alive.
  CScriptObject::BindClass(a, &g_pointPrototype, "Point", "PointPrototype", kPointFields, 2);
  EXPECT_EQ(g_pointPrototype, built_early);
  EXPECT_TRUE(ObjectContainer_Contains(built_early));
  JS_ForgetPrototypes();
}

}  // namespace
