// The script-visible properties of sequences, tracks, keyframes, keyframe
// data, sequence instances and evaluated nodes, read and written through
// their classes' property objects: conversions, clamps, console lines,
// runtime errors, list writes (and the acyclic track lists), arrays whose
// elements' valueOf changes them while they are written, and the collection
// of a destroyed sequence instance.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "layer/layer_builtins.h"
#include "sequence/anim_curve.h"
#include "sequence/sequence_events.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_playback.h"
#include "sequence_builtin_fixture.h"
#include "support/struct_values.h"
#include "value/class_binding.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/method.h"
#include "value/object_table.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "world/room.h"

namespace {

using asset_test::Num;
using sequence_builtin_test::Obj;

// Takes its values by copy, so a test can pass the same list again. As in a plain script array,
// index i holds values[i]; an empty list gives an empty array.
RValue Arr(std::vector<RValue> values) {
  RValue a;
  RValue_SetArray(&a, Array_Create());
  for (size_t i = values.size(); i-- > 0;) Array_SetElement(&a, &values[i], nullptr, static_cast<int32_t>(i));
  return a;
}

// Get and Set go the way the running code does when it has no shorter path: look the name up on
// the object, then let the property found there read or write with the object and an index. Of
// wraps such a step to catch what it raised or printed.
class SequenceStructsTest : public sequence_builtin_test::SequenceBuiltinGameTest {
 protected:
  // A read; a string result is released with the fixture.
  RValue Get(CScriptObject* obj, const char* name, int32_t index = ARRAY_INDEX_NONE) {
    // raw receives what the name stands for, which for a class property is the property object and
    // not its value. RValue_AssignWithGetter then turns it into the value in out, for the given
    // index or, with ARRAY_INDEX_NONE, as a whole.
    RValue raw;
    RValue_SetUnset(&raw);
    JS_GetProperty(obj, &raw, name);
    RValue out;
    RValue_SetUndefined(&out);
    RValue_AssignWithGetter(&out, &raw, obj, index);
    // Strings are the one kind kept for a later release, so a test can use the returned text
    // without freeing it.
    if (out.kind == VALUE_STRING) owned_.push_back(out);
    return out;
  }
  static void Set(CScriptObject* obj, const char* name, RValue value, int32_t index = ARRAY_INDEX_NONE) {
    // The same lookup as in Get. The write is then made on the property in raw with obj as its
    // owner, so clamps, refusals and messages come from the property's own setter.
    RValue raw;
    RValue_SetUnset(&raw);
    JS_GetProperty(obj, &raw, name);
    RValue_AssignWithSetter(&raw, &value, obj, index);
  }
  // The error a read or write raised, or the console lines it wrote.
  std::string Of(const std::function<void()>& f) { return RaisedBy(f); }
  // Accepts real and int32 results. Another kind is reported with the property's name, and the NaN
  // returned makes an EXPECT_EQ on the number fail as well.
  double Number(CScriptObject* obj, const char* name, int32_t index = ARRAY_INDEX_NONE) {
    const RValue v = Get(obj, name, index);
    if (v.kind == VALUE_REAL) return v.val;
    if (v.kind == VALUE_INT32) return v.v32;
    ADD_FAILURE() << name << " read as kind " << v.kind;
    return NAN;
  }
  // A value that is not an array gives an empty list, so a test that expects an empty array must
  // check the kind too if the difference matters.
  static std::vector<CScriptObject*> Objects(const RValue& v) {
    std::vector<CScriptObject*> out;
    if (v.kind != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < v.pRefArray->length; ++i) out.push_back(v.pRefArray->pElements[i].pObj);
    return out;
  }
  // Reads val from the elements without looking at their kind, so it suits arrays of reals.
  static std::vector<double> Numbers(const RValue& v) {
    std::vector<double> out;
    if (v.kind != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < v.pRefArray->length; ++i) out.push_back(v.pRefArray->pElements[i].val);
    return out;
  }
};

// The rows pair objects with their class name, prototype name and kind number. The four track rows
// all have kind 10 although their class names differ, so the kind alone does not tell track types
// apart, and a graphic and a group track even share one prototype.
TEST_F(SequenceStructsTest, ClassesShareOnePrototypeWithTheirProperties) {
  Sequence* a = Sequence_Create();
  Sequence* b = Sequence_Create();
  SequenceInstance* i = SequenceInstance_Create();
  SequenceInstance* j = SequenceInstance_Create();
  auto* n = new SequenceEvalNode();
  struct Case {
    CScriptObject* obj;
    // A second object that must have the very same prototype pointer; nullptr where the row checks
    // names and kind alone.
    CScriptObject* other;
    const char* cls;
    const char* proto;
    int32_t kind;
  };
  const Case cases[] = {
      {a, b, "Sequence", "SequencePrototype", 8},
      {i, j, "SequenceInstance", "SequenceInstancePrototype", 9},
      {n, nullptr, "SequenceEvalNode", "SequenceEvalNodePrototype", 18},
      {SequenceTrack_New(eSTT_Real), SequenceTrack_New(eSTT_Real), "SequenceRealTrack", "SequenceRealTrackPrototype",
       10},
      {SequenceTrack_New(eSTT_Colour), nullptr, "SequenceColourTrack", "SequenceColourPrototype", 10},
      {SequenceTrack_New(eSTT_ClipMask), nullptr, "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype", 10},
      {SequenceTrack_New(eSTT_Graphic), SequenceTrack_New(eSTT_Group), "SequenceTrack", "SequenceTrackPrototype", 10},
      {SequenceKeyframe_New(eSKK_Real), nullptr, "SequenceKeyframe", "SequenceKeyframePrototype", 15},
      {SequenceKeyframeData_New(eSKK_Text), nullptr, "SequenceTextKeyframeData", "SequenceTextKeyframeDataPrototype",
       16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    EXPECT_STREQ(c.obj->m_className, c.cls);
    // The prototype is read on the next line, so a missing one has to end the test here.
    ASSERT_NE(c.obj->m_prototype, nullptr);
    EXPECT_STREQ(c.obj->m_prototype->m_className, c.proto);
    EXPECT_EQ(c.obj->m_objectKind, c.kind);
    if (c.other != nullptr) {
      EXPECT_EQ(c.obj->m_prototype, c.other->m_prototype);
    }
  }
  // Defaults of fresh objects: an instance plays forwards, and a node has scale 1, so its matrix
  // starts without scaling.
  EXPECT_EQ(Number(i, "headDirection"), 1.0);
  EXPECT_EQ(Number(n, "scalex"), 1.0);
  // A store's own member reads its keyframes.
  EXPECT_TRUE(Objects(Get(a->momentKeyframes, "keyframes")).empty());
  // Objects also gives an empty list for something that is not an array, so the kind is checked
  // separately.
  EXPECT_EQ(Get(a->momentKeyframes, "keyframes").kind, VALUE_ARRAY);
}

// Modes out of range are refused with a console line and leave the old value, while lengths and
// volumes below 0 are raised to 0. Neither kind of write stops the running code.
TEST_F(SequenceStructsTest, SequenceFieldsClampAndReportOutOfRangeModes) {
  Sequence* s = Sequence_Create();
  s->loopMode = eSeqLoop_Loop;
  EXPECT_EQ(Of([&] { Set(s, "loopmode", Num(3)); }),
            "Trying to set loopmode property of sequence to out-of-bounds value 3.000000");
  EXPECT_EQ(Of([&] { Set(s, "loopmode", Num(-1)); }),
            "Trying to set loopmode property of sequence to out-of-bounds value -1.000000");
  // Checked on the field after both refusals, so neither 3 nor -1 was stored or clamped to a
  // neighbouring mode.
  EXPECT_EQ(s->loopMode, eSeqLoop_Loop);
  // 2 is the highest loop mode taken, one below the refused 3. For playbackSpeedType 2 is already
  // out of range.
  Set(s, "loopmode", Num(2));
  EXPECT_EQ(Number(s, "loopmode"), 2);
  EXPECT_EQ(Of([&] { Set(s, "playbackSpeedType", Num(2)); }),
            "Trying to set playbackSpeedType property of sequence to out-of-bounds value 2.000000");
  struct Case {
    const char* name;
    double write, read;
  };
  // Volume has a floor but no cap at 1, since 3 comes back as 3. The origins have no floor, since
  // -4 comes back as -4.
  const Case cases[] = {
      {"length", -1, 0}, {"length", 60.5, 60.5}, {"volume", -2, 0}, {"volume", 3, 3},
      {"playbackSpeed", 12, 12}, {"xorigin", -4, -4}, {"yorigin", 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set(s, c.name, Num(c.write));
    EXPECT_EQ(Number(s, c.name), c.read);
  }
  EXPECT_EQ(Of([&] { Get(s, "length", 0); }), "trying to index a property which is not an array");
  EXPECT_EQ(Of([&] { Set(s, "name", Str("x"), 0); }), "trying to index a property which is not an array");
  Set(s, "name", Str("intro"));
  EXPECT_EQ(Text(Get(s, "name")), "intro");
  // The lookup by name sees the name just written, so renaming a sequence through its property is
  // enough for it to be found.
  EXPECT_EQ(Sequence_FindByName("intro"), s);
}

// Follows three tracks through several owners. A track has one parent and one place in a list, so
// giving it to a new owner has to take it out of the old one, and a write that would close a ring
// must be refused before anything moves.
TEST_F(SequenceStructsTest, TrackListsReadBackAndStayAcyclic) {
  Sequence* s = Sequence_Create();
  SequenceTrack* a = SequenceTrack_New(eSTT_Group);
  SequenceTrack* b = SequenceTrack_New(eSTT_Group);
  SequenceTrack* c = SequenceTrack_New(eSTT_Group);
  Set(s, "tracks", Arr({Obj(a), Obj(b), Obj(c)}));
  EXPECT_EQ(Objects(Get(s, "tracks")), (std::vector<CScriptObject*>{c, b, a})) << "a sequence reads back reversed";
  // The index counts in the same reversed order as the whole read, so element 0 is c, the last one
  // written.
  EXPECT_EQ(Get(s, "tracks", 0).pObj, c);
  EXPECT_EQ(Of([&] { Get(s, "tracks", 3); }), "trying to access index 3 from an array with 3 elements");

  SequenceTrack* parent = SequenceTrack_New(eSTT_Group);
  // Replaces the whole list with one track. The old members must lose their links to neighbours,
  // or a later list they join would still lead into this one.
  Set(s, "tracks", Arr({Obj(parent)}));
  EXPECT_EQ(a->prev, nullptr) << "the old members leave the list";
  // Four entries, a named first and last. The repeat is skipped, leaving a, b, c in the order of
  // first mention.
  Set(parent, "tracks", Arr({Obj(a), Obj(b), Obj(c), Obj(a)}));
  EXPECT_EQ(Objects(Get(parent, "tracks")), (std::vector<CScriptObject*>{a, b, c})) << "a track named twice once";
  for (SequenceTrack* t : {a, b, c}) EXPECT_EQ(t->parent, parent);

  // Moving b under a takes it out of parent's list.
  Set(a, "tracks", Arr({Obj(b)}));
  EXPECT_EQ(Objects(Get(parent, "tracks")), (std::vector<CScriptObject*>{a, c}));
  EXPECT_EQ(b->parent, a);
  // A track under itself or under its own descendant: refused, nothing changes.
  EXPECT_EQ(Of([&] { Set(b, "tracks", Arr({Obj(parent)})); }),
            "Entry 0 in array passed to tracks property is the track itself or one of its parents");
  EXPECT_EQ(Of([&] { Set(a, "tracks", Arr({Obj(a)})); }),
            "Entry 0 in array passed to tracks property is the track itself or one of its parents");
  // After both refusals a still holds b alone, so a refused write neither clears the old list nor
  // adds to it.
  EXPECT_EQ(Objects(Get(a, "tracks")), (std::vector<CScriptObject*>{b}));
  // Entries are checked for being tracks, and the message names the entry by its index from 0.
  EXPECT_EQ(Of([&] { Set(a, "tracks", Arr({Num(1)})); }), "Entry 0 in array passed to tracks property is not a track");
  // Track lists are written whole or not at all. An index is refused even though the array passed
  // is a valid one.
  EXPECT_EQ(Of([&] { Set(a, "tracks", Arr({}), 0); }),
            "Can't currently set an individual element of the tracks property");
  Set(a, "tracks", Num(5));  // not an array: ignored
  EXPECT_EQ(Objects(Get(a, "tracks")), (std::vector<CScriptObject*>{b}));
  EXPECT_EQ(Of([&] { Set(a, "type", Num(3)); }), "Unable to set property");

  // visible and enabled through the tag map.
  EXPECT_EQ(Number(b, "visible"), 1);
  Set(b, "visible", Num(0));
  // Hidden twice in a row: the second write must not add a second tag, or one write of 1 would not
  // bring the track back.
  Set(b, "visible", Num(0));
  EXPECT_EQ(Number(b, "visible"), 0);
  Set(b, "visible", Num(1));
  EXPECT_EQ(Number(b, "visible"), 1);
  ASSERT_NE(b->tags, nullptr);
  EXPECT_EQ(b->tags->count, 0u) << "written true after false leaves an empty tag map";
  Set(c, "enabled", Num(1));
  EXPECT_EQ(c->tags, nullptr) << "already enabled: no tag map";

  // Names resolve the parameter kind.
  SequenceTrack* real = SequenceTrack_New(eSTT_Real);
  // Setting the name looks up which parameter the track drives; "rotation" gives the sub type 8
  // without subType being written.
  Set(real, "name", Str("rotation"));
  EXPECT_EQ(Number(real, "subType"), 8);
  EXPECT_EQ(Of([&] { Set(real, "interpolation", Num(2)); }),
            "Trying to set interpolation property of track to out-of-bounds value 2.000000");
  Set(real, "interpolation", Num(1));
  EXPECT_EQ(Number(real, "interpolation"), 1);
  Set(real, "traits", Num(5));
  // Written as a real but read back as an int32, so code that looks at val alone would miss it.
  EXPECT_EQ(Get(real, "traits").kind, VALUE_INT32);
}

// Three kinds of list a script can write: a track's keyframes, which keep the array's order; a
// keyframe's channels, which read back sorted; and the mask and subject of a clip mask, which are
// children picked out by track kind.
TEST_F(SequenceStructsTest, KeyframeArraysChannelsAndClipMasks) {
  SequenceTrack* group = SequenceTrack_New(eSTT_Group);
  // A group track holds no keyframes of its own, so a read gives -1 and not an empty array, and a
  // write raises an error whatever the value.
  EXPECT_EQ(Number(group, "keyframes"), -1);
  EXPECT_EQ(Of([&] { Set(group, "keyframes", Num(1)); }), "Track data is corrupted");

  SequenceTrack* target = SequenceTrack_New(eSTT_Graphic);
  SequenceTrack* linked = SequenceTrack_New(eSTT_Graphic);
  linked->LinkTo(target->serial);
  SequenceKeyframe* k1 = SequenceKeyframe_New(eSKK_Graphic);
  SequenceKeyframe* k2 = SequenceKeyframe_New(eSKK_Graphic);
  // The frames run 10 then 2, so an order kept as written can be told from an order sorted by
  // frame.
  k1->frame = 10;
  k2->frame = 2;
  // Written on the linked track but stored in the target, which is why the read on the next line
  // asks the target.
  Set(linked, "keyframes", Arr({Obj(k1), Obj(k2)}));
  EXPECT_EQ(Objects(Get(target, "keyframes")), (std::vector<CScriptObject*>{k1, k2}))
      << "written through the link, in the array's order";
  EXPECT_EQ(Number(linked, "linked"), 1);
  EXPECT_EQ(Get(linked, "linkedTrack").pObj, target);
  // One valid keyframe and one number: a single bad entry is enough to raise the error.
  EXPECT_EQ(Of([&] { Set(target, "keyframes", Arr({Obj(k1), Num(2)})); }),
            "Invalid value found in keyframe array passed to keyframes property");
  Set(target, "keyframes", Arr({}));
  EXPECT_TRUE(Objects(Get(target, "keyframes")).empty());

  // channels: whole sorted by channel, by index in slot order.
  SequenceKeyframe* k = SequenceKeyframe_New(eSKK_Real);
  // Kept beyond the write so that datas[1], the data of channel 1, can be written again further
  // down.
  std::vector<RValue> datas;
  for (int32_t ch : {5, 1, 3}) {
    SequenceKeyframeData* d = SequenceKeyframeData_New(eSKK_Real);
    Set(d, "channel", Num(ch));
    datas.push_back(Obj(d));
  }
  Set(k, "channels", Arr(datas));
  std::vector<int32_t> order;
  for (CScriptObject* d : Objects(Get(k, "channels"))) order.push_back(static_cast<SequenceKeyframeData*>(d)->channel);
  EXPECT_EQ(order, (std::vector<int32_t>{1, 3, 5}));
  // An indexed read gives the first used slot, so it is compared with Keyframe_FirstChannel and
  // not with the data of the lowest channel.
  EXPECT_EQ(Get(k, "channels", 0).pObj, Keyframe_FirstChannel(k));
  SequenceKeyframeData* again = SequenceKeyframeData_New(eSKK_Real);
  Set(again, "channel", Num(1));
  // Both entries are on channel 1, so the second replaces the first, and the channels 5 and 3 of
  // the earlier write are gone too.
  Set(k, "channels", Arr({datas[1], Obj(again)}));
  EXPECT_EQ(Objects(Get(k, "channels")), (std::vector<CScriptObject*>{again})) << "the later of one channel";
  EXPECT_EQ(Of([&] { Set(k, "channels", Arr({Num(1)})); }),
            "Entry 0 in array passed to channels property is not an keyframe channel");
  Set(k, "frame", Num(4.5));
  Set(k, "stretch", Num(1));
  EXPECT_EQ(Number(k, "frame"), 4.5);
  EXPECT_EQ(Number(k, "stretch"), 1);

  // Clip masks: mask and subject by kind.
  SequenceTrack* clip = SequenceTrack_New(eSTT_ClipMask);
  SequenceTrack* mask = SequenceTrack_New(eSTT_ClipMask_Mask);
  // Without a child of the mask kind the property reads -1. Writing a mask makes the track a child
  // of the clip.
  EXPECT_EQ(Number(clip, "mask"), -1);
  Set(clip, "mask", Obj(mask));
  EXPECT_EQ(Get(clip, "mask").pObj, mask);
  // The subject has to be a track of the subject kind. The same track that was taken as mask is
  // refused here.
  EXPECT_EQ(Of([&] { Set(clip, "subject", Obj(mask)); }), "Attempting to set subject track to an invalid value");
}

// A clip mask whose tracks hold two masks (the tracks property takes any
// track) given its other one as mask: the old mask leaves the list and the
// new one takes its place, the list staying one chain both ways.
TEST_F(SequenceStructsTest, AClipMaskGivenAnotherOfItsChildrenAsMaskKeepsOneChain) {
  // The same steps are run for both properties, with children of the matching kind, since both
  // replace one child in a shared list.
  const int32_t kinds[] = {eSTT_ClipMask_Mask, eSTT_ClipMask_Subject};
  for (const int32_t kind : kinds) {
    const char* property = kind == eSTT_ClipMask_Mask ? "mask" : "subject";
    SequenceTrack* clip = SequenceTrack_New(eSTT_ClipMask);
    SequenceTrack* first = SequenceTrack_New(kind);
    SequenceTrack* between = SequenceTrack_New(eSTT_Graphic);
    SequenceTrack* last = SequenceTrack_New(kind);
    Set(clip, "tracks", Arr({Obj(first), Obj(between), Obj(last)}));
    // With two children of the kind, the property reads the one first in the list. The write below
    // therefore has to remove first and move last, which is already in the same list.
    ASSERT_EQ(Get(clip, property).pObj, first);
    Set(clip, property, Obj(last));
    // Walked both ways, a few steps past the end at most.
    std::vector<CScriptObject*> back, forth;
    // The limit of 8 ends the walk if the links form a ring, so a broken list fails the comparison
    // and does not hang the test.
    for (SequenceTrack* t = clip->lastChild; t != nullptr && back.size() < 8; t = t->prev) back.push_back(t);
    for (SequenceTrack* t = clip->firstChild; t != nullptr && forth.size() < 8; t = t->next) forth.push_back(t);
    // Starting from first, between, last, the new mask takes the place of the old one at the
    // front. Its old place at the end must be closed too, or one of the two walks would meet a
    // track twice.
    EXPECT_EQ(back, (std::vector<CScriptObject*>{last, between})) << property;
    EXPECT_EQ(forth, (std::vector<CScriptObject*>{between, last})) << property;
    EXPECT_EQ(Get(clip, property).pObj, last);
    // The replaced track must be fully loose: a leftover parent or neighbour would tie it to a
    // list it is no longer in.
    EXPECT_EQ(first->parent, nullptr);
    EXPECT_EQ(first->prev, nullptr);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(last->parent, clip);
  }
}

// One data of several kinds in turn. Values are converted on the way in (colours to bytes, structs
// to indices, two alignments into one number), so a read gives back the stored form and not always
// what was written.
TEST_F(SequenceStructsTest, KeyframeDataConvertsAndChecks) {
  SequenceKeyframeData* colour = SequenceKeyframeData_New(eSKK_Colour);
  // Fresh colour data is opaque white, in the order alpha, red, green, blue.
  EXPECT_EQ(Numbers(Get(colour, "colour")), (std::vector<double>{1, 1, 1, 1}));
  EXPECT_EQ(Number(colour, "curve"), -1);
  Set(colour, "colour", Arr({Num(0.5), Num(1), Num(0), Num(0)}));
  // Alpha 0.5 is stored as a byte: 0.5 * 255 = 127.5 is cut to 127, so the read gives 127/255,
  // about 0.498.
  EXPECT_EQ(Number(colour, "color", 0), 127.0 / 255.0);
  EXPECT_EQ(Number(colour, "colour", 1), 1.0);
  EXPECT_EQ(Of([&] { Set(colour, "colour", Arr({Num(1), Num(1), Num(1)})); }),
            "Invalid array passed to color property");
  EXPECT_EQ(Of([&] { Get(colour, "colour", 4); }), "trying to access index 4 from an array with 4 elements");

  SequenceKeyframeData* real = SequenceKeyframeData_New(eSKK_Real);
  // Made with new and not through AnimCurve_Create, so the curve has no entry in the table. The
  // data must keep the struct itself to give it back.
  AnimationCurve* loose = new AnimationCurve();
  Set(real, "curve", Obj(loose));
  EXPECT_EQ(Get(real, "curve").pObj, loose);
  // Data holds either a curve or a plain value; the later write wins, so this one puts the curve
  // back to -1.
  Set(real, "value", Num(2.5));
  EXPECT_EQ(Number(real, "curve"), -1) << "a value clears the curve";
  EXPECT_EQ(Of([&] { Set(real, "curve", Num(99)); }), "Invalid curve passed to curve property of keyframe channel");
  Set(real, "curve", Num(0));  // the data file's curve
  EXPECT_EQ(Get(real, "curve").pObj, AnimCurve_Get(0));

  SequenceKeyframeData* nested = SequenceKeyframeData_New(eSKK_Sequence);
  Sequence* s = Sequence_Create();
  Set(nested, "sequence", Obj(s));
  // Nested data keeps the index of the sequence, even when a script wrote the struct.
  EXPECT_EQ(static_cast<SequenceSequenceKeyframeData*>(nested)->sequence, s->index);
  EXPECT_EQ(Of([&] { Set(nested, "sequence", Num(-5)); }),
            "Invalid sequence passed to sequence property of keyframe channel");

  SequenceKeyframeData* message = SequenceKeyframeData_New(eSKK_MessageEvent);
  Set(message, "events", Arr({Str("a"), Str("b")}));
  // The bad entry comes second, after a valid one. Entry 1 still reads "b" afterwards, so the
  // names written before were not lost to the refused write.
  EXPECT_EQ(Of([&] { Set(message, "events", Arr({Str("a"), Num(3)})); }),
            "Entry 1 in array passed to events property is not a string");
  EXPECT_EQ(Text(Get(message, "events", 1)), "b");
  EXPECT_EQ(Of([&] { Set(message, "events", Str("a"), 0); }),
            "Can't currently set an individual element of the events property");
  EXPECT_EQ(Of([&] { Get(message, "events", 2); }), "Trying to access entry 2 in an array with 2 elements");
  Set(message, "events", Arr({}));
  EXPECT_TRUE(static_cast<SequenceMessageEventKeyframeData*>(message)->events.empty());

  SequenceKeyframeData* text = SequenceKeyframeData_New(eSKK_Text);
  // Both alignments share one number, vertical in the high byte and horizontal in the low: 2 and 1
  // give 0x0201. Writing one half must leave the other, whichever comes first.
  Set(text, "alignmentV", Num(2));
  Set(text, "alignmentH", Num(1));
  EXPECT_EQ(static_cast<SequenceTextKeyframeData*>(text)->alignment, 0x0201);
  EXPECT_EQ(Number(text, "alignmentV"), 2);
  EXPECT_EQ(Number(text, "alignmentH"), 1);
  EXPECT_EQ(Of([&] { Get(text, "fontIndex", 0); }), "trying to index a property which is not an array");
}

// The number properties that the member instructions read and store
// without the routines (their native forms): the same values, clamps, flags
// and matrix as through the routines, for every such property and a range
// of numbers. Every other property has no native form.
TEST_F(SequenceStructsTest, NativeFormsDoWhatTheRoutinesDo) {
  Sequence* s = Sequence_Create();
  s->length = 60;
  // The instance names a sequence of length 60, so that the clamp of headPosition has an upper end
  // to reach.
  const auto instance = [&] {
    SequenceInstance* i = SequenceInstance_Create();
    i->sequenceIndex = s->index;
    return static_cast<CScriptObject*>(i);
  };
  const auto node = [&] {
    SequenceEvalNode* n = SequenceInstance_AddNode(SequenceInstance_Create(), nullptr);
    n->track = SequenceTrack_New(eSTT_Graphic);
    // A rotation other than 0 makes the scales enter more elements of the matrix, so a wrong
    // rebuild after a scale write is harder to miss.
    n->rotation = 30;
    return static_cast<CScriptObject*>(n);
  };
  // Looks up the name without reading its value. nullptr means either that the name is no class
  // property or that the property has no native form.
  const auto native_of = [](CScriptObject* obj, const char* name) -> const ClassPropertyNative* {
    RValue raw;
    RValue_SetUnset(&raw);
    JS_GetProperty(obj, &raw, name);
    return RValue_IsProperty(&raw) ? ClassBinding_PropertyNative(raw.pObj) : nullptr;
  };
  // What a write left on the object, beyond the property's own value.
  const auto state = [](CScriptObject* obj) {
    std::vector<double> out;
    // The casts choose which fields to list. For an instance these include lastHeadPosition, which
    // a write of headPosition moves as well.
    if (auto* i = dynamic_cast<SequenceInstance*>(obj)) out = {i->headPosition, i->lastHeadPosition, i->speedScale};
    if (auto* n = dynamic_cast<SequenceEvalNode*>(obj)) {
      out = {static_cast<double>(n->setMask), static_cast<double>(n->explicitFlags)};
      // LocalMatrix brings the matrix up to date with the fields, so a store that forgot to ask
      // for a rebuild gives old elements here.
      for (float m : n->LocalMatrix().m) out.push_back(m);
    }
    return out;
  };
  struct Case {
    const char* name;
    std::function<CScriptObject*()> make;
  };
  const Case cases[] = {
      {"headPosition", instance}, {"speedScale", instance}, {"posx", node},      {"posy", node},
      {"rotation", node},         {"scalex", node},         {"scaley", node},    {"xorigin", node},
      {"yorigin", node},          {"gain", node},           {"pitch", node},     {"falloff", node},
      {"imageindex", node},       {"imagespeed", node},
  };
  for (const Case& c : cases) {
    // For headPosition with length 60 these cover below the range, its start, values inside it,
    // one just under the end (59.5) and one far above (1000). NaN tests that both paths order
    // their comparisons alike, since any comparison with it is false.
    for (const double v : {-5.0, 0.0, 0.25, 7.0, 59.5, 1000.0, static_cast<double>(NAN)}) {
      SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(v));
      // Two separate objects from the same maker: one is written by the routine and one by the
      // native store, so neither sees traces of the other.
      CScriptObject* routine = c.make();
      CScriptObject* native = c.make();
      const ClassPropertyNative* forms = native_of(native, c.name);
      // The asserts guard the calls through these pointers further down.
      ASSERT_NE(forms, nullptr);
      ASSERT_NE(forms->readReal, nullptr);
      ASSERT_NE(forms->storeReal, nullptr);
      // The kind recorded with the native forms has to be that of the object, as the stores take
      // the object without a check here.
      EXPECT_EQ(forms->objectKind, native->m_objectKind);
      Set(routine, c.name, Num(v));
      forms->storeReal(native, v);
      const double by_routine = Number(routine, c.name);
      const double by_native = forms->readReal(native);
      // NaN is unequal to itself, so an exact comparison would fail even when both paths agree.
      if (std::isnan(by_routine)) {
        EXPECT_TRUE(std::isnan(by_native));
      } else {
        EXPECT_EQ(by_native, by_routine);
        // Also reads the routine's object natively, so a native store and read that are wrong in
        // the same way cannot cover for each other.
        EXPECT_EQ(forms->readReal(routine), by_routine);
      }
      const std::vector<double> a = state(routine), b = state(native);
      ASSERT_EQ(a.size(), b.size());
      for (size_t k = 0; k < a.size(); ++k) {
        // The state can hold NaN as well, for example in the matrix after a NaN position; two NaNs
        // at one place count as equal.
        if (!(std::isnan(a[k]) && std::isnan(b[k]))) {
          EXPECT_EQ(a[k], b[k]) << "state " << k;
        }
      }
    }
  }
  // These do more than store a clamped number or are not plain numbers: headDirection takes a
  // sign, sequence takes a struct, and so on. They must be without a native form, or the member
  // instructions would skip their routines.
  for (const char* name : {"headDirection", "sequence", "volume", "finished"}) {
    EXPECT_EQ(native_of(instance(), name), nullptr) << name;
  }
  for (const char* name : {"matrix", "colormultiply", "spriteIndex", "frameSizeX", "thickness"}) {
    EXPECT_EQ(native_of(node(), name), nullptr) << name;
  }
}

// Follows one instance through valid and refused writes, checking the fields directly where a read
// alone could hide what was stored. The last part builds a small tree of nodes and reads it
// through the list properties.
TEST_F(SequenceStructsTest, InstancePropertiesClampAndReport) {
  Sequence* s = Sequence_Create();
  s->length = 60;
  SequenceInstance* i = SequenceInstance_Create();
  i->sequenceIndex = s->index;
  EXPECT_EQ(Get(i, "sequence").pObj, s);
  Set(i, "headPosition", Num(-5));
  EXPECT_EQ(Number(i, "headPosition"), 0);
  Set(i, "headPosition", Num(1000));
  EXPECT_EQ(i->headPosition, 60.0f);
  // The clamp applies to both positions: 1000 against length 60 leaves 60 in the last position as
  // well.
  EXPECT_EQ(i->lastHeadPosition, 60.0f);
  // Just the sign counts: -0.5 is stored as -1.
  Set(i, "headDirection", Num(-0.5));
  EXPECT_EQ(Number(i, "headDirection"), -1);
  Set(i, "headDirection", Num(0));
  EXPECT_EQ(Number(i, "headDirection"), -1) << "0 keeps the direction";
  Set(i, "volume", Num(-2));
  EXPECT_EQ(Number(i, "volume"), 0);
  EXPECT_EQ(Of([&] { Set(i, "sequence", Num(40)); }), "sequence property - specified sequence does not exist");
  // The refused 40 left the index as it was, so the instance still has a sequence for the writes
  // that follow.
  EXPECT_EQ(i->sequenceIndex, s->index);
  Sequence* other = Sequence_Create();
  EXPECT_EQ(Of([&] { Set(i, "sequence", Obj(other)); }), "setting sequence ID " + std::to_string(other->index) + "!!!");
  EXPECT_EQ(i->sequenceIndex, other->index);
  // Any struct other than a sequence is refused, here the instance itself, with a message
  // different from that for an unknown index.
  EXPECT_EQ(Of([&] { Set(i, "sequence", Obj(i)); }), "sequence property - specified object is not a sequence");
  EXPECT_EQ(Of([&] { Set(i, "paused", Num(1)); }), "Unable to set property");
  EXPECT_EQ(Number(i, "event_data"), -1);
  EXPECT_EQ(Number(i, "elementID"), -1);
  // Set directly, because the property would refuse an index without a sequence.
  i->sequenceIndex = 77;
  EXPECT_EQ(Number(i, "sequence"), 77) << "an id without a sequence reads as the id";
  Set(i, "headPosition", Num(1000));
  EXPECT_EQ(i->headPosition, 1000.0f) << "no sequence: only raised to 0";

  // activeTracks: the evaluated nodes in list order.
  SequenceEvalNode* first = SequenceInstance_AddNode(i, nullptr);
  SequenceEvalNode* second = SequenceInstance_AddNode(i, nullptr);
  // The child hangs under first, so it is missing from the instance's list and appears in first's:
  // activeTracks covers one level and not the whole tree.
  SequenceEvalNode* child = SequenceInstance_AddNode(i, first);
  EXPECT_EQ(Objects(Get(i, "activeTracks")), (std::vector<CScriptObject*>{first, second}));
  EXPECT_EQ(Objects(Get(first, "activeTracks")), (std::vector<CScriptObject*>{child}));
  EXPECT_EQ(Get(child, "parent").pObj, first);
  // A node directly under the instance has no parent node, and reads -1 for it.
  EXPECT_EQ(Number(first, "parent"), -1);
}

// A script may still hold a destroyed sequence, whose index is the slot it
// left: written where a sequence is named, it is refused (the slot's new
// sequence would be played or nested in its place).
TEST_F(SequenceStructsTest, ADestroyedSequenceIsRefusedWhereASequenceIsWritten) {
  Sequence* gone = Sequence_Create();
  // Made before gone is destroyed, so that it gets a slot of its own and the freed one is left for
  // taker.
  Sequence* kept = Sequence_Create();
  Sequence_Destroy(gone);
  Sequence* taker = Sequence_Create();
  ASSERT_EQ(taker->index, gone->index) << "the new sequence took the slot";
  SequenceInstance* instance = SequenceInstance_Create();
  // Both targets name kept beforehand, so a refused write can be told from one that cleared the
  // index.
  instance->sequenceIndex = kept->index;
  auto* nested = static_cast<SequenceSequenceKeyframeData*>(SequenceKeyframeData_New(eSKK_Sequence));
  nested->sequence = kept->index;
  struct Case {
    CScriptObject* target;
    const char* refusal;
    // Points at the field of the target that holds the index, so the loop can check instance and
    // keyframe data in the same way.
    const int32_t* index;
  };
  const Case cases[] = {
      {instance, "sequence property - specified sequence does not exist", &instance->sequenceIndex},
      {nested, "Invalid sequence passed to sequence property of keyframe channel", &nested->sequence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    // gone is still a readable struct with a valid looking index. It has to be refused although a
    // lookup by that index would succeed.
    EXPECT_EQ(Of([&] { Set(c.target, "sequence", Obj(gone)); }), c.refusal);
    EXPECT_EQ(*c.index, kept->index) << "the sequence named before stays";
    EXPECT_EQ(Get(c.target, "sequence").pObj, kept);
    Set(c.target, "sequence", Obj(taker));
    EXPECT_EQ(*c.index, taker->index) << "the slot's own sequence is taken";
  }
}

// An element of a node's matrix written keeps what was written into the
// matrix before it, whole or element by element; only a transform field
// written since rebuilds the rest from the fields.
TEST_F(SequenceStructsTest, AMatrixElementWrittenKeepsTheMatrixWrittenBefore) {
  SequenceEvalNode* n = SequenceInstance_AddNode(SequenceInstance_Create(), nullptr);
  // All 2s, a matrix that the default fields could not produce, so a rebuild from them would be
  // plain to see.
  Set(n, "matrix", Arr(std::vector<RValue>(16, Num(2))));
  Set(n, "matrix", Num(7), 12);
  Set(n, "matrix", Num(8), 13);
  std::vector<double> expected(16, 2);
  expected[12] = 7;
  expected[13] = 8;
  EXPECT_EQ(Numbers(Get(n, "matrix")), expected);
  // Marks the matrix as behind its fields. The element write after it first rebuilds everything,
  // which drops the 2s, 7 and 8: element 12 becomes 3 (posx), element 0 becomes 1 (scale), and
  // then 9 goes into element 13.
  Set(n, "posx", Num(3));
  Set(n, "matrix", Num(9), 13);
  EXPECT_EQ(Number(n, "matrix", 12), 3) << "the field written since rebuilt the matrix";
  EXPECT_EQ(Number(n, "matrix", 0), 1);
  EXPECT_EQ(Number(n, "matrix", 13), 9);
}

// A node keeps transform fields and a matrix, and a change of the fields reaches the matrix later,
// when it is next needed. The first half mixes writes of both in different orders; the second
// changes the node's track to see which values follow the track's kind.
TEST_F(SequenceStructsTest, EvaluatedNodesRebuildTheirMatrixAndKeepTheirKinds) {
  SequenceInstance* i = SequenceInstance_Create();
  SequenceEvalNode* n = SequenceInstance_AddNode(i, nullptr);
  SequenceTrack* graphic = SequenceTrack_New(eSTT_Graphic);
  n->track = graphic;
  Set(n, "matrix", Arr(std::vector<RValue>(16, Num(2))));
  EXPECT_EQ(Number(n, "posx"), 0) << "a matrix write leaves the fields";
  Set(n, "posx", Num(10));
  // LocalMatrix does the pending rebuild. The line after reads n->matrix directly, which is right
  // just because this call came first.
  EXPECT_EQ(n->LocalMatrix().m[12], 10.0f) << "posx rebuilds the matrix";
  EXPECT_EQ(n->matrix.m[0], 1.0f);
  // Writes after a transform field see the matrix of the fields: an element
  // written keeps the others rebuilt, a read gives the latest fields.
  Set(n, "posy", Num(4));
  // posy is still waiting when this element is written. Without a rebuild first, element 13 would
  // miss the 4, or a later rebuild would overwrite the 5.
  Set(n, "matrix", Num(5), 0);
  EXPECT_EQ(n->LocalMatrix().m[0], 5.0f);
  EXPECT_EQ(n->matrix.m[13], 4.0f) << "the element write rebuilt the rest first";
  // Two field writes with no read between them: one rebuild has to pick up both.
  Set(n, "posx", Num(6));
  Set(n, "scalex", Num(3));
  EXPECT_EQ(Number(n, "matrix", 12), 6.0f);
  EXPECT_EQ(Number(n, "matrix", 0), 3.0f);
  EXPECT_EQ(Numbers(Get(n, "matrix"))[13], 4.0) << "the whole read too";
  // Leaves a rebuild waiting, then writes the whole matrix. The write must cancel it, or
  // LocalMatrix would put 7 back into element 12.
  Set(n, "posx", Num(7));
  Set(n, "matrix", Arr(std::vector<RValue>(16, Num(1))));
  EXPECT_EQ(n->LocalMatrix().m[12], 1.0f) << "a whole matrix written is kept";
  // Bit 14 of setMask records that the matrix has been written.
  EXPECT_NE(n->setMask & (uint64_t{1} << 14), 0u);
  EXPECT_EQ(Of([&] { Set(n, "matrix", Arr(std::vector<RValue>(15, Num(0)))); }),
            "Invalid array passed to matrix property");
  // 16 is the first index past the end. The write's message starts with a capital letter and the
  // read's does not, and both are compared whole.
  EXPECT_EQ(Of([&] { Set(n, "matrix", Num(0), 16); }), "Trying to access index 16 from an array with 16 elements");
  EXPECT_EQ(Of([&] { Get(n, "matrix", 16); }), "trying to access index 16 from an array with 16 elements");

  // A colour as one number keeps its alpha byte (0x80FF0000: alpha 128, red 255).
  Set(n, "colormultiply", Num(static_cast<double>(0x80FF0000u)));
  EXPECT_EQ(Numbers(Get(n, "colourmultiply")),
            (std::vector<double>{128.0f / 255.0f, 1, 0, 0}));
  // Element 2 is green. The 0.5 comes back exactly, so this colour is kept as floats and not cut
  // to bytes as coreColour is.
  Set(n, "colouradd", Num(0.5), 2);
  EXPECT_EQ(Number(n, "coloradd", 2), 0.5);
  // The message names colorAdd whichever spelling the script used.
  EXPECT_EQ(Of([&] { Set(n, "coloradd", Arr({Num(1)})); }), "Invalid array passed to colorAdd property");

  // Per-kind values on a graphic node.
  EXPECT_EQ(Number(n, "instanceID"), -4);
  EXPECT_EQ(Number(n, "frameSizeX"), -1);
  // The write on a graphic node is dropped without an error, and the read gives 0.
  Set(n, "thickness", Num(3));
  EXPECT_EQ(Number(n, "thickness"), 0) << "not a text node";
  EXPECT_EQ(Number(n, "coreColour", 7), 0) << "any index on another kind: 0";
  EXPECT_EQ(Of([&] { Set(n, "spriteIndex", Num(1)); }), "Unable to set property");

  // A text node's effects.
  SequenceTrack* text = SequenceTrack_New(eSTT_Text);
  // The same node goes on with a text track, so what changes from here on comes from the track's
  // kind.
  n->track = text;
  Set(n, "coreColour", Arr({Num(0.5), Num(1), Num(0), Num(0)}));
  // The effects are created by the first effect written. They are read through this pointer below,
  // so a missing set ends the test.
  ASSERT_NE(n->textEffects, nullptr);
  EXPECT_EQ(n->textEffects->coreColour, 0xFFu);
  EXPECT_EQ(Numbers(Get(n, "coreColor")), (std::vector<double>{0.5, 1, 0, 0}));
  Set(n, "coreColour", Num(0.5), 2);
  // From 0x0000FF, green 0.5 is cut to 127 (0x7F) and put into the second byte, giving 0x007FFF.
  // The low byte, red, stays 255.
  EXPECT_EQ(n->textEffects->coreColour, 0x7FFFu) << "green 127, red kept";
  EXPECT_EQ(Of([&] { Get(n, "coreColour", 7); }), "trying to access index 7 from an array with 4 elements");
  Set(n, "glowEnd", Num(40));
  EXPECT_EQ(Number(n, "glowEnd"), 40);
  EXPECT_EQ(Number(n, "glowStart"), 0);
  Set(n, "frameSizeX", Num(64));
  EXPECT_EQ(Number(n, "frameSizeX"), 64);
  // The node draws text now, so it has no sprite to name.
  EXPECT_EQ(Number(n, "spriteIndex"), -1);
}

// A matrix or colour written as an array reads each element as a number,
// which runs a struct's valueOf: code that may empty, shrink or reallocate
// the array. The later elements are read as the array stands then (0 past
// its end); a valueOf that throws to a handler outside leaves the value as
// it was.
TEST_F(SequenceStructsTest, AnArrayChangedByAnElementsValueOfIsReadAsItStands) {
  SequenceEvalNode* n = SequenceInstance_AddNode(SequenceInstance_Create(), nullptr);
  n->track = SequenceTrack_New(eSTT_Text);
  SequenceKeyframeData* keyframe = SequenceKeyframeData_New(eSKK_Colour);
  const struct {
    CScriptObject* obj;
    const char* name;
    // The element count the property insists on: 16 for the matrix and 4 for the colours.
    int32_t length;
  } properties[] = {
      {n, "matrix", 16},     {n, "colormultiply", 4}, {n, "colouradd", 4},
      {n, "coreColour", 4},  {n, "glowColor", 4},     {keyframe, "colour", 4},
  };
  enum class Change { kEmpty, kShrinkToTwo, kReallocate, kThrow };
  for (const auto& p : properties) {
    for (const Change change : {Change::kEmpty, Change::kShrinkToTwo, Change::kReallocate, Change::kThrow}) {
      SCOPED_TRACE(::testing::Message() << p.name << " change " << static_cast<int>(change));
      // Starts from all 0, so an element that was never written can be told from the 1s of the
      // array below.
      Set(p.obj, p.name, Arr(std::vector<RValue>(static_cast<size_t>(p.length), Num(0))));
      std::vector<RValue> values(static_cast<size_t>(p.length), Num(1));
      // The struct comes first, so all later elements are read after its code has changed the
      // array.
      values[0] = StructWithValueOf(test_values::ActingValueOf);
      RValue array = Arr(values);
      // Taken out for the action to resize. It stays valid because array holds the RefArray for
      // the whole write.
      RefArray* a = array.pRefArray;
      int calls = 0;
      test_values::g_valueOfNumber = 1.0;
      // Stands for the script's valueOf body and runs inside the Set below. The number returned is
      // 1 in all four cases, so the differences come from the change to the array alone.
      test_values::g_valueOfAction = [a, change, &calls] {
        ++calls;
        switch (change) {
          case Change::kEmpty: Array_Resize(a, 0); break;
          case Change::kShrinkToTwo: Array_Resize(a, 2); break;
          // Growing to 4096 is meant to need new storage, so an element pointer kept from before
          // would be out of date.
          case Change::kReallocate: Array_Resize(a, 4096); break;
          // Marks an error on its way to a handler outside, which is how the setter learns that it
          // must give up.
          case Change::kThrow: vm::g_exception_state.handler_found = true; break;
        }
      };
      Set(p.obj, p.name, array);
      // The action refers to locals of this pass (calls and the array), so it is removed before
      // they go. The exception state is reset as well, or the next read would still see an error
      // on its way.
      test_values::g_valueOfAction = nullptr;
      Exception_ResetState();
      // The element is converted once. Reading it twice would run the script's code twice.
      EXPECT_EQ(calls, 1);
      // Worked out for four elements: emptied gives 1, 0, 0, 0; shrunk to two gives 1, 1, 0, 0;
      // reallocated gives 1, 1, 1, 1; thrown keeps the old 0, 0, 0, 0.
      std::vector<double> expected(static_cast<size_t>(p.length), 0.0);
      if (change != Change::kThrow) expected[0] = 1.0;
      if (change == Change::kShrinkToTwo) expected[1] = 1.0;
      if (change == Change::kReallocate) expected.assign(expected.size(), 1.0);
      EXPECT_EQ(Numbers(Get(p.obj, p.name)), expected);
    }
  }
}

// A real keyframe given a curve of the table (as a struct or by its index)
// names that curve: once the curve is destroyed and another takes its slot,
// the data reads no curve and the track's rebuilt points do not follow the
// new one.
TEST_F(SequenceStructsTest, ADestroyedCurveIsNotTakenForTheCurveInItsSlot) {
  // A curve whose one channel is the value throughout.
  const auto level = [](float value) {
    AnimationCurve* curve = AnimCurve_Create();
    auto* channel = new AnimationCurveChannel();
    for (float x : {0.0f, 1.0f}) {
      auto* p = new CurvePoint();
      p->posx = x;
      p->value = value;
      channel->AddPoint(p);
    }
    curve->AddChannel(channel);
    return curve;
  };
  // By struct and by index: both must come to mean this one curve and not whatever the slot holds
  // later.
  const std::function<RValue(AnimationCurve*)> ways[] = {
      [](AnimationCurve* c) { return Obj(c); },
      [](AnimationCurve* c) { return Num(c->index); },
  };
  for (const auto& way : ways) {
    AnimationCurve* given = level(5);
    auto* track = static_cast<RealTrack*>(SequenceTrack_New(eSTT_Real));
    SequenceKeyframeData* data = SequenceKeyframeData_New(eSKK_Real);
    data->channel = 0;
    Set(data, "curve", way(given));
    track->keyframes->AddKeyframeWith(0, 10, false, 0, data);
    float v = 0;
    // The first evaluation builds the track's points from the curve, so the destroyed curve has
    // already been used when it goes.
    ASSERT_TRUE(track->GetValue(0, 5, 20, &v));
    EXPECT_FLOAT_EQ(v, 5.0f);
    AnimCurve_Delete(given);  // what animcurve_destroy does
    AnimationCurve* taker = level(9);
    ASSERT_EQ(taker->index, given->index) << "the new curve took the slot";
    // The index kept in the data now finds taker, so reading -1 shows that more than the index is
    // compared.
    EXPECT_EQ(Number(data, "curve"), -1);
    // A keyframe added rebuilds the points: the first keyframe has no curve.
    SequenceKeyframeData* plain = SequenceKeyframeData_New(eSKK_Real);
    plain->channel = 0;
    Set(plain, "value", Num(1));
    // The added keyframe makes the built points out of date. The next evaluation has to go back to
    // the first keyframe's data, whose curve is gone.
    track->keyframes->AddKeyframeWith(15, 1, false, 0, plain);
    // The missing curve is reported while the evaluation still succeeds. With no points from the
    // first keyframe, the value is 1, from the plain keyframe at 15, and neither 5 nor 9.
    EXPECT_EQ(Of([&] { EXPECT_TRUE(track->GetValue(0, 5, 20, &v)); }), "Could not find anim curve.");
    EXPECT_FLOAT_EQ(v, 1.0f) << "not the value of the curve in the slot";
    // Frees the slot again, so the second way starts from the same table as the first.
    AnimCurve_Delete(taker);
  }
}

// Keyframes and keyframe data a script makes are newer than the points a
// track built before: written over a track that was evaluated (its
// keyframes, or a keyframe's channels), they are what it evaluates next.
TEST_F(SequenceStructsTest, KeyframesWrittenOverAnEvaluatedTrackAreWhatItEvaluates) {
  const auto data = [&](int32_t kind, int32_t channel, RValue value) {
    SequenceKeyframeData* d = SequenceKeyframeData_New(kind);
    Set(d, "channel", Num(channel));
    // Real data takes a number under "value" and colour data an array under "colour"; the caller
    // passes the matching form.
    Set(d, kind == eSKK_Real ? "value" : "colour", value);
    return d;
  };
  const auto keyframe = [&](int32_t kind, std::vector<SequenceKeyframeData*> channels) {
    SequenceKeyframe* k = SequenceKeyframe_New(kind);
    // 20 long from the default frame, so the evaluation at 5 falls inside the keyframe.
    Set(k, "length", Num(20));
    std::vector<RValue> values;
    for (SequenceKeyframeData* d : channels) values.push_back(Obj(d));
    Set(k, "channels", Arr(values));
    return k;
  };
  // A real track's keyframes replaced.
  auto* real = static_cast<RealTrack*>(SequenceTrack_New(eSTT_Real));
  Set(real, "keyframes", Arr({Obj(keyframe(eSKK_Real, {data(eSKK_Real, 0, Num(10))}))}));
  float v = 0;
  // Needed for the test to mean anything: it builds the points that the next write has to make out
  // of date.
  ASSERT_TRUE(real->GetValue(0, 5, 20, &v));
  EXPECT_FLOAT_EQ(v, 10.0f);
  Set(real, "keyframes", Arr({Obj(keyframe(eSKK_Real, {data(eSKK_Real, 0, Num(20))}))}));
  ASSERT_TRUE(real->GetValue(0, 5, 20, &v));
  EXPECT_FLOAT_EQ(v, 20.0f);
  // A colour track's keyframe given other channels: opaque white, then
  // opaque red (0xFF0000FF).
  auto* colour = static_cast<ColourTrack*>(SequenceTrack_New(eSTT_Colour));
  // Gives four data on channels 0 to 3, all with the same whole colour. Alpha and red are 1 and
  // the argument sets green and blue, so 1 gives white and 0 gives red.
  const auto opaque = [&](double green_blue) {
    std::vector<SequenceKeyframeData*> channels;
    for (int32_t c = 0; c < 4; ++c) {
      channels.push_back(data(eSKK_Colour, c, Arr({Num(1), Num(1), Num(green_blue), Num(green_blue)})));
    }
    return channels;
  };
  SequenceKeyframe* k = keyframe(eSKK_Colour, opaque(1));
  Set(colour, "keyframes", Arr({Obj(k)}));
  uint32_t packed = 0;
  ASSERT_TRUE(colour->GetValue(5, 20, &packed));
  EXPECT_EQ(packed, 0xFFFFFFFFu);
  std::vector<RValue> red;
  for (SequenceKeyframeData* d : opaque(0)) red.push_back(Obj(d));
  // Changes the keyframe and not the track. The track's own list is untouched, so it has to notice
  // that a keyframe inside it is newer than its points.
  Set(k, "channels", Arr(red));
  ASSERT_TRUE(colour->GetValue(5, 20, &packed));
  EXPECT_EQ(packed, 0xFF0000FFu);
}

// A curve holds channels, a channel holds points, and a channel keeps samples computed from its
// points. The test edits a point after the channel was evaluated, then checks the refusals for
// wrong kinds of entry at both levels.
TEST_F(SequenceStructsTest, CurvesChannelsAndPointsRebuildWhenWritten) {
  AnimationCurve* curve = AnimCurve_Create();
  auto* channel = new AnimationCurveChannel();
  auto* p0 = new CurvePoint();
  auto* p1 = new CurvePoint();
  Set(p1, "posx", Num(1));
  Set(p1, "value", Num(10));
  Set(channel, "points", Arr({Obj(p0), Obj(p1)}));
  Set(curve, "channels", Arr({Obj(channel)}));
  EXPECT_EQ(Objects(Get(curve, "channels")), (std::vector<CScriptObject*>{channel}));
  EXPECT_EQ(Get(channel, "points", 1).pObj, p1);
  EXPECT_EQ(Of([&] { Get(channel, "points", 2); }), "Trying to access entry 2 in an array with 2 elements");
  // The points are (0, 0) and (1, 10), so halfway gives 5. This also fills the samples that the
  // next write makes out of date.
  EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 5.0f);
  // Just the point is written and the channel is not told. At 0.5 the answer must go from 5 to 10.
  Set(p1, "value", Num(20));  // a point's change is seen through the stamps
  EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 10.0f);
  // Unlike a point's change, which is noticed at the next evaluation, a write of type drops the
  // samples at once.
  Set(channel, "type", Num(0));
  EXPECT_TRUE(channel->samples.empty()) << "type empties the samples";
  Set(channel, "name", Str("x"));
  EXPECT_EQ(Text(Get(channel, "name")), "x");
  EXPECT_EQ(Of([&] { Set(channel, "points", Arr({Obj(channel)})); }),
            "Entry 0 in array passed to points property is not a point");
  EXPECT_EQ(Of([&] { Set(curve, "channels", Arr({Obj(p0)})); }),
            "Entry 0 in array passed to channels property is not an animation curve channel");
  EXPECT_EQ(Of([&] { Set(curve, "channels", Arr({}), 0); }),
            "Can't currently set an individual element of the channels property");
  EXPECT_EQ(Of([&] { Get(p0, "posx", 0); }), "trying to index a property which is not an array");
}

// Builds a whole sequence as a script would, through properties alone, then steps an element
// playing it. A graphic track has a position track and a colour track under it, and their values
// must arrive in the fields of the graphic track's node.
TEST_F(SequenceStructsTest, ASequenceBuiltThroughItsPropertiesPlays) {
  // A keyframe of the kind at the frame, its data in channels 0, 1, ...
  const auto keyframe = [&](int32_t kind, float frame, float length, std::vector<SequenceKeyframeData*> data) {
    SequenceKeyframe* k = SequenceKeyframe_New(kind);
    Set(k, "frame", Num(frame));
    Set(k, "length", Num(length));
    std::vector<RValue> channels;
    for (size_t c = 0; c < data.size(); ++c) {
      // The place in the list becomes the channel, so for the position track the first data is x
      // and the second y. It is set before the channels are written, as they are sorted into the
      // keyframe by this number.
      Set(data[c], "channel", Num(static_cast<double>(c)));
      channels.push_back(Obj(data[c]));
    }
    Set(k, "channels", Arr(channels));
    return k;
  };
  const auto real = [&](double value) {
    SequenceKeyframeData* d = SequenceKeyframeData_New(eSKK_Real);
    Set(d, "value", Num(value));
    return d;
  };
  Sequence* s = Sequence_Create();
  Set(s, "length", Num(20));
  // Speed 1 with speed type 1 moves the head by one frame per update, so the 11 updates below end
  // at frame 11.
  Set(s, "playbackSpeed", Num(1));
  Set(s, "playbackSpeedType", Num(1));
  Set(s, "loopmode", Num(1));
  SequenceTrack* graphic = SequenceTrack_New(eSTT_Graphic);
  SequenceKeyframeData* sprite = SequenceKeyframeData_New(eSKK_Graphic);
  Set(graphic, "keyframes", Arr({Obj(keyframe(eSKK_Graphic, 0, 20, {sprite}))}));
  SequenceTrack* position = SequenceTrack_New(eSTT_Real);
  Set(position, "name", Str("position"));
  // Turns on blending between keyframes. Without it the position would hold the first keyframe's
  // 0, 0 until frame 20.
  Set(position, "interpolation", Num(1));
  Set(position, "keyframes", Arr({Obj(keyframe(eSKK_Real, 0, 1, {real(0), real(0)})),
                                  Obj(keyframe(eSKK_Real, 20, 1, {real(20), real(40)}))}));
  // A colour track whose one keyframe is opaque white.
  SequenceTrack* colour = SequenceTrack_New(eSTT_Colour);
  Set(colour, "name", Str("blend_multiply"));
  SequenceKeyframeData* white = SequenceKeyframeData_New(eSKK_Colour);
  Set(colour, "keyframes", Arr({Obj(keyframe(eSKK_Colour, 0, 20, {white, white, white, white}))}));
  Set(graphic, "tracks", Arr({Obj(position), Obj(colour)}));
  Set(s, "tracks", Arr({Obj(graphic)}));

  // An element set up by hand: it names the sequence and a new instance by index, which is what
  // the update needs here, with no layer or room around it.
  CLayerSequenceElement element;
  element.m_sequenceIndex = s->index;
  element.m_instanceIndex = SequenceInstance_New(s->index);
  SequenceInstance* playing = SequenceInstance_Get(element.m_instanceIndex);
  for (int i = 0; i < 11; ++i) SequenceElement_Update(nullptr, &element, false);
  EXPECT_EQ(Number(playing, "headPosition"), 11);
  const std::vector<CScriptObject*> nodes = Objects(Get(playing, "activeTracks"));
  // One node for the one top track. The position and colour tracks feed that node and do not add
  // entries of their own to this list.
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(Get(nodes[0], "track").pObj, graphic);
  // From (0, 0) at frame 0 to (20, 40) at frame 20, frame 11 is 11/20 of the way: x = 11 and y =
  // 22. Matrix element 13 holds the same y.
  EXPECT_FLOAT_EQ(static_cast<float>(Number(nodes[0], "posx")), 11.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(Number(nodes[0], "posy")), 22.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(Number(nodes[0], "matrix", 13)), 22.0f);
  EXPECT_EQ(Numbers(Get(nodes[0], "colourmultiply")), (std::vector<double>{1, 1, 1, 1}));
}

// A sequence destroyed while an element plays it, or a nested keyframe names
// it, leaves its slot to the next sequence made: the element's instance and
// the keyframe go on naming the destroyed one (none), not the new one.
TEST_F(SequenceStructsTest, ASequenceMadeInADestroyedOnesSlotIsNotPlayedInItsPlace) {
  const auto make = [](float length) {
    Sequence* s = Sequence_Create();
    s->length = length;
    s->playbackSpeed = 1;
    s->playbackSpeedType = 1;
    // One track is enough for an update to make a node, whose track then shows which sequence was
    // played.
    s->AppendTrack(SequenceTrack_New(eSTT_Group));
    return s;
  };
  Sequence* played = make(20);
  CLayerSequenceElement element;
  element.m_sequenceIndex = played->index;
  element.m_instanceIndex = SequenceInstance_New(played->index);
  SequenceInstance* instance = SequenceInstance_Get(element.m_instanceIndex);
  SequenceKeyframeData* nested = SequenceKeyframeData_New(eSKK_Sequence);
  Set(nested, "sequence", Obj(played));
  SequenceKeyframeData* by_index = SequenceKeyframeData_New(eSKK_Sequence);
  Set(by_index, "sequence", Num(played->index));
  // Two updates at one frame each put the head at 2 and create the node compared below.
  for (int i = 0; i < 2; ++i) SequenceElement_Update(nullptr, &element, false);
  ASSERT_EQ(instance->headPosition, 2.0f);
  ASSERT_NE(instance->evalNodes, nullptr);
  // Remembered before the destruction and used just for comparing addresses afterwards.
  const SequenceTrack* played_track = played->lastTrack;

  Sequence_Destroy(played);
  Sequence* taker = make(50);
  ASSERT_EQ(taker->index, played->index) << "the new sequence took the slot";
  // An update with the sequence gone must change nothing: the head stays at 2 and the node keeps
  // its old track.
  SequenceElement_Update(nullptr, &element, false);
  EXPECT_EQ(instance->headPosition, 2.0f) << "no sequence plays";
  EXPECT_EQ(instance->evalNodes->track, played_track);
  EXPECT_EQ(Number(instance, "sequence"), played->index) << "an id without its sequence reads as the id";
  // 100 is above both lengths, 20 and 50, so a clamp to either sequence would show.
  Set(instance, "headPosition", Num(100));
  EXPECT_EQ(instance->headPosition, 100.0f) << "not held to the new sequence's length";
  for (CScriptObject* data : {nested, by_index}) EXPECT_EQ(Number(data, "sequence"), -1);

  // Given the new sequence, the instance plays it.
  Set(instance, "sequence", Obj(taker));
  Set(instance, "headPosition", Num(2));
  SequenceElement_Update(nullptr, &element, false);
  EXPECT_EQ(instance->headPosition, 3.0f);
  EXPECT_EQ(instance->evalNodes->track, taker->lastTrack);
}

// Destroying an instance takes it out of the table, and the collector removes the object later if
// nothing else refers to it. The node added to it is reachable through the instance alone, so it
// must go in the same collection.
TEST_F(SequenceStructsTest, ADestroyedInstanceIsCollectedWhenNothingHoldsIt) {
  SequenceInstance* held = SequenceInstance_Create();
  SequenceInstance* dropped = SequenceInstance_Create();
  SequenceEvalNode* node = SequenceInstance_AddNode(dropped, nullptr);
  SequenceInstance_Destroy(dropped);
  // The struct can still be read here because nothing has been collected since the destruction;
  // its index no longer finds it.
  EXPECT_EQ(SequenceInstance_Get(dropped->index), nullptr);
  const bool headless = Run_Headless;
  // Switched off for this one collection and then put back to what it was, so later tests run with
  // the value they expect.
  Run_Headless = false;
  GC_CollectAll();
  Run_Headless = headless;
  bool held_found = false, dropped_found = false, node_found = false;
  // Compares addresses alone. dropped and node may be gone by now, so they must not be
  // dereferenced.
  for (int32_t s = 0; s < ObjectTable_Capacity(); ++s) {
    held_found |= ObjectTable_At(s) == held;
    dropped_found |= ObjectTable_At(s) == dropped;
    node_found |= ObjectTable_At(s) == node;
  }
  EXPECT_TRUE(held_found) << "an instance in the table stays";
  EXPECT_FALSE(dropped_found);
  EXPECT_FALSE(node_found) << "its nodes go with it";
}

// What the moment and member methods saw: the frame of the moment (0 and
// 12 for the create and clean-up members) and their self and other.
struct Call {
  int frame;
  CScriptObject* self;
  CScriptObject* other;
};
// A shared list, because the recorded routines are plain functions and cannot capture a test's
// locals. A test clears it before the calls it wants to count.
std::vector<Call>& Calls() {
  static std::vector<Call> calls;
  return calls;
}
// The frame is a template argument, so that Record<1>, Record<3> and the others are separate
// functions of the plain routine type, each with its own number to write down.
template <int Frame>
RValue* Record(CScriptObject* self, CScriptObject* other, RValue* result, int32_t, RValue**) {
  Calls().push_back({Frame, self, other});
  return result;
}
// Wraps a native routine as a method value and stores it under the member's name, the place where
// playback looks for "event", "event_create" and "event_clean_up".
void Bind(CScriptObject* holder, const char* member, CompiledRoutine routine) {
  RValue method;
  RValue_SetUndefined(&method);
  RValue_NewFunctionMethod(&method, routine, nullptr);
  holder->SetMemberValue(member, &method, 0);
  RValue_Free(&method);
}

// Covers an instance's whole life: created for an element, played across three moments, freed with
// the element. The order of the five calls is checked along with their self and other, which are
// the instance in both places.
TEST_F(SequenceStructsTest, MomentsAndMembersRunWithTheInstanceAsSelf) {
  Sequence* s = Sequence_Create();
  s->length = 10;
  s->playbackSpeed = 1;
  s->playbackSpeedType = 1;
  // Three moments at frames 1, 3 and 8 on channel 0, each with a routine that records its own
  // frame.
  for (float f : {1.0f, 3.0f, 8.0f}) {
    auto* m = new SequenceMomentKeyframeData();
    m->channel = 0;
    s->momentKeyframes->AddKeyframeWith(f, 0, false, 0, m);
    Bind(m, "event", f == 1.0f ? Record<1> : f == 3.0f ? Record<3> : Record<8>);
  }
  Bind(s, "event_create", Record<0>);
  Bind(s, "event_clean_up", Record<12>);
  // Cleared before the instance is made, because making it already runs event_create, the first
  // call expected below.
  Calls().clear();
  CLayerSequenceElement e;
  e.m_sequenceIndex = s->index;
  ASSERT_TRUE(SequenceInstance_CreateForElement(nullptr, &e));
  SequenceInstance* made = SequenceInstance_Get(e.m_instanceIndex);
  ASSERT_NE(made, nullptr);
  // Played backwards from 9 to 0.5: the moments in descending order.
  made->lastHeadPosition = 9.0f;
  made->headPosition = 0.5f;
  made->headDirection = -1.0f;
  // Drops anything queued so far, so the dispatch runs the moments of this step alone.
  SequenceEvents_Clear();
  // Queueing collects the moments passed and runs none of them; the dispatch after it does. The
  // two have to come in this order.
  SequenceInstance_QueueMoments(made, s, 60.0);
  Sequence_DispatchMoments();
  // Freeing the element's instance runs event_clean_up, so it must come before the count: create,
  // three moments and clean-up make five.
  SequenceInstance_FreeForElement(nullptr, &e);
  ASSERT_EQ(Calls().size(), 5u);
  const int frames[] = {0, 8, 3, 1, 12};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(Calls()[i].frame, frames[i]);
    EXPECT_EQ(Calls()[i].self, made);
    EXPECT_EQ(Calls()[i].other, made);
  }
  // made can still be read, as no collection has run since it was destroyed, but its index no
  // longer leads to it.
  EXPECT_EQ(SequenceInstance_Get(made->index), nullptr) << "destroyed with its element";
  SequenceEvents_Reset();
}

// A moment whose code ends its instance (its element destroyed) and starts
// another one, which takes the slot the ended one left.
RValue* EndAndReplace(CScriptObject* self, CScriptObject* other, RValue* result, int32_t, RValue**) {
  Calls().push_back({1, self, other});
  auto* ended = static_cast<SequenceInstance*>(self);
  const int32_t sequence = ended->sequenceIndex;
  SequenceInstance_Destroy(ended);
  SequenceInstance_New(sequence);
  return result;
}

// Queued moments outlive the code that runs between them. If the queue went by the index alone,
// the moment at 3 would find the new instance in the slot and run on it, though it never passed
// that frame.
TEST_F(SequenceStructsTest, TheMomentsOfAnInstanceEndedByAnEarlierOneDoNotRunOnTheInstanceInItsSlot) {
  Sequence* s = Sequence_Create();
  s->length = 10;
  s->playbackSpeed = 1;
  s->playbackSpeedType = 1;
  for (float f : {1.0f, 3.0f}) {
    auto* m = new SequenceMomentKeyframeData();
    m->channel = 0;
    s->momentKeyframes->AddKeyframeWith(f, 0, false, 0, m);
    Bind(m, "event", f == 1.0f ? EndAndReplace : Record<3>);
  }
  const int32_t index = SequenceInstance_New(s->index);
  SequenceInstance* made = SequenceInstance_Get(index);
  ASSERT_NE(made, nullptr);
  // One forward step from 0.5 to 3.5, which passes the moments at 1 and 3.
  made->lastHeadPosition = 0.5f;
  made->headPosition = 3.5f;
  SequenceEvents_Clear();
  Calls().clear();
  SequenceInstance_QueueMoments(made, s, 60.0);
  // Both moments must be queued before the first one runs, or the test would show nothing about
  // the second.
  ASSERT_EQ(SequenceMoments_Count(), 2);
  Sequence_DispatchMoments();
  // The same index now gives another object. If the slot had not been taken again, the missing
  // second call would prove less.
  const SequenceInstance* successor = SequenceInstance_Get(index);
  ASSERT_NE(successor, nullptr);
  ASSERT_NE(successor, made);
  // The one call left is the first moment, with the ended instance as self; Record<3> never ran.
  ASSERT_EQ(Calls().size(), 1u) << "the moment at 3 belonged to the ended instance";
  EXPECT_EQ(Calls()[0].self, made);
  SequenceEvents_Reset();
}

}  // namespace
