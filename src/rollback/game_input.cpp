/*
 * Holds one frame's input as raw bits and sends it as a difference from a reference input.
 * EncodeInput writes a changed flag, then a two-bit mode: changed bits, changed bytes or all
 * bytes. DecodeInput patches its input in place, so that must already hold the same reference and
 * size; the index widths come from the size, which is not in the stream.
 */
#include "rollback/game_input.h"

#include <algorithm>
#include <cstdio>

#include "rollback/bitvector.h"
#include "rollback/rollback_log.h"

namespace rollback {

void GameInput::Reset(const void* data, int new_size) {
  ROLLBACK_ASSERT(new_size);
  ROLLBACK_ASSERT(new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS);
  generation = -1;
  frame = NullFrame;
  size = new_size;
  // The whole array is cleared first, so bytes past new_size stay zero.
  std::memset(bits, 0, sizeof bits);
  if (data != nullptr) std::memcpy(bits, data, static_cast<size_t>(new_size));
}

void GameInput::ToText(char* buf) const {
  ROLLBACK_ASSERT(buf);
  ROLLBACK_ASSERT(size);
  constexpr size_t kRoom = 1024;
  size_t used = 0;
  auto append = [&](const char* text) {
    if (used + 1 >= kRoom) return;
    int n = std::snprintf(buf + used, kRoom - used, "%s", text);
    // snprintf returns the length it wanted, so the clamp keeps used at 1023 or less after
    // truncation.
    if (n > 0) used += std::min(static_cast<size_t>(n), kRoom - used - 1);
  };
  int n = std::snprintf(buf, kRoom, "(gen: %d, frame: %d, size: %d, bits:", generation, frame, size);
  used = n > 0 ? static_cast<size_t>(n) : 0;
  for (int i = 0; i < size * 8; ++i) {
    if (i % 8 == 0) append(" ");
    append(Bit(i) ? "1" : "0");
  }
  append(")");
}

bool GameInput::SameAs(const GameInput& other) const {
  if (size != other.size) {
    ROLLBACK_LOG("sizes don't match: %d, %d\n", size, other.size);
    return false;
  }
  if (std::memcmp(bits, other.bits, static_cast<size_t>(size)) != 0) {
    ROLLBACK_LOG("bits don't match\n");
    return false;
  }
  ROLLBACK_ASSERT(size && other.size);
  return true;
}

void EncodeInput(const GameInput& current, const GameInput& reference, BitVectorWriter& writer) {
  const int n = current.size;
  const bool changed = std::memcmp(current.bits, reference.bits, static_cast<size_t>(n)) != 0;
  writer.Write1(changed ? 1 : 0);
  if (!changed) return;
  int changed_bits = 0;
  int changed_bytes = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t diff = current.bits[i] ^ reference.bits[i];
    if (diff != 0) ++changed_bytes;
    changed_bits += __builtin_popcount(diff);
  }
  const int full = 8 * n;
  // Costs count index and payload bits, leaving out the marker before each entry. With n = 4, one
  // changed bit costs 9 against 16 and 32, so bits are listed; two in the same byte cost 18
  // against 16, so the byte is sent.
  const int bit_cost = changed_bits * (n <= 2 ? 5 : 9);
  const int byte_cost = changed_bytes * (n <= 16 ? 12 : 16);
  if (bit_cost < full && bit_cost < byte_cost) {
    writer.Write2(0);
    const int index_bits = n <= 2 ? 4 : 8;
    for (int i = 0; i < 8 * n; ++i) {
      if (current.Bit(i) != reference.Bit(i)) {
        writer.Write1(1);
        writer.Write(static_cast<uint8_t>(i), index_bits);
        writer.Write1(current.Bit(i) ? 1 : 0);
      }
    }
    // A zero marker ends the list, since no entry count is sent.
    writer.Write1(0);
  } else if (byte_cost >= full) {
    writer.Write2(2);
    for (int i = 0; i < n; ++i) writer.Write8(current.bits[i]);
  } else {
    writer.Write2(1);
    const int index_bits = n <= 16 ? 4 : 8;
    for (int i = 0; i < n; ++i) {
      if (current.bits[i] != reference.bits[i]) {
        writer.Write1(1);
        writer.Write(static_cast<uint8_t>(i), index_bits);
        writer.Write8(current.bits[i]);
      }
    }
    writer.Write1(0);
  }
}

// Returns false on truncated data or an index out of range; entries decoded before that stay
// applied. With apply false the same bits are consumed but input is untouched, which lets a caller
// skip over an entry.
bool DecodeInput(GameInput& input, BitVectorReader& reader, bool apply) {
  const int n = input.size;
  if (!reader.CanRead(1)) return false;
  if (!reader.Read1()) return true;
  if (!reader.CanRead(2)) return false;
  switch (reader.Read2()) {
    case 0: {
      const int index_bits = n <= 2 ? 4 : 8;
      for (;;) {
        if (!reader.CanRead(1)) return false;
        if (!reader.Read1()) return true;
        if (!reader.CanRead(index_bits + 1)) return false;
        int index = reader.Read(index_bits);
        bool value = reader.Read1();
        // The index field can hold more than the input has: with n = 1, four bits reach 15 but
        // only 0 to 7 exist.
        if (index >= 8 * n) return false;
        if (apply) {
          if (value) {
            input.SetBit(index);
          } else {
            input.ClearBit(index);
          }
        }
      }
    }
    case 1: {
      const int index_bits = n <= 16 ? 4 : 8;
      for (;;) {
        if (!reader.CanRead(1)) return false;
        if (!reader.Read1()) return true;
        if (!reader.CanRead(index_bits + 8)) return false;
        int index = reader.Read(index_bits);
        uint8_t value = reader.Read8();
        if (index >= n) return false;
        if (apply) input.bits[index] = value;
      }
    }
    case 2:
      // The full size is checked once here, so the loop needs no check per byte.
      if (!reader.CanRead(8 * n)) return false;
      for (int i = 0; i < n; ++i) {
        uint8_t value = reader.Read8();
        if (apply) input.bits[i] = value;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace rollback
