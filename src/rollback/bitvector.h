// Bit-level reader and writer over a byte buffer, least significant bit
// first: bit position p is bit (p mod 8) of byte (p div 8).
#pragma once

#include <cstdint>

namespace rollback {

class BitVectorWriter {
 public:
  BitVectorWriter(uint8_t* data, uint64_t size_in_bits) : data_(data), _size(size_in_bits) {}
  // Writes the low `number_of_bits` (0 to 8) bits of val; val must fit.
  void Write(uint8_t val, int number_of_bits);
  void Write1(uint8_t v) { Write(v, 1); }
  void Write2(uint8_t v) { Write(v, 2); }
  void Write4(uint8_t v) { Write(v, 4); }
  void Write8(uint8_t v) { Write(v, 8); }
  uint32_t Offset() const { return _offset; }
  // Room left, in bits.
  uint64_t Left() const { return _size - _offset; }

 private:
  uint8_t* data_;
  uint64_t _size;
  uint32_t _offset = 0;
};

class BitVectorReader {
 public:
  BitVectorReader(const uint8_t* data, uint32_t total_bits) : data_(data), _total_number_of_bits(total_bits) {}
  // The next `number_of_bits` (0 to 8) bits; reading past the end is a
  // broken invariant: callers of outside data check CanRead first.
  uint8_t Read(int number_of_bits);
  bool Read1() { return Read(1) != 0; }
  uint8_t Read2() { return Read(2); }
  uint8_t Read4() { return Read(4); }
  uint8_t Read8() { return Read(8); }
  bool CanRead(int number_of_bits) const {
    return uint64_t{_offset} + static_cast<uint64_t>(number_of_bits) <= _total_number_of_bits;
  }
  uint32_t Offset() const { return _offset; }
  uint32_t TotalBits() const { return _total_number_of_bits; }

 private:
  const uint8_t* data_;
  uint32_t _total_number_of_bits;
  uint32_t _offset = 0;
};

}  // namespace rollback
