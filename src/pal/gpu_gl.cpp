// The OpenGL 4.5 core device (entry points through libepoxy).
//
// glClipControl(upper-left, zero-to-one) keeps the back end's matrices and
// row order: in every render target row 0 is the top row, uploads and
// read-backs move rows as stored, and texture coordinate v = 0 is row 0.
// Only a window's default framebuffer is drawn with the lower-left origin,
// which turns the picture the right way up on screen. The back buffer of a
// device without a window is an off-screen target like any other.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "pal/epoxy_gl_calls.h"
#include "pal/gl_context.h"
#include "pal/gpu_gl.h"
#include "pal/shader_translate.h"

namespace pal {

// Carries out the device interface with GL calls and hands out numbered handles that look up GL
// objects or state descriptions in maps. A creator function makes the device and returns it once
// Init has succeeded. Set calls go to GL, are kept as shadow state, or both; Draw, the clears and
// the origin switch read the shadows back. Clears of bound colour targets and of depth buffers are
// noted first and carried out when a later call needs them. The attribute numbering here joins
// linked programs to vertex layouts, so both sides must use it.
int GlAttributeLocation(GpuSemantic semantic, uint32_t index) {
  switch (semantic) {
    case GpuSemantic::kPosition: return index == 0 ? 0 : 12 + static_cast<int>(index);
    case GpuSemantic::kColour: return index == 0 ? 1 : 13;
    case GpuSemantic::kNormal: return 2;
    // Texture coordinate 2 gets location 3 + 2 = 5. The clamp sends index 7 and above to 10, so
    // the set stays within 3..10 and clear of the 11 used for the remaining semantics.
    case GpuSemantic::kTexCoord: return 3 + static_cast<int>(std::min(index, 7u));
    default: return 11;
  }
}

namespace {

// The GL names of one texel format: how it is stored, and the layout and component type of the
// data passed in and out. An internal of 0 marks an unsupported format, and callers test that
// field before they use the rest.
struct GlFormat {
  GLenum internal = 0, format = 0, type = 0;
  bool compressed = false;
};

GlFormat FormatOf(GpuFormat f) {
  switch (f) {
    case GpuFormat::kRGBA8: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case GpuFormat::kR16F: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    case GpuFormat::kR32F: return {GL_R32F, GL_RED, GL_FLOAT};
    // Blue in bits 0-3 up to alpha in bits 12-15: GL's BGRA order of the
    // reversed 4-4-4-4 packing reads and writes the words as they are.
    case GpuFormat::kBGRA4: return {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV};
    case GpuFormat::kR8: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case GpuFormat::kRG8: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    case GpuFormat::kRGBA16F: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case GpuFormat::kRGBA32F: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    // Block formats leave format and type at 0, because compressed uploads name the internal
    // format and a byte count instead.
    case GpuFormat::kBC1: return {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, true};
    case GpuFormat::kBC2: return {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, true};
    case GpuFormat::kBC3: return {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, true};
    default: return {};
  }
}

// Translates by name rather than by number, since the two numberings differ. The constant factors
// at the end read the colour that SetBlendState passes to glBlendColor.
GLenum BlendFactor(GpuBlend b) {
  switch (b) {
    case GpuBlend::kZero: return GL_ZERO;
    case GpuBlend::kOne: return GL_ONE;
    case GpuBlend::kSrcColour: return GL_SRC_COLOR;
    case GpuBlend::kInvSrcColour: return GL_ONE_MINUS_SRC_COLOR;
    case GpuBlend::kSrcAlpha: return GL_SRC_ALPHA;
    case GpuBlend::kInvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case GpuBlend::kDestAlpha: return GL_DST_ALPHA;
    case GpuBlend::kInvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case GpuBlend::kDestColour: return GL_DST_COLOR;
    case GpuBlend::kInvDestColour: return GL_ONE_MINUS_DST_COLOR;
    case GpuBlend::kSrcAlphaSat: return GL_SRC_ALPHA_SATURATE;
    case GpuBlend::kBlendFactor: return GL_CONSTANT_COLOR;
    case GpuBlend::kInvBlendFactor: return GL_ONE_MINUS_CONSTANT_COLOR;
  }
  // Reached only by a number cast into the enum that matches no enumerator; that side of the blend
  // then contributes nothing.
  return GL_ZERO;
}

GLenum Compare(GpuCompare c) {
  switch (c) {
    case GpuCompare::kNever: return GL_NEVER;
    case GpuCompare::kLess: return GL_LESS;
    case GpuCompare::kEqual: return GL_EQUAL;
    case GpuCompare::kLessEqual: return GL_LEQUAL;
    case GpuCompare::kGreater: return GL_GREATER;
    case GpuCompare::kNotEqual: return GL_NOTEQUAL;
    case GpuCompare::kGreaterEqual: return GL_GEQUAL;
    case GpuCompare::kAlways: return GL_ALWAYS;
  }
  return GL_ALWAYS;
}

// The plain GL names are the saturating ones: kIncrSat is GL_INCR, which holds 255 at 255, while
// kIncr is GL_INCR_WRAP, which takes 255 to 0. The decrements differ in the same way at 0.
GLenum StencilOp(GpuStencilOp o) {
  switch (o) {
    case GpuStencilOp::kKeep: return GL_KEEP;
    case GpuStencilOp::kZero: return GL_ZERO;
    case GpuStencilOp::kReplace: return GL_REPLACE;
    case GpuStencilOp::kIncrSat: return GL_INCR;
    case GpuStencilOp::kDecrSat: return GL_DECR;
    case GpuStencilOp::kInvert: return GL_INVERT;
    case GpuStencilOp::kIncr: return GL_INCR_WRAP;
    case GpuStencilOp::kDecr: return GL_DECR_WRAP;
  }
  return GL_KEEP;
}

// The GL objects behind one texture handle. For a multisampled target, drawing goes to ms_colour
// and sampling reads texture, which shows new drawing only after ResolveTexture. The names are
// plain numbers, so copying or erasing the struct frees nothing; DeleteTexture must run first.
struct Texture {
  GpuTextureDesc desc;
  GlFormat format;
  GLuint texture = 0;
  GLuint ms_colour = 0;  // multisampled render targets: the buffer drawn into
  GLuint depth = 0;      // DEPTH24_STENCIL8 renderbuffer (multisampled like the colour)
  // A clear of the colour of a bound target not carried out yet, and its
  // value.
  bool colour_clear_pending = false;
  // Copied at the clear call, so the caller's array need not outlive it, and a second clear
  // overwrites the first.
  float clear_rgba[4] = {0, 0, 0, 0};
  // A clear of the depth-stencil buffer not carried out yet, and its values.
  bool depth_clear_pending = false;
  float clear_depth = 1.0f;
  uint8_t clear_stencil = 0;
};

// size and dynamic repeat what the GL storage was made with, so updates and mappings can be
// refused before GL sees them. mapped follows GL's own map state and guards against a second map
// and a stray unmap.
struct Buffer {
  GLuint buffer = 0;
  size_t size = 0;
  bool dynamic = false;
  bool mapped = false;
};

// linked decides how SetShaders uses the program: a linked one replaces the whole pipeline, a
// single-stage one is plugged into pipeline_. It also gates SetProgramUniform.
struct Shader {
  GpuShaderStage stage = GpuShaderStage::kVertex;
  GLuint program = 0;  // a separable program of the one stage, or a linked game program
  bool linked = false; // a game program of both stages (CreateProgram)
};

// The rows, columns and kind of a uniform's GL type; false for samplers and
// types the back end does not set.
bool UniformShape(GLenum type, GpuProgramUniform* u) {
  struct Shape { GLenum type; GpuUniformBase base; int rows, columns; };
  // Vectors count as one row of n columns, so a vec3 is 1 x 3 and SetProgramUniform can pick its
  // call from columns alone. Booleans are listed as ints because GL accepts integer values for
  // them.
  static const Shape kShapes[] = {
      {GL_FLOAT, GpuUniformBase::kFloat, 1, 1}, {GL_FLOAT_VEC2, GpuUniformBase::kFloat, 1, 2},
      {GL_FLOAT_VEC3, GpuUniformBase::kFloat, 1, 3}, {GL_FLOAT_VEC4, GpuUniformBase::kFloat, 1, 4},
      {GL_INT, GpuUniformBase::kInt, 1, 1}, {GL_INT_VEC2, GpuUniformBase::kInt, 1, 2},
      {GL_INT_VEC3, GpuUniformBase::kInt, 1, 3}, {GL_INT_VEC4, GpuUniformBase::kInt, 1, 4},
      {GL_BOOL, GpuUniformBase::kInt, 1, 1}, {GL_BOOL_VEC2, GpuUniformBase::kInt, 1, 2},
      {GL_BOOL_VEC3, GpuUniformBase::kInt, 1, 3}, {GL_BOOL_VEC4, GpuUniformBase::kInt, 1, 4},
      {GL_FLOAT_MAT2, GpuUniformBase::kMatrix, 2, 2}, {GL_FLOAT_MAT3, GpuUniformBase::kMatrix, 3, 3},
      {GL_FLOAT_MAT4, GpuUniformBase::kMatrix, 4, 4},
  };
  for (const Shape& shape : kShapes) {
    if (shape.type != type) continue;
    u->base = shape.base;
    u->rows = shape.rows;
    u->columns = shape.columns;
    return true;
  }
  return false;
}

// Tells CreateProgram which uniforms get a texture stage. A sampler type outside this list is not
// in UniformShape's table either, so such a uniform is left out of the program's info.
bool IsSamplerType(GLenum type) {
  switch (type) {
    case GL_SAMPLER_2D: case GL_SAMPLER_3D: case GL_SAMPLER_CUBE: case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_2D_ARRAY: case GL_INT_SAMPLER_2D: case GL_UNSIGNED_INT_SAMPLER_2D:
      return true;
    default:
      return false;
  }
}

// Compiles one stage; 0 with the compiler's text in *log on failure.
GLuint CompileStage(GLenum kind, const char* text, std::string* log) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // GL's length counts the terminating zero and can be 0, so the buffer holds at least one byte;
  // going through c_str() then cuts the text at its terminator.
  std::string text_log(static_cast<size_t>(std::max(length, 1)), '\0');
  glGetShaderInfoLog(shader, length, nullptr, text_log.data());
  *log = text_log.c_str();
  glDeleteShader(shader);
  return 0;
}

// A vertex array object holding the attribute formats. CreateInputLayout attaches no vertex buffer
// to it; Draw does that.
struct Layout {
  GLuint vao = 0;
};

// Keeps GL in step with shadow copies of the blend, depth, raster, viewport, scissor and target
// state. The shadows matter because clears and copies switch off the scissor test or open the
// write masks and then restore them from the shadow, and because a change of target alters how
// viewport and scissor map to GL. Calls need the device's context current on the calling thread,
// which Init and BeginFrame see to.
class GlGpuDevice final : public GpuDevice {
 public:
  // Takes either a borrowed context or an owned one, and the owned one wins. owned_ is declared
  // before context_, so it is already initialised when context_ reads it.
  GlGpuDevice(GlContext* context, std::unique_ptr<GlContext> owned)
      : owned_(std::move(owned)), context_(owned_ != nullptr ? owned_.get() : context) {}

  bool Init() {
    // The order matters: the context has to be current before its version can be asked for.
    // epoxy_gl_version gives 45 for GL 4.5.
    if (context_ == nullptr || !context_->MakeCurrent() || epoxy_gl_version() < 45) return false;
    // Matches the starting value of lower_left_, so SetOrigin knows the real state from its first
    // call.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Rows are tightly packed. A kR8 row three texels wide takes 3 bytes, where GL's default
    // alignment of 4 would step 4 bytes and shear the picture.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // A bound pipeline takes effect only while no program is in use, which is the switch
    // SetShaders relies on.
    glCreateProgramPipelines(1, &pipeline_);
    glBindProgramPipeline(pipeline_);
    // draw_fbo_ carries the targets being drawn into. The scratch pair serves copies, resolves and
    // clears of unbound targets, so these need not disturb the drawing binding.
    glCreateFramebuffers(1, &draw_fbo_);
    glCreateFramebuffers(1, &scratch_fbo_[0]);
    glCreateFramebuffers(1, &scratch_fbo_[1]);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size_);
    glGetIntegerv(GL_MAX_SAMPLES, &max_samples_);
    // Agrees with scissor_test_, which starts true; ApplyScissor enables or disables the test only
    // when that flag changes.
    glEnable(GL_SCISSOR_TEST);
    has_s3tc_ = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
    has_anisotropy_ = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                      epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    adapter_ = renderer != nullptr ? renderer : "OpenGL";
    const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    vendor_ = vendor != nullptr ? vendor : "";
    // Puts GL and raster_ into the same state from the start. Among other things it sets the
    // clockwise front face, where GL begins with counter-clockwise.
    ApplyRaster(GpuRasterizerDesc{});
    return true;
  }

  ~GlGpuDevice() override {
    // GL names mean something only in their own context, so it has to be current before they are
    // deleted. When that fails, the objects are left alone.
    if (context_ == nullptr || !context_->MakeCurrent()) return;
    for (auto& [id, t] : textures_) DeleteTexture(t);
    for (auto& [id, b] : buffers_) glDeleteBuffers(1, &b.buffer);
    for (auto& [id, s] : shaders_) glDeleteProgram(s.program);
    for (auto& [id, l] : layouts_) glDeleteVertexArrays(1, &l.vao);
    for (auto& [id, s] : samplers_) glDeleteSamplers(1, &s);
    DeleteBackBuffer();
    glDeleteFramebuffers(1, &draw_fbo_);
    glDeleteFramebuffers(2, scratch_fbo_);
    glDeleteProgramPipelines(1, &pipeline_);
    // Members are destroyed after this body, so an owned context is still alive here.
    glFinish();
  }

  GpuDeviceKind Kind() const override { return GpuDeviceKind::kOpenGl; }
  std::string AdapterDescription() const override { return adapter_; }
  std::string AdapterVendor() const override { return vendor_; }
  int32_t MaxTextureSize() const override { return std::min(max_texture_size_, 16384); }
  bool IsFormatSupported(GpuFormat format, uint32_t usage) const override {
    const GlFormat f = FormatOf(format);
    if (f.internal == 0) return false;
    // Usage 0x220 (2D texture and sampling) passes for a block format when the driver has S3TC;
    // adding 0x4000 for a render target makes it fail.
    if (f.compressed) return has_s3tc_ && (usage & (kGpuUsageRenderTarget | kGpuUsageBlendable)) == 0;
    return true;
  }
  int32_t MultisampleQualityLevels(GpuFormat format, int32_t samples) const override {
    if (samples <= 1) return 1;
    // The answer is one quality level or none. With a driver limit of 4, a count of 4 gives 1 and
    // a count of 8 gives 0. Counts of 1 or less were accepted above whatever the format.
    return (FormatOf(format).internal != 0 && !FormatOf(format).compressed && samples <= max_samples_) ? 1 : 0;
  }
  GpuResult DeviceRemovedReason() const override { return GpuResult::kOk; }

  // --- swap chain -----------------------------------------------------------
  GpuResult CreateSwapChain(int32_t width, int32_t height, bool) override {
    has_swap_chain_ = true;
    return ResizeSwapChain(width, height);
  }
  GpuResult ResizeSwapChain(int32_t width, int32_t height) override {
    // Zero or negative sizes become 1, since GL refuses texture storage of size 0.
    back_width_ = std::max(width, 1);
    back_height_ = std::max(height, 1);
    // glTextureStorage2D fixes the size for good, so a resize needs a new texture and framebuffer,
    // and the old picture is lost. For a window only the new size is recorded here.
    if (!context_->HasWindow()) {
      DeleteBackBuffer();
      glCreateTextures(GL_TEXTURE_2D, 1, &back_texture_);
      glTextureStorage2D(back_texture_, 1, GL_RGBA8, back_width_, back_height_);
      glCreateFramebuffers(1, &back_fbo_);
      glNamedFramebufferTexture(back_fbo_, GL_COLOR_ATTACHMENT0, back_texture_, 0);
    }
    // Deleting a bound framebuffer drops its binding to 0, so the new one has to be bound. This
    // also refreshes the target size that the viewport and scissor depend on.
    BindBackBuffer();
    return GpuResult::kOk;
  }
  bool HasSwapChain() const override { return has_swap_chain_; }
  void BackBufferSize(int32_t* width, int32_t* height) const override {
    *width = back_width_;
    *height = back_height_;
  }
  GpuResult SetFullscreenState(bool) override { return GpuResult::kOk; }
  GpuResult Present(int32_t interval) override {
    if (context_->HasWindow()) {
      // swap_interval_ starts at -1, so the first Present with 0 or 1 asks the context. It is
      // updated only on success, so a refused interval is asked for again at the next Present.
      if (interval != swap_interval_ && context_->SetSwapInterval(interval)) swap_interval_ = interval;
      context_->SwapBuffers();
    } else {
      glFlush();
    }
    return GpuResult::kOk;
  }
  // No vertical-blank wait is available through GL: the back end's pacing
  // takes its "no output to wait on" branch and falls back to sleeping.
  bool WaitForVBlank() override { return false; }
  float DisplayRefreshRate() const override { return 0.0f; }
  bool ReadBackBuffer(int32_t x, int32_t y, int32_t width, int32_t height, void* out) override {
    // The rectangle must lie wholly inside the back buffer; otherwise it is refused rather than
    // clipped, and out stays untouched.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > back_width_ || y + height > back_height_)
      return false;
    if (!context_->HasWindow()) {
      // The off-screen target already stores its top row first, so the rows go straight to out.
      glGetTextureSubImage(back_texture_, 0, x, y, 0, width, height, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                           width * height * 4, out);
      return true;
    }
    // The default framebuffer keeps its bottom row first: rows are turned.
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // GL counts y from the bottom: with a back buffer 600 high, y = 10 and height = 20 start at
    // 600 - 10 - 20 = 570.
    glReadPixels(x, back_height_ - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    auto* dst = static_cast<uint8_t*>(out);
    const size_t pitch = static_cast<size_t>(width) * 4;
    // For 20 rows, output row 0 takes row 19 of the read and output row 19 takes row 0.
    for (int32_t r = 0; r < height; ++r) std::memcpy(dst + r * pitch, rows.data() + (height - 1 - r) * pitch, pitch);
    return true;
  }
  // Another context may have been made current on the thread since the last frame, so this one is
  // claimed again; a failure tells the caller to draw nothing.
  bool BeginFrame() override { return context_->MakeCurrent(); }
  void EndFrame() override {}
  void Flush() override { glFlush(); }
  void Finish() override { glFinish(); }

  // --- textures ---------------------------------------------------------------
  GpuTexture CreateTexture(const GpuTextureDesc& desc, const void* pixels) override {
    Texture t;
    t.desc = desc;
    t.format = FormatOf(desc.format);
    // These refusals come before any GL name is made, so the early return leaks nothing.
    if (t.format.internal == 0 || desc.width <= 0 || desc.height <= 0 || desc.width > max_texture_size_ ||
        desc.height > max_texture_size_ || (t.format.compressed && !has_s3tc_))
      return {};
    const int32_t levels = std::max(desc.mip_levels, 1);
    if (StoredInWindowOrder(desc)) {
      // Unsized RGBA with BGRA data: the driver keeps the texels in the
      // window's blue-first order. Copies between such targets and into the
      // window are then plain memory copies for a software rasteriser; a copy
      // that reorders the channels runs a pixel program over every pixel.
      // A software rasteriser's span path for screen-aligned textured
      // rectangles samples only blue-first textures, so sampled textures are
      // stored so too. Sampling, blending, uploads and read-backs see the
      // same RGBA values.
      GLint previous = 0;
      // glTexImage2D works on the texture bound to the active unit. That binding is saved and put
      // back, or a texture placed by SetTexture could vanish from its stage.
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
      glGenTextures(1, &t.texture);
      glBindTexture(GL_TEXTURE_2D, t.texture);
      // Each level halves the one above but does not go below 1: for 256 x 64, level 7 is 2 x 1.
      for (int32_t level = 0; level < levels; ++level)
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, std::max(desc.width >> level, 1), std::max(desc.height >> level, 1),
                     0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    } else {
      glCreateTextures(GL_TEXTURE_2D, 1, &t.texture);
      glTextureStorage2D(t.texture, levels, t.format.internal, desc.width, desc.height);
    }
    glTextureParameteri(t.texture, GL_TEXTURE_BASE_LEVEL, 0);
    // Limits sampling to the levels that exist. With GL's default maximum of 1000, a texture made
    // level by level with a short chain would count as incomplete under a mipmap filter.
    glTextureParameteri(t.texture, GL_TEXTURE_MAX_LEVEL, levels - 1);
    if (desc.render_target) {
      // A request for 8 samples on a driver that allows 4 gets 4. Without multisampling the value
      // is 0, which makes the depth renderbuffer below single-sampled to match the texture.
      const int32_t samples = desc.samples > 1 ? std::min(desc.samples, max_samples_) : 0;
      if (samples > 1) {
        glCreateRenderbuffers(1, &t.ms_colour);
        glNamedRenderbufferStorageMultisample(t.ms_colour, samples, t.format.internal, desc.width, desc.height);
      }
      if (desc.depth_stencil) {
        // Uses the same sample count as the colour buffer, since a framebuffer whose attachments
        // differ in sample count is incomplete.
        glCreateRenderbuffers(1, &t.depth);
        glNamedRenderbufferStorageMultisample(t.depth, samples, GL_DEPTH24_STENCIL8, desc.width, desc.height);
      }
    }
    // One counter numbers the handles of every kind and starts at 1, so 0 stays free for "no
    // object" and a buffer's number does not double as a texture's.
    const uint32_t id = next_id_++;
    textures_.emplace(id, t);
    // The upload goes by handle, so the texture has to be in the map first. Block formats pass a
    // pitch of 0, which UpdateTexture does not read for them.
    if (pixels != nullptr) {
      const size_t pitch = t.format.compressed ? 0 : static_cast<size_t>(desc.width) * GpuFormat_PixelSize(desc.format);
      UpdateTexture(GpuTexture{id}, 0, 0, 0, desc.width, desc.height, pixels, pitch);
    }
    return GpuTexture{id};
  }
  void DestroyTexture(GpuTexture texture) override {
    auto it = textures_.find(texture.id);
    if (it == textures_.end()) return;
    // Empties the slots that name this texture, so later clears and target changes do not look for
    // a dead handle.
    for (GpuTexture& bound : bound_targets_)
      if (bound.id == texture.id) bound = {};
    if (bound_depth_.id == texture.id) bound_depth_ = {};
    // A clear still waiting on the texture is dropped with it. The counters must go down too, or
    // later draws would keep searching for a clear that no longer exists.
    if (it->second.depth_clear_pending) --pending_depth_clears_;
    if (it->second.colour_clear_pending) --pending_colour_clears_;
    DeleteTexture(it->second);
    textures_.erase(it);
  }
  void UpdateTexture(GpuTexture texture, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                     const void* pixels, size_t row_pitch) override {
    const Texture* t = Find(texture);
    if (t == nullptr || pixels == nullptr || width <= 0 || height <= 0) return;
    // A waiting clear must reach the texture before the new texels do; carried out later, it would
    // wipe them.
    CarryOutColourClearOf(texture);
    if (t->format.compressed) {
      // Sizes round up to whole 4 x 4 blocks: a 10 x 6 kBC1 rectangle is 3 x 2 blocks of 8 bytes,
      // 48 in all. The data must be tightly packed, as row_pitch is not read here.
      const int32_t block = t->desc.format == GpuFormat::kBC1 ? 8 : 16;
      const GLsizei bytes = ((width + 3) / 4) * ((height + 3) / 4) * block;
      glCompressedTextureSubImage2D(t->texture, level, x, y, width, height, t->format.internal, bytes, pixels);
      return;
    }
    const int32_t bpp = GpuFormat_PixelSize(t->desc.format);
    // GL wants the stride in texels: a pitch of 256 bytes at 4 bytes a texel is 64. A pitch of 0
    // gives 0, which GL takes as the rectangle's own width. The pitch has to be a multiple of the
    // texel size for the division to be exact.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, bpp > 0 ? static_cast<GLint>(row_pitch / bpp) : 0);
    glTextureSubImage2D(t->texture, level, x, y, width, height, t->format.format, t->format.type, pixels);
    // The row length is context-wide state, so it goes back to 0 before another upload can pick it
    // up.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
  bool ReadTexture(GpuTexture texture, int32_t x, int32_t y, int32_t width, int32_t height, void* out) override {
    const Texture* t = Find(texture);
    if (t == nullptr || t->format.compressed || x < 0 || y < 0 || width <= 0 || height <= 0 ||
        x + width > t->desc.width || y + height > t->desc.height)
      return false;
    CarryOutColourClearOf(texture);
    const GLsizei bytes = width * height * GpuFormat_PixelSize(t->desc.format);
    while (glGetError() != GL_NO_ERROR) {
    }  // only this read's own error counts
    // For a multisampled target this reads the sampled texture, which holds the drawing only after
    // ResolveTexture. bytes tells GL how much room out has, so a read that needs more is an error
    // instead of an overrun.
    glGetTextureSubImage(t->texture, 0, x, y, 0, width, height, 1, t->format.format, t->format.type, bytes, out);
    return glGetError() == GL_NO_ERROR;
  }
  void ResolveTexture(GpuTexture texture) override {
    const Texture* t = Find(texture);
    if (t == nullptr || t->ms_colour == 0) return;
    // The waiting clear applies to the multisampled buffer, so it must land there before the
    // buffer is copied.
    CarryOutColourClearOf(texture);
    glNamedFramebufferRenderbuffer(scratch_fbo_[0], GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t->ms_colour);
    glNamedFramebufferTexture(scratch_fbo_[1], GL_COLOR_ATTACHMENT0, t->texture, 0);
    // Blits obey the scissor test, so the current rectangle would cut the copy. The colour mask
    // does not affect a blit and can stay.
    glDisable(GL_SCISSOR_TEST);
    glBlitNamedFramebuffer(scratch_fbo_[0], scratch_fbo_[1], 0, 0, t->desc.width, t->desc.height, 0, 0,
                           t->desc.width, t->desc.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    RestoreScissorTest();
    // Detached so the scratch framebuffers do not hold on to objects that are destroyed later; the
    // copy paths below do the same.
    glNamedFramebufferRenderbuffer(scratch_fbo_[0], GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glNamedFramebufferTexture(scratch_fbo_[1], GL_COLOR_ATTACHMENT0, 0, 0);
  }

  // Copies the whole of level 0 one to one, without scaling or resolving. An empty dest means the
  // back buffer. It returns false before touching anything when a handle is unknown, the sizes
  // differ, either side is multisampled, the source is block-compressed or two textures differ in
  // internal format.
  bool CopyTexture(GpuTexture source, GpuTexture dest) {
    const Texture* s = Find(source);
    if (s == nullptr || s->ms_colour != 0 || s->format.compressed) return false;
    const Texture* d = nullptr;
    GLuint dest_fbo = 0;
    int32_t width = back_width_, height = back_height_;
    bool turned = false;
    if (dest) {
      d = Find(dest);
      if (d == nullptr || d->ms_colour != 0 || d->format.internal != s->format.internal) return false;
      width = d->desc.width;
      height = d->desc.height;
      dest_fbo = scratch_fbo_[1];
    } else {
      // The window's rows run bottom-up: the copy turns them.
      turned = context_->HasWindow();
      dest_fbo = turned ? 0 : back_fbo_;
    }
    if (s->desc.width != width || s->desc.height != height) return false;
    // This carries out the other waiting clears as well, so the destination's flag is looked at
    // only afterwards; the counter then goes down once for each clear.
    CarryOutColourClearOf(source);
    // The copy replaces every texel of the destination: a clear of it still
    // waiting is dropped.
    if (Texture* replaced = FindMutable(dest); replaced != nullptr && replaced->colour_clear_pending) {
      replaced->colour_clear_pending = false;
      --pending_colour_clears_;
    }
    // A new framebuffer object reads and draws through colour attachment 0, so the scratch pair
    // needs no draw-buffer call.
    glNamedFramebufferTexture(scratch_fbo_[0], GL_COLOR_ATTACHMENT0, s->texture, 0);
    if (d != nullptr) glNamedFramebufferTexture(scratch_fbo_[1], GL_COLOR_ATTACHMENT0, d->texture, 0);
    glDisable(GL_SCISSOR_TEST);
    // Swapping the destination's y ends mirrors the picture: at height 600 the blit goes from
    // 0..600 to 600..0, so source row 0 lands on window row 599, the top on screen.
    glBlitNamedFramebuffer(scratch_fbo_[0], dest_fbo, 0, 0, width, height, 0, turned ? height : 0, width,
                           turned ? 0 : height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    RestoreScissorTest();
    glNamedFramebufferTexture(scratch_fbo_[0], GL_COLOR_ATTACHMENT0, 0, 0);
    if (d != nullptr) glNamedFramebufferTexture(scratch_fbo_[1], GL_COLOR_ATTACHMENT0, 0, 0);
    return true;
  }

  // The back buffer's picture into a single-sampled texture of its size,
  // top row onto the top row.
  bool CopyBackBufferInto(GpuTexture dest) {
    Texture* d = FindMutable(dest);
    // The texture must have the back buffer's size, since the copy does not scale. Its format may
    // differ, as the blit converts.
    if (d == nullptr || d->ms_colour != 0 || d->format.compressed || d->desc.width != back_width_ ||
        d->desc.height != back_height_)
      return false;
    // Every texel is about to be replaced, so a waiting clear is dropped; left waiting, it would
    // wipe the copy at the next draw.
    if (d->colour_clear_pending) {
      d->colour_clear_pending = false;
      --pending_colour_clears_;
    }
    // The window's rows run bottom-up: the copy turns them.
    const bool turned = context_->HasWindow();
    const int32_t width = back_width_, height = back_height_;
    glNamedFramebufferTexture(scratch_fbo_[1], GL_COLOR_ATTACHMENT0, d->texture, 0);
    glDisable(GL_SCISSOR_TEST);
    // Here the window is the source: reading 0..height and writing height..0 puts its last row,
    // the top on screen, at texture row 0.
    glBlitNamedFramebuffer(turned ? 0 : back_fbo_, scratch_fbo_[1], 0, 0, width, height, 0, turned ? height : 0, width,
                           turned ? 0 : height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    RestoreScissorTest();
    glNamedFramebufferTexture(scratch_fbo_[1], GL_COLOR_ATTACHMENT0, 0, 0);
    return true;
  }

  // --- buffers ----------------------------------------------------------------
  GpuBuffer CreateBuffer(GpuBufferKind, size_t size, bool dynamic) override {
    // GL refuses immutable storage of size 0, so the caller gets an empty handle instead.
    if (size == 0) return {};
    Buffer b;
    b.size = size;
    b.dynamic = dynamic;
    glCreateBuffers(1, &b.buffer);
    // These flags fix what may be done later. GL_DYNAMIC_STORAGE_BIT permits UpdateBuffer on
    // static and dynamic buffers alike; the map bit goes to dynamic ones alone, which is why
    // MapBuffer refuses the rest.
    glNamedBufferStorage(b.buffer, static_cast<GLsizeiptr>(size), nullptr,
                         GL_DYNAMIC_STORAGE_BIT | (dynamic ? GL_MAP_WRITE_BIT : 0));
    const uint32_t id = next_id_++;
    buffers_.emplace(id, b);
    return GpuBuffer{id};
  }
  void DestroyBuffer(GpuBuffer buffer) override {
    auto it = buffers_.find(buffer.id);
    if (it == buffers_.end()) return;
    if (it->second.mapped) glUnmapNamedBuffer(it->second.buffer);
    glDeleteBuffers(1, &it->second.buffer);
    buffers_.erase(it);
  }
  void UpdateBuffer(GpuBuffer buffer, size_t offset, const void* data, size_t size) override {
    auto it = buffers_.find(buffer.id);
    // The size test subtracts instead of adding, so a huge size cannot wrap round. In a 256-byte
    // buffer, offset 200 accepts 56 bytes and refuses 57. A refused update writes nothing.
    if (it == buffers_.end() || data == nullptr || offset > it->second.size || size > it->second.size - offset) return;
    glNamedBufferSubData(it->second.buffer, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data);
  }
  void* MapBuffer(GpuBuffer buffer, GpuMap mode) override {
    auto it = buffers_.find(buffer.id);
    if (it == buffers_.end() || !it->second.dynamic || it->second.mapped) return nullptr;
    // Discard lets the driver hand out fresh storage, so the write need not wait for earlier
    // draws. The other mode skips synchronisation, so the caller must keep away from bytes that
    // submitted draws still read.
    const GLbitfield access = GL_MAP_WRITE_BIT | (mode == GpuMap::kWriteDiscard ? GL_MAP_INVALIDATE_BUFFER_BIT
                                                                                  : GL_MAP_UNSYNCHRONIZED_BIT);
    // The whole buffer is mapped, so the caller adds its own offset. The mapping is not
    // persistent: GL refuses draws from the buffer until UnmapBuffer.
    void* p = glMapNamedBufferRange(it->second.buffer, 0, static_cast<GLsizeiptr>(it->second.size), access);
    it->second.mapped = p != nullptr;
    return p;
  }
  void UnmapBuffer(GpuBuffer buffer) override {
    auto it = buffers_.find(buffer.id);
    if (it == buffers_.end() || !it->second.mapped) return;
    glUnmapNamedBuffer(it->second.buffer);
    it->second.mapped = false;
  }

  // --- shaders ----------------------------------------------------------------
  GpuCode BuiltinShaderCode(GpuBuiltinShader which) const override { return GlBuiltinShaderCode(which); }
  GpuShader CreateShader(GpuShaderStage stage, const void* code, size_t size, std::string* error) override {
    if (code == nullptr || size == 0) return {};
    // Compiled bytecode is translated to GLSL first; anything else is GLSL text.
    std::string text;
    // Bytecode is recognised by its content, not by a flag from the caller.
    if (IsDxbcContainer(code, size)) {
      if (!TranslateDxbc(stage, code, size, &text, error)) return {};
    } else {
      // Copied by size, as the caller's text need not end in a zero; c_str() then supplies the
      // terminator that GL reads up to.
      text.assign(static_cast<const char*>(code), size);
    }
    const char* source = text.c_str();
    // Compiles and links a separable one-stage program in one call. A compile error also shows up
    // as a failed link, with its text in the program's log.
    const GLuint program =
        glCreateShaderProgramv(stage == GpuShaderStage::kVertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, 1, &source);
    GLint linked = 0;
    if (program != 0) glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
      if (error != nullptr && program != 0) {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
        glGetProgramInfoLog(program, length, nullptr, log.data());
        *error = log.c_str();
      }
      if (program != 0) glDeleteProgram(program);
      return {};
    }
    const uint32_t id = next_id_++;
    shaders_.emplace(id, Shader{stage, program});
    return GpuShader{id};
  }
  GpuShader CreateProgram(const char* vertex_text, const char* pixel_text, const GpuProgramAttribute* attributes,
                          int32_t attribute_count, GpuProgramInfo* info, std::string* error,
                          int32_t* failed_stage) override {
    // Set ahead of the step it stands for, so a return at that step already carries the right
    // stage: 0 for the vertex text, 1 for the pixel text or the link, and -1 once the link has
    // succeeded.
    if (failed_stage != nullptr) *failed_stage = 0;
    if (vertex_text == nullptr || pixel_text == nullptr) return {};
    std::string log;
    const GLuint vs = CompileStage(GL_VERTEX_SHADER, vertex_text, &log);
    if (vs == 0) {
      if (error != nullptr) *error = log;
      return {};
    }
    if (failed_stage != nullptr) *failed_stage = 1;
    const GLuint fs = CompileStage(GL_FRAGMENT_SHADER, pixel_text, &log);
    if (fs == 0) {
      // The vertex shader is not attached to a program yet, so this path has to delete it by hand.
      glDeleteShader(vs);
      if (error != nullptr) *error = log;
      return {};
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Locations take effect at the link, so they are bound before it. They come from the same
    // function CreateInputLayout uses, which lets a layout feed the program by semantic.
    for (int32_t i = 0; i < attribute_count; ++i)
      glBindAttribLocation(program, static_cast<GLuint>(GlAttributeLocation(attributes[i].semantic, attributes[i].semantic_index)),
                           attributes[i].name.c_str());
    glLinkProgram(program);
    // A deleted shader object lives on while it is attached, so detaching first lets the deletes
    // free it. The linked program keeps its own code.
    glDetachShader(program, vs);
    glDetachShader(program, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
      GLint length = 0;
      glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
      std::string text_log(static_cast<size_t>(std::max(length, 1)), '\0');
      glGetProgramInfoLog(program, length, nullptr, text_log.data());
      if (error != nullptr) *error = text_log.c_str();
      glDeleteProgram(program);
      return {};
    }
    if (failed_stage != nullptr) *failed_stage = -1;
    GpuProgramInfo made;
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    // Samplers are numbered in the order GL lists them, the first getting stage 0 and the next
    // stage 1. These are the stage numbers SetTexture and SetSampler take.
    int32_t next_stage = 0;
    for (GLint i = 0; i < count; ++i) {
      char name[256];
      GLsizei length = 0;
      GLint size = 0;
      GLenum type = 0;
      glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, &length, &size, &type, name);
      std::string text(name, static_cast<size_t>(std::max(length, 0)));
      // GL reports an array by its first element: a name such as bones[0] becomes bones with
      // elements set to its active size, while a plain uniform keeps elements 0.
      const bool array = text.size() > 3 && text.compare(text.size() - 3, 3, "[0]") == 0;
      if (array) text.resize(text.size() - 3);
      const GLint location = glGetUniformLocation(program, text.c_str());
      if (location < 0) continue;  // a member of a uniform block
      if (IsSamplerType(type)) {
        const int32_t stage = next_stage++;
        glProgramUniform1i(program, location, stage);
        made.samplers.push_back({text, stage});
        continue;
      }
      GpuProgramUniform u;
      // A type without a shape is left out of the table, so the caller has no entry to set it by.
      if (!UniformShape(type, &u)) continue;
      u.name = text;
      u.elements = array ? size : 0;
      u.location = location;
      made.uniforms.push_back(u);
    }
    for (int32_t i = 0; i < attribute_count; ++i)
      if (glGetAttribLocation(program, attributes[i].name.c_str()) >= 0) made.attributes.push_back(attributes[i]);
    if (info != nullptr) *info = std::move(made);
    const uint32_t id = next_id_++;
    shaders_.emplace(id, Shader{GpuShaderStage::kVertex, program, true});
    return GpuShader{id};
  }
  void SetProgramUniform(GpuShader program, const GpuProgramUniform& u, int32_t count, const void* values) override {
    auto it = shaders_.find(program.id);
    // A location is valid only in the program it was asked from, so programs that did not come
    // from CreateProgram are refused.
    if (it == shaders_.end() || !it->second.linked || count <= 0 || values == nullptr) return;
    const GLuint p = it->second.program;
    const auto* f = static_cast<const GLfloat*>(values);
    const auto* n = static_cast<const GLint*>(values);
    if (u.base == GpuUniformBase::kMatrix) {
      // UniformShape lists square matrices only, so columns is enough to pick the call. GL_FALSE
      // means the values are read column by column: the first four floats of a 4 x 4 fill its
      // first column.
      if (u.columns == 2) glProgramUniformMatrix2fv(p, u.location, count, GL_FALSE, f);
      if (u.columns == 3) glProgramUniformMatrix3fv(p, u.location, count, GL_FALSE, f);
      if (u.columns == 4) glProgramUniformMatrix4fv(p, u.location, count, GL_FALSE, f);
      return;
    }
    // count is in elements, not values: three vec4s are count 3 and twelve floats. The calls name
    // the program, so it need not be the one in use.
    const bool ints = u.base == GpuUniformBase::kInt;
    switch (u.columns) {
      case 1: ints ? glProgramUniform1iv(p, u.location, count, n) : glProgramUniform1fv(p, u.location, count, f); break;
      case 2: ints ? glProgramUniform2iv(p, u.location, count, n) : glProgramUniform2fv(p, u.location, count, f); break;
      case 3: ints ? glProgramUniform3iv(p, u.location, count, n) : glProgramUniform3fv(p, u.location, count, f); break;
      case 4: ints ? glProgramUniform4iv(p, u.location, count, n) : glProgramUniform4fv(p, u.location, count, f); break;
      default: break;
    }
  }
  void DestroyShader(GpuShader shader) override {
    auto it = shaders_.find(shader.id);
    if (it == shaders_.end()) return;
    glDeleteProgram(it->second.program);
    shaders_.erase(it);
  }
  GpuInputLayout CreateInputLayout(const GpuInputElement* elements, int32_t count, GpuShader vertex_shader) override {
    auto sit = shaders_.find(vertex_shader.id);
    if (sit == shaders_.end() || count <= 0) return {};
    std::vector<int> locations;
    for (int32_t i = 0; i < count; ++i) locations.push_back(GlAttributeLocation(elements[i].semantic, elements[i].semantic_index));
    // Every input the vertex program reads must be fed.
    GLint inputs = 0;
    glGetProgramInterfaceiv(sit->second.program, GL_PROGRAM_INPUT, GL_ACTIVE_RESOURCES, &inputs);
    for (GLint i = 0; i < inputs; ++i) {
      const GLenum prop = GL_LOCATION;
      GLint location = -1;
      glGetProgramResourceiv(sit->second.program, GL_PROGRAM_INPUT, static_cast<GLuint>(i), 1, &prop, 1, nullptr,
                             &location);
      // Built-in inputs such as gl_VertexID report location -1 and are skipped. An input with no
      // matching element refuses the layout; elements the program does not read are accepted.
      if (location >= 0 && std::find(locations.begin(), locations.end(), location) == locations.end()) return {};
    }
    Layout l;
    glCreateVertexArrays(1, &l.vao);
    for (int32_t i = 0; i < count; ++i) {
      const GpuInputElement& e = elements[i];
      const GLuint loc = static_cast<GLuint>(locations[static_cast<size_t>(i)]);
      glEnableVertexArrayAttrib(l.vao, loc);
      switch (e.type) {
        case GpuVertexType::kFloat1: glVertexArrayAttribFormat(l.vao, loc, 1, GL_FLOAT, GL_FALSE, e.offset); break;
        case GpuVertexType::kFloat2: glVertexArrayAttribFormat(l.vao, loc, 2, GL_FLOAT, GL_FALSE, e.offset); break;
        case GpuVertexType::kFloat3: glVertexArrayAttribFormat(l.vao, loc, 3, GL_FLOAT, GL_FALSE, e.offset); break;
        case GpuVertexType::kFloat4: glVertexArrayAttribFormat(l.vao, loc, 4, GL_FLOAT, GL_FALSE, e.offset); break;
        // Normalised, so a byte of 255 arrives as 1.0. The integer format of kUInt4x8 below
        // delivers it as the integer 255, for shader inputs declared as integers.
        case GpuVertexType::kUNorm4x8:
          glVertexArrayAttribFormat(l.vao, loc, 4, GL_UNSIGNED_BYTE, GL_TRUE, e.offset);
          break;
        case GpuVertexType::kUInt4x8: glVertexArrayAttribIFormat(l.vao, loc, 4, GL_UNSIGNED_BYTE, e.offset); break;
      }
      // The attributes share binding point 0, where Draw attaches the one vertex buffer.
      glVertexArrayAttribBinding(l.vao, loc, 0);
    }
    const uint32_t id = next_id_++;
    layouts_.emplace(id, l);
    return GpuInputLayout{id};
  }
  void DestroyInputLayout(GpuInputLayout layout) override {
    auto it = layouts_.find(layout.id);
    if (it == layouts_.end()) return;
    // With the handle reset, Draw finds no layout and does nothing until another is set.
    if (bound_layout_ == layout.id) bound_layout_ = 0;
    glDeleteVertexArrays(1, &it->second.vao);
    layouts_.erase(it);
  }

  // --- state objects ------------------------------------------------------------
  GpuBlendState CreateBlendState(const GpuBlendDesc& desc) override { return GpuBlendState{Store(blends_, desc)}; }
  // Only the description is kept, as GL has no object for it; SetDepthStencilState replays it call
  // by call. Blend and rasterizer states work the same way.
  GpuDepthStencilState CreateDepthStencilState(const GpuDepthStencilDesc& desc) override {
    return GpuDepthStencilState{Store(depths_, desc)};
  }
  GpuRasterizerState CreateRasterizerState(const GpuRasterizerDesc& desc) override {
    return GpuRasterizerState{Store(rasters_, desc)};
  }
  GpuSamplerState CreateSamplerState(const GpuSamplerDesc& d) override {
    GLuint s = 0;
    glCreateSamplers(1, &s);
    // Anisotropic filtering overrides the three filter flags and makes each of them linear.
    const bool min = d.anisotropic || d.min_linear, mag = d.anisotropic || d.mag_linear,
               mip = d.anisotropic || d.mip_linear;
    // GL joins the filter within a level and the one between levels in a single value: the first
    // word is min, the word after MIPMAP is mip. Linear min with nearest mip gives
    // GL_LINEAR_MIPMAP_NEAREST.
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER,
                        min ? (mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                            : (mip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST));
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, mag ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, d.address_u == GpuAddress::kWrap ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, d.address_v == GpuAddress::kWrap ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, d.lod_bias);
    glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, d.min_lod);
    // The description's default is the largest float, which becomes 1000, GL's own default and
    // well beyond the levels a texture can have.
    glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, std::min(d.max_lod, 1000.0f));
    // GL refuses a value below 1, hence the max. Without the extension the sampler stays plain
    // trilinear.
    if (has_anisotropy_ && d.anisotropic)
      glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY_EXT, static_cast<float>(std::max(d.max_anisotropy, 1)));
    const uint32_t id = next_id_++;
    samplers_.emplace(id, s);
    return GpuSamplerState{id};
  }
  // The Set calls copy the description, so destroying a bound state changes nothing at once;
  // setting its handle again afterwards gives the defaults.
  void DestroyBlendState(GpuBlendState state) override { blends_.erase(state.id); }
  void DestroyDepthStencilState(GpuDepthStencilState state) override { depths_.erase(state.id); }
  void DestroyRasterizerState(GpuRasterizerState state) override { rasters_.erase(state.id); }
  void DestroySamplerState(GpuSamplerState state) override {
    auto it = samplers_.find(state.id);
    if (it == samplers_.end()) return;
    glDeleteSamplers(1, &it->second);
    samplers_.erase(it);
  }

  // --- binding ----------------------------------------------------------------
  void SetBlendState(GpuBlendState state) override {
    auto it = blends_.find(state.id);
    // An empty or unknown handle gives the defaults: blending off and the four channels writable.
    // The copy is also what the clears use to put the colour mask back.
    blend_ = it != blends_.end() ? it->second : GpuBlendDesc{};
    const GpuBlendDesc& d = blend_;
    if (d.enable) {
      glEnable(GL_BLEND);
    } else {
      glDisable(GL_BLEND);
    }
    glBlendFuncSeparate(BlendFactor(d.src), BlendFactor(d.dest), BlendFactor(d.src_alpha), BlendFactor(d.dest_alpha));
    glBlendEquation(GL_FUNC_ADD);
    glBlendColor(d.factor[0], d.factor[1], d.factor[2], d.factor[3]);
    // A mask of 7 writes red, green and blue and keeps the target's alpha.
    glColorMask((d.write_mask & 1) != 0, (d.write_mask & 2) != 0, (d.write_mask & 4) != 0, (d.write_mask & 8) != 0);
  }
  void SetDepthStencilState(GpuDepthStencilState state, uint32_t stencil_ref) override {
    auto it = depths_.find(state.id);
    // Kept because Draw reads the enable flags to decide on a waiting depth clear, and
    // CarryOutDepthClear restores the masks from it.
    depth_ = it != depths_.end() ? it->second : GpuDepthStencilDesc{};
    const GpuDepthStencilDesc& d = depth_;
    if (d.depth_enable) {
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(Compare(d.depth_compare));
    } else {
      glDisable(GL_DEPTH_TEST);  // no test and no depth writes, as Direct3D has it
    }
    glDepthMask(d.depth_write ? GL_TRUE : GL_FALSE);
    if (d.stencil_enable) {
      glEnable(GL_STENCIL_TEST);
    } else {
      glDisable(GL_STENCIL_TEST);
    }
    // Only the low eight bits of the reference are kept, matching the 8-bit stencil: 0x1FF becomes
    // 0xFF.
    glStencilFunc(Compare(d.stencil_compare), static_cast<GLint>(stencil_ref & 0xFF), d.stencil_read_mask);
    glStencilOp(StencilOp(d.fail), StencilOp(d.depth_fail), StencilOp(d.pass));
    glStencilMask(d.stencil_write_mask);
  }
  void SetRasterizerState(GpuRasterizerState state) override {
    auto it = rasters_.find(state.id);
    ApplyRaster(it != rasters_.end() ? it->second : GpuRasterizerDesc{});
  }
  void SetTexture(int32_t stage, GpuTexture texture) override {
    if (stage < 0 || stage > 7) return;
    const Texture* t = Find(texture);
    // Sampling must see the cleared colour, so a clear still waiting on this texture is carried
    // out before the bind.
    CarryOutColourClearOf(texture);
    glBindTextureUnit(static_cast<GLuint>(stage), t != nullptr ? t->texture : 0);
  }
  void SetSampler(int32_t stage, GpuSamplerState sampler) override {
    if (stage < 0 || stage > 7) return;
    auto it = samplers_.find(sampler.id);
    // Sampler 0 hands the stage back to the texture's own filter settings.
    glBindSampler(static_cast<GLuint>(stage), it != samplers_.end() ? it->second : 0);
  }
  void SetConstantBuffer(GpuShaderStage stage, int32_t slot, GpuBuffer buffer) override {
    if (slot < 0 || slot > 3) return;
    auto it = buffers_.find(buffer.id);
    // GL has one set of uniform-block bindings for both stages, so vertex slots 0-3 use bindings
    // 0-3 and pixel slots 0-3 use 4-7: pixel slot 2 is binding 6. Shader texts must number their
    // blocks to match.
    glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(slot + (stage == GpuShaderStage::kPixel ? 4 : 0)),
                     it != buffers_.end() ? it->second.buffer : 0);
  }
  void SetShaders(GpuShader vertex, GpuShader pixel) override {
    auto v = shaders_.find(vertex.id);
    auto p = shaders_.find(pixel.id);
    if (v != shaders_.end() && v->second.linked) {
      // A program in use takes precedence over the bound pipeline, so nothing needs to be taken
      // out of pipeline_.
      glUseProgram(v->second.program);
      using_program_ = true;
      return;
    }
    if (using_program_) {
      glUseProgram(0);  // the pipeline's stages draw again
      using_program_ = false;
    }
    // A missing shader empties its stage, so the previous one does not go on drawing.
    glUseProgramStages(pipeline_, GL_VERTEX_SHADER_BIT, v != shaders_.end() ? v->second.program : 0);
    glUseProgramStages(pipeline_, GL_FRAGMENT_SHADER_BIT, p != shaders_.end() ? p->second.program : 0);
  }
  // Just recorded, like the vertex buffer below; the two can be set in either order and meet in
  // Draw.
  void SetInputLayout(GpuInputLayout layout) override { bound_layout_ = layout.id; }
  void SetVertexBuffer(GpuBuffer buffer, uint32_t stride, uint32_t offset) override {
    bound_vertex_buffer_ = buffer.id;
    bound_stride_ = stride;
    bound_offset_ = offset;
  }
  void SetRenderTargets(const GpuTexture* colour, int32_t count, GpuTexture depth) override {
    // A waiting clear stays waiting only for a target that stays bound
    // through the same slot.
    if (pending_colour_clears_ != 0) {
      bool unbound = false;
      for (int i = 0; i < 4; ++i) {
        const Texture* t = Find(bound_targets_[i]);
        const GpuTexture next = (colour != nullptr && i < count) ? colour[i] : GpuTexture{};
        // Moving a target from slot 0 to slot 1 also counts as leaving, because the clear is
        // issued by slot.
        unbound = unbound || (t != nullptr && t->colour_clear_pending && next.id != bound_targets_[i].id);
      }
      // Has to run while the old targets are still attached to the bound framebuffer, before the
      // slots are overwritten below.
      if (unbound) CarryOutColourClears();
    }
    for (int i = 0; i < 4; ++i) bound_targets_[i] = (colour != nullptr && i < count) ? colour[i] : GpuTexture{};
    bound_depth_ = depth;
    bool any = static_cast<bool>(depth);
    for (const GpuTexture& t : bound_targets_) any = any || static_cast<bool>(t);
    if (!any) {
      BindBackBuffer();
      return;
    }
    GLenum draw_buffers[4];
    for (int i = 0; i < 4; ++i) {
      const Texture* t = Find(bound_targets_[i]);
      const GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
      if (t != nullptr && t->ms_colour != 0) {
        glNamedFramebufferRenderbuffer(draw_fbo_, attachment, GL_RENDERBUFFER, t->ms_colour);
      } else {
        glNamedFramebufferTexture(draw_fbo_, attachment, t != nullptr ? t->texture : 0, 0);
      }
      // Draw buffer i matches slot i, so a gap stays a gap: with targets in slots 0 and 2, slot 1
      // is GL_NONE. The waiting clears rely on the same numbering.
      draw_buffers[i] = t != nullptr ? attachment : GL_NONE;
    }
    const Texture* d = Find(depth);
    // The depth buffer may belong to another texture than the colour targets. Attaching 0 takes
    // away the one left from an earlier call.
    glNamedFramebufferRenderbuffer(draw_fbo_, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, d != nullptr ? d->depth : 0);
    glNamedFramebufferDrawBuffers(draw_fbo_, 4, draw_buffers);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo_);
    // The first colour target found, else the depth target, supplies the size that the viewport
    // and scissor code works with.
    const Texture* first = nullptr;
    for (const GpuTexture& t : bound_targets_)
      if (first == nullptr) first = Find(t);
    if (first == nullptr) first = d;
    target_width_ = first != nullptr ? first->desc.width : 0;
    target_height_ = first != nullptr ? first->desc.height : 0;
    // Also applies the viewport and scissor again, as both can depend on the new target's size.
    SetOrigin(false);
  }
  void SetViewport(const GpuViewport& viewport) override {
    // Remembered in the caller's top-down terms, since a change of target or origin has to work
    // out the GL values anew.
    viewport_ = viewport;
    ApplyViewport();
  }
  void SetScissor(int32_t left, int32_t top, int32_t right, int32_t bottom) override {
    scissor_[0] = left;
    scissor_[1] = top;
    scissor_[2] = right;
    scissor_[3] = bottom;
    ApplyScissor();
  }

  // --- drawing ----------------------------------------------------------------
  // The longest triangle-list draw sent as one: 170 quads of six vertices.
  static constexpr uint32_t kQuadRunVertices = 1020;
  void Draw(GpuTopology topology, uint32_t vertex_count, uint32_t first_vertex) override {
    auto l = layouts_.find(bound_layout_);
    auto b = buffers_.find(bound_vertex_buffer_);
    // A draw without a layout, buffer or vertices is dropped here, ahead of the waiting clears,
    // which then go on waiting.
    if (l == layouts_.end() || b == buffers_.end() || vertex_count == 0) return;
    if (pending_colour_clears_ != 0) CarryOutColourClears();
    // The counter also covers textures that are not bound, so it only says that a look is
    // worthwhile; CarryOutDepthClear checks the bound one.
    if (pending_depth_clears_ != 0 && (depth_.depth_enable || depth_.stencil_enable)) CarryOutDepthClear();
    // The buffer binding belongs to the vertex array, so it is set at each draw; a layout last
    // used with another buffer would still point at that one.
    glVertexArrayVertexBuffer(l->second.vao, 0, b->second.buffer, static_cast<GLintptr>(bound_offset_),
                              static_cast<GLsizei>(bound_stride_));
    glBindVertexArray(l->second.vao);
    GLenum mode = GL_POINTS;
    switch (topology) {
      case GpuTopology::kPointList: mode = GL_POINTS; break;
      case GpuTopology::kLineList: mode = GL_LINES; break;
      case GpuTopology::kLineStrip: mode = GL_LINE_STRIP; break;
      case GpuTopology::kTriangleList: mode = GL_TRIANGLES; break;
      case GpuTopology::kTriangleStrip: mode = GL_TRIANGLE_STRIP; break;
    }
    // A list of 2,500 vertices goes as 1,020, 1,020 and 460. Strips are not cut, since their
    // neighbouring triangles share vertices.
    if (mode == GL_TRIANGLES && vertex_count > kQuadRunVertices) {
      // A software rasteriser cuts a long draw into runs of at most 1,023
      // vertices, and draws two triangles that make a screen-aligned
      // rectangle as one rectangle (set up once, filled a span at a time)
      // only in a run that is a whole number of six-vertex quads. A long
      // triangle list goes as draws of whole quads, in the same order: the
      // same triangles, so the same pixels.
      for (uint32_t done = 0; done < vertex_count; done += kQuadRunVertices)
        glDrawArrays(mode, static_cast<GLint>(first_vertex + done),
                     static_cast<GLsizei>(std::min(kQuadRunVertices, vertex_count - done)));
      return;
    }
    glDrawArrays(mode, static_cast<GLint>(first_vertex), static_cast<GLsizei>(vertex_count));
  }
  // Full clears: the scissor test off and every write mask on for the
  // clear, then the bound state as it was.
  void ClearRenderTarget(GpuTexture target, const float rgba[4]) override {
    // Only a texture bound as a colour target can wait; the back buffer and unbound targets are
    // cleared at once below.
    Texture* waiting = target && BoundColourSlot(target) >= 0 ? FindMutable(target) : nullptr;
    if (waiting != nullptr) {
      // A target being drawn into is cleared through the bound framebuffer,
      // just before the first draw into it: the clear joins the drawing that
      // follows instead of being carried out on its own (a software
      // rasteriser then never loads the target's old contents). Until then
      // the clear waits: a copy over the whole target drops it, and any
      // other use of the target, or binding other targets, carries it out.
      if (!waiting->colour_clear_pending) ++pending_colour_clears_;
      waiting->colour_clear_pending = true;
      std::copy(rgba, rgba + 4, waiting->clear_rgba);
      return;
    }
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // When the back buffer is bound it is cleared through the current binding. With other targets
    // bound it is named outright, so that their binding stays.
    if (!target && BoundColourSlot(target) >= 0) {
      glClearBufferfv(GL_COLOR, 0, rgba);
    } else if (!target) {
      glClearNamedFramebufferfv(context_->HasWindow() ? 0 : back_fbo_, GL_COLOR, 0, rgba);
    } else if (const Texture* t = Find(target)) {
      // An unbound target is cleared through the scratch framebuffer. A multisampled one has its
      // drawing buffer cleared, and its sampled texture follows at the next ResolveTexture.
      if (t->ms_colour != 0) {
        glNamedFramebufferRenderbuffer(scratch_fbo_[0], GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t->ms_colour);
      } else {
        glNamedFramebufferTexture(scratch_fbo_[0], GL_COLOR_ATTACHMENT0, t->texture, 0);
      }
      glClearNamedFramebufferfv(scratch_fbo_[0], GL_COLOR, 0, rgba);
      glNamedFramebufferTexture(scratch_fbo_[0], GL_COLOR_ATTACHMENT0, 0, 0);
    }
    const GpuBlendDesc& d = blend_;
    glColorMask((d.write_mask & 1) != 0, (d.write_mask & 2) != 0, (d.write_mask & 4) != 0, (d.write_mask & 8) != 0);
    RestoreScissorTest();
  }
  // A depth-stencil buffer is seen only by draws that test depth or stencil
  // (nothing reads it back, and with both tests off a draw writes neither):
  // its clear waits for the first such draw into it, and a clear no such
  // draw follows is never carried out (a software rasteriser would write the
  // whole buffer for it).
  void ClearDepthStencil(GpuTexture target, float depth, uint8_t stencil) override {
    Texture* t = FindMutable(target);
    // The target need not be bound: the flag stays with the texture until a testing draw has it as
    // the bound depth target. An empty handle or a target without a depth buffer is ignored.
    if (t == nullptr || t->depth == 0) return;
    // Counted once per texture, however many clears are asked for before the draw; the last values
    // win.
    if (!t->depth_clear_pending) ++pending_depth_clears_;
    t->depth_clear_pending = true;
    t->clear_depth = depth;
    t->clear_stencil = stencil;
  }

 private:
  template <typename Map, typename Desc>
  uint32_t Store(Map& map, const Desc& desc) {
    const uint32_t id = next_id_++;
    map.emplace(id, desc);
    return id;
  }
  // The draw-buffer index through which the bound framebuffer writes the
  // target (the back buffer when no target is bound and `target` is null),
  // or -1 when the target is not bound.
  int BoundColourSlot(GpuTexture target) const {
    bool any = static_cast<bool>(bound_depth_);
    for (const GpuTexture& t : bound_targets_) any = any || static_cast<bool>(t);
    // With neither a colour target nor a depth target bound, drawing goes to the back buffer,
    // which is draw buffer 0.
    if (!target) return any ? -1 : 0;
    for (int i = 0; i < 4; ++i)
      if (bound_targets_[i].id == target.id) return i;
    return -1;
  }
  // Single-sampled RGBA8 textures are stored blue first, as the window is.
  static bool StoredInWindowOrder(const GpuTextureDesc& desc) {
    // A multisampled target's texture keeps the sized format its renderbuffer has, so
    // ResolveTexture copies between like formats.
    return desc.format == GpuFormat::kRGBA8 && desc.samples <= 1;
  }
  // The pointer stays valid while other textures come and go, as std::map does not move its
  // elements; erasing this texture ends it. Handle 0 is not in the map, so it gives null.
  const Texture* Find(GpuTexture texture) const {
    auto it = textures_.find(texture.id);
    return it == textures_.end() ? nullptr : &it->second;
  }
  Texture* FindMutable(GpuTexture texture) {
    auto it = textures_.find(texture.id);
    return it == textures_.end() ? nullptr : &it->second;
  }
  // The waiting colour clears of the bound targets, carried out through the
  // bound framebuffer (only bound targets have one waiting).
  void CarryOutColourClears() {
    // GL clears obey the scissor test and the colour mask, so both are opened here and put back
    // from the shadow state afterwards.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    for (int i = 0; i < 4; ++i) {
      Texture* t = FindMutable(bound_targets_[i]);
      if (t == nullptr || !t->colour_clear_pending) continue;
      // Flag and counter change together. The counter must equal the number of flags set, because
      // callers skip the search when it is 0.
      t->colour_clear_pending = false;
      --pending_colour_clears_;
      glClearBufferfv(GL_COLOR, i, t->clear_rgba);
    }
    const GpuBlendDesc& d = blend_;
    glColorMask((d.write_mask & 1) != 0, (d.write_mask & 2) != 0, (d.write_mask & 4) != 0, (d.write_mask & 8) != 0);
    RestoreScissorTest();
  }
  // Before the texture is read, written or sampled some other way than by
  // drawing into it: its waiting colour clear carried out.
  void CarryOutColourClearOf(GpuTexture texture) {
    if (pending_colour_clears_ == 0) return;
    const Texture* t = Find(texture);
    if (t != nullptr && t->colour_clear_pending) CarryOutColourClears();
  }
  // The bound depth-stencil buffer's waiting clear, carried out through the
  // bound framebuffer before a draw that tests depth or stencil.
  void CarryOutDepthClear() {
    Texture* t = FindMutable(bound_depth_);
    // The clear that is waiting may belong to a texture that is not bound; it is left for when
    // that one is.
    if (t == nullptr || !t->depth_clear_pending) return;
    t->depth_clear_pending = false;
    --pending_depth_clears_;
    glDisable(GL_SCISSOR_TEST);
    // glClearBufferfi obeys the depth and stencil masks: with depth writes off, the old depth
    // would survive the clear.
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearBufferfi(GL_DEPTH_STENCIL, 0, t->clear_depth, t->clear_stencil);
    glDepthMask(depth_.depth_write ? GL_TRUE : GL_FALSE);
    glStencilMask(depth_.stencil_write_mask);
    RestoreScissorTest();
  }
  // Frees the GL objects only. The caller removes the map entry and settles the clear counters, as
  // DestroyTexture does.
  static void DeleteTexture(Texture& t) {
    glDeleteTextures(1, &t.texture);
    if (t.ms_colour != 0) glDeleteRenderbuffers(1, &t.ms_colour);
    if (t.depth != 0) glDeleteRenderbuffers(1, &t.depth);
  }
  void DeleteBackBuffer() {
    if (back_fbo_ != 0) glDeleteFramebuffers(1, &back_fbo_);
    if (back_texture_ != 0) glDeleteTextures(1, &back_texture_);
    back_fbo_ = back_texture_ = 0;
  }
  void BindBackBuffer() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, context_->HasWindow() ? 0 : back_fbo_);
    // Set before SetOrigin, which uses the height to turn the viewport and scissor.
    target_width_ = back_width_;
    target_height_ = back_height_;
    SetOrigin(context_->HasWindow());
  }
  // The window's default framebuffer is drawn with the lower-left origin
  // (its rows run bottom-up); every other target with the upper-left one.
  void SetOrigin(bool lower_left) {
    // The clip origin is set only on a change. The viewport and scissor below are worked out again
    // even without one, because the target's size may have changed.
    if (lower_left != lower_left_) {
      lower_left_ = lower_left;
      glClipControl(lower_left ? GL_LOWER_LEFT : GL_UPPER_LEFT, GL_ZERO_TO_ONE);
      ApplyRaster(raster_);
    }
    ApplyViewport();
    ApplyScissor();
  }
  void ApplyViewport() {
    const GpuViewport& v = viewport_;
    // Callers count y from the top. On a window 720 high, a viewport at y = 100 with height 200
    // starts 720 - 100 - 200 = 420 from the bottom.
    const float y = lower_left_ ? static_cast<float>(target_height_) - v.y - v.height : v.y;
    glViewportIndexedf(0, v.x, y, v.width, v.height);
    glDepthRangeIndexed(0, v.min_depth, v.max_depth);
  }
  // The scissor test is on only while the scissor rectangle leaves part of
  // the bound target out: a software rasteriser's span path for
  // screen-aligned rectangles is not taken with the test on, and a rectangle
  // over the whole target cuts nothing.
  void ApplyScissor() {
    // An inverted rectangle becomes an empty one, as GL refuses a negative size.
    const int32_t w = std::max(scissor_[2] - scissor_[0], 0), h = std::max(scissor_[3] - scissor_[1], 0);
    // The bottom edge is exclusive: a rectangle from 100 to 300 on a 720-high window starts at 720
    // - 300 = 420, in line with the viewport.
    const int32_t y = lower_left_ ? target_height_ - scissor_[3] : scissor_[1];
    glScissor(scissor_[0], y, w, h);
    // On a 1280 x 720 target, the rectangle 0, 0, 1280, 720 cuts nothing, while a right edge of
    // 1279 does.
    const bool cuts = scissor_[0] > 0 || scissor_[1] > 0 || scissor_[2] < target_width_ || scissor_[3] < target_height_;
    if (cuts != scissor_test_) {
      scissor_test_ = cuts;
      if (cuts) {
        glEnable(GL_SCISSOR_TEST);
      } else {
        glDisable(GL_SCISSOR_TEST);
      }
    }
  }
  // After a clear or copy that turned the scissor test off.
  void RestoreScissorTest() {
    // Nothing is needed when the flag is off, since the clear or copy has left the test off.
    if (scissor_test_) glEnable(GL_SCISSOR_TEST);
  }
  void ApplyRaster(const GpuRasterizerDesc& d) {
    // Kept so that SetOrigin can apply the same state again after it changes the clip origin.
    raster_ = d;
    glPolygonMode(GL_FRONT_AND_BACK, d.fill == GpuFill::kWireframe ? GL_LINE : GL_FILL);
    if (d.cull == GpuCull::kNone) {
      glDisable(GL_CULL_FACE);
    } else {
      glEnable(GL_CULL_FACE);
      glCullFace(d.cull == GpuCull::kFront ? GL_FRONT : GL_BACK);
    }
    // Front faces are clockwise in the picture as shown. GL judges the
    // winding with the clip origin taken into account, so clockwise is the
    // same under both origins.
    glFrontFace(GL_CW);
    // Depth clamp is the reverse of clipping: with it on, geometry beyond the near and far planes
    // is kept and its depth is clamped to the range.
    if (d.depth_clip) {
      glDisable(GL_DEPTH_CLAMP);
    } else {
      glEnable(GL_DEPTH_CLAMP);
    }
  }

  // Empty when the context is borrowed; context_ points at whichever one is in use. Being declared
  // first, it is destroyed after the other members.
  std::unique_ptr<GlContext> owned_;
  GlContext* context_;
  std::string adapter_;
  std::string vendor_;
  GLint max_texture_size_ = 2048;
  GLint max_samples_ = 0;
  bool has_s3tc_ = false;
  bool has_anisotropy_ = false;
  bool has_swap_chain_ = false;
  int32_t back_width_ = 1, back_height_ = 1;
  GLuint back_texture_ = 0, back_fbo_ = 0;
  GLuint draw_fbo_ = 0, scratch_fbo_[2] = {0, 0}, pipeline_ = 0;
  int32_t swap_interval_ = -1;
  uint32_t next_id_ = 1;
  // The maps that hold GL names own them: erasing an entry without the matching delete call leaks
  // the GL object.
  std::map<uint32_t, Texture> textures_;
  std::map<uint32_t, Buffer> buffers_;
  std::map<uint32_t, Shader> shaders_;
  std::map<uint32_t, Layout> layouts_;
  std::map<uint32_t, GpuBlendDesc> blends_;
  std::map<uint32_t, GpuDepthStencilDesc> depths_;
  std::map<uint32_t, GpuRasterizerDesc> rasters_;
  std::map<uint32_t, GLuint> samplers_;
  GpuBlendDesc blend_;
  GpuDepthStencilDesc depth_;
  GpuRasterizerDesc raster_;
  uint32_t bound_layout_ = 0, bound_vertex_buffer_ = 0, bound_stride_ = 0, bound_offset_ = 0;
  // Slot i is colour attachment i and draw buffer i of draw_fbo_. When these and bound_depth_ are
  // all empty, drawing goes to the back buffer.
  GpuTexture bound_targets_[4];
  GpuTexture bound_depth_;
  GpuViewport viewport_;
  // Left, top, right and bottom as the caller gave them, counted from the top left.
  int32_t scissor_[4] = {0, 0, 0, 0};
  int32_t target_width_ = 0;
  int32_t target_height_ = 0;
  bool scissor_test_ = true;  // as set at start
  int32_t pending_depth_clears_ = 0;  // textures whose depth-stencil clear waits
  int32_t pending_colour_clears_ = 0;  // bound targets whose colour clear waits
  bool lower_left_ = false;
  // True while a linked program takes precedence over the pipeline, so SetShaders knows when
  // glUseProgram(0) is needed.
  bool using_program_ = false;
};

}  // namespace

// Reaches CopyTexture, which the device interface does not offer. False covers a null pointer,
// another kind of device and a copy the device refuses, so the caller must be ready to draw the
// picture across itself.
bool GlCopyTexture(GpuDevice* device, GpuTexture source, GpuTexture dest) {
  if (device == nullptr || device->Kind() != GpuDeviceKind::kOpenGl) return false;
  auto* gl = dynamic_cast<GlGpuDevice*>(device);
  return gl != nullptr && gl->CopyTexture(source, dest);
}

bool GlCopyBackBuffer(GpuDevice* device, GpuTexture dest) {
  if (device == nullptr || device->Kind() != GpuDeviceKind::kOpenGl) return false;
  auto* gl = dynamic_cast<GlGpuDevice*>(device);
  return gl != nullptr && gl->CopyBackBufferInto(dest);
}

std::unique_ptr<GpuDevice> GpuDevice_CreateGl(GlContext* context) {
  // The off-screen context comes as a unique_ptr, so this picks the owning overload, which also
  // turns a failed context into a null device.
  if (context == nullptr) return GpuDevice_CreateGl(GlContext_CreateOffscreen());
  auto device = std::make_unique<GlGpuDevice>(context, nullptr);
  if (!device->Init()) return nullptr;
  return device;
}

std::unique_ptr<GpuDevice> GpuDevice_CreateGl(std::unique_ptr<GlContext> owned_context) {
  if (owned_context == nullptr) return nullptr;
  // The device owns the context from here on, so a failed Init destroys both.
  auto device = std::make_unique<GlGpuDevice>(nullptr, std::move(owned_context));
  if (!device->Init()) return nullptr;
  return device;
}

}  // namespace pal
