// Loading the global variables from damaged saves: every count is checked
// against the bytes that remain, and a refused load changes nothing, not even
// the buffer's position.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/buffer_table.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "variable_test_support.h"

namespace {

using variable_test::ErrorsOf;
using variable_test::Real;
using variable_test::VariableTest;

class GlobalLoadTest : public VariableTest {
 protected:
  void SetUp() override {
    VariableTest::SetUp();
    global_ = NewStruct(2);
    Variable_SetGlobalObject(global_);
    Variable_SetGlobalCount(2);
    RValue name;
    RValue_InitString(&name, "hero");
    Variable_Global_Set(0, VARIABLE_NO_INDEX, &name);
    RValue_Free(&name);
    RValue element = Real(3.0);
    Variable_Global_Set(1, 2, &element);
    Variable_Global_Save(&saved_);
    // What the failed loads must leave in place.
    RValue changed = Real(99.0);
    Variable_Global_Set(0, VARIABLE_NO_INDEX, &changed);
    Variable_Global_Set(1, VARIABLE_NO_INDEX, &changed);
  }

  void ExpectUnchanged() {
    EXPECT_EQ(global_->FindSlot(0)->val, 99.0);
    EXPECT_EQ(global_->FindSlot(1)->val, 99.0);
  }

  // Loads bytes placed after a 3-byte prefix, so a restored position shows.
  bool LoadAt3(const std::vector<uint8_t>& bytes, IBuffer* buffer, std::string* errors) {
    std::vector<uint8_t> placed(3, 0xEE);
    placed.insert(placed.end(), bytes.begin(), bytes.end());
    buffer->AssignBytes(placed.data(), static_cast<int64_t>(placed.size()));
    buffer->Seek(3);
    bool ok = true;
    *errors = ErrorsOf([&] { ok = Variable_Global_Load(buffer); });
    return ok;
  }

  CScriptObject* global_ = nullptr;
  IBuffer saved_;
};

TEST_F(GlobalLoadTest, EveryCutIsRefused) {
  const std::vector<uint8_t> whole = saved_.UsedBytes();
  // Every cut through the count, the values and the mark length; in the
  // long run of mark items a few.
  const size_t valuesEnd = 4 + 4 + 5 + 4 + 4 + 3 * 12 + 4;
  ASSERT_LT(valuesEnd, whole.size());
  std::vector<size_t> cuts;
  for (size_t cut = 0; cut <= valuesEnd + 5; ++cut) cuts.push_back(cut);
  for (size_t cut : {whole.size() / 2, whole.size() - 4, whole.size() - 1}) cuts.push_back(cut);
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    IBuffer buffer;
    std::string errors;
    const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_FALSE(LoadAt3(part, &buffer, &errors));
    EXPECT_NE(errors.find("Save game format has changed"), std::string::npos);
    EXPECT_EQ(buffer.Tell(), 3u);
    ExpectUnchanged();
  }
}

TEST_F(GlobalLoadTest, ForgedCountsAreRefused) {
  const std::vector<uint8_t> whole = saved_.UsedBytes();
  // Layout: count(4) | "hero": kind(4) text(5) | array: kind(4) count(4)
  // 3 x (kind(4) f64(8)) | mark length(4) | marks.
  const size_t arrayCount = 4 + 4 + 5 + 4;
  const size_t markLength = arrayCount + 4 + 3 * 12;
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  } cases[] = {
      {"element count far beyond the data", arrayCount, 0x7FFFFFFF},
      {"negative element count", arrayCount, -5},
      {"mark length beyond the data", markLength, 0x40000000},
      {"negative mark length", markLength, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = whole;
    ASSERT_LT(c.at + 4, bytes.size());
    std::memcpy(bytes.data() + c.at, &c.value, 4);
    IBuffer buffer;
    std::string errors;
    EXPECT_FALSE(LoadAt3(bytes, &buffer, &errors));
    EXPECT_EQ(buffer.Tell(), 3u);
    ExpectUnchanged();
  }
}

TEST_F(GlobalLoadTest, TheIntactSaveStillLoads) {
  IBuffer buffer;
  std::string errors;
  ASSERT_TRUE(LoadAt3(saved_.UsedBytes(), &buffer, &errors)) << errors;
  EXPECT_EQ(buffer.Tell(), buffer.Size());
  EXPECT_STREQ(RValue_GetStringOrEmpty(global_->FindSlot(0)), "hero");
  const RValue* list = global_->FindSlot(1);
  ASSERT_EQ(RValue_GetKind(list), VALUE_ARRAY);
  ASSERT_EQ(Array_Length(list->pRefArray), 3);
  EXPECT_EQ(list->pRefArray->pElements[2].val, 3.0);
}

}  // namespace
