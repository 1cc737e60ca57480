// The SPRT chunk: {u32 n; n record offsets (0: an empty slot)}, each record
// a sprite's header words, then a short layout (frame count at word 56) or a
// long one (word 56 is -1: version, kind, the format-2 speed words and block
// offsets), then the type data. Every offset, count and size is checked
// against the loaded file before it is used; corrupt data is reported once
// with GameLoad_Error and the load fails.
#include <cmath>
#include <cstring>
#include <memory>

#include "core/console.h"
#include "services/game_data_reader.h"
#include "services/game_header.h"
#include "services/game_load_error.h"
#include "gfx/texture_table.h"
#include "sprite/nine_slice.h"
#include "sprite/skeleton_calls.h"
#include "sprite/sprite_sequence_calls.h"
#include "sprite/sprite.h"
#include "sprite/sprite_chunk.h"
#include "sprite/sprite_table.h"
#include "vm/code_load_state.h"

namespace {

constexpr uint32_t kShortHeader = 60;

// A forward cursor over the file: every read is checked; the first failure
// is reported (naming the sprite) and sticks.
class RecordReader {
 public:
  RecordReader(uint32_t record, uint64_t at) : record_(record), at_(at) {}
  bool ok() const { return ok_; }
  uint64_t at() const { return at_; }
  uint32_t U32() {
    uint32_t v = 0;
    if (ok_ && !CodeLoad_ReadU32(at_, &v)) Fail("the record runs past the end of the file");
    at_ += 4;
    return ok_ ? v : 0;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  float F32() {
    const uint32_t bits = U32();
    float f = 0.0f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  void Fail(const char* why) {
    if (!ok_) return;
    ok_ = false;
    GameLoad_Error("SPRT: sprite record at %u: %s", record_, why);
  }
  // `count` words at the cursor must lie inside the file.
  bool Fits(uint64_t count, uint64_t each) {
    if (ok_ && !CodeLoad_Contains(at_, count * each)) Fail("a table runs past the end of the file");
    return ok_;
  }

 private:
  uint32_t record_;
  uint64_t at_;
  bool ok_ = true;
};

// The framed report of a skeleton that did not build.
void ReportSkeletonFailure(const char* sprite, const char* error) {
  DebugOutputConsole.Output("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
  DebugOutputConsole.Output("Spine Error Detected: %s - %s\n", sprite != nullptr ? sprite : "", error);
  DebugOutputConsole.Output("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
}

// The record's name ("" when it has none).
const char* RecordName(uint32_t record_offset) {
  uint32_t ref = 0;
  const char* text = nullptr;
  if (!CodeLoad_ReadU32(record_offset, &ref) || ref == 0 || !GameData_ReadString("SPRT", ref, &text)) return "";
  return text != nullptr ? text : "";
}

// `count` page entry offsets at the cursor into `out` (0: a null frame).
bool ReadPages(RecordReader& r, uint32_t count, std::vector<TPE*>* out) {
  if (!r.Fits(count, 4)) return false;
  out->assign(count, nullptr);
  uint8_t* base = CodeLoad_State().base;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = r.U32();
    if (offset == 0) continue;
    // Page entries are 16-bit words read in place.
    if ((offset & 1u) != 0 || !CodeLoad_Contains(offset, kTPESize)) {
      r.Fail("a texture page entry lies outside the file");
      return false;
    }
    (*out)[i] = reinterpret_cast<TPE*>(base + offset);
  }
  return r.ok();
}

}  // namespace

bool CSprite::LoadFromChunk(uint32_t record_offset) {
  Clear();
  if (!GameData_CheckRecord("SPRT", record_offset, kShortHeader, false)) return false;
  RecordReader r(record_offset, uint64_t{record_offset} + 4);
  width = r.I32();
  height = r.I32();
  bbox_left = static_cast<float>(r.I32());
  bbox_right = static_cast<float>(r.I32());
  bbox_bottom = static_cast<float>(r.I32());
  bbox_top = static_cast<float>(r.I32());
  transparent = r.I32() != 0;
  smooth = r.I32() != 0;
  preload = r.I32() != 0;
  bboxMode = r.I32();
  collisionKind = r.I32();
  xoffset = r.I32();
  yoffset = r.I32();
  const int32_t word56 = r.I32();
  frameCount = word56;
  fromDataFile = true;
  if (!r.ok()) return false;
  if (word56 < -1) {
    r.Fail("negative frame count");
    return false;
  }

  const bool format2 = GameHeader().format2;
  uint32_t sequence_offset = 0;
  uint32_t nine_slice_offset = 0;
  bool count_known = word56 > 0;
  if (word56 == -1) {
    const int32_t version = r.I32();
    type = r.I32();
    if (format2) {
      playbackSpeed = r.F32();
      playbackSpeedType = r.I32();
      if (version >= 2) sequence_offset = r.U32();
      if (version >= 3) nine_slice_offset = r.U32();
    }
    frameCount = 0;
    count_known = false;
    if (!r.ok()) return false;
  } else {
    type = SPRITE_TYPE_BITMAP;
  }

  if (type == SPRITE_TYPE_BITMAP) {
    if (format2 && !count_known) {
      const int32_t count = r.I32();
      if (count < 0) r.Fail("negative frame count");
      frameCount = count;
    }
    if (!r.ok() || !ReadPages(r, static_cast<uint32_t>(frameCount), &tpes)) return false;
    const int32_t stored = r.I32();
    if (!r.ok()) return false;
    storedMaskCount = stored;
    if (stored >= 1) {
      if (width < 1 || height < 1) {
        r.Fail("stored masks of a sprite without pixels");
        return false;
      }
      if (!r.Fits(static_cast<uint64_t>(stored), MaskBytes())) return false;
      maskPerFrame = stored == frameCount;
      maskData = CodeLoad_State().base + r.at();
      maskDataSize = static_cast<size_t>(stored) * MaskBytes();
    } else {
      maskData = nullptr;
      maskDataSize = 0;
    }
    ComputeBoundingRadius();
  } else if (type == SPRITE_TYPE_VECTOR) {
    tpes.clear();
    const uint32_t vector_version = r.U32();
    if (vector_version >= 8) {
      const uint32_t k = r.U32();
      if (!r.ok() || !ReadPages(r, k, &tpes)) return false;
    }
    if (!r.ok()) return false;
    const CodeLoadState& s = CodeLoad_State();
    if (r.at() > s.size) {
      r.Fail("the vector data lies outside the file");
      return false;
    }
    LoadVectorData(s.base + r.at(), s.size - static_cast<size_t>(r.at()), xoffset, yoffset);
  } else if (type == SPRITE_TYPE_SKELETON) {
    const uint32_t k = r.U32();
    if (!r.ok() || !ReadPages(r, k, &tpes)) return false;
    const uint32_t skeleton_version = r.U32();
    r.U32();  // not read
    const uint32_t json_length = r.U32();
    const uint32_t atlas_length = r.U32();
    if (!r.ok()) return false;
    uint32_t page_count = 1;
    uint32_t old_width = 0, old_height = 0;
    if (skeleton_version <= 1) {
      r.U32();  // the texture word, kept with the texture
      old_width = r.U32();
      old_height = r.U32();
    } else if (skeleton_version <= 3) {
      page_count = r.U32();
    }
    if (!r.ok()) return false;
    skeleton = nullptr;
    frameCount = kSkeletonFrameCount;
    // The texts, then (versions 2 and 3) the page records: a payload that
    // runs past the file is refused and the sprite keeps no skeleton.
    const uint64_t texts = uint64_t{json_length} + atlas_length;
    const uint64_t records = skeleton_version <= 1 ? 0 : uint64_t{page_count} * 12;
    const CodeLoadState& state = CodeLoad_State();
    const char* sprite_name = RecordName(record_offset);
    if (skeleton_version > 3 || page_count == 0 || !CodeLoad_Contains(r.at(), texts + records)) {
      ReportSkeletonFailure(sprite_name, "the skeleton payload runs past its record");
    } else {
      const uint8_t* json = state.base + r.at();
      const uint8_t* atlas = json + json_length;
      uint8_t one_page[12] = {};
      const uint8_t* pages = atlas + atlas_length;
      if (skeleton_version <= 1) {
        std::memcpy(one_page, &old_width, 4);
        std::memcpy(one_page + 4, &old_height, 4);
        pages = one_page;
      }
      skeleton = SkeletonSprite_LoadFromChunk(this, json, json_length, atlas, atlas_length, pages, page_count);
      if (skeleton == nullptr) ReportSkeletonFailure(sprite_name, SkeletonSprite_LastError().c_str());
    }
    frameCount = kSkeletonFrameCount;
  } else {
    r.Fail("unknown sprite type");
    return false;
  }

  if (format2 && sequence_offset != 0) {
    if (!CodeLoad_Contains(sequence_offset, 4)) {
      r.Fail("the sequence block lies outside the file");
      return false;
    }
    sequence = SpriteSequence_Load(sequence_offset);
    if (sequence == nullptr) return false;
    SpriteSequence_Origin(sequence, &xoffset, &yoffset);
  }
  if (format2 && nine_slice_offset != 0) {
    if (!CodeLoad_Contains(nine_slice_offset, 40)) {
      r.Fail("the nine-slice block lies outside the file");
      return false;
    }
    RecordReader n(record_offset, nine_slice_offset);
    auto settings = std::make_unique<NineSlice>();
    settings->left = n.I32();
    settings->top = n.I32();
    settings->right = n.I32();
    settings->bottom = n.I32();
    settings->enabled = n.I32() != 0;
    for (int32_t& mode : settings->tilemode) mode = n.I32();
    SetNineSlice(settings.release());
  }
  return true;
}

bool Sprite_LoadChunk(uint32_t data_offset, uint32_t size) {
  GameDataWordList list;
  if (!GameData_ReadList("SPRT", data_offset, uint64_t{data_offset} + size, &list)) return false;
  if (list.count > CodeLoad_State().size / 4) {
    GameLoad_Error("SPRT: a list of %u entries does not fit the chunk", list.count);
    return false;
  }
  Sprite_Resize(static_cast<int32_t>(list.count));
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t record = GameData_ListWord(list, i);
    if (record == 0) {
      Sprite_SetSlot(static_cast<int32_t>(i), nullptr, nullptr);
      continue;
    }
    if (!GameData_CheckRecord("SPRT", record, kShortHeader, false)) return false;
    uint32_t name_ref = 0;
    CodeLoad_ReadU32(record, &name_ref);
    const char* name = nullptr;
    if (!GameData_ReadString("SPRT", name_ref, &name)) return false;
    auto sprite = std::make_unique<CSprite>();
    if (!sprite->LoadFromChunk(record)) return false;
    // A record without a name gets an empty one.
    Sprite_SetSlot(static_cast<int32_t>(i), sprite.release(), name != nullptr ? name : "");
  }
  return true;
}
