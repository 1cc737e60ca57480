// The audio built-ins: the table of rows, the play family's argument rules
// and messages, the emitter and listener rows, and every row's off-value
// under "-noaudio".
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "audio/audio_world.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "debug/debug_overlay.h"
#include "io/buffer_table.h"
#include "io/io_roots_fixture.h"
#include "services/async_event.h"
#include "support/struct_values.h"
#include "value/buffer.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/ref_string.h"
#include "value/exception.h"
#include "value/script_object.h"
#include "vm/script_fixture.h"

namespace {

// The tag is checked apart from the index: audio_exists given a sprite reference whose index is
// that of a loaded sound still answers 0, while the same index under the sound tag answers 1.
constexpr uint32_t kSoundTag = 0x01000002u;
constexpr uint32_t kSpriteTag = 0x01000001u;

RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
RValue Undef() {
  RValue v;
  RValue_SetUndefined(&v);
  return v;
}
RValue Ref(uint32_t tag, int32_t index) {
  RValue v;
  RValue_SetRef(&v, tag, index);
  return v;
}

// SetUp builds a one-statement game and then replaces the built-in table with the audio rows
// alone, so a test that needs other rows, such as buffer_delete, has to register them itself.
// Tests reach the rows by name through Call, Errors and Real, and read the engine's state directly
// through the Audio_ functions.
class SoundBuiltinsTest : public AudioWorldOf<interp_test::ScriptGameTest> {
 protected:
  void SetUp() override {
    AudioWorldOf<interp_test::ScriptGameTest>::SetUp();
    BuildGame("exit.i");
    // The table is emptied before the audio rows go in because the tests check absolute positions:
    // audio_listener_position must be row 0 and the count exactly 115. Rows left from the base
    // set-up would shift both.
    BuiltinFunction_Clear();
    Sound_InitFunctions();
  }
  void TearDown() override {
    // The strings that Call collected are freed before the base fixture is torn down. The data
    // structures made by the rows, such as the map behind audio_get_listener_info, go with
    // DS_DestroyAll.
    for (RValue& v : owned_) RValue_Free(&v);
    owned_.clear();
    DS_DestroyAll();
    AudioWorldOf<interp_test::ScriptGameTest>::TearDown();
  }

  // Finds the row by name and runs its handler directly, with null for both instances, so no
  // script has to be compiled. An unknown name fails the test and gives undefined instead of
  // calling through a null handler.
  RValue Call(const char* name, std::vector<RValue> args = {}) {
    const BuiltinFunction* record = BuiltinFunction_Record(BuiltinFunction_Find(name));
    RValue result;
    // The result is undefined before the handler runs, so a row that stops before writing an
    // answer is seen as VALUE_UNDEFINED. The tests with a throwing valueOf depend on this.
    RValue_SetUndefined(&result);
    if (record == nullptr || record->handler == nullptr) {
      ADD_FAILURE() << name << " is not registered";
      return result;
    }
    BuiltinRunningScope running(record);
    record->handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    // A string result is kept here until TearDown frees it. The caller may read its text, as the
    // audio_get_name check does, but must not free it.
    if (result.kind == VALUE_STRING) owned_.push_back(result);
    return result;
  }
  // Gives the text of the errors raised while the row ran, or an empty string if it raised none.
  // The checks with "" therefore assert that a row stayed quiet, and the other checks search for a
  // part of the message.
  std::string Errors(const char* name, std::vector<RValue> args = {}) {
    return interp_test::ErrorsOf([&] { Call(name, std::move(args)); });
  }
  // Accepts the three number-like kinds a row may answer with. Any other kind fails the test and
  // gives NAN, which equals nothing, so a comparison on the result fails too. A reference is not
  // accepted, so tests of rows that return one use Call and read v32.
  double Real(const char* name, std::vector<RValue> args = {}) {
    const RValue r = Call(name, std::move(args));
    if (r.kind == VALUE_REAL) return r.val;
    if (r.kind == VALUE_INT32) return r.v32;
    if (r.kind == VALUE_BOOL) return r.val;
    ADD_FAILURE() << name << " gave kind " << r.kind;
    return NAN;
  }

  std::vector<RValue> owned_;
};

// Positions run from 0, so with 115 rows the last one, db_to_lin, is at 114. Adding, removing or
// moving a row changes these numbers.
TEST_F(SoundBuiltinsTest, The115RowsAreRegisteredInOrder) {
  EXPECT_EQ(BuiltinFunction_Count(), 115);
  EXPECT_EQ(BuiltinFunction_Find("audio_listener_position"), 0);
  EXPECT_EQ(BuiltinFunction_Find("audio_play_sound"), 24);
  EXPECT_EQ(BuiltinFunction_Find("db_to_lin"), 114);
}

// Each bad call must raise the message written beside it. The short calls name a valid sound, so
// only the count can be at fault, while the calls with sound 77 or a sprite reference pass enough
// arguments to get as far as the check of the sound.
TEST_F(SoundBuiltinsTest, PlayFamilyMinimumCountsAndSoundArguments) {
  const int32_t s = AddTone("a.wav", 1.0);
  const struct {
    const char* name;
    std::vector<RValue> args;
    const char* error;
  } cases[] = {
      {"audio_play_sound", {Num(s), Num(0)}, "audio_play_sound requires at least 3 arguments"},
      {"audio_play_sound_on", {Num(0), Num(s), Num(0)}, "audio_play_sound_on requires at least 4 arguments"},
      {"audio_play_sound_at", {Num(s)}, "audio_play_sound_at requires at least 9 arguments"},
      {"audio_play_sound", {Ref(kSpriteTag, 0), Num(0), Num(0)},
       "audio_play_sound argument 1 incorrect type (sprite) expecting a sound"},
      {"audio_play_sound", {Num(77), Num(0), Num(0)},
       "audio_play_sound argument 1 invalid reference to (sound) - requested 77"},
      {"audio_play_sound_at", {Num(77), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)},
       "audio_play_sound_at argument 1 invalid reference to (sound) - requested 77"},
      {"audio_play_sound_ext", {Num(s)}, "Error: audio_play_sound_ext -> argument must be a struct"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(Errors(c.name, c.args).find(c.error), std::string::npos) << c.error;
  }
  // Emitter -1 and sound 77 both name nothing, yet this form raises no error, unlike
  // audio_play_sound and audio_play_sound_at with the same sound number.
  EXPECT_EQ(Errors("audio_play_sound_on", {Num(-1), Num(77), Num(0), Num(0)}), "")
      << "the emitter form tests nothing itself";
  // The index is that of the sound loaded above, so only the sprite tag can make the answer 0.
  EXPECT_EQ(Real("audio_exists", {Ref(kSpriteTag, s)}), 0.0);
  EXPECT_EQ(Errors("audio_exists", {Ref(kSpriteTag, s)}), "") << "quietly";
  EXPECT_EQ(Real("audio_exists", {Ref(kSoundTag, s)}), 1.0);
  // Voice ids lie above 400000, clear of the small asset indices and of the queue ids, which begin
  // at 200000. One number can therefore tell a row whether it was given a sound or a voice.
  EXPECT_GT(Real("audio_play_sound", {Ref(kSoundTag, s), Num(0), Num(0)}), 400000.0);
}

// After sound, priority and loop come four optional arguments in the order gain, start offset,
// pitch, listener mask. Each is read by the number of arguments passed, so the cases use calls of
// four, five, seven and eight.
TEST_F(SoundBuiltinsTest, OptionalArgumentsByExactCount) {
  const int32_t s = AddTone("a.wav", 1.0);
  auto play = [&](std::vector<RValue> args) {
    return Audio_GetSoundInstance(static_cast<int32_t>(Real("audio_play_sound", std::move(args))));
  };
  const CSoundInstance* v = play({Num(s), Num(0), Num(0), Num(-0.5)});
  EXPECT_EQ(v->gain.value, 0.0f) << "a negative gain becomes 0";
  v = play({Num(s), Num(0), Num(0), Num(0.1)});
  EXPECT_EQ(v->gain.value, 0.1f);
  // Seven arguments is the longest form. With an eighth, the values 0.5, 0.25, 2.0 and 3 are all
  // ignored and the voice keeps the defaults: gain 1, pitch 1 and a start offset of -1.
  v = play({Num(s), Num(0), Num(0), Num(0.5), Num(0.25), Num(2.0), Num(3), Num(9)});
  EXPECT_EQ(v->gain.value, 1.0f) << "eight arguments read no optional one";
  EXPECT_EQ(v->pitch, 1.0f);
  EXPECT_EQ(v->startOffset, -1.0f);
  // Undefined holds the place of the gain so that the offset after it can still be given: the gain
  // stays 1 and 0.25 reaches startOffset.
  v = play({Num(s), Num(0), Num(0), Undef(), Num(0.25)});
  EXPECT_EQ(v->gain.value, 1.0f) << "undefined keeps the default";
  EXPECT_EQ(v->startOffset, 0.25f);
  v = play({Num(s), Num(0), Num(0), Num(1), Num(0), Num(2.0), Num(6)});
  EXPECT_EQ(v->pitch, 2.0f);
  EXPECT_EQ(v->listenerMask, 6u);
  const int32_t e = Audio_CreateEmitter();
  // This form takes the loop flag before the priority, so 1 must land in loop and 3 in priority.
  // The different values would show a swap.
  const double on = Real("audio_play_sound_on", {Num(e), Num(s), Num(1), Num(3), Num(0.5)});
  v = Audio_GetSoundInstance(static_cast<int32_t>(on));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->emitter, Audio_GetEmitter(e));
  EXPECT_EQ(v->loop, 1);
  EXPECT_EQ(v->priority, 3.0f);
  EXPECT_EQ(v->gain.value, 0.5f);
}

TEST_F(SoundBuiltinsTest, PlaySoundExtReadsTheStructsOwnKeys) {
  const int32_t s = AddTone("a.wav", 1.0);
  const int32_t e = Audio_CreateEmitter();
  CScriptObject* settings = NewPlainStruct();
  settings->SetMemberReal("sound", s);
  settings->SetMemberReal("gain", -1.0);
  settings->SetMemberReal("emitter", e);
  CScriptObject* position = NewPlainStruct();
  // Only x is given. The struct may leave keys out, and the reference distance checked below is 0
  // because no key supplies one.
  position->SetMemberReal("x", 12);
  settings->SetMemberObject("position", position, 0);
  RValue arg;
  RValue_SetObject(&arg, settings);
  const int32_t id = static_cast<int32_t>(Real("audio_play_sound_ext", {arg}));
  const CSoundInstance* v = Audio_GetSoundInstance(id);
  ASSERT_NE(v, nullptr);
  // The positional form turns a gain of -0.5 into 0, but here -1 reaches the voice as it is. The
  // two forms do not share that rule.
  EXPECT_EQ(v->gain.value, -1.0f) << "no clamp in the struct form";
  EXPECT_EQ(v->emitter, nullptr) << "a position wins over the emitter";
  EXPECT_EQ(SourceOf(id)->position[0], 12.0f);
  EXPECT_EQ(SourceOf(id)->referenceDistance, 0.0f);

  // With no "sound" key the asset index falls back to -1. The row then prints a line and answers
  // -1 instead of raising, so standard output is captured before the call and compared in full.
  CScriptObject* none = NewPlainStruct();
  RValue empty;
  RValue_SetObject(&empty, none);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Real("audio_play_sound_ext", {empty}), -1.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: No sound found for asset index -1\n");
}

// audio_emitter_exists answers 0 quietly for a freed emitter, while the getters, the gain setter
// and a second free all raise. The expected message spells index 0, so the test relies on its
// first emitter getting that id.
TEST_F(SoundBuiltinsTest, EmitterRowsRaiseForAMissingEmitter) {
  const int32_t e = static_cast<int32_t>(Real("audio_emitter_create"));
  Call("audio_emitter_position", {Num(e), Num(1), Num(2), Num(3)});
  EXPECT_EQ(Real("audio_emitter_get_y", {Num(e)}), 2.0);
  Call("audio_emitter_free", {Num(e)});
  EXPECT_EQ(Real("audio_emitter_exists", {Num(e)}), 0.0);
  EXPECT_EQ(Errors("audio_emitter_exists", {Num(e)}), "");
  for (const char* name : {"audio_emitter_get_x", "audio_emitter_get_gain", "audio_emitter_get_listener_mask",
                           "audio_emitter_free"}) {
    EXPECT_NE(Errors(name, {Num(e)}).find("Audio emitter with index 0 does not exist!"), std::string::npos) << name;
  }
  EXPECT_NE(Errors("audio_emitter_gain", {Num(e), Num(1)}).find("does not exist"), std::string::npos);
}

// There is one listener, index 0. Index 1 gives each row's own answer for a missing listener: -1
// for the two that return a structure, 0 for the master gain.
TEST_F(SoundBuiltinsTest, ListenerRowsAndConversions) {
  EXPECT_EQ(Real("audio_get_listener_count"), 1.0);
  EXPECT_EQ(Real("audio_get_listener_info", {Num(1)}), -1.0);
  EXPECT_EQ(Real("audio_listener_get_data", {Num(1)}), -1.0);
  EXPECT_EQ(Real("audio_get_master_gain", {Num(1)}), 0.0);
  const int32_t info = static_cast<int32_t>(Real("audio_get_listener_info", {Num(0)}));
  {
    // The lock is held for as long as the map and entry pointers are in use, and the braces
    // release it before the next row is called.
    DsLockGuard hold;
    CDsMap* map = DS_GetMap(info);
    ASSERT_NE(map, nullptr);
    RValue key{};
    RValue_SetString(&key, "name");
    const CDsMapEntry* entry = map->Find(&key);
    // The key can be freed at once because the entry found belongs to the map and does not depend
    // on it.
    RValue_Free(&key);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->value.pRefString->text, "default");
  }
  Call("audio_set_listener_mask", {Num(5)});
  EXPECT_EQ(Real("audio_get_listener_mask"), 5.0);
  // The conversions are 20 * log10(x) and 10^(x / 20): 0.1 gives 20 * -1 = -20, and -20 gives
  // 10^-1 = 0.1. A linear 0 has no finite value in decibels, so the result is infinite.
  EXPECT_DOUBLE_EQ(Real("lin_to_db", {Num(0.1)}), -20.0);
  EXPECT_DOUBLE_EQ(Real("db_to_lin", {Num(-20)}), 0.1);
  EXPECT_TRUE(std::isinf(Real("lin_to_db", {Num(0)})));
  Call("audio_channel_num", {Num(5)});
  // The engine holds one source more than the number of channels asked for: 5 gives 6.
  EXPECT_EQ(Audio_SourceCount(), 6);
  EXPECT_EQ(Real("audio_music_is_playing"), 0.0);
}

// The sound and the emitter are made before the switch is set, so they do exist. An answer such as
// 0 from audio_emitter_exists then comes from the switch and not from a missing object.
TEST_F(SoundBuiltinsTest, NoAudioGivesEveryRowItsOffValue) {
  const int32_t s = AddTone("a.wav", 1.0);
  const int32_t e = Audio_CreateEmitter();
  Engine_Settings().no_audio = true;
  const struct {
    const char* name;
    std::vector<RValue> args;
    // The off-value is not one number for all rows: ids and lengths give -1, pitches give 1, and
    // audio_system and audio_system_is_initialised still give 1 while audio_system_is_available
    // gives 0.
    double off;
  } cases[] = {
      {"audio_play_sound_on", {Num(e), Num(s), Num(0), Num(0)}, -1},
      {"audio_exists", {Num(s)}, 0},
      {"audio_system", {}, 1},
      {"audio_system_is_initialised", {}, 1},
      {"audio_system_is_available", {}, 0},
      {"audio_emitter_create", {}, -1},
      {"audio_emitter_exists", {Num(e)}, 0},
      {"audio_emitter_get_pitch", {Num(e)}, 1},
      {"audio_emitter_get_listener_mask", {Num(e)}, 1},
      {"audio_is_playing", {Num(s)}, 0},
      {"audio_get_type", {Num(s)}, -1},
      {"audio_sound_length", {Num(s)}, -1},
      {"audio_sound_get_pitch", {Num(s)}, 1},
      {"audio_sound_get_audio_group", {Num(s)}, -1},
      {"audio_get_listener_count", {}, 0},
      {"audio_get_listener_info", {Num(0)}, -1},
      {"audio_listener_get_data", {Num(0)}, -1},
      {"audio_get_listener_mask", {}, 0},
      {"db_to_lin", {Num(3)}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Real(c.name, c.args), c.off) << c.name;
  // The conversions are switched off as well. Normally lin_to_db(1) is 0 and db_to_lin(3) is about
  // 1.41, but here they give an infinity and 0.
  EXPECT_TRUE(std::isinf(Real("lin_to_db", {Num(1)})));
  // The message asks for index 0, which is the sound just loaded. The positional forms raise for
  // it, while audio_play_sound_on in the table above and the struct form below answer -1.
  EXPECT_NE(Errors("audio_play_sound", {Num(s), Num(0), Num(0)}).find("invalid reference to (sound) - requested 0"),
            std::string::npos)
      << "every sound is unknown";
  EXPECT_NE(Errors("audio_play_sound_at", {Num(s), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)})
                .find("invalid reference"),
            std::string::npos);
  CScriptObject* settings = NewPlainStruct();
  settings->SetMemberReal("sound", s);
  RValue arg;
  RValue_SetObject(&arg, settings);
  EXPECT_EQ(Real("audio_play_sound_ext", {arg}), -1.0);
  const RValue name = Call("audio_get_name", {Num(s)});
  EXPECT_STREQ(name.pRefString->text, "<undefined>");
  EXPECT_EQ(Errors("audio_emitter_get_x", {Num(e)}), "") << "the front end is not asked";
  Call("audio_stop_all");
  EXPECT_TRUE(Audio_IsPlaying(s) == false);
  // The two lookups part ways under the switch: Audio_FindSound reports nothing, while
  // Audio_FindSoundByName still finds the loaded asset.
  EXPECT_EQ(Audio_FindSound("a"), -1);
  EXPECT_EQ(Audio_FindSoundByName("a"), s);
}

}  // namespace

namespace {

// The caller owns the string and releases it with RValue_Free once the call that uses it is over.
RValue Str(const char* text) {
  RValue v;
  RValue_SetUndefined(&v);
  RValue_SetString(&v, text);
  return v;
}

// Reads one number out of a map under the store's lock. A missing map, a missing key and a value
// that is not a real all give NaN, which equals nothing, so a comparison with the result fails in
// each of those cases.
double MapNumber(int32_t map_index, const char* key) {
  DsLockGuard lock;
  const CDsMap* map = DS_GetMap(map_index);
  if (map == nullptr) return std::nan("");
  RValue k = Str(key);
  const CDsMapEntry* entry = map->Find(&k);
  RValue_Free(&k);
  return entry != nullptr && RValue_GetKind(&entry->value) == VALUE_REAL ? entry->value.val : std::nan("");
}

// A fast buffer of `bytes` used bytes of a 16-bit tone.
int32_t PcmBuffer(int32_t bytes, int32_t kind = BUFFER_KIND_FAST) {
  const int32_t index = Buffer_Create(bytes, kind, 1);
  IBuffer* b = Buffer_Get(index);
  // The cast keeps the low eight bits, so the pattern repeats its climb instead of overflowing:
  // byte 36 is 252 and byte 37 is 259 - 256 = 3. The data is not silent, which the tests that
  // measure output energy need.
  for (int32_t i = 0; i < bytes; ++i) b->DataPtr()[i] = static_cast<uint8_t>(i * 7);
  // Writing through DataPtr does not count as filling the buffer, so the used size is raised by
  // hand. Without it the audio rows refuse the buffer as empty, as the case made with
  // Buffer_Create alone shows.
  b->RaiseUsedSize(bytes);
  return index;
}


// The table follows the order of the checks, and each case passes the checks before its own. The
// case with channels 3 also has length 0 and must report the channels, which fixes that check
// before the one on the length.
TEST_F(SoundBuiltinsTest, BufferSoundChecksComeInOrderWithTheirMessages) {
  const int32_t buffer = PcmBuffer(100);
  const int32_t grow = PcmBuffer(100, BUFFER_KIND_GROW);
  const int32_t empty = Buffer_Create(100, BUFFER_KIND_FAST, 1);
  const struct {
    std::vector<RValue> args;
    const char* message;
  } cases[] = {
      {{Num(77), Num(4), Num(8000), Num(0), Num(10), Num(0)}, "invalid buffer id: 77"},
      {{Num(grow), Num(4), Num(8000), Num(0), Num(10), Num(0)}, "unsupported buffer type (buffer_grow)"},
      {{Num(empty), Num(4), Num(8000), Num(0), Num(10), Num(0)}, "is empty"},
      {{Num(buffer), Num(2), Num(8000), Num(0), Num(10), Num(0)}, "unsupported format (use buffer_u8 or buffer_s16)"},
      {{Num(buffer), Num(4), Num(7999), Num(0), Num(10), Num(0)}, "unsupported sample rate"},
      {{Num(buffer), Num(4), Num(8000), Num(-1), Num(10), Num(0)}, "offset cannot be a negative value"},
      {{Num(buffer), Num(4), Num(8000), Num(10), Num(100), Num(0)}, "with offset 10 length 100"},
      // offset + length wraps in 32 bits: still refused.
      {{Num(buffer), Num(4), Num(8000), Num(2), Num(2147483647), Num(0)}, "not enough data"},
      {{Num(buffer), Num(4), Num(8000), Num(0), Num(0), Num(3)}, "channels should be audio_mono, audio_stereo, or audio_3d"},
      {{Num(buffer), Num(4), Num(8000), Num(0), Num(0), Num(0)}, "length must be greater than zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string said = Errors("audio_create_buffer_sound", c.args);
    EXPECT_NE(said.find("audio_create_buffer_sound: "), std::string::npos) << said;
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
  }
  // None of the ten refused calls may leave the buffer marked as in use.
  EXPECT_EQ(Buffer_Get(buffer)->m_useCount, 0);
  // 16-bit stereo: 4000 bytes at 8000 Hz are 1000 frames, 0.125 s.
  const int32_t big = PcmBuffer(4000);
  const RValue sound = Call("audio_create_buffer_sound", {Num(big), Num(4), Num(8000), Num(0), Num(4000), Num(1)});
  // The row answers with a reference, so the id is read from v32 and not through Real. The first
  // buffer sound takes the first id of its range, kSoundIdBuffer.
  ASSERT_EQ(sound.kind, VALUE_REF);
  const int32_t id = static_cast<int32_t>(sound.v32);
  EXPECT_EQ(id, kSoundIdBuffer);
  EXPECT_FLOAT_EQ(Audio_GetSoundLength(id), 0.125f);
  // The sound uses the buffer's own data and marks it with a use count. That count is what makes
  // the delete and the resize below fail.
  EXPECT_EQ(Buffer_Get(big)->m_useCount, 1);
  // In use: the buffer can be neither deleted nor resized.
  Buffer_InitFunctions();
  // The fixture's table holds audio rows only, so the buffer rows had to be registered just above.
  EXPECT_NE(Errors("buffer_delete", {Num(big)}).find("Cannot delete buffer, it's in use by 1 others"),
            std::string::npos);
  EXPECT_NE(Errors("buffer_resize", {Num(big), Num(10)}).find("in use"), std::string::npos);
  EXPECT_EQ(Buffer_Get(big)->Size(), 4000u);
  EXPECT_GT(Play(id), 0);
  // The sound is freed with a voice started on it and still gives the buffer back. A second free
  // finds nothing and answers 0 without lowering the count again.
  EXPECT_EQ(Real("audio_free_buffer_sound", {Ref(kSoundTag, id)}), 1.0);
  EXPECT_EQ(Buffer_Get(big)->m_useCount, 0);
  EXPECT_EQ(Real("audio_free_buffer_sound", {Ref(kSoundTag, id)}), 0.0);
  // The freed slot is taken again.
  const RValue again = Call("audio_create_buffer_sound", {Num(big), Num(1), Num(8000), Num(0), Num(100), Num(0)});
  EXPECT_EQ(static_cast<int32_t>(again.v32), kSoundIdBuffer);
  Audio_StopAll(true);
  Buffer_FreeAll();
}

// Stands for a valueOf whose throw is caught by a handler outside the call: it sets the flag and
// raises no error text. It still writes 0, a usable number, so a row that reads on without testing
// the flag would go on to act on 0 and be noticed.
void ThrowingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  vm::g_exception_state.handler_found = true;
  RValue_SetReal(result, 0);
}

// A number whose valueOf throws to a handler outside stops the call: no
// sound is made, queued or played, and no buffer is kept in use.
TEST_F(SoundBuiltinsTest, ANumberWhoseValueOfThrowsMakesQueuesAndPlaysNothing) {
  // The starting state is one sound holding the buffer (use count 1) and one empty queue. After
  // each case the same numbers must hold, so a sound or a queued piece that slipped through would
  // show in the count.
  const int32_t buffer = PcmBuffer(800);
  const RValue sound = Call("audio_create_buffer_sound", {Num(buffer), Num(4), Num(8000), Num(0), Num(400), Num(0)});
  ASSERT_EQ(sound.kind, VALUE_REF);
  const double queue = Real("audio_create_play_queue", {Num(4), Num(8000), Num(0)});
  ASSERT_GE(queue, 0);
  ASSERT_EQ(Buffer_Get(buffer)->m_useCount, 1);
  const struct {
    const char* name;
    std::vector<RValue> args;
  } cases[] = {
      {"audio_create_buffer_sound", {Num(buffer), Num(4), Num(8000), Num(0), StructWithValueOf(ThrowingValueOf), Num(0)}},
      {"audio_queue_sound", {Num(queue), Num(buffer), Num(0), StructWithValueOf(ThrowingValueOf)}},
      {"audio_create_play_queue", {Num(4), Num(8000), StructWithValueOf(ThrowingValueOf)}},
      {"audio_play_sound", {sound, StructWithValueOf(ThrowingValueOf), Num(0)}},
      {"audio_play_sound_at", {sound, Num(0), Num(0), Num(0), Num(100), StructWithValueOf(ThrowingValueOf), Num(1),
                               Num(0), Num(0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RValue r = Call(c.name, c.args);
    // The flag set by the throw outlives the call, so it is cleared before the next case runs.
    Exception_ResetState();
    // Undefined is the value Call put in the result beforehand, so the row gave no answer.
    EXPECT_EQ(r.kind, VALUE_UNDEFINED);
    EXPECT_EQ(Buffer_Get(buffer)->m_useCount, 1);
    EXPECT_EQ(Audio_GetQueuedCount(static_cast<int32_t>(queue)), 0);
    EXPECT_FALSE(Audio_IsPlaying(static_cast<int32_t>(sound.v32)));
  }
  // Queue ids are handed out one after the other. If the throwing audio_create_play_queue case had
  // made a queue, this one would be two past the first and not one.
  EXPECT_EQ(Real("audio_create_play_queue", {Num(4), Num(8000), Num(0)}), queue + 1) << "one queue made before";
  Audio_StopAll(true);
  Buffer_FreeAll();
}

// The setters of emitters, the listener, sounds, voices and audio groups
// stop on a number whose valueOf throws to a handler outside: every setting
// stays as it was and nothing is freed, stopped, paused or made.
TEST_F(SoundBuiltinsTest, ASetterWhoseNumberThrowsChangesNothing) {
  // The audio_group rows below work on group 0, so it has to exist.
  AudioGroup_Add("audiogroup_default");
  const int32_t s = AddTone("a.wav", 1.0);
  ASSERT_EQ(s, 0) << "the thrown number 0 names the sound";
  const int32_t e = static_cast<int32_t>(Real("audio_emitter_create"));
  ASSERT_EQ(e, 0) << "the thrown number 0 names the emitter";
  int32_t v = -1;
  // Each case starts a new voice, so its id cannot be written in the table. The table holds -1
  // where a voice belongs, and the loop puts the current id there.
  const double V = -1;  // the voice
  // The settings each case starts from.
  auto settle = [&] {
    // Puts the whole state back before each case, so a change made by one case cannot hide in the
    // next. The values set here, such as 5, 6, 7, 0.5 and 3, differ both from the 0 that the throw
    // leaves and from the case's own arguments, so even a partial write shows.
    Audio_StopAll(true);
    Call("audio_channel_num", {Num(8)});
    // The audio_emitter_free case would remove the emitter if it went wrong, and the cases after
    // it still need one.
    if (!Audio_EmitterExists(e)) Audio_CreateEmitter();
    v = Play(s);
    Call("audio_emitter_position", {Num(e), Num(5), Num(6), Num(7)});
    Call("audio_emitter_velocity", {Num(e), Num(5), Num(6), Num(7)});
    Call("audio_emitter_falloff", {Num(e), Num(5), Num(6), Num(7)});
    Call("audio_emitter_gain", {Num(e), Num(0.5)});
    Call("audio_emitter_pitch", {Num(e), Num(0.5)});
    Call("audio_emitter_set_listener_mask", {Num(e), Num(3)});
    Call("audio_listener_position", {Num(5), Num(6), Num(7)});
    Call("audio_listener_velocity", {Num(5), Num(6), Num(7)});
    Call("audio_set_master_gain", {Num(0), Num(0.5)});
    Call("audio_set_listener_mask", {Num(3)});
    Call("audio_falloff_set_model", {Num(2)});
    Call("audio_sound_gain", {Num(s), Num(0.5), Num(0)});
    Call("audio_sound_gain", {Num(v), Num(0.5), Num(0)});
    Call("audio_sound_pitch", {Num(v), Num(0.5)});
    Call("audio_sound_set_track_position", {Num(s), Num(0.25)});
    Call("audio_sound_loop_start", {Num(s), Num(0.25)});
    Call("audio_sound_set_listener_mask", {Num(v), Num(3)});
    Call("audio_group_set_gain", {Num(0), Num(0.5), Num(0)});
  };
  auto state = [&] {
    std::vector<double> out;
    const CAudioEmitter* em = Audio_GetEmitter(e);
    // A freed emitter gives an empty list, which differs from the full one taken before the call.
    if (em == nullptr) return out;
    for (float f : {em->x, em->y, em->z, em->vx, em->vy, em->vz, em->falloffRef, em->falloffMax, em->falloffFactor,
                    em->gain, em->pitch}) {
      out.push_back(f);
    }
    out.push_back(em->listenerMask);
    float listener[12];
    Audio_GetListenerData(0, listener);
    out.insert(out.end(), listener, listener + 12);
    // The source count shows a changed number of channels, and the last two entries show a voice
    // that was stopped or paused. The gain is read for the sound and for the voice because
    // audio_sound_gain has a case for each.
    for (double d : {static_cast<double>(Audio_GetMasterGain(0)), static_cast<double>(Audio_GetListenerMask()),
                     static_cast<double>(Audio_GetFalloffModel()), static_cast<double>(Audio_SourceCount()),
                     static_cast<double>(Audio_GetGain(s)), static_cast<double>(Audio_GetTrackPosition(s)),
                     Audio_GetLoopStart(s), static_cast<double>(Audio_GetGain(v)),
                     static_cast<double>(Audio_GetPitch(v)), static_cast<double>(Audio_GetSoundListenerMask(v)),
                     static_cast<double>(AudioGroup_Gain(0)), Audio_IsPlaying(v) ? 1.0 : 0.0,
                     Audio_IsPaused(v) ? 1.0 : 0.0}) {
      out.push_back(d);
    }
    return out;
  };
  settle();
  ASSERT_GT(v, 0);
  // Two empty lists would compare equal and the cases would pass without testing anything.
  ASSERT_FALSE(state().empty());
  const struct {
    const char* name;
    std::vector<double> args;
    // In the position and velocity cases the last number throws, after good ones have been read.
    // For audio_emitter_position {0, 1, 1, 1} the position must stay 5, 6, 7, which requires the
    // row to read all its numbers before it stores one.
    size_t at;  // the argument whose valueOf throws (and then gives 0)
  } cases[] = {
      {"audio_emitter_position", {0, 1, 1, 1}, 3},
      {"audio_emitter_velocity", {0, 1, 1, 1}, 3},
      {"audio_emitter_falloff", {0, 1, 1, 1}, 3},
      {"audio_emitter_gain", {0, 1}, 1},
      {"audio_emitter_pitch", {0, 1}, 1},
      {"audio_emitter_set_listener_mask", {0, 1}, 1},
      {"audio_listener_position", {1, 1, 1}, 2},
      {"audio_listener_set_position", {0, 1, 1, 1}, 3},
      {"audio_listener_velocity", {1, 1, 1}, 2},
      {"audio_listener_set_velocity", {0, 1, 1, 1}, 3},
      {"audio_listener_orientation", {1, 1, 1, 1, 1, 1}, 5},
      {"audio_listener_set_orientation", {0, 1, 1, 1, 1, 1, 1}, 1},
      {"audio_master_gain", {1}, 0},
      {"audio_set_master_gain", {0, 1}, 1},
      {"audio_set_listener_mask", {1}, 0},
      {"audio_falloff_set_model", {1}, 0},
      {"audio_channel_num", {1}, 0},
      {"audio_stop_sound", {0}, 0},
      {"audio_pause_sound", {0}, 0},
      {"audio_sound_gain", {0, 1, 0}, 1},
      {"audio_sound_gain", {V, 1, 0}, 1},
      {"audio_sound_pitch", {V, 1}, 1},
      {"audio_sound_set_track_position", {0, 0.5}, 1},
      {"audio_sound_loop_start", {0, 0.5}, 1},
      {"audio_sound_set_listener_mask", {V, 1}, 1},
      {"audio_group_set_gain", {0, 1, 0}, 1},
      {"audio_group_stop_all", {0}, 0},
      {"audio_create_sync_group", {1}, 0},
      {"audio_emitter_free", {0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settle();
    // No frame is run between the two readings, so the playing voice does not move on and the
    // lists can be compared for equality.
    const std::vector<double> before = state();
    std::vector<RValue> args;
    for (double a : c.args) args.push_back(Num(a == V ? v : a));
    args[c.at] = StructWithValueOf(ThrowingValueOf);
    const std::string errors = Errors(c.name, args);
    Exception_ResetState();
    // The throw belongs to the handler outside, so the row must not add an error of its own.
    EXPECT_EQ(errors, "");
    EXPECT_EQ(state(), before);
  }
  // The state list does not cover sync groups, so they are checked by id: getting 0 here means the
  // throwing audio_create_sync_group case made none.
  EXPECT_EQ(Real("audio_create_sync_group", {Num(0)}), 0.0) << "no sync group made before";
  Call("audio_destroy_sync_group", {Num(0)});
  Audio_StopAll(true);
}

// Each piece is 800 bytes of 16-bit mono, which is 400 frames or 0.05 s at 8000 Hz. Its buffer is
// in use from the moment it is queued until the piece has been played or its queue is freed, and
// an async event with a map reports the return.
TEST_F(SoundBuiltinsTest, QueuedPiecesAreReportedOnceEachAndGiveTheirBuffersBack) {
  AsyncEvent_Reset();
  const int32_t a = PcmBuffer(800), b = PcmBuffer(800), c = PcmBuffer(800);
  EXPECT_NE(Errors("audio_create_play_queue", {Num(4), Num(8000), Num(5)}).find("channels should be"), std::string::npos);
  EXPECT_NE(Errors("audio_create_play_queue", {Num(4), Num(100), Num(0)}).find("unsupported sample rate"), std::string::npos);
  const int32_t queue = static_cast<int32_t>(Real("audio_create_play_queue", {Num(4), Num(8000), Num(0)}));
  EXPECT_EQ(queue, kSoundIdQueue);
  for (int32_t buffer : {a, b, c}) {
    EXPECT_GT(Real("audio_queue_sound", {Num(queue), Num(buffer), Num(0), Num(800)}), 0);
  }
  // Offset 10 plus length 800 needs 810 bytes of an 800-byte buffer. The refusal leaves the use
  // count at the 1 held by the piece already queued.
  EXPECT_NE(Errors("audio_queue_sound", {Num(queue), Num(a), Num(10), Num(800)}).find("offset 10 and length 800"),
            std::string::npos);
  EXPECT_EQ(Buffer_Get(a)->m_useCount, 1);
  EXPECT_EQ(Audio_GetQueuedCount(queue), 3);
  EXPECT_GT(Play(queue), 0);
  std::vector<AsyncPostedData> events;
  // Events are gathered over the whole run, so a piece reported again in a later frame would raise
  // the total above three.
  for (int i = 0; i < 120; ++i) {
    Frame(800);
    Audio_ProcessQueueEvents();
    for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) events.push_back(d);
  }
  ASSERT_EQ(events.size(), 3u);
  const int32_t buffers[] = {a, b, c};
  // The events come in the order the pieces were queued, and queue_shutdown is 0 because the
  // pieces ended by being played.
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].subtype, 74);
    EXPECT_EQ(MapNumber(events[i].map_index, "queue_id"), queue);
    EXPECT_EQ(MapNumber(events[i].map_index, "buffer_id"), buffers[i]);
    EXPECT_EQ(MapNumber(events[i].map_index, "queue_shutdown"), 0);
    // Taking the events out of the queue leaves their maps to the test, which destroys each one
    // after reading it.
    DS_DestroyMap(events[i].map_index);
  }
  for (int32_t buffer : {a, b, c}) EXPECT_EQ(Buffer_Get(buffer)->m_useCount, 0);

  // Freeing a queue with two pieces unplayed reports them at once.
  EXPECT_GT(Real("audio_queue_sound", {Num(queue), Num(a), Num(0), Num(800)}), 0);
  EXPECT_GT(Real("audio_queue_sound", {Num(queue), Num(b), Num(0), Num(800)}), 0);
  EXPECT_EQ(Real("audio_free_play_queue", {Num(queue)}), 1.0);
  // No frame is run and Audio_ProcessQueueEvents is not called between the free and this line, so
  // the events must have been posted by the free itself.
  const std::vector<AsyncPostedData> freed = AsyncEvent_TakeQueued();
  ASSERT_EQ(freed.size(), 2u);
  for (const AsyncPostedData& d : freed) {
    EXPECT_EQ(MapNumber(d.map_index, "queue_shutdown"), 1);
    DS_DestroyMap(d.map_index);
  }
  EXPECT_EQ(Buffer_Get(a)->m_useCount, 0);
  testing::internal::CaptureStdout();
  // The id of a freed queue does not raise: the row prints a line and answers -1, and the buffer
  // stays unused.
  EXPECT_EQ(Real("audio_queue_sound", {Num(queue), Num(a), Num(0), Num(800)}), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid queue id: 200000"), std::string::npos);
  Buffer_FreeAll();
}

// A queue that ran dry between two ticks takes its next piece, queued before
// the tick let the finished one go, and plays it when played again: the
// queue was left with no current piece and played nothing more, for ever.
TEST_F(SoundBuiltinsTest, AQueueThatRanDryPlaysThePieceQueuedNext) {
  AsyncEvent_Reset();
  const int32_t a = PcmBuffer(800), b = PcmBuffer(800);
  const int32_t queue = static_cast<int32_t>(Real("audio_create_play_queue", {Num(4), Num(8000), Num(0)}));
  ASSERT_GT(Real("audio_queue_sound", {Num(queue), Num(a), Num(0), Num(800)}), 0);
  ASSERT_GT(Play(queue), 0);
  for (int i = 0; i < 6; ++i) Pump(800);  // 400 frames at 8 kHz: done, no tick yet
  ASSERT_GT(Real("audio_queue_sound", {Num(queue), Num(b), Num(0), Num(800)}), 0);
  // The order matters: the second piece is already queued when this tick lets the finished first
  // one go. That is the moment at which the queue has to move on to the new piece.
  Audio_Tick();
  Audio_ProcessQueueEvents();
  ASSERT_GT(Play(queue), 0);
  // Drops what the first piece produced, so the energy measured below can come only from the
  // second.
  offline_.ClearOutput();
  for (int i = 0; i < 10; ++i) {
    Frame(800);
    Audio_ProcessQueueEvents();
  }
  EXPECT_GT(OutputEnergy(), 1.0);
  EXPECT_FALSE(Audio_IsPlaying(queue));
  const std::vector<AsyncPostedData> events = AsyncEvent_TakeQueued();
  // Both pieces are reported, each with its own buffer and in the order queued, although the queue
  // stood still between them.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(MapNumber(events[0].map_index, "buffer_id"), a);
  EXPECT_EQ(MapNumber(events[1].map_index, "buffer_id"), b);
  for (const AsyncPostedData& d : events) DS_DestroyMap(d.map_index);
  EXPECT_EQ(Buffer_Get(b)->m_useCount, 0);
  Real("audio_free_play_queue", {Num(queue)});
  Buffer_FreeAll();
}

// A queue played before its first piece takes its pieces on the voice that
// plays it, and they are heard: every piece was refused ("Can only play one
// instance of each audio queue", then no free voice) while that voice stayed
// playing nothing.
TEST_F(SoundBuiltinsTest, AQueuePlayedEmptyTakesItsPiecesOnThePlayingVoice) {
  AsyncEvent_Reset();
  const int32_t a = PcmBuffer(800);
  const int32_t queue = static_cast<int32_t>(Real("audio_create_play_queue", {Num(4), Num(8000), Num(0)}));
  const int32_t voice = Play(queue);
  ASSERT_GT(voice, 0);
  Frame(800);
  testing::internal::CaptureStdout();
  // The row answers with the id of the voice that already plays the queue, and the empty output
  // shows that no second voice was tried and refused.
  EXPECT_EQ(Real("audio_queue_sound", {Num(queue), Num(a), Num(0), Num(800)}), voice);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Cleared after the piece is queued and before it is mixed, so the energy counted below belongs
  // to that piece.
  offline_.ClearOutput();
  for (int i = 0; i < 10; ++i) {
    Frame(800);
    Audio_ProcessQueueEvents();
  }
  EXPECT_GT(OutputEnergy(), 1.0);
  const std::vector<AsyncPostedData> events = AsyncEvent_TakeQueued();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(MapNumber(events[0].map_index, "buffer_id"), a);
  DS_DestroyMap(events[0].map_index);
  EXPECT_EQ(Buffer_Get(a)->m_useCount, 0);
  Real("audio_free_play_queue", {Num(queue)});
  Buffer_FreeAll();
}

// A play queue's voice does not loop: audio_sound_loop on it leaves it
// playing its pieces once each, as queued. The voice looped its first piece
// for ever, so the pieces after it were never played and none was given back.
TEST_F(SoundBuiltinsTest, AQueuesVoiceTakesNoLoop) {
  AsyncEvent_Reset();
  const int32_t a = PcmBuffer(800), b = PcmBuffer(800);
  const int32_t queue = static_cast<int32_t>(Real("audio_create_play_queue", {Num(4), Num(8000), Num(0)}));
  ASSERT_GT(Real("audio_queue_sound", {Num(queue), Num(a), Num(0), Num(800)}), 0);
  ASSERT_GT(Real("audio_queue_sound", {Num(queue), Num(b), Num(0), Num(800)}), 0);
  const int32_t voice = Play(queue);
  ASSERT_GT(voice, 0);
  Call("audio_sound_loop", {Num(voice), Num(1)});
  // The request to loop is dropped without an error, and the getter reports what the voice really
  // does.
  EXPECT_EQ(Real("audio_sound_get_loop", {Num(voice)}), 0.0);
  for (int i = 0; i < 20; ++i) {
    Frame(800);
    Audio_ProcessQueueEvents();
  }
  const std::vector<AsyncPostedData> events = AsyncEvent_TakeQueued();
  // Exactly two events, a before b, mean that the first piece gave way to the second and neither
  // was played again.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(MapNumber(events[0].map_index, "buffer_id"), a);
  EXPECT_EQ(MapNumber(events[1].map_index, "buffer_id"), b);
  for (const AsyncPostedData& d : events) DS_DestroyMap(d.map_index);
  for (int32_t buffer : {a, b}) EXPECT_EQ(Buffer_Get(buffer)->m_useCount, 0);
  Real("audio_free_play_queue", {Num(queue)});
  Buffer_FreeAll();
}

// Freeing a queue whose pieces sit on two voices (the first fading out after
// a stop, the second taken by the next piece) gives back every piece: the
// fading voice's were never released, their buffers stayed in use for ever
// and the voice was never reused.
TEST_F(SoundBuiltinsTest, FreeingAQueueReleasesThePiecesOfEveryVoiceOfIt) {
  AsyncEvent_Reset();
  Buffer_InitFunctions();
  // 8000 bytes are 4000 frames, or half a second at 8000 Hz, so neither piece can reach its end in
  // the few frames run here. They can be given back only by the stop or the free.
  const int32_t a = PcmBuffer(8000), b = PcmBuffer(8000);
  const int32_t queue = static_cast<int32_t>(Real("audio_create_play_queue", {Num(4), Num(8000), Num(0)}));
  ASSERT_GT(Real("audio_queue_sound", {Num(queue), Num(a), Num(0), Num(8000)}), 0);
  ASSERT_GT(Play(queue), 0);
  Frame(800);
  Audio_StopSound(queue);  // fades: stops two ticks later
  ASSERT_GT(Real("audio_queue_sound", {Num(queue), Num(b), Num(0), Num(8000)}), 0);
  EXPECT_EQ(Real("audio_free_play_queue", {Num(queue)}), 1.0);
  // More frames than the fade needs, so the stopped voice has time to finish and hand back its
  // piece.
  for (int i = 0; i < 6; ++i) {
    Frame(800);
    Audio_ProcessQueueEvents();
  }
  const std::vector<AsyncPostedData> events = AsyncEvent_TakeQueued();
  EXPECT_EQ(events.size(), 2u);
  for (const AsyncPostedData& d : events) {
    // Both events carry the shutdown mark, also the one for the piece on the voice that was
    // already fading when the queue was freed.
    EXPECT_EQ(MapNumber(d.map_index, "queue_shutdown"), 1);
    DS_DestroyMap(d.map_index);
  }
  for (int32_t buffer : {a, b}) {
    EXPECT_EQ(Buffer_Get(buffer)->m_useCount, 0);
    // Deleting raises an error while a buffer is in use, so a quiet delete confirms the count from
    // the script's side.
    EXPECT_EQ(Errors("buffer_delete", {Num(buffer)}), "");
  }
  // A voice may still carry the queue's id after the queue is gone, but it must be inactive so
  // that it can be taken again.
  for (const CSoundInstance* v : Audio_Voices()) {
    if (v->soundId == queue) {
      EXPECT_EQ(v->active, 0);
    }
  }
}

// Ids at the ends of the 32-bit range (2^31 wraps to its smallest value)
// name nothing: every row gives its not-found answer.
TEST_F(SoundBuiltinsTest, IdsAtTheEndsOfTheIntRangeNameNothing) {
  const int32_t buffer = PcmBuffer(100);
  // The values probe the arithmetic on ids. 4294967295 has the low word of -1, and -2147383648 is
  // the smallest int plus 100000, so taking the queue base of 200000 from it would wrap round to a
  // large positive number.
  const double ids[] = {-2147483648.0, 2147483648.0, 2147483647.0, -2147383648.0, 4294967295.0};
  const struct {
    const char* name;
    std::vector<RValue> rest;  // the arguments after the id
    double expected;           // NAN: a row without a result
  } rows[] = {
      {"audio_free_buffer_sound", {}, 0.0},
      {"audio_free_play_queue", {}, 0.0},
      {"audio_queue_sound", {Num(buffer), Num(0), Num(2)}, -1.0},
      {"audio_destroy_stream", {}, -1.0},
      {"audio_sound_set_track_position", {Num(0.5)}, NAN},
      {"audio_sound_get_track_position", {}, 0.0},
      {"audio_sound_loop_start", {Num(0.25)}, NAN},
      {"audio_sound_loop_end", {Num(0.5)}, NAN},
      {"audio_sound_get_loop_start", {}, 0.0},
      {"audio_sound_get_loop_end", {}, 0.0},
      {"audio_stop_sound", {}, NAN},
      {"audio_pause_sound", {}, NAN},
      {"audio_resume_sound", {}, NAN},
      {"audio_is_playing", {}, 0.0},
      {"audio_is_paused", {}, 0.0},
      {"audio_exists", {}, 0.0},
      {"audio_get_type", {}, -1.0},
      {"audio_sound_length", {}, -1.0},
      {"audio_sound_get_gain", {}, 0.0},
      {"audio_sound_get_pitch", {}, 1.0},
      {"audio_sound_get_audio_group", {}, -1.0},
      {"audio_sound_gain", {Num(0.5), Num(0)}, NAN},
      {"audio_sound_pitch", {Num(2)}, NAN},
  };
  // Some rows print a line for an id they do not know. The output is caught to keep the test log
  // readable and is not checked.
  testing::internal::CaptureStdout();
  for (const auto& row : rows) {
    for (double id : ids) {
      SCOPED_TRACE(std::string(row.name) + " " + std::to_string(id));
      std::vector<RValue> args{Num(id)};
      args.insert(args.end(), row.rest.begin(), row.rest.end());
      const RValue r = Call(row.name, args);
      // Rows without a result are still called: the check there is that the call comes back.
      if (!std::isnan(row.expected)) {
        // A row may answer with a reference, whose index is read as a signed number so that -1
        // compares as -1.
        const double got = r.kind == VALUE_REF ? static_cast<int32_t>(r.v32) : RValue_ToReal(&r);
        EXPECT_EQ(got, row.expected);
      }
    }
  }
  testing::internal::GetCapturedStdout();
  // The refused audio_queue_sound calls named a valid buffer, and it must not be left in use.
  EXPECT_EQ(Buffer_Get(buffer)->m_useCount, 0);
  Buffer_FreeAll();
}

// A number past the 32-bit range names no sound, voice, emitter or listener:
// it reads, changes and reports as a missing one does, never as the one its
// low word spells.
TEST_F(SoundBuiltinsTest, NumbersPastTheIntegerRangeNameNoSmallId) {
  const double s = AddTone("a.wav", 1.0);
  const double voice = Real("audio_play_sound", {Ref(kSoundTag, s), Num(0), Num(1)});
  const double e = Real("audio_emitter_create");
  Call("audio_emitter_position", {Num(e), Num(1), Num(2), Num(3)});
  // Adding 2^32 keeps the low 32 bits: 4294967296 + 2 has the low word 2. A conversion that simply
  // cut the number down would turn each of the shifted ids below into a live one.
  const double two32 = 4294967296.0;
  const struct {
    const char* name;
    double id;
    std::vector<RValue> rest;  // the arguments after the id
  } rows[] = {
      {"audio_is_playing", voice, {}},
      {"audio_sound_length", s, {}},
      {"audio_sound_get_gain", s, {}},
      {"audio_get_type", s, {}},
      {"audio_emitter_exists", e, {}},
      {"audio_emitter_get_y", e, {}},
      {"audio_emitter_get_gain", e, {}},
      {"audio_get_master_gain", 0, {}},
  };
  // Runs a row with the id in front of its other arguments. It returns the error text and puts the
  // answer in got, so the answer and the raising can be compared separately.
  const auto ask = [&](const char* name, double id, const std::vector<RValue>& rest, double* got) {
    std::vector<RValue> args{Num(id)};
    args.insert(args.end(), rest.begin(), rest.end());
    return interp_test::ErrorsOf([&] { *got = Real(name, args); });
  };
  for (const auto& row : rows) {
    double known = 0, missing = 0;
    EXPECT_EQ(ask(row.name, row.id, row.rest, &known), "") << row.name;
    // Id 77 stands for a missing object. Its answer, and whether it raises, are the measure for
    // the numbers past the range, so the test holds for quiet rows and raising rows alike.
    const bool missing_raises = !ask(row.name, 77, row.rest, &missing).empty();
    // If a known and a missing id gave the same answer, the comparisons below could not tell
    // whether a far number had been taken for the known one.
    ASSERT_NE(known, missing) << row.name << ": the row tells a known id from a missing one";
    for (const double far : {two32 + row.id, -two32 + row.id, two32 * 2 + row.id, 1e300, double{NAN}}) {
      SCOPED_TRACE(std::string(row.name) + " " + std::to_string(far));
      double got = 0;
      const bool raises = !ask(row.name, far, row.rest, &got).empty();
      EXPECT_EQ(got, missing);
      EXPECT_EQ(raises, missing_raises);
    }
  }
  // Nothing is stopped, freed or moved through a number past the range.
  testing::internal::CaptureStdout();
  for (const double far : {two32 + voice, -two32 + voice, double{NAN}}) Call("audio_stop_sound", {Num(far)});
  for (const double far : {two32 + e, -two32 + e, double{NAN}}) {
    interp_test::ErrorsOf([&] {
      Call("audio_emitter_position", {Num(far), Num(7), Num(8), Num(9)});
      Call("audio_emitter_free", {Num(far)});
    });
  }
  testing::internal::GetCapturedStdout();
  // The voice still plays, and the emitter is where it was put at the start: y is 2, not the 8
  // passed with the far ids.
  EXPECT_EQ(Real("audio_is_playing", {Num(voice)}), 1.0);
  EXPECT_EQ(Real("audio_emitter_exists", {Num(e)}), 1.0);
  EXPECT_EQ(Real("audio_emitter_get_y", {Num(e)}), 2.0);
}

// A loop point that is not a number counts as 0 seconds: stored on the sound,
// given to later voices and set on the shared buffer, never left undefined.
TEST_F(SoundBuiltinsTest, LoopPointsThatAreNotANumberCountAsZero) {
  const int32_t s = AddTone("loop.wav", 1.0);
  const int32_t voice = Play(s, 0, true);
  ASSERT_GT(voice, 0);
  // Voices of the same sound play from one buffer, so loop points set through either the voice or
  // the sound show up in it.
  ALbuffer_struct* shared = SourceOf(voice)->currentBuffer;
  ASSERT_NE(shared, nullptr);
  const uint32_t frames = shared->frames;
  const struct {
    const char* set;
    const char* get;
    bool onVoice;
  } cases[] = {
      {"audio_sound_loop_start", "audio_sound_get_loop_start", true},
      {"audio_sound_loop_end", "audio_sound_get_loop_end", true},
      {"audio_sound_loop_start", "audio_sound_get_loop_start", false},
      {"audio_sound_loop_end", "audio_sound_get_loop_end", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.set) + (c.onVoice ? " of the voice" : " of the sound"));
    const int32_t id = c.onVoice ? voice : s;
    // A real point of 0.5 s is set first. The 0 expected after the NaN is then a change that the
    // call made and not the value that was there from the start.
    Call(c.set, {Num(id), Num(0.5)});
    Call(c.set, {Num(id), Num(std::nan(""))});
    EXPECT_EQ(Real(c.get, {Num(id)}), 0.0);
    EXPECT_EQ(shared->loopStart, 0u);
    EXPECT_EQ(shared->loopEnd, frames) << "a loop end of 0 is the end of the sound";
  }
  // A voice started afterwards takes its loop points from the sound, so this shows that 0 was
  // stored there too. Starting it must also leave the shared buffer looping from 0 to its last
  // frame.
  const int32_t later = Play(s, 0, true);
  ASSERT_GT(later, 0);
  EXPECT_EQ(Real("audio_sound_get_loop_start", {Num(later)}), 0.0);
  EXPECT_EQ(Real("audio_sound_get_loop_end", {Num(later)}), 0.0);
  EXPECT_EQ(shared->loopStart, 0u);
  EXPECT_EQ(shared->loopEnd, frames);
  Audio_StopAll(true);
}

TEST_F(SoundBuiltinsTest, StreamsResolveTheirFileOrRaise) {
  RValue name = Str("nothing_here.ogg");
  EXPECT_NE(Errors("audio_create_stream", {name}).find("could not find file 'nothing_here.ogg'"), std::string::npos);
  RValue_Free(&name);
  // No stream has been made yet, so an id in the stream range finds nothing and the row answers -1
  // without raising.
  EXPECT_EQ(Real("audio_destroy_stream", {Num(300004)}), -1);
  // The save area's file comes before the bundle's.
  io_test::IoRoots roots;
  for (const char* side : {"save", "game"}) {
    // Both folders get a file of the same name, so the path kept in the asset shows which one was
    // chosen. The files hold plain text, so creating a stream does not depend on readable audio.
    std::ofstream(roots.Root(side) + "/music.ogg") << side;
  }
  RValue music = Str("music.ogg");
  const RValue stream = Call("audio_create_stream", {music});
  RValue_Free(&music);
  ASSERT_EQ(stream.kind, VALUE_REF);
  const CSoundAsset* s = Audio_GetSoundAsset(static_cast<int32_t>(stream.v32));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->path, roots.Root("save") + "/music.ogg");
  // The first call frees the stream, and the same reference then names nothing and gives -1.
  EXPECT_EQ(Real("audio_destroy_stream", {Ref(kSoundTag, static_cast<int32_t>(stream.v32))}), 1);
  EXPECT_EQ(Real("audio_destroy_stream", {Ref(kSoundTag, static_cast<int32_t>(stream.v32))}), -1);
}

TEST_F(SoundBuiltinsTest, TheDebugSwitchesReplaceTheWholeWindowWord) {
  // The three low bits are set beforehand to show that the row replaces the whole word: 0x40000020
  // contains none of them.
  DebugOverlay_State().visible_mask = 0x7;
  Call("audio_sync_group_debug", {Num(2)});
  EXPECT_EQ(DebugOverlay_State().visible_mask, 0x40000020u);
  // A negative number clears the word just as 0 does for audio_debug below.
  Call("audio_sync_group_debug", {Num(-1)});
  EXPECT_EQ(DebugOverlay_State().visible_mask, 0u);
  Call("audio_debug", {Num(1)});
  EXPECT_EQ(DebugOverlay_State().visible_mask, 0x40000010u);
  Call("audio_debug", {Num(0)});
  EXPECT_EQ(DebugOverlay_State().visible_mask, 0u);
  // Groups: group 0 is never loaded by the call.
  EXPECT_EQ(Real("audio_group_load", {Num(0)}), 0.0);
  EXPECT_EQ(Real("audio_group_is_loaded", {Num(0)}), 1.0);
  EXPECT_EQ(Real("audio_group_load_progress", {Num(0)}), 100.0);
  // Group 9 does not exist, and its gain reads as 1, the neutral value.
  EXPECT_EQ(Real("audio_group_get_gain", {Num(9)}), 1.0);
  // The overlay state is global, so it is reset here and does not carry over into other tests.
  DebugOverlay_ResetState();
}

}  // namespace
