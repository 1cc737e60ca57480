// The packed little-endian byte forms of a rollback game state: a growing
// writer and a reader that never reads past its bytes. Nothing is aligned or
// padded; a string is its bytes and one zero byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// A map entry's key and the hash stored beside it, read as one word (the
// writer and the reader check a member's slot with it; a deleted slot keeps
// its key with hash 0).
template <typename Entry>
inline uint64_t Rollback_KeyHashWord(const Entry& entry) {
  static_assert(offsetof(Entry, hash) == offsetof(Entry, key) + 4 && sizeof(Entry::key) == 4,
                "a map entry's key and hash lie together");
  uint64_t word;
  std::memcpy(&word, &entry.key, 8);
  return word;
}

// Copies n bytes (short texts mostly) without a call for up to 16 of them:
// two word copies that may overlap, inside the n bytes on both sides.
inline void Rollback_CopyShort(uint8_t* dst, const void* source, size_t n) {
  const auto* src = static_cast<const uint8_t*>(source);
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else if (n < 4) {
    for (size_t k = 0; k < n; ++k) dst[k] = src[k];
  } else {
    std::memcpy(dst, src, n);
  }
}

// Whether n bytes are equal, without a call for up to 16 of them.
inline bool Rollback_EqualShort(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4 && n < 8) {
    uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n < 4) {
    for (size_t k = 0; k < n; ++k) {
      if (a[k] != b[k]) return false;
    }
    return true;
  }
  return std::memcmp(a, b, n) == 0;
}

// Whether the n bytes (n at least 1) are a text and its zero byte: zero at
// the last, none before. Without a call for up to 16 of them.
inline bool Rollback_EndsText(const uint8_t* p, size_t n) {
  if (n == 0 || p[n - 1] != 0) return false;
  // A word has a zero byte when (v - 0x01..01) & ~v & 0x80..80 is not zero.
  if (n >= 8 && n <= 16) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    b |= 0xFFull << 56;  // the last byte, the zero that ends the text
    if (n == 8) a = b;
    return ((a - kOnes) & ~a & kHighs) == 0 && ((b - kOnes) & ~b & kHighs) == 0;
  }
  if (n >= 5 && n < 8) {
    constexpr uint32_t kOnes = 0x01010101u, kHighs = 0x80808080u;
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    b |= 0xFFu << 24;
    return ((a - kOnes) & ~a & kHighs) == 0 && ((b - kOnes) & ~b & kHighs) == 0;
  }
  return std::memchr(p, 0, n - 1) == nullptr;
}

// The length of a zero-terminated text whose length is said to be `known`
// (negative: not known): `known` when the text's zero byte is there and
// none comes before it, found without a call for texts of 4 to 15 bytes;
// else strlen.
inline size_t Rollback_TextLength(const char* text, int64_t known) {
  if (known >= 4 && known < 16 && Rollback_EndsText(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(known) + 1)) {
    return static_cast<size_t>(known);
  }
  return std::strlen(text);
}

class RollbackWriter {
 public:
  RollbackWriter() { bytes_.reserve(128); }
  // Writes into the given storage from its start, keeping its memory (a
  // caller that saves every frame hands the same vector back each time).
  explicit RollbackWriter(std::vector<uint8_t>&& storage) : bytes_(std::move(storage)) {}
  void Bytes(const void* src, size_t n) {
    if (n == 0) return;
    if (n > bytes_.size() - size_) Grow(n);
    std::memcpy(bytes_.data() + size_, src, n);
    size_ += n;
  }
  void U8(uint8_t v) { Bytes(&v, 1); }
  void S16(int16_t v) { Bytes(&v, 2); }
  void U32(uint32_t v) { Bytes(&v, 4); }
  void S32(int32_t v) { Bytes(&v, 4); }
  void F32(float v) { Bytes(&v, 4); }
  void F64(double v) { Bytes(&v, 8); }
  void U64(uint64_t v) { Bytes(&v, 8); }
  void String(const char* text) { KindAndString(nullptr, text); }
  // A value's kind word and its payload of n bytes (at most 8), at once.
  void KindAndPayload(uint32_t kind, const void* payload, size_t n) {
    uint8_t* at = Reserve(4 + n);
    std::memcpy(at, &kind, 4);
    std::memcpy(at + 4, payload, n);
    size_ += 4 + n;
  }
  // The kind word (none when null) and a string's text with its zero byte;
  // a string without text is the text 0x04.
  void KindAndString(const uint32_t* kind, const char* text) {
    if (text == nullptr) text = "\x04";
    KindAndText(kind, text, std::strlen(text));
  }
  // As KindAndString, for a text (not null) of `bytes` bytes before its zero.
  void KindAndText(const uint32_t* kind, const char* text, size_t bytes) {
    const size_t length = bytes + 1;
    const size_t head = kind != nullptr ? 4 : 0;
    uint8_t* at = Reserve(head + length);
    if (kind != nullptr) std::memcpy(at, kind, 4);
    Rollback_CopyShort(at + head, text, length);
    size_ += head + length;
  }
  // Room for n bytes at the end: the caller writes them there and then
  // calls Advance(n). The pointer holds until the next write.
  uint8_t* Reserve(size_t n) {
    if (n > bytes_.size() - size_) Grow(n);
    return bytes_.data() + size_;
  }
  void Advance(size_t n) { size_ += n; }
  // The room there is at the end without growing (at least what the last
  // Reserve asked for, until the next write).
  size_t Room() const { return bytes_.size() - size_; }
  size_t Tell() const { return size_; }
  // Drops what was written past `at` (a position Tell gave).
  void Rewind(size_t at) {
    if (at < size_) size_ = at;
  }
  // Overwrites four bytes written earlier (a count known only at the end).
  void PatchS32(size_t at, int32_t v) { std::memcpy(bytes_.data() + at, &v, 4); }
  // The bytes written (the vector is cut to them).
  const std::vector<uint8_t>& Data() const {
    bytes_.resize(size_);
    return bytes_;
  }
  std::vector<uint8_t>& Data() {
    bytes_.resize(size_);
    return bytes_;
  }

 private:
  // The vector's size is the room to write into (its bytes past size_ are
  // not part of the data), so a write copies its bytes and moves the end.
  // Room the vector's block already holds is used up before a larger block
  // is taken.
  void Grow(size_t n) {
    const size_t need = size_ + n;
    size_t to = std::max(need, bytes_.size() * 2 + 64);
    if (need <= bytes_.capacity()) to = std::min(to, bytes_.capacity());
    bytes_.resize(to);
  }
  mutable std::vector<uint8_t> bytes_;
  size_t size_ = 0;
};

// Every read checks what remains; a read past the end gives zero and sets
// the failed flag, which stays set.
class RollbackReader {
 public:
  RollbackReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Take(void* dst, size_t n) {
    if (failed_ || n > size_ - pos_) {
      failed_ = true;
      std::memset(dst, 0, n);
      return false;
    }
    std::memcpy(dst, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  uint8_t U8() { uint8_t v; Take(&v, 1); return v; }
  int16_t S16() { int16_t v; Take(&v, 2); return v; }
  uint32_t U32() { uint32_t v; Take(&v, 4); return v; }
  int32_t S32() { int32_t v; Take(&v, 4); return v; }
  float F32() { float v; Take(&v, 4); return v; }
  double F64() { double v; Take(&v, 8); return v; }
  uint64_t U64() { uint64_t v; Take(&v, 8); return v; }
  // The text up to its zero byte (pointing into the bytes), or null (failed)
  // when no zero byte follows; `length` (when given) receives its length.
  const char* String(size_t* length = nullptr) {
    if (failed_) return nullptr;
    const void* end = std::memchr(data_ + pos_, 0, size_ - pos_);
    if (end == nullptr) {
      failed_ = true;
      return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(data_ + pos_);
    const size_t stop = static_cast<size_t>(static_cast<const uint8_t*>(end) - data_);
    if (length != nullptr) *length = stop - pos_;
    pos_ = stop + 1;
    return text;
  }
  // Passes over n bytes the caller has checked are there.
  void Skip(size_t n) { pos_ += n; }
  // The bytes at the position and past the end (a caller reading on its own
  // checks the room between them), and a move to a place between them.
  const uint8_t* Here() const { return data_ + pos_; }
  const uint8_t* End() const { return data_ + size_; }
  void MoveTo(const uint8_t* at) { pos_ = static_cast<size_t>(at - data_); }
  size_t Tell() const { return pos_; }
  size_t Remaining() const { return size_ - pos_; }
  bool Failed() const { return failed_; }
  void Fail() { failed_ = true; }
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};
