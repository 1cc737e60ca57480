// What the runtime error headline reads while a shader build error is
// reported (event type -1): the failing shader's name and stage.
// stand-in: the renderer and its shader builds are not built yet; the record
// is whatever was set (tests).
#pragma once

struct ShaderBuildError {
  const char* shader_name = nullptr;  // not owned; null reads "<undefined>"
  bool fragment_stage = false;        // false: the vertex stage failed
};
ShaderBuildError& Shader_CurrentBuildError();
void Shader_ResetBuildError();
