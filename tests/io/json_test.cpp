// JSON conversion: the marker strings and int64 edges, the two decoding
// paths, pretty printing, cycles, depth limits, malformed text, errors that
// unwind through a conversion, a map changed by its struct keys' toString
// and a list by its struct values' getters while they are written; load_csv.
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "ds/ds_grid.h"
#include "ds/ds_list.h"
#include "ds/ds_map.h"
#include "ds/ds_map_functions.h"
#include "ds/ds_store.h"
#include "gamekit/loader_state.h"
#include "io/io_roots_fixture.h"
#include "io/json.h"
#include "io/json_builtins.h"
#include "io/throwing_reporter.h"
#include "pal/files.h"
#include "support/struct_values.h"
#include "value/convert_test_support.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/value_fixture.h"
#include "vm/variable_names.h"

namespace {

using convert_test::Contains;
using convert_test::RaisedBy;
using Builtin = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class JsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    value_test::ResetValueSubsystem();
    game_ = std::make_unique<gamekit::LoaderState>();
    DS_ResetTables();
    value_test::TestNames().lines.clear();
    Console_SetOutputCallback(value_test::CollectLine);
  }
  void TearDown() override {
    for (RValue& v : owned_) {
      if (RValue_IsRefKind(v.kind)) RValue_Free(&v);
    }
    owned_.clear();
    Console_SetOutputCallback(nullptr);
    DS_ResetTables();
    game_.reset();
    value_test::ResetValueSubsystem();
  }

  RValue Keep(RValue v) {
    owned_.push_back(v);
    return v;
  }
  RValue Str(const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text);
    return Keep(v);
  }
  RValue Call(Builtin f, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    f(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    return Keep(result);
  }
  std::string Stringify(const RValue& v, bool pretty = false) {
    const RValue r = pretty ? Call(F_JsonStringify, {v, Real(1)}) : Call(F_JsonStringify, {v});
    return RValue_GetStringOrEmpty(&r);
  }
  RValue Parse(const char* text) { return Call(F_JsonParse, {Str(text)}); }
  // A struct with members set by the caller.
  RValue Struct() {
    RValue s;
    RValue_NewStruct(&s);
    Struct_InitPlain(&s);
    return Keep(s);
  }
  static RValue ArrayOf(std::initializer_list<double> reals) {
    RValue v;
    RValue_SetArray(&v, Array_Create());
    int32_t i = 0;
    for (double d : reals) {
      const RValue e = Real(d);
      Array_SetElement(&v, &e, nullptr, i++);
    }
    return v;
  }
  static const RValue* Find(int32_t map, const char* key) {
    CDsMap* m = DS_Maps().Get(map);
    if (m == nullptr) return nullptr;
    RValue k;
    RValue_SetUndefined(&k);
    RValue_SetString(&k, key);
    const CDsMapEntry* e = m->Find(&k);
    RValue_Free(&k);
    return e != nullptr ? &e->value : nullptr;
  }
  static const RValue* Member(const RValue& s, const char* name) {
    return s.pObj->FindSlot(Variable_SlotIdFromName(name));
  }
  static std::string Nested(const char* open, const char* close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  }

  std::unique_ptr<gamekit::LoaderState> game_;
  std::vector<RValue> owned_;
};

TEST_F(JsonTest, StringifyWritesEachKindAndTheMarkers) {
  const struct {
    const char* what;
    RValue value;
    const char* json;
  } cases[] = {
      {"int64 a double keeps", Int64(5000000000LL), "5000000000.0"},
      {"int64 2^53 + 1", Int64((int64_t{1} << 53) + 1), "\"@i64@20000000000001$i64$\""},
      {"int64 at the 32-bit limit", Int64(2147483647LL), "2147483647.0"},
      {"int64 one short of it", Int64(2147483646LL), "2147483646"},
      {"int64 one short of the low limit", Int64(-2147483647LL), "-2147483647"},
      {"int64 at the low limit", Int64(-2147483648LL), "-2147483648.0"},
      {"int64 largest", Int64(INT64_MAX), "\"@i64@7fffffffffffffff$i64$\""},
      {"int64 smallest", Int64(INT64_MIN), "-9.2233720368547758e+18"},
      {"int64 -(2^53 + 1)", Int64(-(int64_t{1} << 53) - 1), "\"@i64@ffdfffffffffffff$i64$\""},
      {"NaN", Real(kNaN), "\"@@nan$$\""},
      {"+infinity", Real(kInf), "\"@@infinity$$\""},
      {"-infinity", Real(-kInf), "\"@@-infinity$$\""},
      {"number", Real(2.5), "2.5"},
      {"integral number", Real(3), "3.0"},
      {"int32", Int32(-7), "-7"},
      {"bool", convert_test::Bool(2), "true"},
      {"bool NaN", convert_test::Bool(kNaN), "true"},
      {"bool false", convert_test::Bool(0), "false"},
      {"undefined", convert_test::Kind(VALUE_UNDEFINED), "null"},
      {"null pointer", convert_test::Kind(VALUE_PTR), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(Stringify(c.value), c.json) << c.what;
  EXPECT_EQ(Stringify(Str("a/b\"c")), "\"a\\/b\\\"c\"");
  EXPECT_TRUE(Contains(RaisedBy([&] { Call(F_JsonStringify, {}); }), "json_stringify expects a parameter"));
}

TEST_F(JsonTest, MarkersAndInt64EdgesComeBackThroughParse) {
  // int64 values a double keeps come back as numbers; the others, NaN and
  // the infinities travel as markers and come back as they were.
  const struct {
    RValue value;
    uint32_t back_kind;
  } cases[] = {
      {Int64((int64_t{1} << 53) + 1), VALUE_INT64}, {Int64(INT64_MAX), VALUE_INT64},
      {Int64(-(int64_t{1} << 53) - 1), VALUE_INT64}, {Int64(INT64_MIN + 1), VALUE_INT64},
      {Int64(5000000000LL), VALUE_REAL},             {Int64(-5000000000LL), VALUE_REAL},
      {Real(kNaN), VALUE_REAL},                      {Real(kInf), VALUE_REAL},
      {Real(-kInf), VALUE_REAL},                     {Real(0.1), VALUE_REAL},
  };
  for (const auto& c : cases) {
    const std::string text = Stringify(c.value);
    const RValue back = Parse(text.c_str());
    ASSERT_EQ(RValue_GetKind(&back), c.back_kind) << text;
    if (c.back_kind == VALUE_INT64) {
      EXPECT_EQ(back.v64, c.value.v64) << text;
    } else if (RValue_GetKind(&c.value) == VALUE_INT64) {
      EXPECT_EQ(back.val, static_cast<double>(c.value.v64)) << text;
    } else if (std::isnan(c.value.val)) {
      EXPECT_TRUE(std::isnan(back.val)) << text;
      EXPECT_FALSE(std::signbit(back.val)) << text;
    } else {
      EXPECT_EQ(back.val, c.value.val) << text;
    }
  }
}

TEST_F(JsonTest, ParseMapsEachJsonType) {
  const struct {
    const char* text;
    uint32_t kind;
    double number;   // VALUE_REAL
    int64_t int64;   // VALUE_INT64
  } cases[] = {
      {"5", VALUE_REAL, 5, 0},
      {"true", VALUE_REAL, 1, 0},
      {"false", VALUE_REAL, 0, 0},
      {"2147483647", VALUE_REAL, 2147483647.0, 0},
      {"-2147483647", VALUE_REAL, -2147483647.0, 0},
      {"-2147483648", VALUE_INT64, 0, INT32_MIN},
      {"3000000000", VALUE_INT64, 0, 3000000000LL},
      {"18446744073709551615", VALUE_INT64, 0, INT64_MAX},  // clamped
      {"\"@i64@ff$i64$\"", VALUE_INT64, 0, 255},
      {"  1.5  ", VALUE_REAL, 1.5, 0},
  };
  for (const auto& c : cases) {
    const RValue v = Parse(c.text);
    ASSERT_EQ(RValue_GetKind(&v), c.kind) << c.text;
    if (c.kind == VALUE_REAL) {
      EXPECT_EQ(v.val, c.number) << c.text;
    } else {
      EXPECT_EQ(v.v64, c.int64) << c.text;
    }
  }
  // Texts that start like a marker but are not one stay strings.
  for (const char* text : {"\"@i64@\"", "\"@@nan$\"", "\"@x\""}) {
    const RValue v = Parse(text);
    ASSERT_EQ(RValue_GetKind(&v), VALUE_STRING) << text;
  }
  EXPECT_TRUE(Contains(RaisedBy([&] { Parse("null"); }), "JSON parse error"));
  EXPECT_TRUE(Contains(RaisedBy([&] { Call(F_JsonParse, {Real(1)}); }), "json_parse : expects a string argument"));
  const RValue empty = Parse("");
  EXPECT_EQ(RValue_GetKind(&empty), VALUE_UNDEFINED);
}

TEST_F(JsonTest, ParseBuildsStructsAndArrays) {
  const RValue v = Parse("{\"a\":1,\"b\":[1,null,{\"c\":\"x\"}],\"a\":2,\"n\":null}");
  ASSERT_EQ(RValue_GetKind(&v), VALUE_OBJECT);
  EXPECT_STREQ(v.pObj->m_className, "___struct___");
  ASSERT_NE(Member(v, "a"), nullptr);
  EXPECT_EQ(Member(v, "a")->val, 2.0);  // the last value of a repeated key
  EXPECT_EQ(RValue_GetKind(Member(v, "n")), VALUE_PTR);
  const RValue* b = Member(v, "b");
  ASSERT_EQ(RValue_GetKind(b), VALUE_ARRAY);
  ASSERT_EQ(Array_Length(b->pRefArray), 3);
  EXPECT_EQ(Array_ElementAt(b->pRefArray, 0)->val, 1.0);
  EXPECT_EQ(RValue_GetKind(Array_ElementAt(b->pRefArray, 1)), VALUE_PTR);
  const RValue* inner = Array_ElementAt(b->pRefArray, 2);
  ASSERT_EQ(RValue_GetKind(inner), VALUE_OBJECT);
  EXPECT_STREQ(RValue_GetStringOrEmpty(Member(*inner, "c")), "x");
}

TEST_F(JsonTest, StructThatHoldsItselfIsWrittenWithNullInside) {
  RValue s = Struct();
  s.pObj->SetMemberReal("n", 1);
  s.pObj->SetMemberValue("me", &s, 0);
  RValue array = Keep(ArrayOf({1}));
  Array_SetElement(&array, &array, nullptr, 1);  // an array inside itself
  s.pObj->SetMemberValue("list", &array, 0);
  const RValue back = Parse(Stringify(s).c_str());
  ASSERT_EQ(RValue_GetKind(&back), VALUE_OBJECT);
  EXPECT_EQ(RValue_GetKind(Member(back, "me")), VALUE_PTR);
  const RValue* list = Member(back, "list");
  ASSERT_EQ(RValue_GetKind(list), VALUE_ARRAY);
  ASSERT_EQ(Array_Length(list->pRefArray), 2);
  EXPECT_EQ(RValue_GetKind(Array_ElementAt(list->pRefArray, 1)), VALUE_PTR);
}

TEST_F(JsonTest, PrettyFormBreaksLinesAndPlainFormHasNoWhiteSpace) {
  RValue s = Struct();
  s.pObj->SetMemberReal("a", 1);
  RValue array = Keep(ArrayOf({1, 2}));
  s.pObj->SetMemberValue("b", &array, 0);
  EXPECT_EQ(Stringify(s), "{\"a\":1.0,\"b\":[1.0,2.0]}");
  EXPECT_EQ(Stringify(s, true), "{\n  \"a\":1.0,\n  \"b\":[\n    1.0,\n    2.0\n  ]\n}");

  const RValue map = Call(F_DsMapCreate, {});
  Call(F_DsMapAdd, {map, Str("k"), Str("v")});
  Call(F_DsMapAdd, {map, Real(1), Real(2)});
  const RValue plain = Call(F_JsonEncode, {map});
  const RValue pretty = Call(F_JsonEncode, {map, Real(1)});
  EXPECT_EQ(std::string(RValue_GetStringOrEmpty(&plain)).find_first_of(" \n"), std::string::npos);
  EXPECT_TRUE(Contains(RValue_GetStringOrEmpty(&plain), "\"1\":2.0")) << RValue_GetStringOrEmpty(&plain);
  EXPECT_TRUE(Contains(RValue_GetStringOrEmpty(&pretty), "{\n  \"")) << RValue_GetStringOrEmpty(&pretty);
}

TEST_F(JsonTest, EncodeFollowsMarksAndEndsCyclesInNull) {
  const RValue a = Call(F_DsMapCreate, {});
  const RValue b = Call(F_DsMapCreate, {});
  Call(F_DsMapAddMap, {a, Str("b"), b});
  Call(F_DsMapAddMap, {b, Str("a"), a});
  const RValue text = Call(F_JsonEncode, {a});
  // The top-level map is not on the path: its members are written again
  // inside b, and b's repetition inside that copy is null.
  EXPECT_STREQ(RValue_GetStringOrEmpty(&text), "{\"b\":{\"a\":{\"b\":null}}}");

  // A mark on a ref of another container kind raises the type message.
  CDsMap* m = DS_Maps().Get(RValue_RefIndex(&a));
  RValue wrong;
  RValue_SetRef(&wrong, DS_TAG_LIST, 0);
  wrong.kind |= DS_MARK_MAP;
  RValue key = Str("wrong");
  m->Set(&key, &wrong);
  EXPECT_TRUE(Contains(RaisedBy([&] { Call(F_JsonEncode, {a}); }), "incorrect type"));

  const RValue none = Call(F_JsonEncode, {Real(-1)});
  EXPECT_STREQ(RValue_GetStringOrEmpty(&none), "");
  Call(F_DsMapDestroy, {b});
  const RValue destroyed = Call(F_JsonEncode, {b});
  EXPECT_STREQ(RValue_GetStringOrEmpty(&destroyed), "");
}

// The wrong-type error of a mark, raised deep inside a conversion, unwinds
// as a script exception in a game: what the conversion had built by then
// (the JSON tree, the key texts) is given back on the way, and the
// conversion path is left empty, so the next conversion of the same
// containers works.
TEST_F(JsonTest, AnErrorInsideAConversionLeavesNothingBehind) {
  const RValue outer = Call(F_DsMapCreate, {});
  const RValue inner = Call(F_DsMapCreate, {});
  Call(F_DsMapAdd, {inner, Str("before"), Str("kept")});
  Call(F_DsMapAdd, {inner, Real(7), Real(1.5)});
  Call(F_DsMapAddMap, {outer, Str("inner"), inner});
  RValue wrong;
  RValue_SetRef(&wrong, DS_TAG_LIST, 0);
  wrong.kind |= DS_MARK_MAP;
  RValue key = Str("wrong");
  DS_Maps().Get(RValue_RefIndex(&inner))->Set(&key, &wrong);
  RValue holder = Struct();
  RValue marked = Real(RValue_RefIndex(&outer));
  marked.kind |= DS_MARK_MAP;
  holder.pObj->SetMemberValue("m", &marked, 0);
  RValue list = Keep(ArrayOf({1, 2}));
  Array_SetElement(&list, &holder, nullptr, 2);

  const struct {
    const char* what;
    Builtin f;
    RValue arg;
  } cases[] = {
      {"json_encode of the map", F_JsonEncode, outer},
      {"json_stringify of a struct", F_JsonStringify, holder},
      {"json_stringify of an array", F_JsonStringify, list},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStats before;
    MemoryStats after;
    std::string raised;
    {
      io_test::ThrowingReporter throwing;
      MemoryManager::GetStats(&before);
      // The result slot is the caller's: it is released whatever happened.
      RValue result;
      RValue_SetUndefined(&result);
      RValue arg = c.arg;
      raised = throwing.Raised([&] { c.f(&result, nullptr, nullptr, 1, &arg); });
      if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
      MemoryManager::GetStats(&after);
    }
    EXPECT_TRUE(Contains(raised, "incorrect type (ds_list) expecting a ds_map")) << raised;
    EXPECT_EQ(after.large_blocks, before.large_blocks);
  }
  // Once the wrong mark is gone the same containers convert in full.
  DS_Maps().Get(RValue_RefIndex(&inner))->Delete(&key);
  EXPECT_EQ(Stringify(list), "[1.0,2.0,{\"m\":{\"inner\":{\"before\":\"kept\",\"7\":1.5}}}]");
}

// What a struct key's toString does while its map is written, and the
// number of times it ran.
std::function<void()> g_keyAction;
int g_keyCalls = 0;
void ActingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  ++g_keyCalls;
  if (g_keyAction) g_keyAction();
  RValue_SetString(result, "key");
}

// A struct key's text runs its toString, script code that may delete the
// map's entries or destroy the map while it is written: the map is written
// as it stood when the write began, and once a toString threw to a handler
// outside no other runs.
TEST_F(JsonTest, AMapChangedByAKeysToStringIsWrittenAsItStood) {
  const struct {
    const char* what;
    Builtin f;
  } changes[] = {
      {"ds_map_clear", F_DsMapClear},
      {"ds_map_destroy", F_DsMapDestroy},
      {"handler found", nullptr},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    const RValue map = Call(F_DsMapCreate, {});
    CDsMap* m = DS_Maps().Get(RValue_RefIndex(&map));
    ASSERT_NE(m, nullptr);
    for (int i = 0; i < 8; ++i) {
      const std::string name = "entry" + std::to_string(i);
      Call(F_DsMapAdd, {map, Str(name.c_str()), i % 2 == 0 ? Str(name.c_str()) : Real(i)});
    }
    for (int i = 0; i < 2; ++i) {
      RValue key = Keep(StructWithToString(ActingToString));
      const RValue value = Real(100 + i);
      m->Set(&key, &value);
    }
    g_keyCalls = 0;
    g_keyAction = nullptr;
    const RValue before = Call(F_JsonEncode, {map});
    const std::string unchanged = RValue_GetStringOrEmpty(&before);
    EXPECT_EQ(g_keyCalls, 2);
    g_keyCalls = 0;
    g_keyAction = [&c, map, this] {
      if (c.f != nullptr) {
        Call(c.f, {map});
      } else {
        vm::g_exception_state.handler_found = true;
      }
    };
    const RValue text = Call(F_JsonEncode, {map});
    g_keyAction = nullptr;
    const bool threw = Exception_HandlerFound();
    Exception_ResetState();
    if (c.f != nullptr) {
      EXPECT_FALSE(threw);
      EXPECT_EQ(RValue_GetStringOrEmpty(&text), unchanged);
      EXPECT_EQ(g_keyCalls, 2);
    } else {
      EXPECT_TRUE(threw);
      EXPECT_EQ(g_keyCalls, 1) << "no toString after the throw";
    }
  }
}

// What a struct member's property getter does while the struct is written.
std::function<void()> g_getterAction;
RValue* ActingGetter(CScriptObject*, CScriptObject*, RValue* result, int32_t, RValue**) {
  if (g_getterAction) g_getterAction();
  RValue_SetReal(result, 5);
  return result;
}

// A struct in a list is written with its property members read through
// their getters, script code that may clear or destroy the list while it is
// written: the list is written as it stood when its write began.
TEST_F(JsonTest, AListChangedByAValuesGetterIsWrittenAsItStood) {
  for (const Builtin change : {F_DsListClear, F_DsListDestroy}) {
    SCOPED_TRACE(change == F_DsListClear ? "ds_list_clear" : "ds_list_destroy");
    const RValue map = Call(F_DsMapCreate, {});
    const RValue list = Call(F_DsListCreate, {});
    RValue holder = Struct();
    RValue_NewProperty(holder.pObj->GetOwnSlot(Variable_SlotIdFromName("p")), nullptr, ActingGetter, nullptr);
    Call(F_DsListAdd, {list, Real(1), holder, Str("after"), Real(3)});
    Call(F_DsMapAddList, {map, Str("l"), list});
    g_getterAction = nullptr;
    const RValue before = Call(F_JsonEncode, {map});
    EXPECT_STREQ(RValue_GetStringOrEmpty(&before), "{\"l\":[1.0,{\"p\":5.0},\"after\",3.0]}");
    g_getterAction = [change, list, this] { Call(change, {list}); };
    const RValue text = Call(F_JsonEncode, {map});
    g_getterAction = nullptr;
    EXPECT_STREQ(RValue_GetStringOrEmpty(&text), RValue_GetStringOrEmpty(&before));
  }
}

TEST_F(JsonTest, DecodeBuildsContainersAndDiffersFromParse) {
  const RValue r = Call(F_JsonDecode, {Str("{\"n\":3000000000,\"a\":[null,true,{\"x\":1}],\"b\":null,\"s\":\"@@infinity$$\"}")});
  const int32_t map = RValue_RefIndex(&r);
  ASSERT_EQ(RValue_RefTag(&r), DS_TAG_MAP);
  ASSERT_GE(map, 0);
  EXPECT_EQ(Find(map, "n")->val, 2147483647.0);  // clamped on this path
  EXPECT_EQ(RValue_GetKind(Find(map, "b")), VALUE_PTR);
  EXPECT_EQ(Find(map, "s")->val, kInf);
  const RValue* a = Find(map, "a");
  ASSERT_NE(a->kind & DS_MARK_LIST, 0u);
  CDsList* list = DS_Lists().Get(static_cast<int32_t>(a->val));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(RValue_GetKind(list->Get(0)), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_GetKind(list->Get(1)), VALUE_REAL);
  EXPECT_NE(list->Get(2)->kind & DS_MARK_MAP, 0u);

  const RValue parsed = Parse("{\"n\":3000000000}");
  EXPECT_EQ(RValue_GetKind(Member(parsed, "n")), VALUE_INT64);

  // Texts that are not an object land under "default".
  const RValue arr = Call(F_JsonDecode, {Str("[1,2]")});
  EXPECT_NE(Find(RValue_RefIndex(&arr), "default")->kind & DS_MARK_LIST, 0u);
  const RValue bad = Call(F_JsonDecode, {Str("{oops")});
  EXPECT_STREQ(RValue_GetStringOrEmpty(Find(RValue_RefIndex(&bad), "default")), "{oops");
  const RValue five = Call(F_JsonDecode, {Str("5")});
  EXPECT_EQ(Find(RValue_RefIndex(&five), "default")->val, 5.0);
  const int32_t before = DS_Maps().Count();
  const RValue number = Call(F_JsonDecode, {Real(5)});
  EXPECT_EQ(RValue_RefIndex(&number), -1);
  EXPECT_EQ(DS_Maps().Count(), before);
}

TEST_F(JsonTest, EncodeAndDecodeKeepTheMarkers) {
  const RValue map = Call(F_DsMapCreate, {});
  Call(F_DsMapAdd, {map, Str("nan"), Real(kNaN)});
  Call(F_DsMapAdd, {map, Str("inf"), Real(kInf)});
  Call(F_DsMapAdd, {map, Str("ninf"), Real(-kInf)});
  Call(F_DsMapAdd, {map, Str("big"), Int64(INT64_MIN + 1)});
  const RValue text = Call(F_JsonEncode, {map});
  const RValue back = Call(F_JsonDecode, {text});
  const int32_t m = RValue_RefIndex(&back);
  EXPECT_TRUE(std::isnan(Find(m, "nan")->val));
  EXPECT_EQ(Find(m, "inf")->val, kInf);
  EXPECT_EQ(Find(m, "ninf")->val, -kInf);
  ASSERT_EQ(RValue_GetKind(Find(m, "big")), VALUE_INT64);
  EXPECT_EQ(Find(m, "big")->v64, INT64_MIN + 1);
}

TEST_F(JsonTest, NestingOf128DecodesAnd129IsAParseError) {
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
    const std::string ok = Nested(open, close, 128);
    const std::string deep = Nested(open, close, 129);
    EXPECT_EQ(RaisedBy([&] { Parse(ok.c_str()); }), "") << open;
    EXPECT_TRUE(Contains(RaisedBy([&] { Parse(deep.c_str()); }), "JSON parse error")) << open;
  }
  const std::string ok = Nested("{\"a\":", "}", 128);
  const std::string deep = Nested("{\"a\":", "}", 129);
  EXPECT_GE(Json_DecodeToDSMap(ok.c_str()), 0);
  EXPECT_EQ(Json_DecodeToDSMap(deep.c_str()), -1);
}

TEST_F(JsonTest, MalformedTextFailsWithoutACrash) {
  for (const char* text : {"{\"a\":[1,2", "[1,", "\"abc", "\"\\q\"", "\"\\u12\"", "{\"a\" 1}", "[1] x", "{'a':1}x",
                           "\"\\ud800", "@"}) {
    EXPECT_TRUE(Contains(RaisedBy([&] { Parse(text); }), "JSON parse error")) << text;
    EXPECT_EQ(Json_DecodeToDSMap(text), -1) << text;
  }
  // Numbers beyond every range give a number or a parse error, never more.
  for (const char* text : {"1e999999", "-1e999999", "123456789012345678901234567890", "-123456789012345678901234567890",
                           "0.000000000000000000000000000000000000000000001e-999999"}) {
    RValue v;
    RValue_SetUndefined(&v);
    const std::string raised = RaisedBy([&] { v = Parse(text); });
    if (raised.empty()) {
      EXPECT_TRUE(RValue_GetKind(&v) == VALUE_REAL || RValue_GetKind(&v) == VALUE_INT64) << text;
    } else {
      EXPECT_TRUE(Contains(raised, "JSON parse error")) << text;
    }
  }
}

TEST_F(JsonTest, LoadCsvReadsAFileIntoAGrid) {
  // The file lies in the game's folder, where a relative name is read from.
  io_test::IoRoots roots;
  const std::string dir = roots.Root("game");
  const std::string path = dir + "/t.csv";
  std::ofstream(path) << "a,\"b,c\",d\r\n1,\"say \"\"hi\"\"\"\n\n2\n";
  const RValue r = Call(F_LoadCsv, {Str("t.csv")});
  CDsGrid* grid = DS_GetGrid(static_cast<int32_t>(r.val));
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->Width(), 3);
  EXPECT_EQ(grid->Height(), 3);
  EXPECT_STREQ(RValue_GetStringOrEmpty(grid->Cell(1, 0)), "b,c");
  EXPECT_STREQ(RValue_GetStringOrEmpty(grid->Cell(1, 1)), "say \"hi\"");
  EXPECT_STREQ(RValue_GetStringOrEmpty(grid->Cell(0, 2)), "2");
  EXPECT_EQ(Call(F_LoadCsv, {Str((dir + "/missing.csv").c_str())}).val, -1.0);
  EXPECT_TRUE(Contains(RaisedBy([&] { Call(F_LoadCsv, {Real(3)}); }), "load_csv - parameter should be a filename"));
  pal::Files_DeleteTree(dir.c_str());
}

// A first row so wide and so many rows that the grid would pass the largest
// grid: the grid's size error is raised and, in a game, unwinds as a script
// exception through load_csv. The file's text and its row table are given
// back on the way (a script that catches the error and tries again does not
// lose them each time), and no grid is made.
TEST_F(JsonTest, LoadCsvOfAFileTooLargeForAGridKeepsNoMemory) {
  io_test::IoRoots roots;
  const std::string dir = roots.Root("game");
  const int side = 12000;  // 12001 columns x 12000 rows is past the largest grid
  std::string text(static_cast<size_t>(side), ',');
  text += '\n';
  for (int i = 1; i < side; ++i) text += "x\n";
  std::ofstream(dir + "/wide.csv", std::ios::binary) << text;
  const RValue name = Str("wide.csv");
  MemoryStats before;
  MemoryStats after;
  std::string raised;
  {
    io_test::ThrowingReporter throwing;
    MemoryManager::GetStats(&before);
    raised = throwing.Raised([&] { Call(F_LoadCsv, {name}); });
    MemoryManager::GetStats(&after);
  }
  EXPECT_TRUE(Contains(raised, "invalid ds_grid size")) << raised;
  EXPECT_EQ(DS_GetGrid(0), nullptr);
  EXPECT_EQ(after.large_blocks, before.large_blocks);
  EXPECT_EQ(after.large_bytes, before.large_bytes);
  pal::Files_DeleteTree(dir.c_str());
}

}  // namespace
