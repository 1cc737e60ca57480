// Registrar of the file, INI, HTTP, JSON, zip and CSV built-ins (68 rows, in
// registration order). The HTTP rows' handlers are the network layer's
// (io/http_rows.h).
#include <iterator>

#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "io/file_builtins.h"
#include "io/http_rows.h"
#include "io/json_builtins.h"

namespace {

constexpr BuiltinStandInRow kRows[] = {
    {"file_bin_open", 2, F_FileBinOpen},
    {"file_bin_rewrite", 1, F_FileBinRewrite},
    {"file_bin_close", 1, F_FileBinClose},
    {"file_bin_position", 1, F_FileBinPosition},
    {"file_bin_size", 1, F_FileBinSize},
    {"file_bin_seek", 2, F_FileBinSeek},
    {"file_bin_read_byte", 1, F_FileBinReadByte},
    {"file_bin_write_byte", 2, F_FileBinWriteByte},
    {"file_text_open_from_string", 1, F_FileTextOpenFromString},
    {"file_text_open_read", 1, F_FileTextOpenRead},
    {"file_text_open_write", 1, F_FileTextOpenWrite},
    {"file_text_open_append", 1, F_FileTextOpenAppend},
    {"file_text_close", 1, F_FileTextClose},
    {"file_text_read_string", 1, F_FileTextReadString},
    {"file_text_read_real", 1, F_FileTextReadReal},
    {"file_text_readln", 1, F_FileTextReadln},
    {"file_text_eof", 1, F_FileTextEof},
    {"file_text_eoln", 1, F_FileTextEoln},
    {"file_text_write_string", 2, F_FileTextWriteString},
    {"file_text_write_real", 2, F_FileTextWriteReal},
    {"file_text_writeln", 1, F_FileTextWriteln},
    {"file_exists", 1, F_FileExists},
    {"file_delete", 1, F_FileDelete},
    {"file_rename", 2, F_FileRename},
    {"file_copy", 2, F_FileCopy},
    {"directory_exists", 1, F_DirectoryExists},
    {"directory_create", 1, F_DirectoryCreate},
    {"directory_destroy", 1, F_DirectoryDestroy},
    {"file_find_first", 2, F_FileFindFirst},
    {"file_find_next", 0, F_FileFindNext},
    {"file_find_close", 0, F_FileFindClose},
    {"file_attributes", 2, F_FileAttributes},
    {"filename_name", 1, F_FilenameName},
    {"filename_path", 1, F_FilenamePath},
    {"filename_dir", 1, F_FilenameDir},
    {"filename_drive", 1, F_FilenameDrive},
    {"filename_ext", 1, F_FilenameExt},
    {"filename_change_ext", 2, F_FilenameChangeExt},
    {"parameter_count", 0, F_ParameterCount},
    {"parameter_string", 1, F_ParameterString},
    {"environment_get_variable", 1, F_EnvironmentGetVariable},
    {"ini_open_from_string", 1, F_IniOpenFromString},
    {"ini_open", 1, F_IniOpen},
    {"ini_close", 0, F_IniClose},
    {"ini_read_string", 3, F_IniReadString},
    {"ini_read_real", 3, F_IniReadReal},
    {"ini_write_string", 3, F_IniWriteString},
    {"ini_write_real", 3, F_IniWriteReal},
    {"ini_key_exists", 2, F_IniKeyExists},
    {"ini_section_exists", 1, F_IniSectionExists},
    {"ini_key_delete", 2, F_IniKeyDelete},
    {"ini_section_delete", 1, F_IniSectionDelete},
    {"http_post_string", 2, F_HttpPostString},
    {"http_get", 1, F_HttpGet},
    {"http_get_file", 2, F_HttpGetFile},
    {"http_request", 4, F_HttpRequest},
    {"http_get_request_crossorigin", 0, F_HttpGetRequestCrossorigin},
    {"http_set_request_crossorigin", 1, F_HttpSetRequestCrossorigin},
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

// Stops the build when a row is added or dropped without changing the number here. It checks the
// count alone: two swapped rows or a row with the wrong handler still pass.
static_assert(std::size(kRows) == 68);

// file_functions_stand_in.cpp defines a function of the same name with external linkage, so a
// program can link only one of the two files.
void File_InitFunctions() {
  // The reset runs before the rows are added, so no handler of this table is registered ahead of
  // it.
  File_ResetTables();
  // The table is a template argument, so its address and length are known to the template at
  // compile time.
  BuiltinStandIn_AddRows<kRows>();
}
