// Registrar of the vertex format built-ins (12 rows, in registration order).
//
// stand-in: the handlers of this family are not built yet; every row is
// registered at its fixed index with a handler that raises
// "<name>: not available in this build", except the few named below.
#include <iterator>

#include "engine/builtin_registrars.h"
#include "engine/builtin_stand_in_rows.h"

namespace {

const BuiltinStandInRow kRows[] = {
    {"vertex_format_begin", 0, nullptr},
    {"vertex_format_add_position", 0, nullptr},
    {"vertex_format_add_position_3d", 0, nullptr},
    {"vertex_format_add_colour", 0, nullptr},
    {"vertex_format_add_color", 0, nullptr},
    {"vertex_format_add_normal", 0, nullptr},
    {"vertex_format_add_textcoord", 0, nullptr},
    {"vertex_format_add_texcoord", 0, nullptr},
    {"vertex_format_add_custom", 2, nullptr},
    {"vertex_format_end", 0, nullptr},
    {"vertex_format_delete", 1, nullptr},
    {"vertex_format_get_info", 1, nullptr},
};

}  // namespace

static_assert(std::size(kRows) == 12);

void VertexFormat_InitFunctions() { BuiltinStandIn_AddRows(kRows); }
