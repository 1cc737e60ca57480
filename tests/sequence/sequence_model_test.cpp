// The sequence table, change stamps, the integer maps, tracks (kinds, tags,
// links, child lists, the registry), class binding and the collector's view
// of the model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sequence/obj_array.h"
#include "sequence/sequence_model.h"
#include "sequence_fixture.h"
#include "value/gc.h"

namespace sequence_test {
namespace {

using SequenceModelTest = SequenceTest;

// The slot count runs 1, 2, 4 as the three sequences arrive, since a full table doubles before it
// hands out the next index. With three filled slots of four, index 3 is still free when slot 0 is
// emptied below, which is what makes the reuse check meaningful.
TEST_F(SequenceModelTest, TheTableGivesTheFirstFreeSlotAndDoublesWhenFull) {
  Sequence* a = Sequence_Create();
  EXPECT_EQ(a->index, 0);
  EXPECT_EQ(Sequence_SlotCount(), 1);
  Sequence* b = Sequence_Create();
  EXPECT_EQ(b->index, 1);
  EXPECT_EQ(Sequence_SlotCount(), 2);
  Sequence* c = Sequence_Create();
  EXPECT_EQ(c->index, 2);
  EXPECT_EQ(Sequence_SlotCount(), 4);
  EXPECT_EQ(Sequence_FilledCount(), 3);

  Sequence_Destroy(a);
  EXPECT_FALSE(Sequence_Exists(0));
  EXPECT_EQ(Sequence_FilledCount(), 2);
  Sequence_Destroy(a);  // no longer in the table: ignored
  EXPECT_EQ(Sequence_FilledCount(), 2);
  // Slots 0 and 3 are both free at this point. Getting 0 shows that the search starts from the
  // bottom, and the slot count staying at 4 shows that a hole is filled before the table grows.
  Sequence* reuse = Sequence_Create();
  EXPECT_EQ(reuse->index, 0);
  EXPECT_EQ(Sequence_SlotCount(), 4);

  // The names of b and c are equal on purpose: with b in slot 1 and c in slot 2, the lookup has to
  // return the lower index. Slot 0 keeps its unnamed sequence, so a null name from GetName(0)
  // differs in cause from the one for 7, which lies past the table.
  b->name = "seq_b";
  b->hasName = true;
  c->name = "seq_b";
  c->hasName = true;
  EXPECT_EQ(Sequence_FindByName("seq_b"), b);
  EXPECT_EQ(Sequence_FindIndexByName("seq_b"), 1);
  EXPECT_EQ(Sequence_FindIndexByName("seq_none"), -1);
  EXPECT_EQ(Sequence_FindIndexByName(""), -1) << "an unnamed sequence never matches";
  EXPECT_STREQ(Sequence_GetName(1), "seq_b");
  EXPECT_EQ(Sequence_GetName(0), nullptr);
  EXPECT_EQ(Sequence_GetName(7), nullptr);
  // The table has slots 0 to 3, so -1 and 4 are the nearest indices outside it on either side.
  EXPECT_FALSE(Sequence_Exists(-1));
  EXPECT_FALSE(Sequence_Exists(4));
}

TEST_F(SequenceModelTest, ANewSequenceHasItsDefaultsStoresAndEventMembers) {
  Sequence* s = Sequence_Create();
  EXPECT_EQ(s->m_objectKind, 8);
  EXPECT_STREQ(s->m_className, "Sequence");
  ASSERT_NE(s->m_prototype, nullptr);
  EXPECT_STREQ(s->m_prototype->m_className, "SequencePrototype");
  EXPECT_EQ(s->m_prototype->m_objectKind, OBJECT_KIND_PROTOTYPE);
  EXPECT_EQ(Sequence_Create()->m_prototype, s->m_prototype) << "one prototype per class";
  EXPECT_EQ(s->playbackSpeed, 30.0f);
  EXPECT_EQ(s->volume, 1.0f);
  EXPECT_EQ(s->loopMode, eSeqLoop_Once);
  ASSERT_NE(s->messageEventKeyframes, nullptr);
  ASSERT_NE(s->momentKeyframes, nullptr);
  EXPECT_EQ(s->messageEventKeyframes->kind, eSKK_MessageEvent);
  EXPECT_EQ(s->momentKeyframes->kind, eSKK_Moment);
  EXPECT_EQ(s->eventFunctions.capacity, 8u);
  // These members must exist from creation on and hold the real number -1. The null check is an
  // ASSERT because the lines after it read through the pointer, and the member name is streamed so
  // that a failure tells which one is wrong.
  const char* members[] = {"event_create",   "event_destroy",  "event_clean_up",     "event_step",
                           "event_step_begin", "event_step_end", "event_async_system", "event_broadcast_message"};
  for (const char* m : members) {
    const RValue* v = s->GetMemberSlot(m);
    ASSERT_NE(v, nullptr) << m;
    EXPECT_EQ(RValue_GetKind(*v), VALUE_REAL) << m;
    EXPECT_EQ(v->val, -1.0) << m;
  }
}

TEST_F(SequenceModelTest, TracksAreReportedLastAppendedFirst) {
  Sequence* s = Sequence_Create();
  SequenceTrack* t1 = SequenceTrack_New(eSTT_Graphic);
  SequenceTrack* t2 = SequenceTrack_New(eSTT_Audio);
  SequenceTrack* t3 = SequenceTrack_New(eSTT_Group);
  for (SequenceTrack* t : {t1, t2, t3}) s->AppendTrack(t);
  // Appending null must leave the list as it was: the walk below still starts at t3 and finds
  // three tracks.
  s->AppendTrack(nullptr);
  std::vector<SequenceTrack*> walked;
  // The walk goes from the tail through prev, so tracks appended as t1, t2, t3 come out as t3, t2,
  // t1. Code that reports tracks in this order depends on AppendTrack keeping the prev links
  // right.
  for (SequenceTrack* t = s->lastTrack; t != nullptr; t = t->prev) walked.push_back(t);
  EXPECT_EQ(walked, (std::vector<SequenceTrack*>{t3, t2, t1}));
  EXPECT_EQ(s->firstTrack, t1);
  EXPECT_EQ(t3->next, nullptr);

  // Child lists are linked the same way as the tracks of a sequence, with the parent pointer set
  // as the child goes in.
  SequenceTrack* child1 = SequenceTrack_New(eSTT_Real);
  SequenceTrack* child2 = SequenceTrack_New(eSTT_Colour);
  t3->AppendChild(child1);
  t3->AppendChild(child2);
  EXPECT_EQ(t3->lastChild, child2);
  EXPECT_EQ(child2->prev, child1);
  EXPECT_EQ(child1->parent, t3);
  // The subtype is written after the child was appended, so the search has to read the field at
  // the time of the call and cannot rely on a key taken at append time.
  child1->subType = 4;
  EXPECT_EQ(t3->FindChildBySubType(4), child1);
  EXPECT_EQ(t3->FindChildBySubType(5), nullptr);
}

TEST_F(SequenceModelTest, StampsComeFromOneCounter) {
  Sequence* s = Sequence_Create();
  SequenceTrack* t = SequenceTrack_New(eSTT_Graphic);
  // The counter is read after both objects exist, so stamps taken while making them cannot disturb
  // the sums. With the counter at N, the first Touch stores N and leaves N + 1.
  const int32_t before = SequenceSerial_Get();
  t->Touch();
  EXPECT_EQ(t->modifiedStamp, before);
  EXPECT_EQ(SequenceSerial_Get(), before + 1);
  // The comparison is strict: a track is not changed since its own stamp. A reader can therefore
  // keep the stamp it last saw and ask again later without a false hit.
  EXPECT_FALSE(t->IsChangedSince(t->modifiedStamp));
  const int32_t seen = t->modifiedStamp;
  t->Touch();
  EXPECT_TRUE(t->IsChangedSince(seen));
  // The second Touch stored N + 1 and left N + 2. Next hands out that current value and then
  // advances, so the counter stands at N + 3.
  EXPECT_EQ(SequenceSerial_Next(), before + 2);
  EXPECT_EQ(SequenceSerial_Get(), before + 3);
  (void)s;
}

TEST_F(SequenceModelTest, IntMapsGrowPastSixTenthsAndChannelMapsStartAtOne) {
  // The growth points agree with a test on the count held before an insert. For the fifth key that
  // count is 4, not above 0.6 * 8 = 4.8, so the map stays at eight; for the sixth it is 5, so the
  // map doubles to 16.
  IntHashMap<int32_t> map(8);
  for (int32_t k = 0; k < 5; ++k) map.Insert(k, k * 10);
  EXPECT_EQ(map.capacity, 8u) << "five entries fit a map of eight";
  map.Insert(3, 33);
  EXPECT_EQ(map.count, 5u) << "an existing key is replaced";
  EXPECT_EQ(map.Find(3)->value, 33);
  map.Insert(5, 50);
  EXPECT_EQ(map.capacity, 16u) << "the sixth grows it";
  // Growing changes where keys belong, so the earlier entries are looked up again after it. Key 0
  // is among them: it is an ordinary key and must not be taken for an empty place.
  for (int32_t k = 0; k <= 5; ++k) EXPECT_NE(map.Find(k), nullptr) << k;
  EXPECT_EQ(map.Find(6), nullptr);
  // The sum for key 1 is 0x1E3779B2, whose top bit is already clear, so the mask leaves it
  // unchanged here.
  EXPECT_EQ(IntKeyHash::Hash(1), (0x1E3779B1u + 1u) & 0x7FFFFFFFu);

  KeyframeChannelMap* channels = KeyframeChannelMap_New();
  // The same rule from a capacity of one: the second channel meets 1 > 0.6 and gives 2, the third
  // 2 > 1.2 and gives 4, the fourth 3 > 2.4 and gives 8. The fifth meets 4 against 4.8 and fits,
  // and the sixth meets 5 and gives 16.
  const struct {
    int32_t channel;
    uint32_t capacity;
  } steps[] = {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 8}, {6, 16}};
  std::vector<SequenceKeyframeData*> data;
  for (const auto& step : steps) {
    data.push_back(new SequenceGraphicKeyframeData());
    channels->Insert(step.channel, data.back());
    EXPECT_EQ(channels->capacity, step.capacity) << "after channel " << step.channel;
  }
  // The position starts at 0 and is carried from call to call, and null ends the walk. Six visits
  // in a map of 16 places show that empty places are passed over.
  uint32_t at = 0;
  int visited = 0;
  while (IntHashMap_Next(channels, &at) != nullptr) ++visited;
  EXPECT_EQ(visited, 6);
  // This map was never handed to a keyframe, so the test deletes it itself.
  delete channels;
}

TEST_F(SequenceModelTest, TrackKindsTheirStoresAndClasses) {
  const struct {
    int32_t type;
    bool store;
    const char* cls;
    const char* prototype;
  } kinds[] = {
      {eSTT_Graphic, true, "SequenceTrack", "SequenceTrackPrototype"},
      {eSTT_Audio, true, "SequenceTrack", "SequenceTrackPrototype"},
      {eSTT_Real, true, "SequenceRealTrack", "SequenceRealTrackPrototype"},
      {eSTT_Colour, true, "SequenceColourTrack", "SequenceColourPrototype"},
      {eSTT_Bool, true, "SequenceTrack", "SequenceTrackPrototype"},
      {eSTT_String, true, "SequenceTrack", "SequenceTrackPrototype"},
      {eSTT_Sequence, true, "SequenceTrack", "SequenceTrackPrototype"},
      {eSTT_ClipMask, false, "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype"},
      {eSTT_ClipMask_Mask, false, "SequenceTrack", "SequenceTrackPrototype"},
      {eSTT_ClipMask_Subject, false, "SequenceTrack", "SequenceTrackPrototype"},
      {eSTT_Group, false, "SequenceTrack", "SequenceTrackPrototype"},
      {eSTT_SpriteFrames, true, "SequenceTrack", "SequenceTrackPrototype"},
      {eSTT_Instance, true, "SequenceTrack", "SequenceTrackPrototype"},
      {eSTT_Text, true, "SequenceTrack", "SequenceTrackPrototype"},
      {eSTT_Particle, true, "SequenceTrack", "SequenceTrackPrototype"},
  };
  // Serials are expected to count from 0, so no track may be made in this test before the loop;
  // one extra would shift the expected number for every row.
  int32_t serial = 0;
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.type);
    SequenceTrack* t = SequenceTrack_New(k.type);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->serial, serial++) << "serials in creation order";
    EXPECT_EQ(TrackRegistry_Find(t->serial), t);
    EXPECT_EQ(t->type, k.type);
    EXPECT_EQ(t->m_objectKind, 10);
    // Clip masks, their mask and subject tracks, and groups have no store of their own. The checks
    // on t->keyframes are kept behind k.store for that reason.
    EXPECT_EQ(t->GetOwnKeyframeStore() != nullptr, k.store);
    if (k.store) {
      EXPECT_EQ(t->keyframes->kind, k.type);
      EXPECT_EQ(t->keyframes->m_objectKind, 14);
      EXPECT_STREQ(t->keyframes->m_className, "SequenceKeyframeStore");
    }
    EXPECT_STREQ(t->m_className, k.cls);
    ASSERT_NE(t->m_prototype, nullptr);
    EXPECT_STREQ(t->m_prototype->m_className, k.prototype);
  }
  // These numbers name no track kind, and the factory answers null for them. They must not take a
  // place in the registry either, which the count at the end confirms.
  for (int32_t type : {0, 12, 15, 16, 19, -1}) EXPECT_EQ(SequenceTrack_New(type), nullptr) << type;
  // Both kinds are of class SequenceTrack, so they share one prototype object even though their
  // type numbers differ.
  EXPECT_EQ(SequenceTrack_New(eSTT_Graphic)->m_prototype, SequenceTrack_New(eSTT_Text)->m_prototype);
  // Fifteen rows of the table plus the two tracks of the line above make 17.
  EXPECT_EQ(TrackRegistry_Count(), 17);
}

TEST_F(SequenceModelTest, HiddenAndDisabledTagsComeAndGo) {
  SequenceTrack* t = SequenceTrack_New(eSTT_Graphic);
  EXPECT_EQ(t->tags, nullptr) << "no map until a tag is stored";
  // A track without a tag map counts as visible, so the common case needs no allocation. The map
  // appears with the first SetVisible(false).
  EXPECT_TRUE(t->IsVisible());
  t->SetVisible(false);
  EXPECT_FALSE(t->IsVisible());
  EXPECT_TRUE(t->IsEnabled());
  EXPECT_EQ(t->tags->capacity, 8u);
  t->SetEnabled(false);
  EXPECT_FALSE(t->IsEnabled());
  // Showing the track again must remove the hidden tag alone. The disabled tag lives in the same
  // map, and the last check would fail if the whole map were dropped.
  t->SetVisible(true);
  EXPECT_TRUE(t->IsVisible());
  EXPECT_FALSE(t->IsEnabled());
}

TEST_F(SequenceModelTest, LinksLeadToTheEndOfTheChainAndALoopLeadsNowhere) {
  SequenceTrack* a = SequenceTrack_New(eSTT_Graphic);
  SequenceTrack* b = SequenceTrack_New(eSTT_Graphic);
  SequenceTrack* c = SequenceTrack_New(eSTT_Graphic);
  // The two keyframes go into c and none into a or b, so a count of 2 asked of a can come from the
  // end of the chain alone.
  c->keyframes->AddKeyframeWith(0, 1, false, 1, new SequenceGraphicKeyframeData());
  c->keyframes->AddKeyframeWith(1, 1, false, 1, new SequenceGraphicKeyframeData());
  a->LinkTo(b->serial);
  b->LinkTo(c->serial);
  // GetLinkedTrack takes a single step, from a to b, while GetKeyframeStore keeps following links
  // until a track has none, here from a through b to c.
  EXPECT_EQ(SequenceTrack_GetLinkedTrack(a), b);
  EXPECT_EQ(SequenceTrack_GetKeyframeStore(a), c->keyframes) << "a link of a link";
  EXPECT_EQ(SequenceTrack_GetNumKeyframes(a), 2);
  EXPECT_EQ(SequenceTrack_GetLinkedTrack(c), nullptr);

  // A serial nobody holds: no link, nothing cached, the own store; a track
  // made later under that serial is found then.
  SequenceTrack* d = SequenceTrack_New(eSTT_Graphic);
  // NextId hands out a serial and uses it up, so the next track made gets the one after. No track
  // may be created between this line and later, or the serial would go to another track.
  const int32_t future = SequenceTrack_NextId() + 1;  // NextId took one
  d->LinkTo(future);
  EXPECT_EQ(SequenceTrack_GetLinkedTrack(d), nullptr);
  EXPECT_EQ(SequenceTrack_GetKeyframeStore(d), d->keyframes);
  SequenceTrack* later = SequenceTrack_New(eSTT_Graphic);
  ASSERT_EQ(later->serial, future);
  EXPECT_EQ(SequenceTrack_GetLinkedTrack(d), later);

  // A chain that runs in a circle gives no store (and no hang).
  c->LinkTo(a->serial);
  // The chain now runs a, b, c and back to a. The answer is null even though c still has two
  // keyframes of its own, so callers of GetKeyframeStore must be ready for null, as the keyframe
  // count is with its 0.
  EXPECT_EQ(SequenceTrack_GetKeyframeStore(a), nullptr);
  EXPECT_EQ(SequenceTrack_GetNumKeyframes(a), 0);
  SequenceTrack* self = SequenceTrack_New(eSTT_Graphic);
  // The shortest circle is a track linked to itself.
  self->LinkTo(self->serial);
  EXPECT_EQ(SequenceTrack_GetKeyframeStore(self), nullptr);
}

TEST_F(SequenceModelTest, AClipMaskReplacesItsMaskInPlace) {
  auto* clip = static_cast<ClipMaskTrack*>(SequenceTrack_New(eSTT_ClipMask));
  SequenceTrack* other = SequenceTrack_New(eSTT_Graphic);
  SequenceTrack* mask = SequenceTrack_New(eSTT_ClipMask_Mask);
  SequenceTrack* subject = SequenceTrack_New(eSTT_ClipMask_Subject);
  // An unrelated child goes in first, so the mask sits in the middle of the list, between other
  // and subject. A replacement appended at the end would then show up as a wrong order.
  clip->AppendChild(other);
  clip->SetMask(mask);
  clip->SetSubject(subject);
  EXPECT_EQ(clip->GetMask(), mask);
  EXPECT_EQ(clip->GetSubject(), subject);
  SequenceTrack* mask2 = SequenceTrack_New(eSTT_ClipMask_Mask);
  clip->SetMask(mask2);
  std::vector<SequenceTrack*> order;
  for (SequenceTrack* t = clip->firstChild; t != nullptr; t = t->next) order.push_back(t);
  EXPECT_EQ(order, (std::vector<SequenceTrack*>{other, mask2, subject}));
  // The replaced mask must lose its sibling links, since a stale one would lead a walk from it
  // back into the clip's children.
  EXPECT_EQ(mask->prev, nullptr);
  EXPECT_EQ(mask->next, nullptr);
  EXPECT_EQ(mask2->parent, clip);
  // Setting null removes the subject and puts nothing in its place. It was the last child, so the
  // tail has to move back to mask2.
  clip->SetSubject(nullptr);
  EXPECT_EQ(clip->GetSubject(), nullptr);
  EXPECT_EQ(clip->lastChild, mask2);
  EXPECT_EQ(mask2->next, nullptr);
}

TEST_F(SequenceModelTest, OwnedCurvesLeaveTheCurveTableWithTheirTrack) {
  SequenceTrack* t = SequenceTrack_New(eSTT_Real);
  AnimationCurve* curve = AnimCurve_Create();
  t->AddOwnedCurve(curve);
  t->AddOwnedCurve(nullptr);
  EXPECT_EQ(t->FindOwnedCurve(curve->index), curve);
  EXPECT_EQ(t->FindOwnedCurve(5), nullptr);
  // The serial is copied first because t must not be read once it has been deleted.
  const int32_t serial = t->serial;
  SequenceObject_Delete(t);
  EXPECT_EQ(TrackRegistry_Find(serial), nullptr);
  // The curve was the sole entry in the curve table, so a count of 0 shows that deleting the track
  // took it out too.
  EXPECT_EQ(AnimCurve_FilledCount(), 0);
}

// ---- The collector ------------------------------------------------------------------------

TEST_F(SequenceModelTest, TheModelLivesWhileReachableAndGoesWhenNot) {
  Sequence* s = Sequence_Create();
  SequenceTrack* track = SequenceTrack_New(eSTT_Sequence);
  s->AppendTrack(track);
  auto* data = new SequenceSequenceKeyframeData();
  Sequence* nested = Sequence_Create();
  // The keyframe names the nested sequence by its table index, not by a pointer.
  data->sequence = nested->index;
  track->keyframes->AddKeyframeWith(0, 10, false, 1, data);
  SequenceTrack* loose = SequenceTrack_New(eSTT_Graphic);
  const int32_t loose_serial = loose->serial;
  SequenceTrack* held = SequenceTrack_New(eSTT_Graphic);
  Link(global_, 1, held);  // a script holds it
  // Store and keyframe are fetched now, while the track is alive. After the second collection the
  // track is gone and they could no longer be reached through it.
  SequenceKeyframeStore* store = track->keyframes;
  SequenceKeyframe* keyframe = store->Get(0);

  GC_Update(kGCOldestGeneration);
  // The sequence is kept by its place in the table, and it keeps the chain of track, store,
  // keyframe and data alive below it. The held track belongs to no sequence and lives by the
  // script link alone.
  for (CScriptObject* o : std::initializer_list<CScriptObject*>{s, track, store, keyframe, data, nested, held})
    EXPECT_TRUE(InTable(o));
  EXPECT_FALSE(InTable(loose)) << "a track nothing holds";
  EXPECT_EQ(TrackRegistry_Find(loose_serial), nullptr) << "and it left the registry";

  // Dropping the table entry and the script link takes away what kept both groups alive, so the
  // whole chain must go in one collection. The nested sequence has its own slot and outlives the
  // keyframe that named it.
  Sequence_Destroy(s);
  Unlink(global_, 1);
  GC_Update(kGCOldestGeneration);
  for (CScriptObject* o : std::initializer_list<CScriptObject*>{s, track, store, keyframe, data, held})
    EXPECT_FALSE(InTable(o));
  EXPECT_TRUE(InTable(nested)) << "still in the table";
}

// ---- Owned-pointer arrays ----------------------------------------------------------------------

struct Probe {
  explicit Probe(int id, std::vector<int>* log) : id_(id), log_(log) {}
  // Each probe writes its id to the log as it dies, so the log shows which elements were deleted
  // and in what order. The log has to outlive the probes.
  ~Probe() { log_->push_back(id_); }
  int id_;
  std::vector<int>* log_;
};

TEST_F(SequenceModelTest, ObjArraysShrinkGrowInsertAndRemove) {
  std::vector<int> deleted;
  {
    OwningObjArray<Probe> owning;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(owning.InsertAt(owning.GetLength(), new Probe(i, &deleted)));
    owning.SetLength(2);
    EXPECT_EQ(deleted, (std::vector<int>{2, 3, 4})) << "dropped in ascending order";
    // Growing from 2 to 4 fills the new places with null.
    owning.SetLength(4);
    EXPECT_EQ(owning.Get(2), nullptr);
    EXPECT_EQ(owning.Get(3), nullptr);
    EXPECT_EQ(owning.Get(4), nullptr) << "past the length";
    // The array holds 0, 1 and two nulls here. The log gains just 0 and 1, so null places are
    // passed over without harm.
    owning.SetLength(0);
    EXPECT_EQ(deleted, (std::vector<int>{2, 3, 4, 0, 1}));
    owning.SetLength(0);
    EXPECT_EQ(owning.GetLength(), 0u);
    // This probe is left in the array so that the end of the block runs the array's destructor
    // over it.
    owning.InsertAt(0, new Probe(9, &deleted));
  }
  EXPECT_EQ(deleted.back(), 9) << "the owning array deletes what it holds";

  // These probes live on the stack, so ObjArray must merely refer to them; deleting one on removal
  // would be an error.
  Probe p(1, &deleted), q(2, &deleted), r(3, &deleted), x(4, &deleted);
  ObjArray<Probe> refs;
  for (Probe* e : {&p, &q, &r}) refs.InsertAt(refs.GetLength(), e);
  // Removing the middle element moves r down to index 1 but keeps the length at 3, with null in
  // the freed last place. Code that counts elements by GetLength has to allow for such nulls.
  EXPECT_TRUE(refs.RemoveAt(1));
  EXPECT_EQ(refs.GetLength(), 3u);
  EXPECT_EQ(refs.Get(0), &p);
  EXPECT_EQ(refs.Get(1), &r);
  EXPECT_EQ(refs.Get(2), nullptr);
  EXPECT_FALSE(refs.RemoveAt(3));
  ObjArray<Probe> two;
  two.InsertAt(0, &p);
  two.InsertAt(1, &q);
  // An insert at 0 moves p and q up by one, giving x, p, q.
  two.InsertAt(0, &x);
  EXPECT_EQ(two.Get(0), &x);
  EXPECT_EQ(two.Get(1), &p);
  EXPECT_EQ(two.Get(2), &q);
}

}  // namespace
}  // namespace sequence_test

namespace sequence_test {
namespace {

TEST_F(SequenceModelTest, ObjectsOfInstanceTracksAreCollectedThroughNestingOnce) {
  Sequence* outer = Sequence_Create();
  Sequence* inner = Sequence_Create();
  const auto instance_track = [](Sequence* s, std::initializer_list<int32_t> objects) {
    SequenceTrack* t = SequenceTrack_New(eSTT_Instance);
    s->AppendTrack(t);
    // Counting the frame up gives each object a keyframe at its own position, so none of them
    // shares a frame with another.
    float frame = 0;
    for (int32_t object : objects) {
      auto* d = new SequenceInstanceKeyframeData();
      d->objectIndex = object;
      t->keyframes->AddKeyframeWith(frame++, 1, false, 1, d);
    }
    return t;
  };
  const auto nest = [](Sequence* s, Sequence* nested) {
    SequenceTrack* t = SequenceTrack_New(eSTT_Sequence);
    s->AppendTrack(t);
    auto* d = new SequenceSequenceKeyframeData();
    d->sequence = nested->index;
    t->keyframes->AddKeyframeWith(0, 1, false, 1, d);
  };
  instance_track(outer, {4, -1, 2});
  SequenceTrack* group = SequenceTrack_New(eSTT_Group);
  outer->AppendTrack(group);
  SequenceTrack* sub = SequenceTrack_New(eSTT_Instance);
  group->AppendChild(sub);
  // Object 4 is used a second time, now inside a group, to test both the descent into children and
  // the dropping of duplicates.
  auto* d = new SequenceInstanceKeyframeData();
  d->objectIndex = 4;
  sub->keyframes->AddKeyframeWith(0, 1, false, 1, d);
  nest(outer, inner);
  instance_track(inner, {7});
  nest(inner, outer);  // a loop of nesting
  std::vector<int32_t> objects;
  // The walk starts at the last track and goes backwards. The nested sequence comes first: its
  // link back to outer is already being visited and adds nothing, then its own track gives 7. The
  // group gives 4, and the first track gives 4 again, -1 and 2, of which just 2 is new and valid.
  Sequence_CollectObjects(outer, outer->lastTrack, &objects);
  EXPECT_EQ(objects, (std::vector<int32_t>{7, 4, 2}));
}

}  // namespace
}  // namespace sequence_test
