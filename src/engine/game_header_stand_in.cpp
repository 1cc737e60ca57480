// stand-in: see game_header_stand_in.h.
#include "engine/game_header_stand_in.h"

namespace {
GameHeaderData& Data() {
  static GameHeaderData data;
  return data;
}
}  // namespace

GameHeaderData& GameHeader() { return Data(); }
// Assigns in place, so references already obtained from GameHeader stay valid and see the start
// values.
void GameHeader_Reset() { Data() = GameHeaderData{}; }
