/*
 * Feeds typed answers to pal::PromptForExistingFile through in-memory streams and checks the path
 * it returns and how often it asked. Each case gives the input text; the test puts the path of a
 * real file in place of "@" before the call.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "pal/file_prompt.h"

namespace {

struct PromptCase {
  const char* name;
  std::string input;   // "@" stands for the path of an existing file
  bool expect_file;    // the answer is that file (else the dialog was cancelled)
  int prompts;         // how many times the question was asked
};

class FilePromptTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(FilePromptTest, AnswersOnlyWithAnExistingFile) {
  const PromptCase& c = GetParam();
  const std::string existing = ::testing::TempDir() + "prompt_game.win";
  std::ofstream(existing) << "FORM";
  std::string input = c.input;
  for (size_t at = input.find('@'); at != std::string::npos; at = input.find('@'))
    input.replace(at, 1, existing);

  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  char* written = nullptr;
  size_t written_size = 0;
  std::FILE* out = open_memstream(&written, &written_size);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  const std::string answer = pal::PromptForExistingFile(in, out, "file? ");
  // Closing the memory stream brings written and written_size up to date, so both closes come
  // before the text is read. The buffer then belongs to the test, which frees it.
  std::fclose(in);
  std::fclose(out);
  const std::string shown(written, written_size);
  free(written);

  EXPECT_EQ(answer, c.expect_file ? existing : std::string());
  int prompts = 0;
  for (size_t at = shown.find("file? "); at != std::string::npos; at = shown.find("file? ", at + 1))
    ++prompts;
  EXPECT_EQ(prompts, c.prompts);
}

// A missing file or a folder makes the question come again, while an empty line or the end of
// input cancels. "/tmp" is therefore asked about twice: once refused, then the input ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilePromptTest,
    ::testing::Values(PromptCase{"Existing", "@\n", true, 1},
                      PromptCase{"ExistingWithoutLineEnd", "@", true, 1},
                      PromptCase{"ExistingWithCarriageReturn", "@\r\n", true, 1},
                      PromptCase{"MissingThenExisting", "/no/such/file.win\n@\n", true, 2},
                      PromptCase{"EmptyLineCancels", "\n@\n", false, 1},
                      PromptCase{"EndOfInputCancels", "", false, 1},
                      PromptCase{"FolderIsNoFile", "/tmp\n", false, 2}),
    [](const ::testing::TestParamInfo<PromptCase>& info) { return std::string(info.param.name); });

}  // namespace
