// The virtual-key table, its per-frame injection into the keyboard and mouse
// state, its drawing and its saved-game block.
#include "interaction/virtual_keys.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "debug/debug_overlay.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/views.h"
#include "input/input_state.h"
#include "gfx/room_views.h"
#include "value/arg_getters.h"
#include "value/buffer.h"

namespace {

struct VirtualKeyTable {
  std::array<VirtualKey, kVirtualKeyCount> keys{};
  int32_t count = 0;      // 0 until the table is created
  uint32_t hit_mask = 0;  // the previous frame's
};
VirtualKeyTable g_table;

uint32_t HitBit(int32_t slot) { return slot >= 0 && slot < kVirtualKeyHitSlots ? 1u << slot : 0u; }

bool InUse(const VirtualKey& k) { return (k.flags & kVirtualKeyInUse) != 0; }

// The window-to-GUI mapping the keys are hit-tested and drawn with: the
// GUI inverse transform of the display (window to GUI pixels), the GUI
// size set by the game (-1: the window's) and the letterbox bars.
struct GuiMapping {
  float m00 = 1, m01 = 0, m10 = 0, m11 = 1, m30 = 0, m31 = 0;
  int32_t gui_width = -1;  // -1: the window's
  int32_t gui_height = -1;
  float bar_x = 0, bar_y = 0;
};
GuiMapping WindowToGui() {
  const GUIInverseTransform& inverse = Display_GUIInverse();
  GuiMapping m;
  m.m00 = inverse.xscale;
  m.m30 = inverse.xoffset;
  m.m11 = inverse.yscale;
  m.m31 = inverse.yoffset;
  m.gui_width = Display_GUISettings().width;
  m.gui_height = Display_GUISettings().height;
  int32_t left = 0, top = 0;
  GR_Window_GetLetterboxBars(&left, &top);
  m.bar_x = static_cast<float>(left);
  m.bar_y = static_cast<float>(top);
  return m;
}

// A GUI coordinate as a whole number (truncated; NaN and values beyond the
// int32 range, from a GUI scale of 0, saturate instead of overflowing).
int32_t TruncGui(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A rectangle's right or bottom edge, start + extent; an edge past the
// int32 range stops at the range's end.
int32_t FarEdge(int32_t start, int32_t extent) {
  const int64_t edge = static_cast<int64_t>(start) + extent;
  return static_cast<int32_t>(std::clamp<int64_t>(edge, INT32_MIN, INT32_MAX));
}

// One flag of the frame, as the key's in and changed bits say: pressed on
// the frame it is touched, down while it stays touched, released on the
// frame it is left. The flags are only ever set here.
void Inject(bool in, bool changed, uint8_t* pressed, uint8_t* down, uint8_t* released) {
  if (in && changed) {
    *pressed = 1;
  } else if (in) {
    *down = 1;
  } else if (changed) {
    *released = 1;
  }
}

void WriteS16(IBuffer* b, int32_t v) { b->WriteNumber(BUFFER_TYPE_S16, v); }
void WriteS32(IBuffer* b, int32_t v) { b->WriteNumber(BUFFER_TYPE_S32, v); }
// False when the value does not fit before the end of the data.
bool ReadInt(IBuffer* b, int32_t type, int32_t* out) {
  RValue value;
  RValue_SetUndefined(&value);
  if (b->Read(type, &value) != 0) return false;
  *out = ZZGetInt32(&value, 0);
  return true;
}

}  // namespace

void VirtualKey_CreateAll() {
  g_table = VirtualKeyTable{};
  for (int32_t i = 0; i < kVirtualKeyCount; ++i) g_table.keys[i].index = static_cast<int16_t>(i);
  g_table.count = kVirtualKeyCount;
}

void VirtualKey_FreeAll() { g_table = VirtualKeyTable{}; }

int32_t VirtualKey_Count() { return g_table.count; }

VirtualKey* VirtualKey_Get(int32_t index) {
  if (index < 0 || index >= g_table.count) return nullptr;
  return &g_table.keys[index];
}

VirtualKey* VirtualKey_FromHandle(int32_t handle) { return handle > 0 ? VirtualKey_Get(handle - 1) : nullptr; }

VirtualKey* VirtualKey_FindFree() {
  for (int32_t i = 0; i < g_table.count; ++i) {
    if (g_table.keys[i].flags == 0) return &g_table.keys[i];
  }
  return nullptr;
}

int32_t VirtualKey_Add(int32_t x, int32_t y, int32_t width, int32_t height, int32_t key) {
  VirtualKey* k = VirtualKey_FindFree();
  if (k == nullptr) return -1;
  k->left = x;
  k->top = y;
  k->width = width;
  k->height = height;
  k->right = FarEdge(x, width);
  k->bottom = FarEdge(y, height);
  k->reserved[0] = 0;
  k->reserved[1] = 0;
  k->button = 0;
  k->key = key;
  k->flags = kVirtualKeyInUse;
  return static_cast<int32_t>(k - g_table.keys.data()) + 1;
}

void VirtualKey_Delete(int32_t index) {
  if (VirtualKey* k = VirtualKey_Get(index)) k->flags = 0;
}

void VirtualKey_DeleteAll() {
  for (int32_t i = 0; i < g_table.count; ++i) g_table.keys[i].flags = 0;
}

uint32_t VirtualKey_HitMask() { return g_table.hit_mask; }

void VirtualKey_Update() {
  TouchSlot* slots = IO_GameTouchSlotsToTest();
  // No slot in use and no key held from the last frame: nothing to inject.
  if (slots == nullptr && g_table.hit_mask == 0) return;
  const int32_t count = g_table.count;
  const GuiMapping m = WindowToGui();
  uint32_t hit = 0;
  for (int32_t s = 0; slots != nullptr && s < kTouchSlotCount; ++s) {
    TouchSlot& slot = slots[s];
    if (!TouchSlot_InUse(slot)) continue;
    const auto fx = static_cast<float>(slot.x);
    const auto fy = static_cast<float>(slot.y);
    const int32_t gx = TruncGui(fx * m.m00 + fy * m.m10 + m.m30);
    const int32_t gy = TruncGui(fx * m.m01 + fy * m.m11 + m.m31);
    for (int32_t i = 0; i < count; ++i) {
      const VirtualKey& k = g_table.keys[i];
      if (InUse(k) && k.left <= gx && gx < k.right && k.top <= gy && gy < k.bottom) hit |= HitBit(i);
    }
    // A slot copy is tested once: the next main-loop turn copies it again.
    slot.state = 0;
  }

  const uint32_t changed = hit ^ g_table.hit_mask;
  InputState& state = IO_State();
  for (int32_t i = 0; i < count; ++i) {
    const VirtualKey& k = g_table.keys[i];
    if (!InUse(k)) continue;
    const bool in = (hit & HitBit(i)) != 0;
    const bool ch = (changed & HitBit(i)) != 0;
    if (k.key != 0) {
      // Codes outside the key arrays inject nothing.
      if (k.key < 0 || k.key >= kKeyCount) continue;
      Inject(in, ch, &state.key_pressed[k.key], &state.key_down[k.key], &state.key_released[k.key]);
    } else {
      const int32_t b = k.button - 1;
      if (b < 0 || b >= kMouseButtonCount) continue;
      Inject(in, ch, &state.mouse_pressed[0][b], &state.mouse_down[0][b], &state.mouse_released[0][b]);
    }
  }
  g_table.hit_mask = hit;
}

void VirtualKey_Draw() {
  int32_t visible = 0;
  for (int32_t i = 0; i < g_table.count; ++i) {
    if ((g_table.keys[i].flags & kVirtualKeyVisible) != 0) ++visible;
  }
  if (visible == 0) return;
  const GuiMapping m = WindowToGui();
  const int32_t window_width = GR_Window_GetWidth();
  const int32_t window_height = GR_Window_GetHeight();
  const auto gw = static_cast<float>(m.gui_width >= 0 ? m.gui_width : window_width);
  const auto gh = static_cast<float>(m.gui_height >= 0 ? m.gui_height : window_height);
  if (gw <= 0.0f || gh <= 0.0f) return;
  // One triangle list of 24-byte vertices with the white texture, in window
  // pixels (the overlay's screen space).
  DebugOverlay_BeginScreenSpace();
  uint8_t* out = Graphics::AllocVerts(4, Graphics::WhiteTexture(), 24, 6 * visible);
  if (out == nullptr) {
    DebugOverlay_EndScreenSpace();
    return;
  }
  const float span_x = static_cast<float>(window_width) - 2.0f * m.bar_x;
  const float span_y = static_cast<float>(window_height) - 2.0f * m.bar_y;
  for (int32_t i = 0; i < g_table.count; ++i) {
    const VirtualKey& k = g_table.keys[i];
    if ((k.flags & kVirtualKeyVisible) == 0) continue;
    const float x1 = static_cast<float>(k.left) / gw * span_x + m.bar_x;
    const float x2 = static_cast<float>(k.right) / gw * span_x + m.bar_x;
    const float y1 = static_cast<float>(k.top) / gh * span_y + m.bar_y;
    const float y2 = static_cast<float>(k.bottom) / gh * span_y + m.bar_y;
    const float corners[6][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x2, y2}, {x1, y2}, {x1, y1}};
    for (const auto& c : corners) {
      const Vertex24 v{0.0f, 0.0f, 0xFFFFFFFFu, c[0], c[1], 0.5f};
      std::memcpy(out, &v, sizeof v);
      out += sizeof v;
    }
  }
  DebugOverlay_EndScreenSpace();
}

void VirtualKey_Save(IBuffer* buffer) {
  if (buffer == nullptr) return;
  WriteS32(buffer, kVirtualKeySaveMarker);
  WriteS32(buffer, g_table.count);
  for (int32_t i = 0; i < g_table.count; ++i) {
    const VirtualKey& k = g_table.keys[i];
    WriteS16(buffer, static_cast<int16_t>(k.flags));
    WriteS16(buffer, k.index);
    for (int32_t v : {k.left, k.top, k.right, k.bottom, k.width, k.height, k.reserved[0], k.reserved[1], k.key,
                      k.button}) {
      WriteS32(buffer, v);
    }
  }
}

bool VirtualKey_Parse(IBuffer* buffer, VirtualKeySavedBlock* out) {
  if (buffer == nullptr || out == nullptr) return false;
  int32_t marker = 0;
  int32_t count = 0;
  if (!ReadInt(buffer, BUFFER_TYPE_S32, &marker) || marker != kVirtualKeySaveMarker) return false;
  // The table never grows: a count it cannot hold refuses the block.
  if (!ReadInt(buffer, BUFFER_TYPE_S32, &count) || count < 0 || count > kVirtualKeyCount) return false;
  std::vector<VirtualKey> keys(static_cast<size_t>(count));
  for (VirtualKey& k : keys) {
    int32_t flags = 0;
    int32_t index = 0;
    int32_t f[10] = {};
    if (!ReadInt(buffer, BUFFER_TYPE_S16, &flags) || !ReadInt(buffer, BUFFER_TYPE_S16, &index)) return false;
    for (int32_t& v : f) {
      if (!ReadInt(buffer, BUFFER_TYPE_S32, &v)) return false;
    }
    k.flags = static_cast<uint16_t>(flags);
    k.index = static_cast<int16_t>(index);
    k.left = f[0];
    k.top = f[1];
    k.right = f[2];
    k.bottom = f[3];
    k.width = f[4];
    k.height = f[5];
    k.reserved[0] = f[6];
    k.reserved[1] = f[7];
    // Codes and buttons that would index past the key and button arrays are
    // clamped into them.
    k.key = std::clamp(f[8], 0, kKeyCount - 1);
    k.button = std::clamp(f[9], 0, kMouseButtonCount);
  }
  out->keys = std::move(keys);
  return true;
}

void VirtualKey_Apply(const VirtualKeySavedBlock& block) {
  const size_t count = std::min(block.keys.size(), static_cast<size_t>(kVirtualKeyCount));
  for (size_t i = 0; i < count; ++i) g_table.keys[i] = block.keys[i];
  g_table.count = static_cast<int32_t>(count);
}

bool VirtualKey_Load(IBuffer* buffer) {
  VirtualKeySavedBlock block;
  if (!VirtualKey_Parse(buffer, &block)) return false;
  VirtualKey_Apply(block);
  return true;
}
