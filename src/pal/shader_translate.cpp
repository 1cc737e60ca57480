// The container is read only to check its framing and to take the vertex
// input signature; vkd3d-shader makes the SPIR-V and SPIRV-Cross the GLSL.
#include "pal/shader_translate.h"

#include <spirv_cross_c.h>
#include <strings.h>
#include <vkd3d_shader.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "pal/gpu_gl.h"
#include "pal/system_library.h"

namespace pal {
namespace {

// The translators are opened at the first compiled shader (see
// system_library.h): SPIRV-Cross brings the shared C++ runtime with it, whose
// loading and binding were a good part of every start.
// clang-format off
#define PAL_VKD3D_ENTRIES(X) \
  X(vkd3d_shader_compile) \
  X(vkd3d_shader_free_messages) \
  X(vkd3d_shader_free_scan_descriptor_info) \
  X(vkd3d_shader_free_shader_code) \
  X(vkd3d_shader_scan)
// Each name listed here becomes a member of the table below, so an entry point must be added to
// the list before it can be called through SpirvCross().
#define PAL_SPIRV_CROSS_ENTRIES(X) \
  X(spvc_compiler_compile) \
  X(spvc_compiler_create_compiler_options) \
  X(spvc_compiler_create_shader_resources) \
  X(spvc_compiler_get_decoration) \
  X(spvc_compiler_install_compiler_options) \
  X(spvc_compiler_options_set_bool) \
  X(spvc_compiler_options_set_uint) \
  X(spvc_compiler_set_decoration) \
  X(spvc_context_create) \
  X(spvc_context_create_compiler) \
  X(spvc_context_destroy) \
  X(spvc_context_get_last_error_string) \
  X(spvc_context_parse_spirv) \
  X(spvc_resources_get_resource_list_for_type)
// clang-format on

struct Vkd3dEntries {
  PAL_VKD3D_ENTRIES(PAL_SYSTEM_ENTRY)
};

struct SpirvCrossEntries {
  PAL_SPIRV_CROSS_ENTRIES(PAL_SYSTEM_ENTRY)
};

// The static is filled on the first call and shared afterwards. A container that fails its framing
// checks never gets this far, so it opens neither library.
const Vkd3dEntries& Vkd3d() {
  static const Vkd3dEntries table = PAL_SYSTEM_LOAD(Vkd3dEntries, PAL_VKD3D_ENTRIES, "libvkd3d-shader.so.1");
  return table;
}

const SpirvCrossEntries& SpirvCross() {
  static const SpirvCrossEntries table =
      PAL_SYSTEM_LOAD(SpirvCrossEntries, PAL_SPIRV_CROSS_ENTRIES, "libspirv-cross-c-shared.so.0");
  return table;
}

// Registers at or above these limits are refused in ToSpirv: t7 is accepted, t8 is not.
constexpr uint32_t kTextureUnits = 8;   // SetTexture's stages
constexpr uint32_t kBufferSlots = 4;    // SetConstantBuffer's slots per stage
// Both stages share one range of uniform block bindings, so the pixel stage starts after the
// vertex stage's four slots: cb2 is binding 2 for a vertex shader and 6 for a pixel shader.
constexpr uint32_t kPixelBufferBase = 4;

// Copies the bytes because p need not be aligned for a 32-bit read. The caller must have checked
// that four bytes are there.
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A view into the caller's bytes, not a copy; it is valid only as long as they are. Null data
// means the chunk was not found.
struct Chunk {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

struct Container {
  Chunk input_signature;  // ISGN
  Chunk program;          // SHDR or SHEX
};

// Checks the header and every chunk's place; false with the reason.
bool ReadContainer(const uint8_t* data, size_t size, Container* out, std::string* error) {
  // The fixed header is 32 bytes, with the container's total size at offset 24 and the chunk count
  // at 28, so both can be read once this passes.
  if (size < 32 || std::memcmp(data, "DXBC", 4) != 0) {
    *error = "not a compiled shader container";
    return false;
  }
  const uint32_t total = U32(data + 24), count = U32(data + 28);
  if (total > size || total < 32) {
    *error = "compiled shader container: its size runs past the data";
    return false;
  }
  // Dividing the space left avoids the overflow that multiplying the count could cause. A total of
  // 44 leaves 12 bytes, room for at most three chunk offsets.
  if (count > (total - 32) / 4) {
    *error = "compiled shader container: its chunk table runs past the data";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = U32(data + 32 + 4 * i);
    // The order matters, because the subtractions are unsigned and would wrap. The offset must lie
    // inside the total, then the 8-byte chunk header must fit, and only then is the chunk's size
    // read. With a total of 100 and a chunk at 80, its data may take up to 12 bytes.
    if (at > total || total - at < 8 || U32(data + at + 4) > total - at - 8) {
      *error = "compiled shader container: a chunk runs past the data";
      return false;
    }
    const Chunk chunk{data + at + 8, U32(data + at + 4)};
    // When a tag occurs twice, the later chunk replaces the earlier one. Chunks with other tags
    // are passed over, though their place has still been checked.
    if (std::memcmp(data + at, "ISGN", 4) == 0) out->input_signature = chunk;
    if (std::memcmp(data + at, "SHDR", 4) == 0 || std::memcmp(data + at, "SHEX", 4) == 0) out->program = chunk;
  }
  // The program must hold at least its first two words; TranslateDxbc reads the first without
  // checking again.
  if (out->program.data == nullptr || out->program.size < 8) {
    *error = "compiled shader container: no program chunk";
    return false;
  }
  return true;
}

// The register -> attribute location pairs of the vertex input signature.
struct InputLocation {
  uint32_t reg;
  int location;
};

// The position in the table gives the enum value, counted from 1: COLOR at index 1 becomes the
// value 2. The order must therefore match GpuSemantic. Names compare without regard to case.
GpuSemantic SemanticOf(const char* name) {
  static const char* const kNames[] = {"POSITION", "COLOR", "NORMAL", "TEXCOORD", "BLENDWEIGHT", "BLENDINDICES",
                                       "PSIZE", "TANGENT", "BINORMAL", "TESSFACTOR", "POSITIONT", "FOG"};
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
    if (strcasecmp(name, kNames[i]) == 0) return static_cast<GpuSemantic>(i + 1);
  return GpuSemantic::kTexCoord;  // any other name reads as a texture coordinate
}

// Fills *out with one entry per ordinary vertex input; ToGlsl later looks these up by register.
// Entries may already have been added when it fails.
bool InputLocations(const Chunk& sig, std::vector<InputLocation>* out, std::string* error) {
  const auto bad = [&](const char* what) {
    *error = std::string("compiled shader input signature: ") + what;
    return false;
  };
  if (sig.data == nullptr) return bad("missing");
  if (sig.size < 8) return bad("too short");
  const uint32_t count = U32(sig.data), first = U32(sig.data + 4);
  // Elements are 24 bytes each and start at an offset counted from the chunk's data. In a 56-byte
  // chunk with the first element at 8, 48 bytes remain, so a count of 2 passes and 3 fails.
  if (first > sig.size || count > (sig.size - first) / 24) return bad("its elements run past the chunk");
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = sig.data + first + 24 * i;
    const uint32_t name_at = U32(e), index = U32(e + 4), system_value = U32(e + 8), reg = U32(e + 16);
    // Finding the terminator inside the chunk is what lets SemanticOf compare the name as a C
    // string without reading past the end.
    if (name_at >= sig.size || std::memchr(sig.data + name_at, 0, sig.size - name_at) == nullptr)
      return bad("a name runs past the chunk");
    if (system_value != 0) continue;  // vertex and instance numbers are no attributes
    // ToGlsl finds a location by register alone, so a second entry for the same register would
    // make that lookup ambiguous. System values were skipped above and do not count here.
    for (const InputLocation& seen : *out)
      if (seen.reg == reg) return bad("two inputs share one register");
    const char* name = reinterpret_cast<const char*>(sig.data + name_at);
    out->push_back({reg, GlAttributeLocation(SemanticOf(name), index)});
  }
  return true;
}

// The reason of a failed vkd3d-shader call, with its messages.
std::string Reason(const char* what, char* messages) {
  // The messages may be null or empty, and then only the fixed text is returned. Trailing newlines
  // are removed so the reason can stand in a single line.
  std::string text = what;
  if (messages != nullptr && messages[0] != '\0') text += std::string(": ") + messages;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The bytecode as SPIR-V for OpenGL 4.5, with the device's bindings. The
// program's declarations are scanned first: a combined sampler is made for
// each pair of a declared texture and a declared sampler (and for loads
// without a sampler), as the SPIR-V writer declares every pair it is given.
bool ToSpirv(GpuShaderStage stage, const uint8_t* code, size_t size, std::vector<uint32_t>* spirv, std::string* error) {
  const bool pixel = stage == GpuShaderStage::kPixel;
  vkd3d_shader_compile_info info{};
  info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
  info.source = {code, size};
  info.source_type = VKD3D_SHADER_SOURCE_DXBC_TPF;
  info.target_type = VKD3D_SHADER_TARGET_SPIRV_BINARY;
  info.log_level = VKD3D_SHADER_LOG_ERROR;
  info.source_name = pixel ? "pixel shader" : "vertex shader";

  vkd3d_shader_scan_descriptor_info scan{};
  scan.type = VKD3D_SHADER_STRUCTURE_TYPE_SCAN_DESCRIPTOR_INFO;
  // The scan writes its descriptors into this chained structure. The same info is used again for
  // the compile, where next is pointed at the target description instead.
  info.next = &scan;
  char* messages = nullptr;
  if (Vkd3d().vkd3d_shader_scan(&info, &messages) < 0) {
    *error = Reason("compiled shader not translatable", messages);
    Vkd3d().vkd3d_shader_free_messages(messages);
    return false;
  }
  Vkd3d().vkd3d_shader_free_messages(messages);
  // The scan's text has been freed; clearing the pointer keeps it from being freed again after the
  // compile.
  messages = nullptr;
  std::vector<uint32_t> textures, samplers{VKD3D_SHADER_DUMMY_SAMPLER_INDEX};
  std::vector<vkd3d_shader_resource_binding> bindings;
  const vkd3d_shader_visibility visibility = pixel ? VKD3D_SHADER_VISIBILITY_PIXEL : VKD3D_SHADER_VISIBILITY_VERTEX;
  std::string refused;
  // Sorts the descriptors into buffer bindings, textures and samplers. The first one the device
  // cannot bind is remembered by kind and register, and the loop runs on so the scan result is
  // released in one place.
  for (unsigned i = 0; i < scan.descriptor_count; ++i) {
    const vkd3d_shader_descriptor_info& d = scan.descriptors[i];
    const uint32_t reg = d.register_index;
    // A count other than 1 is a register array, which is refused like a slot out of range.
    if (d.type == VKD3D_SHADER_DESCRIPTOR_TYPE_CBV && reg < kBufferSlots && d.count == 1) {
      vkd3d_shader_resource_binding b{};
      b.type = VKD3D_SHADER_DESCRIPTOR_TYPE_CBV;
      b.register_index = reg;
      b.shader_visibility = visibility;
      b.flags = VKD3D_SHADER_BINDING_FLAG_BUFFER;
      b.binding = {0, reg + (pixel ? kPixelBufferBase : 0), 1};
      bindings.push_back(b);
    } else if (d.type == VKD3D_SHADER_DESCRIPTOR_TYPE_SRV && reg < kTextureUnits && d.count == 1 &&
               d.resource_type != VKD3D_SHADER_RESOURCE_BUFFER) {
      textures.push_back(reg);
    } else if (d.type == VKD3D_SHADER_DESCRIPTOR_TYPE_SAMPLER && reg < kTextureUnits && d.count == 1) {
      samplers.push_back(reg);
    } else if (refused.empty()) {
      refused = d.type == VKD3D_SHADER_DESCRIPTOR_TYPE_CBV       ? "constant buffer"
                : d.type == VKD3D_SHADER_DESCRIPTOR_TYPE_SRV     ? "texture"
                : d.type == VKD3D_SHADER_DESCRIPTOR_TYPE_SAMPLER ? "sampler"
                                                                 : "unordered access view";
      refused += " register " + std::to_string(reg);
    }
  }
  // Released before the refusal is tested, so both outcomes free it. Nothing after this may use
  // scan.descriptors; the registers needed have been copied.
  Vkd3d().vkd3d_shader_free_scan_descriptor_info(&scan);
  if (!refused.empty()) {
    *error = "compiled shader not translatable: the device has no binding for its " + refused;
    return false;
  }
  // With textures t0 and t2 and sampler s1 this makes four pairs: each texture with the dummy
  // sampler and with s1. Both pairs of t2 get binding 2, since the unit follows the texture's
  // register alone.
  std::vector<vkd3d_shader_combined_resource_sampler> combined;
  for (uint32_t t : textures) {
    for (uint32_t s : samplers) {
      vkd3d_shader_combined_resource_sampler c{};
      c.resource_index = t;
      c.sampler_index = s;
      c.shader_visibility = visibility;
      c.flags = VKD3D_SHADER_BINDING_FLAG_IMAGE;
      c.binding = {0, t, 1};
      combined.push_back(c);
    }
  }
  vkd3d_shader_interface_info interface{};
  interface.type = VKD3D_SHADER_STRUCTURE_TYPE_INTERFACE_INFO;
  // The structures hold bare pointers into these vectors, which must stay alive and unchanged
  // until the compile returns.
  interface.bindings = bindings.data();
  interface.binding_count = static_cast<unsigned>(bindings.size());
  interface.combined_samplers = combined.data();
  interface.combined_sampler_count = static_cast<unsigned>(combined.size());

  vkd3d_shader_spirv_target_info target{};
  target.type = VKD3D_SHADER_STRUCTURE_TYPE_SPIRV_TARGET_INFO;
  target.next = &interface;
  target.environment = VKD3D_SHADER_SPIRV_ENVIRONMENT_OPENGL_4_5;
  info.next = &target;

  // Zeroed because it is handed to the free call below even when the compile fails.
  vkd3d_shader_code out{};
  const int result = Vkd3d().vkd3d_shader_compile(&info, &out, &messages);
  if (result < 0) *error = Reason("compiled shader not translatable", messages);
  Vkd3d().vkd3d_shader_free_messages(messages);
  if (result >= 0) {
    // The size is in bytes and SPIR-V is made of 32-bit words. The words are copied so the
    // library's own block can be released.
    const size_t words = out.size / 4;
    spirv->assign(static_cast<const uint32_t*>(out.code), static_cast<const uint32_t*>(out.code) + words);
  }
  Vkd3d().vkd3d_shader_free_shader_code(&out);
  return result >= 0;
}

// GLSL 4.50 core of the SPIR-V; vertex inputs moved to their attribute locations.
bool ToGlsl(const std::vector<uint32_t>& spirv, const std::vector<InputLocation>* inputs, std::string* glsl,
            std::string* error) {
  // The context owns the objects made from it below, so destroying it once at the end releases
  // them all.
  spvc_context context = nullptr;
  if (SpirvCross().spvc_context_create(&context) != SPVC_SUCCESS) {
    *error = "compiled shader not translatable: no translator context";
    return false;
  }
  bool ok = false;
  spvc_parsed_ir ir = nullptr;
  spvc_compiler compiler = nullptr;
  spvc_compiler_options options = nullptr;
  const char* source = nullptr;
  // The loop body runs once; a break is the way to the shared error text and cleanup below.
  do {
    if (SpirvCross().spvc_context_parse_spirv(context, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS) break;
    // The compiler takes over the parsed module, so ir must not be used for anything else
    // afterwards.
    if (SpirvCross().spvc_context_create_compiler(context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) !=
        SPVC_SUCCESS)
      break;
    if (SpirvCross().spvc_compiler_create_compiler_options(compiler, &options) != SPVC_SUCCESS) break;
    SpirvCross().spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 450);
    SpirvCross().spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    SpirvCross().spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_VULKAN_SEMANTICS, SPVC_FALSE);
    // Each stage is a program of its own in the device's pipeline.
    SpirvCross().spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_SEPARATE_SHADER_OBJECTS, SPVC_TRUE);
    // Clip space as the bytecode has it (see the header).
    SpirvCross().spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_FLIP_VERTEX_Y, SPVC_FALSE);
    SpirvCross().spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_FIXUP_DEPTH_CONVENTION, SPVC_FALSE);
    // The options have no effect until installed, so this must come before the compile.
    if (SpirvCross().spvc_compiler_install_compiler_options(compiler, options) != SPVC_SUCCESS) break;
    // Null for the pixel stage, whose inputs keep their register numbers as locations.
    if (inputs != nullptr) {
      spvc_resources resources = nullptr;
      if (SpirvCross().spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS) break;
      const spvc_reflected_resource* list = nullptr;
      size_t count = 0;
      if (SpirvCross().spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_STAGE_INPUT, &list, &count) !=
          SPVC_SUCCESS)
        break;
      bool mapped = true;
      for (size_t i = 0; i < count; ++i) {
        // At this point the location is still the bytecode's register number. Each input is read
        // and rewritten by its own id, so a new location cannot be mistaken for the register of a
        // later input.
        const unsigned reg = SpirvCross().spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationLocation);
        const InputLocation* found = nullptr;
        for (const InputLocation& in : *inputs)
          if (in.reg == reg) found = &in;
        if (found == nullptr) {
          *error = "compiled shader not translatable: input register " + std::to_string(reg) + " has no signature";
          // The break below leaves only the loop over the inputs; this flag carries the failure
          // out to the enclosing block.
          mapped = false;
          break;
        }
        SpirvCross().spvc_compiler_set_decoration(compiler, list[i].id, SpvDecorationLocation, static_cast<unsigned>(found->location));
      }
      if (!mapped) break;
    }
    // The text belongs to the context and is copied into *glsl before the context goes.
    if (SpirvCross().spvc_compiler_compile(compiler, &source) != SPVC_SUCCESS) break;
    *glsl = source;
    ok = true;
  } while (false);
  // Keeps a more exact reason set above, which relies on *error being empty on entry. The
  // library's text must be read before the context is destroyed.
  if (!ok && error->empty())
    *error = std::string("compiled shader not translatable: ") + SpirvCross().spvc_context_get_last_error_string(context);
  SpirvCross().spvc_context_destroy(context);
  return ok;
}

}  // namespace

// Looks at the tag alone, so true does not promise that TranslateDxbc will accept the bytes.
bool IsDxbcContainer(const void* code, size_t size) {
  return code != nullptr && size >= 4 && std::memcmp(code, "DXBC", 4) == 0;
}

// Each step runs only if the ones before it succeeded. *glsl is cleared first and written only by
// a successful last step, so it is empty after a failure. The reason is gathered locally because
// error may be null.
bool TranslateDxbc(GpuShaderStage stage, const void* code, size_t size, std::string* glsl, std::string* error) {
  std::string reason;
  glsl->clear();
  const auto* data = static_cast<const uint8_t*>(code);
  Container container;
  bool ok = code != nullptr && ReadContainer(data, size, &container, &reason);
  if (code == nullptr) reason = "not a compiled shader container";
  if (ok) {
    // The program's version word names its stage: 0 pixel, 1 vertex.
    const uint32_t kind = U32(container.program.data) >> 16;
    // The upper half of the word is the stage: 0x00010040 gives 1, a vertex program. A value other
    // than 0 or 1 matches neither stage and is refused.
    if (kind != (stage == GpuShaderStage::kPixel ? 0u : 1u)) {
      reason = stage == GpuShaderStage::kPixel ? "compiled shader is not a pixel shader"
                                               : "compiled shader is not a vertex shader";
      ok = false;
    }
  }
  std::vector<InputLocation> inputs;
  // A pixel shader may come without an input signature; for a vertex shader a missing one is an
  // error.
  if (ok && stage == GpuShaderStage::kVertex) ok = InputLocations(container.input_signature, &inputs, &reason);
  std::vector<uint32_t> spirv;
  // Passes the container's own stated size, already checked against the data, so bytes after its
  // end are left out.
  if (ok) ok = ToSpirv(stage, data, U32(data + 24), &spirv, &reason);
  if (ok) ok = ToGlsl(spirv, stage == GpuShaderStage::kVertex ? &inputs : nullptr, glsl, &reason);
  if (!ok && error != nullptr) *error = reason;
  return ok;
}

}  // namespace pal
