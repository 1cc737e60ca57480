// Registrar of the shader built-ins (18 rows, in registration order).
//
// stand-in: the handlers of this family are not built yet; every row is
// registered at its fixed index with a handler that raises
// "<name>: not available in this build", except the few named below.
#include <iterator>

#include "engine/builtin_registrars.h"
#include "engine/builtin_stand_in_rows.h"

namespace {

const BuiltinStandInRow kRows[] = {
    {"shader_set", 1, nullptr},
    {"shader_reset", 1, nullptr},
    {"shader_current", 0, nullptr},
    {"shader_get_name", 1, nullptr},
    {"shader_is_compiled", 1, nullptr},
    {"shader_get_uniform", 2, nullptr},
    {"shader_get_sampler_index", 2, nullptr},
    {"shader_set_uniform_i", -1, nullptr},
    {"shader_set_uniform_f", -1, nullptr},
    {"shader_set_uniform_i_array", 2, nullptr},
    {"shader_set_uniform_f_array", 2, nullptr},
    {"shader_set_uniform_f_buffer", 4, nullptr},
    {"shader_set_uniform_matrix", 1, nullptr},
    {"shader_set_uniform_matrix_array", 2, nullptr},
    {"shaders_are_supported", 0, nullptr},
    {"texture_set_stage", 2, nullptr},
    {"texture_get_texel_width", 1, nullptr},
    {"texture_get_texel_height", 1, nullptr},
};

}  // namespace

static_assert(std::size(kRows) == 18);

void Shader_InitFunctions() { BuiltinStandIn_AddRows(kRows); }
