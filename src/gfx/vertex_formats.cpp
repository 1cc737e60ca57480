/*
 * Builds vertex formats one at a time and keeps the finished ones in a hash table of linked lists.
 * The open format lives in s_building, with s_next_bit as its element counter, until
 * VertexFormat_Commit gives it an id and links it into a bucket, so a lookup cannot return a
 * format still being built. From then on the table owns it, and callers hold plain pointers that
 * end with its deletion. Freeing flushes the pending batch first and drops the cache entry.
 */
#include "gfx/vertex_formats.h"

#include "gfx/graphics.h"

namespace {

struct FormatNode {
  FormatNode* previous = nullptr;
  FormatNode* next = nullptr;
  // The same value as format->code, kept here so that a walk along the bucket need not follow the
  // format pointer.
  uint32_t id = 0;
  VertexFormat* format = nullptr;
};
struct Bucket {
  FormatNode* head = nullptr;
  FormatNode* tail = nullptr;
};

Bucket s_buckets[128];
VertexFormat* s_cache = nullptr;
VertexFormat* s_building = nullptr;
uint32_t s_next_bit = 0;
int32_t s_counter = 0;

const char* const kUsageNames[] = {"INVALID",      "POSITION", "COLOR",      "NORMAL",   "TEXCOORD",
                                   "BLENDWEIGHT",  "BLENDINDICES", "PSIZE",  "TANGENT",  "BINORMAL",
                                   "TESSFACTOR",   "POSITIONT", "FOG",       "DEPTH",    "SAMPLE"};

}  // namespace

int32_t VertexFormat_TypeSize(int32_t type) {
  switch (type) {
    case 1: return 4;
    case 2: return 8;
    case 3: return 12;
    case 4: return 16;
    case 5:
    case 6: return 4;
    default: return 0;
  }
}

int32_t VertexFormat_TypeUnits(int32_t type) { return VertexFormat_TypeSize(type) / 4; }
int32_t VertexFormat_UnitSize(int32_t type) { return VertexFormat_TypeSize(type) != 0 ? 4 : 0; }

const char* VertexFormat_UsageName(int32_t usage) {
  return usage >= 0 && usage <= 14 ? kUsageNames[usage] : kUsageNames[0];
}

VertexFormat* VertexFormat_Find(uint32_t id) {
  if (s_cache != nullptr && s_cache->code == id) return s_cache;
  // The cache is emptied before the walk, so an id that is not found leaves null both as the
  // result and in the cache.
  s_cache = nullptr;
  for (FormatNode* n = s_buckets[id & 127].head; n != nullptr; n = n->next) {
    if (n->id == id) {
      s_cache = n->format;
      break;
    }
  }
  return s_cache;
}

bool VertexFormat_Exists(uint32_t id) { return VertexFormat_Find(id) != nullptr; }

bool VertexFormat_Begin() {
  if (s_building != nullptr) return false;
  s_building = new VertexFormat;
  s_next_bit = 1;
  return true;
}

bool VertexFormat_Building() { return s_building != nullptr; }
uint32_t VertexFormat_NextBit() { return s_next_bit; }

bool VertexFormat_AddElement(int32_t type, int32_t usage) {
  if (s_building == nullptr || s_next_bit == 0) return false;
  VertexFormat& f = *s_building;
  int32_t offset = 0;
  // The new element starts where the earlier ones end: after a two-float position (8) and a colour
  // (4), a texture coordinate gets offset 12 and the stride becomes 20.
  for (const VertexFormatElement& e : f.elements) offset += VertexFormat_TypeSize(e.type);
  f.elements.push_back({offset, type, usage, s_next_bit});
  f.element_mask |= s_next_bit;
  f.stride = offset + VertexFormat_TypeSize(type);
  // The range test keeps the shift below 32, beyond which it is undefined.
  if (usage >= 0 && usage < 32) f.usage_mask |= 1u << usage;
  s_next_bit <<= 1;  // 0 after the 32nd element
  return true;
}

VertexFormat* VertexFormat_Commit() {
  VertexFormat* f = s_building;
  if (f == nullptr) return nullptr;
  // The first id is 0x1000000, in bucket 0; counter 130 lands in bucket 2 (130 & 127).
  f->code = static_cast<uint32_t>(s_counter) | kVertexFormatIdBit;
  ++s_counter;
  Bucket& b = s_buckets[f->code & 127];
  auto* node = new FormatNode{b.tail, nullptr, f->code, f};
  if (b.tail != nullptr) {
    b.tail->next = node;
  } else {
    b.head = node;
  }
  b.tail = node;
  Graphics::BuildInputElements(f);
  s_building = nullptr;
  s_next_bit = 0;
  return f;
}

void VertexFormat_Delete(VertexFormat* format) {
  if (format == nullptr) return;
  Graphics::Flush();
  Bucket& b = s_buckets[format->code & 127];
  for (FormatNode* n = b.head; n != nullptr; n = n->next) {
    if (n->format != format) continue;
    if (s_cache == format) s_cache = nullptr;
    (n->previous != nullptr ? n->previous->next : b.head) = n->next;
    (n->next != nullptr ? n->next->previous : b.tail) = n->previous;
    delete n;
    delete format;
    return;
  }
}

void VertexFormat_FreeAll() {
  Graphics::Flush();
  for (Bucket& b : s_buckets) {
    for (FormatNode* n = b.head; n != nullptr;) {
      // Read before the node is deleted.
      FormatNode* next = n->next;
      delete n->format;
      delete n;
      n = next;
    }
    b = Bucket{};
  }
  s_cache = nullptr;
  delete s_building;
  s_building = nullptr;
  s_next_bit = 0;
}

void VertexFormat_Reset() {
  VertexFormat_FreeAll();
  // Ids start over, so one kept from before the reset can name a new format.
  s_counter = 0;
}
