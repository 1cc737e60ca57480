#include "pal/system_library.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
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

TEST(SystemLibraryTest, InProcessKnowsTheLinkedLibraryAndNotAMissingOne) {
  EXPECT_TRUE(pal::SystemLibrary_InProcess("libz.so.1"));
  EXPECT_FALSE(pal::SystemLibrary_InProcess("libno-such-library.so.9"));
}

TEST(SystemLibraryDeathTest, InProcessSeesALibraryOnlyOnceItIsLoaded) {
  // In a fresh process (the binary run again for this test alone): whatever
  // ran before in this one may have opened the library already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A library nothing in this binary links; looking does not load it.
  const char* soname = "libzip.so.4";
  EXPECT_EXIT(
      {
        if (pal::SystemLibrary_InProcess(soname)) {
          std::fprintf(stderr, "seen before it was opened\n");
          std::_Exit(2);
        }
        if (pal::SystemLibrary_InProcess(soname)) {
          std::fprintf(stderr, "looking loaded it\n");
          std::_Exit(3);
        }
        pal::SystemLibrary_Open(soname);
        if (!pal::SystemLibrary_InProcess(soname)) {
          std::fprintf(stderr, "not seen once opened\n");
          std::_Exit(4);
        }
        std::fprintf(stderr, "seen once opened\n");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "seen once opened");
}

TEST(SystemLibraryDeathTest, AMissingLibraryOrEntryEndsTheProgramAsTheLoaderWould) {
  EXPECT_EXIT(pal::SystemLibrary_Open("libno-such-library.so.9"), ::testing::ExitedWithCode(127),
              "vesker: error while loading shared libraries: libno-such-library.so.9: ");
  EXPECT_EXIT(pal::SystemLibrary_Entry(pal::SystemLibrary_Open("libz.so.1"), "no_such_entry"),
              ::testing::ExitedWithCode(127),
              "vesker: error while loading shared libraries: libz.so.1: undefined symbol: no_such_entry");
}

}  // namespace
