/*
 * Sets, reads, lists and removes a variable of this process through pal::Environment, and checks
 * that unusable names are refused by all three calls.
 */
#include "pal/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(PalEnvironmentTest, SetGetUnsetAndSnapshot) {
  std::string value;
  // The value holds a "=" itself, so a reader must split an entry at the first one only.
  ASSERT_TRUE(pal::Environment_Set("PAL_ENVIRONMENT_TEST", "one=two"));
  ASSERT_TRUE(pal::Environment_Get("PAL_ENVIRONMENT_TEST", &value));
  EXPECT_EQ(value, "one=two");
  // With no place for the value, Get just tells whether the variable exists.
  EXPECT_TRUE(pal::Environment_Get("PAL_ENVIRONMENT_TEST", nullptr));
  std::vector<std::string> entries = pal::Environment_Snapshot();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "PAL_ENVIRONMENT_TEST=one=two"), entries.end());

  ASSERT_TRUE(pal::Environment_Unset("PAL_ENVIRONMENT_TEST"));
  EXPECT_FALSE(pal::Environment_Get("PAL_ENVIRONMENT_TEST", &value));
  entries = pal::Environment_Snapshot();
  EXPECT_EQ(std::find(entries.begin(), entries.end(), "PAL_ENVIRONMENT_TEST=one=two"), entries.end());
}

TEST(PalEnvironmentTest, BadNamesAreRefused) {
  // The cast lets the list deduce const char* for its elements; a bare nullptr has another type.
  for (const char* name : {static_cast<const char*>(nullptr), "", "A=B"}) {
    EXPECT_FALSE(pal::Environment_Get(name, nullptr));
    EXPECT_FALSE(pal::Environment_Set(name, "x"));
    EXPECT_FALSE(pal::Environment_Unset(name));
  }
  EXPECT_FALSE(pal::Environment_Set("PAL_ENVIRONMENT_TEST", nullptr));
}

}  // namespace
