// Game shaders: the two stage blobs with their reflection tables, compiled
// shaders with CPU copies of their constant buffers, programs linked from
// GLSL texts, uniform and sampler lookups, uniform packing and the
// input-layout caches.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <type_traits>

#include "core/console.h"
#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"
#include "gfx/shaders.h"
#include "gfx/vertex_formats.h"
#include "value/error.h"

namespace Graphics {
namespace {

// Owns the shaders. A shader's position here is its native index, and entries are not removed
// singly, so an index holds until DestroyCompiledShaders empties the list.
std::vector<CompiledShader*> s_shaders;

// Copied with memcpy because the blob's words need not be aligned. The caller checks that four
// bytes are there.
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A NUL-terminated name at `offset` inside the blob, its length taken from
// *budget; false when it runs out of the blob or of the budget.
bool NameAt(const uint8_t* data, size_t size, uint32_t offset, size_t* budget, std::string* out) {
  out->clear();
  // Offset 0 stands for an entry without a name, which is no error.
  if (offset == 0) return true;
  if (offset >= size) return false;
  // The search stops at the blob's end, so a name without its terminator is refused instead of
  // being read past the end.
  const void* end = std::memchr(data + offset, 0, size - offset);
  if (end == nullptr) return false;
  const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - (data + offset));
  if (length > *budget) return false;
  *budget -= length;
  out->assign(reinterpret_cast<const char*>(data + offset), length);
  return true;
}

// The table at `offset` of `count` entries of `entry` bytes lies inside the blob.
bool TableFits(size_t size, uint32_t offset, uint32_t count, uint32_t entry) {
  // An empty table is accepted with whatever offset it carries.
  if (count == 0) return true;
  // The product is taken in 64 bits, and offset <= size is tested first so that the subtraction
  // can't wrap. With size 100 and offset 60, two entries of 20 bytes just fit and three don't.
  return offset != 0 && offset <= size && uint64_t{count} * entry <= size - offset;
}

// The position in this list is the semantic code that InputEntry carries and GetInputLayout
// compares.
const char* const kSemanticNames[] = {"INVALID", "POSITION", "COLOR", "NORMAL", "TEXCOORD", "BLENDWEIGHT",
                                      "BLENDINDICES", "PSIZE", "TANGENT", "BINORMAL", "TESSFACTOR", "POSITIONT",
                                      "FOG", "DEPTH", "SAMPLE"};

// Gives the current shader's compiled form only when `uniform` is a valid index into its uniforms,
// so callers may index that list without another check.
CompiledShader* CurrentCompiled(int32_t uniform) {
  Shader* shader = Shader_Current();
  if (uniform < 0 || shader == nullptr) return nullptr;
  CompiledShader* cs = GetCompiledShader(shader->native_index);
  if (cs == nullptr || uniform >= static_cast<int32_t>(cs->uniforms.size())) return nullptr;
  return cs;
}

// Sends a GLSL uniform's CPU copy to its program.
void SendProgramUniform(CompiledShader* cs, size_t uniform) {
  pal::GpuDevice* gpu = GpuDevice();
  // Without a device or program nothing is sent; the value stays in the CPU copy, from which
  // MakeProgram can send it later.
  if (gpu == nullptr || !HasDevice() || !cs->vertex_shader || uniform >= cs->program_uniforms.size()) return;
  const CompiledShader::UniformEntry& u = cs->uniforms[uniform];
  const pal::GpuProgramUniform& pu = cs->program_uniforms[uniform];
  // A uniform that is no array has 0 elements and is sent as one.
  gpu->SetProgramUniform(cs->vertex_shader, pu, std::max(pu.elements, 1), cs->buffers[0].cpu.data() + u.offset);
}

// The program of a GLSL shader with its tables; the uniforms' values kept
// from before (a device loss) are sent again. 0, or -1 / -2 as
// MakeDeviceObjects.
int32_t MakeProgram(CompiledShader* cs, std::string* error) {
  pal::GpuDevice* gpu = GpuDevice();
  if (gpu == nullptr || !HasDevice()) return -1;
  pal::GpuProgramInfo info;
  int32_t failed = 0;
  cs->vertex_shader = gpu->CreateProgram(cs->vertex_text.c_str(), cs->pixel_text.c_str(), cs->attributes.data(),
                                         static_cast<int32_t>(cs->attributes.size()), &info, error, &failed);
  // A `failed` value of 1 names the pixel stage; other failures, a missing device included, are
  // reported as -1.
  if (!cs->vertex_shader) return failed == 1 ? -2 : -1;
  cs->uniforms.clear();
  cs->program_uniforms.clear();
  // The uniforms are laid end to end in one CPU buffer, 4 bytes a component and without padding. A
  // 4x4 matrix takes bytes 0 to 63, a three-component vector after it 64 to 75, and the next
  // uniform starts at 76. SetShaderUniformData depends on this packing.
  uint32_t total = 0;
  for (const pal::GpuProgramUniform& pu : info.uniforms) {
    const uint32_t bytes = static_cast<uint32_t>(pu.rows * pu.columns * std::max(pu.elements, 1) * 4);
    cs->uniforms.push_back({pu.name, 0, total, bytes, 0, static_cast<uint32_t>(pu.columns),
                            static_cast<uint32_t>(pu.rows), static_cast<uint32_t>(pu.elements)});
    cs->program_uniforms.push_back(pu);
    total += bytes;
  }
  // A CPU buffer of the same total size is kept with its values, which are then sent to the new
  // program. Otherwise it is replaced by a zeroed one and nothing is sent.
  const bool fresh = cs->buffers.empty() || cs->buffers[0].size != total;
  if (fresh) cs->buffers.assign(1, CompiledShader::ConstantBuffer{0, total, 0, std::vector<uint8_t>(total), {}, false});
  cs->samplers.clear();
  // Samplers of a program are all entered under stage 1, the number the blob path gives to the
  // pixel stage.
  for (const pal::GpuProgramSampler& s : info.samplers) cs->samplers.push_back({s.name, s.stage, 1});
  cs->inputs.clear();
  for (const pal::GpuProgramAttribute& a : info.attributes)
    cs->inputs.push_back({static_cast<int32_t>(a.semantic), a.semantic_index});
  if (!fresh)
    for (size_t i = 0; i < cs->uniforms.size(); ++i) SendProgramUniform(cs, i);
  return 0;
}

// 0 when made; -1 when the vertex shader, -2 when the pixel shader failed
// (the device's reason in *error when given).
int32_t MakeDeviceObjects(CompiledShader* cs, std::string* error = nullptr) {
  // The two kinds of shader part here: GLSL texts are linked into one program held in
  // vertex_shader, while blobs give two shaders and a device buffer for each constant buffer.
  if (cs->glsl) return MakeProgram(cs, error);
  pal::GpuDevice* gpu = GpuDevice();
  if (gpu == nullptr || !HasDevice()) return -1;
  std::string reason;
  cs->vertex_shader = gpu->CreateShader(pal::GpuShaderStage::kVertex, cs->vertex_blob.bytecode.data(),
                                        cs->vertex_blob.bytecode.size(), &reason);
  if (!cs->vertex_shader) {
    if (error != nullptr) *error = reason;
    return -1;
  }
  cs->pixel_shader = gpu->CreateShader(pal::GpuShaderStage::kPixel, cs->pixel_blob.bytecode.data(),
                                       cs->pixel_blob.bytecode.size(), &reason);
  if (!cs->pixel_shader) {
    if (error != nullptr) *error = reason;
    // The vertex shader goes too, so that a failure leaves no half-made pair behind.
    gpu->DestroyShader(cs->vertex_shader);
    cs->vertex_shader = {};
    return -2;
  }
  // The device buffers are new and empty, so each is marked dirty to have its CPU copy uploaded. A
  // buffer that can't be made is reported, unless the device was removed, and the loop goes on.
  for (CompiledShader::ConstantBuffer& cb : cs->buffers) {
    cb.buffer = gpu->CreateBuffer(pal::GpuBufferKind::kConstant, cb.size, false);
    if (!cb.buffer && !Device().device_removed)
      CheckHResult(pal::GpuResult::kOutOfMemory, "GR_D3D_Device->CreateBuffer", "Files/Graphics_API/DirectX11/ShaderM", 0);
    cb.dirty = true;
  }
  // cs->buffers holds the vertex stage's buffers first, then the pixel stage's. This count is
  // therefore added to the buffer numbers of the pixel blob: with two vertex buffers, the pixel
  // stage's buffer 0 is entry 2.
  const int32_t vertex_buffers = static_cast<int32_t>(cs->vertex_blob.buffers.size());
  cs->samplers.clear();
  for (const auto& s : cs->vertex_blob.samplers) cs->samplers.push_back({s.name, static_cast<int32_t>(s.reg), 0});
  for (const auto& s : cs->pixel_blob.samplers) cs->samplers.push_back({s.name, static_cast<int32_t>(s.reg), 1});
  cs->uniforms.clear();
  auto add_uniforms = [&](const ShaderBlob& blob, int32_t base) {
    for (const auto& u : blob.uniforms) {
      const int64_t index = int64_t{u.buffer} + base;
      // A uniform naming a buffer that doesn't exist is left out, so positions in cs->uniforms
      // need not match those in the blob.
      if (index < 0 || index >= static_cast<int64_t>(cs->buffers.size())) continue;
      const CompiledShader::ConstantBuffer& cb = cs->buffers[static_cast<size_t>(index)];
      // The uniform's bytes must lie inside its buffer's CPU copy.
      if (u.offset > cb.size || u.size > cb.size - u.offset) continue;
      cs->uniforms.push_back({u.name, static_cast<int32_t>(index), u.offset, u.size, u.class_code, u.columns, u.rows,
                              u.elements});
    }
  };
  // Vertex uniforms come first, so a name used in both stages is found by GetShaderUniform in the
  // vertex stage.
  add_uniforms(cs->vertex_blob, 0);
  add_uniforms(cs->pixel_blob, vertex_buffers);
  cs->inputs.clear();
  for (const auto& in : cs->vertex_blob.inputs) cs->inputs.push_back({SemanticCode(in.name), in.index});
  return 0;
}

// Drops the device objects and the tables made with them, but keeps the blobs, texts, attributes
// and CPU copies of the buffers, from which MakeDeviceObjects can build the shader again. Until
// then uniform and sampler lookups return -1.
void ReleaseDeviceObjectsOf(CompiledShader* cs) {
  pal::GpuDevice* gpu = GpuDevice();
  if (gpu != nullptr) {
    gpu->DestroyShader(cs->vertex_shader);
    gpu->DestroyShader(cs->pixel_shader);
    for (auto& cb : cs->buffers) gpu->DestroyBuffer(cb.buffer);
    for (auto& e : cs->layouts.entries) gpu->DestroyInputLayout(e.layout);
  }
  cs->vertex_shader = cs->pixel_shader = {};
  for (auto& cb : cs->buffers) cb.buffer = {};
  // The input layouts were made against the vertex shader just destroyed, so the cache starts
  // anew.
  cs->layouts = LayoutCache{};
  cs->samplers.clear();
  cs->uniforms.clear();
  cs->inputs.clear();
}

}  // namespace

// The match ignores case and covers codes 1 to 12; other names, DEPTH and SAMPLE among them, count
// as code 4, TEXCOORD.
int32_t SemanticCode(const std::string& name) {
  for (int32_t code = 1; code <= 12; ++code)
    if (strcasecmp(name.c_str(), kSemanticNames[code]) == 0) return code;
  return 4;
}

bool ReadShaderBlob(const uint8_t* data, size_t size, ShaderBlob* out) {
  *out = ShaderBlob{};
  // The header is 13 words of 4 bytes, 52 in all.
  if (data == nullptr || size < 52) return false;
  // Filled apart from *out and moved there at the end, so a blob refused halfway leaves *out
  // empty.
  ShaderBlob b;
  // A name is stored once and named by one entry or two (a texture and its
  // sampler): names taking more than four times the blob are entries sharing
  // a long text, whose copies would grow with the square of the blob's size.
  size_t names = 4 * size;
  // Words 1 to 6 hold the counts of buffers, uniforms, samplers, the fourth table, inputs and code
  // bytes; words 7 to 12 hold the offsets of the same six, in that order.
  for (int i = 0; i < 13; ++i) b.header[i] = U32(data + 4 * i);
  const uint32_t n_buffers = b.header[1], n_uniforms = b.header[2], n_samplers = b.header[3], n_fourth = b.header[4],
                 n_inputs = b.header[5], code_size = b.header[6];
  // Every table is checked before the first entry is read. The loops below rely on this and test
  // nothing but the names; it also keeps the counts within what the blob's size can hold.
  if (!TableFits(size, b.header[7], n_buffers, 20) || !TableFits(size, b.header[8], n_uniforms, 32) ||
      !TableFits(size, b.header[9], n_samplers, 12) || !TableFits(size, b.header[10], n_fourth, 12) ||
      !TableFits(size, b.header[11], n_inputs, 20) || !TableFits(size, b.header[12], code_size, 1))
    return false;
  for (uint32_t i = 0; i < n_buffers; ++i) {
    const uint8_t* e = data + b.header[7] + 20 * i;
    ShaderBlob::Buffer buf;
    if (!NameAt(data, size, U32(e), &names, &buf.name)) return false;
    // The slot is at byte 4 and the size at byte 16; the bytes between them are not used.
    buf.slot = U32(e + 4);
    buf.size = U32(e + 16);
    if (buf.size > 0x10000) return false;  // a constant buffer holds at most 4096 registers
    b.buffers.push_back(buf);
  }
  for (uint32_t i = 0; i < n_uniforms; ++i) {
    const uint8_t* e = data + b.header[8] + 32 * i;
    ShaderBlob::Uniform u;
    if (!NameAt(data, size, U32(e), &names, &u.name)) return false;
    u.buffer = U32(e + 4);
    u.offset = U32(e + 8);
    u.size = U32(e + 12);
    u.class_code = U32(e + 16);
    u.columns = U32(e + 20);
    u.rows = U32(e + 24);
    u.elements = U32(e + 28);
    b.uniforms.push_back(u);
  }
  // The samplers and the fourth table share one entry layout: name offset, register and an extra
  // word.
  auto read_samplers = [&](uint32_t offset, uint32_t count, std::vector<ShaderBlob::Sampler>* list) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = data + offset + 12 * i;
      ShaderBlob::Sampler s;
      if (!NameAt(data, size, U32(e), &names, &s.name)) return false;
      s.reg = U32(e + 4);
      s.extra = U32(e + 8);
      list->push_back(s);
    }
    return true;
  };
  if (!read_samplers(b.header[9], n_samplers, &b.samplers) || !read_samplers(b.header[10], n_fourth, &b.fourth))
    return false;
  for (uint32_t i = 0; i < n_inputs; ++i) {
    const uint8_t* e = data + b.header[11] + 20 * i;
    ShaderBlob::Input in;
    if (!NameAt(data, size, U32(e), &names, &in.name)) return false;
    in.index = U32(e + 4);
    b.inputs.push_back(in);
  }
  if (code_size > 0) b.bytecode.assign(data + b.header[12], data + b.header[12] + code_size);
  *out = std::move(b);
  return true;
}

// Returns the native index, or -1 when the vertex side and -2 when the pixel side failed, be it in
// reading the blob or in making the shader. BuildShader picks its message by these codes.
int32_t CreateCompiledShader(const uint8_t* vertex_blob, size_t vertex_size, const uint8_t* pixel_blob,
                             size_t pixel_size, std::string* error) {
  auto* cs = new CompiledShader;
  if (!ReadShaderBlob(vertex_blob, vertex_size, &cs->vertex_blob)) {
    delete cs;
    return -1;
  }
  if (!ReadShaderBlob(pixel_blob, pixel_size, &cs->pixel_blob)) {
    delete cs;
    return -2;
  }
  // Each buffer gets a zeroed CPU copy. The vertex buffers must go in before the pixel ones,
  // because MakeDeviceObjects finds the pixel buffers by the number of vertex buffers.
  for (const auto& b : cs->vertex_blob.buffers) cs->buffers.push_back({b.slot, b.size, 0, std::vector<uint8_t>(b.size), {}, false});
  for (const auto& b : cs->pixel_blob.buffers) cs->buffers.push_back({b.slot, b.size, 1, std::vector<uint8_t>(b.size), {}, false});
  if (const int32_t failed = MakeDeviceObjects(cs, error); failed != 0) {
    ReleaseDeviceObjectsOf(cs);
    delete cs;
    return failed;
  }
  s_shaders.push_back(cs);
  return static_cast<int32_t>(s_shaders.size()) - 1;
}

// Same result codes as CreateCompiledShader. The texts and attributes are copied into the entry
// because RecreateCompiledShader links the program from them again.
int32_t CreateGlslShader(const char* vertex_text, const char* pixel_text,
                         const std::vector<pal::GpuProgramAttribute>& attributes, std::string* error) {
  if (vertex_text == nullptr) return -1;
  if (pixel_text == nullptr) return -2;
  auto* cs = new CompiledShader;
  cs->glsl = true;
  cs->vertex_text = vertex_text;
  cs->pixel_text = pixel_text;
  cs->attributes = attributes;
  if (const int32_t failed = MakeProgram(cs, error); failed != 0) {
    ReleaseDeviceObjectsOf(cs);
    delete cs;
    return failed;
  }
  s_shaders.push_back(cs);
  return static_cast<int32_t>(s_shaders.size()) - 1;
}

// Derives an attribute's semantic and index from its name: in_TextureCoord1 contains none of the
// words below, so it becomes a texture coordinate, with index 1.
pal::GpuProgramAttribute ShaderAttribute(const char* name) {
  pal::GpuProgramAttribute a;
  a.name = name != nullptr ? name : "";
  std::string lower = a.name;
  // tolower needs a value in the range of unsigned char; a plain char may be negative.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  using S = pal::GpuSemantic;
  // The words are looked for anywhere in the lowercased name; "colo" covers both spellings of
  // colour.
  struct Word { const char* text; S semantic; };
  // Earlier words win ("binormal" before "normal").
  static const Word kWords[] = {{"position", S::kPosition}, {"colo", S::kColour},     {"binormal", S::kBinormal},
                                {"normal", S::kNormal},     {"tangent", S::kTangent}, {"blendweight", S::kBlendWeight},
                                {"blendindices", S::kBlendIndices}};
  a.semantic = S::kTexCoord;
  for (const Word& w : kWords) {
    if (lower.find(w.text) != std::string::npos) {
      a.semantic = w.semantic;
      break;
    }
  }
  size_t digits = a.name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(a.name[digits - 1])) != 0) --digits;
  // One or two trailing digits give the semantic index, which also keeps stoul within range. With
  // none or more than two, the index keeps its default.
  if (digits < a.name.size() && a.name.size() - digits <= 2) a.semantic_index = static_cast<uint32_t>(std::stoul(a.name.substr(digits)));
  return a;
}

namespace {

// The lines of a text, without their line ends.
std::vector<std::string> LinesOf(const char* text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (*p != '\r') {
      line += *p;
    }
  }
  // What follows the last line end is a line too, even when empty: "a\nb\n" gives "a", "b" and "".
  lines.push_back(line);
  return lines;
}

// Blanks are allowed before and after the '#', as in "  #  version". Only the start of the
// directive is compared, so a longer word beginning with `name` matches as well.
bool IsDirective(const std::string& line, const char* name) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return false;
  i = line.find_first_not_of(" \t", i + 1);
  return i != std::string::npos && line.compare(i, std::strlen(name), name) == 0;
}

// Looks for a whole identifier: "precision" is not found inside "my_precision". Comments are not
// skipped, so a word in one counts. Reading p[n] stays within the text, as it is the terminator at
// the latest.
bool HasWord(const char* text, const char* word) {
  const size_t n = std::strlen(word);
  for (const char* p = std::strstr(text, word); p != nullptr; p = std::strstr(p + 1, word)) {
    const bool before = p == text || (std::isalnum(static_cast<unsigned char>(p[-1])) == 0 && p[-1] != '_');
    const bool after = std::isalnum(static_cast<unsigned char>(p[n])) == 0 && p[n] != '_';
    if (before && after) return true;
  }
  return false;
}

// Every identifier found in the table replaced by its counterpart.
std::string ReplaceWords(const std::string& text, const std::vector<std::pair<std::string, std::string>>& words) {
  // Works in a single pass: a replacement goes straight to the output and is not searched again.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalpha(c) == 0 && c != '_') {
      // Numbers are copied whole, so that no suffix reads as a name.
      if (std::isdigit(c) != 0) {
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) != 0 || text[i] == '.')) out += text[i++];
      } else {
        out += text[i++];
      }
      continue;
    }
    // The identifier is taken whole before the lookup, so texture2DLod is matched by its own entry
    // and not cut short by the one for texture2D.
    size_t j = i;
    while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) != 0 || text[j] == '_')) ++j;
    const std::string word = text.substr(i, j - i);
    const auto it = std::find_if(words.begin(), words.end(), [&](const auto& w) { return w.first == word; });
    out += it != words.end() ? it->second : word;
    i = j;
  }
  return out;
}

}  // namespace

// A text with its own #version line is returned unchanged; others get version 100 and, for the
// pixel stage, a default float precision where needed.
std::string GlslAsGiven(const char* text, bool pixel) {
  if (text == nullptr) return std::string();
  std::vector<std::string> lines = LinesOf(text);
  for (const std::string& line : lines)
    if (IsDirective(line, "version")) return text;
  // A default float precision goes after the leading extension lines.
  size_t at = 0;
  // Ends up just after the last extension line, or at 0 when there is none. Extension lines have
  // to come before other declarations, so the precision line can't go ahead of them.
  for (size_t i = 0; i < lines.size(); ++i)
    if (IsDirective(lines[i], "extension")) at = i + 1;
  std::string out = "#version 100\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    // GLSL ES has no default float precision in fragment shaders, and float declarations without
    // one don't compile. A text that mentions "precision" is taken to set its own.
    if (i == at && pixel && !HasWord(text, "precision")) out += "precision mediump float;\n#line " + std::to_string(i + 1) + "\n";
    out += lines[i];
    out += '\n';
  }
  // When the last line is itself an extension line, the loop never reaches `at`, so the precision
  // line is added here.
  if (at >= lines.size() && pixel && !HasWord(text, "precision")) out += "precision mediump float;\n";
  return out;
}

std::string GlslForDesktop(const char* text, bool pixel) {
  if (text == nullptr) return std::string();
  std::vector<std::string> lines = LinesOf(text);
  std::string body;
  for (const std::string& line : lines) {
    // The version line goes; so do the extensions the core profile has built in.
    if (IsDirective(line, "version") || (IsDirective(line, "extension") && line.find("GL_OES_") != std::string::npos))
      body += '\n';
    else
      body += line + '\n';
  }
  std::vector<std::pair<std::string, std::string>> words = {
      {"texture2D", "texture"},       {"texture2DLod", "textureLod"}, {"texture2DProj", "textureProj"},
      {"textureCube", "texture"},     {"textureCubeLod", "textureLod"}, {"gl_FragColor", "kz_FragColour"},
      {"gl_FragData", "kz_FragData"}, {"varying", pixel ? "in" : "out"}};
  // Attributes exist in vertex shaders alone, so a pixel text keeps the word as an ordinary
  // identifier.
  if (!pixel) words.push_back({"attribute", "in"});
  std::string out = "#version 330 core\n";
  // The core profile has no built-in colour outputs, so the ones that replace them must be
  // declared, and only where the text uses them.
  if (pixel && HasWord(text, "gl_FragColor")) out += "out vec4 kz_FragColour;\n";
  if (pixel && HasWord(text, "gl_FragData")) out += "out vec4 kz_FragData[4];\n";
  out += "#line 1\n";
  out += ReplaceWords(body, words);
  return out;
}

namespace {

// A borrowed view of one stage's data, valid while the shader keeps that storage unchanged. Null
// data means the stage has none.
struct StageData {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// A non-empty blob held by the shader itself is preferred to the data pointer. A null pointer
// gives size 0, whatever vertex_size says.
StageData VertexDataOf(const Shader* shader) {
  if (!shader->vertex_blob.empty()) return {shader->vertex_blob.data(), shader->vertex_blob.size()};
  return {shader->vertex_data, shader->vertex_data != nullptr ? shader->vertex_size : 0};
}
StageData PixelDataOf(const Shader* shader) {
  if (!shader->pixel_blob.empty()) return {shader->pixel_blob.data(), shader->pixel_blob.size()};
  return {shader->pixel_data, shader->pixel_data != nullptr ? shader->pixel_size : 0};
}

// Parses the data in full and throws the result away; what doesn't read as a blob is treated as
// text by BuildShader.
bool IsBlob(StageData d) {
  ShaderBlob blob;
  return ReadShaderBlob(d.data, d.size, &blob);
}

// The text ends at the first NUL or, lacking one, at the end of the data. The data must not be
// null, since it goes straight to memchr.
std::string TextOf(StageData d) {
  const auto* text = reinterpret_cast<const char*>(d.data);
  const void* end = std::memchr(d.data, 0, d.size);
  return std::string(text, end != nullptr ? static_cast<const char*>(end) - text : d.size);
}

// The attributes of the shader's entry, then the usual names it lacks.
std::vector<pal::GpuProgramAttribute> AttributesOf(const Shader* shader) {
  // The shader's own names come first and keep their order. A usual name is added unless that
  // exact spelling is listed already.
  std::vector<pal::GpuProgramAttribute> list;
  for (const char* name : shader->attribute_names)
    if (name != nullptr && name[0] != '\0') list.push_back(ShaderAttribute(name));
  for (const char* name : {"in_Position", "in_Colour", "in_TextureCoord", "in_Normal"}) {
    const bool listed = std::any_of(list.begin(), list.end(), [&](const auto& a) { return a.name == name; });
    if (!listed) list.push_back(ShaderAttribute(name));
  }
  return list;
}

// Two GLSL texts as they are, then rewritten for the desktop profile: the
// native index, or the first form's failure (error text in *error).
int32_t BuildGlslPair(const char* vertex, const char* pixel, const std::vector<pal::GpuProgramAttribute>& attributes,
                      std::string* error) {
  // The error from the first form is the one passed on, as it concerns the text closest to what
  // was given; the rewritten form's error is dropped.
  std::string first_error;
  const int32_t first =
      CreateGlslShader(GlslAsGiven(vertex, false).c_str(), GlslAsGiven(pixel, true).c_str(), attributes, &first_error);
  if (first >= 0) return first;
  const int32_t second = CreateGlslShader(GlslForDesktop(vertex, false).c_str(), GlslForDesktop(pixel, true).c_str(),
                                          attributes, nullptr);
  if (second >= 0) return second;
  if (error != nullptr) *error = first_error;
  return first;
}

}  // namespace

bool BuildShader(Shader* shader) {
  if (shader == nullptr) return false;
  const StageData vertex = VertexDataOf(shader), pixel = PixelDataOf(shader);
  // Reset before anything can fail, so that after a failed build lookups return -1 instead of
  // reaching an earlier program.
  shader->native_index = -1;
  // Stage 0 is the vertex shader and 1 the pixel shader; -1, set on success, means no error.
  auto fail = [&](std::string text, int32_t stage) {
    shader->error_text = std::move(text);
    shader->error_stage = stage;
  };
  int32_t made = -1;
  bool glsl_data = false;
  if (vertex.data != nullptr && pixel.data != nullptr) {
    // The data counts as GLSL only when neither stage reads as a blob. A mixed pair goes to
    // CreateCompiledShader, which refuses it with the code of the stage that isn't a blob.
    glsl_data = !IsBlob(vertex) && !IsBlob(pixel);
    std::string error;
    made = glsl_data ? BuildGlslPair(TextOf(vertex).c_str(), TextOf(pixel).c_str(), AttributesOf(shader), &error)
                     : CreateCompiledShader(vertex.data, vertex.size, pixel.data, pixel.size, &error);
    if (made == -1) fail("Vertex shader not compatible with this device", 0);
    if (made < -1) fail("Pixel shader not compatible with this device", 1);
    // The device's reason goes below the general message, so it must be added after fail() has set
    // the text.
    if (made < 0 && !error.empty()) shader->error_text += "\n" + error;
  } else if (vertex.data != nullptr || pixel.data != nullptr) {
    // With data for one stage only, that data is taken as the error text itself, and the stage is
    // the one it was stored under. The source pairs are not tried in this case.
    fail(TextOf(vertex.data != nullptr ? vertex : pixel), vertex.data != nullptr ? 0 : 1);
    return false;
  }
  // Without shader texts in the data words, the entry's source pairs are tried in order.
  for (int pair = 0; made < 0 && !glsl_data && pair < 3; ++pair) {
    // The texts lie in pairs, vertex then pixel: 0 and 1, 2 and 3, 4 and 5. A pair lacking either
    // one is skipped.
    const char* vs = shader->source_texts[2 * pair];
    const char* ps = shader->source_texts[2 * pair + 1];
    if (vs == nullptr || ps == nullptr) continue;
    made = BuildGlslPair(vs, ps, AttributesOf(shader), nullptr);
  }
  if (made < 0) return false;
  shader->native_index = made;
  // Clears what a failed blob may have left when a source pair has worked after it.
  shader->error_text.clear();
  shader->error_stage = -1;
  // These lookups go through native_index, so they must follow its assignment. A name the shader
  // lacks gives -1, which the uniform setters refuse.
  shader->base_texture_stage = GetShaderSampler(shader, "kz_BaseTexture");
  shader->u_matrices = GetShaderUniform(shader, "kz_Matrices");
  shader->u_lights_direction = GetShaderUniform(shader, "kz_Lights_Direction");
  shader->u_lights_pos_range = GetShaderUniform(shader, "kz_Lights_PosRange");
  shader->u_lights_colour = GetShaderUniform(shader, "kz_Lights_Colour");
  shader->u_ambient_colour = GetShaderUniform(shader, "kz_AmbientColour");
  shader->u_lighting_enabled = GetShaderUniform(shader, "kz_LightingEnabled");
  return true;
}

CompiledShader* GetCompiledShader(int32_t native_index) {
  if (native_index < 0 || native_index >= static_cast<int32_t>(s_shaders.size())) return nullptr;
  return s_shaders[static_cast<size_t>(native_index)];
}

int32_t CompiledShaderCount() { return static_cast<int32_t>(s_shaders.size()); }

// Returns a position in cs->uniforms, the number the setters take. A leading underscore in the
// compiled name is accepted, so "kz_Matrices" also finds "_kz_Matrices"; the first match wins.
int32_t GetShaderUniform(Shader* shader, const char* name) {
  if (shader == nullptr || name == nullptr) return -1;
  CompiledShader* cs = GetCompiledShader(shader->native_index);
  if (cs == nullptr) return -1;
  const std::string prefixed = std::string("_") + name;
  for (size_t i = 0; i < cs->uniforms.size(); ++i)
    if (cs->uniforms[i].name == name || cs->uniforms[i].name == prefixed) return static_cast<int32_t>(i);
  return -1;
}

// Returns the sampler's texture stage, not its position in the list. The compiled name may carry
// the prefix "sampler__".
int32_t GetShaderSampler(Shader* shader, const char* name) {
  if (shader == nullptr || name == nullptr) return -1;
  CompiledShader* cs = GetCompiledShader(shader->native_index);
  if (cs == nullptr) return -1;
  const std::string prefixed = std::string("sampler__") + name;
  for (const auto& s : cs->samplers)
    if (s.name == name || s.name == prefixed) return s.texture_stage;
  return -1;
}

// Stores raw bytes in the uniform's CPU copy. For a blob shader the buffer is then marked dirty;
// for GLSL the value goes to the program at once. False means no such uniform; too little or too
// much array data is logged, and the result is still true.
bool SetShaderUniformData(CompiledShader* cs, int32_t uniform, const void* data, size_t n) {
  if (cs == nullptr || uniform < 0 || uniform >= static_cast<int32_t>(cs->uniforms.size())) return false;
  const CompiledShader::UniformEntry& u = cs->uniforms[static_cast<size_t>(uniform)];
  CompiledShader::ConstantBuffer& cb = cs->buffers[static_cast<size_t>(u.buffer)];
  uint8_t* dst = cb.cpu.data() + u.offset;
  const auto* src = static_cast<const uint8_t*>(data);
  if (cs->glsl) {
    // Program uniforms are tightly packed: the bytes given, then the whole uniform is sent.
    std::memcpy(dst, src, std::min(n, size_t{u.size}));
    SendProgramUniform(cs, static_cast<size_t>(uniform));
    return true;
  }
  Shader* current = Shader_Current();
  // Elements of a constant buffer array start on 16-byte boundaries, while the caller's data is
  // packed. For two-component vectors and n = 24, element is 8 and k is 3, and the elements go to
  // bytes 0, 16 and 32.
  if (u.columns < 4 && u.elements != 0 && u.rows == 1) {
    const size_t element = size_t{u.columns} * 4;
    const size_t k = element == 0 ? 0 : n / element;
    if (k == 0) {
      OutputConsole.Output("Trying to set too little data for shader uniform %s...\n", u.name.c_str());
      return true;
    }
    // The last element needs no padding after it: three of 8 bytes take 16 * 2 + 8 = 40 bytes, not
    // 48.
    if (16 * (k - 1) + element > u.size) {
      OutputConsole.Output("Trying to set too much data for shader uniform %s...\n", u.name.c_str());
      return true;
    }
    for (size_t i = 0; i < k; ++i) std::memcpy(dst + 16 * i, src + i * element, element);
    // Bytes left over from an incomplete element start the next one, if the uniform has room for
    // it. With n = 28 in the example above, the last 4 bytes go to byte 48.
    const size_t rest = n - k * element;
    if (rest > 0 && 16 * k < u.size) std::memcpy(dst + 16 * k, src + k * element, std::min(rest, u.size - 16 * k));
  } else if (current != nullptr && current->language_type == 1 && u.columns == 4 && u.rows == 4 && u.class_code == 5) {
    // Only whole matrices that fit are copied; a remainder under 64 bytes is ignored. Each is
    // transposed, so in[1] lands in out[4]. The language comes from the current shader, not from
    // cs, so cs is expected to belong to it.
    const size_t count = std::min(n / 64, size_t{u.size} / 64);
    for (size_t m = 0; m < count; ++m) {
      float in[16], out[16];
      std::memcpy(in, src + 64 * m, 64);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[c * 4 + r] = in[r * 4 + c];
      std::memcpy(dst + 64 * m, out, 64);
    }
  } else {
    std::memcpy(dst, src, std::min(n, size_t{u.size}));
  }
  // Leaves the upload for later, so several uniforms set in a row needn't each cost one.
  cb.dirty = true;
  return true;
}

namespace {

// GLSL uniforms take values of their own kind: floats given to an int
// uniform are truncated, ints given to a float one converted.
bool IntUniform(const CompiledShader* cs, int32_t uniform) {
  // False for blob shaders, as is FloatUniform, so their values are stored without conversion.
  // `uniform` must already be a valid index.
  return cs->glsl && cs->program_uniforms[static_cast<size_t>(uniform)].base == pal::GpuUniformBase::kInt;
}
bool FloatUniform(const CompiledShader* cs, int32_t uniform) { return cs->glsl && !IntUniform(cs, uniform); }

int32_t TruncatedInt(float f) {
  // Casting a float outside the int range is undefined, so such values are clamped. The test is
  // written negated so that NaN, which fails both comparisons, is caught too and gives INT32_MIN.
  if (!(f > -2147483648.0f && f < 2147483648.0f)) return f > 0 ? INT32_MAX : INT32_MIN;
  return static_cast<int32_t>(f);
}

template <typename To, typename From>
std::vector<To> Converted(const From* data, size_t count) {
  std::vector<To> out(count);
  for (size_t i = 0; i < count; ++i) {
    if constexpr (std::is_same_v<To, int32_t>)
      out[i] = TruncatedInt(data[i]);
    else
      out[i] = static_cast<To>(data[i]);
  }
  return out;
}

template <typename T>
bool SetValues(CompiledShader* cs, int32_t uniform, const T* data, size_t count) {
  // A conversion is needed only when the uniform's kind differs from T. The converted vector is a
  // temporary that lives until the call has returned, so its data() stays valid throughout. Both
  // kinds take 4 bytes, hence count * 4.
  if constexpr (std::is_same_v<T, float>) {
    if (IntUniform(cs, uniform)) return SetShaderUniformData(cs, uniform, Converted<int32_t>(data, count).data(), count * 4);
  } else {
    if (FloatUniform(cs, uniform)) return SetShaderUniformData(cs, uniform, Converted<float>(data, count).data(), count * 4);
  }
  return SetShaderUniformData(cs, uniform, data, count * 4);
}

template <typename T>
bool SetArray(int32_t uniform, int32_t count, const T* data, const char* message) {
  CompiledShader* cs = CurrentCompiled(uniform);
  if (cs == nullptr || count < 0) return false;
  const CompiledShader::UniformEntry& u = cs->uniforms[static_cast<size_t>(uniform)];
  // The limit is in components, computed in 64 bits: an array of four three-component vectors
  // takes 12 values, and a count of 13 raises the error. A uniform that is no array has 0 elements
  // and counts as one.
  if (int64_t{count} > int64_t{u.rows} * u.columns * std::max<int64_t>(u.elements, 1)) Error_Raise("%s", message);
  return SetValues(cs, uniform, data, static_cast<size_t>(count));
}

}  // namespace

bool SetShaderUniformF(int32_t uniform, int32_t count, const float values[4]) {
  CompiledShader* cs = CurrentCompiled(uniform);
  if (cs == nullptr) return false;
  // A count outside 1 to 4 is pulled into range, so 0 still sets one value. `values` must hold at
  // least that many.
  count = std::clamp(count, 1, 4);
  float v[4];
  for (int32_t i = 0; i < count; ++i) v[i] = values[i];
  return SetValues(cs, uniform, v, static_cast<size_t>(count));
}

bool SetShaderUniformI(int32_t uniform, int32_t count, const int32_t values[4]) {
  CompiledShader* cs = CurrentCompiled(uniform);
  if (cs == nullptr) return false;
  count = std::clamp(count, 1, 4);
  // Components of the uniform beyond count keep their former values, since just count * 4 bytes
  // are written.
  return SetValues(cs, uniform, values, static_cast<size_t>(count));
}

bool SetShaderUniformFArray(int32_t uniform, int32_t count, const float* data) {
  return SetArray(uniform, count, data, "shader_set_uniform_f_array: Array too large for shader");
}

bool SetShaderUniformIArray(int32_t uniform, int32_t count, const int32_t* data) {
  return SetArray(uniform, count, data, "shader_set_uniform_i_array: Array too large for shader");
}

bool SetShaderUniformMatrices(int32_t uniform, int32_t count, const float* data) {
  CompiledShader* cs = CurrentCompiled(uniform);
  if (cs == nullptr || count < 0) return false;
  // 64 bytes a matrix. The size is judged in SetShaderUniformData, so too many matrices raise no
  // error here, unlike in SetArray.
  return SetShaderUniformData(cs, uniform, data, static_cast<size_t>(count) * 64);
}

pal::GpuInputLayout GetInputLayout(uint32_t format, LayoutCache* cache, const CompiledShader::InputEntry* inputs,
                                   int32_t input_count, pal::GpuShader vertex_shader) {
  // The layout used last is tried first, which spares the search when draws repeat a format. The
  // key is the format alone, so a cache must serve a single vertex shader.
  if (cache->last >= 0 && cache->entries[static_cast<size_t>(cache->last)].format == format)
    return cache->entries[static_cast<size_t>(cache->last)].layout;
  for (size_t i = 0; i < cache->entries.size(); ++i) {
    if (cache->entries[i].format == format) {
      cache->last = static_cast<int32_t>(i);
      return cache->entries[i].layout;
    }
  }
  // This refusal is not stored in the cache, so a later call with a device tries again.
  if (inputs == nullptr || input_count <= 0 || !vertex_shader || !HasDevice()) return {};
  using S = pal::GpuSemantic;
  using T = pal::GpuVertexType;
  std::vector<pal::GpuInputElement> elements;
  // Bit 0x1000000 marks a format to be looked up; other values are the vertex sizes 16, 24 and 36
  // handled below. An unknown format yields no elements and so an empty layout.
  VertexFormat* game = (format & 0x1000000u) != 0 ? VertexFormat_Find(format) : nullptr;
  for (int32_t i = 0; i < input_count; ++i) {
    const int32_t code = inputs[i].semantic;
    const uint32_t index = inputs[i].index;
    if (game != nullptr) {
      // An input the format doesn't provide adds no element; semantic and index must both match.
      for (const pal::GpuInputElement& e : game->input_elements) {
        if (static_cast<int32_t>(e.semantic) == code && e.semantic_index == index) {
          elements.push_back(e);
          break;
        }
      }
    } else if (format == 16) {
      // The offsets add up to the format number: 12 bytes of position and 4 of colour make 16. In
      // these fixed formats the input's index is passed on without a check, so two texture
      // coordinate inputs read the same bytes.
      if (code == 1) elements.push_back({S::kPosition, index, T::kFloat3, 0});
      if (code == 2) elements.push_back({S::kColour, index, T::kUNorm4x8, 12});
    } else if (format == 24) {
      if (code == 1) elements.push_back({S::kPosition, index, T::kFloat3, 12});
      if (code == 2) elements.push_back({S::kColour, index, T::kUNorm4x8, 8});
      if (code == 4) elements.push_back({S::kTexCoord, index, T::kFloat2, 0});
    } else if (format == 36) {
      // Position 12, normal 12, colour 4 and texture coordinates 8 make 36 bytes.
      if (code == 1) elements.push_back({S::kPosition, index, T::kFloat3, 0});
      if (code == 3) elements.push_back({S::kNormal, index, T::kFloat3, 12});
      if (code == 2) elements.push_back({S::kColour, index, T::kUNorm4x8, 24});
      if (code == 4) elements.push_back({S::kTexCoord, index, T::kFloat2, 28});
    }
  }
  LayoutCache::Entry entry;
  entry.format = format;
  if (!elements.empty()) {
    entry.layout = GpuDevice()->CreateInputLayout(elements.data(), static_cast<int32_t>(elements.size()), vertex_shader);
    if (!entry.layout)
      DebugOutputConsole.Output("Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
  }
  // An empty layout is stored as well, so a mismatch is reported once and not at every draw. It
  // stays until ReleaseDeviceObjectsOf resets the cache.
  cache->entries.push_back(entry);
  cache->last = static_cast<int32_t>(cache->entries.size()) - 1;
  return entry.layout;
}

// The entries stay in the table, so native indices remain valid and RecreateCompiledShader can
// fill them again.
void ReleaseCompiledShaders() {
  for (CompiledShader* cs : s_shaders) ReleaseDeviceObjectsOf(cs);
}

// Buffer contents survive in the CPU copies. The result of the rebuild is not passed on: after a
// failure the uniform and sampler lists stay empty, and lookups return -1.
void RecreateCompiledShader(CompiledShader* cs) {
  if (cs == nullptr) return;
  ReleaseDeviceObjectsOf(cs);
  MakeDeviceObjects(cs);
}

// Native indices held elsewhere are not reset. They find nothing until new shaders are made, which
// are numbered from 0 again.
void DestroyCompiledShaders() {
  for (CompiledShader* cs : s_shaders) {
    ReleaseDeviceObjectsOf(cs);
    delete cs;
  }
  s_shaders.clear();
}

namespace internal {
void ResetShaderTable() { DestroyCompiledShaders(); }
}  // namespace internal

}  // namespace Graphics
