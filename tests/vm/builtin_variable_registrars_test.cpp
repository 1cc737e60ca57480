// Where the rows of the built-in variable table come from: the registration
// entries the engine installs. The table records the instance built-in count
// between the instance rows and the engine-wide rows; without entries it has
// no rows.
#include <gtest/gtest.h>

#include "engine/builtin_variable_rows.h"
#include "vm/builtin_variables.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

bool GetOne(CInstance*, int32_t, RValue* result) {
  RValue_SetReal(result, 1.0);
  return true;
}
void TwoInstanceRows() {
  Variable_BuiltIn_Add("first_instance_row", GetOne, nullptr);
  Variable_BuiltIn_Add("second_instance_row", GetOne, nullptr);
}
void OneGlobalRow() { Variable_BuiltIn_Add("global_row", GetOne, nullptr); }

class BuiltInRegistrarsTest : public ::testing::Test {
 protected:
  void SetUp() override { Variable_ResetForTests(); }
  // The engine's own rows again, on a table the next test starts afresh.
  void TearDown() override {
    BuiltinVariableRows_Install();
    Variable_BuiltIn_Reset();
    Variable_FreeTables();
    Variable_ResetState();
  }
};

TEST_F(BuiltInRegistrarsTest, TheEntriesGiveTheRowsAndTheInstanceCountBetweenThem) {
  const BuiltInVariableRegistrars registrars{TwoInstanceRows, OneGlobalRow};
  Variable_BuiltIn_SetRegistrars(&registrars);
  Variable_BuiltIn_Reset();
  Variable_BuiltIn_Init();
  EXPECT_EQ(Variable_BuiltIn_Count(), 3);
  EXPECT_EQ(Variable_BuiltIn_InstanceCount(), 2);
  EXPECT_EQ(Variable_BuiltIn_Find("second_instance_row"), 1);
  EXPECT_EQ(Variable_BuiltIn_Find("global_row"), 2);
}

TEST_F(BuiltInRegistrarsTest, WithoutEntriesTheTableIsEmpty) {
  Variable_BuiltIn_SetRegistrars(nullptr);
  Variable_BuiltIn_Reset();
  Variable_BuiltIn_Init();
  EXPECT_EQ(Variable_BuiltIn_Count(), 0);
  EXPECT_EQ(Variable_BuiltIn_InstanceCount(), 0);
  EXPECT_EQ(Variable_BuiltIn_Find("x"), -1);
}

}  // namespace
