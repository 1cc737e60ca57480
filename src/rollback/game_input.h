// The rollback library's input record: one player's input of a frame (or
// the inputs of all players side by side), up to 30 bytes, copied by value;
// and the delta codec the peer protocol sends inputs with.
#pragma once

#include <cstdint>
#include <cstring>

namespace rollback {

constexpr int GAMEINPUT_MAX_BYTES = 15;
constexpr int GAMEINPUT_MAX_PLAYERS = 2;
constexpr int kGameInputCapacity = GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS;  // 30

struct GameInput {
  static constexpr int NullFrame = -1;

  int32_t generation = -1;
  int32_t frame = NullFrame;
  int32_t size = 0;
  uint8_t bits[kGameInputCapacity] = {};

  // Clears the record, sets the size (1 to 30) and copies `size` bytes from
  // `data` when given.
  void Reset(const void* data, int new_size);
  bool Bit(int i) const { return (bits[i / 8] >> (i % 8)) & 1; }
  void SetBit(int i) { bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8)); }
  void ClearBit(int i) { bits[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8))); }
  void EraseBits() { std::memset(bits, 0, sizeof bits); }
  // "(gen: g, frame: f, size: s, bits: 00000000 ...)" into a buffer of at
  // least 1024 bytes.
  void ToText(char* buffer) const;
  // Same size and the same first `size` bytes (frame and generation aside);
  // logs why not.
  bool SameAs(const GameInput& other) const;
};

class BitVectorWriter;
class BitVectorReader;

// Writes `current` as a change against `reference` (both of the current's
// size).
void EncodeInput(const GameInput& current, const GameInput& reference, BitVectorWriter& writer);
// Reads one encoded input into `input` (whose size is set); with apply off
// the same bits are consumed and the input is left alone. False (and the
// input possibly half changed when applying) when the stream ends early or
// names a bit or byte at or past the input's size: a stream from outside is
// checked here, never trusted.
bool DecodeInput(GameInput& input, BitVectorReader& reader, bool apply);

}  // namespace rollback
