// A data file built word by word for the chunk-reader tests: each chunk is a
// run of u32 words at given offsets, some of them string references, written
// through gamekit's data writer and installed as the loaded block.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gamekit/data_writer.h"
#include "vm/code_load_state.h"

namespace chunk_test {

struct Field {
  uint32_t value = 0;
  std::optional<std::string> text;  // a string reference instead of value
};
inline Field Text(std::string t) { return Field{0, std::move(t)}; }
inline uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Words of a chunk by offset (multiples of 4); unnamed words are 0.
using Words = std::map<uint32_t, Field>;

struct ChunkDesc {
  std::string id;
  uint32_t size = 0;
  Words words;
};

// A built file installed as CodeLoad_State()'s block while it lives.
class TestFile {
 public:
  explicit TestFile(const std::vector<ChunkDesc>& chunks) {
    gamekit::DataWriter w;
    for (const ChunkDesc& c : chunks) {
      w.BeginChunk(c.id);
      for (uint32_t at = 0; at < c.size; at += 4) {
        auto it = c.words.find(at);
        if (it != c.words.end() && it->second.text) {
          w.StringRef(*it->second.text);
        } else {
          w.U32(it != c.words.end() ? it->second.value : 0);
        }
      }
      w.EndChunk();
    }
    w.WriteStringPool();
    bytes_ = w.Finish();
    chunks_ = w.Chunks();
    bytes_.push_back(0);  // the loader's NUL after the last byte
    Install();
  }
  ~TestFile() { CodeLoad_Reset(); }
  TestFile(const TestFile&) = delete;
  TestFile& operator=(const TestFile&) = delete;

  void Install() {
    CodeLoad_Reset();
    CodeLoad_State().base = bytes_.data();
    CodeLoad_State().size = bytes_.size() - 1;
  }
  const gamekit::ChunkSpan& Chunk(const std::string& id) const {
    return *gamekit::FindChunk(chunks_, id);
  }
  uint32_t Data(const std::string& id) const { return Chunk(id).data_offset; }
  uint32_t Size(const std::string& id) const { return Chunk(id).size; }
  uint32_t U32(uint32_t at) const { return gamekit::GetU32(bytes_, at); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<gamekit::ChunkSpan> chunks_;
};

}  // namespace chunk_test
