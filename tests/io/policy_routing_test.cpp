// Other subsystems' file opens of a game's name go through the save-area
// policy: a secure map save lands in the save area or is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ds/ds_map_functions.h"
#include "io/ds_map_secure.h"
#include "ds/ds_store.h"
#include "io/io_roots_fixture.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"

namespace {

using io_test::IoRoots;

class PolicyRoutingTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    DS_ResetTables();
  }
  void TearDown() override {
    DS_ResetTables();
    ValueTest::TearDown();
  }
  IoRoots t_;
};

TEST_F(PolicyRoutingTest, SecureMapSavesStayInTheSaveArea) {
  RValue map;
  RValue_SetUndefined(&map);
  F_DsMapCreate(&map, nullptr, nullptr, 0, nullptr);
  const std::string outside = t_.Root("outside/escaped.dat");
  struct Case {
    std::string name;
    std::string lands;  // "" when nothing may be written
  };
  const Case cases[] = {
      {"slot.dat", t_.Root("save/slot.dat")},
      {"saves\\slot2.dat", t_.Root("save/saves/slot2.dat")},
      {"../escaped.dat", ""},
      {outside, ""},
  };
  for (const Case& c : cases) {
    RValue args[2];
    args[0] = map;
    RValue_SetUndefined(&args[1]);
    RValue_SetString(&args[1], c.name.c_str());
    RValue result;
    RValue_SetUndefined(&result);
    F_DsMapSecureSave(&result, nullptr, nullptr, 2, args);
    RValue_Free(&args[1]);
    RValue_Free(&result);
    if (!c.lands.empty()) {
      EXPECT_TRUE(std::filesystem::exists(c.lands)) << c.name;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_FALSE(std::filesystem::exists(t_.Root("escaped.dat")));
}

}  // namespace
