// The splash picture ("splash.png" in the game bundle) shown for five frames
// while the game loads, letterboxed into the window: each frame is begun on
// the graphics device (when there is one), cleared to black, given the
// picture as one textured quad and presented. Without a device the frames
// still run (and wait) with nothing drawn.
#include <memory>

#include "core/matrix.h"
#include "core/memory_manager.h"
#include "core/process_messages.h"
#include "core/timing.h"
#include "services/engine_globals.h"
#include "services/engine_settings.h"
#include "services/platform_services.h"
#include "gfx/graphics.h"
#include "gfx/image_decode.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "io/load_save.h"

namespace {

constexpr const char kSplashName[] = "splash.png";
constexpr int32_t kSplashFrames = 5;
constexpr int64_t kSplashFrameWait = 500000;  // microseconds

struct SplashState {
  char* file = nullptr;  // memory-manager copy of the file, null: not read
  size_t file_size = 0;
  bool image_ready = false;
  Graphics::BackendTexture* texture = nullptr;  // the picture, made once
  int32_t width = 0;  // the texture's size
  int32_t height = 0;
  int32_t frames = 0;
  SplashRect last{0.0f, 0.0f, 1.0f, 1.0f};
};

SplashState& State() {
  static SplashState state;
  return state;
}

// The picture's texture from the file's bytes (PNG, JPEG or GIF, decoded to
// 32-bit pixels); false for bytes that do not decode.
bool MakeTexture(SplashState& s) {
  int32_t w = 0, h = 0;
  std::unique_ptr<uint8_t, void (*)(void*)> pixels(
      ImageDecode_Any(reinterpret_cast<const uint8_t*>(s.file), s.file_size, &w, &h, false), MemoryManager::Free);
  if (pixels == nullptr || w <= 0 || h <= 0) return false;
  Graphics::TextureInfo info;
  s.texture = Graphics::CreateTextureFromPixels(pixels.get(), static_cast<size_t>(w) * static_cast<size_t>(h) * 4, w,
                                                h, &info, 6);
  if (s.texture == nullptr || s.texture->width <= 0 || s.texture->height <= 0) return false;
  s.width = s.texture->width;
  s.height = s.texture->height;
  return true;
}

void FreeTexture(SplashState& s) {
  if (s.texture != nullptr) Graphics::FreeTexture(s.texture);
  s.texture = nullptr;
}

// The picture as one white textured quad (a fan of four corners) over the
// rectangle of the window, under an orthographic projection of the window's
// size (y down); the view and projection are put back afterwards.
void DrawQuad(const SplashState& s, const SplashRect& r, int32_t w, int32_t h) {
  float saved_view[16], saved_projection[16];
  Graphics::GetMatrix(0, saved_view);
  Graphics::GetMatrix(1, saved_projection);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Matrix projection;
  Matrix_BuildOrtho(&projection, static_cast<float>(w), -static_cast<float>(h), 1.0f, 32000.0f);
  Graphics::SetMatrix(0, identity);
  Graphics::SetMatrix(1, projection.m);
  const float left = (r.x0 - 0.5f) * static_cast<float>(w), right = (r.x1 - 0.5f) * static_cast<float>(w);
  const float top = (r.y0 - 0.5f) * static_cast<float>(h), bottom = (r.y1 - 0.5f) * static_cast<float>(h);
  constexpr uint32_t kWhite = 0xFFFFFFFFu;
  if (auto* v = reinterpret_cast<Vertex24*>(Graphics::AllocVerts(6, s.texture, 24, 4))) {
    v[0] = Vertex24{0.0f, 0.0f, kWhite, left, top, 1.0f};
    v[1] = Vertex24{1.0f, 0.0f, kWhite, right, top, 1.0f};
    v[2] = Vertex24{1.0f, 1.0f, kWhite, right, bottom, 1.0f};
    v[3] = Vertex24{0.0f, 1.0f, kWhite, left, bottom, 1.0f};
  }
  // Setting a matrix draws what is pending first.
  Graphics::SetMatrix(0, saved_view);
  Graphics::SetMatrix(1, saved_projection);
}

void FreeFile(SplashState& s) {
  MemoryManager::Free(s.file);
  s.file = nullptr;
  s.file_size = 0;
}

// The path of "splash.png" in the bundle when it exists, else "".
std::string SplashPath() {
  std::string path;
  if (char* mapped = LoadSave_MapToBundle(kSplashName)) {
    if (*mapped != '\0' && LoadSave_FileExists(mapped)) path = mapped;
    MemoryManager::Free(mapped);
  }
  return path;
}

}  // namespace

SplashRect Splash_Letterbox(int32_t window_w, int32_t window_h, int32_t image_w, int32_t image_h) {
  SplashRect rect{0.0f, 0.0f, 1.0f, 1.0f};
  if (window_w <= 0 || window_h <= 0 || image_w <= 0 || image_h <= 0) return rect;
  const double r = static_cast<double>(window_w) / window_h;
  const double a = static_cast<double>(image_w) / image_h;
  if (r > a) {
    const double x = (1.0 - a / r) / 2.0;
    rect.x0 = static_cast<float>(x);
    rect.x1 = static_cast<float>(1.0 - x);
  } else if (r < a) {
    const double y = (1.0 - r / a) / 2.0;
    rect.y0 = static_cast<float>(y);
    rect.y1 = static_cast<float>(1.0 - y);
  }
  return rect;
}

bool Win32_HasSplash() { return !SplashPath().empty(); }

void Win32_DrawSplashFrame(int32_t frame) {
  SplashState& s = State();
  if (frame < 0) {
    FreeFile(s);
    FreeTexture(s);
    s.image_ready = false;
    s.width = s.height = 0;
    return;
  }
  if (s.file == nullptr) {
    const std::string path = SplashPath();
    if (path.empty()) return;
    s.file = LoadSave_ReadFile(path.c_str(), &s.file_size);
    if (s.file == nullptr) return;
    s.image_ready = MakeTexture(s);
  }
  if (!s.image_ready) return;  // a picture that does not load draws nothing
  const SharedVeskerBlockData* block = SharedVeskerBlock_Get().data;
  const int32_t w = block != nullptr ? block->client_width.load() : 0;
  const int32_t h = block != nullptr ? block->client_height.load() : 0;
  s.last = Splash_Letterbox(w, h, s.width, s.height);
  if (Graphics::HasDevice() && w > 0 && h > 0) DrawQuad(s, s.last, w, h);
  if (frame >= 1) Timing_Sleep(kSplashFrameWait, false);
  ++s.frames;
}

void Win32_ShowSplash() {
  if (Run_Headless || Engine_Settings().headless || !Win32_HasSplash()) return;
  const bool interpolation = GR_GetTextureInterpolation();
  GR_SetTextureInterpolation(true);
  for (int32_t i = 0; i < kSplashFrames; ++i) {
    const bool device = Graphics::HasDevice();
    if (device) Graphics::BeginFrame();
    Graphics::Flush();
    Graphics::Clear(0xFF000000u, 1.0f, 0, 7);
    Win32_DrawSplashFrame(i);
    if (device) {
      Graphics::EndFrame();
      Graphics::Present();
    }
    ProcessMessages();
    Graphics::Flush();
  }
  GR_SetTextureInterpolation(interpolation);
  Win32_DrawSplashFrame(-1);
}

int32_t Splash_FrameCount() { return State().frames; }

void Splash_ImageSize(int32_t* width, int32_t* height) {
  if (width != nullptr) *width = State().width;
  if (height != nullptr) *height = State().height;
}

SplashRect Splash_LastRect() { return State().last; }

void PlatformServices_SplashReset() {
  SplashState& s = State();
  FreeFile(s);
  // A texture still made (frames drawn without the closing free) is left to
  // the back end's list, which may have been reset under it already.
  s = SplashState{};
}
