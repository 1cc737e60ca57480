// Registrar of the file, INI, HTTP, JSON, zip and CSV built-ins (68 rows, in
// registration order).
//
// stand-in: the handlers of this family are not built yet; every row is
// registered at its fixed index with a handler that raises
// "<name>: not available in this build", except the JSON, zip and CSV rows.
#include <iterator>

#include "engine/builtin_registrars.h"
#include "engine/builtin_stand_in_rows.h"
#include "io/json_builtins.h"

namespace {

// The names, numbers and order match the table in file_functions.cpp row by row, and a change to
// one has to be made in the other to keep script names at the same positions. A row without a
// handler keeps its place with nullptr instead of being left out: positions 0 to 57 are null, and
// 58 (json_encode) to 67 (load_csv) have real handlers. Leaving out just http_get would move
// json_encode from 58 to 57. Plain const is enough, since the array is passed as an ordinary
// function argument.
const BuiltinStandInRow kRows[] = {
    {"file_bin_open", 2, nullptr},
    {"file_bin_rewrite", 1, nullptr},
    {"file_bin_close", 1, nullptr},
    {"file_bin_position", 1, nullptr},
    {"file_bin_size", 1, nullptr},
    {"file_bin_seek", 2, nullptr},
    {"file_bin_read_byte", 1, nullptr},
    {"file_bin_write_byte", 2, nullptr},
    {"file_text_open_from_string", 1, nullptr},
    {"file_text_open_read", 1, nullptr},
    {"file_text_open_write", 1, nullptr},
    {"file_text_open_append", 1, nullptr},
    {"file_text_close", 1, nullptr},
    {"file_text_read_string", 1, nullptr},
    {"file_text_read_real", 1, nullptr},
    {"file_text_readln", 1, nullptr},
    {"file_text_eof", 1, nullptr},
    {"file_text_eoln", 1, nullptr},
    {"file_text_write_string", 2, nullptr},
    {"file_text_write_real", 2, nullptr},
    {"file_text_writeln", 1, nullptr},
    {"file_exists", 1, nullptr},
    {"file_delete", 1, nullptr},
    {"file_rename", 2, nullptr},
    {"file_copy", 2, nullptr},
    {"directory_exists", 1, nullptr},
    {"directory_create", 1, nullptr},
    {"directory_destroy", 1, nullptr},
    {"file_find_first", 2, nullptr},
    {"file_find_next", 0, nullptr},
    {"file_find_close", 0, nullptr},
    {"file_attributes", 2, nullptr},
    {"filename_name", 1, nullptr},
    {"filename_path", 1, nullptr},
    {"filename_dir", 1, nullptr},
    {"filename_drive", 1, nullptr},
    {"filename_ext", 1, nullptr},
    {"filename_change_ext", 2, nullptr},
    {"parameter_count", 0, nullptr},
    {"parameter_string", 1, nullptr},
    {"environment_get_variable", 1, nullptr},
    {"ini_open_from_string", 1, nullptr},
    {"ini_open", 1, nullptr},
    {"ini_close", 0, nullptr},
    {"ini_read_string", 3, nullptr},
    {"ini_read_real", 3, nullptr},
    {"ini_write_string", 3, nullptr},
    {"ini_write_real", 3, nullptr},
    {"ini_key_exists", 2, nullptr},
    {"ini_section_exists", 1, nullptr},
    {"ini_key_delete", 2, nullptr},
    {"ini_section_delete", 1, nullptr},
    {"http_post_string", 2, nullptr},
    {"http_get", 1, nullptr},
    {"http_get_file", 2, nullptr},
    {"http_request", 4, nullptr},
    {"http_get_request_crossorigin", 0, nullptr},
    {"http_set_request_crossorigin", 1, nullptr},
    {"json_encode", -1, F_JsonEncode},
    {"json_decode", 1, F_JsonDecode},
    {"json_stringify", -1, F_JsonStringify},
    {"json_parse", 1, F_JsonParse},
    {"zip_unzip", 2, F_ZipUnzip},
    {"zip_unzip_async", 2, F_ZipUnzipAsync},
    {"zip_create", -1, F_ZipCreate},
    {"zip_add_file", 3, F_ZipAddFile},
    {"zip_save", 2, F_ZipSave},
    {"load_csv", 1, F_LoadCsv},
};

}  // namespace

// Null rows count like the others, so deleting one in place of setting its handler to nullptr
// fails the build here.
static_assert(std::size(kRows) == 68);

// Registration is the only step, with no table reset before it. The name is the one
// file_functions.cpp also defines, so linking both files gives a duplicate definition.
void File_InitFunctions() { BuiltinStandIn_AddRows(kRows); }
