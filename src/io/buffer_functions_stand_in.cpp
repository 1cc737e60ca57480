// Registrar of the buffer built-ins (42 rows, in registration order).
//
// stand-in: the handlers of this family are not built yet; every row is
// registered at its fixed index with a handler that raises
// "<name>: not available in this build", except the few named below.
#include <iterator>

#include "engine/builtin_registrars.h"
#include "engine/builtin_stand_in_rows.h"

namespace {

const BuiltinStandInRow kRows[] = {
    {"buffer_create", 3, nullptr},
    {"buffer_delete", 1, nullptr},
    {"buffer_write", 3, nullptr},
    {"buffer_read", 2, nullptr},
    {"buffer_poke", 4, nullptr},
    {"buffer_peek", 3, nullptr},
    {"buffer_seek", 3, nullptr},
    {"buffer_save", 2, nullptr},
    {"buffer_save_ext", 4, nullptr},
    {"buffer_load", 1, nullptr},
    {"buffer_load_ext", 3, nullptr},
    {"buffer_load_partial", 5, nullptr},
    {"buffer_save_async", 4, nullptr},
    {"buffer_load_async", 4, nullptr},
    {"buffer_async_group_begin", 1, nullptr},
    {"buffer_async_group_end", 0, nullptr},
    {"buffer_async_group_option", 2, nullptr},
    {"buffer_copy", 5, nullptr},
    {"buffer_copy_stride", 8, nullptr},
    {"buffer_exists", 1, nullptr},
    {"buffer_get_type", 1, nullptr},
    {"buffer_get_alignment", 1, nullptr},
    {"buffer_fill", 5, nullptr},
    {"buffer_get_size", 1, nullptr},
    {"buffer_tell", 1, nullptr},
    {"buffer_resize", 2, nullptr},
    {"buffer_md5", 3, nullptr},
    {"buffer_sha1", 3, nullptr},
    {"buffer_crc32", 3, nullptr},
    {"buffer_base64_encode", 3, nullptr},
    {"buffer_base64_decode", 1, nullptr},
    {"buffer_base64_decode_ext", 3, nullptr},
    {"buffer_sizeof", 1, nullptr},
    {"buffer_get_address", 1, nullptr},
    {"buffer_get_surface", 3, nullptr},
    {"buffer_set_surface", 3, nullptr},
    {"buffer_set_used_size", 2, nullptr},
    {"buffer_create_from_vertex_buffer", 3, nullptr},
    {"buffer_create_from_vertex_buffer_ext", 5, nullptr},
    {"buffer_copy_from_vertex_buffer", 5, nullptr},
    {"buffer_compress", 3, nullptr},
    {"buffer_decompress", 1, nullptr},
};

}  // namespace

static_assert(std::size(kRows) == 42);

void Buffer_InitFunctions() { BuiltinStandIn_AddRows(kRows); }
