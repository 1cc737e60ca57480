// The zip library's entry points the zip built-ins call, opened at the first
// call (see pal/system_library.h): the library and the cryptography library
// it depends on are not loaded by a run that reads or writes no archive.
#pragma once

#include <zip.h>

#include "pal/system_library.h"

// clang-format off
#define IO_ZIP_ENTRIES(X) \
  X(zip_close) \
  X(zip_discard) \
  X(zip_error_fini) \
  X(zip_error_init) \
  X(zip_fclose) \
  X(zip_file_add) \
  X(zip_file_get_external_attributes) \
  X(zip_file_set_mtime) \
  X(zip_fopen_index) \
  X(zip_fread) \
  X(zip_get_name) \
  X(zip_get_num_entries) \
  X(zip_open_from_source) \
  X(zip_set_file_compression) \
  X(zip_source_buffer_create) \
  X(zip_source_close) \
  X(zip_source_filep_create) \
  X(zip_source_free) \
  X(zip_source_keep) \
  X(zip_source_open) \
  X(zip_source_read) \
  X(zip_source_stat) \
  X(zip_stat_index) \
  X(zip_stat_init)
// clang-format on

namespace io {

struct ZipEntries {
  IO_ZIP_ENTRIES(PAL_SYSTEM_ENTRY)
};

// The table, the library opened and the table filled on the first call.
const ZipEntries& Zip();

}  // namespace io
