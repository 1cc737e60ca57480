// Data files that gamekit writes with sequences (the SEQN chunk and a
// sprite's own sequence) load the whole track tree through the loader; a
// lying SEQN chunk fails the load with one message; binding at game
// preparation turns event functions and moments into method members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/run_flags.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "sequence/anim_curve.h"
#include "sequence/sequence_load.h"
#include "sequence/sequence_model.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "services/run_state.h"
#include "sprite/sprite.h"
#include "world/layer_ops.h"
#include "world/layer_records.h"
#include "world/layer_storage.h"
#include "world/room.h"
#include "world/room_table.h"
#include "sprite/sprite_table.h"
#include "value/rvalue.h"
#include "vm/code_load_state.h"

namespace sequence_test {
namespace {

using gamekit::SeqChannelDesc;
using gamekit::SeqKeyframeDesc;
using gamekit::SeqTrackDesc;
using gamekit::SequenceDesc;

// Sets just the channel number and the index; the other fields keep the description's defaults. It
// serves the track kinds whose value is a plain index or flag, such as Ch(0, 9) for a graphic or
// Ch(0, 256) for a bool.
SeqChannelDesc Ch(int32_t channel, int32_t index) {
  SeqChannelDesc c;
  c.channel = channel;
  c.index = index;
  return c;
}
// Stretch stands last so that it can default to 0. The channel list is taken by value and moved,
// so a caller may pass the same channel to several keyframes, as the position track does with x.
SeqKeyframeDesc Key(float frame, float length, std::vector<SeqChannelDesc> channels, int32_t stretch = 0) {
  SeqKeyframeDesc k;
  k.frame = frame;
  k.length = length;
  k.stretch = stretch;
  k.channels = std::move(channels);
  return k;
}
// Puts the two-letter prefix in front of the type, so callers pass the bare kind: "RealTrack" is
// written as "KZRealTrack". Tests that need a different or broken type name overwrite type_name
// afterwards.
SeqTrackDesc Track(const std::string& type, const std::string& name, std::vector<SeqKeyframeDesc> keys = {}) {
  SeqTrackDesc t;
  t.type_name = "KZ" + type;
  t.name = name;
  t.keyframes = std::move(keys);
  return t;
}
// One channel with two points: the first keeps its default position and value, the second sits at
// position 1 with value 2. The same curve is used as an owned and as an embedded one, and the load
// test relies on its single channel.
gamekit::AnimCurveDesc Curve() {
  gamekit::AnimCurveDesc curve;
  gamekit::CurveChannelDesc channel;
  channel.name = "c";
  gamekit::CurvePointDesc a, b;
  b.posx = 1;
  b.value = 2;
  channel.points = {a, b};
  curve.channels = {channel};
  return curve;
}

// Works on whole game images rather than on the model fixture: a test describes a game, builds its
// bytes and sends them through the real load path. The track registry has to be empty before a
// load, because the tests check serials counted from 0 and links name tracks by serial.
class SequenceLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    TrackRegistry_Reset();
    Run_Headless = true;
  }
  // The game data is released while the image it was loaded from still exists, since bytes_ is
  // destroyed after this runs. The engine and the track registry are reset after that.
  void TearDown() override {
    GameData_Free();
    Vesker_ResetEngine();
    TrackRegistry_Reset();
  }
  // Copies the image into the member first, so that the pointer handed to GameData_SetBlock stays
  // valid after the return. The next call replaces that buffer, so a test that loads repeatedly
  // frees the game data in between. Errors are reset so that the count covers this load alone.
  // Code_Load has to succeed before LoadGameData, which takes its base and size from the code load
  // state; a failure of either gives false.
  bool Load(const std::vector<uint8_t>& bytes) {
    bytes_ = bytes;
    GameLoad_ResetErrors();
    GameData_SetBlock(bytes_.data(), bytes_.size());
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }

  // A sequence with a track of every kind, a group with sub-tracks, owned
  // and embedded curves, tags and links, moments, messages and events.
  static SequenceDesc FullSequence() {
    // The load test addresses these tracks by their place in the list and by reading order, so
    // inserting or moving one shifts both the Nth indices and the serials it expects.
    SequenceDesc s;
    s.name = "seq_full";
    s.length = 100;
    s.loop_mode = 2;
    s.playback_speed = 30;
    s.playback_speed_type = 0;
    s.xorigin = 5;
    s.yorigin = -7;
    s.volume = 0.5f;
    SeqTrackDesc graphic = Track("GraphicTrack", "g", {Key(0, 10, {Ch(0, 0)})});
    // Pairs of a kind and a value. Kind 1 is given twice and kind 7 is one the loader keeps
    // nothing for, so four entries load as two tags. Kind 0, used by the linked track further
    // down, is a link whose value is the target's serial.
    graphic.tags = {{1, 0}, {1, 0}, {2, 0}, {7, 0}};
    SeqTrackDesc position = Track("RealTrack", "position");
    position.sub_type = 1;
    SeqChannelDesc x;
    x.channel = 0;
    x.value = 3.5f;
    // The two channels take their curves in different ways: x carries a whole curve inside the
    // keyframe, while y names one by index and carries none.
    x.embedded_curve = true;
    x.curve = Curve();
    SeqChannelDesc y;
    y.channel = 1;
    y.value = -1;
    y.curve_index = 4;
    position.keyframes = {Key(0, 1, {x, y}), Key(50, 1, {x}, 1)};
    position.owned_curves = {Curve()};
    SeqTrackDesc colour = Track("ColourTrack", "blend_multiply");
    SeqChannelDesc c;
    c.colour = 0x80FF0010u;
    colour.keyframes = {Key(0, 100, {c})};
    graphic.children = {position, colour};
    SeqTrackDesc text = Track("TextTrack", "t");
    SeqChannelDesc a, b;
    a.text = "hello";
    a.wrap = 1;
    a.alignment = 0x101;
    a.font = 2;
    // The second channel copies the first and differs in its number and in wrap, so the different
    // wrap results after loading come from the values 1 and 2 alone.
    b = a;
    b.channel = 1;
    b.wrap = 2;
    text.keyframes = {Key(5, 5, {a, b})};
    SeqTrackDesc audio = Track("AudioTrack", "a");
    SeqChannelDesc snd;
    snd.index = 3;
    snd.emitter = 1;
    snd.mode = 2;
    audio.keyframes = {Key(0, 20, {snd})};
    SeqTrackDesc str = Track("StringTrack", "s");
    SeqChannelDesc sv;
    sv.text = "word";
    SeqChannelDesc none;
    none.channel = 1;
    // Marks the text as absent, which is not the same as an empty string: after loading, hasValue
    // is false for this channel.
    none.has_text = false;
    str.keyframes = {Key(1, 1, {sv, none})};
    SeqTrackDesc boolean = Track("BoolTrack", "b", {Key(0, 1, {Ch(0, 256)}), Key(1, 1, {Ch(0, 1)})});
    SeqTrackDesc linked = Track("GraphicTrack", "linked", {Key(40, 5, {Ch(0, 9)})});
    linked.tags = {{0, 0}};  // serial 0 is the graphic track above
    SeqTrackDesc clip = Track("ClipMaskTrack", "clip");
    clip.children = {Track("ClipMask_Mask", "mask"), Track("ClipMask_Subject", "subject")};
    s.tracks = {graphic,
                text,
                audio,
                str,
                boolean,
                Track("InstanceTrack", "i", {Key(0, 1, {Ch(0, 1)})}),
                Track("ParticleTrack", "p", {Key(0, 1, {Ch(0, 2)})}),
                Track("SequenceTrack", "n", {Key(0, 1, {Ch(0, 0)})}),
                Track("SpriteFramesTrack", "f", {Key(0, 1, {Ch(0, 3)}, 1)}),
                Track("GroupTrack", "group"),
                clip,
                linked};
    s.tracks[4].type_name = "QQBoolTrack";  // the prefix is never compared
    SeqChannelDesc message;
    message.messages = {"one", "", "three"};
    // The frame lies 0.00005 short of the sequence length of 100 and the keyframe has a length of
    // 5, so loading has to change both numbers. The empty middle text has to keep its place
    // between the other two.
    SeqKeyframeDesc m = Key(99.99995f, 5, {message});
    s.messages = {m};
    SeqChannelDesc moment;
    moment.function = "main";
    moment.has_function = true;
    SeqChannelDesc missing;
    missing.function = "no_such_function";
    missing.has_function = true;
    // Deliberately not in ascending order: 99.9999, 99.9, 100 and 2 load as 2, 99.9 and 100. The
    // frame 99.9 is 0.1 away from the end and too far to snap, while 99.9999 is close enough.
    s.moments = {Key(99.9999f, 3, {moment}), Key(99.9f, 0, {missing}), Key(100, 0, {moment}), Key(2, 0, {})};
    // Pairs of an event id and a function name. Four of the five names are not empty, which gives
    // the count of 4, yet just the second entry has both a usable id and a function that exists,
    // so one function is stored.
    s.events = {{3, "no_such_function"}, {3, "main"}, {0, ""}, {5, "no_such_function"}, {-1, "main"}};
    return s;
  }
  // Three table slots: the full sequence at 0, an entry without a record at 1 and a sequence with
  // nothing but a name at 2. The middle one shows that later sequences keep their index.
  static gamekit::GameDesc Desc() {
    gamekit::GameDesc desc = gamekit::MinimalGameDesc();
    SequenceDesc empty;
    empty.empty_slot = true;
    SequenceDesc bare;
    bare.name = "seq_bare";
    desc.sequences = {FullSequence(), empty, bare};
    return desc;
  }
  std::vector<uint8_t> bytes_;
};

// Walks the top-level tracks from 0 and does not descend into sub-tracks, so the text track is
// number 1 although its serial is 3. Gives null when the list is shorter than asked.
SequenceTrack* Nth(Sequence* s, int n) {
  SequenceTrack* t = s->firstTrack;
  for (int i = 0; i < n && t != nullptr; ++i) t = t->next;
  return t;
}

// Finds the keyframe by its position in the store, not by its frame, and the channel by its
// number. The store comes from SequenceTrack_GetKeyframeStore, so a linked track yields the data
// of the track it links to. A missing keyframe or channel gives null, but the store itself is not
// checked, so the track must be of a kind that holds keyframes.
template <typename T>
T* DataAt(SequenceTrack* track, int32_t key, int32_t channel) {
  SequenceKeyframe* k = SequenceTrack_GetKeyframeStore(track)->Get(key);
  if (k == nullptr) return nullptr;
  auto* e = k->channels->Find(channel);
  return e != nullptr ? KeyframeData_As<T>(e->value) : nullptr;
}

TEST_F(SequenceLoadTest, TheWholeTrackTreeLoads) {
  const std::vector<uint8_t> file = gamekit::BuildGame(Desc()).bytes;
  ASSERT_TRUE(Load(file)) << GameLoad_LastError();
  // The loader was given bytes_ itself, so comparing it with the vector it was copied from reveals
  // a write into the image.
  EXPECT_EQ(std::memcmp(bytes_.data(), file.data(), file.size()), 0) << "the file image was written";
  ASSERT_EQ(Sequence_FilledCount(), 3);
  Sequence* s = Sequence_Get(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->name, "seq_full");
  EXPECT_EQ(s->fromDataFile, 1);
  EXPECT_EQ(s->loopMode, 2);
  EXPECT_EQ(s->playbackSpeed, 30.0f);
  EXPECT_EQ(s->playbackSpeedType, 0);
  EXPECT_EQ(s->xOrigin, 5.0f);
  EXPECT_EQ(s->yOrigin, -7.0f);
  EXPECT_EQ(s->volume, 0.5f);
  ASSERT_NE(Sequence_Get(1), nullptr) << "an empty entry keeps its slot";
  EXPECT_EQ(Sequence_Get(1)->firstTrack, nullptr);
  EXPECT_EQ(Sequence_Get(2)->name, "seq_bare");
  EXPECT_EQ(Sequence_Get(2)->momentKeyframes->GetCount(), 0);

  // Serials are consecutive in reading order, parent before sub-tracks.
  SequenceTrack* graphic = Nth(s, 0);
  ASSERT_NE(graphic, nullptr);
  EXPECT_EQ(graphic->serial, 0);
  EXPECT_EQ(graphic->firstChild->serial, 1);
  EXPECT_EQ(graphic->firstChild->next->serial, 2);
  EXPECT_EQ(Nth(s, 1)->serial, 3);
  // Twelve top-level tracks, two below the graphic track and two below the clip mask make 16; the
  // last one, the linked track, therefore has serial 15.
  EXPECT_EQ(TrackRegistry_Count(), 16);
  EXPECT_FALSE(graphic->IsVisible());
  EXPECT_FALSE(graphic->IsEnabled());
  EXPECT_EQ(graphic->tags->count, 2) << "two hidden tags give one, kind 7 none";
  EXPECT_EQ(graphic->firstChild->parent, graphic);

  auto* position = static_cast<RealTrack*>(graphic->firstChild);
  EXPECT_EQ(position->type, eSTT_Real);
  EXPECT_EQ(position->subType, 1);
  ASSERT_EQ(position->ownedCurves.size(), 1u);
  // Ownership differs by origin: a curve owned by the track is entered in the curve table, while
  // the one embedded in the keyframe below stays out of it and is reached through the channel
  // alone.
  EXPECT_TRUE(AnimCurve_IsInTable(position->ownedCurves[0]));
  auto* x = DataAt<SequenceRealKeyframeData>(position, 0, 0);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->value, 3.5f);
  EXPECT_EQ(x->curve.embedded, 1);
  ASSERT_NE(x->curve.curve, nullptr);
  EXPECT_FALSE(AnimCurve_IsInTable(x->curve.curve));
  EXPECT_EQ(x->curve.curve->channels.size(), 1u);
  auto* y = DataAt<SequenceRealKeyframeData>(position, 0, 1);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->curve.curveIndex, 4);
  // An index is kept as a plain number; loading leaves the pointer null for it.
  EXPECT_EQ(y->curve.curve, nullptr);
  EXPECT_EQ(position->keyframes->Get(1)->stretch, 1);
  auto* colour = DataAt<SequenceColourKeyframeData>(graphic->firstChild->next, 0, 0);
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->colour, 0x80FF0010u);

  auto* wrapped = DataAt<SequenceTextKeyframeData>(Nth(s, 1), 0, 0);
  auto* unwrapped = DataAt<SequenceTextKeyframeData>(Nth(s, 1), 0, 1);
  ASSERT_TRUE(wrapped != nullptr && unwrapped != nullptr);
  EXPECT_EQ(wrapped->text, "hello");
  EXPECT_TRUE(wrapped->wrap);
  EXPECT_FALSE(unwrapped->wrap) << "wrap only for exactly 1";
  EXPECT_EQ(wrapped->alignment, 0x101);
  EXPECT_EQ(wrapped->fontIndex, 2);
  auto* sound = DataAt<SequenceAudioKeyframeData>(Nth(s, 2), 0, 0);
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->soundIndex, 3);
  EXPECT_EQ(sound->emitterIndex, 1);
  EXPECT_EQ(sound->playbackMode, 2);
  EXPECT_EQ(DataAt<SequenceStringKeyframeData>(Nth(s, 3), 0, 0)->value, "word");
  EXPECT_FALSE(DataAt<SequenceStringKeyframeData>(Nth(s, 3), 0, 1)->hasValue);
  EXPECT_EQ(Nth(s, 4)->type, eSTT_Bool);
  EXPECT_FALSE(DataAt<SequenceBoolKeyframeData>(Nth(s, 4), 0, 0)->value) << "256: low byte 0";
  EXPECT_TRUE(DataAt<SequenceBoolKeyframeData>(Nth(s, 4), 1, 0)->value);
  EXPECT_EQ(DataAt<SequenceInstanceKeyframeData>(Nth(s, 5), 0, 0)->objectIndex, 1);
  EXPECT_EQ(DataAt<SequenceParticleKeyframeData>(Nth(s, 6), 0, 0)->particleSystemIndex, 2);
  EXPECT_EQ(DataAt<SequenceSequenceKeyframeData>(Nth(s, 7), 0, 0)->sequence, 0);
  EXPECT_EQ(DataAt<SequenceSpriteFramesKeyframeData>(Nth(s, 8), 0, 0)->imageIndex, 3);
  EXPECT_EQ(Nth(s, 9)->type, eSTT_Group);
  EXPECT_EQ(Nth(s, 9)->keyframes, nullptr);
  auto* clip = static_cast<ClipMaskTrack*>(Nth(s, 10));
  ASSERT_NE(clip->GetMask(), nullptr);
  ASSERT_NE(clip->GetSubject(), nullptr);

  // The linked track's keyframe went to the store at the end of its link.
  SequenceTrack* linked = Nth(s, 11);
  EXPECT_EQ(SequenceTrack_GetLinkedTrack(linked), graphic);
  EXPECT_EQ(linked->keyframes->GetCount(), 0);
  ASSERT_EQ(graphic->keyframes->GetCount(), 2);
  EXPECT_EQ(graphic->keyframes->Get(1)->frame, 40.0f);

  // Messages: the frame snapped to the length, the length 0, null texts "".
  ASSERT_EQ(s->messageEventKeyframes->GetCount(), 1);
  SequenceKeyframe* m = s->messageEventKeyframes->Get(0);
  EXPECT_EQ(m->frame, 100.0f);
  EXPECT_EQ(m->length, 0.0f);
  auto* texts = Keyframe_FirstChannelOf<SequenceMessageEventKeyframeData>(m);
  ASSERT_NE(texts, nullptr);
  EXPECT_EQ(texts->events, (std::vector<std::string>{"one", "", "three"}));
  // Moments: 99.9999 snaps to 100 and then equals the one at 100 (dropped);
  // 99.9 stays; a moment without channels still loads.
  ASSERT_EQ(s->momentKeyframes->GetCount(), 3);
  EXPECT_EQ(s->momentKeyframes->Get(0)->frame, 2.0f);
  EXPECT_EQ(s->momentKeyframes->Get(1)->frame, 99.9f);
  EXPECT_EQ(s->momentKeyframes->Get(2)->frame, 100.0f);
  EXPECT_EQ(s->momentKeyframes->Get(2)->length, 0.0f);
  // Events: the later resolvable entry for id 3 wins; the empty name is not
  // counted; -1 and unresolved names store nothing.
  EXPECT_EQ(s->eventFunctionCount, 4);
  EXPECT_EQ(s->eventFunctions.count, 1);
  ASSERT_NE(s->eventFunctions.Find(3), nullptr);
}

// Load copies the untouched file in each round, so a difference could come only from state that
// outlived the reset. Each round records five floats, three moment frames and the message's frame
// and length, and they are compared exactly because snapping has to give the same bits both times.
TEST_F(SequenceLoadTest, ReadingTheSameFileTwiceGivesTheSameSequences) {
  const std::vector<uint8_t> file = gamekit::BuildGame(Desc()).bytes;
  std::vector<float> frames[2];
  for (auto& f : frames) {
    ASSERT_TRUE(Load(file)) << GameLoad_LastError();
    Sequence* s = Sequence_Get(0);
    for (int32_t i = 0; i < s->momentKeyframes->GetCount(); ++i) f.push_back(s->momentKeyframes->Get(i)->frame);
    f.push_back(s->messageEventKeyframes->Get(0)->frame);
    f.push_back(s->messageEventKeyframes->Get(0)->length);
    GameData_Free();
    Vesker_ResetEngine();
    TrackRegistry_Reset();
  }
  EXPECT_EQ(frames[0], frames[1]);
}

// Loading by itself just stores the names and functions; Sequence_PrepareAll creates the members
// checked here. Calling it needs a successful load, since "main" has to resolve to loaded code.
TEST_F(SequenceLoadTest, BindingMakesEventAndMomentMembers) {
  ASSERT_TRUE(Load(gamekit::BuildGame(Desc()).bytes)) << GameLoad_LastError();
  ASSERT_TRUE(Sequence_PrepareAll());
  Sequence* s = Sequence_Get(0);
  RValue* step = s->GetMemberSlot("event_step");
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(RValue_GetKind(step), VALUE_OBJECT);
  RValue* create = s->GetMemberSlot("event_create");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(RValue_GetKind(create), VALUE_REAL) << "no entry: the default stays";
  // Gives the data of the keyframe's first channel, or null for a keyframe without channels, as
  // the moment at frame 2 is.
  auto member = [&](int32_t k) {
    auto* d = Keyframe_FirstChannelOf<SequenceMomentKeyframeData>(s->momentKeyframes->Get(k));
    return d;
  };
  EXPECT_EQ(member(0), nullptr) << "no channel: passed over";
  for (int32_t k = 1; k < 3; ++k) {
    SequenceMomentKeyframeData* d = member(k);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->hasEventName) << "the name is freed";
    RValue* event = d->GetMemberSlot("event");
    ASSERT_NE(event, nullptr);
    // Moment 1 is the one at 99.9 whose function does not exist, so its member keeps the real
    // default; moment 2 at 100 names "main" and gets an object. Both have lost their name, whether
    // it resolved or not.
    EXPECT_EQ(RValue_GetKind(event), k == 1 ? VALUE_REAL : VALUE_OBJECT) << k;
  }
}

TEST_F(SequenceLoadTest, ASpritesOwnSequenceIsReadAndGivesTheOrigin) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc();
  desc.header.major_version = 2;
  gamekit::SpriteDesc sprite;
  sprite.name = "spr_seq";
  sprite.width = sprite.height = 4;
  sprite.version = 2;
  SequenceDesc own;
  own.name = "spr_seq";
  own.xorigin = 3;
  own.yorigin = 2;
  own.playback_speed = 15;
  own.playback_speed_type = 0;
  own.tracks = {Track("SpriteFramesTrack", "frames", {Key(0, 1, {Ch(0, 0)}, 1)})};
  sprite.own_sequence = {own};
  desc.sprites = {sprite};
  // A sequence in the ordinary table, present so that the numbering across both sources can be
  // checked: the sprite's single track takes serial 0 and this one follows with 1.
  SequenceDesc table;
  table.tracks = {Track("RealTrack", "r")};
  desc.sequences = {table};
  ASSERT_TRUE(Load(gamekit::BuildGame(desc).bytes)) << GameLoad_LastError();
  CSprite* s = Sprite_Get(0);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->sequence, nullptr);
  // The description gives the sprite no origin of its own, so 3 and 2 can only have come from its
  // sequence.
  EXPECT_EQ(s->xoffset, 3);
  EXPECT_EQ(s->yoffset, 2);
  EXPECT_EQ(s->sequence->firstTrack->serial, 0) << "the sprite's tracks come first";
  EXPECT_EQ(Sequence_Get(0)->firstTrack->serial, 1);
  EXPECT_FALSE(s->sequence->inTable);
}

// Corrupt records: each fails the load with one SEQN message.
TEST_F(SequenceLoadTest, CorruptSequencesFailWithOneMessage) {
  // A case edits a description that is otherwise sound, before it is built, so the edit is the one
  // reason for the load to fail.
  struct Case {
    const char* what;
    std::function<void(gamekit::GameDesc*)> change;
  };
  const std::vector<Case> cases = {
      {"an unknown type name", [](gamekit::GameDesc* d) { d->sequences[0].tracks[0].type_name = "KZNoTrack"; }},
      {"a type name of one letter", [](gamekit::GameDesc* d) { d->sequences[0].tracks[0].type_name = "K"; }},
      {"a link to a missing serial", [](gamekit::GameDesc* d) { d->sequences[0].tracks[0].tags = {{0, 40}}; }},
      {"a link to itself", [](gamekit::GameDesc* d) { d->sequences[0].tracks[0].tags = {{0, 0}}; }},
      {"a link to a track of another kind",
       [](gamekit::GameDesc* d) {
         // This track is read second and gets serial 1; its link to serial 0 reaches the graphic
         // track, which exists but is of a different kind.
         SeqTrackDesc real = Track("RealTrack", "r");
         real.tags = {{0, 0}};
         real.keyframes = {Key(0, 1, {})};
         d->sequences[0].tracks.push_back(real);
       }},
      {"an unknown owned resource",
       [](gamekit::GameDesc* d) {
         // The curve added here is well formed. The damage is done later, in the built bytes,
         // because the description has no field for the type of an owned resource.
         d->sequences[0].tracks[0].owned_curves = {Curve()};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gamekit::GameDesc desc = gamekit::MinimalGameDesc();
    SequenceDesc s;
    s.tracks = {Track("GraphicTrack", "g", {Key(0, 1, {Ch(0, 0)})})};
    desc.sequences = {s};
    c.change(&desc);
    std::vector<uint8_t> file = gamekit::BuildGame(desc).bytes;
    // The case is recognised by its label, so the text here and in the table must change together;
    // otherwise the bytes stay unpatched and the file holds an ordinary curve.
    if (std::string(c.what) == "an unknown owned resource") {
      // The resource's type reference names the track's own name instead.
      const std::string from = "KZAnimCurve";
      // Overwrites the third letter of the first match, turning "KZAnimCurve" into "KZXnimCurve".
      // The length stays the same, so no offset in the file moves.
      const auto found = std::search(file.begin(), file.end(), from.begin(), from.end());
      ASSERT_NE(found, file.end());
      *(found + 2) = 'X';
    }
    EXPECT_FALSE(Load(file));
    EXPECT_EQ(GameLoad_ErrorCount(), 1) << GameLoad_LastError();
    // Searching backwards from position 0 can match only at the very start, so this demands that
    // the message begins with the chunk name.
    EXPECT_EQ(std::string(GameLoad_LastError()).rfind("SEQN: ", 0), 0u) << GameLoad_LastError();
    // TearDown runs once after the whole loop, so the state is cleared here between cases. Without
    // an empty registry the next graphic track would not get serial 0, on which the link cases
    // depend.
    GameData_Free();
    Vesker_ResetEngine();
    TrackRegistry_Reset();
  }
}

// Lying counts and offsets, and a chunk cut short.
TEST_F(SequenceLoadTest, LyingCountsAndOffsetsFailWithOneMessage) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc();
  SequenceDesc s;
  s.tracks = {Track("GraphicTrack", "g", {Key(0, 1, {Ch(0, 0)})})};
  desc.sequences = {s};
  const gamekit::BuiltGame built = gamekit::BuildGame(desc);
  const gamekit::ChunkSpan* seqn = built.Chunk("SEQN");
  ASSERT_NE(seqn, nullptr);
  // The chunk's data holds the sequence count at 4 and the first record's offset at 8. That offset
  // counts from the start of the file, which is why it can index the bytes directly.
  const uint32_t record = gamekit::GetU32(built.bytes, seqn->data_offset + 8);
  // The message count is at 32 and the track count at 36, so the first track begins at 40. These
  // positions fit this description, with one track and no messages, and need checking when it
  // changes.
  const uint32_t track = record + 40;  // past the header and the two counts
  struct Case {
    const char* what;
    uint32_t at;
    uint32_t value;
  };
  // Each case overwrites one 32-bit value at a file offset in a fresh copy of the sound image. In
  // the last one the record starts 8 bytes before the end of the chunk, too few for the 40 bytes
  // up to the first track.
  const Case cases[] = {
      {"a sequence count past the chunk", seqn->data_offset + 4, 1000000},
      {"a record offset past the chunk", seqn->data_offset + 8, seqn->End() + 16},
      {"a message count past the chunk", record + 32, 0x7FFFFFF},
      {"a track count past the chunk", record + 36, 5000},
      {"a sub-track count past the chunk", track + 28, 1000},
      {"a tag count past the chunk", track + 20, 0x40000000},
      {"a channel count past the chunk", track + 52, 900000},
      {"a keyframe count past the chunk", track + 32, 900000},
      {"a name past the file", record, 0xFFFFFF00u},
      {"a record running past the chunk", seqn->data_offset + 8, seqn->End() - 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = built.bytes;
    gamekit::SetU32(file, c.at, c.value);
    EXPECT_FALSE(Load(file));
    EXPECT_EQ(GameLoad_ErrorCount(), 1) << GameLoad_LastError();
    // Looser than the check for corrupt records: the chunk name may stand anywhere in the message.
    EXPECT_NE(std::string(GameLoad_LastError()).find("SEQN"), std::string::npos) << GameLoad_LastError();
    GameData_Free();
    Vesker_ResetEngine();
    TrackRegistry_Reset();
  }
}

// The loader fuzz target's seed of sequences is a game that loads.
TEST_F(SequenceLoadTest, TheFuzzSeedLoads) {
  // The game is read from the seed directory, found relative to the test sources. The counts and
  // names below describe that seed, so editing it means updating them too.
  const gamekit::GameDesc desc =
      gamekit::LoadGameDescription(std::string(ENGINE_TEST_SOURCE_DIR) + "/../fuzz/seeds/sequences");
  ASSERT_TRUE(Load(gamekit::BuildGame(desc).bytes)) << GameLoad_LastError();
  EXPECT_EQ(Sequence_FilledCount(), 2);
  Sequence* all = Sequence_FindByName("seq_all");
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->messageEventKeyframes->GetCount(), 2);
  EXPECT_EQ(all->momentKeyframes->GetCount(), 2);
  ASSERT_NE(Sprite_Get(0)->sequence, nullptr);
  EXPECT_EQ(Sprite_Get(0)->xoffset, 4);
}

// A format-3 room's sequence list becomes a layer "Sequence" with one
// element per id that names a sequence.
TEST_F(SequenceLoadTest, ARoomsSequenceListGetsALayerOfItsOwn) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc();
  desc.header.major_version = 2;
  SequenceDesc a, b;
  a.name = "a";
  b.name = "b";
  desc.sequences = {a, b};
  desc.rooms[0].format_version = 3;
  gamekit::RoomLayerDesc deep;
  deep.name = "deep";
  deep.id = 7;
  deep.depth = 100;
  // Copied from the deep layer, then given its own name, id and depth. The ids 3 and 7 and the
  // depths -100 and 100 leave depth 0 between the two layers.
  gamekit::RoomLayerDesc shallow = deep;
  shallow.name = "shallow";
  shallow.id = 3;
  shallow.depth = -100;
  desc.rooms[0].layers = {shallow, deep};
  // Three ids for two sequences: 1 and 0 exist and 5 does not, so two elements are expected.
  desc.rooms[0].sequence_list = {1, 5, 0};
  ASSERT_TRUE(Load(gamekit::BuildGame(desc).bytes)) << GameLoad_LastError();
  CRoom* room = Room_Get(0);
  ASSERT_NE(room, nullptr);
  CLayer* layer = Layer_FindByName(room, "Sequence");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->m_depth, 0);
  // The new layer's id has to lie above the highest id already used in the room, here 7, so that
  // it cannot collide with a layer from the file.
  EXPECT_GT(layer->m_id, 7);
  EXPECT_EQ(layer->m_elements.count, 2) << "id 5 names no sequence";
  std::vector<int32_t> ids;
  for (CLayerElement* e = layer->m_elements.first; e != nullptr; e = e->m_next) {
    // Has to stop the test on a wrong type, because the cast on the next line is unchecked.
    ASSERT_EQ(e->m_type, eLayerElementType_Sequence);
    ids.push_back(static_cast<CLayerSequenceElement*>(e)->m_sequenceIndex);
  }
  // Sorted before comparing, so the test does not depend on the order in which the elements were
  // added.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1}));
  // Between the shallow and the deep layer.
  int32_t order = 0, at = -1;
  // Counts positions along the room's layer list: shallow is 0, the new layer 1 and deep 2. The
  // result stays -1 if the layer is not in the list.
  for (CLayer* l = Room_Layers(room)->layers.first; l != nullptr; l = l->m_next, ++order) {
    if (l == layer) at = order;
  }
  EXPECT_EQ(at, 1);
}

}  // namespace
}  // namespace sequence_test
