// The inline test of the write-target stack that the fast loop's struct
// copies use to skip the copy's barrier call must answer as
// GC_TopWriteTarget() == nullptr does, for every shape of the stack: a
// struct copy that skipped a barrier it needed would leave an old holder
// out of the remembered set.
#include <gtest/gtest.h>

#include <vector>

#include "value/gc_write_target.h"
#include "value/gc_write_target_stack.h"

namespace {

struct StackShape {
  const char* name;
  std::vector<int> pushes;  // 0: a null target, 1: a real one
  int pops;
};

TEST(WriteTargetStackTest, InlineTestAgreesWithTheTopTarget) {
  // Only the address is pushed; the stack never reads the object.
  alignas(16) static unsigned char holder[64];
  auto* const object = reinterpret_cast<CScriptObject*>(holder);
  const StackShape shapes[] = {
      {"empty", {}, 0},
      {"a null target", {0}, 0},
      {"one target", {1}, 0},
      {"a null target over a real one", {1, 0}, 0},
      {"a real target over a null one", {0, 1}, 0},
      {"one popped of two", {1, 0}, 1},
      {"all popped", {1, 1}, 2},
      {"grown past its first capacity", {1, 1, 1, 0, 1}, 0},
  };
  for (const StackShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    GC_ResetWriteTargets();
    for (int p : shape.pushes) GC_PushWriteTarget(p != 0 ? object : nullptr);
    for (int i = 0; i < shape.pops; ++i) GC_PopWriteTarget();
    EXPECT_EQ(GC_TopWriteTargetIsNull(), GC_TopWriteTarget() == nullptr);
    const bool expect_null = static_cast<int>(shape.pushes.size()) <= shape.pops ||
                             shape.pushes[shape.pushes.size() - 1 - shape.pops] == 0;
    EXPECT_EQ(GC_TopWriteTargetIsNull(), expect_null);
  }
  GC_ResetWriteTargets();
  EXPECT_TRUE(GC_TopWriteTargetIsNull());
}

}  // namespace
