// Sequence structs from assembled code: a sequence instance's and an
// evaluated node's properties read and written by member instructions,
// chained through a struct a property gives, and the errors of read-only
// and scalar properties as the running code raises them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "vm/script_fixture.h"

namespace {

class SequenceStructScriptTest : public interp_test::ScriptGameTest {
 protected:
  void TearDown() override {
    SequenceInstances_Reset();
    interp_test::ScriptGameTest::TearDown();
  }
};

TEST_F(SequenceStructScriptTest, MemberInstructionsReachTheProperties) {
  enum Self { kInstance, kNode };
  struct Case {
    const char* what;
    Self self;
    const char* source;
    double want;    // the returned number
    const char* error;  // or the error text it raises
  };
  const Case cases[] = {
      {"head clamped to the length", kInstance, "push.d 1000\nconv.d.v\npop.v.v self.headPosition\n"
                                                "push.v self.headPosition\nret.v", 60, nullptr},
      {"direction from the sign", kInstance, "push.d -0.25\nconv.d.v\npop.v.v self.headDirection\n"
                                             "push.v self.headDirection\nret.v", -1, nullptr},
      {"the sequence's length through the struct", kInstance, "push.v self.sequence\npush.v stacktop.length\nret.v",
       60, nullptr},
      {"event_data outside a broadcast", kInstance, "push.v self.event_data\nret.v", -1, nullptr},
      {"paused is read-only", kInstance, "push.i.e 1\nconv.i.v\npop.v.v self.paused\npush.i.e 0\nconv.i.v\nret.v", 0,
       "Unable to set property"},
      {"posx rebuilds the matrix", kNode, "push.d 12.5\nconv.d.v\npop.v.v self.posx\n"
                                          "push.i.e 12\npush.v self.matrix[]\nret.v", 12.5, nullptr},
      {"a colour element", kNode, "push.d 0.5\nconv.d.v\npush.i.e 1\npop.v.v self.colormultiply[]\n"
                                  "push.i.e 1\npush.v self.colourmultiply[]\nret.v", 0.5, nullptr},
      {"posx takes no index", kNode, "push.i.e 0\npush.v self.posx[]\nret.v", 0,
       "trying to index a property which is not an array"},
  };
  std::vector<int32_t> codes;
  for (size_t i = 0; i < std::size(cases); ++i)
    codes.push_back(Game().AddCode("case_" + std::to_string(i), cases[i].source));
  BuildGame("exit.i");
  Sequence* s = Sequence_Create();
  ASSERT_NE(s, nullptr);
  s->length = 60;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    SequenceInstance* instance = SequenceInstance_Create();
    instance->sequenceIndex = s->index;
    CScriptObject* self = c.self == kInstance ? static_cast<CScriptObject*>(instance)
                                              : SequenceInstance_AddNode(instance, nullptr);
    RValue result;
    RValue_SetUndefined(&result);
    const std::string errors = ErrorsOf([&] { result = Run(codes[i], self); });
    if (c.error != nullptr) {
      EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
      continue;
    }
    EXPECT_EQ(errors, "");
    ASSERT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, c.want);
  }
}

}  // namespace
