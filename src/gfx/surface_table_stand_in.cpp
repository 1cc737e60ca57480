/*
 * Keeps a CPU-side table of pixel surfaces behind one mutex, addressed by slot index. Creation
 * takes the first slot that is not live, reading and writing copy whole buffers, and freeing
 * leaves a dead slot for reuse. The lookup helper takes no lock itself, so its caller must hold
 * the mutex for as long as it uses the returned pointer. Surface_Count does not consult this
 * table.
 */
#include "gfx/surface_table_stand_in.h"

#include <cstring>
#include <mutex>
#include <vector>

int32_t Surface_Count() { return 0; }

namespace {

struct StandInSurface {
  bool live = false;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
};

struct SurfaceTable {
  std::mutex lock;
  std::vector<StandInSurface> slots;
};

SurfaceTable& Table() {
  static SurfaceTable table;
  return table;
}

StandInSurface* Find(int32_t id) {
  SurfaceTable& t = Table();
  if (id < 0 || static_cast<size_t>(id) >= t.slots.size() || !t.slots[id].live) return nullptr;
  return &t.slots[id];
}

}  // namespace

bool GR_Surface_Exists(int32_t id) {
  std::lock_guard<std::mutex> guard(Table().lock);
  return Find(id) != nullptr;
}

bool GR_Surface_GetSize(int32_t id, int32_t* width, int32_t* height) {
  std::lock_guard<std::mutex> guard(Table().lock);
  const StandInSurface* s = Find(id);
  if (s == nullptr) return false;
  *width = s->width;
  *height = s->height;
  return true;
}

// Takes no lock here: GR_Surface_Exists locks the mutex itself, and one thread must not lock a
// std::mutex twice.
int32_t GR_Surface_PixelSize(int32_t id) { return GR_Surface_Exists(id) ? 4 : 0; }

bool GR_Surface_ReadPixels(int32_t id, uint8_t* dst) {
  std::lock_guard<std::mutex> guard(Table().lock);
  const StandInSurface* s = Find(id);
  if (s == nullptr || dst == nullptr) return false;
  if (!s->pixels.empty()) std::memcpy(dst, s->pixels.data(), s->pixels.size());
  return true;
}

bool GR_Surface_WritePixels(int32_t id, const uint8_t* src) {
  std::lock_guard<std::mutex> guard(Table().lock);
  StandInSurface* s = Find(id);
  if (s == nullptr || src == nullptr) return false;
  if (!s->pixels.empty()) std::memcpy(s->pixels.data(), src, s->pixels.size());
  return true;
}

int32_t GR_Surface_CreateStandIn(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return -1;
  std::lock_guard<std::mutex> guard(Table().lock);
  SurfaceTable& t = Table();
  size_t id = 0;
  while (id < t.slots.size() && t.slots[id].live) ++id;
  // With slots 0 and 1 live and 2 dead the scan stops at 2. Growing may move the slots, so
  // pointers from an earlier Find do not outlive it.
  if (id == t.slots.size()) t.slots.emplace_back();
  StandInSurface& s = t.slots[id];
  s.live = true;
  s.width = width;
  s.height = height;
  // assign also drops what an earlier surface left in the slot; 2 x 3 gives 24 zero bytes.
  s.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
  return static_cast<int32_t>(id);
}

void GR_Surface_FreeStandIn(int32_t id) {
  std::lock_guard<std::mutex> guard(Table().lock);
  StandInSurface* s = Find(id);
  if (s != nullptr) *s = StandInSurface{};
}

void GR_Surface_FreeAllStandIn() {
  std::lock_guard<std::mutex> guard(Table().lock);
  Table().slots.clear();
}
