// Preparing what the dispatcher read (PrepareGame).
#include "audio/audio_facade.h"
#include "core/console.h"
#include "core/message_box.h"
#include "services/engine_globals.h"
#include "services/engine_settings.h"
#include "services/game_data.h"
#include "services/game_header.h"
#include "services/game_options.h"
#include "services/run_state.h"
#include "sequence/sequence_load.h"
#include "vm/script.h"
#include "world/object_def.h"
#include "world/timeline.h"

namespace {

// Returns false in every case, so a caller can report and leave in one statement, as in return
// Fail(text). The message box is skipped when headless; the console line is written either way.
bool Fail(const char* text) {
  DebugOutputConsole.Output("%s\n", text);
  if (!Run_Headless) ShowMessageBox(text);
  return false;
}

}  // namespace

// The steps run in a fixed order and stop at the first failure: when Script_Prepare fails,
// timelines, objects, sequences and game sounds are not prepared. A false return undoes nothing
// done before it.
bool PrepareGame() {
  TraceConsole->Output("Audio_Init()\n");
  Audio_Startup();

  TraceConsole->Output("Game_Prepare()\n");
  if (GameHeader().format2) GameOptions().draw_colour = GameOptions().default_draw_colour;
  Run_Score = 0;
  // These are the same start values that Game_ResetState sets.
  Run_Lives = -1;
  Run_TransitionKind = 0;

  TraceConsole->Output("Script_Prepare() \n");
  if (!Script_Prepare()) return Fail("Failed to compile the scripts.");

  TraceConsole->Output("TimeLine_Prepare() \n");
  TimeLine_Prepare();
  TraceConsole->Output("Object_Prepare() \n");
  Object_Prepare();
  TraceConsole->Output("Room_Prepare() \n");
  if (!Sequence_PrepareAll()) return Fail("Failed to prepare Sequences");
  Audio_PrepareGameSounds();
  TraceConsole->Output("Finished PrepareGame() \n");
  return true;
}
