// stand-in: see GameFile_Choose in game_data.h.
#include "engine/game_data.h"

char* GameFile_Choose() { return nullptr; }
