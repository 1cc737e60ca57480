// Sequence element drawing on the recording device: the walk that keeps
// tracks and evaluated nodes aligned, the sequence stack, the element's and
// the origin's transforms, the transform builder, graphic-track frames and
// nine-slice scaling, nested sequences and their loop modes, instance and
// particle tracks; clip masks (render states and stencil of each pass, the
// empty state stack) and text tracks (when they clip, and the states they
// restore).
#include "sequence/sequence_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "gfx/view_area.h"
#include "world/layer_records.h"
#include "layer/sequence_stack.h"
#include "pal/console_output.h"
#include "particle/particle_assets.h"
#include "particle/particle_shapes.h"
#include "particle/particle_system.h"
#include "particle/particle_types.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "sprite/font_table.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite_draw_fixture.h"
#include "sprite/text_layout.h"
#include "support/recorded_batches.h"
#include "support/room_support.h"
#include "support/test_sprites.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/object_def.h"
#include "world/room.h"
#include "value/gc.h"

namespace seqdraw_test {

// Points are row vectors here: the first three rows are the axes and the last row, elements 12 to
// 14, is the move. The expected matrices in the transform tests are written in the same layout.
constexpr Matrix kIdentity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// Puts the move into elements 12 and 13, the x and y of the last row, so a test can read a node's
// move straight back from the matrix a track was drawn under.
Matrix Translation(float x, float y) {
  Matrix m = kIdentity;
  m.m[12] = x;
  m.m[13] = y;
  return m;
}
// Scales x and y and leaves z at 1, which is enough for flat drawing.
Matrix Scaling(float s) {
  Matrix m = kIdentity;
  m.m[0] = m.m[5] = s;
  return m;
}
// Reads matrix 2 as it stands at the moment of the call. Tests take it before and after a draw to
// prove the walk undid its transforms, and a Draw event takes it to show which matrix its code
// runs under.
Matrix World() {
  Matrix m;
  Graphics::GetMatrix(2, m.m);
  return m;
}

// `n` particle-system assets, each of one burst emitter of one square
// particle at (0, 0): a system made from one draws one 64 x 64 quad.
void OneParticleAssets(int32_t n) {
  // The assets share one emitter and differ just in their index, so a test can tell which asset a
  // system came from. Callers name the assets by literal indexes from 0, so this has to run on an
  // asset table that has just been reset.
  const int32_t type = ParticleType_Create();
  ParticleType_Get(type)->shape = pt_shape_square;
  CParticleEmitter burst;
  burst.mode = 1;
  burst.number = 1;
  burst.parttype = type;
  const int32_t emitter = ParticleEmitterAsset_Add(burst);
  for (int32_t i = 0; i < n; ++i) {
    CParticleSystemAsset asset;
    asset.emitters = {emitter};
    ParticleSystemAsset_Add(asset);
  }
}

// The matrix the system of a track was last drawn under.
Matrix SystemMatrix(int32_t system) {
  Matrix m = kIdentity;
  // An id without a system gives the identity, which looks like a system drawn without any
  // transform. The transform test therefore asserts that the track has an entry before it trusts
  // the matrix.
  if (const CParticleSystem* s = ParticleSystem_Get(system)) std::copy(s->matrix, s->matrix + 16, m.m);
  return m;
}

// The Draw events are plain lambdas without access to the fixture, so they write to this
// function-local static. It outlives a test, which is why both SetUp and TearDown clear it.
std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

// The fixture holds one element with sequence 0 and its instance. A test adds tracks in the order
// the walk should meet them, adds evaluated nodes in that same order in place of a real
// evaluation, calls Draw, and then reads the quads back through Drawn or the events through Log.
// Tracks and nodes are matched by position alone, so a node missing or added out of turn shifts
// the ones after it to the wrong track.
class SequenceDrawTest : public sprite_test::SpriteDrawTest {
 protected:
  void SetUp() override {
    SpriteDrawTest::SetUp();
    ParticleShapes_CreateTextures();
    previous_output_ = pal::InstallConsoleOutput(&out_);
    World_Reset();
    EventDispatch_Reset();
    // The tables must be empty before the lines below, because tests use literal indexes: this
    // sequence is 0, the next one a test makes is 1, and the sequence instance is 0.
    ResetSequences();
    Run_Room = &room_;
    GR_NoCulling = 1;
    sequence_ = NewSequence(60.0f);
    element_.m_sequenceIndex = sequence_->index;
    element_.m_instanceIndex = SequenceInstance_New(0);
    owner_ = SequenceInstance_Get(element_.m_instanceIndex);
    Log().clear();
  }
  void TearDown() override {
    // The id table and the room's active list were given raw pointers, so both must let go of the
    // instances before instances_ destroys them.
    for (auto& i : instances_) Instance_Unregister(i.get());
    room_.m_Active.Forget();
    Run_Room = nullptr;
    instances_.clear();
    World_Reset();
    EventDispatch_Reset();
    Event_ResetCurrent();
    ResetSequences();
    RenderStates_Reset();
    Log().clear();
    // out_ is a member of the fixture and dies with it, so the earlier console output has to be
    // back in place before that.
    pal::InstallConsoleOutput(previous_output_);
    ParticleShapes_FreeTextures();
    SpriteDrawTest::TearDown();
  }
  // Runs at both ends of a test: before it, so that indexes start at 0 again, and after it, so
  // that no sequence, instance or particle system reaches the next test.
  static void ResetSequences() {
    SequenceInstances_Reset();
    SequenceStack_Reset();
    SequenceDraw_Reset();
    Particles_DestroyAll();
    ParticleAssets_Reset();
  }

  // Sprite `index` of `frames` w x h frames; frame f's page entry starts at
  // x = 8 (index) + f, so a drawn quad's smallest u names sprite and frame.
  CSprite* Sprite(int32_t index, int16_t w, int16_t h, int32_t frames = 1) {
    CSprite* sprite = TestSprite_At(index, w, h);
    sprite->tpes.clear();
    for (int32_t f = 0; f < frames; ++f) {
      // A deque keeps the addresses of its elements when more are pushed at the end, so the
      // pointers in tpes stay good as further sprites are added; a vector could move them. With 8
      // columns per sprite, frame 3 of sprite 1 starts at x = 11, and more than 8 frames would run
      // into the next sprite's columns.
      entries_.push_back(Entry(static_cast<int16_t>(8 * index + f), 0, w, h, 0, 0, w, h));
      sprite->tpes.push_back(&entries_.back());
    }
    sprite->frameCount = frames;
    return sprite;
  }
  // The page column a quad's smallest u starts at.
  int32_t Column(const std::vector<sprite_test::DrawnVertex>& v, size_t first) const {
    // Takes the smallest u of the quad's six vertices, so the vertex order does not matter, and
    // rounds to absorb float error in the division. With no vertex at `first` the start value 1e9
    // would be used, so callers assert the vertex count beforehand.
    float u = 1e9f;
    for (size_t i = first; i < first + 6 && i < v.size(); ++i) u = std::min(u, v[i].u);
    return static_cast<int32_t>(std::lround(u / tw_));
  }

  // A sequence of the table, at 60 frames per second.
  static Sequence* NewSequence(float length) {
    Sequence* s = Sequence_Create();
    s->length = length;
    s->playbackSpeed = 60.0f;
    return s;
  }
  // A track of the kind that the draw walk meets after the sequence's (or
  // the parent's) tracks made before it: the walk starts at the last
  // appended track, so each new track is linked in at the other end, as a
  // data file lists its tracks.
  static SequenceTrack* AddTrack(Sequence* sequence, SequenceTrack* parent, int32_t type) {
    SequenceTrack* t = SequenceTrack_New(type);
    // These are references to the parent's or the sequence's own end pointers, so the linking
    // below serves both cases. Adding A and then B leaves B first and A last, and a walk from the
    // last track back through prev meets A before B.
    SequenceTrack*& first = parent != nullptr ? parent->firstChild : sequence->firstTrack;
    SequenceTrack*& last = parent != nullptr ? parent->lastChild : sequence->lastTrack;
    t->next = first;
    if (first != nullptr) {
      first->prev = t;
    } else {
      last = t;
    }
    first = t;
    t->parent = parent;
    // The links above are raw stores, so the collector is told here that the owner now refers to
    // the track. The cast gives both arms of the conditional a common base type, without which it
    // would not compile.
    GC_WriteBarrier(parent != nullptr ? static_cast<CScriptObject*>(parent) : sequence, t);
    return t;
  }
  SequenceTrack* Track(SequenceTrack* parent, int32_t type) { return AddTrack(sequence_, parent, type); }
  // A null parent adds the node at the top level of the instance's nodes. When calls are nested,
  // as in Node(Node()), the inner call runs first, so the parent exists before its child.
  SequenceEvalNode* Node(SequenceEvalNode* parent = nullptr) { return SequenceInstance_AddNode(owner_, parent); }
  // A keyframe whose channel 1 holds new data of the track's kind.
  template <typename T = SequenceGraphicKeyframeData>
  static T* Key(SequenceTrack* track, float key, float length, bool stretch = false) {
    auto* data = new T();
    // EXPECT is used because a gtest ASSERT needs a function that returns void. The returned
    // pointer is the object stored in the keyframe, so what a caller sets on it afterwards still
    // takes effect when the track is drawn.
    EXPECT_NE(track->keyframes->AddKeyframeWith(key, length, stretch, 1, data), nullptr);
    return data;
  }
  // A graphic track of the sprite over the whole sequence.
  SequenceTrack* Graphic(SequenceTrack* parent, int32_t sprite) {
    SequenceTrack* t = Track(parent, eSTT_Graphic);
    Key(t, 0, 60)->spriteIndex = sprite;
    return t;
  }
  // Leaves the alpha factor, element 3, as it was, so a tinted node stays opaque and the expected
  // colours keep 0xFF in their top byte.
  static void Tint(SequenceEvalNode* node, float r, float g, float b) {
    node->colourmultiply[0] = r;
    node->colourmultiply[1] = g;
    node->colourmultiply[2] = b;
  }
  void Draw(CLayer* layer = nullptr) { Layer_DrawSequenceElement(layer, &element_); }
  // The colour of every quad drawn, in order.
  std::vector<uint32_t> QuadColours() {
    // A quad is six vertices, and the first one stands for the whole quad. Colours are laid out as
    // 0xAABBGGRR, so a node tinted pure red reads 0xFF0000FF.
    std::vector<uint32_t> out;
    const std::vector<sprite_test::DrawnVertex> v = Drawn();
    for (size_t i = 0; i + 6 <= v.size(); i += 6) out.push_back(v[i].colour);
    return out;
  }

  // A registered, visible instance of object `object_index` whose Draw
  // event logs "<tag> i<id>" and what `probe` adds.
  CInstance* DrawingInstance(int32_t object_index, int32_t id, const std::string& tag,
                             std::function<std::string()> probe = nullptr) {
    CObjectDef* object = Object_FindByIndex(object_index);
    if (object == nullptr) object = Object_Create(object_index, ("obj_" + std::to_string(object_index)).c_str());
    // The lambda keeps tag and probe by value because the event runs long after this function has
    // returned. The word "drawing" is logged just when Draw_CurrentInstance is this very instance,
    // so a wrong or null current instance shows up as a different log line.
    Event_SetCode(object_index, EVENT_DRAW, 0, [tag, probe](CScriptObject* self, CScriptObject*) {
      auto* instance = static_cast<CInstance*>(self);
      Log().push_back(tag + " i" + std::to_string(instance->m_id) +
                      (Draw_CurrentInstance == instance ? " drawing" : "") + (probe ? " " + probe() : ""));
    });
    Object_ResolveInheritance();
    ObjectLists_Build();
    instances_.push_back(std::make_unique<CInstance>(id, object));
    CInstance* instance = instances_.back().get();
    instance->m_instanceFlags |= INSTANCE_FLAG_VISIBLE;
    Instance_Register(instance);
    TestRoom_AddActive(&room_, instance);
    return instance;
  }
  // An instance track whose keyframe's one channel names the instance, its
  // path recorded as the sequence evaluation records it.
  SequenceTrack* InstanceTrack(SequenceTrack* parent, CInstance* instance, const std::vector<const void*>& above) {
    SequenceTrack* t = Track(parent, eSTT_Instance);
    SequenceKeyframeData* d = Key<SequenceInstanceKeyframeData>(t, 0, 60);
    // Key returns the data and not its keyframe, so the keyframe is looked up again by its start
    // time; the path needs both.
    SequenceKeyframe* k = t->keyframes->FindExact(0);
    std::vector<const void*> path = above;
    // The finished path must equal, item by item, the stack the walk holds when it reaches this
    // track. For a track inside a group that is the sequence, the group, the track, the keyframe
    // and its data, so `above` has to list the ancestors from the outside in, starting with the
    // sequence.
    path.insert(path.end(), {t, k, d});
    const SequenceStackCopy copy{static_cast<int32_t>(path.size()), path.data()};
    SequenceInstance_AddTrackInstance(owner_, copy, instance->m_id);
    return t;
  }
  std::string Console() const { return out_.Stdout(); }

  CRoom room_;
  CLayerSequenceElement element_;
  Sequence* sequence_ = nullptr;
  SequenceInstance* owner_ = nullptr;
  std::deque<TPE> entries_;
  // Held through pointers so that an instance keeps its address when the vector grows; the id
  // table and the room hold that address.
  std::vector<std::unique_ptr<CInstance>> instances_;
  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_output_ = nullptr;
};

// ---- The walk ------------------------------------------------------------------------------------

TEST_F(SequenceDrawTest, DisabledAndInvisibleTracksHideTheirSubtreesAndTheNodesStayAligned) {
  Sprite(0, 4, 4);
  // A parameter track and a disabled track take no node; the invisible one
  // takes its node; the last track has none left.
  Graphic(nullptr, 0);
  // This track lies between two graphic tracks on purpose. If it took a node, the tracks after it
  // would be drawn with their neighbour's colours.
  Track(nullptr, eSTT_Real);
  SequenceTrack* disabled = Graphic(nullptr, 0);
  disabled->SetEnabled(false);
  Graphic(disabled, 0);
  SequenceTrack* hidden = Graphic(nullptr, 0);
  hidden->SetVisible(false);
  Graphic(hidden, 0);
  SequenceTrack* d = Graphic(nullptr, 0);
  Graphic(d, 0);
  Graphic(nullptr, 0);

  // The nodes pair up as red with the first track, green with the hidden track and its child, blue
  // with d and yellow with its child. Green must not appear. Had the disabled track used up a
  // node, the hidden one would have swallowed blue and yellow, and nothing after red would be
  // left.
  Tint(Node(), 1, 0, 0);         // a
  SequenceEvalNode* h = Node();  // hidden
  Tint(h, 0, 1, 0);
  Tint(Node(h), 0, 1, 0);
  SequenceEvalNode* nd = Node();  // d
  Tint(nd, 0, 0, 1);
  Tint(Node(nd), 1, 1, 0);  // d's child

  Draw();
  EXPECT_EQ(QuadColours(), (std::vector<uint32_t>{0xFF0000FFu, 0xFFFF0000u, 0xFF00FFFFu}));
  EXPECT_EQ(SequenceStack_Count(), 0);
}

// The cases build on each other: first no nodes, then an unknown instance, then an unknown
// sequence. The last draw, with the settings put right again, yields one quad and so proves that
// the empty results before it were not caused by a faulty setup.
TEST_F(SequenceDrawTest, NothingIsDrawnWithoutAnInstanceItsNodesOrItsSequence) {
  Sprite(0, 4, 4);
  Graphic(nullptr, 0);
  Draw();
  EXPECT_TRUE(Drawn().empty()) << "not evaluated yet";
  Node();
  element_.m_instanceIndex = 99;
  Draw();
  EXPECT_TRUE(Drawn().empty()) << "no instance";
  element_.m_instanceIndex = 0;
  // Just the instance's index is changed; the element still names sequence 0. Since nothing is
  // drawn, the walk must take the sequence from the instance.
  owner_->sequenceIndex = 5;
  Draw();
  EXPECT_TRUE(Drawn().empty()) << "no sequence";
  owner_->sequenceIndex = 0;
  Draw();
  EXPECT_EQ(Drawn().size(), 6u);
  EXPECT_EQ(SequenceStack_Count(), 0);
}

TEST_F(SequenceDrawTest, TheStackDoublesFromOneAndCopiesCompareItemByItem) {
  int a = 0, b = 0;
  SequenceStack_Pop();  // an empty stack stays empty
  EXPECT_EQ(SequenceStack_Count(), 0);
  // The expected sizes rely on SetUp having reset the stack to no capacity. Pushes 1, 2, 3 and 5
  // grow it to 1, 2, 4 and 8, while push 4 still fits into 4.
  const int32_t capacities[] = {1, 2, 4, 4, 8};
  for (int32_t i = 0; i < 5; ++i) {
    SequenceStack_Push(i % 2 == 0 ? &a : &b);
    EXPECT_EQ(SequenceStack_Capacity(), capacities[i]) << i;
  }
  SequenceStackCopy one = SequenceStack_Copy();
  SequenceStackCopy two = SequenceStack_Copy();
  // Equal contents in different arrays: a copy owns its items, so changing the stack afterwards
  // leaves it alone.
  EXPECT_NE(one.items, two.items);
  EXPECT_TRUE(SequenceStackCopy_Equal(one, two));
  // The stack holds a b a b a. Swapping the top for b gives a b a b b, which has the same count
  // but another last item; the next pop leaves a b a b, an exact prefix of the first copy that
  // still must not count as equal.
  SequenceStack_Pop();
  SequenceStack_Push(&b);
  SequenceStackCopy three = SequenceStack_Copy();
  EXPECT_FALSE(SequenceStackCopy_Equal(one, three)) << "the last item differs";
  SequenceStack_Pop();
  SequenceStackCopy four = SequenceStack_Copy();
  EXPECT_FALSE(SequenceStackCopy_Equal(one, four)) << "one item fewer";
  for (SequenceStackCopy* c : {&one, &two, &three, &four}) {
    SequenceStackCopy_Free(c);
    EXPECT_EQ(c->count, 0);
    EXPECT_EQ(c->items, nullptr);
  }
  while (SequenceStack_Count() > 0) SequenceStack_Pop();
  const SequenceStackCopy empty = SequenceStack_Copy();
  EXPECT_EQ(empty.items, nullptr);
}

// ---- Transforms ------------------------------------------------------------------------------

TEST_F(SequenceDrawTest, TheTransformBuilderRotatesThenScalesColumnsThenMoves) {
  const float h = 3.14159265f / 2;
  struct Case {
    const char* what;
    float args[9];
    float m[16];
  };
  // The arguments are the move, the angles about x, y and z in radians, then the scales. In the z
  // case the turn has the rows (0, 1) and (-1, 0); scaling the columns by 2 and 3 gives (0, 3) and
  // (-2, 0). In the last case, turning about x first and z second sends the x axis to y, y to z
  // and z to x; the other order would give a different matrix.
  const Case cases[] = {
      {"identity", {0, 0, 0, 0, 0, 0, 1, 1, 1}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"moved and scaled", {5, 6, 7, 0, 0, 0, 2, 3, 4}, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1}},
      {"a quarter turn about z, scaled",
       {0, 0, 0, 0, 0, h, 2, 3, 1},
       {0, 3, 0, 0, -2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"a quarter turn about x", {0, 0, 0, h, 0, 0, 1, 1, 1}, {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1}},
      {"a quarter turn about y", {0, 0, 0, 0, h, 0, 1, 1, 1}, {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
      {"x then z", {1, 2, 3, h, 0, h, 1, 2, 3}, {0, 2, 0, 0, 0, 0, 3, 0, 1, 0, 0, 0, 1, 2, 3, 1}},
  };
  for (const Case& c : cases) {
    Matrix m;
    Matrix_BuildTransform(&m, c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5], c.args[6], c.args[7],
                          c.args[8]);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], c.m[i], 1e-5) << c.what << " element " << i;
  }
  // The scales multiply the rotation's columns.
  Matrix turned, scaled, product, diag = kIdentity;
  // Uneven angles, a mirrored axis and three different scales leave no accidental symmetry.
  // Multiplying by the diagonal matrix from the right scales columns; from the left it would scale
  // rows, and this comparison would fail.
  Matrix_BuildTransform(&turned, 0, 0, 0, 0.3f, -0.7f, 1.1f, 1, 1, 1);
  Matrix_BuildTransform(&scaled, 0, 0, 0, 0.3f, -0.7f, 1.1f, 2, -3, 0.5f);
  diag.m[0] = 2;
  diag.m[5] = -3;
  diag.m[10] = 0.5f;
  Matrix_Multiply(&product, turned, diag);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(scaled.m[i], product.m[i], 1e-5) << i;
}

// Particle tracks serve as probes here because a particle system keeps the matrix it was drawn
// under, which can be looked up afterwards through the track's serial number.
TEST_F(SequenceDrawTest, TheElementTransformAndTheOriginComeBeforeTheNodesAndAreUndone) {
  OneParticleAssets(1);
  SequenceTrack* probe = Track(nullptr, eSTT_Particle);
  Key<SequenceParticleKeyframeData>(probe, 0, 60)->particleSystemIndex = 0;
  SequenceTrack* nested_track = Track(nullptr, eSTT_Sequence);
  // Refers to the sequence made on the next line: the fixture's sequence is 0, so that one gets
  // index 1.
  Key<SequenceSequenceKeyframeData>(nested_track, 0, 60)->sequence = 1;
  Sequence* nested = NewSequence(10);
  nested->xOrigin = 100;  // a nested sequence's origin is not applied
  nested->yOrigin = 100;
  SequenceTrack* inner = AddTrack(nested, nullptr, eSTT_Particle);
  const int32_t outer_id = probe->serial, inner_id = inner->serial;
  Key<SequenceParticleKeyframeData>(inner, 0, 10)->particleSystemIndex = 0;
  // The nodes follow the walk: the first is the outer particle track's, the second the nested
  // sequence track's, and the child below it belongs to the track inside the nested sequence.
  Node()->matrix = Translation(1, 1);
  SequenceEvalNode* n = Node();
  n->matrix = Translation(2, 0);
  Node(n)->matrix = Translation(0, 3);

  sequence_->xOrigin = 3;
  sequence_->yOrigin = 4;
  element_.m_x = 10;
  element_.m_y = 20;
  element_.m_xScale = element_.m_yScale = 2;
  const Matrix before = World();
  Draw();
  EXPECT_EQ(Drawn().size(), 12u) << "two systems of one particle";
  ASSERT_TRUE(owner_->trackParticleSystems.count(outer_id));
  // Worked out, the outer system lands at x = (1 - 3) * 2 + 10 = 6 and y = (1 - 4) * 2 + 20 = 14,
  // and the inner one at (8, 18). Applying the nested origin of 100 as well would put the inner x
  // at -192.
  const Matrix outer = SystemMatrix(owner_->trackParticleSystems[outer_id]);
  // (0, 0) goes through node (1, 1), origin (-3, -4), then x2 and (10, 20).
  EXPECT_FLOAT_EQ(outer.m[12], (1 - 3) * 2 + 10.0f);
  EXPECT_FLOAT_EQ(outer.m[13], (1 - 4) * 2 + 20.0f);
  EXPECT_FLOAT_EQ(outer.m[0], 2);
  // The nested track: (0, 3) then (2, 0), without the nested origin.
  ASSERT_TRUE(owner_->trackParticleSystems.count(inner_id));
  const Matrix inner_m = SystemMatrix(owner_->trackParticleSystems[inner_id]);
  EXPECT_FLOAT_EQ(inner_m.m[12], (2 - 3) * 2 + 10.0f);
  EXPECT_FLOAT_EQ(inner_m.m[13], (3 - 4) * 2 + 20.0f);
  const Matrix after = World();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(after.m[i], before.m[i]) << i;

  // Turned a quarter: the first row is (cos, -sin), the second (sin, cos).
  Particles_DestroyAll();
  ParticleAssets_Reset();
  OneParticleAssets(1);
  // The instance still records the ids of the systems destroyed above. Both records are cleared so
  // that the next draw makes new systems and does not go by old ids.
  owner_->trackParticleSystems.clear();
  owner_->trackParticleLastDrawn.clear();
  sequence_->xOrigin = sequence_->yOrigin = 0;
  element_.m_xScale = element_.m_yScale = 1;
  element_.m_x = element_.m_y = 0;
  element_.m_angle = 90;
  Draw();
  ASSERT_FALSE(Drawn().empty());
  const Matrix w = SystemMatrix(owner_->trackParticleSystems[outer_id]);
  EXPECT_NEAR(w.m[0], 0, 1e-6);
  EXPECT_NEAR(w.m[1], -1, 1e-6);
  EXPECT_NEAR(w.m[4], 1, 1e-6);
  // The node's point (1, 1) times the rows (0, -1) and (1, 0) gives (1, -1).
  EXPECT_NEAR(w.m[12], 1, 1e-6) << "the node's (1, 1) turned";
  EXPECT_NEAR(w.m[13], -1, 1e-6);
}

// ---- Graphic tracks -----------------------------------------------------------------------------

TEST_F(SequenceDrawTest, GraphicTrackFramesFollowTheRatesLoopModesAndNodeOverrides) {
  CSprite* sprite = Sprite(0, 4, 4, 4);
  // The sprite's own sequence (length 4) shows frame 3 - k on [k, k + 1)
  // and has no keyframe on [4, 6) of its 6-frame variant.
  Sequence* own = NewSequence(4);
  SequenceTrack* frames = AddTrack(own, nullptr, eSTT_SpriteFrames);
  for (int k = 0; k < 4; ++k) Key<SequenceSpriteFramesKeyframeData>(frames, static_cast<float>(k), 1)->imageIndex = 3 - k;
  // This keyframe belongs to no track; the function under test takes it directly, so the cases can
  // change its start and length freely.
  SequenceKeyframe* keyframe = SequenceKeyframe_New(eSKK_Graphic);

  struct Case {
    const char* what;
    bool own_sequence;
    int32_t loop;
    float sprite_speed;
    int32_t sprite_speed_type;
    float key, length;
    uint32_t flags;
    float image;  // image index or image time
    float head;
    int32_t frame;
  };
  // The head is first held within the keyframe, then turned into a frame count by the sprite's
  // rate. At 30 frames per second in a 60 per second sequence, head 5 gives 2.5 and so frame 2. At
  // rate -1, head 3 counts back to 4 - 3 = 1. With the sprite's own sequence the loop mode applies
  // first: in ping-pong over length 4, head 5 mirrors to 3, where the track shows frame 3 - 3 = 0.
  const Case cases[] = {
      {"speed 0 plays one frame a frame", false, 0, 0, 0, 0, 100, 0, 0, 2, 2},
      {"past the count wraps", false, 0, 0, 0, 0, 100, 0, 0, 6, 2},
      {"frames per game frame", false, 0, 2, 1, 0, 100, 0, 0, 1.5f, 3},
      {"frames per second over the sequence's", false, 0, 30, 0, 0, 100, 0, 0, 5, 2},
      {"a negative rate counts back from the end", false, 0, -1, 1, 0, 100, 0, 0, 3, 1},
      {"a negative whole count is frame 0", false, 0, -1, 1, 0, 100, 0, 0, 4, 0},
      {"before the keyframe: its start", false, 0, 0, 0, 5, 100, 0, 0, 3, 0},
      {"beyond the keyframe: its end", false, 0, 0, 0, 0, 3, 0, 0, 20, 3},
      {"an image index wins, clamped up", false, 0, 0, 0, 0, 100, kEvalNode_ImageIndex, 7.9f, 1, 3},
      {"an image index wins, clamped down", false, 0, 0, 0, 0, 100, kEvalNode_ImageIndex, -2, 1, 0},
      {"an image time replaces the head", false, 0, 0, 0, 0, 100, kEvalNode_ImageSpeed, 1, 3, 1},
      {"a negative image time counts not", false, 0, 0, 0, 0, 100, kEvalNode_ImageSpeed, -1, 3, 3},
      {"own sequence once: held at its end", true, eSeqLoop_Once, 0, 0, 0, 100, 0, 0, 9, 0},
      {"own sequence once: its start", true, eSeqLoop_Once, 0, 0, 0, 100, 0, 0, 0, 3},
      {"own sequence loop wraps", true, eSeqLoop_Loop, 0, 0, 0, 100, 0, 0, 5, 2},
      {"own sequence ping-pong backwards", true, eSeqLoop_PingPong, 0, 0, 0, 100, 0, 0, 5, 0},
      {"own sequence ping-pong forwards again", true, eSeqLoop_PingPong, 0, 0, 0, 100, 0, 0, 9, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    own->loopMode = c.loop;
    own->length = 4;
    sprite->sequence = c.own_sequence ? own : nullptr;
    sprite->playbackSpeed = c.sprite_speed;
    sprite->playbackSpeedType = c.sprite_speed_type;
    keyframe->frame = c.key;
    keyframe->length = c.length;
    SequenceEvalNode& node = *new SequenceEvalNode();  // collected
    node.flags = c.flags;
    // The same number goes into both fields; the flags of the case decide which of them, if
    // either, overrides the head.
    node.imageindex = c.image;
    node.imageTime = c.image;
    EXPECT_EQ(Sequence_GraphicTrackFrame(sprite, *keyframe, c.length, &node, c.head, sequence_), c.frame);
  }
  // No keyframe of the sprite-frames track at the time: -1 (nothing drawn).
  own->length = 6;
  own->loopMode = eSeqLoop_Loop;
  sprite->sequence = own;
  keyframe->frame = 0;
  keyframe->length = 100;
  SequenceEvalNode& node = *new SequenceEvalNode();  // collected
  EXPECT_EQ(Sequence_GraphicTrackFrame(sprite, *keyframe, 100, &node, 4.5f, sequence_), -1);
  // A drawn sequence with speed 0 plays one to one instead of dividing by 0.
  sprite->sequence = nullptr;
  sprite->playbackSpeed = 30;
  sprite->playbackSpeedType = 0;
  sequence_->playbackSpeed = 0;
  // The expected 2 tells the fallback from a real ratio: at half speed, head 2 would have given
  // frame 1.
  EXPECT_EQ(Sequence_GraphicTrackFrame(sprite, *keyframe, 100, &node, 2, sequence_), 2);
  // One frame: always 0.
  sprite->frameCount = 1;
  EXPECT_EQ(Sequence_GraphicTrackFrame(sprite, *keyframe, 100, &node, 3, sequence_), 0);
  sprite->sequence = nullptr;
}

TEST_F(SequenceDrawTest, AGraphicTrackDrawsItsFrameInTheElementColourAtTheLayerOffset) {
  CSprite* sprite = Sprite(1, 4, 4, 4);
  sprite->playbackSpeed = 0;  // one frame a frame
  sprite->xoffset = 2;
  sprite->yoffset = 1;
  SequenceTrack* t = Track(nullptr, eSTT_Graphic);
  Key(t, 0, 30)->spriteIndex = 1;
  Key(t, 30, 30)->spriteIndex = 7;  // no such sprite
  SequenceEvalNode* node = Node();
  // A channel's factor is its multiply plus its add. Green keeps its default multiply of 1 and
  // becomes 1 - 0.5 = 0.5, and alpha becomes 0.5 + 0.25 = 0.75 before the element's 0.8 comes in.
  node->colourmultiply[0] = 0.5f;
  node->colouradd[1] = -0.5f;
  node->colourmultiply[2] = 2;
  node->colourmultiply[3] = 0.5f;
  node->colouradd[3] = 0.25f;
  element_.m_blend = 0x80FF40;  // r 0x40, g 0xFF, b 0x80
  element_.m_alpha = 0.8f;
  owner_->headPosition = 3;
  CLayer* layer = Layer_AllocLayer();
  layer->m_xOffset = 5;
  layer->m_yOffset = 6;
  Draw(layer);
  const std::vector<sprite_test::DrawnVertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(Column(v, 0), 8 + 3) << "frame 3";
  // r 0.5 x 0x40, g 0.5 x 0xFF = 127.5, b 2 x 0x80 clamped; alpha 0.75 x 0.8.
  EXPECT_EQ(v[0].colour & 0xFFFFFFu, 0xFF7F20u);
  // The expected alpha is computed with the same float steps and truncation as a literal product,
  // since 0.6 * 255 lies right at a whole number and could fall to either side of it.
  EXPECT_EQ(v[0].colour >> 24, static_cast<uint32_t>(0.75f * 0.8f * 255.0f));
  float x0 = 1e9f, y0 = 1e9f;
  for (const auto& q : v) {
    x0 = std::min(x0, q.x);
    y0 = std::min(y0, q.y);
  }
  // The quad's top-left corner sits exactly at the layer's offset, so the sprite's own offset of
  // (2, 1) leaves no trace in the drawn position.
  EXPECT_FLOAT_EQ(x0, 5) << "the origin lands on the node's origin plus the layer offset";
  EXPECT_FLOAT_EQ(y0, 6);
  owner_->headPosition = 40;
  Draw(layer);
  EXPECT_TRUE(Drawn().empty()) << "an invalid sprite draws nothing";
  Layer_FreeLayer(layer);
}

// With nine-slice on, the scale has to reach the sprite as a size and not stay in the matrix. The
// 32 pixel sprite is then drawn 64 wide with corners of 8 and a middle of 48; scaling through the
// matrix would have widened the corners to 16.
TEST_F(SequenceDrawTest, ANineSliceSpriteUnderAScaledMatrixStretchesItsSlices) {
  CSprite* sprite = Sprite(0, 32, 32);
  NineSlice* settings = new NineSlice();
  settings->left = settings->top = settings->right = settings->bottom = 8;
  settings->enabled = true;
  sprite->SetNineSlice(settings);
  Graphic(nullptr, 0);
  Node()->matrix = Scaling(2);

  const auto extent = [](const std::vector<sprite_test::DrawnVertex>& v) {
    float lo = 1e9f, hi = -1e9f;
    for (const auto& q : v) {
      lo = std::min(lo, q.x);
      hi = std::max(hi, q.x);
    }
    return hi - lo;
  };
  const Matrix before = World();
  Draw();
  std::vector<sprite_test::DrawnVertex> v = Drawn();
  ASSERT_EQ(v.size(), 9u * 6) << "nine slices";
  EXPECT_FLOAT_EQ(extent(v), 64) << "drawn at scale 2 by the sprite";
  float narrowest = 1e9f;  // a corner keeps its 8 pixels
  for (size_t q = 0; q < v.size(); q += 6) {
    float lo = 1e9f, hi = -1e9f;
    for (size_t i = q; i < q + 6; ++i) {
      lo = std::min(lo, v[i].x);
      hi = std::max(hi, v[i].x);
    }
    narrowest = std::min(narrowest, hi - lo);
  }
  EXPECT_FLOAT_EQ(narrowest, 8);
  const Matrix after = World();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(after.m[i], before.m[i]) << i;

  // Nine-slice off: the matrix scales, the sprite draws at its own size.
  settings->enabled = false;
  Draw();
  v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // Recorded vertices are those from before the world matrix is applied, so a sprite scaled by the
  // matrix still shows its own width of 32 here.
  EXPECT_FLOAT_EQ(extent(v), 32);
}

// ---- Nested sequences -----------------------------------------------------------------------

TEST_F(SequenceDrawTest, LoopModesBringNestedHeadsIntoTheSequence) {
  struct Case {
    const char* what;
    int32_t mode;
    float head, length;
    float want;
    float direction;  // 0: left alone
  };
  // Ping-pong has a period of twice the length: 15 mirrors to 20 - 15 = 5 and runs backwards, and
  // 25 becomes 25 - 20 = 5 and runs forwards. Looping takes -3 up to 7. A length of 0 leaves the
  // head as it is in the ping-pong and loop cases, since there is nothing to wrap by.
  const Case cases[] = {
      {"ping-pong at 1.5 L runs back", eSeqLoop_PingPong, 15, 10, 5, -1},
      {"ping-pong at 2.5 L runs forward", eSeqLoop_PingPong, 25, 10, 5, 1},
      {"ping-pong inside is left alone", eSeqLoop_PingPong, 5, 10, 5, 0},
      {"ping-pong below 0 is mirrored", eSeqLoop_PingPong, -3, 10, 3, 1},
      {"ping-pong without a length", eSeqLoop_PingPong, 4, 0, 4, 0},
      {"loop wraps past the end", eSeqLoop_Loop, 23, 10, 3, 0},
      {"loop wraps below 0", eSeqLoop_Loop, -3, 10, 7, 0},
      {"loop without a length", eSeqLoop_Loop, 23, 0, 23, 0},
      {"once holds the end", eSeqLoop_Once, 23, 10, 10, 0},
      {"once holds the start", eSeqLoop_Once, -3, 10, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts at 0, a value the function does not report as a direction, so an untouched result can
    // be told from forwards and backwards.
    float direction = 0;
    EXPECT_FLOAT_EQ(Sequence_LoopHead(c.head, c.length, c.mode, &direction), c.want) << c.what;
    EXPECT_EQ(direction, c.direction) << c.what;
  }
}

TEST_F(SequenceDrawTest, ANestedPingPongSequenceIsDrawnAtItsMirroredHead) {
  for (int32_t s = 0; s < 3; ++s) Sprite(s, 4, 4);
  SequenceTrack* t = Track(nullptr, eSTT_Sequence);
  Key<SequenceSequenceKeyframeData>(t, 0, 60)->sequence = 1;
  Sequence* nested = NewSequence(10);
  nested->loopMode = eSeqLoop_PingPong;
  SequenceTrack* g = AddTrack(nested, nullptr, eSTT_Graphic);
  Key(g, 0, 4)->spriteIndex = 0;
  Key(g, 4, 2)->spriteIndex = 1;
  Key(g, 6, 4)->spriteIndex = 2;
  // The inner call makes the node of the nested sequence's track, the outer one the node of the
  // graphic track within it.
  Node(Node());
  const struct {
    float head;
    int32_t sprite;
  } cases[] = {{15, 1}, {25, 1}, {13, 2}, {23, 0}, {3, 0}};
  // The heads fold over length 10 before a keyframe is looked up: 15 and 25 become 5 and hit
  // sprite 1, 13 becomes 7 and hits sprite 2, and 23 becomes 3 and hits sprite 0.
  for (const auto& c : cases) {
    owner_->headPosition = c.head;
    Draw();
    const std::vector<sprite_test::DrawnVertex> v = Drawn();
    ASSERT_EQ(v.size(), 6u) << c.head;
    EXPECT_EQ(Column(v, 0), 8 * c.sprite) << c.head;
  }
  // The keyframe's span ends the nested sequence; a missing one draws nothing.
  t->keyframes->Get(0)->length = 20;
  owner_->headPosition = 20;
  Draw();
  EXPECT_TRUE(Drawn().empty()) << "past the keyframe";
  t->keyframes->Get(0)->length = 60;
  Keyframe_FirstChannelOf<SequenceSequenceKeyframeData>(t->keyframes->Get(0))->sequence = 9;
  Draw();
  EXPECT_TRUE(Drawn().empty()) << "no such sequence";
  EXPECT_EQ(SequenceStack_Count(), 0);
}

// ---- Instances and particles ---------------------------------------------------------------

TEST_F(SequenceDrawTest, AnInstanceTrackDrawsItsInstancesOnlyWhileTheyAreDrawnBySequence) {
  CInstance* drawn =
      DrawingInstance(0, 100001, "draw", [] { return "x" + std::to_string(static_cast<int>(World().m[12])); });
  drawn->m_instanceFlags |= INSTANCE_FLAG_SEQUENCE_DRAWN;
  InstanceTrack(nullptr, drawn, {sequence_});
  // An instance recorded under another path is not this track's.
  CInstance* stranger = DrawingInstance(1, 100002, "stranger");
  stranger->m_instanceFlags |= INSTANCE_FLAG_SEQUENCE_DRAWN;
  // The empty list leaves the sequence out of the recorded path, so it cannot equal the walk's
  // stack even though the track, keyframe and data agree.
  InstanceTrack(nullptr, stranger, {});
  // Both instance tracks take a node, also the one that draws nothing. The move by 7 must not show
  // in the event, which logs x0.
  Node()->matrix = Translation(7, 0);
  Node()->matrix = Translation(7, 0);
  Draw();
  EXPECT_EQ(Log(), (std::vector<std::string>{"draw i100001 drawing x0"})) << "drawn at its own position";
  EXPECT_EQ(Draw_CurrentInstance, nullptr);

  struct Case {
    const char* what;
    uint32_t add, remove;
    bool logged;
  };
  const Case cases[] = {
      {"drawn_by_sequence cleared: its layer draws it", 0, INSTANCE_FLAG_SEQUENCE_DRAWN, false},
      {"invisible", 0, INSTANCE_FLAG_VISIBLE, false},
      {"waiting for its destruction", INSTANCE_FLAG_DESTROY_PENDING, 0, false},
      {"deactivated", INSTANCE_FLAG_DEACTIVATED, 0, false},
      {"drawn again", 0, 0, true},
  };
  const uint32_t flags = drawn->m_instanceFlags;
  for (const Case& c : cases) {
    Log().clear();
    // Starts from the saved flags in each round, so a change made for one case does not carry over
    // into the next; the last case depends on this to be drawn again.
    drawn->m_instanceFlags = (flags | c.add) & ~c.remove;
    Draw();
    EXPECT_EQ(!Log().empty(), c.logged) << c.what;
  }
  drawn->m_instanceFlags = flags;
  EXPECT_EQ(SequenceStack_Count(), 0);
}

// A Draw event is the game's code in the middle of the walk: what it walks
// itself (an override of the instance's objects, another element) builds
// its paths from an empty stack, and the walk finds its own again after.
TEST_F(SequenceDrawTest, ADrawEventRunsWithTheStackSetAsideAndTheWalkGoesOnWithItsOwn) {
  const auto depth = [] { return "stack " + std::to_string(SequenceStack_Count()); };
  CInstance* first = DrawingInstance(0, 100001, "first", depth);
  CInstance* second = DrawingInstance(1, 100002, "second", depth);
  for (CInstance* i : {first, second}) i->m_instanceFlags |= INSTANCE_FLAG_SEQUENCE_DRAWN;
  SequenceTrack* group = Track(nullptr, eSTT_Group);
  // The recorded path contains the group. The second instance is found just if the walk has its
  // own stack back after the first instance's event, so its log line checks the restoring as well
  // as the empty stack.
  InstanceTrack(group, first, {sequence_, group});
  InstanceTrack(group, second, {sequence_, group});
  SequenceEvalNode* parent = Node();
  Node(parent);
  Node(parent);
  Draw();
  EXPECT_EQ(Log(), (std::vector<std::string>{"first i100001 drawing stack 0", "second i100002 drawing stack 0"}));
  EXPECT_EQ(SequenceStack_Count(), 0);
}

TEST_F(SequenceDrawTest, AnInstanceWithoutADrawEventIsDrawnByItsSprite) {
  Sprite(0, 4, 4);
  // Made without an object, so there is no event to run and the default drawing with sprite_index
  // has to step in.
  instances_.push_back(std::make_unique<CInstance>(100003, nullptr));
  CInstance* instance = instances_.back().get();
  instance->m_instanceFlags |= INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_SEQUENCE_DRAWN;
  instance->sprite_index = 0;
  instance->x = 9;
  Instance_Register(instance);
  InstanceTrack(nullptr, instance, {sequence_});
  Node();
  Draw();
  const std::vector<sprite_test::DrawnVertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_FLOAT_EQ(std::min(v[0].x, v[1].x), 9);
  instance->sprite_index = 5;
  Draw();
  EXPECT_TRUE(Drawn().empty()) << "no sprite";
}

TEST_F(SequenceDrawTest, AParticleTrackKeepsItsSystemUntilItsKeyframeDataChanges) {
  OneParticleAssets(2);
  SequenceTrack* t = Track(nullptr, eSTT_Particle);
  const int32_t id = t->serial;
  Key<SequenceParticleKeyframeData>(t, 0, 10)->particleSystemIndex = 0;
  Key<SequenceParticleKeyframeData>(t, 10, 10)->particleSystemIndex = 1;
  Key<SequenceParticleKeyframeData>(t, 30, 10)->particleSystemIndex = -1;
  // The keyframes leave a gap from 20 to 30, so together with the index -1 and the unknown asset
  // there are three different ways of ending up without a system.
  Key<SequenceParticleKeyframeData>(t, 40, 10)->particleSystemIndex = 5;  // no such asset
  SequenceEvalNode* node = Node();
  node->matrix = Translation(3, 0);
  Tint(node, 0.5f, 1, 1);
  element_.m_alpha = 0.5f;
  // Returns -2 when the track has no entry at all, to keep that apart from -1, which the walk
  // itself records when the track has no system.
  const auto system = [&] { return owner_->trackParticleSystems.count(id) ? owner_->trackParticleSystems[id] : -2; };
  // One quad per drawn system.
  const auto quads = [&] { return Drawn().size() / 6; };

  owner_->headPosition = 5;
  Draw();
  const int32_t first = system();
  ASSERT_NE(ParticleSystem_Get(first), nullptr);
  EXPECT_FALSE(ParticleSystem_Get(first)->automatic_draw);
  EXPECT_FALSE(ParticleSystem_Get(first)->automatic_update);
  EXPECT_EQ(ParticleSystem_Get(first)->asset, 0);
  const std::vector<sprite_test::DrawnVertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].colour, GR_Draw_GetQuadColours(0xFFFF7F, 0.5)[0]) << "the track's tint and alpha";
  EXPECT_FLOAT_EQ(SystemMatrix(first).m[12], 3);

  owner_->headPosition = 6;
  Draw();
  EXPECT_EQ(system(), first) << "the same data keeps the system";
  EXPECT_EQ(quads(), 1u);

  owner_->headPosition = 15;
  Draw();
  const int32_t second = system();
  ASSERT_NE(ParticleSystem_Get(second), nullptr);
  EXPECT_EQ(ParticleSystem_Get(second)->asset, 1) << "new data replaces the old system";
  // A table of size 1 means that the new system took over the slot of the old one. Creating the
  // new one before destroying the old would have needed two slots.
  EXPECT_EQ(ParticleSystem_TableSize(), 1) << "the old one was destroyed first";
  EXPECT_EQ(quads(), 1u);

  const struct {
    float head;
    const char* what;
  } empties[] = {{25, "no keyframe"}, {35, "asset -1"}, {45, "no such asset"}};
  for (const auto& c : empties) {
    // Draws the valid keyframe and discards its quad, because Drawn hands over what was recorded
    // since the last call. The count below then covers the empty case alone. The draw that ends
    // the loop makes a new system for the next case to drop.
    Draw();  // at 15 again: nothing changes
    (void)Drawn();
    owner_->headPosition = c.head;
    Draw();
    EXPECT_EQ(quads(), 0u) << c.what;
    EXPECT_EQ(system(), -1) << c.what;
    EXPECT_EQ(ParticleSystem_CountParticles(0), 0) << c.what;
    owner_->headPosition = 15;
    Draw();
  }
}

// ---- Clip masks ---------------------------------------------------------------------------------

class ClipMaskTest : public SequenceDrawTest {
 protected:
  // The render states a Draw event sees, as "a<test>,<ref>,<func> c<mask> z<write> s<enable>,<func>,<pass>,<ref>".
  static std::string States() {
    const RenderStateManager& m = RenderStates();
    const auto v = [&](int32_t s) { return std::to_string(m.GetRenderState(s)); };
    // The stencil function (29) is printed ahead of the pass operation (28), so the text does not
    // follow the numeric order of the states.
    return "a" + v(5) + "," + v(10) + "," + v(11) + " c" + v(24) + " z" + v(4) + " s" + v(25) + "," + v(29) + "," +
           v(28) + "," + v(30);
  }
  // A clip mask whose mask and subject each hold an instance track (logging
  // the states) and a graphic track.
  void Build() {
    Sprite(0, 4, 4);
    Sprite(1, 4, 4);
    clip_ = Track(nullptr, eSTT_ClipMask);
    SequenceTrack* mask = Track(clip_, eSTT_ClipMask_Mask);
    SequenceTrack* subject = Track(clip_, eSTT_ClipMask_Subject);
    mask_probe_ = DrawingInstance(0, 100001, "mask", [] { return States(); });
    mask_probe_->m_instanceFlags |= INSTANCE_FLAG_SEQUENCE_DRAWN;
    InstanceTrack(mask, mask_probe_, {sequence_, clip_, mask});
    Graphic(mask, 0);
    Graphic(subject, 1);
    // The nodes mirror the tracks: c for the clip mask, m for the mask with one child each for its
    // instance and graphic tracks, and last the subject's node with its graphic child.
    SequenceEvalNode* c = Node();
    SequenceEvalNode* m = Node(c);
    Node(m);
    Node(m);
    Node(Node(c));
  }
  SequenceTrack* clip_ = nullptr;
  CInstance* mask_probe_ = nullptr;
};

// Traced for one pixel that the mask covers: its stencil value starts at 0, the mask pass finds it
// equal to 0 and raises it to 1, the subject draws where it equals 1 and keeps it, and the erase
// pass draws the mask again and lowers it from 1 to 0. The three draws and the two log lines are
// that sequence seen from the device and from the event.
TEST_F(ClipMaskTest, TheMaskRaisesTheStencilTheSubjectDrawsOnItAndTheEraseLowersItAgain) {
  Build();
  RenderStates().SetRenderState(24, 0xF);
  RenderStates().SetRenderState(4, 1);
  RenderStates().SetRenderState(1, 1);  // a depth test, so the depth write shows
  RenderStates().SetRenderState(5, 0);
  const int32_t depth = RenderStates().depth;
  // Pushes out anything still batched and drops it, so the count of three draws below holds the
  // clip mask's draws and no others.
  Graphics::Flush();
  Gpu().ClearRecords();
  Draw();
  // The mask's Draw event ran in the mask pass and the erase pass.
  EXPECT_EQ(Log(), (std::vector<std::string>{"mask i100001 drawing a1,0,5 c0 z0 s1,3,7,0",
                                             "mask i100001 drawing a1,0,5 c0 z0 s1,3,8,1"}));
  Graphics::Flush();
  const std::vector<pal::RecordedDraw>& draws = Gpu().Draws();
  ASSERT_EQ(draws.size(), 3u) << "mask, subject, erase";
  struct Want {
    const char* what;
    pal::GpuStencilOp pass;
    uint32_t ref;
    uint8_t write_mask;
    bool depth_write;  // the subject's as before the clip mask
  };
  // The subject gets back the colour mask 0xF and the depth write set above, while the two mask
  // passes write neither colour nor depth, so the mask changes the stencil alone.
  const Want want[] = {{"mask", pal::GpuStencilOp::kIncr, 0, 0, false},
                       {"subject", pal::GpuStencilOp::kKeep, 1, 0xF, true},
                       {"erase", pal::GpuStencilOp::kDecr, 1, 0, false}};
  for (size_t i = 0; i < 3; ++i) {
    const pal::RecordedDraw& d = draws[i];
    EXPECT_TRUE(d.depth_desc.stencil_enable) << want[i].what;
    EXPECT_EQ(d.depth_desc.stencil_compare, pal::GpuCompare::kEqual) << want[i].what;
    EXPECT_EQ(d.depth_desc.pass, want[i].pass) << want[i].what;
    EXPECT_EQ(d.stencil_ref, want[i].ref) << want[i].what;
    EXPECT_EQ(d.blend_desc.write_mask, want[i].write_mask) << want[i].what;
    EXPECT_EQ(d.depth_desc.depth_write, want[i].depth_write) << want[i].what;
  }
  Gpu().ClearRecords();
  EXPECT_EQ(RenderStates().depth, depth) << "pushed at depth 0, popped at its end";
  EXPECT_EQ(RenderStates().GetRenderState(25), 0u);
  EXPECT_EQ(RenderStates().GetRenderState(24), 0xFu);
  EXPECT_EQ(RenderStates().GetRenderState(5), 0u);
  EXPECT_EQ(Sequence_ClipMaskDepth(), 0);
  EXPECT_EQ(SequenceStack_Count(), 0);
  // The message would mean that the clip mask read earlier states from an empty state stack; a
  // normal run must not do that.
  EXPECT_EQ(Console().find("PeekPrevState"), std::string::npos);
}

TEST_F(ClipMaskTest, AStateStackEmptiedInTheMaskIsReportedAndReadAsZero) {
  Build();
  RenderStates().SetRenderState(24, 0xF);
  int32_t calls = 0;
  // The mask's Draw event drops the state the clip mask pushed (once).
  Event_SetCode(0, EVENT_DRAW, 0, [&calls](CScriptObject*, CScriptObject*) {
    if (calls++ == 0) RenderStates().PopStates(false);
  });
  Draw();
  EXPECT_NE(Console().find("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n"),
            std::string::npos);
  EXPECT_EQ(calls, 2) << "the drawing went on";
  EXPECT_EQ(Sequence_ClipMaskDepth(), 0);
  EXPECT_EQ(SequenceStack_Count(), 0);
}

// Built by hand with a mask but no subject, and with nodes for all three tracks, so a lack of
// nodes cannot be the reason for the empty result. The unchanged depth shows that no render states
// were left pushed.
TEST_F(ClipMaskTest, WithoutBothAMaskAndASubjectNothingIsDrawn) {
  Sprite(0, 4, 4);
  SequenceTrack* clip = Track(nullptr, eSTT_ClipMask);
  SequenceTrack* mask = Track(clip, eSTT_ClipMask_Mask);
  Graphic(mask, 0);
  Node(Node(Node()));
  const int32_t depth = RenderStates().depth;
  Draw();
  EXPECT_TRUE(Drawn().empty());
  EXPECT_EQ(RenderStates().depth, depth);
}

// ---- Text tracks ------------------------------------------------------------------------------

class TextTrackTest : public SequenceDrawTest {
 protected:
  void SetUp() override {
    SequenceDrawTest::SetUp();
    Font_DestroyDefault();
    Font_SetCurrent(-1);
    text_ = Track(nullptr, eSTT_Text);
    data_ = Key<SequenceTextKeyframeData>(text_, 0, 60);
    data_->text = "A few words to lay out";
    node_ = Node();
    // The text's size laid out in a wide frame.
    TextLineList lines;
    // Measured at the width of 1000 that the tests later give the frame, so the text breaks into
    // the same lines and the cases can state their overflow as a difference from this height. Too
    // small a height would leave no room to shrink the frame.
    Text_LayoutBox(data_->text.c_str(), &lines, 1000, 1000, 0, true, 0, 0, 0, &width_, &height_);
    ASSERT_GT(height_, 4);
  }
  void TearDown() override {
    Font_SetCurrent(-1);
    Font_DestroyDefault();  // its page goes with the fixture's pages
    SequenceDrawTest::TearDown();
  }
  void Frame(bool wrap, float w, float h) {
    data_->wrap = wrap;
    // The sizes count just while these flags are set; a node with flags 0 has no frame, whatever
    // the two fields hold.
    node_->flags = kEvalNode_FrameSizeX | kEvalNode_FrameSizeY;
    node_->frameSizeX = w;
    node_->frameSizeY = h;
  }
  // The draws since the last call with the stencil on, and all draws.
  size_t StencilDraws(size_t* all = nullptr) {
    // Draws are batched, so without the flush the latest ones would be missing from the records.
    // Clearing at the end makes the next call start from nothing, which is also why tests call
    // this before a draw and ignore the result.
    Graphics::Flush();
    size_t n = 0;
    for (const pal::RecordedDraw& d : Gpu().Draws()) n += d.depth_desc.stencil_enable ? 1 : 0;
    if (all != nullptr) *all = Gpu().Draws().size();
    Gpu().ClearRecords();
    return n;
  }

  SequenceTrack* text_ = nullptr;
  SequenceTextKeyframeData* data_ = nullptr;
  SequenceEvalNode* node_ = nullptr;
  float width_ = 0, height_ = 0;
};

TEST_F(TextTrackTest, OnlyAWrappedTextOverflowingItsFrameByMoreThanTwoPixelsIsClipped) {
  struct Case {
    const char* what;
    bool wrap;
    bool tiny;  // a 1 x 1 frame, else 1000 wide and the text's height + dh
    float dh;
    bool clipped;
  };
  // The limit lies between 2 and 3 pixels of overflow: a frame 2 lower than the text is tolerated
  // and one 3 lower is clipped. The first case overflows far more but does not wrap, so it stays
  // unclipped.
  const Case cases[] = {
      {"without wrapping never, however small its frame", false, true, 0, false},
      {"wrapped, fitting", true, false, 0, false},
      {"wrapped, 2 pixels too low", true, false, -2, false},
      {"wrapped, 3 pixels too low", true, false, -3, true},
      {"wrapped, in a tiny frame", true, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Frame(c.wrap, c.tiny ? 1 : 1000, c.tiny ? 1 : height_ + c.dh);
    StencilDraws();
    Draw();
    size_t all = 0;
    const size_t stencilled = StencilDraws(&all);
    // Without this check, a text that was not drawn at all would pass for one drawn without
    // clipping.
    EXPECT_GT(all, 0u) << "the text is drawn";
    EXPECT_EQ(stencilled > 0, c.clipped);
    EXPECT_EQ(Sequence_TextClipCount(), 0);
  }
  // Without a frame there is nothing to clip to.
  data_->wrap = true;
  node_->flags = 0;
  Draw();
  EXPECT_EQ(StencilDraws(), 0u);
}

// The frame is 6 pixels lower than the text, well past the tolerated 2, so clipping is certain.
// The records then have to show one quad marking the frame, the text, and one quad erasing the
// mark, in that order.
TEST_F(TextTrackTest, ClippingMarksTheFrameDrawsInsideItErasesItAndRestoresTheStates) {
  Frame(true, 1000, height_ - 6);
  // States the clip changes, at values of their own.
  const uint32_t states[9] = {30, 25, 29, 28, 24, 4, 5, 10, 11};
  const uint32_t values[9] = {9, 0, 8, 1, 0x7, 1, 0, 17, 6};
  for (int i = 0; i < 9; ++i) RenderStates().SetRenderState(states[i], values[i]);
  GR_Draw_SetColour(0x123456);
  GR_Draw_SetAlpha(0.25);
  Font_SetCurrent(-1);
  element_.m_blend = 0x00FF00;
  StencilDraws();
  Draw();
  Graphics::Flush();
  // This is a copy and not a reference, because the records are cleared on the next line while the
  // draws are still examined below.
  const std::vector<pal::RecordedDraw> draws = Gpu().Draws();
  Gpu().ClearRecords();
  ASSERT_GE(draws.size(), 3u);
  const pal::RecordedDraw& mark = draws.front();
  EXPECT_EQ(mark.topology, pal::GpuTopology::kTriangleStrip);
  EXPECT_EQ(mark.vertex_count, 4u);
  // The reference 1 is greater than a stored 0, so the quad replaces 0 with 1 over the frame.
  // Pixels that already hold 1 or more fail the test and keep their value.
  EXPECT_EQ(mark.depth_desc.stencil_compare, pal::GpuCompare::kGreater);
  EXPECT_EQ(mark.depth_desc.pass, pal::GpuStencilOp::kReplace);
  EXPECT_EQ(mark.stencil_ref, 1u);
  EXPECT_EQ(mark.blend_desc.write_mask, 0);
  // The quad covers (0, 0) to (frame + 1).
  float x1 = 0, y1 = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    Vertex16 q;
    // The device recorded raw bytes; copying them into a real vertex avoids reading through a
    // pointer that may be misaligned for it.
    std::memcpy(&q, mark.vertices.data() + i * sizeof q, sizeof q);
    x1 = std::max(x1, q.x);
    y1 = std::max(y1, q.y);
  }
  EXPECT_FLOAT_EQ(x1, 1001);
  // The frame's height is cut to whole pixels before 1 is added, so a frame 20.6 high is marked
  // down to 21.
  EXPECT_FLOAT_EQ(y1, std::trunc(height_ - 6) + 1);
  // Skips the first and last draws, the mark and the erase. The text raises the stencil as it
  // draws, so overlapping glyphs can take a pixel from 1 to 2; the less-or-equal test still lets
  // it pass, where an equal test would cut the overlap.
  for (size_t i = 1; i + 1 < draws.size(); ++i) {
    EXPECT_EQ(draws[i].depth_desc.pass, pal::GpuStencilOp::kIncr) << "text " << i;
    EXPECT_EQ(draws[i].depth_desc.stencil_compare, pal::GpuCompare::kLessEqual) << "text " << i;
    EXPECT_EQ(draws[i].blend_desc.write_mask, 0x7) << "the colour writes from before";
  }
  const pal::RecordedDraw& erase = draws.back();
  EXPECT_EQ(erase.vertex_count, 4u);
  EXPECT_EQ(erase.depth_desc.pass, pal::GpuStencilOp::kZero);
  EXPECT_EQ(erase.depth_desc.stencil_compare, pal::GpuCompare::kLessEqual) << "every value the text raised too";
  EXPECT_EQ(erase.blend_desc.write_mask, 0);

  for (int i = 0; i < 9; ++i) EXPECT_EQ(RenderStates().GetRenderState(states[i]), values[i]) << "state " << states[i];
  EXPECT_EQ(Sequence_TextClipCount(), 0);
  EXPECT_EQ(GR_Draw_GetColour() & 0xFFFFFFu, 0x123456u);
  // An alpha of 0.25 is 63.75 of 255 and is cut to 63.
  EXPECT_EQ(GR_Draw_GetAlphaByte(), 63);
  EXPECT_EQ(Font_GetCurrent(), -1);

  // A second clipped text starts from the same records.
  Draw();
  EXPECT_GT(StencilDraws(), 0u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(RenderStates().GetRenderState(states[i]), values[i]) << "state " << states[i];
}

TEST_F(TextTrackTest, TheTextIsDrawnInTheElementColourAndNothingWithoutText) {
  element_.m_blend = 0x0000FF;
  element_.m_alpha = 0.5f;
  StencilDraws();
  Draw();
  const std::vector<RecordedBatch> batches = RecordedBatches(Gpu());
  ASSERT_FALSE(batches.empty());
  ASSERT_FALSE(batches[0].v24.empty());
  // Half alpha is 127.5 of 255, cut to 0x7F in the top byte, and the element's blend 0x0000FF is
  // red in the lowest byte.
  EXPECT_EQ(batches[0].v24[0].colour, 0x7F0000FFu);
  data_->text.clear();
  Draw();
  EXPECT_TRUE(RecordedBatches(Gpu()).empty());
}

}  // namespace seqdraw_test
