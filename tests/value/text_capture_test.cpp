// The text capture console: formatted lines collected into one growing text.
#include <gtest/gtest.h>

#include <string>

#include "core/memory_manager.h"
#include "value/text_capture_console.h"

namespace {

TEST(TextCaptureTest, CollectsFormattedLinesInOrder) {
  TextCaptureConsole capture;
  EXPECT_STREQ(capture.Text(), "");
  EXPECT_EQ(capture.Capacity(), TextCaptureConsole::kInitialCapacity);
  capture.Output("%s (line %d)", "obj_player", 12);
  capture.Output("\n%05.1f|%c", 2.5, 'x');
  EXPECT_STREQ(capture.Text(), "obj_player (line 12)\n002.5|x");
  EXPECT_EQ(capture.Length(), std::string(capture.Text()).size());
}

TEST(TextCaptureTest, OutputVReturnsTheAppendedPart) {
  TextCaptureConsole capture;
  capture.Append("head ");
  const char* part = capture.Append("tail");
  ASSERT_NE(part, nullptr);
  EXPECT_STREQ(part, "tail");
  EXPECT_EQ(part, capture.Text() + 5);
}

TEST(TextCaptureTest, ALineLongerThanTheScratchBufferIsCut) {
  TextCaptureConsole capture;
  const std::string line(20000, 'a');
  capture.Output("%s", line.c_str());
  EXPECT_EQ(capture.Length(), TextCaptureConsole::kScratchSize - 1);
  capture.Append(line.c_str());
  EXPECT_EQ(capture.Length(), 2 * (TextCaptureConsole::kScratchSize - 1));
}

TEST(TextCaptureTest, GrowsByTheLineLengthPlus1024WhenFewerThanTwoBytesWouldRemain) {
  TextCaptureConsole capture;
  const uint32_t cap = TextCaptureConsole::kInitialCapacity;
  // Fill to capacity - 16000 - 3 bytes: the next 16,000-byte line leaves
  // three bytes free (length + line + 2 stays below the capacity); one more
  // byte would leave two, which is already too few: it grows first.
  const std::string chunk(16000, 'b');
  while (capture.Length() + 2 * 16000 < cap) capture.Append(chunk.c_str());
  const uint32_t pad = cap - 3 - 16000 - capture.Length();
  capture.Append(std::string(pad, 'c').c_str());
  capture.Append(chunk.c_str());
  EXPECT_EQ(capture.Length(), cap - 3);
  EXPECT_EQ(capture.Capacity(), cap);
  capture.Append("d");  // length + 1 + 2 >= capacity: grows by 1 + 1024
  EXPECT_EQ(capture.Capacity(), cap + 1 + 1024);
  EXPECT_EQ(capture.Length(), cap - 2);
  EXPECT_EQ(capture.Text()[capture.Length() - 1], 'd');
}

TEST(TextCaptureTest, ResetKeepsTheCapacityAndReleaseHandsTheTextOver) {
  TextCaptureConsole capture;
  capture.Output("%d", 42);
  capture.Reset();
  EXPECT_STREQ(capture.Text(), "");
  EXPECT_EQ(capture.Capacity(), TextCaptureConsole::kInitialCapacity);
  capture.Output("kept");
  char* text = capture.Release();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "kept");
  MemoryManager::Free(text);
  EXPECT_STREQ(capture.Text(), "");
  EXPECT_EQ(capture.Append("dropped"), nullptr);  // no storage after Release
}

}  // namespace
