// gamekit's builder of the SCPT chunk: the script table's numbers, records
// and names, laid out as in a data file, for the tests of the script table.
//
// The image it builds is a small data file of its own: 16 bytes that nothing
// uses (offset 0 means "none"), the chunk {u32 n, n u32 record offsets}, the
// records {u32 name offset, u32 code index} and the names. Every offset is
// from the start of the image. Code indices name entries of the code chunk
// (a LoaderState's AddCode order).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gamekit {

class ScptBuilder {
 public:
  // Adds a script under the next number; returns the number. `static_mark`
  // sets the code index's top bit (the entry owns a static struct).
  int32_t Add(const std::string& name, int32_t code_index, bool static_mark = false);
  // Adds a number without a script (chunk entry 0).
  int32_t AddEmpty();
  // Adds a script whose record has no name (name offset 0).
  int32_t AddUnnamed(int32_t code_index);

  // Lays the image out; the chunk's place in it through the outputs.
  std::vector<uint8_t> Build(uint32_t* chunk_offset, uint32_t* chunk_size) const;
  // Builds the image, keeps it, and loads it into the script table
  // (Script_Load); returns what Script_Load returned.
  bool Load();
  // The image of the last Load (the script table's names stay copies, so it
  // may go away; tests patch it to make bad chunks).
  std::vector<uint8_t>& Image() { return image_; }
  uint32_t ChunkOffset() const { return chunk_offset_; }
  uint32_t ChunkSize() const { return chunk_size_; }

 private:
  struct Record {
    bool present = true;
    bool named = true;
    std::string name;
    uint32_t code_index = 0;
  };
  std::vector<Record> records_;
  std::vector<uint8_t> image_;
  uint32_t chunk_offset_ = 0;
  uint32_t chunk_size_ = 0;
};

}  // namespace gamekit
