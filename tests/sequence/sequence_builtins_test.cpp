// The sequence built-ins called by name on a gamekit game, over sequences
// and tracks built through the model's constructors: the argument rule,
// the field functions and their clamps, tracks and keyframes as ds_maps,
// the objects a sequence names (a sequence that contains itself included),
// sequence_destroy of a data-file sequence, and the constructors.
#include <algorithm>
#include <string>
#include <vector>

#include "sequence_builtin_fixture.h"
#include "sequence/anim_curve.h"
#include "sequence/sequence_builtins.h"
#include "sequence/sequence_model.h"
#include "support/struct_values.h"
#include "value/exception.h"

namespace {

using sequence_builtin_test::kCurveTag;
using sequence_builtin_test::kSequenceTag;
using sequence_builtin_test::Obj;
using asset_test::Num;
using asset_test::Ref;

// A track of the data's kind with one keyframe per value (frames 0, 1, ...),
// each setting the data's member.
template <typename Data>
SequenceTrack* TrackOf(int32_t Data::*member, std::initializer_list<int32_t> values) {
  // The keyframe kind is used as the track's type too, so this helper suits only kinds whose
  // number is the same in both enumerations, as for the instance and sequence data it is called
  // with.
  SequenceTrack* t = SequenceTrack_New(Data::kKind);
  float frame = 0;
  for (int32_t v : values) {
    // The cast holds because the constructor is asked for the same kind that Data declares. Giving
    // it a different number here would make the write through the member pointer land in an object
    // of another type.
    auto* d = static_cast<Data*>(SequenceKeyframeData_New(Data::kKind));
    d->*member = v;
    // The arguments are start frame, length, stretch and channel. Each keyframe is one frame long
    // and starts where the one before it ends, so values {3, -1, 1} sit at frames 0, 1 and 2
    // without overlap.
    t->keyframes->AddKeyframeWith(frame, 1, false, 0, d);
    frame += 1;
  }
  // The track is returned without a parent or a sequence. The caller has to append it before a
  // walk over a sequence can reach it.
  return t;
}

// Adds readers for the built-ins' results to the game fixture. Tests build model objects directly,
// call built-ins by name, and then compare what the script side sees with the fields of the same
// objects.
class SequenceBuiltinsTest : public sequence_builtin_test::SequenceBuiltinGameTest {
 protected:
  // A new table sequence through sequence_create.
  Sequence* NewSequence() {
    // Going through the built-in gives the sequence a table slot, which the tests need because
    // they also pass it by index and by reference.
    const RValue v = Call("sequence_create");
    EXPECT_EQ(v.kind, VALUE_OBJECT);
    // A failed EXPECT does not stop the test, and ASSERT cannot be used in a function that returns
    // a value. A wrong kind therefore comes back as null, and callers check for null before using
    // the pointer.
    return v.kind == VALUE_OBJECT ? static_cast<Sequence*>(v.pObj) : nullptr;
  }
  std::vector<double> Numbers(const RValue& v) {
    std::vector<double> out;
    // A result of another kind is recorded as a failure here as well as giving an empty vector.
    // Otherwise a call that returned a plain number would pass where an empty list is expected.
    if (v.kind != VALUE_ARRAY) {
      ADD_FAILURE() << "not an array";
      return out;
    }
    for (int32_t i = 0; i < v.pRefArray->length; ++i) out.push_back(v.pRefArray->pElements[i].val);
    return out;
  }
  // A ds_map entry as a number or a string ("" for a string entry as a number).
  double MapReal(double map, const char* key) { return Real("ds_map_find_value", {Num(map), Str(key)}); }
  // An entry that is not a string comes back as Text's "<not a string>" marker, so it cannot be
  // mistaken for an entry that holds an empty string.
  std::string MapText(double map, const char* key) {
    return Text(Call("ds_map_find_value", {Num(map), Str(key)}));
  }
  // The size lets a test notice keys it did not list, which lookups by expected key alone would
  // miss.
  double MapSize(double map) { return Real("ds_map_size", {Num(map)}); }
};

TEST_F(SequenceBuiltinsTest, FieldsReadAndWriteWithTheirClamps) {
  Sequence* s = NewSequence();
  ASSERT_NE(s, nullptr);
  const RValue sv = Obj(s);
  // This has to run before the name is set, as it looks at the state sequence_create leaves.
  EXPECT_EQ(Text(Call("sequence_get_name", {sv})), "") << "no name gives an empty string";
  // The setters give -1 on success as well, so this value does not signal an error here. The read
  // on the next line is what shows that the name was stored.
  EXPECT_EQ(Real("sequence_name", {sv, Str("intro")}), -1);
  EXPECT_EQ(Text(Call("sequence_get_name", {Num(s->index)})), "intro");

  struct Case {
    const char* setter;
    const char* getter;
    RValue value;
    double read;
  };
  // Length is held at 0 or above and loses its fraction: -5 reads back as 0, and 12.7 as 12, not
  // 13. Speed is also held at 0 or above but keeps its fraction, so 24.5 stays. The loop mode is
  // stored as given, even when it is negative or outside the usual modes.
  const Case cases[] = {
      {"sequence_length", "sequence_get_length", Num(-5), 0},
      {"sequence_length", "sequence_get_length", Num(12.7), 12},
      {"sequence_fps", "sequence_get_fps", Num(0), 0},
      {"sequence_fps", "sequence_get_fps", Num(-3), 0},
      {"sequence_fps", "sequence_get_fps", Num(24.5), 24.5},
      {"sequence_loopmode", "sequence_get_loopmode", Num(7), 7},
      {"sequence_loopmode", "sequence_get_loopmode", Num(-2), -2},
  };
  // The cases run in order on one sequence, and each overwrites the last. The final one leaves the
  // loop mode at -2, which the check after this loop relies on.
  for (const Case& c : cases) {
    EXPECT_EQ(Real(c.setter, {sv, c.value}), -1) << c.setter;
    EXPECT_EQ(Real(c.getter, {sv}), c.read) << c.setter << " " << c.value.val;
  }
  // Every spelling of the argument reaches the same sequence.
  for (const RValue& arg : {sv, Num(s->index), Ref(kSequenceTag, s->index), Str("intro")}) {
    // The leftover loop mode of -2 is a useful probe because it differs from -1, the answer for a
    // sequence that is not found.
    EXPECT_EQ(Real("sequence_get_loopmode", {arg}), -2);
  }
  EXPECT_EQ(Raised("sequence_get_tracks", {}), "sequence_get_tracks() - wrong number of arguments");
  EXPECT_EQ(Raised("sequence_track_get_tracks", {}), "sequence_track_get_numkeyframes() - wrong number of arguments");
  // The sequence itself is valid here and only the value is absent, so the message comes from the
  // argument count alone.
  EXPECT_EQ(Raised("sequence_fps", {sv}), "sequence_fps() - wrong number of arguments");
  EXPECT_EQ(Real("sequence_get_length", {Str("nobody")}), -1) << "an unknown name is silent";
}

// Stands in for a script conversion that throws. It sets the flag for a handler found further out
// and still returns a number, so a setter that did not look at the flag would store 3, which none
// of the fields holds beforehand.
void ThrowingConversion(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  vm::g_exception_state.handler_found = true;
  RValue_SetReal(result, 3);
}

// A value whose valueOf (or toString) throws to a handler outside leaves
// the sequence's fields as they were.
TEST_F(SequenceBuiltinsTest, AFieldWhoseValueThrowsIsNotWritten) {
  Sequence* s = NewSequence();
  ASSERT_NE(s, nullptr);
  const RValue sv = Obj(s);
  // These starting values differ from the converted 3 and from one another, so a stray write to
  // any of the fields shows up.
  Call("sequence_name", {sv, Str("intro")});
  Call("sequence_length", {sv, Num(40)});
  Call("sequence_fps", {sv, Num(24)});
  Call("sequence_loopmode", {sv, Num(1)});
  const struct {
    const char* setter;
    RValue value;
  } cases[] = {
      {"sequence_length", StructWithValueOf(ThrowingConversion)},
      {"sequence_fps", StructWithValueOf(ThrowingConversion)},
      {"sequence_loopmode", StructWithValueOf(ThrowingConversion)},
      {"sequence_name", StructWithToString(ThrowingConversion)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setter);
    // The message is taken before the state is reset, and it must be empty: the throw already has
    // its handler, so the setter must not raise an error of its own on top.
    const std::string raised = Raised(c.setter, {sv, c.value});
    // Clears the flag the conversion set. Without this the next case would begin with an exception
    // still pending, and its result would say nothing about its own setter.
    Exception_ResetState();
    EXPECT_EQ(raised, "");
    // All four fields are checked after every case, not only the one the setter is for, so a write
    // to the wrong field is caught too.
    EXPECT_EQ(s->length, 40);
    EXPECT_EQ(s->playbackSpeed, 24);
    EXPECT_EQ(s->loopMode, 1);
    EXPECT_EQ(s->name, "intro");
  }
}

TEST_F(SequenceBuiltinsTest, ExistsAndGetReadTheArgumentDifferently) {
  Sequence* s = NewSequence();
  ASSERT_NE(s, nullptr);
  // The name is written straight to the fields, and hasName is set with it because the naming
  // built-in, which would otherwise do this, is bypassed.
  s->name = "intro";
  s->hasName = true;
  EXPECT_EQ(Real("sequence_exists", {Str("intro")}), 0) << "names are not looked up";
  const RValue got = Call("sequence_get", {Str("intro")});
  ASSERT_EQ(got.kind, VALUE_OBJECT);
  // Pointer equality shows that the script receives the table's own struct and not a copy, so
  // changes made through it reach the sequence.
  EXPECT_EQ(got.pObj, s);
  EXPECT_EQ(Real("sequence_exists", {Obj(s)}), 1);
  EXPECT_EQ(Real("sequence_exists", {Num(s->index)}), 1);
  EXPECT_EQ(Real("sequence_exists", {Ref(kSequenceTag, s->index)}), 1);
  EXPECT_EQ(Raised("sequence_exists", {Ref(kCurveTag, s->index)}), "") << "another tag: 0 without a message";
  // The index is a filled slot, so only the curve tag in the reference can make the answer 0.
  EXPECT_EQ(Real("sequence_exists", {Ref(kCurveTag, s->index)}), 0);
  EXPECT_EQ(Real("sequence_exists", {Num(s->index + 1)}), 0);
  EXPECT_EQ(Raised("sequence_exists", {}), "sequence_exists() - requires a sequence ID or struct");

  // Finding the text at position 0 is a starts-with test. The rest of the message is left out of
  // the comparison.
  EXPECT_EQ(Raised("sequence_get", {Ref(kCurveTag, 0)}).rfind("sequence_get argument 1 incorrect type (animcurve) "
                                                              "expecting a sequence", 0),
            0u);
  // The table has one slot at this point, so the "max" in the message is the number of slots and
  // not the highest index, which is 0.
  EXPECT_EQ(Raised("sequence_get", {Num(9)}).rfind("sequence_get argument 1 invalid reference to (sequence) - "
                                                   "requested 9 max is 1",
                                                   0),
            0u);
  // An unknown name raises an error here, while the field getters answer the same kind of argument
  // with a silent -1.
  EXPECT_EQ(Raised("sequence_get", {Str("nobody")}), "sequence_get() - specified sequence not valid");

  // A destroyed sequence leaves its slot: exists says 0 for the struct too.
  EXPECT_EQ(Real("sequence_destroy", {Obj(s)}), -1);
  EXPECT_EQ(Real("sequence_exists", {Obj(s)}), 0);
  EXPECT_EQ(Real("sequence_exists", {Num(0)}), 0);
  // Destroying the same slot a second time is an error, although asking whether it exists is not.
  EXPECT_EQ(Raised("sequence_destroy", {Num(0)}), "sequence_destroy() - specified sequence not valid");
}

TEST_F(SequenceBuiltinsTest, ADataFileSequenceIsNotDestroyed) {
  Sequence* s = NewSequence();
  ASSERT_NE(s, nullptr);
  // The fixture adds no sequence to the game's data, so the mark of a data-file sequence is set by
  // hand on one made at run time.
  s->fromDataFile = 1;
  EXPECT_EQ(Raised("sequence_destroy", {Num(s->index)}),
            "sequence_destroy() - can't delete a sequence created in the IDE");
  // The refusal must come before anything is taken apart: the slot still answers, and the table's
  // count is unchanged.
  EXPECT_EQ(Real("sequence_exists", {Num(s->index)}), 1);
  EXPECT_EQ(Sequence_FilledCount(), 1);
}

TEST_F(SequenceBuiltinsTest, TracksAreListedInListOrderWithTheirCurves) {
  Sequence* s = NewSequence();
  ASSERT_NE(s, nullptr);
  SequenceTrack* group = SequenceTrack_New(eSTT_Group);
  SequenceTrack* real = SequenceTrack_New(eSTT_Real);
  SequenceTrack* child_a = SequenceTrack_New(eSTT_Bool);
  SequenceTrack* child_b = SequenceTrack_New(eSTT_String);
  // Only this track gets a name. The other one shows that a nameless track reads as an empty
  // string and not as an error.
  group->name = "group";
  s->AppendTrack(group);
  s->AppendTrack(real);
  group->AppendChild(child_a);
  group->AppendChild(child_b);
  // The curve gets a table slot of its own as well as an owner, and that slot's index is what the
  // returned reference carries.
  AnimationCurve* table_curve = AnimCurve_Create();
  real->AddOwnedCurve(table_curve);

  // The list is walked from its last-appended track.
  EXPECT_EQ(Numbers(Call("sequence_get_tracks", {Obj(s)})), (std::vector<double>{double(real->serial),
                                                                                  double(group->serial)}));
  // Children follow the same last-to-first order as top-level tracks, so child_b, which was
  // appended second, is listed first.
  EXPECT_EQ(Numbers(Call("sequence_track_get_tracks", {Num(group->serial)})),
            (std::vector<double>{double(child_b->serial), double(child_a->serial)}));
  // A known track without children gives an empty array. An unknown track gives the number 0
  // instead, as checked further down, so a script can tell the two apart.
  EXPECT_EQ(Numbers(Call("sequence_track_get_tracks", {Obj(real)})), std::vector<double>{});
  EXPECT_EQ(Text(Call("sequence_track_get_name", {Obj(group)})), "group");
  EXPECT_EQ(Text(Call("sequence_track_get_name", {Obj(real)})), "");
  EXPECT_EQ(Real("sequence_track_get_type", {Num(real->serial)}), eSTT_Real);
  EXPECT_EQ(Refs(Call("sequence_track_get_animcurves", {Obj(real)})),
            (std::vector<std::pair<uint32_t, int32_t>>{{kCurveTag, table_curve->index}}));
  EXPECT_EQ(Refs(Call("sequence_track_get_animcurves", {Obj(group)})), (std::vector<std::pair<uint32_t, int32_t>>{}));

  // Unknown tracks: the defaults, silently.
  EXPECT_EQ(Real("sequence_track_get_numkeyframes", {Num(999)}), 0);
  EXPECT_EQ(Real("sequence_track_get_type", {Num(999)}), -1);
  EXPECT_EQ(Real("sequence_track_get_tracks", {Num(999)}), 0);
  // The sequence is a live struct but not a track. The object's kind must be checked before it is
  // treated as one, or unrelated memory would be read as the type.
  EXPECT_EQ(Real("sequence_track_get_type", {Obj(s)}), -1) << "a struct of another kind";
}

TEST_F(SequenceBuiltinsTest, KeyframesBecomeMapsByTrackType) {
  // Lists only the keys a track type adds to the common four. Numbers and texts are kept apart
  // because they are read back by different helpers.
  struct Case {
    int32_t type;
    std::vector<std::pair<const char*, double>> numbers;
    std::vector<std::pair<const char*, const char*>> texts;
  };
  const std::vector<Case> cases = {
      {eSTT_Graphic, {{"sprite_index", 4}}, {}},
      {eSTT_Audio, {{"sound_index", 2}, {"emitter_index", 3}, {"mode", 1}}, {}},
      {eSTT_Real, {{"value", 0.5}, {"curve_index", -1}}, {}},
      {eSTT_Colour, {{"value", 4294901760.0}}, {}},
      {eSTT_Bool, {{"value", 1}}, {}},
      {eSTT_String, {}, {{"value", "hello"}}},
      {eSTT_Sequence, {{"sequence_index", 6}}, {}},
      {eSTT_Instance, {{"object_index", 5}}, {}},
      {eSTT_Text, {{"wrap", 1}, {"alignmentV", 2}, {"alignmentH", 1}, {"font_index", 3}}, {{"text", "words"}}},
      {eSTT_Particle, {{"particle_index", 7}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SequenceTrack* track = SequenceTrack_New(c.type);
    ASSERT_NE(track, nullptr);
    // One number creates both the track and its data, which works because the types listed above
    // have the same value as their keyframe kinds.
    SequenceKeyframeData* data = SequenceKeyframeData_New(c.type);
    ASSERT_NE(data, nullptr);
    switch (c.type) {
      case eSTT_Graphic: static_cast<SequenceGraphicKeyframeData*>(data)->spriteIndex = 4; break;
      case eSTT_Audio: {
        auto* d = static_cast<SequenceAudioKeyframeData*>(data);
        d->soundIndex = 2;
        d->emitterIndex = 3;
        d->playbackMode = 1;
        break;
      }
      case eSTT_Real: static_cast<SequenceRealKeyframeData*>(data)->value = 0.5f; break;
      // The top bit is set, so this checks that the colour is read as unsigned: 0xFFFF0000 is
      // 4294901760, while as a signed 32-bit number it would come out as -65536.
      case eSTT_Colour: static_cast<SequenceColourKeyframeData*>(data)->colour = 0xFFFF0000u; break;
      case eSTT_Bool: static_cast<SequenceBoolKeyframeData*>(data)->value = true; break;
      case eSTT_String: static_cast<SequenceStringKeyframeData*>(data)->value = "hello"; break;
      case eSTT_Sequence: static_cast<SequenceSequenceKeyframeData*>(data)->sequence = 6; break;
      case eSTT_Instance: static_cast<SequenceInstanceKeyframeData*>(data)->objectIndex = 5; break;
      case eSTT_Text: {
        auto* d = static_cast<SequenceTextKeyframeData*>(data);
        d->text = "words";
        d->wrap = true;
        // Both alignments share one integer. The low byte is the horizontal one and the next byte
        // the vertical one, so 513 (0x0201) must split into alignmentH 1 and alignmentV 2.
        d->alignment = 2 << 8 | 1;
        d->fontIndex = 3;
        break;
      }
      case eSTT_Particle: static_cast<SequenceParticleKeyframeData*>(data)->particleSystemIndex = 7; break;
      default: break;
    }
    // Start, length and stretch get different values (2, 3 and true), so two of them swapped in
    // the map would be noticed.
    ASSERT_NE(track->keyframes->AddKeyframeWith(2, 3, true, 0, data), nullptr);
    EXPECT_EQ(Real("sequence_track_get_numkeyframes", {Obj(track)}), 1);
    const double map = Real("sequence_track_get_keyframe", {Obj(track), Num(0)});
    // A map id of 0 is valid and failure is -1, hence the comparison with 0. The lookups below
    // need a real map.
    ASSERT_GE(map, 0);
    EXPECT_EQ(MapReal(map, "key"), 2);
    EXPECT_EQ(MapReal(map, "length"), 3);
    EXPECT_EQ(MapReal(map, "stretch"), 1);
    EXPECT_EQ(MapReal(map, "disabled"), 0);
    for (const auto& [key, value] : c.numbers) EXPECT_EQ(MapReal(map, key), value) << key;
    for (const auto& [key, text] : c.texts) EXPECT_EQ(MapText(map, key), text) << key;
    // Four keys are common to every map. A text keyframe adds four numbers and one string, which
    // makes 9 entries, while a bool keyframe has 5.
    EXPECT_EQ(MapSize(map), static_cast<double>(4 + c.numbers.size() + c.texts.size()));
    EXPECT_EQ(Real("sequence_track_get_keyframe", {Obj(track), Num(1)}), -1) << "index equal to the count";
    EXPECT_EQ(Real("sequence_track_get_keyframe", {Obj(track), Num(-1)}), -1);
  }
}

TEST_F(SequenceBuiltinsTest, KeyframeEdgesGiveMinusOne) {
  // A sprite-frames track has keyframes but no map for any of them.
  SequenceTrack* frames = SequenceTrack_New(eSTT_SpriteFrames);
  frames->keyframes->AddKeyframeWith(0, 1, false, 0, SequenceKeyframeData_New(eSKK_SpriteFrames));
  // The count of 1 proves that index 0 is in range, so the -1 that follows is due to the track's
  // type and not to a missing keyframe.
  EXPECT_EQ(Real("sequence_track_get_numkeyframes", {Obj(frames)}), 1);
  EXPECT_EQ(Real("sequence_track_get_keyframe", {Obj(frames), Num(0)}), -1);

  // A keyframe without channels.
  SequenceTrack* bools = SequenceTrack_New(eSTT_Bool);
  // The store accepts a keyframe with an empty channel map. The built-in therefore has to cope
  // with finding no data in it, and it does so by giving no map.
  ASSERT_TRUE(bools->keyframes->AddKeyframe(0, 1, false, KeyframeChannelMap_New()));
  EXPECT_EQ(Real("sequence_track_get_keyframe", {Obj(bools), Num(0)}), -1);

  // A linked track counts and reads the keyframes of the track it is linked to.
  SequenceTrack* source = SequenceTrack_New(eSTT_Instance);
  auto* data = static_cast<SequenceInstanceKeyframeData*>(SequenceKeyframeData_New(eSKK_Instance));
  data->objectIndex = 2;
  source->keyframes->AddKeyframeWith(0, 1, false, 0, data);
  source->keyframes->AddKeyframeWith(5, 1, false, 0, SequenceKeyframeData_New(eSKK_Instance));
  SequenceTrack* linked = SequenceTrack_New(eSTT_Instance);
  // The link is by serial number and not by pointer. The linked track has no keyframes of its own,
  // so everything read through it below must come from the source.
  linked->LinkTo(source->serial);
  EXPECT_EQ(Real("sequence_track_get_numkeyframes", {Num(linked->serial)}), 2);
  const double map = Real("sequence_track_get_keyframe", {Num(linked->serial), Num(0)});
  ASSERT_GE(map, 0);
  EXPECT_EQ(MapReal(map, "object_index"), 2);
  EXPECT_EQ(Raised("sequence_track_get_keyframe", {Num(linked->serial)}),
            "sequence_track_get_keyframe() - wrong number of arguments");
}

TEST_F(SequenceBuiltinsTest, RealKeyframeCurveIndex) {
  AnimationCurve* global = AnimCurve_Create();  // slot 1 (the data file's curve is 0)
  ASSERT_EQ(global->index, 1);
  // A real track keeps its own list of curves, and a keyframe's curve number is checked against
  // either that list or the whole table, depending on the embedded flag.
  RealTrack* track = static_cast<RealTrack*>(SequenceTrack_New(eSTT_Real));
  AnimationCurve* owned = AnimCurve_Create();  // slot 2, owned by the track
  track->AddOwnedCurve(owned);
  struct Case {
    int32_t embedded, number;
    double want;
  };
  // With embedded 0 the number is a table slot: 1 is found, while 3 is beyond the three filled
  // slots and 99 far outside. With embedded 1 the curve must belong to the track: 2 is found, but
  // 1 gives -1 although that slot is filled, because the track does not own it.
  const Case cases[] = {{0, -1, -1}, {1, -1, -1}, {0, 1, 1}, {0, 3, -1}, {0, 99, -1},
                        {1, 2, 2},   {1, 1, -1}};
  float frame = 0;
  for (const Case& c : cases) {
    auto* data = static_cast<SequenceRealKeyframeData*>(SequenceKeyframeData_New(eSKK_Real));
    data->curve.embedded = c.embedded;
    data->curve.curveIndex = c.number;
    track->keyframes->AddKeyframeWith(frame, 1, false, 0, data);
    // The frame doubles as the keyframe's index. Keyframes are added at 0, 1, 2 and so on, so the
    // newest one is always at the position equal to its start.
    const double map = Real("sequence_track_get_keyframe", {Obj(track), Num(frame)});
    ASSERT_GE(map, 0);
    EXPECT_EQ(MapReal(map, "curve_index"), c.want) << c.embedded << " " << c.number;
    frame += 1;
  }
}

TEST_F(SequenceBuiltinsTest, ObjectsAreGatheredOnceAndSelfContainingSequencesEnd) {
  Sequence* outer = NewSequence();
  Sequence* inner = NewSequence();
  ASSERT_NE(inner, nullptr);
  // A sequence without tracks gives an empty array, unlike the -1 for a sequence that is not
  // found.
  EXPECT_EQ(Refs(Call("sequence_get_objects", {Obj(outer)})), (std::vector<std::pair<uint32_t, int32_t>>{}));

  // Covers a repeated object (3) and a value that names no object (-1). Object 1 is also named by
  // the inner sequence, so duplicates must be dropped across sequences too.
  outer->AppendTrack(TrackOf(&SequenceInstanceKeyframeData::objectIndex, {3, -1, 1, 3}));
  // The outer sequence names the inner one, which names the outer one and itself.
  outer->AppendTrack(TrackOf(&SequenceSequenceKeyframeData::sequence, {inner->index, 77}));
  inner->AppendTrack(TrackOf(&SequenceInstanceKeyframeData::objectIndex, {4, 1}));
  // Closes two loops, one through the outer sequence and one straight back to itself. Without a
  // record of the sequences already entered, the walk would never end.
  inner->AppendTrack(TrackOf(&SequenceSequenceKeyframeData::sequence, {outer->index, inner->index}));

  // The outer sequence's last track is taken first and leads into the inner one, which gives 4 and
  // 1. Back in the outer sequence, 3 is new, -1 is skipped, and 1 and the second 3 are already
  // present.
  const std::vector<std::pair<uint32_t, int32_t>> want = {{asset_test::kObjectTag, 4}, {asset_test::kObjectTag, 1},
                                                          {asset_test::kObjectTag, 3}};
  EXPECT_EQ(Refs(Call("sequence_get_objects", {Obj(outer)})), want) << "tracks from the last appended";
  EXPECT_EQ(Raised("sequence_get_objects", {}), "sequence_get_objects() - wrong number of arguments");
  EXPECT_EQ(Real("sequence_get_objects", {Str("nobody")}), -1);
}

TEST_F(SequenceBuiltinsTest, OverrideObjectNeedsASequenceInstance) {
  Sequence* s = NewSequence();
  // The first argument is a sequence and not a playing instance of one, so it is turned down even
  // though the struct itself is valid.
  EXPECT_EQ(Raised("sequence_instance_override_object", {Obj(s), Num(0), Num(100001)}),
            "sequence_instance_override_object() - specified sequence instance is not valid");
  EXPECT_EQ(Raised("sequence_instance_override_object", {Num(0), Num(0)}),
            "sequence_instance_override_object() - wrong number of arguments");
}

TEST_F(SequenceBuiltinsTest, ConstructorsBuildUnattachedObjectsOfTheirKind) {
  struct Case {
    const char* name;
    // A null handler means the constructor is called by its script name. The keyframe store's
    // constructor is called directly through this pointer instead.
    ASSET_HANDLER((*handler));
    int32_t object_kind;
    std::vector<int32_t> supported;
    const char* count_message;
    const char* unsupported;
  };
  // The kinds are not one unbroken range: 8 to 12 are absent. The track types differ again, as
  // they include 8 to 11 but not 15 or 16.
  const std::vector<int32_t> keyframe_kinds = {1, 2, 3, 4, 5, 6, 7, 13, 14, 15, 16, 17, 18};
  const Case cases[] = {
      {"sequence_track_new", nullptr, kObjectKind_SequenceTrack, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 17, 18},
       "sequencetrack_new() - requires a type parameter", "Unsupported track type"},
      {"sequence_keyframe_new", nullptr, kObjectKind_SequenceKeyframe, keyframe_kinds,
       "sequencekeyframe_new() - requires a type parameter", "Unsupported keyframe type"},
      {"sequence_keyframedata_new", nullptr, kObjectKind_SequenceKeyframeData, keyframe_kinds,
       "sequencekeyframedata_new() - requires a type parameter", "Unsupported keyframe type"},
      {"sequencekeyframestore_new", F_SequenceKeyframeStoreNew, kObjectKind_SequenceKeyframeStore, keyframe_kinds,
       "sequencekeyframestore_new() - requires a type parameter", "Unsupported keyframe store type"},
  };
  for (const Case& c : cases) {
    auto call = [&](std::vector<RValue> args) {
      if (c.handler == nullptr) return Call(c.name, std::move(args));
      RValue r;
      RValue_SetUndefined(&r);
      c.handler(&r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
      return r;
    };
    // The range reaches past both ends of every supported list, so the gaps and both outer edges
    // are tried as well as the valid types.
    for (int32_t type = -1; type <= 20; ++type) {
      const bool supported = std::find(c.supported.begin(), c.supported.end(), type) != c.supported.end();
      RValue made;
      // Starts as undefined so that a constructor which raises cannot leave a result from an
      // earlier round behind.
      RValue_SetUndefined(&made);
      const std::string raised = RaisedBy([&] { made = call({Num(type)}); });
      if (supported) {
        // Must stop the test on failure, because the next line follows the object pointer.
        ASSERT_EQ(made.kind, VALUE_OBJECT) << c.name << " " << type;
        EXPECT_EQ(made.pObj->m_objectKind, c.object_kind) << c.name << " " << type;
        EXPECT_EQ(raised, "");
      } else {
        EXPECT_EQ(raised, c.unsupported) << c.name << " " << type;
      }
    }
    EXPECT_EQ(RaisedBy([&] { call({}); }), c.count_message) << c.name;
  }
  const RValue track = Call("sequence_track_new", {Num(eSTT_Text)});
  ASSERT_EQ(track.kind, VALUE_OBJECT);
  // The type given to the constructor must be kept on the track, and no parent may be set until a
  // script attaches it.
  EXPECT_EQ(static_cast<SequenceTrack*>(track.pObj)->type, eSTT_Text);
  EXPECT_EQ(static_cast<SequenceTrack*>(track.pObj)->parent, nullptr);
}

}  // namespace
