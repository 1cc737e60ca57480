#include "pal/system_library.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace {

#define TEST_ZLIB_ENTRIES(X) X(zlibVersion) X(crc32)

struct ZlibEntries {
  TEST_ZLIB_ENTRIES(PAL_SYSTEM_ENTRY)
};

TEST(SystemLibraryTest, ATableIsFilledWithTheLibrarysOwnEntryPoints) {
  const ZlibEntries table = PAL_SYSTEM_LOAD(ZlibEntries, TEST_ZLIB_ENTRIES, "libz.so.1");
  ASSERT_NE(table.zlibVersion, nullptr);
  ASSERT_NE(table.crc32, nullptr);
  // The same library the program links: the same functions.
  EXPECT_STREQ(table.zlibVersion(), zlibVersion());
  const unsigned char bytes[] = "123456789";
  EXPECT_EQ(table.crc32(0, bytes, 9), 0xCBF43926u);
}

TEST(SystemLibraryTest, InProcessSeesALibraryOnlyOnceItIsLoaded) {
  EXPECT_TRUE(pal::SystemLibrary_InProcess("libz.so.1"));  // linked
  EXPECT_FALSE(pal::SystemLibrary_InProcess("libno-such-library.so.9"));
  // A library nothing in this binary links; looking does not load it.
  const char* soname = "libzip.so.4";
  if (pal::SystemLibrary_InProcess(soname)) GTEST_SKIP() << soname << " was opened by an earlier test";
  EXPECT_FALSE(pal::SystemLibrary_InProcess(soname));
  pal::SystemLibrary_Open(soname);
  EXPECT_TRUE(pal::SystemLibrary_InProcess(soname));
}

TEST(SystemLibraryDeathTest, AMissingLibraryOrEntryEndsTheProgramAsTheLoaderWould) {
  EXPECT_EXIT(pal::SystemLibrary_Open("libno-such-library.so.9"), ::testing::ExitedWithCode(127),
              "vesker: error while loading shared libraries: libno-such-library.so.9: ");
  EXPECT_EXIT(pal::SystemLibrary_Entry(pal::SystemLibrary_Open("libz.so.1"), "no_such_entry"),
              ::testing::ExitedWithCode(127),
              "vesker: error while loading shared libraries: libz.so.1: undefined symbol: no_such_entry");
}

}  // namespace
