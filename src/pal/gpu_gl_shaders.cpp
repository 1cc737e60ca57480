// The built-in shader programs of the GL device, written from the fixed
// pipeline they stand for: per-vertex colour, one texture, linear vertex
// fog, the alpha test and per-vertex lighting from eight directional and
// eight point lights. Matrices are row-major and act on row vectors
// (p * M); the uniform blocks keep the byte layouts of the back end's
// constant buffers (vertex slots at bindings 0-3, pixel slots at 4-7).
#include <cstring>

#include "pal/gpu_gl.h"

namespace pal {
namespace {

// Shared opening of the vertex programs; each one adds its extra inputs and main. With row_major
// storage and row vectors, p * worldviewprojmat takes the matrices as they lie in the constant
// buffer, so swapping the operands would transpose the result. FogFactor measures view-space z and
// leaves the value unclamped, so that it interpolates linearly and is cut to 0..1 for each pixel.
// With fogstart 10 and rcpfogrange 0.1, a z of 15 gives 0.5.
#define GL_VERTEX_HEADER                                                                          \
  "#version 450 core\n"                                                                           \
  "layout(std140, row_major, binding = 0) uniform ModelViewProjectionConstantBuffer {\n"          \
  "  mat4 worldmat; mat4 worldviewmat; mat4 worldviewprojmat; };\n"                               \
  "layout(std140, binding = 1) uniform VertexMaterialConstantBuffer {\n"                          \
  "  int lightingenable; int fogenable; float fogstart; float rcpfogrange; };\n"                  \
  "out gl_PerVertex { vec4 gl_Position; };\n"                                                     \
  "layout(location = 0) in vec3 in_Position;\n"                                                   \
  "layout(location = 1) in vec4 in_Colour;\n"                                                     \
  "layout(location = 0) out vec4 v_Colour;\n"                                                     \
  "layout(location = 1) out vec3 v_TexFog;\n"                                                     \
  "float FogFactor(vec4 p) { return fogenable != 0 ? ((p * worldviewmat).z - fogstart) * rcpfogrange : 0.0; }\n"

// Texture coordinates are written as zero, because the pixel programs share one v_TexFog input
// whose z carries the fog factor.
const char kColourVertex[] = GL_VERTEX_HEADER
    "void main() {\n"
    "  vec4 p = vec4(in_Position, 1.0);\n"
    "  gl_Position = p * worldviewprojmat;\n"
    "  v_Colour = in_Colour;\n"
    "  v_TexFog = vec3(0.0, 0.0, FogFactor(p));\n"
    "}\n";

// Location 3 is where GlAttributeLocation puts TEXCOORD 0; the two numbers must change together.
const char kTexturedVertex[] = GL_VERTEX_HEADER
    "layout(location = 3) in vec2 in_TexCoord;\n"
    "void main() {\n"
    "  vec4 p = vec4(in_Position, 1.0);\n"
    "  gl_Position = p * worldviewprojmat;\n"
    "  v_Colour = in_Colour;\n"
    "  v_TexFog = vec3(in_TexCoord, FogFactor(p));\n"
    "}\n";

// Takes the same vertex inputs as the lit program, but the normal has no effect on the result: the
// vertex colour passes through unchanged.
const char kUnlit3DVertex[] = GL_VERTEX_HEADER
    "layout(location = 2) in vec3 in_Normal;\n"
    "layout(location = 3) in vec2 in_TexCoord;\n"
    "void main() {\n"
    "  vec4 p = vec4(in_Position, 1.0);\n"
    "  gl_Position = p * worldviewprojmat;\n"
    "  v_Colour = in_Colour;\n"
    "  v_TexFog = vec3(in_TexCoord, FogFactor(p));\n"
    "}\n";

// Each light takes two vec4s, so 16 entries hold 8 lights: direction then colour for directional
// ones, position with range in w then colour for point ones. A point light has full strength up to
// its range and none beyond, so a range of 0 switches it off. The mat3 drops the translation from
// the normal. Ambient is added after the vertex colour is multiplied in, so it is not tinted: a
// sum of 0.5, a colour of 0.8 and an ambient of 0.2 give 0.6. Alpha stays the vertex alpha.
const char kLit3DVertex[] = GL_VERTEX_HEADER
    "layout(std140, binding = 2) uniform LightingConstantBuffer {\n"
    "  vec4 ambientcol; vec4 dirlights[16]; vec4 pointlights[16]; };\n"
    "layout(location = 2) in vec3 in_Normal;\n"
    "layout(location = 3) in vec2 in_TexCoord;\n"
    "void main() {\n"
    "  vec4 p = vec4(in_Position, 1.0);\n"
    "  gl_Position = p * worldviewprojmat;\n"
    "  vec4 colour = in_Colour;\n"
    "  if (lightingenable != 0) {\n"
    "    vec3 n = normalize(in_Normal * mat3(worldmat));\n"
    "    vec3 world = (p * worldmat).xyz;\n"
    "    vec3 sum = vec3(0.0);\n"
    "    for (int i = 0; i < 8; ++i) {\n"
    "      sum += dirlights[2 * i + 1].rgb * max(0.0, dot(-n, dirlights[2 * i].xyz));\n"
    "      vec3 d = world - pointlights[2 * i].xyz;\n"
    "      float dist = length(d);\n"
    "      if (dist < pointlights[2 * i].w) sum += pointlights[2 * i + 1].rgb * max(0.0, dot(-n, d / dist));\n"
    "    }\n"
    "    colour.rgb = min(sum * in_Colour.rgb + ambientcol.rgb, vec3(1.0));\n"
    "  }\n"
    "  v_Colour = colour;\n"
    "  v_TexFog = vec3(in_TexCoord, FogFactor(p));\n"
    "}\n";

// The fog colour is three floats and not a vec3, since std140 would align a vec3 to 16 bytes and
// move the fields after fogenable. The alpha test keeps a pixel only when its alpha is strictly
// above alpharef; equal is discarded. Fog moves rgb towards the fog colour and leaves alpha alone:
// red 0.8, fog red 0.4 and factor 0.25 give 0.7.
#define GL_PIXEL_HEADER                                                                   \
  "#version 450 core\n"                                                                   \
  "layout(std140, binding = 4) uniform PixelMaterialConstantBuffer {\n"                   \
  "  int fogenable; float fogcol_r; float fogcol_g; float fogcol_b;\n"                    \
  "  int alphatestenable; float alpharef; };\n"                                           \
  "layout(location = 0) in vec4 v_Colour;\n"                                              \
  "layout(location = 1) in vec3 v_TexFog;\n"                                              \
  "layout(location = 0) out vec4 o_Colour;\n"                                             \
  "vec4 Finish(vec4 c) {\n"                                                               \
  "  if (alphatestenable != 0 && alpharef >= c.a) discard;\n"                             \
  "  if (fogenable != 0) c.rgb += clamp(v_TexFog.z, 0.0, 1.0) * (vec3(fogcol_r, fogcol_g, fogcol_b) - c.rgb);\n" \
  "  return c;\n"                                                                         \
  "}\n"

const char kColourPixel[] = GL_PIXEL_HEADER
    "void main() { o_Colour = Finish(v_Colour); }\n";

// The alpha test sees the product of texture and vertex alpha: 0.5 times 0.5 is 0.25, which fails
// against an alpharef of 0.25. Sampler binding 0 is a texture unit and does not clash with uniform
// block binding 0.
const char kTexturedPixel[] = GL_PIXEL_HEADER
    "layout(binding = 0) uniform sampler2D simpleTexture;\n"
    "void main() { o_Colour = Finish(texture(simpleTexture, v_TexFog.xy) * v_Colour); }\n";

// The pixel programs for draws with neither the alpha test nor fog: the
// same colour without the two tests a pixel (a software rasteriser runs
// every branch a pixel).
#define GL_PLAIN_PIXEL_HEADER                \
  "#version 450 core\n"                      \
  "layout(location = 0) in vec4 v_Colour;\n" \
  "layout(location = 1) in vec3 v_TexFog;\n" \
  "layout(location = 0) out vec4 o_Colour;\n"

const char kPlainColourPixel[] = GL_PLAIN_PIXEL_HEADER "void main() { o_Colour = v_Colour; }\n";

// Must give the same colour as kTexturedPixel when both tests are off, so a change to the sampling
// or the modulation belongs in both. There is no uniform block here, so the pixel constants cannot
// affect it.
const char kPlainTexturedPixel[] = GL_PLAIN_PIXEL_HEADER
    "layout(binding = 0) uniform sampler2D simpleTexture;\n"
    "void main() { o_Colour = texture(simpleTexture, v_TexFog.xy) * v_Colour; }\n";

}  // namespace

GpuCode GlPlainPixelShaderCode(GpuBuiltinShader which) {
  const char* text = nullptr;
  if (which == GpuBuiltinShader::kColourPixel) text = kPlainColourPixel;
  if (which == GpuBuiltinShader::kTexturedPixel) text = kPlainTexturedPixel;
  // The null check comes first because strlen needs a real string. The length leaves out the
  // terminating zero, and the pointer refers to a static array, so the caller frees nothing.
  return GpuCode{text, text != nullptr ? std::strlen(text) : 0};
}

GpuCode GlBuiltinShaderCode(GpuBuiltinShader which) {
  const char* text = nullptr;
  // There is no default case, so a compiler can warn about an enumerator left out here; such a
  // value would come back as empty code.
  switch (which) {
    case GpuBuiltinShader::kColourVertex: text = kColourVertex; break;
    case GpuBuiltinShader::kTexturedVertex: text = kTexturedVertex; break;
    case GpuBuiltinShader::kUnlit3DVertex: text = kUnlit3DVertex; break;
    case GpuBuiltinShader::kLit3DVertex: text = kLit3DVertex; break;
    case GpuBuiltinShader::kColourPixel: text = kColourPixel; break;
    case GpuBuiltinShader::kTexturedPixel: text = kTexturedPixel; break;
  }
  return GpuCode{text, text != nullptr ? std::strlen(text) : 0};
}

}  // namespace pal
