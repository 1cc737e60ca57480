// The splash picture ("splash.png" in the game bundle) shown for five frames
// while the game loads, letterboxed into the window.
//
// stand-in: the graphics device, textures and the quad drawing are not built
// yet: a frame reads the picture once (its size from the PNG header), works
// out the letterbox rectangle and counts itself, but draws nothing; the
// texture interpolation switch and the frame begin/present are not touched.
#include <cstring>

#include "core/memory_manager.h"
#include "core/process_messages.h"
#include "core/timing.h"
#include "engine/engine_globals.h"
#include "engine/engine_settings.h"
#include "engine/platform_services.h"
#include "io/load_save.h"

namespace {

constexpr const char kSplashName[] = "splash.png";
constexpr int32_t kSplashFrames = 5;
constexpr int64_t kSplashFrameWait = 500000;  // microseconds

struct SplashState {
  char* file = nullptr;  // memory-manager copy of the file, null: not read
  size_t file_size = 0;
  bool image_ready = false;
  int32_t width = 0;
  int32_t height = 0;
  int32_t frames = 0;
  SplashRect last{0.0f, 0.0f, 1.0f, 1.0f};
};

SplashState& State() {
  static SplashState state;
  return state;
}

uint32_t ReadBigEndian32(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

// The picture's size from its PNG header (signature, then the IHDR chunk);
// false for anything that is not a PNG with a sane size.
bool PngSize(const char* data, size_t size, int32_t* width, int32_t* height) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (data == nullptr || size < 24 || std::memcmp(data, kSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0) {
    return false;
  }
  uint32_t w = ReadBigEndian32(data + 16);
  uint32_t h = ReadBigEndian32(data + 20);
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return false;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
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
    s.image_ready = false;
    s.width = s.height = 0;
    return;
  }
  if (s.file == nullptr) {
    const std::string path = SplashPath();
    if (path.empty()) return;
    s.file = LoadSave_ReadFile(path.c_str(), &s.file_size);
    if (s.file == nullptr) return;
    s.image_ready = PngSize(s.file, s.file_size, &s.width, &s.height);
  }
  if (!s.image_ready) return;  // a picture that does not load draws nothing
  const SharedVeskerBlockData* block = SharedVeskerBlock_Get().data;
  const int32_t w = block != nullptr ? block->client_width.load() : 0;
  const int32_t h = block != nullptr ? block->client_height.load() : 0;
  s.last = Splash_Letterbox(w, h, s.width, s.height);
  if (frame >= 1) Timing_Sleep(kSplashFrameWait, false);
  ++s.frames;
}

void Win32_ShowSplash() {
  if (Run_Headless || Engine_Settings().headless || !Win32_HasSplash()) return;
  for (int32_t i = 0; i < kSplashFrames; ++i) {
    Win32_DrawSplashFrame(i);
    ProcessMessages();
  }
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
  s = SplashState{};
}
