// The value-type built-ins over every value kind, called directly with a
// built-in table holding the maths family (so the table's own rows are the
// functions under test) and a small game of scripts for the constructor
// lookups of is_instanceof.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "builtins/type_functions.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/method.h"
#include "value/property.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/weak_ref.h"
#include "vm/calls.h"
#include "vm/code.h"
#include "vm/script.h"
#include "vm/script_fixture.h"
#include "world/instance.h"
#include "support/value_makers.h"

namespace type_functions_test {
namespace {

using interp_test::ScriptDef;

// The tags fill the upper 32 bits of a VALUE_REF payload and the index fills the lower 32. The
// cases below build (tag << 32) | 3 for a list and (tag << 32) | 100000 for a script.
constexpr uint32_t kScriptRefTag = 0x01000006u;
constexpr uint32_t kListRefTag = 0x02000001u;

// Builds a value from its raw parts without going through the setters. For kinds that carry a
// pointer, the default payload 0 means none: Plain(VALUE_OBJECT) is a struct value without an
// object.
RValue Plain(uint32_t kind, int64_t payload = 0) {
  RValue v;
  v.v64 = payload;
  v.flags = 0;
  v.kind = kind;
  return v;
}
// Sets bits above the kind number. The value is passed by copy, so the caller's own stays
// unmarked.
RValue Marked(RValue v, uint32_t mark) {
  v.kind |= mark;
  return v;
}

// A value of another kind yields a marker text, so a wrong result gives a readable failure and its
// payload is not taken for a string record.
std::string Text(const RValue& v) {
  if (v.kind != VALUE_STRING) return "<kind " + std::to_string(v.kind) + ">";
  const char* text = RefString_Text(v.pRefString);
  return text != nullptr ? text : "<null>";
}

// Keeps two lists for cleanup: owned_ for strings and reference results, instances_ for the
// instances made here. Call runs a built-in through its table row, so a missing registration also
// fails the test.
class TypeFunctionsTest : public interp_test::ScriptGameTest {
 protected:
  void SetUp() override {
    ScriptGameTest::SetUp();
    // The order here gives the script numbers 0 to 3. ScriptMethod and the script ids in the
    // is_instanceof cases (100000 plus the number) depend on it, so a new script belongs at the
    // end.
    DeclareScripts({{"zav_Script_Base", "exit.i"},
                    {"zav_Script_Child", "exit.i"},
                    {"zav_Script_Other", "exit.i"},
                    {"obj_enemy", "exit.i"}});
    BuildGame("exit.i");
    // The table as the game has it: the maths family first, then three rows
    // named like the object kinds is_instanceof knows by name.
    BuiltinFunction_Clear();
    // The order of registration sets the row numbers. The bool case relies on it, since true
    // counts as callable only while row 1 is a registered built-in.
    Math_InitFunctions();
    // These three rows have no handler. The tests use only their row numbers, as constructor
    // arguments; running one through Call would be reported as not registered.
    BuiltinFunction_Add("accessor", nullptr, 0);
    BuiltinFunction_Add("function", nullptr, 0);
    BuiltinFunction_Add("weakref", nullptr, 0);
  }
  void TearDown() override {
    // Values and instances go first, while the game that the base fixture tears down still exists.
    for (RValue& v : owned_) RValue_Free(&v);
    owned_.clear();
    for (CInstance* instance : instances_) delete instance;
    instances_.clear();
    ScriptGameTest::TearDown();
  }

  // Calls the registered row of that name as the interpreter would.
  RValue Call(const char* name, std::vector<RValue> args) {
    // A name that is not in the table ends in a recorded failure and an undefined result, so the
    // rest of the test can go on.
    const int32_t index = BuiltinFunction_Find(name);
    const BuiltinFunction* record = BuiltinFunction_Record(index);
    RValue result = Plain(VALUE_UNDEFINED);
    if (record == nullptr || record->handler == nullptr) {
      ADD_FAILURE() << name << " is not registered";
      return result;
    }
    // Both object parameters are null, so the functions under test have to work from their
    // arguments alone.
    record->handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    return Keep(result);
  }
  // Notes a reference value for release in TearDown and returns it unchanged. The returned value
  // shares that one reference, so callers must not free it, and a value must not be passed in
  // twice.
  RValue Keep(RValue v) {
    if (RValue_IsRefKind(v.kind)) owned_.push_back(v);
    return v;
  }
  // Checks the result kind as well as its value: a real 1.0 in place of a bool is a failure, even
  // though the function would still return true.
  bool CallBool(const char* name, std::vector<RValue> args) {
    const RValue r = Call(name, std::move(args));
    EXPECT_EQ(r.kind, VALUE_BOOL) << name;
    return r.val == 1.0;
  }

  RValue Str(const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text);
    return Keep(v);
  }
  RValue Obj(CScriptObject* obj) {
    RValue v;
    RValue_SetObject(&v, obj);
    return v;
  }
  RValue Array() {
    RValue v;
    Array_CreateReals(&v, 2, 1.0, 2.0);
    return v;
  }
  // The number is the script's position in DeclareScripts; function ids for scripts start at
  // 100000, so ScriptMethod(2) is id 100002, zav_Script_Other.
  RValue ScriptMethod(int32_t number) {
    RValue v;
    EXPECT_TRUE(VM_MakeFunctionMethod(100000 + number, &v));
    return v;
  }
  // Makes a prototype object with a class name and, if given, a parent prototype to look through
  // next. A null className gives a prototype without a name.
  CScriptObject* Proto(const char* className, CScriptObject* parent = nullptr) {
    CScriptObject* proto = ScriptObject_New(1, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_PROTOTYPE);
    proto->m_className = className;
    proto->m_prototype = parent;
    return proto;
  }
  // The prototype and the struct's own class name are set independently, so a test can make them
  // disagree and see which one a built-in goes by.
  CScriptObject* StructWith(CScriptObject* proto, const char* ownClass) {
    CScriptObject* obj = NewStruct();
    obj->m_prototype = proto;
    obj->m_className = ownClass;
    return obj;
  }
  // The id is taken from the list's size before the new entry is added, so the instances of one
  // test get 100001, 100002 and so on without clashing.
  RValue Instance(CObjectDef* def) {
    instances_.push_back(new CInstance(100001 + static_cast<int32_t>(instances_.size()), def));
    return Obj(instances_.back());
  }

  std::vector<RValue> owned_;
  std::vector<CInstance*> instances_;
};

// The names are both the table rows to call and the keys used in the truths sets. A name that
// appears in a truths set but not here would never be checked.
const char* const kTests[] = {"is_real",   "is_numeric",  "is_bool",   "is_array", "is_string",
                              "is_ptr",    "is_undefined", "is_int32", "is_int64", "is_struct",
                              "is_method", "is_callable", "is_handle", "is_nan",   "is_infinity"};

TEST_F(TypeFunctionsTest, EveryTestAgainstEveryKind) {
  CObjectDef def(-1);
  def.SetName("obj_enemy");
  RValue nullString = Plain(VALUE_STRING);  // a string value without a record
  // truths lists the tests that must answer true for the value; every other name in kTests must
  // answer false. A new row therefore checks all fifteen tests.
  const struct {
    const char* label;
    RValue value;
    std::set<std::string> truths;
    const char* typeName;
  } cases[] = {
      {"number", Real(70000.25), {"is_real", "is_numeric"}, "number"},
      {"string", Str("12"), {"is_string"}, "string"},
      {"string without record", nullString, {"is_string", "is_nan"}, "string"},
      {"array", Array(), {"is_array", "is_nan"}, "array"},
      {"ptr", Plain(VALUE_PTR, 0x1234), {"is_ptr"}, "ptr"},
      {"vec3", Plain(VALUE_VEC3), {}, "vec3"},
      {"undefined", Plain(VALUE_UNDEFINED), {"is_undefined", "is_nan"}, "undefined"},
      {"plain struct", Obj(NewPlainStruct()), {"is_struct", "is_nan"}, "struct"},
      {"instance", Instance(&def), {"is_nan"}, "struct"},
      {"method", ScriptMethod(0), {"is_struct", "is_method", "is_callable", "is_nan"}, "method"},
      {"weak reference", Obj(WeakRef_Create(NewStruct())), {"is_struct", "is_nan"}, "struct"},
      {"accessor object", Obj(Accessor_Create(nullptr, nullptr)), {"is_struct", "is_nan"}, "struct"},
      {"struct without object", Plain(VALUE_OBJECT), {"is_nan"}, "struct"},
      {"int32", Plain(VALUE_INT32, 70000), {"is_int32", "is_numeric"}, "int32"},
      {"vec4", Plain(VALUE_VEC4), {}, "vec4"},
      {"vec44", Plain(VALUE_VEC44), {}, "vec44"},
      {"int64", Plain(VALUE_INT64, 70000), {"is_int64", "is_numeric"}, "int64"},
      {"accessor kind", Plain(VALUE_ACCESSOR), {}, "accessor"},
      {"null", Plain(VALUE_NULL), {}, "null"},
      // true is function 1, a registered built-in
      {"bool", Bool(true), {"is_bool", "is_numeric", "is_callable"}, "bool"},
      {"iterator", Plain(VALUE_ITERATOR), {}, "iterator"},
      {"list ref", Plain(VALUE_REF, (int64_t{kListRefTag} << 32) | 3), {"is_numeric", "is_handle"}, "ref"},
      {"script ref", Plain(VALUE_REF, (int64_t{kScriptRefTag} << 32) | 100000),
       {"is_numeric", "is_handle", "is_callable"}, "ref"},
      {"unknown kind", Plain(77), {}, "unknown"},
      // Marks in the upper byte: only is_numeric and is_handle look past them.
      {"marked number", Marked(Real(70000.25), 0x40000000u), {"is_numeric"}, "number"},
      {"marked ref", Marked(Plain(VALUE_REF, (int64_t{kListRefTag} << 32) | 3), 0x80000000u),
       {"is_numeric", "is_handle"}, "ref"},
  };
  for (const auto& c : cases) {
    const RValue value = c.value;
    for (const char* test : kTests) {
      // For the int32 row this expects true from is_int32 and is_numeric and false from the other
      // thirteen, is_real among them.
      EXPECT_EQ(CallBool(test, {value}), c.truths.count(test) == 1) << c.label << " / " << test;
    }
    EXPECT_EQ(Text(Call("typeof", {value})), c.typeName) << c.label;
    // A type test only asks about a value, so even a kind it does not know must not leave an error
    // pending.
    EXPECT_FALSE(Error_Pending()) << c.label;
  }
}

TEST_F(TypeFunctionsTest, NanAndInfinity) {
  const double inf = std::numeric_limits<double>::infinity();
  // Strings are judged by whether they convert to a number: "3.5" and "0b101" do, so is_nan is
  // false, while "x" does not, so it is true. The int64 row is large but finite.
  const struct {
    const char* label;
    RValue value;
    bool nan;
    bool infinity;
  } cases[] = {
      {"0", Real(0), false, false},
      {"NaN", Real(std::nan("")), true, false},
      {"+inf", Real(inf), false, true},
      {"-inf", Real(-inf), false, true},
      {"int64", Plain(VALUE_INT64, int64_t{1} << 62), false, false},
      {"\"1\"", Str("1"), false, false},
      {"\"3.5\"", Str("3.5"), false, false},
      {"\"x\"", Str("x"), true, false},
      {"\"\"", Str(""), true, false},
      {"\"0b101\"", Str("0b101"), false, false},
      // kinds ZZGetReal refuses count as 0, silently
      {"ptr", Plain(VALUE_PTR, 8), false, false},
      {"null", Plain(VALUE_NULL), false, false},
      {"unset", Plain(VALUE_UNSET), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallBool("is_nan", {c.value}), c.nan) << c.label;
    // Text that is not a number is NaN but never infinite, so the two tests are checked separately
    // on each row.
    EXPECT_EQ(CallBool("is_infinity", {c.value}), c.infinity) << c.label;
    EXPECT_FALSE(Error_Pending()) << c.label;
  }
  // A string record without text is not a number.
  RValue noText = Str("y");
  RefString empty{};
  // Only this local copy is pointed at the stack record. Str already put the original in owned_,
  // so TearDown releases the real record and never touches the one on the stack.
  noText.pRefString = &empty;
  EXPECT_TRUE(CallBool("is_nan", {noText}));
}

TEST_F(TypeFunctionsTest, QuietConversionKeepsTheErrorState) {
  const RValue bad = Plain(VALUE_NULL);
  // Both starting states matter: the conversion must neither leave its own error behind nor clear
  // one that was already pending.
  for (const bool pending : {false, true}) {
    Error_SetPending(pending);
    EXPECT_EQ(RValue_ToRealQuiet(&bad), 0.0);
    EXPECT_EQ(Error_Pending(), pending);
    // Errors are held back only during the conversion; if that stayed on, later errors would go
    // unreported.
    EXPECT_FALSE(Error_Suppressed());
  }
  // The last pass of the loop left the flag set, and it is global.
  Error_SetPending(false);
  // A kind that does convert must give its real value, so the function cannot pass by returning 0
  // for everything.
  const RValue n = Plain(VALUE_INT32, -7);
  EXPECT_EQ(RValue_ToRealQuiet(&n), -7.0);
}

TEST_F(TypeFunctionsTest, TypeofOfUnsetAndInstanceofArgumentCount) {
  std::string errors = ErrorsOf([&] { Call("typeof", {Plain(VALUE_UNSET)}); });
  EXPECT_NE(errors.find("typeof : argument is unset"), std::string::npos) << errors;
  // No argument and two arguments get the same message, although only the second is too many:
  // anything but exactly one is refused.
  for (size_t count : {0u, 2u}) {
    std::vector<RValue> args(count, Obj(NewPlainStruct()));
    RValue result = Plain(VALUE_UNDEFINED);
    errors = ErrorsOf([&] {
      // The handler is called directly so that the test holds the result variable and can see
      // afterwards that the refused call left it undefined.
      const BuiltinFunction* record = BuiltinFunction_Record(BuiltinFunction_Find("instanceof"));
      record->handler(&result, nullptr, nullptr, static_cast<int32_t>(count), args.data());
    });
    EXPECT_NE(errors.find("too many arguments to instanceof"), std::string::npos) << count;
    EXPECT_EQ(result.kind, VALUE_UNDEFINED);
  }
}

TEST_F(TypeFunctionsTest, InstanceofNames) {
  CObjectDef def(-1);
  def.SetName("obj_enemy");
  // With a prototype, its name decides and the struct's own class is ignored, even when the
  // prototype has no name. Without one, the own class is used. The script prefix is cut off, so
  // zav_Script_Vec2 gives "Vec2", and a numbered literal such as zav_Script____struct___12 becomes
  // plain "struct".
  const struct {
    const char* label;
    RValue value;
    const char* name;  // null: the result stays undefined
  } cases[] = {
      {"struct literal", Obj(NewPlainStruct()), "struct"},
      {"constructed", Obj(StructWith(Proto("zav_Script_Vec2"), "Object")), "Vec2"},
      {"numbered literal", Obj(StructWith(Proto("zav_Script____struct___12"), nullptr)), "struct"},
      {"other class", Obj(StructWith(Proto("Thing"), "Ignored")), "Thing"},
      {"own class without prototype", Obj(StructWith(nullptr, "zav_Script_Own")), "Own"},
      {"no names", Obj(StructWith(nullptr, nullptr)), "<unknown>"},
      {"prototype without name", Obj(StructWith(Proto(nullptr), "Own")), "<unknown>"},
      {"instance", Instance(&def), "instance"},
      {"method", ScriptMethod(1), "function"},
      {"accessor", Obj(Accessor_Create(nullptr, nullptr)), "accessor"},
      {"weak reference", Obj(WeakRef_Create(nullptr)), "weakref"},
      {"prototype object", Obj(Proto("X")), nullptr},
      {"struct without object", Plain(VALUE_OBJECT), nullptr},
      {"number", Real(3), nullptr},
      {"string", Str("struct"), nullptr},
  };
  for (const auto& c : cases) {
    const RValue r = Call("instanceof", {c.value});
    if (c.name == nullptr) {
      // Call starts from an undefined result, so this holds when the built-in writes nothing for
      // the value.
      EXPECT_EQ(r.kind, VALUE_UNDEFINED) << c.label;
    } else {
      EXPECT_EQ(Text(r), c.name) << c.label;
    }
  }
}

TEST_F(TypeFunctionsTest, IsInstanceofThroughThePrototypeChain) {
  // Script numbers: 0 Base, 1 Child, 2 Other, 3 obj_enemy.
  CScriptObject* base = Proto("zav_Script_Base");
  CScriptObject* child = Proto("zav_Script_Child", base);
  // The chain is object, Child, Base. The struct's own class names script 2 on purpose: the row
  // with ScriptMethod(2) would turn true if the own class were compared as well.
  const RValue object = Obj(StructWith(child, "zav_Script_Other"));
  // Its prototype carries the name of a built-in, so a row number can be matched through the name
  // registered for that row.
  const RValue builtinNamed = Obj(StructWith(Proto("is_numeric"), nullptr));
  CObjectDef def(-1);
  // The same name as script 3, which is how ScriptMethod(3) can stand for the instance's object.
  def.SetName("obj_enemy");
  const RValue instance = Instance(&def);
  const RValue method = ScriptMethod(2);
  const RValue accessor = Obj(Accessor_Create(nullptr, nullptr));
  const RValue weak = Obj(WeakRef_Create(nullptr));
  // A small number that is also a valid built-in row here. IsInstanceofByCodeIndex covers the same
  // kind of number with the table empty.
  const int32_t baseCode = Script_Get(0)->m_code->m_codeIndex;
  // Looked up by name, because the row numbers depend on how many functions the maths family
  // registers. They are doubles because they are passed on as reals.
  const double accessorRow = BuiltinFunction_Find("accessor");
  const double functionRow = BuiltinFunction_Find("function");
  const double weakrefRow = BuiltinFunction_Find("weakref");
  // The constructor can be a method, a script id or a built-in row number. In each case it comes
  // down to a name that is searched for along the value's prototype chain: 100001 is script 1,
  // Child, the direct prototype of object. The bit 24 row carries that same id in its low bits and
  // must still fail, so the whole number counts.
  const struct {
    const char* label;
    RValue value;
    RValue constructor;
    bool expected;
  } cases[] = {
      {"direct prototype by method", object, ScriptMethod(1), true},
      {"prototype's prototype by method", object, ScriptMethod(0), true},
      {"own class is not compared", object, ScriptMethod(2), false},
      {"unrelated script", object, ScriptMethod(3), false},
      {"by script id", object, Real(100001), true},
      {"by script id, int64", object, Plain(VALUE_INT64, 100000), true},
      // a small code index names the built-in of that number first
      {"code index inside the built-in range", object, Real(baseCode), false},
      {"missing script id", object, Real(100009), false},
      {"bit 24 set", object, Plain(VALUE_INT32, 0x01000000 | 100001), false},
      {"-1", object, Real(-1), false},
      {"built-in name", builtinNamed, Real(BuiltinFunction_Find("is_numeric")), true},
      {"other built-in name", builtinNamed, Real(BuiltinFunction_Find("is_real")), false},
      {"instance of its object", instance, ScriptMethod(3), true},
      {"instance of another name", instance, ScriptMethod(0), false},
      {"accessor", accessor, Real(accessorRow), true},
      {"accessor vs function", accessor, Real(functionRow), false},
      {"method", method, Real(functionRow), true},
      {"weak reference", weak, Real(weakrefRow), true},
      {"weak reference vs accessor", weak, Real(accessorRow), false},
      {"constructor not a method", object, Obj(NewPlainStruct()), false},
      {"constructor without object", object, Plain(VALUE_OBJECT), false},
      {"value not a struct", Real(1), ScriptMethod(0), false},
      {"value without object", Plain(VALUE_OBJECT), ScriptMethod(0), false},
  };
  for (const auto& c : cases) {
    // CallBool also checks the kind, so a constructor or value that cannot match must give a real
    // false, not undefined.
    EXPECT_EQ(CallBool("is_instanceof", {c.value, c.constructor}), c.expected) << c.label;
  }
}

TEST_F(TypeFunctionsTest, IsInstanceofByCodeIndex) {
  // With no built-ins registered every small number is a code index.
  BuiltinFunction_Clear();
  const RValue object = Obj(StructWith(Proto("zav_Script_Child", Proto("zav_Script_Base")), nullptr));
  // Base and Child are on the chain and must match by code index; Other is not and must fail, so
  // an index that is merely valid is not enough.
  const struct {
    int32_t script;
    bool expected;
  } cases[] = {{0, true}, {1, true}, {2, false}};
  for (const auto& c : cases) {
    RValue args[2] = {object, Real(Script_Get(c.script)->m_code->m_codeIndex)};
    RValue result = Plain(VALUE_UNDEFINED);
    // Called directly, since the table was just cleared and Call would find no row.
    F_IsInstanceof(&result, nullptr, nullptr, 2, args);
    EXPECT_EQ(result.kind, VALUE_BOOL);
    EXPECT_EQ(result.val == 1.0, c.expected) << c.script;
  }
  RValue args[2] = {object, Real(5000)};  // no code entry has that index
  RValue result = Plain(VALUE_UNDEFINED);
  F_IsInstanceof(&result, nullptr, nullptr, 2, args);
  EXPECT_EQ(result.val, 0.0);
}

TEST_F(TypeFunctionsTest, ShortArgumentListsAreReported) {
  RValue result = Plain(VALUE_UNDEFINED);
  RValue one = Real(1);
  // Only one value exists behind the pointer, so the count has to be checked before the second
  // argument is read.
  const std::string errors = ErrorsOf([&] { F_IsInstanceof(&result, nullptr, nullptr, 1, &one); });
  EXPECT_NE(errors.find("is_instanceof :: expects 2 arguments, got 1"), std::string::npos) << errors;
  // The refused call reports the error and leaves the result as it was, without writing false.
  EXPECT_EQ(result.kind, VALUE_UNDEFINED);
}

}  // namespace
}  // namespace type_functions_test
