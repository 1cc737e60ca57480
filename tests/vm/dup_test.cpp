// dup: copies of the top items of every stack type, and the swap mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpreter_fixture.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

using interp_test::Format;
using interp_test::InterpreterTest;

// A global's value read for a test; the reference the read took goes with it.
struct Held {
  RValue value;
  Held() { RValue_SetUnset(&value); }
  ~Held() {
    if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

class DupTest : public InterpreterTest {
 protected:
  static int32_t Id(const std::string& name) { return Variable_FindOrAddName(name.c_str()); }
  // Pops `count` items of type `suffix` into globals r0 (the top) .. rN.
  static std::string PopInto(int count, const std::string& suffix) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      if (suffix != "v") text += "conv." + suffix + ".v\n";
      text += Format("pop.v.v global.r%d\n", i);
    }
    return text + "exit.i\n";
  }
  // Every result global back to -1 (a pop that never happens leaves it).
  static void ClearResults(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      RValue v;
      RValue_SetReal(&v, -1);
      Variable_Global_Set(Id(Format("r%zu", i)), VARIABLE_NO_INDEX, &v);
    }
  }
  static void Read(const std::string& name, Held* held) {
    Variable_Global_Get(Id(name), VARIABLE_NO_INDEX, &held->value);
  }
  static std::vector<double> Results(int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
      Held v;
      Read(Format("r%d", i), &v);
      out.push_back(RValue_ToReal(&v.value));
    }
    return out;
  }
};

TEST_F(DupTest, CopiesAndSwapsOfEveryType) {
  const struct {
    const char* push;    // the items, bottom first
    const char* dup;     // the dup instruction
    const char* suffix;  // how the items are popped
    std::vector<double> top_first;
  } cases[] = {
      {"push.d 1.5", "dup.d 0", "d", {1.5, 1.5}},
      {"push.f 2.5", "dup.f 0", "f", {2.5, 2.5}},
      {"push.i.e 1\npush.i.e 2", "dup.i 1", "i", {2, 1, 2, 1}},
      {"push.l 1234567890123", "dup.l 0", "l", {1234567890123.0, 1234567890123.0}},
      {"push.b true", "dup.b 0", "b", {1, 1}},
      {"push.i.e 1\nconv.i.v\npush.i.e 2\nconv.i.v\npush.i.e 3\nconv.i.v",
       "dup.v 2",
       "v",
       {3, 2, 1, 3, 2, 1}},
      // Types above 6 leave the stack alone (one item to pop; the second
      // result stays -1).
      {"push.i.e 5", "dup.ds 0", "i", {5, -1}},
      {"push.i.e 5", ".word 0x86150000", "i", {5, -1}},  // type byte 0x15
      // Swap: the top group and the group below it trade places.
      {"push.i.e 1\npush.i.e 2", "dup.i swap 1 1", "i", {1, 2}},
      {"push.i.e 1\npush.i.e 2\npush.i.e 3", "dup.i swap 2 1", "i", {1, 3, 2}},
      {"push.i.e 1\nconv.i.v\npush.i.e 2\nconv.i.v\npush.i.e 3\nconv.i.v",
       "dup.v swap 1 2",
       "v",
       {2, 1, 3}},
  };
  std::vector<int32_t> codes;
  for (const auto& c : cases) {
    const int items = static_cast<int>(c.top_first.size());
    // The "does nothing" cases pop one item only.
    const int pops = c.top_first.back() == -1 ? items - 1 : items;
    codes.push_back(Game().AddCode(c.dup, std::string(c.push) + "\n" + c.dup + "\n" +
                                              PopInto(pops, c.suffix)));
  }
  Game().Commit();
  for (size_t i = 0; i < codes.size(); ++i) {
    ClearResults(cases[i].top_first.size());
    Run(codes[i]);
    EXPECT_EQ(Results(static_cast<int>(cases[i].top_first.size())), cases[i].top_first)
        << cases[i].dup;
  }
}

// dup of a string twice: three records with their own text.
TEST_F(DupTest, StringCopiesAreIndependentRecords) {
  RunSource(R"(
    push.s "abc"
    dup.s 0
    dup.s 0
    conv.s.v
    pop.v.v global.r0
    conv.s.v
    pop.v.v global.r1
    conv.s.v
    pop.v.v global.r2
    exit.i
  )");
  Held h0, h1, h2;
  Read("r0", &h0);
  Read("r1", &h1);
  Read("r2", &h2);
  const RValue& r0 = h0.value;
  const RValue& r1 = h1.value;
  const RValue& r2 = h2.value;
  ASSERT_EQ(RValue_GetKind(r0), VALUE_STRING);
  ASSERT_EQ(RValue_GetKind(r1), VALUE_STRING);
  ASSERT_EQ(RValue_GetKind(r2), VALUE_STRING);
  EXPECT_NE(r0.pRefString, r1.pRefString);
  EXPECT_NE(r1.pRefString, r2.pRefString);
  EXPECT_NE(r0.pRefString, r2.pRefString);
  for (const RValue* v : {&r0, &r1, &r2}) {
    EXPECT_STREQ(RefString_Text(v->pRefString), "abc");
    EXPECT_EQ(v->pRefString->length, 3);
    EXPECT_EQ(v->pRefString->count, 2);  // the global and the read
  }
  EXPECT_NE(r0.pRefString->text, r1.pRefString->text);
  EXPECT_NE(r1.pRefString->text, r2.pRefString->text);
}

// dup of a variable takes a reference: both copies share one record.
TEST_F(DupTest, VariableCopiesShareTheirString) {
  RunSource(R"(
    push.s "shared"
    conv.s.v
    dup.v 0
    pop.v.v global.r0
    pop.v.v global.r1
    exit.i
  )");
  Held h0, h1;
  Read("r0", &h0);
  Read("r1", &h1);
  ASSERT_EQ(RValue_GetKind(h0.value), VALUE_STRING);
  EXPECT_EQ(h0.value.pRefString, h1.value.pRefString);
  EXPECT_EQ(h0.value.pRefString->count, 4);  // two globals and two reads
}

// Copies that do not fit the stack block grow it; the copied items survive.
TEST_F(DupTest, LargeCopiesGrowTheStack) {
  std::string source = "push.i.e 1\npush.i.e 2\n";
  for (int items = 2; items < 16384; items *= 2) source += Format("dup.i %d\n", items - 1);
  source += PopInto(2, "i");
  RunSource(source);
  EXPECT_EQ(Results(2), (std::vector<double>{2, 1}));
}

TEST_F(DupTest, Errors) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      // Swap of a type other than int and variable is a runtime error.
      {"push.d 1\npush.d 2\ndup.d swap 1 1\nexit.i",
       "Argument type 0 currently unhandled by DoDup swap mode"},
      {"push.f 1\npush.f 2\ndup.f swap 1 1\nexit.i",
       "Argument type 1 currently unhandled by DoDup swap mode"},
      // More items than the function pushed.
      {"push.i.e 1\nconv.i.v\ndup.v 3\nexit.i", "not enough items on the stack"},
      {"push.i.e 1\npush.i.e 2\ndup.i swap 2 1\nexit.i", "not enough items on the stack"},
  };
  std::vector<int32_t> codes;
  for (const auto& c : cases) codes.push_back(Game().AddCode("dup_error", c.source));
  Game().Commit();
  for (size_t i = 0; i < codes.size(); ++i) {
    const std::string errors = ErrorsOf([&] { Run(codes[i]); });
    EXPECT_NE(errors.find(cases[i].error), std::string::npos) << cases[i].source << ": " << errors;
  }
}

TEST_F(DupTest, SwapErrorLeavesTheStackAsItWas) {
  {
    ErrorSuppressScope quiet;
    RunSource("push.d 1\npush.d 2\ndup.d swap 1 1\n" + PopInto(2, "d"));
  }
  EXPECT_EQ(Results(2), (std::vector<double>{2, 1}));
}

}  // namespace
