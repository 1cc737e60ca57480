// A test that cannot run on this machine (no GL 4.5 device, no X server, a
// tool or a file the test needs is missing) ends with ENGINE_NEEDS() << why.
// Run by hand it is a skip; under scripts/test (ENGINE_TESTS_REQUIRE_ALL=1,
// on a machine scripts/setup has given everything) it is a failure, so a lost
// device or tool can never pass as a green run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace engine_test {

inline bool RequireAll() {
  const char* value = std::getenv("ENGINE_TESTS_REQUIRE_ALL");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace engine_test

#define ENGINE_NEEDS()                                                                  \
  return GTEST_MESSAGE_AT_(__FILE__, __LINE__, "",                                      \
                           ::engine_test::RequireAll() ? ::testing::TestPartResult::kFatalFailure \
                                                       : ::testing::TestPartResult::kSkip)
