/*
 * Builds shader model 4 programs as 32-bit words and wraps them in a DXBC container. The sm4
 * functions append declarations and instructions to a word vector, the DxbcSample functions pair
 * such code with signatures, and DxbcContainer serialises the pair into three chunks and checksums
 * the result last. Register numbers and masks appear in both the signatures and the declarations,
 * so a change to one has to be repeated in the other. Container words are written by shifting,
 * which keeps their byte order independent of the host.
 */
#include "gamekit/dxbc_writer.h"

#include <cmath>
#include <cstring>

#include "core/md5.h"

namespace gamekit {
namespace {

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Set32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ISGN / OSGN: count, offset of the elements (8), 24-byte elements, names.
std::vector<uint8_t> Signature(const std::vector<DxbcSignatureElement>& elements) {
  std::vector<uint8_t> out;
  Put32(&out, static_cast<uint32_t>(elements.size()));
  // Offsets in a signature count from the start of its own data, so the elements begin right after
  // these two words.
  Put32(&out, 8);
  std::vector<size_t> name_words;
  for (const DxbcSignatureElement& e : elements) {
    name_words.push_back(out.size());
    Put32(&out, 0);  // name offset, filled below
    Put32(&out, e.index);
    Put32(&out, e.system_value);
    Put32(&out, 3);  // 32-bit float components
    Put32(&out, e.reg);
    // The mask, the used mask and two zero bytes share the element's sixth word, which brings it
    // to 24 bytes.
    out.push_back(e.mask);
    out.push_back(e.used);
    out.push_back(0);
    out.push_back(0);
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    // Names follow all the elements, so their offsets are known only now. With the single element
    // "SV_Target" the name starts at 8 + 24 = 32, ends with its NUL at 42, and padding brings the
    // data to 44 bytes.
    Set32(&out, name_words[i], static_cast<uint32_t>(out.size()));
    out.insert(out.end(), elements[i].name.begin(), elements[i].name.end());
    out.push_back(0);
  }
  while (out.size() % 4 != 0) out.push_back(0xAB);
  return out;
}

// --- The container checksum -------------------------------------------------
// MD5 (the core's block function) with the container's own padding of the
// last block (see DxbcChecksum).
void SetWord(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// MD5 of the bytes with a different tail: the bit count goes into the first
// word of the last block (the remaining bytes follow it when they fit in 56
// bytes with the 0x80 marker), and the last word of that block holds
// bit count / 4 with its low bit set.
void DxbcChecksum(const uint8_t* data, size_t size, uint32_t out[4]) {
  uint32_t state[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
  // Only whole 64-byte blocks go through the loop: a size of 130 gives full = 128 and leaves rest
  // = 2.
  const size_t full = size / 64 * 64;
  for (size_t at = 0; at < full; at += 64) MD5_Transform(state, data + at);
  const size_t rest = size - full;
  const uint32_t bits = static_cast<uint32_t>(size * 8);
  uint8_t block[64];
  std::memset(block, 0, sizeof block);
  // A tail of 55 bytes just fits one block: 4 for the bit count, 55 of data and the marker fill
  // bytes 0 to 59, and the last word starts at 60. From 56 on, the tail and marker take a block of
  // their own and the counts go into a second, zeroed one.
  if (rest >= 56) {
    std::memcpy(block, data + full, rest);
    block[rest] = 0x80;
    MD5_Transform(state, block);
    std::memset(block, 0, sizeof block);
    SetWord(block, bits);
    // For 10 bytes of input bits is 80, so this word is 20 | 1 = 21.
    SetWord(block + 60, (bits >> 2) | 1u);
  } else {
    SetWord(block, bits);
    std::memcpy(block + 4, data + full, rest);
    block[4 + rest] = 0x80;
    SetWord(block + 60, (bits >> 2) | 1u);
  }
  // Both branches leave the final block filled but not yet hashed, so this call serves either one.
  MD5_Transform(state, block);
  for (int i = 0; i < 4; ++i) out[i] = state[i];
}

std::vector<uint8_t> DxbcContainer(const DxbcProgram& program) {
  std::vector<uint8_t> shdr;
  // The stage goes in the upper half: a vertex program gives 0x10040 and a pixel program 0x40.
  Put32(&shdr, (static_cast<uint32_t>(program.stage) << 16) | 0x40u);  // shader model 4.0
  // The length is in words and counts itself and the version word, hence the 2.
  Put32(&shdr, static_cast<uint32_t>(program.code.size() + 2));
  for (uint32_t w : program.code) Put32(&shdr, w);
  struct Chunk {
    const char* tag;
    std::vector<uint8_t> data;
  };
  const Chunk chunks[] = {{"ISGN", Signature(program.inputs)}, {"OSGN", Signature(program.outputs)}, {"SHDR", shdr}};
  const uint32_t count = sizeof chunks / sizeof chunks[0];
  std::vector<uint8_t> out(20, 0);  // the tag, then the checksum
  out[0] = 'D';
  out[1] = 'X';
  out[2] = 'B';
  out[3] = 'C';
  Put32(&out, 1);
  Put32(&out, 0);  // total size, filled below
  Put32(&out, count);
  const size_t offsets = out.size();
  // Reserving the offset table before any chunk is appended makes out.size() in the loop the
  // chunk's final file offset. With three chunks the first lands at 32 + 12 = 44.
  out.resize(out.size() + 4 * count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    Set32(&out, offsets + 4 * i, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), chunks[i].tag, chunks[i].tag + 4);
    Put32(&out, static_cast<uint32_t>(chunks[i].data.size()));
    out.insert(out.end(), chunks[i].data.begin(), chunks[i].data.end());
  }
  // Byte 24 is the total size word. It lies in the checksummed range, so it has to be set before
  // DxbcChecksum runs.
  Set32(&out, 24, static_cast<uint32_t>(out.size()));
  uint32_t sum[4];
  DxbcChecksum(out.data() + 20, out.size() - 20, sum);
  // The sum goes into bytes 4 to 19, outside the range it covers, so storing it does not
  // invalidate it.
  for (int i = 0; i < 4; ++i) Set32(&out, 4 + 4 * i, sum[i]);
  return out;
}

namespace sm4 {
namespace {

constexpr uint32_t kTypeTemp = 0, kTypeInput = 1, kTypeOutput = 2, kTypeSampler = 6, kTypeResource = 7,
                   kTypeConstantBuffer = 8;

uint32_t Component(char c) {
  switch (c) {
    case 'y': return 1;
    case 'z': return 2;
    case 'w': return 3;
    default: return 0;
  }
}

uint32_t MaskOf(const char* components) {
  uint32_t mask = 0;
  // Each letter sets one bit, so "xy" gives 0x3 and "xyzw" gives 0xF; order does not matter here,
  // unlike in SwizzleOf.
  for (const char* p = components; *p != '\0'; ++p) mask |= 1u << Component(*p);
  return mask;
}

uint32_t SwizzleOf(const char* components) {
  const size_t n = std::strlen(components);
  uint32_t swizzle = 0;
  // Each lane takes two bits, lowest lane first. "xyzw" gives 0xE4, while "xy" is read as x, y, y,
  // y and gives 0x54. An empty string reads its terminator, which Component maps to x.
  for (size_t i = 0; i < 4; ++i) swizzle |= Component(components[n == 0 ? 0 : (i < n ? i : n - 1)]) << (2 * i);
  return swizzle;
}

// A four-component operand with one immediate index per dimension.
uint32_t Token(uint32_t type, uint32_t dimensions, bool destination, const char* components) {
  // The low 2 marks a four-component operand, with the register type from bit 12 and the number of
  // indices from bit 20. For r0 with "xyzw" the finished token is 0x1000F2 as a destination and
  // 0x100E46 as a source.
  uint32_t t = 2u | (type << 12) | (dimensions << 20);
  if (destination)
    t |= MaskOf(components) << 4;  // mask mode
  else
    t |= (1u << 2) | (SwizzleOf(components) << 4);  // swizzle mode
  return t;
}

}  // namespace

// An operand is stored as [destination token, source token, indices...].
Operand Temp(uint32_t reg, const char* c) {
  // Both token forms are stored because the operand's role is unknown until Emit sees its position
  // in the list.
  return {{Token(kTypeTemp, 1, true, c), Token(kTypeTemp, 1, false, c), reg}};
}
Operand Input(uint32_t reg, const char* c) {
  return {{Token(kTypeInput, 1, true, c), Token(kTypeInput, 1, false, c), reg}};
}
Operand Output(uint32_t reg, const char* c) {
  return {{Token(kTypeOutput, 1, true, c), Token(kTypeOutput, 1, false, c), reg}};
}
Operand ConstantBuffer(uint32_t slot, uint32_t element, const char* c) {
  return {{Token(kTypeConstantBuffer, 2, true, c), Token(kTypeConstantBuffer, 2, false, c), slot, element}};
}
Operand Resource(uint32_t reg) {
  // The two tokens are identical because a resource is only read, but Emit still expects both
  // slots.
  return {{Token(kTypeResource, 1, false, "xyzw"), Token(kTypeResource, 1, false, "xyzw"), reg}};
}
Operand Sampler(uint32_t reg) {
  const uint32_t t = (kTypeSampler << 12) | (1u << 20);  // no components
  return {{t, t, reg}};
}

void Emit(std::vector<uint32_t>* code, uint32_t opcode, const std::vector<Operand>& operands) {
  std::vector<uint32_t> body;
  for (size_t i = 0; i < operands.size(); ++i) {
    const std::vector<uint32_t>& w = operands[i].words;
    // Only the first operand uses its destination token, so the written register must lead the
    // list. The index words start at element 2 in every operand.
    body.push_back(i == 0 ? w[0] : w[1]);
    body.insert(body.end(), w.begin() + 2, w.end());
  }
  // The instruction length sits from bit 24 and includes this opcode word. A mov of one register
  // to another has two operands of two words, so its length is 5 and the word is 0x05000036.
  code->push_back(opcode | (static_cast<uint32_t>(body.size() + 1) << 24));
  code->insert(code->end(), body.begin(), body.end());
}

// The fixed length of 4 covers the opcode, the operand token, the slot and the size in vec4s.
// Adding a word here means changing that length too, as in the other declarations.
void DeclareConstantBuffer(std::vector<uint32_t>* code, uint32_t slot, uint32_t vec4_count) {
  // Immediate indexing (bit 11 clear).
  code->insert(code->end(), {0x59u | (4u << 24), Token(kTypeConstantBuffer, 2, false, "xyzw"), slot, vec4_count});
}
void DeclareSampler(std::vector<uint32_t>* code, uint32_t reg) {
  code->insert(code->end(), {0x5Au | (3u << 24), (kTypeSampler << 12) | (1u << 20), reg});
}
void DeclareTexture2D(std::vector<uint32_t>* code, uint32_t reg) {
  // Dimension 3 (2D texture) in bits 11-15; four float return types.
  code->insert(code->end(), {0x58u | (3u << 11) | (4u << 24), (kTypeResource << 12) | (1u << 20), reg, 0x5555u});
}
void DeclareInput(std::vector<uint32_t>* code, uint32_t reg, uint8_t mask) {
  // The mask goes in as bits rather than letters: 0x3 on an input register gives the token
  // 0x101032.
  code->insert(code->end(), {0x5Fu | (3u << 24), 2u | (uint32_t{mask} << 4) | (kTypeInput << 12) | (1u << 20), reg});
}
void DeclarePixelInput(std::vector<uint32_t>* code, uint32_t reg, uint8_t mask) {
  code->insert(code->end(),
               {0x62u | (2u << 11) | (3u << 24), 2u | (uint32_t{mask} << 4) | (kTypeInput << 12) | (1u << 20), reg});
}
void DeclareOutput(std::vector<uint32_t>* code, uint32_t reg, uint8_t mask) {
  code->insert(code->end(), {0x65u | (3u << 24), 2u | (uint32_t{mask} << 4) | (kTypeOutput << 12) | (1u << 20), reg});
}
void DeclarePositionOutput(std::vector<uint32_t>* code, uint32_t reg) {
  // The extra last word names the system value, 1 for position, matching system_value in the
  // signature. It makes this declaration four words long instead of three.
  code->insert(code->end(), {0x67u | (4u << 24), 2u | (0xFu << 4) | (kTypeOutput << 12) | (1u << 20), reg, 1u});
}
void DeclareTemps(std::vector<uint32_t>* code, uint32_t count) { code->insert(code->end(), {0x68u | (2u << 24), count}); }
void Ret(std::vector<uint32_t>* code) { code->push_back(kRet | (1u << 24)); }

}  // namespace sm4

namespace {

std::vector<DxbcSignatureElement> PixelInputs() {
  // Registers and masks match the outputs of DxbcSampleVertex. The position has a used mask of 0
  // because neither pixel program reads it.
  return {{"SV_Position", 0, 1, 0, 0xF, 0x0}, {"COLOR", 0, 0, 1, 0xF, 0xF}, {"TEXCOORD", 0, 0, 2, 0x3, 0x3}};
}
std::vector<DxbcSignatureElement> PixelOutputs() { return {{"SV_Target", 0, 0, 0, 0xF, 0x0}}; }

}  // namespace

DxbcProgram DxbcSampleVertex() {
  using namespace sm4;
  DxbcProgram p;
  p.stage = DxbcStage::kVertex;
  p.inputs = {{"POSITION", 0, 0, 0, 0xF, 0xF}, {"COLOR", 0, 0, 1, 0xF, 0xF}, {"TEXCOORD", 0, 0, 2, 0x3, 0x3}};
  // For outputs the last value lists components never written: TEXCOORD writes xy, mask 0x3, which
  // leaves zw, 0xC.
  p.outputs = {{"SV_Position", 0, 1, 0, 0xF, 0x0}, {"COLOR", 0, 0, 1, 0xF, 0x0}, {"TEXCOORD", 0, 0, 2, 0x3, 0xC}};
  std::vector<uint32_t>& c = p.code;
  DeclareConstantBuffer(&c, 0, 4);
  DeclareInput(&c, 0, 0xF);
  DeclareInput(&c, 1, 0xF);
  DeclareInput(&c, 2, 0x3);
  DeclarePositionOutput(&c, 0);
  DeclareOutput(&c, 1, 0xF);
  DeclareOutput(&c, 2, 0x3);
  const char* lanes[] = {"x", "y", "z", "w"};
  // A dp4 yields one scalar, so each position component needs its own instruction: pass i writes
  // lane i from cb0[i]. The four passes use all four vectors declared above.
  for (uint32_t i = 0; i < 4; ++i) Emit(&c, kDp4, {Output(0, lanes[i]), Input(0, "xyzw"), ConstantBuffer(0, i, "xyzw")});
  Emit(&c, kMov, {Output(1, "xyzw"), Input(1, "xyzw")});
  Emit(&c, kMov, {Output(2, "xy"), Input(2, "xy")});
  Ret(&c);
  return p;
}

DxbcProgram DxbcSampleTexturedPixel() {
  using namespace sm4;
  DxbcProgram p;
  p.stage = DxbcStage::kPixel;
  p.inputs = PixelInputs();
  p.outputs = PixelOutputs();
  std::vector<uint32_t>& c = p.code;
  DeclareSampler(&c, 0);
  DeclareTexture2D(&c, 0);
  DeclarePixelInput(&c, 1, 0xF);
  DeclarePixelInput(&c, 2, 0x3);
  DeclareOutput(&c, 0, 0xF);
  DeclareTemps(&c, 1);
  // The sample goes to r0 first because the next instruction multiplies it by the colour; this is
  // the one temporary that DeclareTemps reserves.
  Emit(&c, kSample, {Temp(0, "xyzw"), Input(2, "xy"), Resource(0), Sampler(0)});
  Emit(&c, kMul, {Output(0, "xyzw"), Temp(0, "xyzw"), Input(1, "xyzw")});
  Ret(&c);
  return p;
}

DxbcProgram DxbcSampleConstantPixel() {
  using namespace sm4;
  DxbcProgram p;
  p.stage = DxbcStage::kPixel;
  p.inputs = PixelInputs();
  p.outputs = PixelOutputs();
  std::vector<uint32_t>& c = p.code;
  // Two vectors are declared although one is read, because element 1 lies within the buffer only
  // if its size is at least 2.
  DeclareConstantBuffer(&c, 0, 2);
  DeclareOutput(&c, 0, 0xF);
  Emit(&c, kMov, {Output(0, "xyzw"), ConstantBuffer(0, 1, "xyzw")});
  Ret(&c);
  return p;
}

}  // namespace gamekit
