/*
 * Appends everything to one buffer whose index is the file offset, so labels, patches and chunk
 * headers are plain u32 positions. Words that depend on later data start as zero: EndChunk fills a
 * chunk's size, and Finish fills the references and then the FORM size. Strings gather in a pool
 * as they are used, so WriteStringPool must come after the last new text and before Finish. The
 * free functions read the same framing back from finished bytes, and Finish runs ListChunks on its
 * own output.
 */
#include "gamekit/data_writer.h"

#include <cstdio>
#include <cstring>

namespace gamekit {
namespace {

std::string IdText(std::string_view id) {
  if (id.size() != 4) throw WriterError("gamekit writer: chunk id '" + std::string(id) + "' is not four letters");
  return std::string(id);
}

}  // namespace

// The zero word at offset 4 holds the place of the FORM size, so the first chunk starts at offset
// 8.
DataWriter::DataWriter() {
  bytes_.reserve(4096);
  Raw("FORM", 4);
  U32(0);
}

void DataWriter::U8(uint8_t v) { bytes_.push_back(v); }

// Copies the value's bytes as they lie in memory, so the file's little-endian order relies on a
// little-endian host. The wider writers below do the same.
void DataWriter::U16(uint16_t v) { Raw(&v, 2); }

void DataWriter::U32(uint32_t v) { Raw(&v, 4); }

void DataWriter::I32(int32_t v) { Raw(&v, 4); }

void DataWriter::U64(uint64_t v) { Raw(&v, 8); }

void DataWriter::F32(float v) { Raw(&v, 4); }

void DataWriter::F64(double v) { Raw(&v, 8); }

void DataWriter::Raw(const void* data, size_t n) {
  if (n == 0) return;
  // The limit lies just under 2^32, so the size after this append still fits the u32 that Offset()
  // returns.
  if (bytes_.size() + n > 0xFFFFFFF0u) throw WriterError("gamekit writer: file grows past 4 GiB");
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + n);
}

void DataWriter::Zeros(size_t n) { bytes_.insert(bytes_.end(), n, uint8_t{0}); }

void DataWriter::Align(uint32_t alignment) {
  // Zero means no alignment and must leave before the modulo below. At size 13 an alignment of 4
  // adds three bytes.
  if (alignment == 0) return;
  while (bytes_.size() % alignment != 0) bytes_.push_back(0);
}

void DataWriter::CString(std::string_view text) {
  Raw(text.data(), text.size());
  U8(0);
}

void DataWriter::PatchU32(uint32_t at, uint32_t v) {
  // The sum is taken in 64 bits because 0xFFFFFFFE + 4 would wrap to 2 in 32 bits and pass the
  // check.
  if (uint64_t{at} + 4 > bytes_.size()) throw WriterError("gamekit writer: patch outside the file");
  std::memcpy(bytes_.data() + at, &v, 4);
}

void DataWriter::PatchU16(uint32_t at, uint16_t v) {
  if (uint64_t{at} + 2 > bytes_.size()) throw WriterError("gamekit writer: patch outside the file");
  std::memcpy(bytes_.data() + at, &v, 2);
}

uint32_t DataWriter::ReadU32(uint32_t at) const {
  if (uint64_t{at} + 4 > bytes_.size()) throw WriterError("gamekit writer: read outside the file");
  uint32_t v = 0;
  std::memcpy(&v, bytes_.data() + at, 4);
  return v;
}

void DataWriter::Label(const std::string& name) { LabelAt(name, Offset()); }

void DataWriter::LabelAt(const std::string& name, uint32_t offset) {
  // emplace leaves an existing entry alone and reports false, so the first definition is kept when
  // this throws.
  if (!labels_.emplace(name, offset).second) {
    throw WriterError("gamekit writer: label '" + name + "' defined twice");
  }
}

bool DataWriter::HasLabel(const std::string& name) const { return labels_.count(name) != 0; }

uint32_t DataWriter::LabelOffset(const std::string& name) const {
  auto it = labels_.find(name);
  if (it == labels_.end()) throw WriterError("gamekit writer: label '" + name + "' is not defined");
  return it->second;
}

std::string DataWriter::NewLabel(const std::string& prefix) {
  // The serial is shared by all prefixes: "a" then "b" gives "a#0" and "b#1". Nothing is
  // registered until Label() is called with the name.
  return prefix + "#" + std::to_string(label_serial_++);
}

void DataWriter::Ref(const std::string& label, int32_t addend) {
  const uint32_t at = Offset();
  U32(0);
  RefAt(at, label, addend);
}

void DataWriter::RefAt(uint32_t at, const std::string& label, int32_t addend) {
  if (uint64_t{at} + 4 > bytes_.size()) throw WriterError("gamekit writer: reference outside the file");
  fixups_.push_back({at, label, addend, RefKind::kRecord});
}

int32_t DataWriter::StringIndex(std::string_view text) {
  auto it = pool_index_.find(text);
  // Texts already pooled return here, so looking them up still works after the STRG chunk is
  // written.
  if (it != pool_index_.end()) return it->second;
  if (pool_written_) {
    throw WriterError("gamekit writer: string '" + std::string(text) + "' pooled after the STRG chunk");
  }
  // The index is the text's position in pool_, which is also its place in the STRG table and the
  // number in its "strg:" label.
  const int32_t index = static_cast<int32_t>(pool_.size());
  pool_.emplace_back(text);
  pool_index_.emplace(std::string(text), index);
  return index;
}

void DataWriter::StringRef(std::string_view text) {
  // Pooling comes first, so a text that is refused throws before the placeholder word is appended.
  const int32_t index = StringIndex(text);
  const uint32_t at = Offset();
  U32(0);
  // The record's label; the reference points 4 bytes in (the characters).
  fixups_.push_back({at, "strg:" + std::to_string(index), 4, RefKind::kString});
}

void DataWriter::WriteStringPool() {
  if (pool_written_) throw WriterError("gamekit writer: STRG written twice");
  BeginChunk("STRG");
  U32(static_cast<uint32_t>(pool_.size()));
  // These table words point at the start of each record, unlike StringRef. For a record at offset
  // 100 the table holds 100 and a StringRef word holds 104.
  for (size_t i = 0; i < pool_.size(); ++i) Ref("strg:" + std::to_string(i));
  for (size_t i = 0; i < pool_.size(); ++i) {
    Align(4);
    Label("strg:" + std::to_string(i));
    // The length leaves out the NUL: "room0" stores 5, and its record takes 4 + 5 + 1 = 10 bytes
    // before padding.
    U32(static_cast<uint32_t>(pool_[i].size()));
    CString(pool_[i]);
  }
  Align(4);
  EndChunk();
  pool_written_ = true;
}

uint32_t DataWriter::BeginChunk(std::string_view id) {
  if (chunk_open_) throw WriterError("gamekit writer: chunk " + IdText(id) + " begun inside another");
  const std::string text = IdText(id);
  open_chunk_ = Offset();
  Raw(text.data(), 4);
  U32(0);
  chunk_open_ = true;
  return Offset();
}

void DataWriter::EndChunk() {
  if (!chunk_open_) throw WriterError("gamekit writer: EndChunk without BeginChunk");
  // The size excludes the 8 header bytes. A chunk begun at 8 and ended at 28 stores 28 - 16 = 12.
  PatchU32(open_chunk_ + 4, Offset() - (open_chunk_ + 8));
  chunk_open_ = false;
}

void DataWriter::RawChunk(std::string_view id, const std::vector<uint8_t>& data) {
  BeginChunk(id);
  Raw(data);
  EndChunk();
}

std::vector<uint8_t> DataWriter::Finish() {
  if (chunk_open_) throw WriterError("gamekit writer: a chunk is still open");
  if (!pool_.empty() && !pool_written_) {
    throw WriterError("gamekit writer: strings were pooled but no STRG chunk was written");
  }
  ref_positions_.clear();
  for (const Fixup& f : fixups_) {
    // Signed 64-bit arithmetic lets the next check catch a negative addend that reaches before the
    // file as well as a sum past 32 bits.
    const int64_t target = int64_t{LabelOffset(f.label)} + f.addend;
    if (target < 0 || target > 0xFFFFFFFFll) throw WriterError("gamekit writer: reference to '" + f.label + "' out of range");
    PatchU32(f.at, static_cast<uint32_t>(target));
    ref_positions_.push_back({f.at, f.kind});
  }
  // Must come before ListChunks, which compares this word with the real file size and throws on a
  // mismatch.
  PatchU32(4, Offset() - 8);
  chunks_ = ListChunks(bytes_);
  return bytes_;
}

std::vector<ChunkSpan> ListChunks(const std::vector<uint8_t>& file) {
  if (file.size() < 8) throw WriterError("gamekit: file shorter than its FORM header");
  if (GetU32(file, 4) != file.size() - 8) throw WriterError("gamekit: FORM size does not match the file");
  std::vector<ChunkSpan> chunks;
  size_t at = 8;
  while (at < file.size()) {
    if (file.size() - at < 8) throw WriterError("gamekit: truncated chunk header");
    ChunkSpan c;
    c.id.assign(reinterpret_cast<const char*>(file.data() + at), 4);
    c.header_offset = static_cast<uint32_t>(at);
    c.data_offset = static_cast<uint32_t>(at + 8);
    c.size = GetU32(file, at + 4);
    // Compares by subtraction because End() adds in 32 bits and could wrap for a huge size word.
    // The header check above guarantees that data_offset is not past the end.
    if (c.size > file.size() - c.data_offset) throw WriterError("gamekit: chunk " + c.id + " runs past the file");
    // Even an empty chunk moves the position on by its 8 header bytes, so the loop ends.
    at = c.End();
    chunks.push_back(c);
  }
  return chunks;
}

// The pointer refers into the caller's vector and is valid only while that vector is alive and
// unchanged.
const ChunkSpan* FindChunk(const std::vector<ChunkSpan>& chunks, std::string_view id) {
  for (const ChunkSpan& c : chunks) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

uint32_t GetU32(const std::vector<uint8_t>& file, size_t at) {
  if (at > file.size() || file.size() - at < 4) throw WriterError("gamekit: read outside the file");
  uint32_t v = 0;
  std::memcpy(&v, file.data() + at, 4);
  return v;
}

void SetU32(std::vector<uint8_t>& file, size_t at, uint32_t v) {
  if (at > file.size() || file.size() - at < 4) throw WriterError("gamekit: write outside the file");
  std::memcpy(file.data() + at, &v, 4);
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is evaluated first, so the file is closed even after a short write, and an error while
  // flushing also gives false.
  return std::fclose(f) == 0 && ok;
}

}  // namespace gamekit
