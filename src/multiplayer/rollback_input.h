// Rollback input: the game's input definition (labels bound to input codes),
// the default definition, the mock inputs of sync-test games, the packing
// of the local devices into bits each frame (most significant bit first,
// bit n = bit n%8 of byte n/8), the per-player storage the frame hook fills
// and the decoding of a player's bits into rollback_get_input's struct.
//
// Codes: 1..5 mouse buttons, 0 and 6..255 keys (1 bit); 32769..32774 and
// 32777..32784 pad buttons (1 bit); 32775, 32776 triggers (8 bits, value x
// 250); 32785..32788 stick axes (9 bits, (value + 1) x 250); 40960, 40961
// mouse room x, y (32 bits); 40962, 40963 mouse window x, y (14 bits);
// 40964, 40965 wheel up, down (1 bit); any other code 1 bit of 0.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CScriptObject;

struct RollbackInputEntry {
  std::string label;
  int32_t code = 0;
};

struct RollbackInputDefinition {
  std::vector<RollbackInputEntry> entries;  // sorted by code
  int32_t input_size = 0;                   // bytes per player
};

struct RollbackInputStorage {
  std::vector<uint8_t> local_bits;
  int32_t player_count = 0;
  std::vector<std::vector<uint8_t>> current_inputs;
  std::vector<std::vector<uint8_t>> previous_inputs;
  std::vector<uint8_t> synced_inputs;
  std::vector<uint8_t> last_inputs;
};

RollbackInputDefinition& Rollback_InputDefinition();
std::map<int32_t, std::vector<RollbackInputEntry>>& Rollback_MockInputs();
RollbackInputStorage& Rollback_InputStorage();

int32_t Rollback_InputCodeBits(int32_t code);
// A script number taken as an input code or a player index: truncated
// towards zero; NaN and numbers outside the int range give -1, which names
// no key, button, axis or player.
int32_t Rollback_NumberToCode(double number);
void Rollback_DefineInput(CScriptObject* definition);
void Rollback_DefineMockInput(int32_t player, CScriptObject* definition);
void Rollback_DefaultInput();
void Rollback_SetupInputStorage(int32_t players);
void Rollback_ClearInputStorage();
// Packs the local devices into local_bits; returns its bytes.
const std::vector<uint8_t>& Rollback_PackLocalInput();
// After the session delivered synced_inputs: previous := last, current :=
// synced for each player, then last := synced.
void Rollback_TakeFrameInputs();
// A new plain struct of the player's decoded input (an out-of-range player
// raises the error and gets the empty struct).
CScriptObject* Rollback_DecodeInput(int32_t player, bool sync_test);
// Definition, mock inputs and storage back to empty (tests).
void Rollback_ResetInput();

// The bit helpers (exposed for the tests).
void Rollback_PutBits(uint8_t* block, int32_t* position, uint32_t value, int32_t width);
uint32_t Rollback_GetBits(const uint8_t* block, int32_t position, int32_t width);
