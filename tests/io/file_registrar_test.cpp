// The file family's registrar: its 68 rows, in their order, with the
// argument count each records, one handler per row.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "value/builtin_table.h"

namespace {

// Fills the shared built-in table with File_InitFunctions and compares it, index by index, with a
// list written out by hand. The table is process-wide state, so the fixture clears it on both
// sides of the test: rows left by another test would shift the indexes and change the count. The
// same call is then made again to pin down that registration appends and that lookup by name still
// lands in the first run.
class FileRegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override { BuiltinFunction_Clear(); }
  void TearDown() override { BuiltinFunction_Clear(); }
};

TEST_F(FileRegistrarTest, RowsInRegistrationOrderWithTheirCounts) {
  // Written out from the family's documented list, run by run.
  const struct {
    const char* name;
    // A count of -1 stands where no fixed number is recorded, as for json_encode, json_stringify
    // and zip_create.
    int32_t count;
  } expected[] = {
      {"file_bin_open", 2}, {"file_bin_rewrite", 1}, {"file_bin_close", 1}, {"file_bin_position", 1},
      {"file_bin_size", 1}, {"file_bin_seek", 2}, {"file_bin_read_byte", 1}, {"file_bin_write_byte", 2},
      {"file_text_open_from_string", 1}, {"file_text_open_read", 1}, {"file_text_open_write", 1},
      {"file_text_open_append", 1}, {"file_text_close", 1}, {"file_text_read_string", 1},
      {"file_text_read_real", 1}, {"file_text_readln", 1}, {"file_text_eof", 1}, {"file_text_eoln", 1},
      {"file_text_write_string", 2}, {"file_text_write_real", 2}, {"file_text_writeln", 1},
      {"file_exists", 1}, {"file_delete", 1}, {"file_rename", 2}, {"file_copy", 2}, {"directory_exists", 1},
      {"directory_create", 1}, {"directory_destroy", 1}, {"file_find_first", 2}, {"file_find_next", 0},
      {"file_find_close", 0}, {"file_attributes", 2}, {"filename_name", 1}, {"filename_path", 1},
      {"filename_dir", 1}, {"filename_drive", 1}, {"filename_ext", 1}, {"filename_change_ext", 2},
      {"parameter_count", 0}, {"parameter_string", 1}, {"environment_get_variable", 1},
      {"ini_open_from_string", 1}, {"ini_open", 1}, {"ini_close", 0}, {"ini_read_string", 3},
      {"ini_read_real", 3}, {"ini_write_string", 3}, {"ini_write_real", 3}, {"ini_key_exists", 2},
      {"ini_section_exists", 1}, {"ini_key_delete", 2}, {"ini_section_delete", 1},
      {"http_post_string", 2}, {"http_get", 1}, {"http_get_file", 2}, {"http_request", 4},
      {"http_get_request_crossorigin", 0}, {"http_set_request_crossorigin", 1},
      {"json_encode", -1}, {"json_decode", 1}, {"json_stringify", -1}, {"json_parse", 1},
      {"zip_unzip", 2}, {"zip_unzip_async", 2},
      {"zip_create", -1}, {"zip_add_file", 3}, {"zip_save", 2},
      {"load_csv", 1},
  };
  // Ties the list to the loop bound below, so expected[i] stays in range for i up to 67.
  static_assert(std::size(expected) == 68);
  File_InitFunctions();
  // Stops the test on a wrong count, since the loop indexes the table by position.
  ASSERT_EQ(BuiltinFunction_Count(), 68);
  std::set<BuiltinHandler> handlers;
  for (int32_t i = 0; i < 68; ++i) {
    const BuiltinFunction* row = BuiltinFunction_Record(i);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, expected[i].name) << "row " << i;
    EXPECT_EQ(row->argCount, expected[i].count) << expected[i].name;
    ASSERT_NE(row->handler, nullptr) << expected[i].name;
    // insert().second is false when an earlier row already put the same handler in the set.
    EXPECT_TRUE(handlers.insert(row->handler).second) << expected[i].name << " shares its handler";
  }
  // A second registration (the next load of the game data) appends the same
  // rows again without looking for the names already present.
  File_InitFunctions();
  // 68 + 68 = 136, so index 68 is the first row of the second run. load_csv now sits at 67 and at
  // 135, and the lookup must give the earlier one.
  ASSERT_EQ(BuiltinFunction_Count(), 136);
  EXPECT_STREQ(BuiltinFunction_Record(68)->name, "file_bin_open");
  EXPECT_EQ(BuiltinFunction_Find("load_csv"), 67);
}

}  // namespace
