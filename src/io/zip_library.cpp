/*
 * Fills the libzip function table once, through a function-local static.
 */
#include "io/zip_library.h"

namespace io {

const ZipEntries& Zip() {
  static const ZipEntries table = PAL_SYSTEM_LOAD(ZipEntries, IO_ZIP_ENTRIES, "libzip.so.4");
  return table;
}

}  // namespace io
