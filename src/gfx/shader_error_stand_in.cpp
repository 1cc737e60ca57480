// stand-in: see shader_error_stand_in.h.
#include "gfx/shader_error_stand_in.h"

namespace {
ShaderBuildError g_build_error;
}

ShaderBuildError& Shader_CurrentBuildError() { return g_build_error; }
// Drops the name pointer without freeing it, since the record owns nothing.
void Shader_ResetBuildError() { g_build_error = ShaderBuildError{}; }
