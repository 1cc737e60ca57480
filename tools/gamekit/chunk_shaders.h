// gamekit's builder of the SHDR chunk: game shaders with their source
// texts, the two stage data words (a compiled blob, a GLSL text or a build
// error text), attribute names and the version-dependent tail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gamekit/data_writer.h"

namespace gamekit {

struct ShaderDesc {
  bool empty_slot = false;  // writes entry offset 0
  std::string name;
  int32_t type = 0;  // bits 0-30 of word 1
  std::string source_texts[6];  // three (vertex, pixel) pairs; "" writes offset 0
  // The bytes the two data words point at ("" writes offset 0); ShaderText
  // makes a NUL-terminated text.
  std::vector<uint8_t> vertex_data, pixel_data;
  std::vector<std::string> attributes;  // "" writes offset 0
  int32_t version = -1;  // -1: no version word (bit 31 of word 1 clear)
  // Written from version 1 on: four blocks (offset and byte size each).
  std::vector<uint8_t> blocks[4];
  // Written from version 2 on: two further offsets (each followed by a zero word).
  std::vector<uint8_t> further[2];
};

// The characters of a text and a NUL.
std::vector<uint8_t> ShaderText(std::string_view text);

// A stage's compiled blob: the reflection tables the back end reads (its
// constant buffers, uniforms, samplers and vertex inputs) and the bytecode
// (a container made with DxbcContainer, or any bytes).
struct ShaderBlobDesc {
  struct Buffer {
    std::string name;
    uint32_t slot = 0, size = 0;  // register slot, size in bytes
  };
  struct Uniform {
    std::string name;
    uint32_t buffer = 0;  // index among this stage's buffers
    uint32_t offset = 0, size = 0, class_code = 0, columns = 1, rows = 1, elements = 0;
  };
  struct Sampler {
    std::string name;
    uint32_t reg = 0;  // the texture stage
  };
  struct Input {
    std::string semantic;
    uint32_t index = 0;
  };
  std::vector<Buffer> buffers;
  std::vector<Uniform> uniforms;
  std::vector<Sampler> samplers;
  std::vector<Input> inputs;
  std::vector<uint8_t> bytecode;
};

// The blob: 13 header words, the four tables, the names, then the bytecode.
std::vector<uint8_t> ShaderBlob(const ShaderBlobDesc& blob);

// SHDR: u32 N, N entry offsets, then the entries and their texts and blocks.
void WriteShdr(DataWriter& w, const std::vector<ShaderDesc>& shaders);

}  // namespace gamekit
