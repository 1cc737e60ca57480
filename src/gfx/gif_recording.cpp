// GIF recording: the table of recorders, the quantiser and the four
// built-ins.
#include "gfx/gif_recording.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/console.h"
#include "gfx/graphics.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "io/buffer_table.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/rvalue.h"

// ================================================================ quantiser

namespace {

// Turns surfaces into frames of an animated GIF held in memory. A recorder pairs a giflib file
// with a growing buffer: opening creates both, each added surface becomes a saved image in the
// giflib record, and saving encodes them all into the buffer at once. A frame takes its colours
// either from a fixed cube or from a palette that GifQuantiser trains on that frame alone. Handles
// are positions in g_gifs, and saving by either route closes the recorder and frees its handle.
constexpr int32_t kLearnCycles = 100;
constexpr int32_t kMaxPosition = 255;
constexpr int32_t kInitRadius = 32;
// The radius is held multiplied by 64, so its integer decay can take off fractions of a step.
constexpr int32_t kRadiusBiasShift = 6;
constexpr int32_t kInitBiasedRadius = kInitRadius << kRadiusBiasShift;  // 2,048
constexpr int32_t kRadiusDecrement = 30;
constexpr int32_t kInitAlpha = 1 << 10;
constexpr double kBeta = 1.0 / 1024.0;
constexpr double kBetaGamma = 1.0;
// One pixel in 30 is used for training, so a frame of 60,000 pixels gives 2,000 samples.
constexpr int32_t kSampleFactor = 30;
// Candidate strides through the pixel list. A prime that does not divide the pixel count visits
// every position before it repeats one.
constexpr int32_t kPrimes[4] = {499, 491, 487, 503};

}  // namespace

// Trains a palette on RGBA pixels, of which the alpha byte is not used. The three steps depend on
// their order: Fix rounds what Learn has moved, and BuildGreenIndex sorts the rounded rows that
// Map later searches. A refused input leaves the earlier palette in place.
bool GifQuantiser::Run(const uint8_t* rgba, int32_t count) {
  if (count < kMinPixels || rgba == nullptr) return false;
  pixels_.assign(rgba, rgba + static_cast<size_t>(count) * 4);
  count_ = count;
  network_[0] = {0, 0, 0};
  network_[1] = {255, 255, 255};
  network_[2] = {0, 0, 0};
  // The learnable entries start as an even grey ramp from 0 to just below 255, so that they are
  // spread out before the first sample pulls on them.
  for (int32_t i = kReserved; i < kNetSize; ++i) {
    const double v = static_cast<double>((i - kReserved) * 255) / static_cast<double>(kNetSize - kReserved);
    network_[static_cast<size_t>(i)] = {v, v, v};
  }
  freq_.fill(1.0 / kNetSize);
  bias_.fill(0.0);
  Learn();
  Fix();
  BuildGreenIndex();
  return true;
}

// Finds the entry that should learn a sample, measuring distance as the sum of the three channel
// differences. Two winners are tracked: the truly nearest entry has its statistics updated, while
// the one returned is the nearest after its bias is subtracted.
int32_t GifQuantiser::Contest(double blue, double green, double red) {
  double best = 3.4028234663852886e38, best_biased = best;
  int32_t best_pos = -1, best_biased_pos = -1;
  for (int32_t i = kReserved; i < kNetSize; ++i) {
    const auto& n = network_[static_cast<size_t>(i)];
    const double dist = std::fabs(n[0] - blue) + std::fabs(n[1] - green) + std::fabs(n[2] - red);
    if (dist < best) {
      best = dist;
      best_pos = i;
    }
    // An entry that seldom wins builds up bias and so looks closer than it is. This draws unused
    // entries into the training instead of letting a few take every sample.
    const double biased = dist - bias_[static_cast<size_t>(i)];
    if (biased < best_biased) {
      best_biased = biased;
      best_biased_pos = i;
    }
    // Each entry's frequency fades by 1/1024 per sample, and its bias grows by what is left. The
    // nearest entry gets 1/1024 of frequency back below and pays a whole 1.0 of bias.
    freq_[static_cast<size_t>(i)] -= freq_[static_cast<size_t>(i)] * kBeta;
    bias_[static_cast<size_t>(i)] += freq_[static_cast<size_t>(i)] * kBetaGamma;
  }
  if (best_pos >= 0) {
    freq_[static_cast<size_t>(best_pos)] += kBeta;
    bias_[static_cast<size_t>(best_pos)] -= kBetaGamma;
  }
  return best_biased_pos;
}

// Moves an entry the fraction a of the way to the sample: with a at 0.5, a channel at 100 and a
// sample of 200 give 150. Channels are stored blue, green, red.
void GifQuantiser::MoveEntry(int32_t j, double a, double blue, double green, double red) {
  auto& n = network_[static_cast<size_t>(j)];
  n[0] -= (n[0] - blue) * a;
  n[1] -= (n[1] - green) * a;
  n[2] -= (n[2] - red) * a;
}

// Pulls the entries on both sides of j towards the sample, more weakly with distance. The radius
// must not be 0, since its square is the divisor.
void GifQuantiser::MoveNeighbours(int32_t j, int32_t radius, double a, double blue, double green, double red) {
  // Both limits are exclusive, and the lower one never goes below 2, which keeps entries 0 to 2
  // where they are.
  const int32_t lo = std::max(j - radius, 2), hi = std::min(j + radius, kNetSize);
  const int32_t r2 = radius * radius;
  int32_t up = j + 1, down = j - 1;
  for (int32_t q = 0; up < hi || down > lo; ++q) {
    // With radius 32 the nearest neighbours move by the full a, the next pair by a * 1023/1024,
    // and the last pair, at distance 31, by a * 124/1024.
    const double factor = a * static_cast<double>(r2 - q * q) / static_cast<double>(r2);
    if (up < hi) MoveEntry(up++, factor, blue, green, red);
    if (down > lo) MoveEntry(down--, factor, blue, green, red);
  }
}

// Walks the samples with a strength and a radius that both shrink, so early samples arrange the
// whole network and late ones only fine-tune single entries.
void GifQuantiser::Learn() {
  const int32_t alphadec = kSampleFactor + (kSampleFactor - 1) / 3;
  const int32_t samplepixels = count_ / kSampleFactor;
  // Below 3,000 pixels the decay interval would be 0; decaying after every
  // sample keeps the schedule finite and never divides by zero.
  const int32_t delta = std::max(samplepixels / kLearnCycles, 1);
  int32_t alpha = kInitAlpha;
  int32_t biased_radius = kInitBiasedRadius;
  int32_t radius = biased_radius >> kRadiusBiasShift;
  if (radius <= 1) radius = 0;
  int32_t step = kPrimes[3];
  // Takes the first of 499, 491 and 487 that does not divide the pixel count; 503 remains only
  // when all three divide it.
  for (int32_t k = 0; k < 3; ++k) {
    if (count_ % kPrimes[k] != 0) {
      step = kPrimes[k];
      break;
    }
  }
  int64_t pos = 0;
  for (int32_t i = 0; i < samplepixels; ++i) {
    const uint8_t* p = pixels_.data() + pos * 4;
    const double red = p[0], green = p[1], blue = p[2];
    // The first sampled colour gets an entry of its own, which training does not move.
    if (i == 0) network_[2] = {blue, green, red};
    int32_t j = -1;
    // A sample that equals a reserved entry exactly is already represented, so it skips the
    // contest and moves nothing.
    for (int32_t r = 0; r < kReserved && j < 0; ++r) {
      const auto& n = network_[static_cast<size_t>(r)];
      if (n[0] == blue && n[1] == green && n[2] == red) j = r;
    }
    if (j < 0) j = Contest(blue, green, red);
    if (j >= kReserved) {
      const double a = static_cast<double>(alpha) / static_cast<double>(kInitAlpha);
      MoveEntry(j, a, blue, green, red);
      if (radius > 0) MoveNeighbours(j, radius, a, blue, green, red);
    }
    // The stride can exceed the pixel count, so the position may have to wrap more than once. With
    // 600 pixels and a stride of 499 it goes 0, 499, 398.
    pos += step;
    while (pos >= count_) pos -= count_;
    if ((i + 1) % delta == 0) {
      // The first decay takes alpha from 1024 to 998 (1024 / 39 is 26) and the scaled radius from
      // 2048 to 1980, which is a radius of 30.
      alpha -= alpha / alphadec;
      biased_radius -= biased_radius / kRadiusDecrement;
      radius = biased_radius >> kRadiusBiasShift;
      // At radius 1 the exclusive limits in MoveNeighbours would leave no neighbour to move, so 0
      // skips the call.
      if (radius <= 1) radius = 0;
    }
  }
}

// Rounds the trained network to whole channel values within 0 to 255; 99.6 becomes 100. The fourth
// number keeps the entry's network position, which the sort by green would otherwise lose.
void GifQuantiser::Fix() {
  for (int32_t i = 0; i < kNetSize; ++i) {
    for (int32_t c = 0; c < 3; ++c) {
      const double v = network_[static_cast<size_t>(i)][static_cast<size_t>(c)] + 0.5;
      const int32_t x = v <= 0 ? 0 : v >= 255 ? 255 : static_cast<int32_t>(v);
      colour_map_[static_cast<size_t>(i)][static_cast<size_t>(c)] = x;
    }
    colour_map_[static_cast<size_t>(i)][3] = i;
  }
}

// Sorts the palette rows by green with a selection sort and records, for each green value, the row
// where Map starts its search. Rows change place here, so palette indices are only meaningful
// afterwards.
void GifQuantiser::BuildGreenIndex() {
  int32_t previous = 0, start = 0;
  for (int32_t i = 0; i < kNetSize; ++i) {
    int32_t smallest = i;
    for (int32_t k = i + 1; k < kNetSize; ++k)
      if (colour_map_[static_cast<size_t>(k)][1] < colour_map_[static_cast<size_t>(smallest)][1]) smallest = k;
    std::swap(colour_map_[static_cast<size_t>(i)], colour_map_[static_cast<size_t>(smallest)]);
    const int32_t green = colour_map_[static_cast<size_t>(i)][1];
    if (green != previous) {
      // The start row is the middle of the run that shares a green value, and a value no row has
      // points at the next higher run. If green 10 fills rows 4 to 7 and row 8 has green 13, then
      // 10 starts at row 6, and 11 and 12 at row 8.
      green_index_[static_cast<size_t>(previous)] = (start + i) >> 1;
      for (int32_t g = previous + 1; g < green; ++g) green_index_[static_cast<size_t>(g)] = i;
      previous = green;
      start = i;
    }
  }
  green_index_[static_cast<size_t>(previous)] = (start + kMaxPosition) >> 1;
  for (int32_t g = previous + 1; g < kNetSize; ++g) green_index_[static_cast<size_t>(g)] = kMaxPosition;
}

// Returns the row of the closest palette colour. The search goes outwards from the green index,
// upwards with i and downwards with j. On equal distances the row met first is kept.
int32_t GifQuantiser::Map(int32_t blue, int32_t green, int32_t red) const {
  // The largest possible distance is 3 * 255 = 765, so the first row looked at always beats 1000.
  int32_t best = 1000, result = -1;
  int32_t i = green_index_[static_cast<size_t>(std::clamp(green, 0, 255))], j = i - 1;
  while (i < kNetSize || j >= 0) {
    if (i < kNetSize) {
      const auto& e = colour_map_[static_cast<size_t>(i)];
      int32_t d = e[1] - green;
      // Rows are sorted by green, so once the green difference alone reaches the best total, no
      // row further this way can win and this direction ends. The downward half stops by the same
      // rule.
      if (d >= best) {
        i = kNetSize;
      } else {
        d = std::abs(d) + std::abs(e[0] - blue);
        if (d < best) {
          d += std::abs(e[2] - red);
          if (d < best) {
            best = d;
            result = i;
          }
        }
        ++i;
      }
    }
    if (j >= 0) {
      const auto& e = colour_map_[static_cast<size_t>(j)];
      int32_t d = green - e[1];
      if (d >= best) {
        j = -1;
      } else {
        d = std::abs(d) + std::abs(e[0] - blue);
        if (d < best) {
          d += std::abs(e[2] - red);
          if (d < best) {
            best = d;
            result = j;
          }
        }
        --j;
      }
    }
  }
  return result < 0 ? 0 : result;
}

// ================================================================ recorders

namespace {

// Larger recordings are refused frame by frame.
constexpr size_t kMaxFramePixels = size_t{1} << 26;

// What giflib's output function writes to. A recorder dropped without being
// saved discards what giflib's close writes.
struct GifOutput {
  // Kept as an index and looked up on each write, because the buffer can be deleted while the
  // recording is still open.
  int32_t buffer = -1;
  int32_t bad_index = -1;  // the buffer was gone when giflib wrote
  bool discard = false;
};

struct GifRecorder {
  GifFileType* file = nullptr;
  GifOutput output;
  int32_t width = 0, height = 0;

  GifRecorder() = default;
  // giflib holds a pointer to the output member, so a recorder must stay at one address and cannot
  // be copied.
  GifRecorder(const GifRecorder&) = delete;
  GifRecorder& operator=(const GifRecorder&) = delete;
  ~GifRecorder() {
    if (file != nullptr) {
      output.discard = true;
      GifFreeSavedImages(file);  // the close does not free them
      // With the saved images freed, the count has to drop to 0 so that nothing treats them as
      // still present.
      file->ImageCount = 0;
      EGifCloseFile(file, nullptr);
    }
  }
};

// giflib's whole-file write (header, screen descriptor and global map, each
// saved image with its extension blocks, local map and raster, trailer),
// done step by step: the library's own one-call writer leaks the screen's
// map (its screen descriptor keeps a copy) and the saved images.
void WriteWholeFile(GifFileType* f) {
  EGifSetGifVersion(f, true);  // the frames carry extension blocks
  // The map is detached first because giflib overwrites SColorMap with its own copy. The original
  // can then be freed here exactly once.
  ColorMapObject* screen_map = f->SColorMap;
  f->SColorMap = nullptr;
  const int ok = EGifPutScreenDesc(f, f->SWidth, f->SHeight, f->SColorResolution, f->SBackGroundColor, screen_map);
  GifFreeMapObject(screen_map);
  if (ok != GIF_OK) return;
  for (int i = 0; i < f->ImageCount; ++i) {
    const SavedImage& img = f->SavedImages[i];
    for (int j = 0; j < img.ExtensionBlockCount; ++j) {
      const ExtensionBlock& e = img.ExtensionBlocks[j];
      // A continuation block belongs to the extension before it, so it gets no leader, and the
      // trailer waits until the next block is not a continuation. A frame's four-byte control
      // block is a leader, one block and a trailer, while its application block and loop block
      // share one leader and one trailer.
      if (e.Function != CONTINUE_EXT_FUNC_CODE) EGifPutExtensionLeader(f, e.Function);
      EGifPutExtensionBlock(f, e.ByteCount, e.Bytes);
      if (j == img.ExtensionBlockCount - 1 || img.ExtensionBlocks[j + 1].Function != CONTINUE_EXT_FUNC_CODE)
        EGifPutExtensionTrailer(f);
    }
    // The image descriptor keeps a copy of the local map and would drop the
    // previous image's copy without freeing it.
    if (f->Image.ColorMap != nullptr) {
      GifFreeMapObject(f->Image.ColorMap);
      f->Image.ColorMap = nullptr;
    }
    const GifImageDesc& d = img.ImageDesc;
    if (EGifPutImageDesc(f, d.Left, d.Top, d.Width, d.Height, d.Interlace, d.ColorMap) != GIF_OK) return;
    for (int y = 0; y < d.Height; ++y)
      if (EGifPutLine(f, img.RasterBits + static_cast<size_t>(y) * static_cast<size_t>(d.Width), d.Width) != GIF_OK)
        return;
  }
}

// A null slot is a free handle. The recorders live on the heap, so growing the table does not move
// the output that giflib points to.
std::vector<std::unique_ptr<GifRecorder>> g_gifs;

// giflib's write callback. Each path reports the full length, since a shorter count would make
// giflib treat the write as failed.
int Gif_WriteToBuffer(GifFileType* file, const GifByteType* bytes, int length) {
  auto* out = static_cast<GifOutput*>(file->UserData);
  if (out == nullptr || out->discard) return length;
  IBuffer* b = Buffer_Get(out->buffer);
  if (b == nullptr) {
    // giflib is C: an error must not unwind through it, so it is raised
    // once the writer has returned.
    out->bad_index = out->buffer;
    return length;
  }
  b->WriteArray(BUFFER_TYPE_U8, bytes, length);
  return length;
}

// Finds the lowest free handle, or doubles the table: with four recorders open it grows to eight
// and returns 4. The slot is not reserved, so an open that fails before storing its recorder
// leaves it free.
int32_t TakeHandle() {
  for (size_t i = 0; i < g_gifs.size(); ++i)
    if (g_gifs[i] == nullptr) return static_cast<int32_t>(i);
  const size_t first = g_gifs.size();
  g_gifs.resize(first == 0 ? 1 : first * 2);
  return static_cast<int32_t>(first);
}

GifRecorder* Recorder(int32_t handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= g_gifs.size()) return nullptr;
  return g_gifs[static_cast<size_t>(handle)].get();
}

struct MapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using MapPtr = std::unique_ptr<ColorMapObject, MapDeleter>;

// Builds the fixed palette of 8 red, 8 green and 4 blue levels, 256 colours in all. Each colour is
// the centre of its cell: red runs from 15 to 239 and blue from 31 to 223. The r * 32 + g * 4 + b
// layout must match Gif_CubeIndex, whose results are used as indices into this map.
MapPtr MakeCube() {
  GifColorType colours[256];
  for (int32_t r = 0; r < 8; ++r)
    for (int32_t g = 0; g < 8; ++g)
      for (int32_t b = 0; b < 4; ++b) {
        GifColorType& c = colours[r * 32 + g * 4 + b];
        c.Red = static_cast<GifByteType>(std::floor((r + 0.5) * 255 * 0.125));
        c.Green = static_cast<GifByteType>(std::floor((g + 0.5) * 255 * 0.125));
        c.Blue = static_cast<GifByteType>(std::floor((b + 0.5) * 255 * 0.25));
      }
  return MapPtr(GifMakeMapObject(256, colours));
}

// A frame under construction: its colour map and raster are freed on every
// way out (the quantiser may raise).
struct FrameParts {
  MapPtr local_map;
  std::vector<GifByteType> raster;
};

// Accepts a surface as a typed reference or a plain number. A reference of another type raises an
// error and gives -1. The pointer already stands at the argument, hence index 0 below.
int32_t SurfaceArg(const RValue* arg) {
  if (RValue_GetKind(arg) == VALUE_REF) {
    if (RValue_RefTag(arg) != kSurfaceRefTag) {
      const char* name = Builtin_CurrentName();
      Error_Raise("%s argument %d incorrect type (%s) expecting a %s", name != nullptr ? name : "Unknown Function",
                  2, Ref_TypeName(RValue_RefTag(arg)), "surface");
      return -1;
    }
    return RValue_RefIndex(arg);
  }
  return ZZGetInt32(arg, 0);
}

// Writes the whole file, frees the recorder and its slot; the buffer index
// or -1 for a bad handle.
int32_t WriteAndClose(int32_t handle) {
  GifRecorder* rec = Recorder(handle);
  if (rec == nullptr) return -1;
  // Taking the recorder out of the table frees the handle at once, and the local owner destroys it
  // on whichever way the function ends.
  std::unique_ptr<GifRecorder> owned = std::move(g_gifs[static_cast<size_t>(handle)]);
  const int32_t buffer = rec->output.buffer;
  WriteWholeFile(rec->file);
  GifFreeSavedImages(rec->file);
  rec->file->ImageCount = 0;
  EGifCloseFile(rec->file, nullptr);  // writes the trailer and frees the record
  // The close has released the giflib record, and the null keeps the destructor from closing it
  // again.
  rec->file = nullptr;
  // Copied out before the recorder goes, so that the error is raised with everything already
  // released.
  const int32_t bad = rec->output.bad_index;
  owned.reset();
  if (bad >= 0) Error_Raise("Illegal Buffer Index %d", bad);
  return buffer;
}

}  // namespace

// Drops unsaved recorders through their destructor. Their buffers stay in the buffer table.
void Gif_Reset() { g_gifs.clear(); }

// Starts a recording and returns its handle, or -1. The size is taken as given here;
// F_GifAddSurface is what turns away a width or height of zero or less.
void F_GifOpen(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (argc < 2) {
    Error_Raise("gif_open: must specify dimensions for gif");
    return;
  }
  const int32_t width = ZZGetInt32(args, 0), height = ZZGetInt32(args, 1);
  const int32_t handle = TakeHandle();
  const int32_t buffer = Buffer_AllocSlot();
  if (buffer < 0) return;
  Buffer_SetSlot(buffer, new IBuffer(16384, BUFFER_KIND_GROW, 1));
  auto rec = std::make_unique<GifRecorder>();
  rec->output.buffer = buffer;
  rec->width = width;
  rec->height = height;
  int error = 0;
  rec->file = EGifOpen(&rec->output, Gif_WriteToBuffer, &error);
  if (rec->file == nullptr) {
    Buffer_Delete(buffer);
    return;
  }
  GifFileType* f = rec->file;
  f->SWidth = width;
  f->SHeight = height;
  f->SColorResolution = 8;
  f->SBackGroundColor = 0;
  f->AspectByte = 0;
  // From here the giflib record owns the cube map, and the recorder's clean-up frees it with the
  // file.
  f->SColorMap = MakeCube().release();
  if (argc >= 3) {
    const uint32_t colour = static_cast<uint32_t>(ZZGetInt32(args, 2));
    // The colour holds red in its low byte, then green, then blue, so 255 is pure red. It is
    // stored as a cube index, as the screen's map is the cube.
    f->SBackGroundColor = Gif_CubeIndex(static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                                        static_cast<uint8_t>(colour >> 16));
  }
  g_gifs[static_cast<size_t>(handle)] = std::move(rec);
  RValue_SetReal(result, handle);
}

// Appends one frame of the recording's size, cut from the surface at an offset. The result stays
// -1 unless the frame was stored. Quantising is on when the sixth argument is left out.
void F_GifAddSurface(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  const int32_t handle = ZZGetInt32(args, 0);
  const int32_t surface = SurfaceArg(&args[1]);
  const int32_t delay = ZZGetInt32(args, 2);
  int32_t ox = 0, oy = 0;
  if (argc >= 5) {
    ox = ZZGetInt32(args, 3);
    oy = ZZGetInt32(args, 4);
  }
  const bool quantise = argc < 6 || ZZGetInt32(args, 5) != 0;
  // A struct's valueOf among them that threw to a handler outside ends the call.
  if (Exception_HandlerFound()) return;
  GifRecorder* rec = Recorder(handle);
  if (rec == nullptr || !GR_Surface_Exists(surface)) return;
  Graphics::BackendTexture* t = GR_Texture_GetBackend(GR_Surface_GetTexture(surface));
  const int32_t format = t != nullptr ? t->format : 0;
  // The pixel code below reads four bytes per pixel in red, green, blue, alpha order, so other
  // formats are turned away.
  if (format != 6) {
    DebugOutputConsole.Output("gif_add_surface - can't add surface with format %s, must be %s\n",
                              GR_Surface_FormatName(format), "surface_rgba8unorm");
    return;
  }
  GifFileType* f = rec->file;
  const int32_t w = rec->width, h = rec->height;
  if (w <= 0 || h <= 0) return;

  FrameParts parts;
  const size_t area = static_cast<size_t>(w) * static_cast<size_t>(h);
  // A frame's raster and pixel list are held whole in memory.
  if (area > kMaxFramePixels) return;
  parts.raster.assign(area, static_cast<GifByteType>(f->SBackGroundColor));
  const int32_t sw = GR_Surface_GetWidth(surface), sh = GR_Surface_GetHeight(surface);
  std::unique_ptr<uint8_t[]> pixels = Graphics::ReadSurfacePixels(t, 0, 0, sw, sh);
  // The offset is added in 64 bits so that an extreme value cannot overflow. With an x offset of
  // 10, frame column 0 shows surface column 10. If no pixels could be read, every position counts
  // as outside.
  auto inside = [&](int32_t x, int32_t y) {
    const int64_t sx = int64_t{ox} + x, sy = int64_t{oy} + y;
    return pixels != nullptr && sx >= 0 && sy >= 0 && sx < sw && sy < sh;
  };
  // Valid only for positions that inside has accepted.
  auto at = [&](int32_t x, int32_t y) {
    return pixels.get() + ((int64_t{oy} + y) * sw + (int64_t{ox} + x)) * 4;
  };

  ColorMapObject* frame_map = f->SColorMap;
  if (!quantise) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (inside(x, y)) {
          const uint8_t* p = at(x, y);
          parts.raster[static_cast<size_t>(y) * w + x] = static_cast<GifByteType>(Gif_CubeIndex(p[0], p[1], p[2]));
        }
  } else {
    // Frame positions outside the surface stay zero, so they enter the palette training as black.
    std::vector<uint8_t> list(area * 4, 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (inside(x, y)) std::memcpy(list.data() + (static_cast<size_t>(y) * w + x) * 4, at(x, y), 4);
    if (area < static_cast<size_t>(GifQuantiser::kMinPixels)) {
      Error_Raise("Gif too small");
      return;
    }
    auto q = std::make_unique<GifQuantiser>();
    q->Run(list.data(), static_cast<int32_t>(area));
    parts.local_map.reset(GifMakeMapObject(256, nullptr));
    if (parts.local_map == nullptr) return;
    for (int32_t k = 0; k < 256; ++k) {
      const auto& e = q->Entry(k);
      // Palette rows hold blue, green, red, hence the reversed indices. Map takes its arguments in
      // that order too.
      parts.local_map->Colors[k].Red = static_cast<GifByteType>(e[2]);
      parts.local_map->Colors[k].Green = static_cast<GifByteType>(e[1]);
      parts.local_map->Colors[k].Blue = static_cast<GifByteType>(e[0]);
    }
    for (size_t i = 0; i < area; ++i) {
      const uint8_t* p = list.data() + i * 4;
      parts.raster[i] = static_cast<GifByteType>(q->Map(p[2], p[1], p[0]));
    }
    frame_map = parts.local_map.get();
  }

  // Zeroed first, so that giflib's copy finds no extension blocks to duplicate.
  SavedImage frame{};
  frame.ImageDesc.Left = 0;
  frame.ImageDesc.Top = 0;
  frame.ImageDesc.Width = w;
  frame.ImageDesc.Height = h;
  frame.ImageDesc.Interlace = false;
  // In cube mode this is the file's own global map. giflib copies it as well, so each frame is
  // written with a local map in both modes.
  frame.ImageDesc.ColorMap = frame_map;
  frame.RasterBits = parts.raster.data();
  // giflib's copy takes the colour map and the raster; the blocks are added
  // to the copy itself, which then owns them.
  SavedImage* added = GifMakeSavedImage(f, &frame);
  if (added == nullptr) return;
  GifByteType application[11] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  // A 1 followed by a 16-bit repeat count, where 0 means the animation loops for ever.
  GifByteType loop[3] = {1, 0, 0};
  // The delay is in hundredths of a second, low byte first, and only 16 bits are kept: 300 is
  // stored as 44, 1. The leading 0 leaves the transparency flag off, so index 255 is drawn as an
  // ordinary colour.
  GifByteType control[4] = {0, static_cast<GifByteType>(delay & 0xFF), static_cast<GifByteType>((delay >> 8) & 0xFF),
                            255};
  GifAddExtensionBlock(&added->ExtensionBlockCount, &added->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE, 11,
                       application);
  GifAddExtensionBlock(&added->ExtensionBlockCount, &added->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, 3, loop);
  GifAddExtensionBlock(&added->ExtensionBlockCount, &added->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE, 4, control);
  RValue_SetReal(result, 0.0);
}

// Ends the recording and hands its buffer to the script, which then has to delete it. An unknown
// handle gives -1.
void F_GifSaveBuffer(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  RValue_SetReal(result, -1.0);
  const int32_t handle = ZZGetInt32(args, 0);
  if (Exception_HandlerFound()) return;
  const int32_t buffer = WriteAndClose(handle);
  RValue_SetReal(result, buffer);
}

// Ends the recording, writes its buffer to a file and deletes the buffer, which was only needed
// for the transfer.
void F_GifSave(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  RValue_SetReal(result, -1.0);
  const int32_t handle = ZZGetInt32(args, 0);
  if (Exception_HandlerFound() || Recorder(handle) == nullptr) return;
  const char* name = ZZGetString(args, 1);
  // The name's toString (script code) may have thrown to a handler outside,
  // or saved the recording itself: then nothing is written here.
  if (Exception_HandlerFound() || Recorder(handle) == nullptr) return;
  const int32_t buffer = WriteAndClose(handle);
  // As buffer_save and buffer_delete do with the buffer.
  if (IBuffer* b = Buffer_Get(buffer)) {
    if (!b->Save(name, 0, -1))
      DebugOutputConsole.Output("ERROR!!! :: Failed to write file: %s for buffer_save()\n", name);
    if (b->m_pendingLoads > 0) {
      Error_Raise("Cannot delete buffer, it's in use by %d others", b->m_pendingLoads);
    } else {
      Buffer_Delete(buffer);
    }
  }
  RValue_SetReal(result, 0.0);
}
