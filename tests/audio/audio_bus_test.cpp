// The AudioBus and effect structs as scripts see them: the main bus,
// effects[0..7] and its messages, one effect struct in two slots,
// re-assignment, the EQ's bands and their defaults, collection of a bus
// struct, the emitter rows and the off-values under "-noaudio".
#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "al/effect_kinds.h"
#include "audio/audio_bus.h"
#include "audio/audio_world.h"
#include "support/struct_values.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/script_object.h"
#include "vm/script_fixture.h"

namespace bus_struct_test {

RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
RValue Obj(CScriptObject* o) {
  RValue v;
  RValue_SetObject(&v, o);
  return v;
}
// Assigning undefined to an index of a bus's effects is how a script empties that slot.
RValue Undef() {
  RValue v;
  RValue_SetUndefined(&v);
  return v;
}

// Fixture that works on both sides of the bus code: the structs through built-ins and property
// objects as a script would, and the engine's buses and effects through the manager. Most tests
// change one side and check the other.
class AudioBusTest : public AudioWorldOf<interp_test::ScriptGameTest> {
 protected:
  // The order matters: the base sets up the audio world, BuildGame gives the game its object
  // container, and the main bus struct is made after that. The built-in table is cleared before
  // the sound functions register, so Call finds just what they add.
  void SetUp() override {
    AudioWorldOf<interp_test::ScriptGameTest>::SetUp();
    BuildGame("exit.i");
    BuiltinFunction_Clear();
    Sound_InitFunctions();
    // The game's object container exists now: the main bus as start-up
    // makes it once the game is loaded.
    AudioBus_StartupMainBus();
  }

  // Runs a built-in's handler directly, without bytecode. An unregistered name is reported as a
  // test failure and gives undefined, so a typing error does not end in a call through a null
  // handler. The arguments are taken by value because the handler receives a pointer to them.
  RValue Call(const char* name, std::vector<RValue> args = {}) {
    const BuiltinFunction* record = BuiltinFunction_Record(BuiltinFunction_Find(name));
    RValue result;
    RValue_SetUndefined(&result);
    if (record == nullptr || record->handler == nullptr) {
      ADD_FAILURE() << name << " is not registered";
      return result;
    }
    // Marks the record as the running built-in until the end of this function, so it has to stand
    // before the handler call and outlive it.
    BuiltinRunningScope running(record);
    record->handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    return result;
  }
  std::string Errors(const std::function<void()>& run) { return interp_test::ErrorsOf(run); }

  // A property read or write through the class's property objects.
  static RValue Get(CScriptObject* obj, const char* name, int32_t index = ARRAY_INDEX_NONE) {
    // Reading takes two steps: JS_GetProperty fetches the stored property into raw, and the
    // assignment then runs its getter with the object and the index. Without an index the getter
    // gives the whole property, such as the full effects array.
    RValue raw;
    RValue_SetUnset(&raw);
    JS_GetProperty(obj, &raw, name);
    RValue out;
    RValue_SetUndefined(&out);
    RValue_AssignWithGetter(&out, &raw, obj, index);
    return out;
  }
  static void Set(CScriptObject* obj, const char* name, RValue value, int32_t index = ARRAY_INDEX_NONE) {
    // Writing starts with a read, because the setter belongs to the property object stored in the
    // struct. Overwriting the member directly would replace that object and never reach the
    // engine.
    RValue raw;
    RValue_SetUnset(&raw);
    JS_GetProperty(obj, &raw, name);
    RValue_AssignWithSetter(&raw, &value, obj, index);
  }

  // Creates an effect struct by type number, with an optional init struct. The built-in answers an
  // unknown type with an object value holding a null pointer, which passes the kind check, so
  // callers should pass a known type or test the pointer.
  AudioEffectStruct* Effect(int32_t type, CScriptObject* init = nullptr) {
    std::vector<RValue> args{Num(type)};
    if (init != nullptr) args.push_back(Obj(init));
    const RValue v = Call("audio_effect_create", args);
    EXPECT_EQ(RValue_GetKind(&v), VALUE_OBJECT);
    return static_cast<AudioEffectStruct*>(v.pObj);
  }
  static AudioBusManager* Manager() { return AudioBusManager_Get(); }
  static CAudioBus* MainEngineBus() { return Manager()->GetMainBus(); }
  static AudioBusStruct* MainBus() { return static_cast<AudioBusStruct*>(Audio_MainBus()); }
};

// Reports a throw through the handler_found flag and still writes 0, so a setter that ignored the
// flag would store 0.
void ThrowingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  vm::g_exception_state.handler_found = true;
  RValue_SetReal(result, 0);
}

// A bus's gain or an effect's parameter given a number whose valueOf throws
// to a handler outside keeps the value it had.
TEST_F(AudioBusTest, AValueWhoseValueOfThrowsIsNotSet) {
  AudioEffectStruct* crusher = Effect(0);
  const struct {
    CScriptObject* obj;
    const char* name;
  } cases[] = {{MainBus(), "gain"}, {crusher, "gain"}, {crusher, "mix"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 0.75 differs from the 0 that the throwing valueOf writes and from the defaults of these
    // parameters, so both a stored result and a reset to the default would be noticed. The value
    // is read back first, which keeps any rounding out of the comparison.
    Set(c.obj, c.name, Num(0.75));
    const double before = Get(c.obj, c.name).val;
    Set(c.obj, c.name, StructWithValueOf(ThrowingValueOf));
    // The throw stays pending until it is reset, so it is cleared before the property is read
    // again and before the next case starts.
    Exception_ResetState();
    EXPECT_EQ(Get(c.obj, c.name).val, before);
  }
}

TEST_F(AudioBusTest, TheMainBusStructDrivesBusZero) {
  AudioBusStruct* main = MainBus();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->m_objectKind, 26);
  EXPECT_STREQ(main->m_className, "AudioBus");
  EXPECT_EQ(main->BusId(), 0);
  EXPECT_EQ(Get(main, "gain").val, 1.0);
  Set(main, "gain", Num(0.5));
  EXPECT_EQ(MainEngineBus()->GetGain(), 0.5f);
  // Bypass takes a number as a truth value: 2 switches it on and 0 off, and reading it gives a
  // bool, not the number that was written.
  Set(main, "bypass", Num(2));
  EXPECT_TRUE(MainEngineBus()->GetBypass());
  EXPECT_EQ(RValue_GetKind(Get(main, "bypass")), VALUE_BOOL);
  Set(main, "bypass", Num(0));
  EXPECT_FALSE(MainEngineBus()->GetBypass());
  const RValue effects = Get(main, "effects");
  ASSERT_EQ(RValue_GetKind(&effects), VALUE_ARRAY);
  EXPECT_EQ(effects.pRefArray->length, 8);
  const RValue again = Get(main, "effects");
  EXPECT_NE(effects.pRefArray, again.pRefArray) << "each read builds a fresh array";
}

TEST_F(AudioBusTest, EffectsIndexRulesAndMessages) {
  AudioBusStruct* main = MainBus();
  AudioEffectStruct* lpf = Effect(4);
  struct Case {
    // The rules differ by index: 8 is past the end and raises an error, -1 is ignored without one,
    // and a write without an index is refused because it would replace the array. With a valid
    // index the value itself is checked, and a bus struct is refused just as a number is.
    int32_t index;
    RValue value;
    const char* error;  // null: none
  };
  const Case cases[] = {
      {8, Obj(lpf), "Invalid index 8 for array of size 8."},
      {-1, Obj(lpf), nullptr},
      {ARRAY_INDEX_NONE, Obj(lpf), "Cannot overwrite Struct.AudioBus.effects - access elements by index."},
      {0, Num(3), "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined."},
      {1, Obj(main), "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined."},
  };
  for (const Case& c : cases) {
    const std::string errors = Errors([&] { Set(main, "effects", c.value, c.index); });
    if (c.error == nullptr) {
      EXPECT_EQ(errors, "") << c.index;
    } else {
      EXPECT_NE(errors.find(c.error), std::string::npos) << c.index << ": " << errors;
    }
  }
  // No case above may have put anything into the engine bus, including the quiet write to index
  // -1.
  for (int32_t slot = 0; slot < 8; ++slot) EXPECT_EQ(MainEngineBus()->GetEffect(slot), nullptr) << slot;
  // Reads follow the same split as writes: -1 quietly gives undefined, and an index past the end
  // raises the message.
  EXPECT_EQ(RValue_GetKind(Get(main, "effects", -1)), VALUE_UNDEFINED);
  EXPECT_NE(Errors([&] { Get(main, "effects", 9); }).find("Invalid index 9 for array of size 8."), std::string::npos);
}

TEST_F(AudioBusTest, OneStructInTwoSlotsDrivesTwoEngineEffects) {
  AudioBusStruct* main = MainBus();
  AudioEffectStruct* lpf = Effect(4);
  Set(main, "effects", Obj(lpf), 0);
  Set(main, "effects", Obj(lpf), 1);
  // The cast gives null when the slot is empty or holds another kind of effect, so the assertions
  // below check the kind as well as the presence.
  auto a = std::dynamic_pointer_cast<LPF2Effect>(MainEngineBus()->GetEffect(0));
  auto b = std::dynamic_pointer_cast<LPF2Effect>(MainEngineBus()->GetEffect(1));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(lpf->Instances().size(), 2u);
  // One write to the struct reaches every engine effect listed in Instances, here both slots.
  Set(lpf, "cutoff", Num(1000));
  EXPECT_EQ(a->GetFrequency(), 1000.0f);
  EXPECT_EQ(b->GetFrequency(), 1000.0f);
  Set(lpf, "cutoff", Num(30000));  // the offline output runs at 48 kHz
  // 30000 is held to 20000, and the struct shows the limited value and not the one written. At the
  // other end 5 is raised to 10. That 10 stays in the struct and is what the fresh effect at the
  // end of the test starts from.
  EXPECT_EQ(Get(lpf, "cutoff").val, 20000.0);
  EXPECT_EQ(b->GetFrequency(), 20000.0f);
  Set(lpf, "cutoff", Num(5));
  EXPECT_EQ(Get(lpf, "cutoff").val, 10.0);
  EXPECT_EQ(RValue_GetKind(Get(main, "effects", 1)), VALUE_OBJECT);
  EXPECT_EQ(Get(main, "effects", 1).pObj, lpf);
  // Emptying one slot leaves the other's engine effect in place.
  Set(main, "effects", Undef(), 1);
  EXPECT_EQ(MainEngineBus()->GetEffect(1), nullptr);
  EXPECT_EQ(MainEngineBus()->GetEffect(0), a);
  // The local shared pointer keeps the object alive, so its id can still be read after the manager
  // has dropped the effect. The same holds for the first effect further down.
  EXPECT_EQ(Manager()->FindEffect(b->GetId()), nullptr) << "the emptied slot's engine effect is destroyed";
  EXPECT_EQ(lpf->Instances().size(), 1u);
  // Assigning the same struct again makes a fresh engine effect.
  Set(main, "effects", Obj(lpf), 0);
  const std::shared_ptr<AudioEffect> fresh = MainEngineBus()->GetEffect(0);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh->GetId(), a->GetId());
  EXPECT_EQ(Manager()->FindEffect(a->GetId()), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<LPF2Effect>(fresh)->GetFrequency(), 10.0f) << "made from the current values";
}

TEST_F(AudioBusTest, EffectStructDefaultsAndClamps) {
  AudioEffectStruct* crusher = Effect(0);
  EXPECT_STREQ(crusher->m_className, "BitcrusherEffect");
  EXPECT_EQ(crusher->m_objectKind, 27);
  EXPECT_EQ(Get(crusher, "type").v32, 0);
  EXPECT_EQ(RValue_GetKind(Get(crusher, "bypass")), VALUE_BOOL);
  EXPECT_EQ(Get(crusher, "gain").val, 1.0);
  EXPECT_EQ(Get(crusher, "factor").val, 20.0);
  EXPECT_EQ(Get(crusher, "resolution").val, 8.0);
  EXPECT_FLOAT_EQ(static_cast<float>(Get(crusher, "mix").val), 0.8f);
  // The factor is a whole number: 3.7 is cut to 3, not rounded to 4. The next write, 500, is held
  // to the maximum of 100.
  Set(crusher, "factor", Num(3.7));
  EXPECT_EQ(Get(crusher, "factor").val, 3.0);
  Set(crusher, "factor", Num(500));
  EXPECT_EQ(Get(crusher, "factor").val, 100.0);
  // NaN passes no ordinary range comparison, so it needs a rule of its own: it is stored as 0, and
  // neither the old value nor the default of 1 is kept.
  Set(crusher, "gain", Num(std::nan("")));
  EXPECT_EQ(Get(crusher, "gain").val, 0.0);
  EXPECT_NE(Errors([&] { Set(crusher, "type", Num(5)); }).find("Unable to set property"), std::string::npos);
  EXPECT_EQ(Get(crusher, "type").v32, 0);
  EXPECT_EQ(RValue_GetKind(Call("audio_effect_create", {Num(12)})), VALUE_OBJECT);
  // An unknown type gives the object kind with a null pointer and raises no error, so testing the
  // kind alone does not show that an effect was made.
  EXPECT_EQ(Call("audio_effect_create", {Num(12)}).pObj, nullptr);
  EXPECT_NE(Errors([&] { Call("audio_effect_create"); }).find("audio_effect_create requires at least 1 argument"),
            std::string::npos);
  // An init struct's members are taken, clamped, the rest are defaults.
  RValue init;
  RValue_NewStruct(&init);
  Struct_InitPlain(&init);
  // 7 is past the limit for the time and becomes 5, while a mix of 1 is inside its range and
  // stays. The init struct has no feedback member, so that one takes its default of 0.5.
  init.pObj->SetMemberReal("time", 7.0);
  init.pObj->SetMemberReal("mix", 1.0);
  AudioEffectStruct* delay = Effect(1, init.pObj);
  EXPECT_EQ(Get(delay, "time").val, 5.0);
  EXPECT_EQ(Get(delay, "mix").val, 1.0);
  EXPECT_FLOAT_EQ(static_cast<float>(Get(delay, "feedback").val), 0.5f);
}

TEST_F(AudioBusTest, EqBandsDefaultsAndTheirEngineEffects) {
  AudioEffectStruct* eq = Effect(10);
  // The names stand in band order, so the same index serves for the struct's property here and for
  // GetBand on the engine effect.
  const char* names[] = {"locut", "loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf", "hicut"};
  auto band = [&](int i) { return static_cast<AudioEffectStruct*>(Get(eq, names[i]).pObj); };
  for (int i = 0; i < 8; ++i) ASSERT_NE(band(i), nullptr) << names[i];
  EXPECT_STREQ(band(0)->m_className, "HPF2Effect");
  EXPECT_STREQ(band(7)->m_className, "LPF2Effect");
  EXPECT_EQ(Get(band(0), "cutoff").val, 10.0);
  EXPECT_EQ(Get(band(7), "cutoff").val, 20000.0);
  // The gains are linear factors made from decibels by 10^(dB/20): 12 dB is about 3.98, -24 dB
  // about 0.063 and 18 dB about 7.94. They are compared with a tolerance because the result need
  // not match to the last digit.
  EXPECT_NEAR(Get(band(1), "gain").val, std::pow(10.0, 12.0 / 20), 1e-5);
  EXPECT_NEAR(Get(band(2), "gain").val, std::pow(10.0, -24.0 / 20), 1e-6);
  EXPECT_NEAR(Get(band(6), "gain").val, std::pow(10.0, 18.0 / 20), 1e-5);
  EXPECT_EQ(Get(band(2), "freq").val, 500.0);
  RValue empty;
  RValue_NewStruct(&empty);
  Struct_InitPlain(&empty);
  // An init struct without members is not the same as no init struct: the six inner bands then
  // start at gain 1, which leaves the level unchanged, and not at the preset gains above. The loop
  // leaves out bands 0 and 7, the two cut filters.
  AudioEffectStruct* flat = Effect(10, empty.pObj);
  for (int i = 1; i < 7; ++i) {
    EXPECT_EQ(Get(Get(flat, names[i]).pObj, "gain").val, 1.0) << names[i];
  }
  // In a slot: the engine EQ holds the eight band effects.
  AudioBusStruct* main = MainBus();
  Set(main, "effects", Obj(eq), 2);
  auto engine = std::dynamic_pointer_cast<EQEffect>(MainEngineBus()->GetEffect(2));
  ASSERT_NE(engine, nullptr);
  std::vector<int32_t> bandIds;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(band(i)->Instances().size(), 1u);
    EXPECT_EQ(engine->GetBand(i)->GetId(), band(i)->Instances()[0]);
    // The ids are noted now because the band structs' Instances lists are empty after the removal,
    // and the check there needs to know which effects should be gone.
    bandIds.push_back(band(i)->Instances()[0]);
  }
  Set(band(3), "gain", Num(2));
  // Writing to the band's own struct reaches the band inside the engine EQ, without assigning the
  // EQ to the slot again.
  EXPECT_EQ(std::dynamic_pointer_cast<PeakEQEffect>(engine->GetBand(3))->GetGain(), 2.0f);
  // Removing the EQ from its slot destroys its bands' engine effects too.
  Set(main, "effects", Undef(), 2);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Manager()->FindEffect(bandIds[i]), nullptr) << names[i];
    EXPECT_TRUE(band(i)->Instances().empty()) << names[i];
  }
  EXPECT_TRUE(eq->Instances().empty());
}

TEST_F(AudioBusTest, BusesEmittersAndCollection) {
  const RValue created = Call("audio_bus_create");
  ASSERT_EQ(RValue_GetKind(&created), VALUE_OBJECT);
  auto* bus = static_cast<AudioBusStruct*>(created.pObj);
  ASSERT_NE(bus, nullptr);
  const int32_t id = bus->BusId();
  // Bus 0 is the main bus, so a created bus has an id of at least 1.
  EXPECT_GE(id, 1);
  ASSERT_NE(Manager()->FindBus(id), nullptr);
  EXPECT_EQ(AudioBusStruct_FindById(id), bus);
  const int32_t e0 = Audio_CreateEmitter();
  const int32_t e1 = Audio_CreateEmitter();
  const int32_t e2 = Audio_CreateEmitter();
  EXPECT_EQ(Call("audio_emitter_get_bus", {Num(e0)}).pObj, MainBus());
  // The later emitter is assigned first on purpose: the list below has to come out as e0, e2,
  // which the order of assignment would not give. e1 stays on the main bus and must not be listed.
  Call("audio_emitter_bus", {Num(e2), created});
  Call("audio_emitter_bus", {Num(e0), created});
  EXPECT_EQ(Call("audio_emitter_get_bus", {Num(e2)}).pObj, bus);
  RValue list = Call("audio_bus_get_emitters", {created});
  ASSERT_EQ(RValue_GetKind(&list), VALUE_ARRAY);
  ASSERT_EQ(list.pRefArray->length, 2);
  EXPECT_EQ(list.pRefArray->pElements[0].val, e0) << "in emitter order";
  EXPECT_EQ(list.pRefArray->pElements[1].val, e2);
  // Clearing sends the emitters back to the main bus; it does not leave them without one.
  Call("audio_bus_clear_emitters", {created});
  EXPECT_EQ(Call("audio_emitter_get_bus", {Num(e0)}).pObj, MainBus());
  EXPECT_EQ(Call("audio_bus_get_emitters", {created}).pRefArray->length, 0);
  EXPECT_NE(Errors([&] { Call("audio_emitter_get_bus", {Num(99)}); }).find("Audio emitter with index 99 does not exist!"),
            std::string::npos);
  (void)e1;
  // A bus whose engine bus is gone is unknown to audio_emitter_bus.
  Audio_BusDestroy(id);
  EXPECT_NE(Errors([&] { Call("audio_emitter_bus", {Num(e1), created}); }).find("Audio emitter with index"),
            std::string::npos);
  // A bus struct nothing references is collected with its engine bus.
  const RValue other = Call("audio_bus_create");
  // The id is taken before the collection, because the struct may be gone afterwards and must not
  // be read through the local value, which does not keep it alive.
  const int32_t otherId = static_cast<AudioBusStruct*>(other.pObj)->BusId();
  ASSERT_NE(Manager()->FindBus(otherId), nullptr);
  GC_CollectAll();
  // Waits for the collector's worker in steps of one millisecond, at most 2000 of them, so a stuck
  // worker fails the checks and does not hang the test. The releases are drained after that, since
  // the engine bus goes with them.
  for (int i = 0; i < 2000 && !GC_WorkerIdle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  AudioBus_DrainReleases();
  EXPECT_EQ(Manager()->FindBus(otherId), nullptr);
  EXPECT_EQ(AudioBusStruct_FindById(otherId), nullptr);
  // (This fixture has no object container, so the main bus struct went
  // too: bus 0 itself is never destroyed.)
  EXPECT_NE(Manager()->FindBus(0), nullptr);
}

TEST_F(AudioBusTest, IdCallsIgnoreIdsThatNameNothing) {
  EXPECT_EQ(Audio_BusTakeEffect(0, 3), -1) << "an empty slot";
  const double values[] = {0, 500, 1.5};
  // The calls from here on work with bare ids and no script struct, so the test has to destroy
  // this effect itself at the end.
  const int32_t lpf = Audio_EffectCreate(4, values);
  ASSERT_GE(lpf, 0);
  Audio_BusSetEffect(0, 3, lpf);
  Audio_BusSetEffect(0, 3, 999999);  // names no effect: the slot stays
  ASSERT_NE(MainEngineBus()->GetEffect(3), nullptr);
  EXPECT_EQ(MainEngineBus()->GetEffect(3)->GetId(), lpf);
  EXPECT_EQ(Audio_BusTakeEffect(0, 3), lpf);
  EXPECT_EQ(MainEngineBus()->GetEffect(3), nullptr);
  EXPECT_NE(Manager()->FindEffect(lpf), nullptr) << "taking it out of the slot leaves the effect";
  Audio_BusDestroy(0);
  EXPECT_NE(Manager()->FindBus(0), nullptr) << "bus 0 stays";
  // 7 is a marker for an untouched output. A missing bus gives 1 and a known bus with an unknown
  // parameter gives 0, and in both cases the marker has to survive.
  double out = 7.0;
  EXPECT_EQ(Audio_BusGetParam(4242, 1, &out), 1);
  EXPECT_EQ(out, 7.0);
  EXPECT_EQ(Audio_BusGetParam(0, 5, &out), 0);
  EXPECT_EQ(out, 7.0) << "an unknown parameter writes nothing";
  // These calls return nothing, so the test can only show that unknown ids pass through without
  // harm to the checks that follow.
  Audio_BusSetParam(4242, 1, 0.0);
  Audio_EffectSetParam(999999, 1, 100.0);
  Audio_EffectSetSubEffect(lpf, 0, lpf);  // the first id is no EQ: nothing
  EXPECT_EQ(Audio_EffectCreate(12, nullptr), -1);
  Audio_EffectDestroy(lpf);
  EXPECT_EQ(Manager()->FindEffect(lpf), nullptr);
}

TEST_F(AudioBusTest, NoAudioGivesTheOffValues) {
  // The emitter is made before audio is switched off, so that the bus query further down is given
  // an id that exists.
  const int32_t e = Audio_CreateEmitter();
  Engine_Settings().no_audio = true;
  EXPECT_EQ(Audio_MainBus(), nullptr);
  const RValue bus = Call("audio_bus_create");
  EXPECT_EQ(RValue_GetKind(&bus), VALUE_OBJECT);
  // The off-values keep the object kind and hold a null pointer, so a script sees the usual kind
  // of result although nothing was made.
  EXPECT_EQ(bus.pObj, nullptr);
  EXPECT_EQ(Call("audio_effect_create", {Num(4)}).pObj, nullptr);
  const RValue on = Call("audio_emitter_get_bus", {Num(e)});
  EXPECT_EQ(RValue_GetKind(&on), VALUE_OBJECT);
  EXPECT_EQ(on.pObj, nullptr);
  // The setting is global and would silence later tests. The checks above are EXPECT and not
  // ASSERT, so a failed one still lets the test reach this line.
  Engine_Settings().no_audio = false;
}

}  // namespace bus_struct_test
