// Registrar of the vertex buffer built-ins (25 rows, in registration order).
//
// stand-in: the handlers of this family are not built yet; every row is
// registered at its fixed index with a handler that raises
// "<name>: not available in this build", except the few named below.
#include <iterator>

#include "engine/builtin_registrars.h"
#include "engine/builtin_stand_in_rows.h"

namespace {

const BuiltinStandInRow kRows[] = {
    {"vertex_create_buffer", 0, nullptr},
    {"vertex_create_buffer_ext", 1, nullptr},
    {"vertex_delete_buffer", 1, nullptr},
    {"vertex_begin", 2, nullptr},
    {"vertex_end", 1, nullptr},
    {"vertex_position", 3, nullptr},
    {"vertex_position_3d", 4, nullptr},
    {"vertex_colour", 3, nullptr},
    {"vertex_color", 3, nullptr},
    {"vertex_argb", 2, nullptr},
    {"vertex_texcoord", 3, nullptr},
    {"vertex_normal", 4, nullptr},
    {"vertex_float1", 2, nullptr},
    {"vertex_float2", 3, nullptr},
    {"vertex_float3", 4, nullptr},
    {"vertex_float4", 5, nullptr},
    {"vertex_ubyte4", 5, nullptr},
    {"vertex_submit", 3, nullptr},
    {"vertex_freeze", 1, nullptr},
    {"vertex_get_number", 1, nullptr},
    {"vertex_get_buffer_size", 1, nullptr},
    {"vertex_create_buffer_from_buffer", 2, nullptr},
    {"vertex_create_buffer_from_buffer_ext", 4, nullptr},
    {"vertex_update_buffer_from_buffer", -1, nullptr},
    {"vertex_update_buffer_from_vertex", -1, nullptr},
};

}  // namespace

static_assert(std::size(kRows) == 25);

void VertexBuffer_InitFunctions() { BuiltinStandIn_AddRows(kRows); }
