// Sequence structs from assembled code: one table of listings that read and
// write the properties of sequences, tracks, keyframes, sequence instances
// and evaluated nodes through member instructions (on self, on a struct a
// property gives, and on a struct passed as an argument), with the clamps,
// console lines and runtime errors the running code sees.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/layer_hooks.h"
#include "sequence/keyframe_data.h"
#include "sequence/keyframe_store.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_track.h"
#include "sprite/font.h"
#include "value/ref_array.h"
#include "value/value_links.h"
#include "vm/script_fixture.h"

namespace {

// What a case runs on: self, the arguments of the run, and the objects its
// expectations name by letter ('a' is objects[0]).
struct World {
  // Run takes this as the running code's self, so a listing's self.headPosition or self.tracks
  // reaches this object's class properties.
  CScriptObject* self = nullptr;
  // The listings see these in order as builtin.argument0, argument1 and argument2. The case loop
  // frees them after the checks, so a setup that puts another value in an entry frees the old one
  // first.
  std::vector<RValue> args;
  // A letter l stands for objects[l - 'a'], so "cba" wants objects[2], objects[1], objects[0]. A
  // letter past the end would index out of range, as nothing checks it.
  std::vector<CScriptObject*> objects;
};

RValue ObjectValue(CScriptObject* obj) {
  RValue v;
  RValue_SetObject(&v, obj);
  return v;
}
RValue ArrayOf(const std::vector<RValue>& values) {
  RValue a;
  RValue_SetArray(&a, Array_Create());
  // Filled from the last index down, so the first write names the highest index and the rest fall
  // below it. The test comes before the decrement: three values give i = 2, 1, 0, and an empty
  // list never enters the body with a wrapped size_t.
  for (size_t i = values.size(); i-- > 0;) Array_SetElement(&a, &values[i], nullptr, static_cast<int32_t>(i));
  return a;
}
RValue ArrayOfObjects(const std::vector<CScriptObject*>& objects) {
  std::vector<RValue> values;
  for (CScriptObject* o : objects) values.push_back(ObjectValue(o));
  return ArrayOf(values);
}
RValue ArrayOfNumbers(const std::vector<double>& numbers) {
  std::vector<RValue> values;
  for (double d : numbers) {
    RValue v;
    RValue_SetReal(&v, d);
    values.push_back(v);
  }
  return ArrayOf(values);
}

// The objects a case starts from.
Sequence* SequenceOfLength(float length) {
  // The loopmode cases write a refused mode and expect 1 back, which is the mode set here.
  // Changing it changes what those cases must read.
  Sequence* s = Sequence_Create();
  s->length = length;
  s->loopMode = eSeqLoop_Loop;
  return s;
}
SequenceInstance* InstanceOf(Sequence* s) {
  SequenceInstance* i = SequenceInstance_Create();
  // The instance names its sequence by index and not by pointer, so a null argument can be turned
  // into an index that finds nothing.
  i->sequenceIndex = s != nullptr ? s->index : 77;  // 77: an index with no sequence behind it
  return i;
}
// A node of a fresh instance, evaluated for a track of the type (-1: none).
SequenceEvalNode* NodeOf(int32_t track_type) {
  // The node hangs directly under the instance (null parent). For -1 its track is left as the node
  // was made, which is what the case reading spriteIndex without a track needs.
  SequenceEvalNode* n = SequenceInstance_AddNode(SequenceInstance_Create(), nullptr);
  if (track_type >= 0) n->track = SequenceTrack_New(track_type);
  return n;
}
SequenceKeyframeData* DataOnChannel(int32_t channel) {
  // Real data, to match the eSKK_Real keyframes these are written into.
  SequenceKeyframeData* d = SequenceKeyframeData_New(eSKK_Real);
  d->channel = channel;
  return d;
}
SequenceKeyframe* KeyframeAt(float frame) {
  // A graphic keyframe, the kind the graphic tracks in the keyframe cases hold. The frame is set
  // directly, so no property code runs before the listing does.
  SequenceKeyframe* k = SequenceKeyframe_New(eSKK_Graphic);
  k->frame = frame;
  return k;
}
// An unchecked cast: it holds just for cases whose setup used NodeOf for self. Track below has the
// same condition on the object it is given.
SequenceEvalNode* Node(const World& w) { return static_cast<SequenceEvalNode*>(w.self); }
SequenceTrack* Track(CScriptObject* o) { return static_cast<SequenceTrack*>(o); }

// The test runs many cases in one fixture, so what they create piles up in the sequence, instance
// and track tables until TearDown empties them.
class SequenceStructScriptTest : public interp_test::ScriptGameTest {
 protected:
  // The engine's hooks: a runtime error is thrown to the running code (a
  // test before may have left others).
  void SetUp() override {
    Engine_InstallLayerHooks();
    interp_test::ScriptGameTest::SetUp();
  }
  void TearDown() override {
    // These tables are not members of the fixture, so without the resets the next test would start
    // with this one's instances, sequences and tracks. They are emptied while the game of the base
    // fixture is still up.
    SequenceInstances_Reset();
    SequenceTable_Clear();
    TrackRegistry_Reset();
    interp_test::ScriptGameTest::TearDown();
  }
};

// Each listing leaves one value. The expectations: the number it returned
// (NaN: not checked), the objects it returned (letters; one struct or an
// array of them), the numbers of a returned array, the text the run
// raised or wrote (a part of it; "" for none), and a check of what the run
// left behind.
TEST_F(SequenceStructScriptTest, ListingsReadAndWriteTheProperties) {
  // NaN marks the number as unchecked. It compares unequal even to itself, so the loop has to ask
  // std::isnan and not compare with kAny.
  const double kAny = NAN;
  struct Case {
    const char* what;
    // A function and not a ready World, because the table is built before BuildGame runs. The loop
    // calls it just before the case runs, when the game is there to hold the objects.
    std::function<World()> setup;
    // Assembled into a code entry of its own before the game is built. It has to end by returning
    // one value, even where the case looks at nothing but the output.
    std::string source;
    double number = NAN;
    // nullptr skips this check, while "" is a real expectation: an array with no elements.
    const char* objects = nullptr;
    // An empty list skips this check, so a case cannot ask for an empty number array here.
    std::vector<double> numbers = {};
    // Three meanings: "" demands that nothing was raised or written, other text must appear
    // somewhere in the output, and nullptr leaves the output to the after function.
    const char* output = "";
    // Called before the result and arguments are freed, so it may still look at the objects they
    // refer to.
    std::function<void(const World&, const RValue&, const std::string&)> after = nullptr;
  };
  // Makes tracks a, b and c and passes them as one array in argument0. Setups that need another
  // array free args[0] and replace it, or append further arguments.
  const auto three_groups = [](CScriptObject* self) {
    World w;
    w.self = self;
    for (int i = 0; i < 3; ++i) w.objects.push_back(SequenceTrack_New(eSTT_Group));
    w.args.push_back(ArrayOfObjects(w.objects));
    return w;
  };
  const auto on = [](CScriptObject* self) {
    World w;
    w.self = self;
    return w;
  };
  // The argument passes to the World, and the case loop frees it there. The caller must not free
  // it too.
  const auto with_arg = [](CScriptObject* self, RValue arg) {
    World w;
    w.self = self;
    w.args.push_back(arg);
    return w;
  };
  // Both places take the same property name: the first stores argument0, the second reads the
  // property again, so the result shows what the setter kept and not what was written.
  const char* const kWriteArg0ReadBack = R"(
    push.v builtin.argument0
    pop.v.v self.%s
    push.v self.%s
    ret.v)";
  const auto write_arg0 = [&](const char* name) { return interp_test::Format(kWriteArg0ReadBack, name, name); };
  // The write and read names are separate so that a case can store under one spelling and read
  // under another, as colormultiply and colourmultiply do. %.17g prints enough digits for the
  // double to come back unchanged, which 0x40FF0000 as a number relies on.
  const auto write_number = [](const char* name, double value, const char* read) {
    return interp_test::Format("push.d %.17g\nconv.d.v\npop.v.v self.%s\npush.v self.%s\nret.v", value, name,
                                       read);
  };
  const auto read = [](const char* name) {
    return interp_test::Format("push.v self.%s\nret.v", name);
  };
  // The index goes on the stack before the push of the property with [], which takes it from there
  // as the element to read.
  const auto read_at = [](const char* name, int index) {
    return interp_test::Format("push.i.e %d\npush.v self.%s[]\nret.v", index, name);
  };
  // The stack order is value, then index, then the store. The constant 0 returned at the end is
  // there because a listing must leave a value; the cases using this look at the error text.
  const auto write_at = [](const char* name, double value, int index) {
    return interp_test::Format(
        "push.d %.17g\nconv.d.v\npush.i.e %d\npop.v.v self.%s[]\npush.i.e 0\nconv.i.v\nret.v", value, index, name);
  };
  // Matched as a part of the output, so the same text serves for reads and writes with an index.
  constexpr const char* kNotAnArray = "trying to index a property which is not an array";
  constexpr const char* kReadOnly = "Unable to set property";
  // Divided as floats on purpose of the exact comparison: the expected list is double, and 64.0 /
  // 255.0 worked out in double differs in its low digits from the widened float that the property
  // gives back.
  const float alpha64 = 64.0f / 255.0f;
  const float alpha128 = 128.0f / 255.0f;

  // The order of the rows matters in one way: row i is assembled as "case_i" and run through
  // codes[i]. Trailing fields left out of a row take the defaults of Case, so a row that ends
  // after its number also demands an empty output.
  const Case cases[] = {
      // Track lists.
      {"a sequence's tracks read back reversed", [&] { return three_groups(SequenceOfLength(60)); },
       write_arg0("tracks"), kAny, "cba"},
      {"a sequence's tracks element 0 is the last written", [&] { return three_groups(SequenceOfLength(60)); },
       "push.v builtin.argument0\npop.v.v self.tracks\npush.i.e 0\npush.v self.tracks[]\nret.v", kAny, "c"},
      {"a track's tracks read back in order under it", [&] { return three_groups(SequenceTrack_New(eSTT_Group)); },
       write_arg0("tracks"), kAny, "abc", {}, "",
       [](const World& w, const RValue&, const std::string&) {
         // Reading the list back shows the order alone; this checks that the write also set the
         // link from child to parent.
         for (CScriptObject* t : w.objects) EXPECT_EQ(Track(t)->parent, w.self);
       }},
      {"a track named twice is taken once",
       [&] {
         // The array becomes a, b, a. The expected "ab" shows that the first mention fixes the
         // place: keeping the last one would give "ba".
         World w = three_groups(SequenceTrack_New(eSTT_Group));
         RValue_Free(&w.args[0]);
         w.args[0] = ArrayOfObjects({w.objects[0], w.objects[1], w.objects[0]});
         return w;
       },
       write_arg0("tracks"), kAny, "ab"},
      {"a track moved under another leaves its old list",
       [&] {
         // Self starts with the children a and b. Argument0 stays the unused array of three,
         // argument1 is [b] and argument2 is c, so the listing writes [b] into c.tracks and then
         // reads self's list, where a is left.
         World w = three_groups(SequenceTrack_New(eSTT_Group));
         Track(w.self)->AppendChild(Track(w.objects[0]));
         Track(w.self)->AppendChild(Track(w.objects[1]));
         w.args.push_back(ArrayOfObjects({w.objects[1]}));
         w.args.push_back(ObjectValue(w.objects[2]));
         return w;
       },
       // b goes under c: self keeps a.
       "push.v builtin.argument1\npush.v builtin.argument2\npop.v.v stacktop.tracks\npush.v self.tracks\nret.v",
       kAny, "a", {}, "",
       [](const World& w, const RValue&, const std::string&) { EXPECT_EQ(Track(w.objects[1])->parent, w.objects[2]); }},
      {"a track under its own descendant is refused",
       [&] {
         // With self already under a, writing [a] to self.tracks would make the two each other's
         // parent, and a walk up the parents would not end.
         World w = three_groups(SequenceTrack_New(eSTT_Group));
         Track(w.objects[0])->AppendChild(Track(w.self));  // self is a's child
         RValue_Free(&w.args[0]);
         w.args[0] = ArrayOfObjects({w.objects[0]});
         return w;
       },
       write_arg0("tracks"), kAny, nullptr, {},
       "Entry 0 in array passed to tracks property is the track itself or one of its parents",
       [](const World& w, const RValue&, const std::string&) {
         // The refusal comes before any relinking: self is still under a, and its own child list
         // is still empty.
         EXPECT_EQ(Track(w.self)->parent, w.objects[0]) << "nothing changed";
         EXPECT_EQ(Track(w.self)->lastChild, nullptr);
       }},
      {"a track under itself is refused",
       [&] {
         // The shortest possible ring, a track as its own child. It gives the same message as a
         // track placed under its descendant.
         SequenceTrack* t = SequenceTrack_New(eSTT_Group);
         return with_arg(t, ArrayOfObjects({t}));
       },
       write_arg0("tracks"), kAny, nullptr, {},
       "Entry 0 in array passed to tracks property is the track itself or one of its parents"},
      // Keyframe arrays.
      {"a group track's keyframes read -1", [&] { return on(SequenceTrack_New(eSTT_Group)); }, read("keyframes"), -1},
      {"a clip mask's keyframes read -1", [&] { return on(SequenceTrack_New(eSTT_ClipMask)); }, read("keyframes"),
       -1},
      {"a group track's keyframes written as a number",
       [&] { return with_arg(SequenceTrack_New(eSTT_Group), ArrayOfNumbers({1})); },
       "push.d 1\nconv.d.v\npop.v.v self.keyframes\npush.i.e 0\nconv.i.v\nret.v", kAny, nullptr, {},
       "Track data is corrupted"},
      {"a clip mask's keyframes written as an array",
       [&] { return with_arg(SequenceTrack_New(eSTT_ClipMask), ArrayOfObjects({KeyframeAt(0)})); },
       write_arg0("keyframes"), kAny, nullptr, {}, "Track data is corrupted"},
      {"keyframes written in descending frame order stay so, through a link, and read on the target",
       [&] {
         // The link is made by the target's serial. The keyframes are listed with frame 10 before
         // frame 2, so a store that sorted by frame would read "ba" and not "ab".
         SequenceTrack* target = SequenceTrack_New(eSTT_Graphic);
         SequenceTrack* linked = SequenceTrack_New(eSTT_Graphic);
         linked->LinkTo(target->serial);
         World w;
         w.self = linked;
         w.objects = {KeyframeAt(10), KeyframeAt(2), target};
         w.args = {ArrayOfObjects({w.objects[0], w.objects[1]}), ObjectValue(target)};
         return w;
       },
       "push.v builtin.argument0\npop.v.v self.keyframes\npush.v builtin.argument1\npush.v stacktop.keyframes\nret.v",
       kAny, "ab", {}, "",
       [](const World& w, const RValue&, const std::string&) {
         // The write followed the link, so the keyframes are in the target's store and none were
         // left in the store of the track that was written.
         EXPECT_EQ(Track(w.self)->keyframes->GetCount(), 0) << "the linked track's own store is untouched";
       }},
      {"a linked track reads the target's keyframes",
       [&] {
         // The reverse of the case before: the write goes to the target itself, through stacktop,
         // and the read goes through the linked track.
         SequenceTrack* target = SequenceTrack_New(eSTT_Graphic);
         SequenceTrack* linked = SequenceTrack_New(eSTT_Graphic);
         linked->LinkTo(target->serial);
         World w;
         w.self = linked;
         w.objects = {KeyframeAt(3)};
         w.args = {ArrayOfObjects(w.objects), ObjectValue(target)};
         return w;
       },
       "push.v builtin.argument0\npush.v builtin.argument1\npop.v.v stacktop.keyframes\npush.v self.keyframes\nret.v",
       kAny, "a"},
      {"an empty keyframe array empties the store and keeps its capacity",
       [&] {
         // Two keyframes are written first and an empty array second. objects stays empty, because
         // the expected "" names no letters.
         World w;
         w.self = SequenceTrack_New(eSTT_Graphic);
         w.args = {ArrayOfObjects({KeyframeAt(0), KeyframeAt(5)}), ArrayOfObjects({})};
         return w;
       },
       "push.v builtin.argument0\npop.v.v self.keyframes\npush.v builtin.argument1\npop.v.v self.keyframes\n"
       "push.v self.keyframes\nret.v",
       kAny, "", {}, "",
       [](const World& w, const RValue&, const std::string&) {
         // The first write needed room for two. Finding at least that capacity after the empty
         // write shows that the storage was kept when the count went to 0.
         EXPECT_GE(Track(w.self)->keyframes->keyframes.capacity(), 2u);
       }},
      // Channels.
      {"channels read whole in channel order",
       [&] {
         // a, b and c sit on channels 5, 1 and 3. Sorted by channel that is b (1), c (3), a (5),
         // hence "bca".
         World w;
         w.self = SequenceKeyframe_New(eSKK_Real);
         w.objects = {DataOnChannel(5), DataOnChannel(1), DataOnChannel(3)};
         w.args = {ArrayOfObjects(w.objects)};
         return w;
       },
       write_arg0("channels"), kAny, "bca"},
      {"channels at index 0 is the first used slot",
       [&] {
         // The same data as in the case before, but an indexed read counts used slots and not
         // sorted channels, so the two orders need not agree.
         World w;
         w.self = SequenceKeyframe_New(eSKK_Real);
         w.objects = {DataOnChannel(5), DataOnChannel(1), DataOnChannel(3)};
         w.args = {ArrayOfObjects(w.objects)};
         return w;
       },
       "push.v builtin.argument0\npop.v.v self.channels\npush.i.e 0\npush.v self.channels[]\nret.v", kAny, nullptr, {},
       "",
       [](const World& w, const RValue& result, const std::string&) {
         // The kind is asserted first because pObj means something for an object value alone. The
         // expected struct comes from Keyframe_FirstChannel and not from a letter, as the slot
         // order is the keyframe's own affair.
         ASSERT_EQ(result.kind, VALUE_OBJECT);
         EXPECT_EQ(result.pObj, Keyframe_FirstChannel(static_cast<SequenceKeyframe*>(w.self)));
       }},
      {"two data of one channel: the later kept",
       [&] {
         // Both data name channel 1, and a channel holds one data, so b takes the place of a.
         World w;
         w.self = SequenceKeyframe_New(eSKK_Real);
         w.objects = {DataOnChannel(1), DataOnChannel(1)};
         w.args = {ArrayOfObjects(w.objects)};
         return w;
       },
       write_arg0("channels"), kAny, "b"},
      // Sequence instances.
      {"headPosition raised to 0", [&] { return on(InstanceOf(SequenceOfLength(60))); },
       write_number("headPosition", -5, "headPosition"), 0},
      {"headPosition clamped to the length", [&] { return on(InstanceOf(SequenceOfLength(60))); },
       write_number("headPosition", 1000, "headPosition"), 60, nullptr, {}, "",
       [](const World& w, const RValue&, const std::string&) {
         // The previous position moves together with the head, and to the clamped 60, not to the
         // 1000 that was written.
         EXPECT_EQ(static_cast<SequenceInstance*>(w.self)->lastHeadPosition, 60.0f);
       }},
      {"headPosition without a sequence only raised to 0", [&] { return on(InstanceOf(nullptr)); },
       write_number("headPosition", 1000, "headPosition"), 1000},
      {"headPosition -5 without a sequence", [&] { return on(InstanceOf(nullptr)); },
       write_number("headPosition", -5, "headPosition"), 0},
      {"headDirection from the sign", [&] { return on(InstanceOf(SequenceOfLength(60))); },
       write_number("headDirection", 0.5, "headDirection"), 1},
      {"headDirection 0 keeps the direction", [&] { return on(InstanceOf(SequenceOfLength(60))); },
       "push.d -0.25\nconv.d.v\npop.v.v self.headDirection\npush.d 0\nconv.d.v\npop.v.v self.headDirection\n"
       "push.v self.headDirection\nret.v",
       -1},
      {"an instance's volume raised to 0", [&] { return on(InstanceOf(SequenceOfLength(60))); },
       write_number("volume", -2, "volume"), 0},
      {"sequence: an index without a sequence is refused",
       [&] {
         // self is filled in afterwards because the sequence has to be in objects first, for the
         // letter a to name it. Nothing clears the sequence table between cases, so this one also
         // relies on no earlier case having left a sequence at index 40.
         World w = on(nullptr);
         w.objects = {SequenceOfLength(60)};
         w.self = InstanceOf(static_cast<Sequence*>(w.objects[0]));
         return w;
       },
       write_number("sequence", 40, "sequence"), kAny, "a", {},
       "sequence property - specified sequence does not exist\n"},
      {"sequence: a sequence struct is taken by index",
       [&] {
         // The instance starts on a sequence of length 60 and is given another, so the index found
         // afterwards can come from the write alone.
         World w = on(InstanceOf(SequenceOfLength(60)));
         w.objects = {SequenceOfLength(10)};
         w.args = {ObjectValue(w.objects[0])};
         return w;
       },
       write_arg0("sequence"), kAny, "a", {}, nullptr,
       [](const World& w, const RValue&, const std::string& output) {
         // The index is known once the sequence exists, so the row passes nullptr as its output
         // and the whole console line, newline included, is compared here.
         const int32_t index = static_cast<Sequence*>(w.objects[0])->index;
         EXPECT_EQ(output, "setting sequence ID " + std::to_string(index) + "!!!\n");
         EXPECT_EQ(static_cast<SequenceInstance*>(w.self)->sequenceIndex, index);
       }},
      {"a member of the instance's own hides the class's property",
       [&] {
         World w = on(InstanceOf(SequenceOfLength(60)));
         // Puts a plain member with the property's name into the instance's own slot. The listing
         // then reads 3, adds 2 and stores 5 in that member, while the headPosition field stays at
         // 0.
         RValue_SetReal(CScriptObject::GetSlotById(w.self, Value_SlotIdFromName("headPosition")), 3);
         return w;
       },
       "push.v self.headPosition\npush.d 2\nconv.d.v\nadd.v.v\npop.v.v self.headPosition\npush.v self.headPosition\n"
       "ret.v",
       5, nullptr, {}, "",
       [](const World& w, const RValue&, const std::string&) {
         EXPECT_EQ(static_cast<SequenceInstance*>(w.self)->headPosition, 0.0f) << "the property is not reached";
       }},
      {"the sequence's length through the struct", [&] { return on(InstanceOf(SequenceOfLength(60))); },
       "push.v self.sequence\npush.v stacktop.length\nret.v", 60},
      {"event_data outside a broadcast", [&] { return on(InstanceOf(SequenceOfLength(60))); }, read("event_data"), -1},
      {"paused is read-only", [&] { return on(InstanceOf(SequenceOfLength(60))); }, write_number("paused", 1, "paused"),
       kAny, nullptr, {}, kReadOnly},
      {"headPosition takes no index", [&] { return on(InstanceOf(SequenceOfLength(60))); },
       read_at("headPosition", 0), kAny, nullptr, {}, kNotAnArray},
      // Sequences.
      {"loopmode 3 keeps the mode", [&] { return on(SequenceOfLength(60)); }, write_number("loopmode", 3, "loopmode"),
       1, nullptr, {}, "Trying to set loopmode property of sequence to out-of-bounds value 3.000000"},
      {"loopmode -1 keeps the mode", [&] { return on(SequenceOfLength(60)); },
       write_number("loopmode", -1, "loopmode"), 1, nullptr, {},
       "Trying to set loopmode property of sequence to out-of-bounds value -1.000000"},
      {"a sequence's volume raised to 0", [&] { return on(SequenceOfLength(60)); }, write_number("volume", -2, "volume"),
       0},
      {"a sequence's length raised to 0", [&] { return on(SequenceOfLength(60)); },
       write_number("length", -1, "length"), 0},
      {"length read with an index", [&] { return on(SequenceOfLength(60)); }, read_at("length", 0), kAny, nullptr, {},
       kNotAnArray},
      {"name written with an index", [&] { return on(SequenceOfLength(60)); }, write_at("name", 1, 0), kAny, nullptr,
       {}, kNotAnArray},
      // visible and the tag map.
      {"visible false twice: one hidden tag", [&] { return on(SequenceTrack_New(eSTT_Graphic)); },
       "push.i.e 0\nconv.i.v\npop.v.v self.visible\npush.i.e 0\nconv.i.v\npop.v.v self.visible\n"
       "push.v self.visible\nret.v",
       0, nullptr, {}, "",
       [](const World& w, const RValue&, const std::string&) {
         // Asserted first, since the count below is read through this pointer. A second write of
         // false must find the existing tag and not add another.
         ASSERT_NE(Track(w.self)->tags, nullptr);
         EXPECT_EQ(Track(w.self)->tags->count, 1u);
       }},
      {"visible true without a tag map changes nothing", [&] { return on(SequenceTrack_New(eSTT_Graphic)); },
       write_number("visible", 1, "visible"), 1, nullptr, {}, "",
       [](const World& w, const RValue&, const std::string&) { EXPECT_EQ(Track(w.self)->tags, nullptr); }},
      {"visible true after false: an empty tag map", [&] { return on(SequenceTrack_New(eSTT_Graphic)); },
       "push.i.e 0\nconv.i.v\npop.v.v self.visible\npush.i.e 1\nconv.i.v\npop.v.v self.visible\n"
       "push.v self.visible\nret.v",
       1, nullptr, {}, "",
       [](const World& w, const RValue&, const std::string&) {
         // Showing the track again removes the tag but leaves the map itself, so a null test on
         // tags does not tell whether a track is hidden.
         ASSERT_NE(Track(w.self)->tags, nullptr);
         EXPECT_EQ(Track(w.self)->tags->count, 0u);
       }},
      {"a track's type is read-only", [&] { return on(SequenceTrack_New(eSTT_Graphic)); },
       write_number("type", 3, "type"), kAny, nullptr, {}, kReadOnly},
      // Evaluated nodes: transform and matrix.
      {"posx rebuilds a matrix written earlier",
       [&] { return with_arg(NodeOf(eSTT_Graphic), ArrayOfNumbers(std::vector<double>(16, 2))); },
       "push.v builtin.argument0\npop.v.v self.matrix\npush.d 12.5\nconv.d.v\npop.v.v self.posx\n"
       "push.i.e 0\npush.v self.matrix[]\nret.v",
       1, nullptr, {}, "",
       [](const World& w, const RValue&, const std::string&) { EXPECT_EQ(Node(w)->matrix.m[12], 12.5f); }},
      {"a matrix write leaves the fields",
       [&] {
         // The fields are set directly, without the property code, so nothing marks the matrix for
         // rebuilding before or after the array is written.
         World w = with_arg(NodeOf(eSTT_Graphic), ArrayOfNumbers(std::vector<double>(16, 2)));
         Node(w)->posx = 3;
         Node(w)->rotation = 30;
         return w;
       },
       "push.v builtin.argument0\npop.v.v self.matrix\npush.v self.posx\nret.v", 3, nullptr, {}, "",
       [](const World& w, const RValue&, const std::string&) {
         // Fields and matrix now disagree, and that is allowed: rotation is still 30 while the
         // matrix holds the written 2s.
         EXPECT_EQ(Node(w)->rotation, 30.0f);
         EXPECT_EQ(Node(w)->matrix.m[0], 2.0f);
       }},
      {"a matrix of 15 elements", [&] { return with_arg(NodeOf(eSTT_Graphic), ArrayOfNumbers(std::vector<double>(15, 0))); },
       write_arg0("matrix"), kAny, nullptr, {}, "Invalid array passed to matrix property"},
      {"matrix element 16 written", [&] { return on(NodeOf(eSTT_Graphic)); }, write_at("matrix", 0, 16), kAny, nullptr,
       {}, "Trying to access index 16 from an array with 16 elements"},
      {"matrix element 16 read", [&] { return on(NodeOf(eSTT_Graphic)); }, read_at("matrix", 16), kAny, nullptr, {},
       "trying to access index 16 from an array with 16 elements"},
      {"posx takes no index", [&] { return on(NodeOf(eSTT_Graphic)); }, read_at("posx", 0), kAny, nullptr, {},
       kNotAnArray},
      // Colours.
      {"colormultiply as a number of alpha 64", [&] { return on(NodeOf(eSTT_Graphic)); },
       write_number("colormultiply", static_cast<double>(0x40FF0000u), "colourmultiply"), kAny, nullptr,
       {alpha64, 1, 0, 0}},
      {"colormultiply as a number of alpha 128 keeps its alpha and red", [&] { return on(NodeOf(eSTT_Graphic)); },
       write_number("colourmultiply", static_cast<double>(0x80FF0000u), "colormultiply"), kAny, nullptr,
       {alpha128, 1, 0, 0}},
      {"a colour element", [&] { return on(NodeOf(eSTT_Graphic)); },
       "push.d 0.5\nconv.d.v\npush.i.e 1\npop.v.v self.colormultiply[]\npush.i.e 1\npush.v self.colourmultiply[]\n"
       "ret.v",
       0.5},
      {"coreColour as an array on a text node",
       [&] { return with_arg(NodeOf(eSTT_Text), ArrayOfNumbers({0.5, 1, 0, 0})); }, write_arg0("coreColour"), kAny,
       nullptr, {0.5, 1, 0, 0}, "",
       [](const World& w, const RValue&, const std::string&) {
         // A text node starts without effects; the colour write creates them.
         ASSERT_NE(Node(w)->textEffects, nullptr);
         // The array is alpha, red, green, blue. Red 1 becomes 255 in the low byte, green and blue
         // stay 0, and the alpha of 0.5 is kept apart in coreAlpha and not packed.
         EXPECT_EQ(Node(w)->textEffects->coreColour, 0xFFu);
         EXPECT_EQ(Node(w)->textEffects->coreAlpha, 0.5f);
       }},
      {"coreColour element 2 on a text node keeps red and blue",
       [&] { return with_arg(NodeOf(eSTT_Text), ArrayOfNumbers({1, 1, 0, 1})); },
       "push.v builtin.argument0\npop.v.v self.coreColor\npush.d 0.5\nconv.d.v\npush.i.e 2\n"
       "pop.v.v self.coreColour[]\npush.v self.coreColour\nret.v",
       kAny, nullptr, {1, 1, 127.0f / 255.0f, 1}, "",
       [](const World& w, const RValue&, const std::string&) {
         // The first write packs red 255, green 0, blue 255 as 0xFF00FF. Element 2 is green: 0.5 *
         // 255 = 127.5 is cut to 127 (0x7F), which gives 0xFF7FFF and reads back as 127/255, not
         // 0.5.
         EXPECT_EQ(Node(w)->textEffects->coreColour, 0xFF7FFFu);
       }},
      {"coreColour index 7 on a graphic node", [&] { return on(NodeOf(eSTT_Graphic)); }, read_at("coreColour", 7), 0},
      {"coreColour index 7 on a text node with effects",
       [&] { return with_arg(NodeOf(eSTT_Text), ArrayOfNumbers({1, 1, 1, 1})); },
       "push.v builtin.argument0\npop.v.v self.coreColour\npush.i.e 7\npush.v self.coreColour[]\nret.v", kAny, nullptr,
       {}, "trying to access index 7 from an array with 4 elements"},
      {"coreColour index 7 on a text node without effects", [&] { return on(NodeOf(eSTT_Text)); },
       read_at("coreColour", 7), 0},
      // Per-kind values.
      {"glowEnd on a text node", [&] { return on(NodeOf(eSTT_Text)); }, write_number("glowEnd", 40, "glowEnd"), 40,
       nullptr, {}, "",
       [](const World& w, const RValue&, const std::string&) {
         // Writing one effect value creates the whole set, and the values not written hold the
         // defaults of FontEffects.
         ASSERT_NE(Node(w)->textEffects, nullptr);
         EXPECT_EQ(Node(w)->textEffects->glowStart, FontEffects{}.glowStart);
       }},
      {"thickness on a graphic node does nothing", [&] { return on(NodeOf(eSTT_Graphic)); },
       write_number("thickness", 3, "thickness"), 0, nullptr, {}, "",
       [](const World& w, const RValue&, const std::string&) { EXPECT_EQ(Node(w)->textEffects, nullptr); }},
      {"frameSizeX on a graphic node", [&] { return on(NodeOf(eSTT_Graphic)); }, read("frameSizeX"), -1},
      {"instanceID on a graphic node", [&] { return on(NodeOf(eSTT_Graphic)); }, read("instanceID"), -4},
      {"spriteIndex without a track", [&] { return on(NodeOf(-1)); }, read("spriteIndex"), -1},
      {"spriteIndex is read-only", [&] { return on(NodeOf(eSTT_Graphic)); },
       write_number("spriteIndex", 1, "spriteIndex"), kAny, nullptr, {}, kReadOnly},
      {"track is read-only", [&] { return on(NodeOf(eSTT_Graphic)); }, write_number("track", 1, "track"), kAny, nullptr,
       {}, kReadOnly},
      {"activeTracks is read-only", [&] { return on(NodeOf(eSTT_Graphic)); },
       write_number("activeTracks", 1, "activeTracks"), kAny, nullptr, {}, kReadOnly},
  };

  // codes[i] belongs to cases[i]. All listings are added before the one BuildGame call, so the
  // whole table runs in a single game.
  std::vector<int32_t> codes;
  for (size_t i = 0; i < std::size(cases); ++i)
    codes.push_back(Game().AddCode("case_" + std::to_string(i), cases[i].source));
  BuildGame("exit.i");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    // The objects are made here, per case, so no case sees a struct that an earlier listing
    // changed.
    World w = c.setup();
    RValue result;
    // A run ended by an error may never assign the result. Starting from undefined gives the kind
    // checks and the RValue_Free below a valid value in that case too.
    RValue_SetUndefined(&result);
    const std::string output = ErrorsOf(
        [&] { result = Run(codes[i], w.self, nullptr, static_cast<int32_t>(w.args.size()), w.args.data()); });
    if (c.output != nullptr) {
      // An empty expected text has to be compared whole: find("") succeeds on any string and would
      // let unexpected errors pass.
      if (*c.output == '\0') {
        EXPECT_EQ(output, "");
      } else {
        EXPECT_NE(output.find(c.output), std::string::npos) << output;
      }
    }
    if (!std::isnan(c.number)) {
      // Number results come as real, int32 or bool. Int32 is read from v32 and the other two from
      // val, and the comparison is exact, so expected values must be ones the property can give
      // back precisely.
      EXPECT_TRUE(result.kind == VALUE_REAL || result.kind == VALUE_INT32 || result.kind == VALUE_BOOL) << result.kind;
      EXPECT_EQ(result.kind == VALUE_INT32 ? result.v32 : result.val, c.number);
    }
    if (c.objects != nullptr) {
      std::vector<CScriptObject*> got;
      // One struct and an array holding just that struct give the same list here, so "c" is met by
      // either.
      if (result.kind == VALUE_OBJECT) {
        got.push_back(result.pObj);
      } else if (result.kind == VALUE_ARRAY) {
        for (int32_t e = 0; e < result.pRefArray->length; ++e) got.push_back(result.pRefArray->pElements[e].pObj);
      } else {
        // The failure is recorded and the case goes on with an empty list, so its values are still
        // freed below.
        ADD_FAILURE() << "read as kind " << result.kind;
      }
      std::vector<CScriptObject*> want;
      for (const char* l = c.objects; *l != '\0'; ++l) want.push_back(w.objects[static_cast<size_t>(*l - 'a')]);
      EXPECT_EQ(got, want);
    }
    if (!c.numbers.empty()) {
      std::vector<double> got;
      // A result that is not an array leaves got empty, which cannot equal the expected list, as
      // that is not empty here.
      if (result.kind == VALUE_ARRAY) {
        for (int32_t e = 0; e < result.pRefArray->length; ++e) got.push_back(result.pRefArray->pElements[e].val);
      }
      EXPECT_EQ(got, c.numbers);
    }
    // Has to come before the frees: the function may read the result, and the objects may be held
    // by the argument arrays alone.
    if (c.after) c.after(w, result, output);
    RValue_Free(&result);
    for (RValue& a : w.args) RValue_Free(&a);
  }
}

}  // namespace
