// gamekit's writer of compiled shader-model-4 programs: a few instruction
// and declaration words, the input and output signatures and the container
// around them, and the sample programs the shader tests draw with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gamekit {

enum class DxbcStage : uint8_t { kPixel = 0, kVertex = 1 };

// One element of an input or output signature.
struct DxbcSignatureElement {
  std::string name;          // "POSITION", "SV_Position", "SV_Target", ...
  uint32_t index = 0;        // semantic index
  uint32_t system_value = 0; // 0 none, 1 position
  uint32_t reg = 0;          // register number
  uint8_t mask = 0xF;        // components present
  uint8_t used = 0xF;        // inputs: components read; outputs: components never written
};

struct DxbcProgram {
  DxbcStage stage = DxbcStage::kVertex;
  std::vector<uint32_t> code;  // declarations and instructions (no version or length word)
  std::vector<DxbcSignatureElement> inputs, outputs;
};

// The container: header with its checksum, then the ISGN, OSGN and SHDR chunks.
std::vector<uint8_t> DxbcContainer(const DxbcProgram& program);

// The container's checksum of bytes 20 to the end (written at bytes 4-19).
void DxbcChecksum(const uint8_t* data, size_t size, uint32_t out[4]);

// --- Words of the instruction stream ------------------------------------------
namespace sm4 {

// Operands: registers with a write mask (destination) or a swizzle (source).
// Swizzle letters: "xyzw", "xy", "x" (a short swizzle repeats its last letter).
struct Operand {
  std::vector<uint32_t> words;
};
Operand Temp(uint32_t reg, const char* components);       // r#
Operand Input(uint32_t reg, const char* components);      // v#
Operand Output(uint32_t reg, const char* components);     // o#
Operand ConstantBuffer(uint32_t slot, uint32_t element, const char* components);  // cb#[n]
Operand Resource(uint32_t reg);                           // t#.xyzw
Operand Sampler(uint32_t reg);                            // s#

// An instruction of an opcode and its operands (destination first).
void Emit(std::vector<uint32_t>* code, uint32_t opcode, const std::vector<Operand>& operands);

constexpr uint32_t kDp4 = 0x11, kMov = 0x36, kMul = 0x38, kRet = 0x3E, kSample = 0x45;

void DeclareConstantBuffer(std::vector<uint32_t>* code, uint32_t slot, uint32_t vec4_count);
void DeclareSampler(std::vector<uint32_t>* code, uint32_t reg);
void DeclareTexture2D(std::vector<uint32_t>* code, uint32_t reg);
void DeclareInput(std::vector<uint32_t>* code, uint32_t reg, uint8_t mask);
void DeclarePixelInput(std::vector<uint32_t>* code, uint32_t reg, uint8_t mask);  // linear interpolation
void DeclareOutput(std::vector<uint32_t>* code, uint32_t reg, uint8_t mask);
void DeclarePositionOutput(std::vector<uint32_t>* code, uint32_t reg);
void DeclareTemps(std::vector<uint32_t>* code, uint32_t count);
void Ret(std::vector<uint32_t>* code);

}  // namespace sm4

// --- Sample programs ------------------------------------------------------------
// Vertex: o0 = (POSITION v0) dotted with cb0[0..3] (row by row of the
// matrix buffer, a column-major matrix), o1 = COLOR v1, o2 = TEXCOORD v2.
DxbcProgram DxbcSampleVertex();
// Pixel: the texture t0 (sampler s0) at TEXCOORD0 times COLOR0.
DxbcProgram DxbcSampleTexturedPixel();
// Pixel: the colour cb0[1] (the second vec4 of its buffer).
DxbcProgram DxbcSampleConstantPixel();

}  // namespace gamekit
