// libFuzzer target of the readers of a shader's stage data as a game file
// holds it: the first byte picks the reader, a compiled blob (its tables,
// their names and its byte code) or a GLSL text rewritten as given or for
// the desktop profile (bit 1 of that byte: a pixel stage). The blob is a
// block of exactly its size, so a read past it is caught; a text ends at
// its first NUL. A blob that reads must hold what its tables said; each
// rewritten text starts with its version line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  std::vector<uint8_t> block(data + 1, data + size);
  if ((pick & 1u) == 0) {
    Graphics::ShaderBlob blob;
    if (!Graphics::ReadShaderBlob(block.data(), block.size(), &blob)) return 0;
    if (blob.buffers.size() != blob.header[1] || blob.uniforms.size() != blob.header[2] ||
        blob.samplers.size() != blob.header[3] || blob.inputs.size() != blob.header[5] ||
        blob.bytecode.size() != blob.header[6]) {
      std::abort();
    }
    return 0;
  }
  const bool pixel = (pick & 2u) != 0;
  const std::string text(block.begin(), block.end());
  const std::string given = Graphics::GlslAsGiven(text.c_str(), pixel);
  if (given.rfind("#version 100\n", 0) != 0 && given != text.c_str()) std::abort();
  const std::string desktop = Graphics::GlslForDesktop(text.c_str(), pixel);
  if (desktop.rfind("#version 330 core\n", 0) != 0) std::abort();
  return 0;
}
