/*
 * Collects script records in a list and turns them into a small in-memory image for the script
 * table. The adding functions only append, so a record's position in the list is its script
 * number. Build lays out the whole list afresh on each call, and Load keeps that image in the
 * builder before handing it on, so a script added later needs another Load.
 */
#include "gamekit/scpt_builder.h"

#include <cstring>

#include "vm/script.h"

namespace gamekit {
namespace {

void Put32(std::vector<uint8_t>& data, size_t at, uint32_t v) { std::memcpy(data.data() + at, &v, 4); }

// Hands back an offset, not a pointer, because a later insert may move the vector's storage.
size_t Reserve(std::vector<uint8_t>& data, size_t n) {
  const size_t at = data.size();
  data.insert(data.end(), n, uint8_t{0});
  return at;
}

}  // namespace

int32_t ScptBuilder::Add(const std::string& name, int32_t code_index, bool static_mark) {
  Record r;
  r.name = name;
  // Code index 5 with the mark becomes 0x80000005.
  r.code_index = static_cast<uint32_t>(code_index) | (static_mark ? 0x80000000u : 0u);
  records_.push_back(r);
  return static_cast<int32_t>(records_.size() - 1);
}

int32_t ScptBuilder::AddEmpty() {
  Record r;
  r.present = false;
  records_.push_back(r);
  return static_cast<int32_t>(records_.size() - 1);
}

int32_t ScptBuilder::AddUnnamed(int32_t code_index) {
  Record r;
  r.named = false;
  r.code_index = static_cast<uint32_t>(code_index);
  records_.push_back(r);
  return static_cast<int32_t>(records_.size() - 1);
}

std::vector<uint8_t> ScptBuilder::Build(uint32_t* chunk_offset, uint32_t* chunk_size) const {
  const uint32_t n = static_cast<uint32_t>(records_.size());
  std::vector<uint8_t> data;
  // Reserving up front also keeps GCC 12's -Warray-bounds false positive on
  // small growing vectors quiet.
  data.reserve(64 + 32 * size_t{n});
  data.resize(16, 0);
  const size_t chunk = Reserve(data, 4 + 4 * size_t{n});
  Put32(data, chunk, n);
  for (uint32_t i = 0; i < n; ++i) {
    const Record& r = records_[i];
    // The slot keeps the 0 that Reserve put there, and the number stays taken.
    if (!r.present) continue;
    const size_t record = Reserve(data, 8);
    Put32(data, chunk + 4 + 4 * size_t{i}, static_cast<uint32_t>(record));
    Put32(data, record + 4, r.code_index);
    if (r.named) {
      const size_t name = data.size();
      data.insert(data.end(), r.name.begin(), r.name.end());
      data.push_back(0);
      while (data.size() % 4 != 0) data.push_back(0);
      Put32(data, record, static_cast<uint32_t>(name));
    }
  }
  // One script named "ab" gives chunk 16, size 8, record 24 and name 32.
  if (chunk_offset != nullptr) *chunk_offset = static_cast<uint32_t>(chunk);
  if (chunk_size != nullptr) *chunk_size = 4 + 4 * n;
  return data;
}

bool ScptBuilder::Load() {
  image_ = Build(&chunk_offset_, &chunk_size_);
  return Script_Load(image_.data(), image_.size(), chunk_offset_, chunk_size_);
}

}  // namespace gamekit
