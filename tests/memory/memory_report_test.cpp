// The memory report, the pool figures and hooks, the locks and the stack text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "memory_test_support.h"

namespace {

using memory_test::ConsoleCapture;
using memory_test::Stats;

// The callback records into fixed storage: an allocation inside it could make
// a pool and change the figures being checked.
struct Figures {
  struct Entry {
    char key[32];
    int64_t value;
  } entries[8];
  int count = 0;
};

// Runs DumpMemory with a callback that copies each figure into the fixed array, and builds the map
// only once the dump has returned. The figures are therefore those from before the map's own
// allocations.
std::map<std::string, int64_t> Report(bool quiet) {
  Figures figures;
  MemoryManager::DumpMemory(
      [](void* user, const char* key, int64_t value) {
        auto& f = *static_cast<Figures*>(user);
        // A ninth figure would be dropped here rather than written past the array.
        if (f.count == 8) return;
        std::snprintf(f.entries[f.count].key, sizeof f.entries[f.count].key, "%s", key);
        f.entries[f.count].value = value;
        ++f.count;
      },
      &figures, quiet);
  std::map<std::string, int64_t> map;
  for (int i = 0; i < figures.count; ++i) {
    // Checked before the assignment, which would silently overwrite the first value of a repeated
    // key.
    EXPECT_EQ(0u, map.count(figures.entries[i].key)) << figures.entries[i].key << " reported twice";
    map[figures.entries[i].key] = figures.entries[i].value;
  }
  return map;
}

TEST(MemoryReport, QuietWithACallbackPrintsNothingAndReportsTheNonZeroFigures) {
  void* large = MemoryManager::Alloc(4000, nullptr, 0, true);  // a peak above 0
  ConsoleCapture console;
  // Both figures are read after the capture is set up and before Report runs, so neither the
  // capture's setup nor the map that Report builds comes between these readings and the dump.
  const int64_t peak = Stats().peak_bytes;
  const int64_t free_bytes = MemoryManager::BucketFreeBytes();
  const std::map<std::string, int64_t> figures = Report(true);
  EXPECT_TRUE(console.lines().empty());
  for (const auto& [key, value] : figures) {
    // Of the three keys, totalUsed may be absent, so only the other two are required below.
    EXPECT_TRUE(key == "totalUsed" || key == "free" || key == "peakUsage") << key;
    EXPECT_NE(0, value) << key;
  }
  ASSERT_EQ(1u, figures.count("peakUsage"));
  EXPECT_EQ(peak, figures.at("peakUsage"));
  ASSERT_EQ(1u, figures.count("free"));
  EXPECT_EQ(free_bytes, figures.at("free"));
  MemoryManager::Free(large);
}

TEST(MemoryReport, PrintsEachNonZeroFigureOnTheOutputConsole) {
  const int64_t peak_before = Stats().peak_bytes;
  ConsoleCapture console;
  MemoryManager::DumpMemory(nullptr, nullptr, false);
  const std::vector<std::string> lines = console.lines();
  const int64_t peak_after = Stats().peak_bytes;  // the capture itself may add some
  bool found = false;
  for (const std::string& line : lines) {
    long long peak = 0;
    // Picks out the peak line and skips the others. The value is parsed from the text because the
    // exact peak at the time of printing is not known, only the two readings around it.
    if (std::sscanf(line.c_str(), "Peak memory used = %lld", &peak) != 1) continue;
    found = true;
    EXPECT_GE(peak, peak_before);
    EXPECT_LE(peak, peak_after);
    char expected[200];
    // The whole line is rebuilt from the parsed number, which ties its three forms together: a
    // peak of 1572864 must read 1572864 (0x00180000) bytes 1.50MB. The megabytes are worked out in
    // float, so that rounding matches the printed text.
    std::snprintf(expected, sizeof expected, "Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", peak,
                  static_cast<unsigned long long>(peak),
                  static_cast<double>(static_cast<float>(peak) * (1.0f / 1024.0f) * (1.0f / 1024.0f)));
    EXPECT_EQ(expected, line);
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(console.Contains("Free memory = "));
  EXPECT_TRUE(console.Contains("Total memory used = "));
}

TEST(MemoryReport, FreeBytesAreTheFreeBlocksOfEveryClass) {
  const MemoryStats stats = Stats();
  int64_t expected = 0;
  // Widened to 64 bits before multiplying, so that a large class cannot overflow the product.
  for (const MemoryStats::Class& c : stats.classes) expected += int64_t{c.free} * c.element_size;
  EXPECT_EQ(expected, MemoryManager::BucketFreeBytes());
}

TEST(MemoryReport, CountsFollowAllocAndFree) {
  const MemoryStats before = Stats();
  void* p = MemoryManager::Alloc(200, nullptr, 0, true);
  const MemoryStats during = Stats();
  // Classes double from 8 bytes, so 200 bytes land in class 5, 8 << 5 = 256.
  EXPECT_EQ(256u, during.classes[5].element_size);
  EXPECT_EQ(before.classes[5].in_use + 1, during.classes[5].in_use);
  MemoryManager::Free(p);
  const MemoryStats after = Stats();
  EXPECT_EQ(before.classes[5].in_use, after.classes[5].in_use);
  // Compared with the figure during the allocation, not before it: if the class was empty, the
  // allocation brought in a whole pool and the free count rose by more than one block.
  EXPECT_EQ(during.classes[5].free + 1, after.classes[5].free);
}

int64_t g_value_cells = 0;
int64_t g_stack_blocks = 0;
int g_stack_validations = 0;

TEST(MemoryReport, HooksOfOtherPoolsJoinTheFigures) {
  const int64_t plain_free = MemoryManager::BucketFreeBytes();

  g_stack_blocks = 3;
  g_stack_validations = 0;
  // The hooks are lambdas without captures, so the values they report and the calls they count
  // have to live in globals.
  MemoryManager::SetStackBlockPoolHooks([] { return g_stack_blocks; }, [] { ++g_stack_validations; });
  EXPECT_EQ(plain_free + 3 * 32768, MemoryManager::BucketFreeBytes());
  MemoryManager::ValidateBuckets();
  EXPECT_EQ(1, g_stack_validations);

  g_value_cells = 10;
  MemoryManager::SetValueCellFreeCountHook([] { return g_value_cells; });
  // Three stack blocks of 32768 bytes and ten value cells of 16 add 98304 + 160 = 98464 bytes to
  // the plain figure.
  EXPECT_EQ(plain_free + 3 * 32768 + 16 * 10, Report(true).at("free"));

  MemoryManager::SetValueCellFreeCountHook(nullptr);
  // Read afresh instead of reusing plain_free, since the map built by Report may have added a pool
  // in the meantime. Both hooks are cleared by the end, so later tests see plain figures again.
  const int64_t with_stack_blocks = MemoryManager::BucketFreeBytes();
  MemoryManager::SetStackBlockPoolHooks(nullptr, nullptr);
  EXPECT_EQ(with_stack_blocks - 3 * 32768, MemoryManager::BucketFreeBytes());
}

TEST(MemoryReport, StackTraceLinesNameTheFrames) {
  char* text = MemoryManager::GetStackTrace();
  ASSERT_NE(nullptr, text);
  // The text is copied and released at once with std::free, as the caller owns it; a failed
  // assertion further down then leaks nothing.
  const std::string trace = text;
  std::free(text);
  ASSERT_FALSE(trace.empty());
  // Lines are cut at the LF, so the CR is still there and the pattern has to include it.
  const std::regex line("([0-9]+): (.*) - 0x([0-9A-F]+)\r");
  size_t start = 0;
  int lines = 0;
  // -1 means no line has been read yet, so the first line may carry any depth. From there each
  // must be one less: a trace of three lines counts 2, 1, 0.
  int previous_depth = -1;
  while (start < trace.size()) {
    const size_t end = trace.find('\n', start);
    ASSERT_NE(std::string::npos, end) << "every line ends in CR LF";
    std::smatch match;
    const std::string one = trace.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(one, match, line)) << one;
    const int depth = std::stoi(match[1]);
    if (previous_depth >= 0) {
      EXPECT_EQ(previous_depth - 1, depth) << "counted from the outermost frame";
    }
    previous_depth = depth;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(0, previous_depth) << "the outermost frame is 0";
  EXPECT_GT(lines, 2);
  EXPECT_EQ(std::string::npos, trace.find("GetStackTrace")) << "the routine itself is left out";
}

TEST(MemoryLocks, StripeOfAnAddress) {
  struct Case {
    uintptr_t address;
    uint32_t stripe;
  };
  // ((a >> 8) XOR a) x 7, low 5 bits, on the low 32 bits.
  const Case cases[] = {{0x0, 0}, {0x100, 7}, {0x12345678, 2}, {0xFFFFFF00, 25}, {0x7F0012345678, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.stripe, MemoryManager::StripeOf(reinterpret_cast<const void*>(c.address))) << std::hex << c.address;
  }
}

TEST(MemoryLocks, GuardsAreReEntrant) {
  void* p = MemoryManager::Alloc(3000, nullptr, 0, true);
  {
    // In the manager's order: the stripe first, the global lock inside it.
    MemoryManager::ScopedAddressLock stripe(p);
    MemoryManager::ScopedGlobalLock global;
    // A second guard on the same thread would hang here if the lock were not re-entrant. The
    // guards let go in reverse order, the stripe last.
    MemoryManager::ScopedGlobalLock again;
    EXPECT_EQ(MemoryManager::StripeOf(p), stripe.stripe());
    // Realloc and Free of the same address take the same stripe again, and
    // the large-block path the global lock.
    p = MemoryManager::Realloc(p, 6000);
    ASSERT_NE(nullptr, p);
  }
  MemoryManager::LockAddress(p);
  MemoryManager::Free(p);
  // The block is already freed at this point; p is passed for its address, which names the stripe
  // to unlock.
  MemoryManager::UnlockAddress(p);
}

}  // namespace
