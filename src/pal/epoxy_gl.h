// The libepoxy GL entry points the GL back end calls, libepoxy opened at the
// first call (see system_library.h). libepoxy exports one variable per GL
// and EGL function; binding those thousands of symbols at start was most of
// what the dynamic loader still did before main, for runs that never make a
// GL device. The calls go through this table by epoxy_gl_calls.h.
#pragma once

#include <epoxy/gl.h>

#include "pal/system_library.h"

// clang-format off
#define PAL_EPOXY_GL_ENTRIES(X) \
  X(epoxy_glAttachShader) \
  X(epoxy_glBindAttribLocation) \
  X(epoxy_glBindBufferBase) \
  X(epoxy_glBindFramebuffer) \
  X(epoxy_glBindProgramPipeline) \
  X(epoxy_glBindSampler) \
  X(epoxy_glBindTexture) \
  X(epoxy_glBindTextureUnit) \
  X(epoxy_glBindVertexArray) \
  X(epoxy_glBlendColor) \
  X(epoxy_glBlendEquation) \
  X(epoxy_glBlendFuncSeparate) \
  X(epoxy_glBlitNamedFramebuffer) \
  X(epoxy_glClearBufferfi) \
  X(epoxy_glClearBufferfv) \
  X(epoxy_glClearNamedFramebufferfv) \
  X(epoxy_glClipControl) \
  X(epoxy_glColorMask) \
  X(epoxy_glCompileShader) \
  X(epoxy_glCompressedTextureSubImage2D) \
  X(epoxy_glCreateBuffers) \
  X(epoxy_glCreateFramebuffers) \
  X(epoxy_glCreateProgram) \
  X(epoxy_glCreateProgramPipelines) \
  X(epoxy_glCreateRenderbuffers) \
  X(epoxy_glCreateSamplers) \
  X(epoxy_glCreateShader) \
  X(epoxy_glCreateShaderProgramv) \
  X(epoxy_glCreateTextures) \
  X(epoxy_glCreateVertexArrays) \
  X(epoxy_glCullFace) \
  X(epoxy_glDeleteBuffers) \
  X(epoxy_glDeleteFramebuffers) \
  X(epoxy_glDeleteProgram) \
  X(epoxy_glDeleteProgramPipelines) \
  X(epoxy_glDeleteRenderbuffers) \
  X(epoxy_glDeleteSamplers) \
  X(epoxy_glDeleteShader) \
  X(epoxy_glDeleteTextures) \
  X(epoxy_glDeleteVertexArrays) \
  X(epoxy_glDepthFunc) \
  X(epoxy_glDepthMask) \
  X(epoxy_glDepthRangeIndexed) \
  X(epoxy_glDetachShader) \
  X(epoxy_glDisable) \
  X(epoxy_glDrawArrays) \
  X(epoxy_glEnable) \
  X(epoxy_glEnableVertexArrayAttrib) \
  X(epoxy_glFinish) \
  X(epoxy_glFlush) \
  X(epoxy_glFrontFace) \
  X(epoxy_glGenTextures) \
  X(epoxy_glGetActiveUniform) \
  X(epoxy_glGetAttribLocation) \
  X(epoxy_glGetError) \
  X(epoxy_glGetIntegerv) \
  X(epoxy_glGetProgramInfoLog) \
  X(epoxy_glGetProgramInterfaceiv) \
  X(epoxy_glGetProgramResourceiv) \
  X(epoxy_glGetProgramiv) \
  X(epoxy_glGetShaderInfoLog) \
  X(epoxy_glGetShaderiv) \
  X(epoxy_glGetString) \
  X(epoxy_glGetTextureSubImage) \
  X(epoxy_glGetUniformLocation) \
  X(epoxy_glLinkProgram) \
  X(epoxy_glMapNamedBufferRange) \
  X(epoxy_glNamedBufferStorage) \
  X(epoxy_glNamedBufferSubData) \
  X(epoxy_glNamedFramebufferDrawBuffers) \
  X(epoxy_glNamedFramebufferRenderbuffer) \
  X(epoxy_glNamedFramebufferTexture) \
  X(epoxy_glNamedRenderbufferStorageMultisample) \
  X(epoxy_glPixelStorei) \
  X(epoxy_glPolygonMode) \
  X(epoxy_glProgramUniform1fv) \
  X(epoxy_glProgramUniform1i) \
  X(epoxy_glProgramUniform1iv) \
  X(epoxy_glProgramUniform2fv) \
  X(epoxy_glProgramUniform2iv) \
  X(epoxy_glProgramUniform3fv) \
  X(epoxy_glProgramUniform3iv) \
  X(epoxy_glProgramUniform4fv) \
  X(epoxy_glProgramUniform4iv) \
  X(epoxy_glProgramUniformMatrix2fv) \
  X(epoxy_glProgramUniformMatrix3fv) \
  X(epoxy_glProgramUniformMatrix4fv) \
  X(epoxy_glReadPixels) \
  X(epoxy_glSamplerParameterf) \
  X(epoxy_glSamplerParameteri) \
  X(epoxy_glScissor) \
  X(epoxy_glShaderSource) \
  X(epoxy_glStencilFunc) \
  X(epoxy_glStencilMask) \
  X(epoxy_glStencilOp) \
  X(epoxy_glTexImage2D) \
  X(epoxy_glTextureParameteri) \
  X(epoxy_glTextureStorage2D) \
  X(epoxy_glTextureSubImage2D) \
  X(epoxy_glUnmapNamedBuffer) \
  X(epoxy_glUseProgram) \
  X(epoxy_glUseProgramStages) \
  X(epoxy_glVertexArrayAttribBinding) \
  X(epoxy_glVertexArrayAttribFormat) \
  X(epoxy_glVertexArrayAttribIFormat) \
  X(epoxy_glVertexArrayVertexBuffer) \
  X(epoxy_glViewportIndexedf) \
  X(epoxy_gl_version) \
  X(epoxy_has_gl_extension)
// clang-format on

namespace pal {

// One member per name in the list above, reached under the same name as libepoxy's symbol. For the
// gl functions libepoxy exports a variable holding a function pointer, which first points at a
// resolver and is overwritten with the driver's function on the first call. A call must therefore
// read the variable each time and not keep an early copy of its value. The last two names,
// epoxy_gl_version and epoxy_has_gl_extension, are ordinary functions of libepoxy and have no such
// variable.
struct EpoxyGlEntries {
  // The list is expanded with PAL_SYSTEM_ENTRY, so a new GL function needs one more X line there
  // and no edit here. Each line of the list but the last must end in a backslash, or the macro
  // stops early. A function left out of the list has no member, and a call routed through the
  // table would not compile.
  PAL_EPOXY_GL_ENTRIES(PAL_SYSTEM_ENTRY)
};

// Hands out the table by reference. With epoxy_gl_calls.h in use, a call written
// glEnable(GL_BLEND) becomes epoxy_glEnable by epoxy's own header and then goes through this
// table's entry of that name. Having the table does not replace having a context: GL calls still
// need one current on the calling thread, and libepoxy looks at that context when it resolves a
// function.
const EpoxyGlEntries& EpoxyGl();

}  // namespace pal
