/*
 * Checks which message box pal::GetMessageBox() hands out: the counting null box by default, or
 * the installed one until null is installed again.
 */
#include "pal/message_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RecordingBox final : public pal::MessageBox {
 public:
  void Show(const char* text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

TEST(PalMessageBoxTest, NullBoxCountsAndKeepsTheLastText) {
  pal::NullMessageBox& box = pal::GetNullMessageBox();
  // The null box is shared by the whole process, so counts from earlier tests must be cleared
  // first.
  box.Reset();
  EXPECT_EQ(&pal::GetMessageBox(), &box);
  pal::GetMessageBox().Show("first");
  pal::GetMessageBox().Show("second");
  EXPECT_EQ(box.Calls(), 2u);
  EXPECT_EQ(box.LastText(), "second");
  box.Reset();
  EXPECT_EQ(box.Calls(), 0u);
  EXPECT_EQ(box.LastText(), "");
}

TEST(PalMessageBoxTest, InstalledBoxReplacesTheNullOne) {
  RecordingBox recording;
  pal::NullMessageBox& null_box = pal::GetNullMessageBox();
  null_box.Reset();
  EXPECT_EQ(pal::InstallMessageBox(&recording), nullptr);
  pal::GetMessageBox().Show("text");
  EXPECT_EQ(recording.shown, std::vector<std::string>{"text"});
  EXPECT_EQ(null_box.Calls(), 0u);
  // Uninstalling also matters for lifetime: recording is a local and must not stay installed after
  // the test.
  EXPECT_EQ(pal::InstallMessageBox(nullptr), &recording);
  EXPECT_EQ(&pal::GetMessageBox(), &null_box);
}

}  // namespace
