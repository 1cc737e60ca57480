// The device and swap chain: creation, resizes, fullscreen, device loss,
// failure reports and shutdown.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "core/console.h"
#include "core/message_box.h"
#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"
#include "gfx/render_front.h"
#include "gfx/surfaces.h"
#include "gfx/vertex_buffers.h"

// Owns the GPU device and the DeviceState record that the rest of the back end reads for sizes,
// fullscreen flags and the device generation. Init runs CreateDevice, ResizeSwapChain and
// RestoreDeviceObjects in that order, and RecreateDevice repeats the three after a teardown, using
// the sizes and option word still stored in s_device. ResizeWindow first settles the client size
// from the pending and saved sizes, then passes it to ResizeSwapChain. Results reach CheckHResult,
// which stays silent once the device is marked as removed.
int32_t MultisampleMask = 0;

namespace Graphics {
namespace {

constexpr const char* kDisplayFile = "Files/Graphics_API/DirectX11/Graphics_DisplayM";

DeviceState s_device;
std::unique_ptr<pal::GpuDevice> s_gpu;
WindowLink s_window;
// Failure texts already shown: each is reported once.
std::set<std::string> s_reported;

// Without a focus hook the window counts as focused.
bool WindowHasFocus() { return s_window.has_focus == nullptr || s_window.has_focus(); }

}  // namespace

DeviceState& Device() { return s_device; }
pal::GpuDevice* GpuDevice() { return s_gpu.get(); }
// A device object of kind kNull counts as no device, so s_gpu can be non-null while this is false.
bool HasDevice() { return s_gpu != nullptr && s_gpu->Kind() != pal::GpuDeviceKind::kNull; }
void SetWindowLink(const WindowLink& link) { s_window = link; }

void GetDisplaySize(int32_t* width, int32_t* height) {
  if (s_window.display_size != nullptr) {
    s_window.display_size(width, height);
    return;
  }
  *width = 1920;
  *height = 1080;
}

void CheckHResult(pal::GpuResult result, const char* call, const char* file, int32_t line) {
  if (pal::GpuSucceeded(result) || s_device.device_removed) return;
  const char* name = file != nullptr ? file : "";
  // The name keeps its last separator: "Files/Graphics_API/DirectX11/Graphics_DisplayM" is
  // reported as "/Graphics_DisplayM".
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') name = p;
  }
  char text[1024];
  std::snprintf(text, sizeof text, "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s",
                static_cast<uint32_t>(result), call != nullptr ? call : "", line, name);
  std::string message = text;
  if (result == pal::GpuResult::kDeviceRemoved) {
    // Set before anything is shown, so later failures return at the first test until CreateDevice
    // clears the flag.
    s_device.device_removed = true;
    const pal::GpuResult reason = s_gpu != nullptr ? s_gpu->DeviceRemovedReason() : result;
    std::snprintf(text, sizeof text, "\nDevice lost - reason: 0x%x\n", static_cast<uint32_t>(reason));
    message += text;
    // A removal with no more specific reason goes to the console only; any other reason falls
    // through to the message box.
    if (reason == pal::GpuResult::kDeviceRemoved) {
      DebugOutputConsole.Output("%s", message.c_str());
      return;
    }
  }
  // The text includes the call, line and file, so the same code from another call site is shown
  // again.
  if (!s_reported.insert(message).second) return;
  ShowMessageBox(message.c_str());
}

void CreateDevice() {
  s_device.device_removed = false;
  s_gpu = pal::GpuDevice_Make();
  // Textures carry the generation they were made in; raising it marks those of an earlier device
  // as stale.
  ++s_device.generation;
  s_device.adapter = s_gpu->AdapterDescription();
  if (HasDevice()) {
    DebugOutputConsole.Output(s_gpu->Kind() == pal::GpuDeviceKind::kOpenGl
                                  ? "DirectX11: Using hardware device\n"
                                  : "DirectX11: Using warp device\n");
  }
}

// The sizes are recorded even without a device, so later code and RecreateDevice can rely on them.
// The client size is set equal to the back buffer here; GR_D3D_SetRenderSize can change it alone
// afterwards.
void ResizeSwapChain(int32_t width, int32_t height, uint32_t option_word) {
  s_device.option_word = option_word;
  s_device.back_width = width;
  s_device.back_height = height;
  s_device.client_width = width;
  s_device.client_height = height;
  if (!HasDevice()) return;
  pal::GpuDevice& gpu = *s_gpu;
  if (gpu.HasSwapChain()) {
    DebugOutputConsole.Output("Resizing swap chain...\n");
    s_device.resize_in_progress = true;
    gpu.SetRenderTargets(nullptr, 0, {});
    if (s_device.fullscreen_requested) {
      const pal::GpuResult r = gpu.SetFullscreenState(true);
      // Only the active flag drops; the request stays set. ResizeWindow therefore does not take
      // the window as already fullscreen and makes the switch again.
      if (r == pal::GpuResult::kNotCurrentlyAvailable) {
        DebugOutputConsole.Output(
            "Couldn't set app to fullscreen as it's occluded by something. Will try again later...\n");
        s_device.fullscreen_active = false;
      } else {
        s_device.fullscreen_active = true;
      }
    } else {
      gpu.SetFullscreenState(false);
      s_device.fullscreen_active = false;
    }
    const pal::GpuResult r = gpu.ResizeSwapChain(width, height);
    // Cleared before the removal test, because RecreateDevice calls back into this function.
    s_device.resize_in_progress = false;
    if (r == pal::GpuResult::kDeviceRemoved) {
      // RecreateDevice destroys the object that gpu refers to and runs this function for the new
      // device, so nothing below may run after it.
      RecreateDevice();
      return;
    }
    CheckHResult(r, "", kDisplayFile, 0);
  } else {
    gpu.SetRenderTargets(nullptr, 0, {});
    gpu.Flush();
    const pal::GpuResult r = gpu.CreateSwapChain(width, height, s_device.fullscreen_requested);
    if (s_device.fullscreen_requested) {
      if (r == pal::GpuResult::kOccluded) {
        DebugOutputConsole.Output(
            "Couldn't set app to fullscreen as it's occluded by something. Will try again later...\n");
        s_device.fullscreen_active = false;
      } else {
        s_device.fullscreen_active = true;
      }
    }
    if (!pal::GpuSucceeded(r)) CheckHResult(r, "pDXGIFactory->CreateSwapChain", kDisplayFile, 0);
  }
  pal::GpuViewport vp;
  vp.width = static_cast<float>(width);
  vp.height = static_cast<float>(height);
  gpu.SetViewport(vp);
  gpu.SetRenderTargets(nullptr, 0, {});
  const float black[4] = {0, 0, 0, 1};
  gpu.ClearRenderTarget({}, black);
  // -1 means no size is waiting, which is what ResizeWindow tests for.
  s_device.pending_width = -1;
  s_device.pending_height = -1;
}

void RestoreDeviceObjects() {
  if (WhiteTexture() != nullptr) FreeTexture(WhiteTexture());
  if (ApplicationTarget() != nullptr) FreeTexture(ApplicationTarget());
  MakeWhiteTexture();
  MakeApplicationTarget();
  CreateBuiltinShaders();
  for (int32_t i = 0; i < CompiledShaderCount(); ++i) RecreateCompiledShader(GetCompiledShader(i));
  s_device.device_ready = true;
  // Every dirty bit is set, so the next flush sends all state to the new device instead of relying
  // on what the old one held.
  DirtyWord() = 0xFFFFFFFFu;
}

void ReleaseDeviceObjects() {
  VertexBuffer_ReleaseAllGpu();
  if (WhiteTexture() != nullptr) FreeTexture(WhiteTexture());
  if (ApplicationTarget() != nullptr) FreeTexture(ApplicationTarget());
  ReleaseBuiltinShaders();
  ReleaseCompiledShaders();
  internal::ForEachTexture([](BackendTexture* t) { FlushTexture(t); });
  ReleaseStateObjects();
  s_device.device_ready = false;
}

// The order matters: targets are unbound and work flushed, then objects are released while their
// device still exists, and only then is the device replaced. The old device is gone before the new
// one is made.
void RecreateDevice() {
  if (s_gpu != nullptr) {
    s_gpu->SetRenderTargets(nullptr, 0, {});
    s_gpu->Flush();
  }
  GR_Surface_FreeAll();
  ReleaseDeviceObjects();
  s_gpu.reset();
  CreateDevice();
  ResizeSwapChain(s_device.back_width, s_device.back_height, s_device.option_word);
  RestoreDeviceObjects();
}

// The caller must have set client_width and client_height already, as GR_D3D_Init does. Bit 1 of
// the option word asks for fullscreen, 2 for vsync, 8 for interpolation and 16 for keeping the
// aspect.
bool Init(uint32_t option_word) {
  int32_t width = s_device.client_width;
  int32_t height = s_device.client_height;
  if ((option_word & 1u) != 0) {
    // The window's size is kept for the return from fullscreen; ResizeWindow takes it back from
    // here.
    s_device.saved_width = width;
    s_device.saved_height = height;
    GetDisplaySize(&width, &height);
    s_device.requested_width = width;
    s_device.requested_height = height;
    s_device.fullscreen_requested = true;
    s_device.fullscreen_active = true;
  } else {
    s_device.fullscreen_requested = false;
    s_device.fullscreen_active = false;
  }
  s_device.windowed_width = s_device.client_width;
  s_device.windowed_height = s_device.client_height;
  s_device.antialias = 0;
  s_device.vsync = (option_word & 2u) != 0;
  CreateDevice();
  ResizeSwapChain(width, height, option_word);
  s_device.max_texture_size = HasDevice() ? s_gpu->MaxTextureSize() : 2048;
  RestoreDeviceObjects();
  s_device.interpolate = (option_word & 8u) != 0;
  s_device.keep_aspect = (option_word & 16u) != 0;
  MultisampleMask = 0;
  if (HasDevice()) {
    // Each sample count is a single bit, so the counts can share one mask: support for 2 and 4
    // gives 6. SetAntialias(4) then returns 4, and SetAntialias(8) returns 0.
    for (int32_t n : {2, 4, 8, 16}) {
      if (s_gpu->MultisampleQualityLevels(pal::GpuFormat::kRGBA8, n) > 0) MultisampleMask |= n;
    }
  }
  return true;
}

void ResizeWindow() {
  DeviceState& d = s_device;
  Frame().vsync_timing_disabled = false;
  bool restore_style = false;
  // A saved size with no fullscreen request means fullscreen is being left. The saved size becomes
  // the pending one unless a newer one is waiting, and is then used up by setting it to -1.
  if (!d.fullscreen_requested && d.saved_width >= 0) {
    if (d.pending_width < 0) {
      d.pending_width = d.saved_width;
      d.pending_height = d.saved_height;
    }
    d.saved_width = d.saved_height = -1;
    restore_style = true;
  }
  // Already in fullscreen and remaining there: a pending window size is not applied.
  const bool stay = d.fullscreen_requested && d.fullscreen_active;
  const bool has_pending = d.pending_width >= 0 && !stay;
  const int32_t target_w = has_pending ? d.pending_width : d.client_width;
  const int32_t target_h = has_pending ? d.pending_height : d.client_height;
  bool unchanged = false;
  // With a client size of 1280x720 and the same size pending, the window is told to keep its
  // position.
  if ((target_w == d.client_width && target_h == d.client_height) || stay) {
    d.keep_position = true;
    unchanged = true;
  }
  if (!d.fullscreen_requested) {
    if (restore_style && s_window.set_style != nullptr) s_window.set_style(false);
    if (!has_pending && !unchanged) {
      d.requested_width = d.windowed_width;
      d.requested_height = d.windowed_height;
    }
    if (has_pending) {
      d.client_width = d.pending_width;
      d.client_height = d.pending_height;
      d.windowed_width = d.pending_width;
      d.windowed_height = d.pending_height;
    }
    if (!unchanged) {
      d.requested_width = d.windowed_width;
      d.requested_height = d.windowed_height;
      d.client_width = d.windowed_width;
      d.client_height = d.windowed_height;
    }
    ResizeSwapChain(d.client_width, d.client_height, d.option_word);
    if (!d.keep_position) DebugOutputConsole.Output("Resizing window...");
    if (s_window.place_window != nullptr) s_window.place_window(d.client_width, d.client_height, d.keep_position, false);
  } else {
    if (!stay) {
      if (s_window.set_style != nullptr) s_window.set_style(true);
      int32_t w, h;
      GetDisplaySize(&w, &h);
      d.client_width = d.requested_width = d.display_width = w;
      d.client_height = d.requested_height = d.display_height = h;
      // A window size asked for during the switch is not lost. With 1024x768 pending on a
      // 1920x1080 display, the client becomes 1920x1080 and 1024x768 is saved for leaving
      // fullscreen.
      if (has_pending) {
        d.saved_width = d.pending_width;
        d.saved_height = d.pending_height;
      }
    }
    if (!d.keep_position) DebugOutputConsole.Output("Resizing fullscreen window...");
    // The window's own switch stands for the swap chain's exclusive mode, so
    // it is made whether or not the position is kept.
    if (s_window.place_window != nullptr) {
      s_window.place_window(d.client_width, d.client_height, d.keep_position, true);
    }
    ResizeSwapChain(d.client_width, d.client_height, d.option_word);
  }
  d.keep_position = false;
  if (ApplicationTarget() != nullptr) FreeTexture(ApplicationTarget());
  MakeApplicationTarget();
  // The client size is passed to itself, so this changes something only when a smaller requested
  // size limits it.
  GR_D3D_SetRenderSize(d.client_width, d.client_height);
  Clear(0, 1.0f, 0, 7);
  // ResizeSwapChain resets these only when there is a device; this covers running without one.
  if (!stay) d.pending_width = d.pending_height = -1;
}

// Only stored; Present reads it when vertical-blank timing is not pacing the frame.
void SetVSync(bool on) { s_device.vsync = on; }

int32_t SetAntialias(int32_t level) {
  s_device.antialias = (level != 0 && (level & MultisampleMask) != 0) ? level : 0;
  return s_device.antialias;
}

void Shutdown() {
  if (s_gpu != nullptr) {
    if (WhiteTexture() != nullptr) FreeTexture(WhiteTexture());
    if (ApplicationTarget() != nullptr) FreeTexture(ApplicationTarget());
    ReleaseBuiltinShaders();
    ReleaseStateObjects();
    s_gpu->SetRenderTargets(nullptr, 0, {});
    s_gpu->Flush();
    GR_Surface_FreeAll();
    ReleaseDeviceObjects();
  }
  s_gpu.reset();
  // The next Present shows the window again.
  Frame().show_window_pending = true;
  // A frame still open (begun at start-up, never presented) ends with its device.
  Frame().nesting = 0;
}

namespace internal {
// Shutdown comes first because it still needs the device and its state. The window link is kept.
void ResetDeviceState() {
  Shutdown();
  s_device = DeviceState{};
  s_reported.clear();
  MultisampleMask = 0;
}
void ShowWindowHook() {
  if (s_window.show_window != nullptr) s_window.show_window();
}
bool FocusHook() { return WindowHasFocus(); }
int32_t WindowMonitorHook() { return s_window.window_monitor != nullptr ? s_window.window_monitor() : -1; }
}  // namespace internal

}  // namespace Graphics
