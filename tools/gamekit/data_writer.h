// gamekit's game data file writer: a little-endian byte builder for a whole
// data file, with named positions (labels) and absolute-offset fix-ups, the
// string pool of the STRG chunk and the FORM/chunk framing.
//
// Everything is written into one buffer in file order, so every offset is an
// offset from the start of the file, as the engine reads them. A reference to
// something not written yet is a fix-up: Ref() leaves a u32 that Finish()
// fills with the label's offset (plus an addend).
//
//   DataWriter w;                       // "FORM" + size word
//   w.BeginChunk("GLOB");
//   w.U32(1); w.U32(0);
//   w.EndChunk();                       // the chunk's size word
//   w.BeginChunk("ROOM");
//   w.U32(1); w.Ref("room0");           // a list: count, record offsets
//   w.Label("room0"); w.StringRef("room0"); ...
//   w.EndChunk();
//   w.WriteStringPool();                // the STRG chunk
//   std::vector<uint8_t> file = w.Finish();
//
// Strings: StringRef(text) writes a u32 that points at the text's characters,
// 4 bytes into its STRG record {u32 length; characters; NUL}; StringIndex(text)
// gives the text's index in the STRG table (what push.s takes). Equal texts
// share one record. WriteStringPool() writes the STRG chunk with every text
// pooled so far; pooling a new text after that throws WriterError.
//
// Errors in the writer's use (an undefined label, a chunk not closed, a value
// that does not fit) throw WriterError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gamekit {

class WriterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A chunk's place in a file.
struct ChunkSpan {
  std::string id;              // four letters
  uint32_t header_offset = 0;  // offset of the id word
  uint32_t data_offset = 0;    // header_offset + 8
  uint32_t size = 0;           // size of the data
  uint32_t End() const { return data_offset + size; }
};

// What a reference word points at (for tests that corrupt files).
enum class RefKind : uint8_t {
  kString,  // a string reference (to the characters of a STRG record)
  kRecord,  // a record or code offset (a label)
};

struct RefPosition {
  uint32_t at = 0;  // offset of the u32 holding the absolute offset
  RefKind kind = RefKind::kRecord;
};

class DataWriter {
 public:
  DataWriter();

  // ---- Appending (little-endian) ----
  uint32_t Offset() const { return static_cast<uint32_t>(bytes_.size()); }
  void U8(uint8_t v);
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v);
  void U64(uint64_t v);
  void F32(float v);
  void F64(double v);
  void Raw(const void* data, size_t n);
  void Raw(const std::vector<uint8_t>& data) { Raw(data.data(), data.size()); }
  void Zeros(size_t n);
  // Pads with zero bytes to a multiple of `alignment` (file offset).
  void Align(uint32_t alignment);
  // Characters and a NUL (an inline text; not pooled).
  void CString(std::string_view text);

  // ---- Patching ----
  void PatchU32(uint32_t at, uint32_t v);
  void PatchU16(uint32_t at, uint16_t v);
  uint32_t ReadU32(uint32_t at) const;

  // ---- Labels and fix-ups ----
  // Defines a label at the current offset (or at `offset`); a label is
  // defined once.
  void Label(const std::string& name);
  void LabelAt(const std::string& name, uint32_t offset);
  bool HasLabel(const std::string& name) const;
  // The offset of a defined label; throws when it is not defined (yet).
  uint32_t LabelOffset(const std::string& name) const;
  // A fresh label name ("<prefix>#<n>"), not defined yet.
  std::string NewLabel(const std::string& prefix);
  // Appends a u32 that Finish() sets to label's offset + addend.
  void Ref(const std::string& label, int32_t addend = 0);
  // The same for a u32 already written at `at`.
  void RefAt(uint32_t at, const std::string& label, int32_t addend = 0);

  // ---- Strings ----
  // Appends a string reference to the pooled text.
  void StringRef(std::string_view text);
  // The text's index in the STRG table (pooling it when new).
  int32_t StringIndex(std::string_view text);
  // Writes the STRG chunk: {u32 count; count u32 record offsets} then the
  // records {u32 length; characters; NUL}, each 4-aligned.
  void WriteStringPool();
  bool StringPoolWritten() const { return pool_written_; }
  const std::vector<std::string>& PooledStrings() const { return pool_; }

  // ---- Chunks ----
  // Writes the chunk header; returns the data offset. Chunks do not nest.
  uint32_t BeginChunk(std::string_view id);
  // Sets the open chunk's size word to the bytes written since BeginChunk.
  void EndChunk();
  // A whole chunk from ready bytes (size = data.size()).
  void RawChunk(std::string_view id, const std::vector<uint8_t>& data);

  // ---- Result ----
  // Resolves every fix-up and sets the FORM size word (file size - 8).
  // Throws WriterError for an undefined label, an open chunk, or pooled
  // strings that the STRG chunk does not hold.
  std::vector<uint8_t> Finish();
  // After Finish: the chunks in file order and every reference word written
  // through Ref/RefAt/StringRef.
  const std::vector<ChunkSpan>& Chunks() const { return chunks_; }
  const std::vector<RefPosition>& References() const { return ref_positions_; }

 private:
  struct Fixup {
    uint32_t at;
    std::string label;
    int32_t addend;
    RefKind kind;
  };
  std::vector<uint8_t> bytes_;
  std::map<std::string, uint32_t> labels_;
  std::vector<Fixup> fixups_;
  std::vector<std::string> pool_;
  std::map<std::string, int32_t, std::less<>> pool_index_;
  std::vector<ChunkSpan> chunks_;
  std::vector<RefPosition> ref_positions_;
  bool pool_written_ = false;
  bool chunk_open_ = false;
  uint32_t open_chunk_ = 0;
  uint32_t label_serial_ = 0;
};

// Reads a file's FORM framing: the chunks in order. Throws WriterError when
// the size word or a chunk does not fit the file.
std::vector<ChunkSpan> ListChunks(const std::vector<uint8_t>& file);
// The first chunk of that id, or null.
const ChunkSpan* FindChunk(const std::vector<ChunkSpan>& chunks, std::string_view id);

// Little-endian helpers over a byte vector (tests that read or patch files).
uint32_t GetU32(const std::vector<uint8_t>& file, size_t at);
void SetU32(std::vector<uint8_t>& file, size_t at, uint32_t v);

// Writes bytes to a file; false on failure.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace gamekit
