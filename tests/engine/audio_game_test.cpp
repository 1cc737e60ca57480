// Games with sounds: gamekit files whose SOND, AGRP and AUDO chunks carry
// real WAV data load (names, storage kinds, a missing streamed file), and a
// game run in-process on the offline output under the fake clock plays a
// sound on an emitter from its Create event and receives the playback-ended
// event; with "-noaudio" the chunks are skipped and only the status event
// (unavailable) reaches it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_facade.h"
#include "audio/audio_front.h"
#include "audio/audio_groups.h"
#include "core/console.h"
#include "engine/builtin_registration.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "pal/clock.h"
#include "pal/playback.h"
#include "services/engine_settings.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "support/console_collect.h"
#include "support/output_lines.h"
#include "support/scoped_env.h"
#include "support/scoped_save_area.h"
#include "value/builtin_table.h"
#include "vm/code_load_state.h"

namespace audio_game_test {

std::string DataPath(const std::string& name) { return std::string(ENGINE_TEST_DATA_DIR) + "/" + name; }

// A path that cannot be opened gives an empty vector, not an error, so a missing input file shows
// up later as a sound without data.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


// Puts the engine back to its start state on both sides of a test and collects the console lines
// in between. The tests that load chunks drive the loader directly, while the derived fixture runs
// whole games.
class AudioGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    // The collected lines are shared between tests, and the run tests compare whole lists, so
    // lines left by an earlier test would break them.
    ConsoleCollected().clear();
    Console_SetOutputCallback(CollectConsoleLine);
  }
  void TearDown() override {
    Vesker_ResetEngine();
    Console_SetOutputCallback(nullptr);
    // The derived fixture installs a pointer to its own member. Clearing it here, before the
    // fixture's members are destroyed, keeps the pointer from dangling.
    pal::Playback_Install(nullptr);
  }
};

// ---- Loading -------------------------------------------------------------------

TEST_F(AudioGameTest, SoundsOfAGamekitFileLoadWithTheirNamesKindsAndData) {
  // At 8000 one-byte mono samples a second, 0.25 s makes 2000 samples. The length check further
  // down expects that 0.25 back, within 1e-3, which is 8 samples.
  const std::string sox_wav = DataPath("sox_tone.wav");
  ASSERT_EQ(std::system(("sox -n -r 8000 -b 8 -c 1 " + sox_wav + " synth 0.25 sine 300 2>/dev/null").c_str()), 0)
      << "sox makes the 8-bit test sound";
  gamekit::GameDesc desc = gamekit::MinimalGameDesc();
  // Appends one sound to the description. The order of the calls fixes the asset indices 0 to 5
  // that the checks below use, so a new sound belongs at the end.
  auto sound = [&](std::string file, int32_t flags, std::vector<uint8_t> data, uint32_t group = 0) {
    gamekit::SoundDesc s;
    s.file_name = std::move(file);
    s.flags = flags;
    s.data = std::move(data);
    s.group = group;
    desc.sounds.push_back(s);
  };
  sound("Front_Center.wav", 101, ReadBytes("/usr/share/sounds/alsa/Front_Center.wav"));
  // Two dots in the name: the expected asset name is "sfx.noise", so just the last extension is
  // dropped. "tone" below has none and stays whole.
  sound("sfx.noise.wav", 0, ReadBytes("/usr/share/sounds/alsa/Noise.wav"));
  sound("music.ogg", 100, {});  // streamed, and its file is missing
  sound("tone", 101, ReadBytes(sox_wav));
  // Four bytes are enough here because the test checks that the asset is marked compressed and
  // never plays it.
  sound("theme.ogg", 102, {'O', 'g', 'g', 'S'});
  // The last argument puts this sound in group 1, the one group 0's preparation must leave alone.
  sound("later.wav", 101, gamekit::SynthesiseToneWav(440, 100), 1);
  desc.audio_groups = {"audiogroup_default", "music"};
  const gamekit::BuiltGame game = gamekit::BuildGame(desc);
  ASSERT_NE(game.Chunk("SOND"), nullptr);
  ASSERT_NE(game.Chunk("AGRP"), nullptr);

  // The message about the missing stream goes to standard output, so the capture has to begin
  // before the load and end before the text is searched.
  testing::internal::CaptureStdout();
  GameData_SetBlock(game.bytes.data(), game.bytes.size());
  ASSERT_TRUE(Code_Load());
  // Code_Load has to come first, since the base and size passed here are read from the state it
  // leaves.
  ASSERT_TRUE(LoadGameData(CodeLoad_State().base, CodeLoad_State().size)) << GameLoad_LastError();
  const std::string out = testing::internal::GetCapturedStdout();
  // The message is matched in two pieces because the directory between the opening quote and the
  // file name depends on where the game is loaded from.
  EXPECT_NE(out.find("Failed to find streamed sound with path '"), std::string::npos) << out;
  EXPECT_NE(out.find("music.ogg'"), std::string::npos) << out;

  ASSERT_EQ(Audio_SoundAssetCount(), 6) << "the missing stream keeps its slot";
  const char* names[] = {"Front_Center", "sfx.noise", "music", "tone", "theme", "later"};
  for (int32_t i = 0; i < 6; ++i) EXPECT_STREQ(Audio_GetSoundName(i), names[i]) << i;
  EXPECT_EQ(Audio_FindSound("tone"), 3) << "the sounds after the missing one keep their indices";
  EXPECT_EQ(Audio_GetSoundAsset(2)->streamed, 0) << "the missing stream plays nothing";
  EXPECT_EQ(Audio_GetSoundAsset(4)->compressed, 1);
  EXPECT_EQ(Audio_GetSoundAsset(5)->group, 1u);
  EXPECT_EQ(AudioGroup_Count(), 2);
  EXPECT_NE(Audio_GetSoundAsset(0)->data, nullptr);
  EXPECT_NE(Audio_GetSoundAsset(3)->data, nullptr);

  // Game preparation makes group 0's WAV sounds playable.
  Audio_Startup();
  Audio_PrepareGameSounds();
  EXPECT_GT(Audio_GetSoundAsset(0)->alBuffer, 0);
  EXPECT_GT(Audio_GetSoundAsset(1)->alBuffer, 0) << "flags 0: uncompressed";
  EXPECT_GT(Audio_GetSoundAsset(3)->alBuffer, 0);
  EXPECT_NEAR(Audio_GetSoundLength(3), 0.25, 1e-3);
  EXPECT_LE(Audio_GetSoundAsset(2)->alBuffer, 0);
  EXPECT_EQ(Audio_GetSoundAsset(5)->alBuffer, 0) << "group 1 is not loaded";
  CAudioPlayParams p;
  p.sound = 2;
  // A sound that cannot play gives -1 instead of a voice. Voices number from above 400000, well
  // apart from asset indices such as the 3 played next.
  EXPECT_EQ(Audio_PlaySound(p), -1);
  p.sound = 3;
  EXPECT_GT(Audio_PlaySound(p), 400000);
  std::vector<int32_t> ids;
  Audio_ListSoundIds(&ids);
  // The list goes by slot and not by what can play: it holds index 2, whose file is missing, and
  // index 5, whose group is not loaded.
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  GameData_Free();
}

// Appends a damaged chunk by hand to a valid minimal game, one chunk kind at a time: a 4-byte id,
// a 4-byte size and 8 bytes of payload, 16 bytes in all.
TEST_F(AudioGameTest, CorruptAudioChunksFailTheLoad) {
  for (const char* id : {"SOND", "AGRP", "AUDO"}) {
    std::vector<uint8_t> bytes = gamekit::BuildMinimalGame().bytes;
    // A list whose one entry points far past the end of the file.
    const uint32_t words[] = {1, 0x7FFFFFF0u};
    const size_t at = bytes.size();
    bytes.insert(bytes.end(), id, id + 4);
    const uint32_t size = sizeof words;
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&size), reinterpret_cast<const uint8_t*>(&size) + 4);
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(words), reinterpret_cast<const uint8_t*>(words) + size);
    // The length at offset 4 leaves out the 8 header bytes before the first chunk. Without this
    // update the added chunk would lie beyond the length the file states.
    const uint32_t total = static_cast<uint32_t>(bytes.size()) - 8;
    std::memcpy(bytes.data() + 4, &total, 4);
    (void)at;
    GameData_SetBlock(bytes.data(), bytes.size());
    ASSERT_TRUE(Code_Load());
    EXPECT_FALSE(LoadGameData(CodeLoad_State().base, CodeLoad_State().size)) << id;
    EXPECT_GT(GameLoad_ErrorCount(), 0) << id;
    GameData_Free();
    // Three loads happen inside one test, and the fixture resets the engine just before the first
    // and after the last, so the registrations are cleared here between rounds.
    BuiltinRegistration_Reset();
  }
}

// Unlike a bad offset in the chunk's list, a bad length inside one entry must not fail the load:
// that sound loses its data and its neighbour keeps its own.
TEST_F(AudioGameTest, AnAudioEntryRunningPastTheFileGivesItsSoundNoData) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc();
  for (const char* file : {"first.wav", "second.wav"}) {
    gamekit::SoundDesc s;
    s.file_name = file;
    s.data = gamekit::SynthesiseToneWav(440, 20);
    desc.sounds.push_back(s);
  }
  gamekit::BuiltGame game = gamekit::BuildGame(desc);
  const gamekit::ChunkSpan* audo = game.Chunk("AUDO");
  ASSERT_NE(audo, nullptr);
  uint32_t entry = 0;
  // The chunk's data begins with a count, so the first entry's offset is 4 bytes in. It is
  // measured from the start of the file, which is why it indexes the file's bytes directly below.
  std::memcpy(&entry, game.bytes.data() + audo->data_offset + 4, 4);
  // Far larger than the file, yet still positive when read as a signed 32-bit number, so a check
  // for negative lengths alone would not catch it.
  const uint32_t huge = 0x7FFFFF00u;
  std::memcpy(game.bytes.data() + entry, &huge, 4);
  GameData_SetBlock(game.bytes.data(), game.bytes.size());
  ASSERT_TRUE(Code_Load());
  ASSERT_TRUE(LoadGameData(CodeLoad_State().base, CodeLoad_State().size)) << GameLoad_LastError();
  EXPECT_EQ(Audio_GetSoundAsset(0)->data, nullptr) << "nothing is read outside the file";
  EXPECT_NE(Audio_GetSoundAsset(1)->data, nullptr);
  GameData_Free();
}

// ---- A running game --------------------------------------------------------------

const char* const kGame = R"(name audio_game
display "Audio game"
major 2
bytecode 17
window 64 48
speed 60
code gml_Object_obj_player_Create_0 create.asm
code gml_Object_obj_player_Alarm_0 alarm.asm
code gml_Object_obj_player_Other_80 ended.asm
code gml_Object_obj_player_Other_75 status.asm
sound snd_beep.wav tone 440 50
object obj_player
event 0 0 gml_Object_obj_player_Create_0
event 2 0 gml_Object_obj_player_Alarm_0
event 7 80 gml_Object_obj_player_Other_80
event 7 75 gml_Object_obj_player_Other_75
room room_first 64 48 60
instance 10 10 obj_player 100001
)";

// Create: an emitter, a play of sound 0 on it, a line, and the alarm that
// ends the game half a second later.
const char* const kCreate = R"(
    call.i audio_emitter_create 0
    pop.v.v global.emitter
    push.i.e 1
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    push.v global.emitter
    call.i audio_play_sound_on 4
    pop.v.v global.voice
    push.v global.voice
    push.v global.emitter
    push.s "audio: emitter {0} plays {1}"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    push.i.e 30
    conv.i.v
    push.i.e 0
    pop.v.v self.alarm[]
    exit.i
)";
// Nothing else in the game's code ends it, so the run returns through this alarm. The beep has to
// finish before then for its ended event to be logged.
const char* const kAlarm = R"(
    call.i game_end 0
    popz.v
    exit.i
)";
// The three keys of the playback-ended map.
const char* const kEnded = R"(
    push.s "was_stopped"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    push.s "asset_id"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    push.s "sound_id"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    push.s "audio: ended {0} asset {1} stopped {2}"
    conv.s.v
    call.i show_debug_message 4
    popz.v
    exit.i
)";
// Arguments are pushed last to first, so the format text, pushed last, is the first argument. {0}
// is therefore the event_type looked up just before it and {1} the status looked up first, giving
// "audio: system audio_system_status available".
const char* const kStatus = R"(
    push.s "status"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    push.s "event_type"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    push.s "audio: system {0} {1}"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    exit.i
)";

// Writes the game's sources to a directory, builds them and returns the path of the finished file.
// The name goes into both paths, so callers with different names do not overwrite each other's
// files.
std::string BuildAudioGame(const std::string& name) {
  const std::string dir = DataPath(name + "_dir");
  std::system(("mkdir -p " + dir).c_str());
  const std::pair<const char*, const char*> files[] = {
      {"game.txt", kGame}, {"create.asm", kCreate}, {"alarm.asm", kAlarm}, {"ended.asm", kEnded}, {"status.asm", kStatus}};
  // Each stream is a temporary that closes at the end of its statement, so the sources are fully
  // written before the description is loaded from the directory.
  for (const auto& [file, text] : files) std::ofstream(dir + "/" + file) << text;
  const gamekit::BuiltGame game = gamekit::BuildGame(gamekit::LoadGameDescription(dir));
  const std::string path = DataPath(name + ".win");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
  return path;
}

class AudioRunTest : public AudioGameTest {
 protected:
  void SetUp() override {
    AudioGameTest::SetUp();
    pal::Playback_Install(&offline_);
  }
  // Runs a whole game in this process and returns its exit code. argv points into the strings of
  // args, so args must not change once the pointers are gathered.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "vesker");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    VeskerRunOptions options;
    // The output plays one frame's worth after every turn.
    options.after_turn = [](void* user) { static_cast<pal::OfflinePlayback*>(user)->Render(800); };
    // The hook gets the output through this pointer because its lambda captures nothing. At the
    // game's 60 turns a second, 800 a turn comes to 48,000 a second.
    options.user = &offline_;
    return Vesker_Run(static_cast<int>(argv.size()), argv.data(), options);
  }
  std::vector<std::string> AudioLines() const { return OutputLinesStartingWith(ConsoleCollected(), "audio:"); }

  ScopedEnvironmentVariable no_display_{"DISPLAY", nullptr};
  ScopedSaveArea save_area_;
  // Must be declared before the scoped clock, which is given its address; members are destroyed in
  // reverse, so the clock outlives its use.
  pal::FakeClock clock_{1000000};
  pal::ScopedClock scoped_clock_{&clock_};
  pal::OfflinePlayback offline_;
};

TEST_F(AudioRunTest, ASoundPlayedFromCreateEndsWithThePlaybackEndedEvent) {
  EXPECT_EQ(Run({"-game", BuildAudioGame("audio_run")}), 0);
  // The whole list is compared, so order counts: the Create event's line comes before the status
  // event, although both belong to the start of the game. "stopped 0" means that the sound ran to
  // its end.
  EXPECT_EQ(AudioLines(), (std::vector<std::string>{
                              "audio: emitter 0 plays 400001",
                              "audio: system audio_system_status available",
                              "audio: ended 400001 asset 0 stopped 0",
                          }))
      << ConsoleCollected();
  EXPECT_GT(offline_.Output().size(), 0u);
}

TEST_F(AudioRunTest, NoAudioSkipsTheChunksAndPostsOnlyTheStatus) {
  EXPECT_EQ(Run({"-game", BuildAudioGame("audio_run_off"), "-noaudio"}), 0);
  // Create still runs to its end without audio, with -1 for both the emitter and the voice. No
  // sound started, so there must be no ended line.
  EXPECT_EQ(AudioLines(), (std::vector<std::string>{
                              "audio: emitter -1 plays -1",
                              "audio: system audio_system_status unavailable",
                          }))
      << ConsoleCollected();
  EXPECT_EQ(offline_.Opens(), 0) << "no device was opened";
}

}  // namespace audio_game_test
