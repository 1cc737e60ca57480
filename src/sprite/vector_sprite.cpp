// Reading vector payloads into the sprite's items and timeline, the
// gradient and bitmap textures, the run-length coded masks and the freeing
// of it all (layout in vector_sprite.h).
#include "sprite/vector_sprite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/stream.h"
#include "gfx/graphics.h"
#include "gfx/image_decode.h"
#include "gfx/texture_table.h"
#include "io/load_save.h"
#include "sprite/sprite.h"

namespace {

constexpr int32_t kFormatRGBA8 = 6;
// A mask is at most this many pixels along either side, and the masks of
// one payload at most this many bytes together.
constexpr int32_t kMaxMaskSide = 16384;
// 256 MiB in total. A mask at the side limit takes 2048 bytes a row over 16384 rows, which is 32
// MiB, so eight of that size fit and a ninth is refused.
constexpr uint64_t kMaxMaskBytes = uint64_t{256} << 20;

// An empty array is a null pointer, so code that walks one goes by its count. The free functions
// below test pointers of half-read records, so unread fields must start as zero. Alloc gets false
// as its last argument only for buffers that are overwritten in full straight away.
template <typename T>
T* AllocArray(size_t count) {
  if (count == 0) return nullptr;
  return static_cast<T*>(MemoryManager::Alloc(count * sizeof(T), __FILE__, __LINE__, true));
}

template <typename T>
T* AllocRecord() {
  return static_cast<T*>(MemoryManager::Alloc(sizeof(T), __FILE__, __LINE__, true));
}

// A float32 truncated to an int32 (NaN 0, out of range clamped).
int32_t TruncToInt(float f) {
  // NaN is the one value that differs from itself. It has to be caught first, because the range
  // tests below are false for it and the cast would be undefined.
  if (!(f == f)) return 0;
  // 2147483647 has no exact float32 and rounds up to 2147483648, so the test must include
  // equality. The largest float below it, 2147483520, still converts exactly.
  if (f >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (f <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(f);
}

// The payload's words, every read checked against the end of the block. A
// failed read marks the reader bad and returns 0.
class PayloadReader {
 public:
  // Holds a pointer into the caller's block and copies nothing, so the block must outlive the
  // reader and each pointer taken from At().
  PayloadReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Failure is sticky: once it is false, later reads return 0 and do not move. Callers can
  // therefore read a run of fields and test once, before using a value as a size or a loop bound.
  bool ok() const { return ok_; }
  size_t Position() const { return pos_; }
  size_t Remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
  // Does no check of its own. The caller compares its length with Remaining(), or drops the
  // pointer when the skip that follows fails.
  const uint8_t* At() const { return data_ + pos_; }
  void Fail() { ok_ = false; }

  uint32_t Word() {
    if (!ok_ || Remaining() < 4) {
      ok_ = false;
      return 0;
    }
    uint32_t v;
    // Copied rather than dereferenced, since the block need not be aligned for a uint32_t. The
    // word is taken in the machine's own byte order.
    std::memcpy(&v, data_ + pos_, 4);
    pos_ += 4;
    return v;
  }
  int32_t Int() { return static_cast<int32_t>(Word()); }
  float Float() {
    const uint32_t w = Word();
    float f;
    std::memcpy(&f, &w, 4);
    return f;
  }
  void SkipWords(size_t n) {
    // Dividing what is left, instead of multiplying n by 4, keeps a huge n from overflowing past
    // the check.
    if (!ok_ || Remaining() / 4 < n) {
      ok_ = false;
      return;
    }
    pos_ += 4 * n;
  }
  // Moves past n bytes, padded to the next multiple of 4 from the start.
  bool SkipBytesPadded(size_t n) {
    if (!ok_ || n > Remaining()) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    // Padding is measured from the start of the block, not from where the skip began: 5 bytes from
    // position 4 end at 9 and move on to 12. The last item may lack its padding, so the position
    // is capped at the end; in a block of 10 bytes it stops at 10.
    const size_t padded = (pos_ + 3) & ~size_t{3};
    pos_ = std::min(padded, size_);
    return true;
  }
  // A count that needs at least min_words words per element in what is left:
  // a negative count or one that cannot fit fails.
  int32_t Count(size_t min_words) {
    const int32_t n = Int();
    if (!ok_) return 0;
    // Ties the allocation that usually follows to the size of the payload. With 40 bytes left and
    // 3 words per element, 40 / 12 allows 3 elements, so a count of 4 fails before memory is asked
    // for.
    if (n < 0 || (min_words > 0 && static_cast<size_t>(n) > Remaining() / (4 * min_words))) {
      ok_ = false;
      return 0;
    }
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

Matrix Read2D(PayloadReader& r) {
  // The reads are separate declarators because those are evaluated left to right. Written as
  // arguments of the call below, they could run in any order and mix up the six values.
  const float a = r.Float(), c = r.Float(), tx = r.Float(), b = r.Float(), d = r.Float(), ty = r.Float();
  return VectorMatrix_From2D(a, c, tx, b, d, ty);
}

// Releases what the shape owns but not the shape record itself, which FreeItems frees. The tests
// on each count and pointer let it take a shape whose reading stopped halfway.
void FreeShape(VectorShape* shape) {
  for (int32_t s = 0; s < shape->subshapeCount && shape->subshapes != nullptr; ++s) {
    VectorSubshape& sub = shape->subshapes[s];
    for (int32_t m = 0; m < sub.meshCount && sub.meshes != nullptr; ++m) {
      VectorMesh& mesh = sub.meshes[m];
      MemoryManager::Free(mesh.fillVertices);
      MemoryManager::Free(mesh.pairs);
      MemoryManager::Free(mesh.fillTriangles);
      MemoryManager::Free(mesh.lineVertices);
      MemoryManager::Free(mesh.lineTriangles);
      MemoryManager::Free(mesh.fillEdges);
      MemoryManager::Free(mesh.fillOffsets);
      MemoryManager::Free(mesh.lineEdges);
      MemoryManager::Free(mesh.lineOffsets);
    }
    MemoryManager::Free(sub.meshes);
    for (int32_t f = 0; f < sub.fillCount && sub.fills != nullptr; ++f) {
      VectorFillStyle* style = sub.fills[f];
      if (style == nullptr) continue;
      // Gradients alone own further data. A solid fill is just a colour, and a bitmap fill names
      // another item by index, whose texture is released with that item.
      if (style->type == VECTOR_FILL_GRADIENT) {
        MemoryManager::Free(style->stops);
        if (style->textureIndex >= 0) GR_Texture_Free(style->textureIndex);
      }
      MemoryManager::Free(style);
    }
    MemoryManager::Free(sub.fills);
    MemoryManager::Free(sub.lineColours);
  }
  MemoryManager::Free(shape->subshapes);
}

// The type tag decides which cast is made, so it must be set as soon as a record is allocated.
// Clearing the list at the end makes a second call find nothing to do.
void FreeItems(std::vector<VectorItem*>& items) {
  for (VectorItem*& item : items) {
    if (item == nullptr) continue;
    if (item->type == VECTOR_ITEM_SHAPE) {
      FreeShape(static_cast<VectorShape*>(item));
    } else if (item->type == VECTOR_ITEM_BITMAP) {
      auto* bitmap = static_cast<VectorBitmap*>(item);
      if (bitmap->textureIndex >= 0) GR_Texture_Free(bitmap->textureIndex);
    }
    MemoryManager::Free(item);
    item = nullptr;
  }
  items.clear();
}

// Objects refer to items by index and own nothing, so one free per frame's object array is enough
// before the frames and the timeline go.
void FreeTimeline(VectorTimeline* timeline) {
  if (timeline == nullptr) return;
  for (int32_t f = 0; f < timeline->frameCount && timeline->frames != nullptr; ++f)
    MemoryManager::Free(timeline->frames[f].objects);
  MemoryManager::Free(timeline->frames);
  MemoryManager::Free(timeline);
}

// Reads an array of count elements: float32 pairs, or `components` indices
// each in the low 16 bits of its word.
bool ReadFloats(PayloadReader& r, int32_t count, float** out) {
  const size_t n = static_cast<size_t>(count) * 2;
  *out = AllocArray<float>(n);
  // On a failed read the array stays attached to its mesh through out, and is released later with
  // the shape instead of here.
  for (size_t i = 0; i < n && r.ok(); ++i) (*out)[i] = r.Float();
  return r.ok();
}
bool ReadIndices(PayloadReader& r, int32_t count, int32_t components, uint16_t** out) {
  const size_t n = static_cast<size_t>(count) * static_cast<size_t>(components);
  *out = AllocArray<uint16_t>(n);
  for (size_t i = 0; i < n && r.ok(); ++i) (*out)[i] = static_cast<uint16_t>(r.Word() & 0xFFFF);
  return r.ok();
}

// The number of counts in the header grows with the version: five, then seven from version 5 and
// nine from version 6. Counts that an older payload lacks stay 0, so their arrays are empty.
bool ReadMesh(PayloadReader& r, int32_t version, VectorMesh* mesh) {
  mesh->meshFlags = r.Int();
  mesh->fillStyleIndex = r.Int();
  mesh->lineColourIndex = r.Int();
  int32_t counts[9] = {};
  for (int32_t i = 0; i < 5; ++i) counts[i] = r.Int();
  if (version >= 5) {
    counts[5] = r.Int();
    counts[6] = r.Int();
  }
  if (version >= 6) {
    counts[7] = r.Int();
    counts[8] = r.Int();
  }
  if (!r.ok()) return false;
  // Words per element of the nine arrays; the arrays together must fit.
  static constexpr int32_t kWords[9] = {2, 2, 3, 2, 3, 2, 2, 2, 2};
  // Checks all nine arrays as one sum, because each could fit alone while together they run past
  // the end. Four fill vertices and two fill triangles need 4 * 2 + 2 * 3 = 14 words. Nine
  // products of an int32 and at most 3 cannot overflow 64 bits.
  uint64_t words = 0;
  for (int32_t i = 0; i < 9; ++i) {
    if (counts[i] < 0) return false;
    words += static_cast<uint64_t>(counts[i]) * static_cast<uint64_t>(kWords[i]);
  }
  if (words > r.Remaining() / 4) return false;
  mesh->fillVertexCount = counts[0];
  mesh->pairCount = counts[1];
  mesh->fillTriangleCount = counts[2];
  mesh->lineVertexCount = counts[3];
  mesh->lineTriangleCount = counts[4];
  mesh->fillEdgeCount = counts[5];
  mesh->fillOffsetCount = counts[6];
  mesh->lineEdgeCount = counts[7];
  mesh->lineOffsetCount = counts[8];
  // This is the order of the arrays in the payload. The && chain keeps it and stops at the first
  // failure, leaving the remaining pointers untouched.
  return ReadFloats(r, counts[0], &mesh->fillVertices) && ReadIndices(r, counts[1], 2, &mesh->pairs) &&
         ReadIndices(r, counts[2], 3, &mesh->fillTriangles) && ReadFloats(r, counts[3], &mesh->lineVertices) &&
         ReadIndices(r, counts[4], 3, &mesh->lineTriangles) && ReadIndices(r, counts[5], 2, &mesh->fillEdges) &&
         ReadFloats(r, counts[6], &mesh->fillOffsets) && ReadIndices(r, counts[7], 2, &mesh->lineEdges) &&
         ReadFloats(r, counts[8], &mesh->lineOffsets);
}

// A fill style, or null for an unknown type (which has no further words).
VectorFillStyle* ReadFillStyle(PayloadReader& r, int32_t version, const std::vector<VectorItem*>& items,
                               int32_t own_index) {
  const int32_t type = r.Int();
  if (!r.ok()) return nullptr;
  // Null is not a failure here: the reader stays good, and the caller keeps the null in its slot
  // so that later fills hold their index.
  if (type != VECTOR_FILL_SOLID && type != VECTOR_FILL_GRADIENT && type != VECTOR_FILL_BITMAP) return nullptr;
  auto* style = AllocRecord<VectorFillStyle>();
  style->type = type;
  // The three indices need an explicit -1, since 0 is a valid index. FreeShape would otherwise
  // release texture 0 for a gradient that never got one.
  style->tpeIndex = -1;
  style->textureIndex = -1;
  style->bitmapItem = -1;
  if (type == VECTOR_FILL_SOLID) {
    style->colour = r.Word();
  } else if (type == VECTOR_FILL_GRADIENT) {
    style->gradientKind = r.Int();
    if (version >= 8) style->tpeIndex = r.Int();
    style->matrix = Read2D(r);
    // Three words follow each matrix in the payload and are not kept, but they must be passed over
    // for the next field to line up.
    r.SkipWords(3);
    style->stopCount = r.Count(2);
    style->stops = AllocArray<VectorGradientStop>(static_cast<size_t>(style->stopCount));
    for (int32_t i = 0; i < style->stopCount && r.ok(); ++i) {
      style->stops[i].ratio = r.Int();
      style->stops[i].colour = r.Word();
    }
    // The texture is built only from a complete list of stops. With no texture the index stays -1,
    // and the payload goes on loading.
    if (r.ok()) VectorGradient_MakeTexture(style);
  } else {
    style->bitmapKind = r.Int();
    style->bitmapId = r.Int();
    style->matrix = Read2D(r);
    r.SkipWords(3);
    // Looks only at items before this shape, as later ones have not been read yet. When ids
    // repeat, the first match wins; without a match bitmapItem stays -1.
    for (int32_t i = 0; i < own_index && i < static_cast<int32_t>(items.size()); ++i) {
      if (items[static_cast<size_t>(i)] != nullptr && items[static_cast<size_t>(i)]->id == style->bitmapId) {
        style->bitmapItem = i;
        break;
      }
    }
  }
  // Also returned when a read failed partway, so that the caller stores it and it is freed with
  // the shape.
  return style;
}

// The subshapes of a shape whose record is already in place (so that a
// failure frees what was read with the item).
bool ReadShape(PayloadReader& r, int32_t version, const std::vector<VectorItem*>& items, int32_t own_index,
               VectorShape* shape) {
  for (float& b : shape->bounds) b = r.Float();
  // A subshape takes at least its three counts, hence the 3. In the same way a fill takes at least
  // its type word and a mesh at least 8 words: three fields and five counts.
  const int32_t subshapes = r.Count(3);
  if (!r.ok()) return false;
  shape->subshapes = AllocArray<VectorSubshape>(static_cast<size_t>(subshapes));
  shape->subshapeCount = subshapes;
  for (int32_t s = 0; s < subshapes; ++s) {
    VectorSubshape& sub = shape->subshapes[s];
    const int32_t fills = r.Count(1);
    const int32_t lines = r.Count(1);
    const int32_t meshes = r.Count(8);
    // Each count was checked against the space left at its own moment, and as if it were alone.
    // Here the three are checked together, after all of them were read.
    if (!r.ok() || static_cast<uint64_t>(fills) + static_cast<uint64_t>(lines) + 8ull * meshes > r.Remaining() / 4)
      return false;
    sub.fills = AllocArray<VectorFillStyle*>(static_cast<size_t>(fills));
    sub.fillCount = fills;
    for (int32_t f = 0; f < fills && r.ok(); ++f) sub.fills[f] = ReadFillStyle(r, version, items, own_index);
    sub.lineColours = AllocArray<uint32_t>(static_cast<size_t>(lines));
    sub.lineCount = lines;
    for (int32_t l = 0; l < lines && r.ok(); ++l) sub.lineColours[l] = r.Word();
    if (!r.ok()) return false;
    sub.meshes = AllocArray<VectorMesh>(static_cast<size_t>(meshes));
    sub.meshCount = meshes;
    for (int32_t m = 0; m < meshes; ++m) {
      if (!ReadMesh(r, version, &sub.meshes[m])) {
        // ReadMesh can refuse negative or oversized counts while the reader is still good, so the
        // failure is recorded here.
        r.Fail();
        return false;
      }
    }
  }
  return r.ok();
}

bool ReadBitmap(PayloadReader& r, int32_t version, const uint8_t* tables, size_t tables_size,
                VectorBitmap* bitmap) {
  const int32_t kind = r.Int();
  bitmap->width = r.Int();
  bitmap->height = r.Int();
  // From version 8 a bitmap carries no image data of its own, just this index. No texture is made
  // here and textureIndex keeps the -1 set by ReadPayload.
  if (version >= 8) {
    bitmap->tpeIndex = r.Int();
    return r.ok();
  }
  const uint32_t image_size = r.Word(), alpha_size = r.Word(), palette_size = r.Word();
  if (!r.ok()) return false;
  // Added up in 64 bits, as three 32-bit sizes could wrap: 0xFFFFFFFF + 2 would come out as 1 and
  // pass the check.
  const uint64_t total = uint64_t{image_size} + alpha_size + palette_size;
  if (total > r.Remaining()) {
    r.Fail();
    return false;
  }
  const uint8_t* image = r.At();
  const uint8_t* alpha = image + image_size;
  const uint8_t* palette = alpha + alpha_size;
  // The three blocks lie back to back and are padded once, after the last. The reader may move on
  // before decoding because the pointers refer to the payload itself.
  r.SkipBytesPadded(static_cast<size_t>(total));
  // A picture that cannot be decoded does not fail the payload; the bitmap just keeps a
  // textureIndex of -1.
  VectorBitmap_Decode(bitmap, kind, bitmap->width, bitmap->height, image_size ? image : nullptr, image_size,
                      alpha_size ? alpha : nullptr, alpha_size, palette_size ? palette : nullptr, palette_size, tables,
                      tables_size);
  return r.ok();
}

bool ReadFrame(PayloadReader& r, VectorFrame* frame) {
  // An object is 25 words: 4 fields, 4 multipliers, 4 addends, 4 bounds, 6 for the matrix and 3
  // skipped.
  const int32_t objects = r.Count(25);
  // Frame, object and timeline bounds are stored in twentieths, so a raw 200 becomes 10.
  frame->left = r.Float() * 0.05f;
  frame->right = r.Float() * 0.05f;
  frame->top = r.Float() * 0.05f;
  frame->bottom = r.Float() * 0.05f;
  // Repeats the check of Count, since the four bounds read in between have used up 16 of the bytes
  // it counted on.
  if (!r.ok() || static_cast<uint64_t>(objects) * 25 > r.Remaining() / 4) return false;
  frame->objects = AllocArray<VectorObject>(static_cast<size_t>(objects));
  frame->objectCount = objects;
  for (int32_t i = 0; i < objects; ++i) {
    VectorObject& o = frame->objects[i];
    o.hasItem = r.Int();
    o.itemIndex = r.Int();
    o.depth = r.Int();
    o.clipDepth = r.Int();
    int32_t m[4], a[4];
    for (int32_t& v : m) v = r.Int();
    for (int32_t& v : a) v = r.Int();
    // Stored blue, green, red, alpha; kept red first.
    const int32_t mul[4] = {m[2], m[1], m[0], m[3]};
    const int32_t add[4] = {a[2], a[1], a[0], a[3]};
    const int32_t outer[4] = {0, a[1], a[0], a[3]};
    std::memcpy(o.multiply, mul, sizeof mul);
    std::memcpy(o.add, add, sizeof add);
    std::memcpy(o.outerAdd, outer, sizeof outer);
    o.left = r.Float() * 0.05f;
    o.right = r.Float() * 0.05f;
    o.top = r.Float() * 0.05f;
    o.bottom = r.Float() * 0.05f;
    o.matrix = Read2D(r);
    r.SkipWords(3);
  }
  return r.ok();
}

// Everything read from a payload before it is handed to the sprite.
struct ReadResult {
  // Items and timeline are owned here until LoadVectorData either hands them to the sprite or
  // calls Free. There is no destructor, so each path must do one of the two. The mask codes are
  // pointers into the payload and are never freed.
  std::vector<VectorItem*> items;
  VectorTimeline* timeline = nullptr;
  int32_t maskCount = 0, maskWidth = 0, maskHeight = 0;
  std::vector<const uint8_t*> maskCodes;
  std::vector<uint32_t> maskSizes;

  void Free() {
    FreeItems(items);
    FreeTimeline(timeline);
    timeline = nullptr;
  }
};

bool ReadPayload(const uint8_t* payload, size_t size, ReadResult* out) {
  PayloadReader r(payload, size);
  const uint32_t head = r.Word();
  int32_t version = 4;
  uint32_t tables_size = head;
  // The top bit of the first word tells the two headers apart. 0x80000240 means that a version
  // word follows and the tables take 0x240 = 576 bytes; 0x00000240 means version 4 with the same
  // table size.
  if (head & 0x80000000u) {
    version = r.Int();
    tables_size = head & 0x7FFFFFFFu;
  }
  if (!r.ok()) return false;
  const uint8_t* tables = tables_size > 0 ? r.At() : nullptr;
  if (!r.SkipBytesPadded(tables_size)) return false;

  const int32_t item_count = r.Count(2);
  if (!r.ok()) return false;
  // Every slot exists and is null before the first item is read, so the position in the list
  // equals the item's number in the payload and a failure at any point can be cleaned up by
  // FreeItems.
  out->items.assign(static_cast<size_t>(item_count), nullptr);
  for (int32_t i = 0; i < item_count; ++i) {
    const int32_t kind = r.Int();
    const int32_t id = r.Int();
    if (!r.ok()) return false;
    if (kind == VECTOR_ITEM_SHAPE) {
      auto* shape = AllocRecord<VectorShape>();
      shape->type = VECTOR_ITEM_SHAPE;
      shape->id = id;
      // Stored before its contents are read, so a failure inside ReadShape leaves nothing unowned.
      out->items[static_cast<size_t>(i)] = shape;
      if (!ReadShape(r, version, out->items, i, shape)) return false;
    } else if (kind == VECTOR_ITEM_BITMAP) {
      auto* bitmap = AllocRecord<VectorBitmap>();
      bitmap->type = VECTOR_ITEM_BITMAP;
      bitmap->id = id;
      // Must be set before ReadBitmap can fail, because FreeItems releases any texture index of 0
      // or more.
      bitmap->textureIndex = -1;
      bitmap->tpeIndex = -1;
      out->items[static_cast<size_t>(i)] = bitmap;
      if (!ReadBitmap(r, version, tables, tables_size, bitmap)) return false;
    } else {
      // An unknown kind takes no words beyond its kind and id. It still gets a record, which keeps
      // the numbering of the items after it.
      auto* item = AllocRecord<VectorItem>();
      item->type = VECTOR_ITEM_NONE;
      item->id = id;
      out->items[static_cast<size_t>(i)] = item;
    }
  }

  auto* timeline = AllocRecord<VectorTimeline>();
  out->timeline = timeline;
  timeline->word = r.Int();
  const int32_t frames = r.Int();
  timeline->left = r.Float() * 0.05f;
  timeline->right = r.Float() * 0.05f;
  timeline->top = r.Float() * 0.05f;
  timeline->bottom = r.Float() * 0.05f;
  const int32_t masks = r.Int();
  out->maskWidth = r.Int();
  out->maskHeight = r.Int();
  if (!r.ok()) return false;
  // Each frame needs at least its five words, each mask its size word.
  if (frames > 0) {
    // 20 bytes are the five words a frame needs at least: its object count and four bounds.
    if (static_cast<size_t>(frames) > r.Remaining() / 20) return false;
    timeline->frames = AllocArray<VectorFrame>(static_cast<size_t>(frames));
    timeline->frameCount = frames;
    for (int32_t f = 0; f < frames; ++f)
      if (!ReadFrame(r, &timeline->frames[f])) return false;
  }
  if (masks < 0) return false;
  if (masks > 0) {
    if (static_cast<size_t>(masks) > r.Remaining() / 4) return false;
    // The mask size is checked only when there are masks; without them LoadVectorData takes the
    // sprite's size from the timeline.
    if (out->maskWidth <= 0 || out->maskHeight <= 0 || out->maskWidth > kMaxMaskSide ||
        out->maskHeight > kMaxMaskSide)
      return false;
    // Rows are rounded up to whole bytes: a mask of 100 by 50 takes 13 * 50 = 650 bytes. With both
    // sides limited above, the product stays below 2^57 for any int32 count of masks.
    const uint64_t bytes = uint64_t{static_cast<uint32_t>((out->maskWidth + 7) / 8)} *
                           static_cast<uint32_t>(out->maskHeight) * static_cast<uint32_t>(masks);
    if (bytes > kMaxMaskBytes) return false;
    out->maskCount = masks;
    out->maskCodes.reserve(static_cast<size_t>(masks));
    out->maskSizes.reserve(static_cast<size_t>(masks));
    for (int32_t m = 0; m < masks; ++m) {
      const uint32_t code_size = r.Word();
      if (!r.ok()) return false;
      // Only the place and length of the code are noted. It is expanded in BuildMasksFromRLE, once
      // the sprite has its size and collision kind.
      const uint8_t* code = r.At();
      if (!r.SkipBytesPadded(code_size)) return false;
      out->maskCodes.push_back(code);
      out->maskSizes.push_back(code_size);
    }
  }
  return r.ok();
}

// Raw pixels (b0, b1, b2, b3) become texture pixels (b2, b1, b0, b3).
inline void PutSwapped(uint8_t* dst, const uint8_t* src) {
  dst[0] = src[2];
  dst[1] = src[1];
  dst[2] = src[0];
  dst[3] = src[3];
}

// A texture of RGBA8 pixels and its back end; -1 when none was made.
int32_t MakeTexture(int32_t width, int32_t height, const uint8_t* pixels, Graphics::BackendTexture** backend) {
  *backend = nullptr;
  if (pixels == nullptr || width <= 0 || height <= 0) return -1;
  const int32_t index = GR_Texture_CreateFromData(
      width, height, pixels, static_cast<size_t>(width) * static_cast<size_t>(height) * 4, kFormatRGBA8);
  if (index < 0) return -1;
  // The index is returned even if the lookup gives nothing; the back end pointer is then null.
  if (Texture* t = GR_Texture_Get(index, false, false, false, true)) *backend = t->backend;
  return index;
}

// The pixels belong to the caller, which frees them through the memory manager. A decoding message
// goes to the console and does not by itself change the result.
uint8_t* DecodeJpeg(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
  if (data == nullptr || size == 0) return nullptr;
  std::string error;
  uint8_t* pixels = ReadJPEG(data, size, width, height, &error);
  if (!error.empty()) DebugOutputConsole.Output("%s\n", error.c_str());
  return pixels;
}

}  // namespace

// Taken as a row vector times the matrix, a point (x, y) goes to (a * x + c * y + tx, b * x + d *
// y + ty). The ones at 10 and 15 leave depth and the fourth coordinate as they are.
Matrix VectorMatrix_From2D(float a, float c, float tx, float b, float d, float ty) {
  Matrix m{};
  m.m[0] = a;
  m.m[1] = b;
  m.m[4] = c;
  m.m[5] = d;
  m.m[12] = tx;
  m.m[13] = ty;
  m.m[10] = 1.0f;
  m.m[15] = 1.0f;
  return m;
}

// Finds the first stop whose ratio is at least t and blends it with the one before, which assumes
// that ratios rise along the list. Positions before the first or after the last stop take that
// stop's colour, and a style without stops gives 0.
uint32_t VectorGradient_ColourAt(const VectorFillStyle* style, int32_t t) {
  if (style == nullptr || style->stopCount <= 0 || style->stops == nullptr) return 0;
  t = std::clamp(t, 0, 255);
  const VectorGradientStop* stops = style->stops;
  if (t < stops[0].ratio) return stops[0].colour;
  int32_t k = 0;
  while (k < style->stopCount && stops[k].ratio < t) ++k;
  if (k >= style->stopCount) return stops[style->stopCount - 1].colour;
  // Reached when t equals the first ratio. There is no earlier stop to blend with, so k - 1 must
  // not be used.
  if (k == 0) return stops[0].colour;
  // Ratios come from the payload: the quotient is taken in 64 bits.
  const int64_t r0 = stops[k - 1].ratio, r1 = stops[k].ratio;
  // The weight of the later stop, in 256ths. With stops at 0 and 255, t = 128 gives 128 * 256 /
  // 255 = 128; t on the later stop gives 256, which is exactly its colour.
  const int32_t f = r1 == r0 ? 0 : static_cast<int32_t>((t - r0) * 256 / (r1 - r0));
  const uint32_t c0 = stops[k - 1].colour, c1 = stops[k].colour;
  uint32_t out = 0;
  for (int32_t shift = 0; shift < 32; shift += 8) {
    const int32_t a = static_cast<int32_t>((c1 >> shift) & 0xFF), b = static_cast<int32_t>((c0 >> shift) & 0xFF);
    // Both products are cut off separately, so a blend can come out one low: 255 with 255 at f =
    // 128 gives 127 + 127 = 254.
    const int32_t v = (a * f) / 256 + (b * (256 - f)) / 256;
    out |= static_cast<uint32_t>(v & 0xFF) << shift;
  }
  return out;
}

// Bakes the gradient into pixels: kind 0 as a strip of 256 by 1, one pixel per position, and kind
// 1 as a square of 64 by 64 with its centre at pixel (31, 31). Other kinds get no texture and
// return false.
bool VectorGradient_MakeTexture(VectorFillStyle* style) {
  if (style == nullptr || (style->gradientKind != 0 && style->gradientKind != 1)) return false;
  const bool radial = style->gradientKind == 1;
  const int32_t w = radial ? 64 : 256, h = radial ? 64 : 1;
  auto* pixels = static_cast<uint32_t*>(MemoryManager::Alloc(static_cast<size_t>(w) * h * 4, __FILE__, __LINE__, true));
  if (pixels == nullptr) return false;
  if (!radial) {
    for (int32_t i = 0; i < 256; ++i) pixels[i] = VectorGradient_ColourAt(style, i);
  } else {
    for (int32_t row = 0; row < 64; ++row) {
      const int32_t y = row - 31;
      for (int32_t col = 0; col < 64; ++col) {
        const int32_t x = col - 31;
        const float d = std::sqrt(static_cast<float>(x * x + y * y));
        // A distance of 31 pixels maps to position 255, and 15 pixels to 123. Corners lie further
        // out, up to about 45 pixels or 372, and are clamped to 255 by VectorGradient_ColourAt.
        pixels[row * 64 + col] = VectorGradient_ColourAt(style, static_cast<int32_t>(d / 31.0f * 255.0f));
      }
    }
  }
  style->textureIndex = MakeTexture(w, h, reinterpret_cast<const uint8_t*>(pixels), &style->texture);
  MemoryManager::Free(pixels);
  return style->textureIndex >= 0;
}

// Resets the texture fields without releasing anything, so it must be given a bitmap that holds no
// texture. Whatever goes wrong later, textureIndex then still reads -1 unless an upload succeeded.
void VectorBitmap_Decode(VectorBitmap* bitmap, int32_t kind, int32_t width, int32_t height, const uint8_t* image,
                         size_t image_size, const uint8_t* alpha, size_t alpha_size, const uint8_t* palette,
                         size_t palette_size, const uint8_t* tables, size_t tables_size) {
  if (bitmap == nullptr) return;
  bitmap->textureIndex = -1;
  bitmap->texture = nullptr;
  if (kind < 0 || kind > 9 || image == nullptr || image_size == 0) return;
  int32_t w = 0, h = 0;
  uint8_t* pixels = nullptr;  // the memory manager's, freed below
  bool shared_png = false;    // the shared PNG reader's pixels
  switch (kind) {
    case 0:
      // The shared tables are put in front of the image so that the decoder sees one continuous
      // stream. Without tables the image is decoded alone, as kind 1.
      if (tables != nullptr && tables_size > 0) {
        auto* joined = static_cast<uint8_t*>(MemoryManager::Alloc(tables_size + image_size, __FILE__, __LINE__, false));
        if (joined == nullptr) return;
        std::memcpy(joined, tables, tables_size);
        std::memcpy(joined + tables_size, image, image_size);
        pixels = DecodeJpeg(joined, tables_size + image_size, &w, &h);
        MemoryManager::Free(joined);
        break;
      }
      [[fallthrough]];
    case 1:
      pixels = DecodeJpeg(image, image_size, &w, &h);
      break;
    case 2: {
      pixels = DecodeJpeg(image, image_size, &w, &h);
      // Leaving here keeps the decoded picture with the alpha the decoder gave it. The upper limit
      // is there because the size is passed on as an int32 below.
      if (pixels == nullptr || alpha == nullptr || alpha_size == 0 || alpha_size > 0x7FFFFFFF) break;
      // The packed stream is a 4-byte length followed by the compressed alpha, hence the 4 extra
      // bytes. It is rewound because writing leaves the position at its end.
      CStream packed(static_cast<int64_t>(alpha_size) + 4);
      packed.WriteInteger(static_cast<int32_t>(alpha_size));
      packed.WriteBytes(alpha, static_cast<int>(alpha_size));
      packed.Rewind();
      CStream* inflated = CStream::ZDecompress(&packed);
      if (inflated != nullptr) {
        // Takes the shorter of the alpha data and the picture, so neither buffer is overrun;
        // pixels without an alpha byte keep the decoder's.
        const int64_t count =
            std::min<int64_t>(inflated->GetSize(), static_cast<int64_t>(w) * static_cast<int64_t>(h));
        const uint8_t* a = inflated->GetData();
        for (int64_t i = 0; i < count; ++i) pixels[i * 4 + 3] = a[i];
        delete inflated;
      }
      break;
    }
    case 3:
      // The shared reader keeps its pixels; they are released with the
      // reader once uploaded, never freed on their own.
      pixels = DecodePNGShared(image, image_size, &w, &h, false);
      shared_png = true;
      break;
    case 4:
      pixels = ReadGIF(image, image_size, &w, &h, false);
      break;
    case 5:
    case 8: {
      if (width <= 0 || height <= 0 || palette == nullptr) break;
      // Rows of palette indices are padded to a multiple of 4 bytes: a width of 5 takes 8 bytes a
      // row.
      const uint64_t stride = (static_cast<uint64_t>(width) + 3) & ~uint64_t{3};
      if (stride * static_cast<uint64_t>(height) > image_size) break;
      const size_t entries = palette_size / 4;
      w = width;
      h = height;
      pixels = static_cast<uint8_t*>(
          MemoryManager::Alloc(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, __FILE__, __LINE__, true));
      if (pixels == nullptr) break;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = image + stride * static_cast<uint64_t>(y);
        for (int32_t x = 0; x < w; ++x) {
          const size_t e = row[x];
          // An index past the end of the palette leaves its pixel unwritten.
          if (e < entries) PutSwapped(pixels + (static_cast<size_t>(y) * w + x) * 4, palette + e * 4);
        }
      }
      break;
    }
    default: {  // 6, 7, 9
      if (width <= 0 || height <= 0) break;
      const uint64_t n = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
      // Rows of 32-bit pixels have no padding. Even the largest int32 sides keep n * 4 within 64
      // bits, so the comparison holds for any size in the payload.
      if (n * 4 > image_size) break;
      w = width;
      h = height;
      pixels = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(n) * 4, __FILE__, __LINE__, false));
      if (pixels == nullptr) break;
      for (uint64_t i = 0; i < n; ++i) PutSwapped(pixels + i * 4, image + i * 4);
      break;
    }
  }
  if (pixels != nullptr && w > 0 && h > 0) {
    bitmap->textureIndex = MakeTexture(w, h, pixels, &bitmap->texture);
    // The decoded size replaces the one from the payload, which may differ. If nothing was
    // decoded, the payload's size stays.
    bitmap->width = w;
    bitmap->height = h;
  }
  if (shared_png) {
    FreePNGShared();
  } else {
    MemoryManager::Free(pixels);
  }
}

// --------------------------------------------------------------- the sprite

bool CSprite::LoadVectorData(const uint8_t* payload, size_t size, int32_t x_offset, int32_t y_offset) {
  if (payload == nullptr) return false;
  ReadResult read;
  // The new payload is read in full before the sprite is touched. The old vector data is then
  // dropped either way, so a corrupt payload leaves the sprite without any, while a null payload
  // changes nothing.
  const bool ok = ReadPayload(payload, size, &read);
  FreeVectorData();
  if (!ok) {
    DebugOutputConsole.Output("Vector sprite data of sprite %s is truncated or corrupt\n",
                              name != nullptr ? name : "<undefined>");
    read.Free();
    return false;
  }
  // From here the sprite owns the items and the timeline, so read.Free() must not be called on
  // this path.
  vectorItems = std::move(read.items);
  vectorTimeline = read.timeline;
  VectorTimeline* tl = vectorTimeline;

  if (read.maskCount > 0) {
    // Size and collision kind must be set before the call below, which works from both. It must
    // also run before this method returns, as the codes still point into the caller's payload. A
    // sprite from the data file keeps its own collision kind, and gets masks only if that is
    // precise.
    width = read.maskWidth;
    height = read.maskHeight;
    if (!fromDataFile) collisionKind = SPRITE_COLLISION_PRECISE;
    BuildMasksFromRLE(read.maskCodes.data(), read.maskSizes.data(), read.maskCount);
  } else {
    // Without masks the size is the right and bottom edge of the timeline's bounds with the
    // fraction cut off: 32.5 gives 32.
    width = TruncToInt(tl->right);
    height = TruncToInt(tl->bottom);
    if (!fromDataFile) collisionKind = SPRITE_COLLISION_RECTANGLE;
  }
  if (!fromDataFile) {
    bboxMode = SPRITE_BBOX_AUTOMATIC;
    preload = true;
  }
  // A sprite from the data file that is not precise keeps the box and origin it already has, and
  // the offsets passed in are ignored.
  if (!fromDataFile || collisionKind == SPRITE_COLLISION_PRECISE) {
    bbox_left = tl->left;
    bbox_top = tl->top;
    bbox_right = tl->right;
    bbox_bottom = tl->bottom;
    xoffset = x_offset;
    yoffset = y_offset;
  }
  frameCount = tl->frameCount;
  transparent = true;

  // The largest distance from the origin to a corner of the box.
  const float ox = static_cast<float>(xoffset), oy = static_cast<float>(yoffset);
  // Uses the box and origin as they stand now, whether just set or kept. A box from (0, 0) to (30,
  // 40) with its origin at (0, 0) gives a radius of 50.
  const float xs[2] = {bbox_left - ox, bbox_right - ox};
  const float ys[2] = {bbox_top - oy, bbox_bottom - oy};
  float radius = 0.0f;
  for (float dx : xs)
    for (float dy : ys) radius = std::max(radius, std::sqrt(dx * dx + dy * dy));
  boundingRadius = TruncToInt(radius);
  return true;
}

// Looks in the save area first and in the bundle second, so a saved file hides a bundled one of
// the same name.
bool CSprite::LoadVectorFile(const char* file_name, int32_t x_offset, int32_t y_offset) {
  if (file_name == nullptr || *file_name == 0) return false;
  char* path = LoadSave_MapToSaveArea(file_name);
  if (path == nullptr || *path == 0 || !LoadSave_FileExists(path)) {
    MemoryManager::Free(path);
    path = nullptr;
    if (LoadSave_BundleFileExists(file_name)) path = LoadSave_MapToBundle(file_name);
    if (path == nullptr || *path == 0) {
      MemoryManager::Free(path);
      return false;
    }
  }
  size_t size = 0;
  char* bytes = LoadSave_ReadFile(path, &size);
  MemoryManager::Free(path);
  if (bytes == nullptr) return false;
  const bool ok = LoadVectorData(reinterpret_cast<const uint8_t*>(bytes), size, x_offset, y_offset);
  if (ok) type = SPRITE_TYPE_VECTOR;
  // The file's bytes can go now: pictures were decoded, masks expanded and everything else copied
  // during the load.
  MemoryManager::Free(bytes);
  return ok;
}

// Leaves the masks alone; those are dropped by FreeMasks. Calling it again does nothing, since the
// list is empty and the timeline null.
void CSprite::FreeVectorData() {
  FreeItems(vectorItems);
  FreeTimeline(vectorTimeline);
  vectorTimeline = nullptr;
}

void CSprite::BuildMasksFromRLE(const uint8_t* const* codes, const uint32_t* sizes, int32_t count) {
  if (codes == nullptr || sizes == nullptr) return;
  // Old masks go even when no new ones are built, as happens for a sprite that is not precise or
  // has no size.
  FreeMasks();
  if (collisionKind != SPRITE_COLLISION_PRECISE || count <= 0 || width <= 0 || height <= 0) return;
  const int32_t stride = MaskStride();
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  masks.resize(static_cast<size_t>(count));
  for (int32_t m = 0; m < count; ++m) {
    SpriteMask& mask = masks[static_cast<size_t>(m)];
    // Starts with all bits clear, so runs of clear pixels need only move the position. A null code
    // leaves the whole mask clear.
    mask.bits.assign(MaskBytes(), 0);
    const uint8_t* code = codes[m];
    const uint32_t size = code != nullptr ? sizes[m] : 0;
    uint64_t p = 0;  // the next pixel, row by row
    for (uint32_t i = 0; i < size && p < pixels; ++i) {
      const uint8_t c = code[i];
      // The low seven bits hold the run length less one, so a byte covers 1 to 128 pixels; the top
      // bit says whether they are set. 0x83 sets 4 pixels and 0x04 passes over 5. The last run is
      // cut at the end of the mask.
      const uint64_t run = std::min<uint64_t>((c & 127u) + 1u, pixels - p);
      if (c & 0x80u) {
        for (uint64_t k = 0; k < run; ++k) {
          // Runs count through the mask without stopping at row ends, so each pixel gets its own
          // row and column. At width 10, the codes 0x08 0x83 pass over 9 pixels, then set the last
          // one of row 0 and the first three of row 1.
          const uint64_t q = p + k;
          const int32_t y = static_cast<int32_t>(q / static_cast<uint64_t>(width));
          const int32_t x = static_cast<int32_t>(q % static_cast<uint64_t>(width));
          // The leftmost pixel is the top bit of its byte: x = 9 is byte 1, bit 0x80 >> 1 = 0x40.
          mask.bits[static_cast<size_t>(y) * stride + (x >> 3)] |= static_cast<uint8_t>(0x80u >> (x & 7));
        }
      }
      p += run;
    }
  }
  masksBuilt = true;
}

// Searches in payload order, so the first of several items with the same id is returned, and null
// if there is none. The sprite keeps ownership; the pointer is good until FreeVectorData runs.
VectorItem* CSprite::FindVectorItem(int32_t id) const {
  for (VectorItem* item : vectorItems)
    if (item != nullptr && item->id == id) return item;
  return nullptr;
}
