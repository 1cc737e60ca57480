// The audio built-ins: the table of rows, the play family's argument rules
// and messages, the emitter and listener rows, and every row's off-value
// under "-noaudio".
#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio_world.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "vm/script_fixture.h"

namespace {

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

class SoundBuiltinsTest : public AudioWorldOf<interp_test::ScriptGameTest> {
 protected:
  void SetUp() override {
    AudioWorldOf<interp_test::ScriptGameTest>::SetUp();
    BuildGame("exit.i");
    BuiltinFunction_Clear();
    Sound_InitFunctions();
  }
  void TearDown() override {
    for (RValue& v : owned_) RValue_Free(&v);
    owned_.clear();
    DS_DestroyAll();
    AudioWorldOf<interp_test::ScriptGameTest>::TearDown();
  }

  RValue Call(const char* name, std::vector<RValue> args = {}) {
    const BuiltinFunction* record = BuiltinFunction_Record(BuiltinFunction_Find(name));
    RValue result;
    RValue_SetUndefined(&result);
    if (record == nullptr || record->handler == nullptr) {
      ADD_FAILURE() << name << " is not registered";
      return result;
    }
    BuiltinRunningScope running(record);
    record->handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    if (result.kind == VALUE_STRING) owned_.push_back(result);
    return result;
  }
  std::string Errors(const char* name, std::vector<RValue> args = {}) {
    return interp_test::ErrorsOf([&] { Call(name, std::move(args)); });
  }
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

TEST_F(SoundBuiltinsTest, The115RowsAreRegisteredInOrder) {
  EXPECT_EQ(BuiltinFunction_Count(), 115);
  EXPECT_EQ(BuiltinFunction_Find("audio_listener_position"), 0);
  EXPECT_EQ(BuiltinFunction_Find("audio_play_sound"), 24);
  EXPECT_EQ(BuiltinFunction_Find("db_to_lin"), 114);
  // Rows built later answer "not available".
  EXPECT_NE(Errors("audio_group_load", {Num(0)}).find("not available"), std::string::npos);
}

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
  EXPECT_EQ(Errors("audio_play_sound_on", {Num(-1), Num(77), Num(0), Num(0)}), "")
      << "the emitter form tests nothing itself";
  EXPECT_EQ(Real("audio_exists", {Ref(kSpriteTag, s)}), 0.0);
  EXPECT_EQ(Errors("audio_exists", {Ref(kSpriteTag, s)}), "") << "quietly";
  EXPECT_EQ(Real("audio_exists", {Ref(kSoundTag, s)}), 1.0);
  EXPECT_GT(Real("audio_play_sound", {Ref(kSoundTag, s), Num(0), Num(0)}), 400000.0);
}

TEST_F(SoundBuiltinsTest, OptionalArgumentsByExactCount) {
  const int32_t s = AddTone("a.wav", 1.0);
  auto play = [&](std::vector<RValue> args) {
    return Audio_GetSoundInstance(static_cast<int32_t>(Real("audio_play_sound", std::move(args))));
  };
  const CSoundInstance* v = play({Num(s), Num(0), Num(0), Num(-0.5)});
  EXPECT_EQ(v->gain.value, 0.0f) << "a negative gain becomes 0";
  v = play({Num(s), Num(0), Num(0), Num(0.1)});
  EXPECT_EQ(v->gain.value, 0.1f);
  v = play({Num(s), Num(0), Num(0), Num(0.5), Num(0.25), Num(2.0), Num(3), Num(9)});
  EXPECT_EQ(v->gain.value, 1.0f) << "eight arguments read no optional one";
  EXPECT_EQ(v->pitch, 1.0f);
  EXPECT_EQ(v->startOffset, -1.0f);
  v = play({Num(s), Num(0), Num(0), Undef(), Num(0.25)});
  EXPECT_EQ(v->gain.value, 1.0f) << "undefined keeps the default";
  EXPECT_EQ(v->startOffset, 0.25f);
  v = play({Num(s), Num(0), Num(0), Num(1), Num(0), Num(2.0), Num(6)});
  EXPECT_EQ(v->pitch, 2.0f);
  EXPECT_EQ(v->listenerMask, 6u);
  const int32_t e = Audio_CreateEmitter();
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
  position->SetMemberReal("x", 12);
  settings->SetMemberObject("position", position, 0);
  RValue arg;
  RValue_SetObject(&arg, settings);
  const int32_t id = static_cast<int32_t>(Real("audio_play_sound_ext", {arg}));
  const CSoundInstance* v = Audio_GetSoundInstance(id);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->gain.value, -1.0f) << "no clamp in the struct form";
  EXPECT_EQ(v->emitter, nullptr) << "a position wins over the emitter";
  EXPECT_EQ(SourceOf(id)->position[0], 12.0f);
  EXPECT_EQ(SourceOf(id)->referenceDistance, 0.0f);

  CScriptObject* none = NewPlainStruct();
  RValue empty;
  RValue_SetObject(&empty, none);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Real("audio_play_sound_ext", {empty}), -1.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: No sound found for asset index -1\n");
}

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

TEST_F(SoundBuiltinsTest, ListenerRowsAndConversions) {
  EXPECT_EQ(Real("audio_get_listener_count"), 1.0);
  EXPECT_EQ(Real("audio_get_listener_info", {Num(1)}), -1.0);
  EXPECT_EQ(Real("audio_listener_get_data", {Num(1)}), -1.0);
  EXPECT_EQ(Real("audio_get_master_gain", {Num(1)}), 0.0);
  const int32_t info = static_cast<int32_t>(Real("audio_get_listener_info", {Num(0)}));
  {
    DsLockGuard hold;
    CDsMap* map = DS_GetMap(info);
    ASSERT_NE(map, nullptr);
    RValue key;
    RValue_SetString(&key, "name");
    const CDsMapEntry* entry = map->Find(&key);
    RValue_Free(&key);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->value.pRefString->text, "default");
  }
  Call("audio_set_listener_mask", {Num(5)});
  EXPECT_EQ(Real("audio_get_listener_mask"), 5.0);
  EXPECT_DOUBLE_EQ(Real("lin_to_db", {Num(0.1)}), -20.0);
  EXPECT_DOUBLE_EQ(Real("db_to_lin", {Num(-20)}), 0.1);
  EXPECT_TRUE(std::isinf(Real("lin_to_db", {Num(0)})));
  Call("audio_channel_num", {Num(5)});
  EXPECT_EQ(Audio_SourceCount(), 6);
  EXPECT_EQ(Real("audio_music_is_playing"), 0.0);
}

TEST_F(SoundBuiltinsTest, NoAudioGivesEveryRowItsOffValue) {
  const int32_t s = AddTone("a.wav", 1.0);
  const int32_t e = Audio_CreateEmitter();
  Engine_Settings().no_audio = true;
  const struct {
    const char* name;
    std::vector<RValue> args;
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
  EXPECT_TRUE(std::isinf(Real("lin_to_db", {Num(1)})));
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
  EXPECT_EQ(Audio_FindSound("a"), -1);
  EXPECT_EQ(Audio_FindSoundByName("a"), s);
}

}  // namespace
