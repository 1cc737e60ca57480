// The camera manager: slot numbering with the free-slot hint, the lookup
// order, destruction (active and fallback cameras, view slots), room start
// and end with room-owned and kept cameras, cameras made from room views and
// clones, the saved form with its checks, and view areas set through the
// default camera and the camera state cache; method scripts kept alive
// for the collector by each camera's own holder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/thread.h"
#include "gfx/camera_manager.h"
#include "gfx/view_area.h"
#include "gfx/room_views.h"
#include "services/run_state.h"
#include "recording_fixture.h"
#include "value/buffer.h"
#include "value/gc_fixture.h"
#include "value/method.h"
#include "value/object_container.h"
#include "world/room.h"

namespace {

class CameraManagerTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    gfx_test::RecordingTest::SetUp();
    Thread_InitMainThread();
    CameraManager_Reset();
  }
  void TearDown() override {
    CameraManager_Reset();
    Run_Room = nullptr;
    room_.reset();
    Thread_ShutdownMainThread();
    gfx_test::RecordingTest::TearDown();
  }
  CRoom* Room() {
    if (room_ == nullptr) room_ = std::make_unique<CRoom>();
    Run_Room = room_.get();
    return room_.get();
  }
  static CameraManager& M() { return g_CameraManager; }

  std::unique_ptr<CRoom> room_;
};

TEST_F(CameraManagerTest, SlotsDoubleAndFreedSlotsAreReusedOnlyAboveTheHint) {
  EXPECT_EQ(M().Capacity(), 1);
  EXPECT_EQ(M().CreateCamera()->id, 0);
  EXPECT_EQ(M().CreateCamera()->id, 1);
  EXPECT_EQ(M().Capacity(), 2);
  EXPECT_EQ(M().CreateCamera()->id, 2);
  EXPECT_EQ(M().Capacity(), 4);
  EXPECT_EQ(M().LookupCache(), 2);

  // Hint 0: the freed slot 0 is taken again.
  M().DestroyCamera(0);
  EXPECT_EQ(M().GetCamera(0), nullptr);
  EXPECT_EQ(M().CreateCamera()->id, 0);

  // Hint 2: slot 0 freed again is never reached; the search starts at 2.
  M().SetFreeSlotHint(2);
  M().DestroyCamera(0);
  EXPECT_EQ(M().CreateCamera()->id, 3);
  EXPECT_EQ(M().CreateCamera()->id, 4);
  EXPECT_EQ(M().Capacity(), 8);
}

TEST_F(CameraManagerTest, TheHintNeverGoesBelowZero) {
  // After a load whose rooms made no camera the lookup cache is -1; the hint
  // taken from it must not send the search to slot -1.
  M().SetFreeSlotHint(M().LookupCache());
  EXPECT_EQ(M().FreeSlotHint(), 0);
  EXPECT_EQ(M().CreateCamera()->id, 0);
  EXPECT_EQ(M().CreateCamera()->id, 1);
}

TEST_F(CameraManagerTest, AddCameraGrowsReplacesAndTakesFreeSlots) {
  struct Case {
    int32_t index;
    int32_t capacity_before;  // cameras made first (ids 0 .. n-1)
    int32_t id;
    int32_t capacity_after;
  } cases[] = {
      {-1, 0, 0, 1},   // the first free slot
      {0, 1, 0, 1},    // replaces camera 0
      {1, 1, 1, 2},    // doubling is enough
      {5, 1, 5, 21},   // doubling is not: index + 16
      {-1, 2, 2, 4},   // no free slot: the capacity doubles
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    CameraManager_Reset();
    for (int32_t i = 0; i < c.capacity_before; ++i) M().CreateCamera();
    auto* camera = new CCamera{};
    camera->Init();
    M().AddCamera(camera, c.index);
    EXPECT_EQ(camera->id, c.id);
    EXPECT_EQ(M().GetCamera(c.id), camera);
    EXPECT_EQ(M().Capacity(), c.capacity_after);
  }
  M().AddCamera(nullptr, 0);  // nothing
  EXPECT_NE(M().GetCamera(0), nullptr);
}

TEST_F(CameraManagerTest, LookupFindsByIdAndMinusOneIsNone) {
  CCamera* a = M().CreateCamera();
  CCamera* b = M().CreateCamera();
  EXPECT_EQ(M().GetCamera(a->id), a);
  EXPECT_EQ(M().LookupCache(), 0);
  EXPECT_EQ(M().GetCamera(b->id), b);
  EXPECT_EQ(M().LookupCache(), 1);
  EXPECT_EQ(M().GetCamera(-1), nullptr);
  EXPECT_EQ(M().GetCamera(7), nullptr);
  EXPECT_EQ(M().FindIndex(-1), -1);
  EXPECT_EQ(M().FindIndex(b->id), 1);
}

TEST_F(CameraManagerTest, DestroyingForgetsTheActiveFallbackAndViewCameras) {
  CRoom* room = Room();
  CCamera* fallback = M().GetDefaultCamera();
  EXPECT_EQ(M().GetDefaultCamera(), fallback) << "made once";
  CCamera* view = M().CreateCamera();
  room->m_views[3].camera_id = view->id;
  Camera_DefaultID = fallback->id;
  M().UpdateViewCameras();
  EXPECT_EQ(M().ViewCamera(0), fallback);
  EXPECT_EQ(M().ViewCamera(4), view);
  EXPECT_EQ(M().SetActiveCamera(view->id), view);
  M().DestroyCamera(view->id);
  EXPECT_EQ(M().GetActiveCamera(), nullptr);
  EXPECT_EQ(M().ViewCamera(4), nullptr);
  EXPECT_NE(M().LookupCache(), 1) << "the freed slot is not cached";
  M().DestroyCamera(fallback->id);
  EXPECT_EQ(M().FallbackCamera(), nullptr);
  EXPECT_EQ(M().ViewCamera(0), nullptr);
  EXPECT_EQ(M().SetActiveCamera(12), nullptr);
}

TEST_F(CameraManagerTest, RoomEndKeepsCamerasOfPersistentRoomsAndCamerasBelowTheHint) {
  Room();
  CCamera* asset = M().CreateCamera();  // a room asset's camera, below the hint
  asset->room_owned = 1;
  M().SetFreeSlotHint(1);
  M().StartRoom();
  ASSERT_NE(M().ScriptInstance(), nullptr);
  CCamera* kept = M().CloneCamera(asset->id);
  CCamera* dropped = M().CloneCamera(asset->id);
  CCamera* script_made = M().CreateCamera();
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->room_owned);
  kept->keep = 1;
  const int32_t kept_id = kept->id, dropped_id = dropped->id, made_id = script_made->id;
  M().EndRoom();
  EXPECT_EQ(M().ScriptInstance(), nullptr);
  EXPECT_EQ(M().GetCamera(asset->id), asset);
  EXPECT_EQ(M().GetCamera(kept_id), kept);
  EXPECT_EQ(M().GetCamera(dropped_id), nullptr);
  EXPECT_NE(M().GetCamera(made_id), nullptr) << "not room-owned";
  for (int32_t i = 0; i < CameraManager::kViewCameraSlots; ++i) EXPECT_EQ(M().ViewCamera(i), nullptr);
}

TEST_F(CameraManagerTest, RoomViewCamerasAndClones) {
  EXPECT_EQ(M().CreateFromRoomView(nullptr), nullptr);
  CView view;
  view.xview = 10;
  view.yview = 20;
  view.wview = 200;
  view.hview = 100;
  view.hborder = 5;
  view.vborder = 6;
  view.hspeed = 3;
  view.vspeed = -1;
  view.object_index = 4;
  CCamera* c = M().CreateFromRoomView(&view);
  EXPECT_EQ(c->view_x, 10);
  EXPECT_EQ(c->view_height, 100);
  EXPECT_EQ(c->border_y, 6);
  EXPECT_EQ(c->speed_x, 3);
  EXPECT_EQ(c->target, 4);
  EXPECT_TRUE(c->Is2D());
  EXPECT_FALSE(c->IsDirty());
  // Built around the view's centre: the room's centre is the eye's x, y.
  float x, y, z;
  c->GetPosition(&x, &y, &z);
  EXPECT_NEAR(x, 110, 1e-3);
  EXPECT_NEAR(y, 70, 1e-3);

  RValue script;
  RValue_SetReal(&script, 3);
  c->SetEndScript(&script);
  c->keep = 1;
  EXPECT_EQ(M().CloneCamera(99), nullptr);
  CCamera* clone = M().CloneCamera(c->id);
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone->id, c->id);
  EXPECT_EQ(clone->target, 4);
  EXPECT_EQ(clone->speed_x, 3);
  EXPECT_EQ(clone->end_script.val, 3);
  EXPECT_EQ(std::memcmp(clone->view.m, c->view.m, 64), 0);
  EXPECT_EQ(std::memcmp(clone->projection.m, c->projection.m, 64), 0);
  EXPECT_TRUE(clone->room_owned);
  EXPECT_TRUE(clone->keep);
}

// ---- Saved form ----------------------------------------------------------------------

TEST_F(CameraManagerTest, SavedCamerasComeBackAtTheirIdsAndOthersGo) {
  CCamera* a = M().CreateCamera();
  M().CreateCamera();
  CCamera* c = M().CreateCamera();
  a->view_x = 11;
  c->view_x = 33;
  M().DestroyCamera(1);
  IBuffer buffer;
  M().Serialise(&buffer);
  EXPECT_EQ(buffer.Tell(), 4u * (1 + 3) + 2 * 448u) << "slot 3, empty and last, is not written";

  CameraManager_Reset();
  M().CreateCamera();
  M().CreateCamera();  // ids 0 and 1 exist before the load
  buffer.Seek(size_t{0});
  ASSERT_TRUE(M().Deserialise(&buffer));
  ASSERT_NE(M().GetCamera(0), nullptr);
  EXPECT_EQ(M().GetCamera(0)->view_x, 11);
  EXPECT_EQ(M().GetCamera(1), nullptr);
  ASSERT_NE(M().GetCamera(2), nullptr);
  EXPECT_EQ(M().GetCamera(2)->view_x, 33);

  // A table without cameras saves no slot.
  CameraManager_Reset();
  IBuffer empty;
  M().Serialise(&empty);
  EXPECT_EQ(empty.Tell(), 4u);
}

// A saved table: the count, then per slot the flag and, when set, a camera
// record whose id is given.
void WriteTable(IBuffer* b, int32_t count, const std::vector<int32_t>& slot_ids, size_t cut = 0) {
  b->WriteNumber(BUFFER_TYPE_S32, count);
  for (int32_t id : slot_ids) {
    b->WriteNumber(BUFFER_TYPE_S32, id < -1 ? 0 : 1);
    if (id < -1) continue;
    CCamera camera{};
    camera.Init();
    camera.id = id;
    camera.Serialise(b);
    camera.Free();
  }
  if (cut != 0) b->Resize(static_cast<int64_t>(b->Tell() - cut));
}

TEST_F(CameraManagerTest, MalformedSavesAreRefusedBeforeAnythingChanges) {
  struct Case {
    const char* what;
    int32_t count;
    std::vector<int32_t> ids;  // -2: an empty slot
    size_t cut;
  } cases[] = {
      {"a negative count", -1, {}, 0},
      {"a count beyond the bytes", 1000000, {0}, 0},
      {"an id past the saved table", 2, {0, 7}, 0},
      {"a negative id", 1, {-1}, 0},
      {"an id twice", 2, {1, 1}, 0},
      {"a truncated record", 2, {0, 1}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraManager_Reset();
    CCamera* existing = M().CreateCamera();
    existing->view_x = 5;
    IBuffer buffer;
    WriteTable(&buffer, c.count, c.ids, c.cut);
    buffer.Seek(size_t{0});
    EXPECT_FALSE(M().Deserialise(&buffer));
    EXPECT_EQ(M().GetCamera(0), existing);
    EXPECT_EQ(existing->view_x, 5);
    EXPECT_EQ(M().Capacity(), 1);
  }
  CameraManager_Reset();
  IBuffer good;
  WriteTable(&good, 3, {-2, 1, 2});
  good.Seek(size_t{0});
  EXPECT_TRUE(M().Deserialise(&good));
  EXPECT_EQ(M().GetCamera(0), nullptr);
  EXPECT_NE(M().GetCamera(2), nullptr);
}

// ---- View areas ----------------------------------------------------------------------

TEST_F(CameraManagerTest, DefaultViewGoesThroughTheDefaultOrTheFallbackCamera) {
  Start();
  EXPECT_EQ(Camera_SetDefaultView(10, 20, 64, 48, 0), nullptr) << "nothing was active";
  CCamera* fallback = M().FallbackCamera();
  ASSERT_NE(fallback, nullptr) << "made for the view";
  EXPECT_EQ(fallback->view_x, 10);
  EXPECT_EQ(M().GetActiveCamera(), fallback);
  EXPECT_NEAR(GR_ViewArea.x, 10, 1e-3);
  EXPECT_NEAR(GR_ViewArea.height, 48, 1e-3);

  CCamera* chosen = M().CreateCamera();
  CCamera* active = M().CreateCamera();
  Camera_DefaultID = chosen->id;
  M().SetActiveCamera(active->id);
  EXPECT_EQ(Camera_SetDefaultView(1, 2, 32, 16, 0), active) << "the camera active before";
  EXPECT_EQ(chosen->view_width, 32);
  EXPECT_EQ(fallback->view_x, 10);
  EXPECT_EQ(M().GetActiveCamera(), chosen);
  EXPECT_NEAR(GR_ViewArea.width, 32, 1e-3);
}

TEST_F(CameraManagerTest, ThreeDCamerasBuildAPerspectiveViewOfTheRectangle) {
  Start();
  Camera_SetViewAreaWith(0, 0, 10, 10, 0, nullptr);  // nothing
  CCamera* c = M().CreateCamera();
  Matrix p;
  Matrix_BuildPerspective(&p, 1.0f, -1.0f, 1.0f, 32000.0f);
  c->SetProjMat(p);
  ASSERT_FALSE(c->Is2D());
  Camera_SetViewAreaWith(100, 50, 200, 100, 0, c);
  EXPECT_FALSE(c->IsOrthographic());
  float x, y, z;
  c->GetPosition(&x, &y, &z);
  EXPECT_NEAR(x, 200, 1e-2);
  EXPECT_NEAR(y, 100, 1e-2);
  EXPECT_NEAR(z, -200, 1e-2);

  // A 2-D camera takes the cached transform of the same rectangle.
  CCamera* flat = M().CreateCamera();
  CCamera* other = M().CreateCamera();
  Camera_SetViewAreaWith(5, 6, 70, 80, 30, flat);
  Camera_SetViewAreaWith(5, 6, 70, 80, 30, other);
  EXPECT_EQ(std::memcmp(flat->view.m, other->view.m, 64), 0);
  EXPECT_EQ(other->angle, 30);
  EXPECT_EQ(other->view_height, 80);
}

}  // namespace

// ---- Method scripts and the collector --------------------------------------------

namespace {

int& MethodCalls() {
  static int calls = 0;
  return calls;
}
void CountCall(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetUndefined(result);
  ++MethodCalls();
}

// A game set up as the loader does (global struct, object container) and a
// camera manager with its script instance, so method scripts really run.
class CameraMethodScriptTest : public value_test::GCTest {
 protected:
  void SetUp() override {
    GCTest::SetUp();
    Thread_InitMainThread();
    StartGame(false);
    CameraManager_Reset();
    g_CameraManager.StartRoom();
    ASSERT_NE(g_CameraManager.ScriptInstance(), nullptr);
    MethodCalls() = 0;
  }
  void TearDown() override {
    CameraManager_Reset();
    Thread_ShutdownMainThread();
    GCTest::TearDown();
  }
  static CameraManager& M() { return g_CameraManager; }
  static RValue CountingMethod() {
    RValue method;
    RValue_NewBuiltinMethod(&method, CountCall, nullptr, "counting");
    return method;
  }
  static CScriptObject* HolderOf(const CCamera* camera) {
    return reinterpret_cast<CScriptObject*>(camera->script_holder);
  }
};

TEST_F(CameraMethodScriptTest, AMethodHeldOnlyAsACameraScriptSurvivesAFullCollectionAndRuns) {
  CCamera* camera = M().CreateCamera();
  RValue method = CountingMethod();
  CScriptObject* method_object = method.pObj;
  camera->SetBeginScript(&method);
  CScriptObject* holder = HolderOf(camera);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->m_objectKind, OBJECT_KIND_CONTAINER);
  EXPECT_TRUE(ObjectContainer_Contains(holder));
  RValue_SetUndefined(&method);  // the script lets go of its value
  GC_CollectAll();
  ASSERT_TRUE(InTable(method_object)) << "the holder keeps the method alive";
  EXPECT_TRUE(camera->RunBeginScript());
  EXPECT_EQ(MethodCalls(), 1);

  M().DestroyCamera(camera->id);
  EXPECT_FALSE(ObjectContainer_Contains(holder));
  GC_CollectAll();
  EXPECT_FALSE(InTable(method_object)) << "released with its camera";
  EXPECT_FALSE(InTable(holder));
}

TEST_F(CameraMethodScriptTest, AYoungMethodStoredThroughAnOlderHolderSurvivesYoungCollections) {
  CCamera* camera = M().CreateCamera();
  // The first method makes the holder; made in generation 2, it stands for a
  // holder that has survived collections.
  const int32_t previous = GC_AllocGeneration();
  GC_SetAllocGeneration(2);
  RValue first = CountingMethod();
  camera->SetBeginScript(&first);
  GC_SetAllocGeneration(previous);
  CScriptObject* holder = HolderOf(camera);
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(holder->m_generation, 2);

  RValue young = CountingMethod();
  CScriptObject* young_object = young.pObj;
  ASSERT_EQ(young_object->m_generation, 0);
  camera->SetUpdateScript(&young);
  EXPECT_EQ(HolderOf(camera), holder) << "one holder per camera";
  RValue_SetUndefined(&young);
  RValue_SetUndefined(&first);
  for (int g : {0, 1, 0}) {
    GC_Update(g);
    ASSERT_TRUE(InTable(young_object)) << "collection of generations 0.." << g;
  }
  camera->Update();
  EXPECT_EQ(MethodCalls(), 1);
}

TEST_F(CameraMethodScriptTest, AClonedCameraHoldsItsMethodsWithAHolderOfItsOwn) {
  CCamera* source = M().CreateCamera();
  RValue method = CountingMethod();
  CScriptObject* method_object = method.pObj;
  source->SetEndScript(&method);
  RValue_SetUndefined(&method);
  CCamera* clone = M().CloneCamera(source->id);
  ASSERT_NE(clone, nullptr);
  CScriptObject* source_holder = HolderOf(source);
  CScriptObject* clone_holder = HolderOf(clone);
  ASSERT_NE(clone_holder, nullptr);
  EXPECT_NE(clone_holder, source_holder);
  EXPECT_TRUE(ObjectContainer_Contains(clone_holder));

  // Copying transforms carries no holder either way.
  CCamera* plain = M().CreateCamera();
  CCamera::CopyTransforms(plain, source);
  EXPECT_EQ(plain->script_holder, nullptr);
  CCamera::CopyTransforms(clone, plain);
  EXPECT_EQ(HolderOf(clone), clone_holder);

  M().DestroyCamera(source->id);
  EXPECT_FALSE(ObjectContainer_Contains(source_holder));
  EXPECT_TRUE(ObjectContainer_Contains(clone_holder));
  GC_CollectAll();
  ASSERT_TRUE(InTable(method_object)) << "the clone still holds it";
  EXPECT_TRUE(clone->RunEndScript());
  EXPECT_EQ(MethodCalls(), 1);

  M().DestroyCamera(clone->id);
  EXPECT_FALSE(ObjectContainer_Contains(clone_holder));
  GC_CollectAll();
  EXPECT_FALSE(InTable(method_object));
}

}  // namespace

namespace {

int& DoomedCamera() {
  static int id = -1;
  return id;
}
void DestroyDoomed(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetUndefined(result);
  ++MethodCalls();
  g_CameraManager.DestroyCamera(DoomedCamera());
}

// An update script may destroy a camera, its own included: the camera it ran
// for is not touched again once gone, and one that stays is rebuilt.
TEST_F(CameraMethodScriptTest, AnUpdateScriptThatDestroysACameraLeavesNothingDangling) {
  struct Case {
    const char* what;
    bool own;
  };
  const Case cases[] = {{"its own camera", true}, {"another camera", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MethodCalls() = 0;
    CCamera* camera = M().CreateCamera();
    CCamera* other = M().CreateCamera();
    const int32_t id = camera->id;
    DoomedCamera() = c.own ? id : other->id;
    RValue method;
    RValue_NewBuiltinMethod(&method, DestroyDoomed, nullptr, "destroying");
    camera->SetUpdateScript(&method);
    RValue_SetUndefined(&method);
    camera->view_width = 300;
    camera->MarkDirty();
    EXPECT_EQ(camera->Update(), !c.own);
    EXPECT_EQ(MethodCalls(), 1);
    EXPECT_EQ(M().GetCamera(DoomedCamera()), nullptr);
    if (!c.own) {
      EXPECT_FALSE(camera->IsDirty()) << "the camera that stays is rebuilt";
      M().DestroyCamera(id);
    } else {
      M().DestroyCamera(other->id);
    }
  }
}

// The per-frame view update runs each visible view's camera script; a script
// that destroys the view's camera ends that camera's update quietly.
TEST_F(CameraMethodScriptTest, TheViewUpdateSurvivesAScriptDestroyingTheViewsCamera) {
  auto room = std::make_unique<CRoom>();
  CRoom* const saved = Run_Room;
  Run_Room = room.get();
  room->m_enableViews = true;
  const bool saved_layers = Layer_LayersInUse();
  Layer_SetLayersInUse(true);  // views draw through their cameras
  CCamera* camera = M().CreateCamera();
  room->m_views[0].visible = true;
  room->m_views[0].camera_id = camera->id;
  DoomedCamera() = camera->id;
  RValue method;
  RValue_NewBuiltinMethod(&method, DestroyDoomed, nullptr, "destroying");
  camera->SetUpdateScript(&method);
  RValue_SetUndefined(&method);
  camera->MarkDirty();
  View_UpdateAll();
  View_UpdateAll();  // the view's camera id now names nothing
  EXPECT_EQ(M().GetCamera(DoomedCamera()), nullptr);
  EXPECT_EQ(MethodCalls(), 1);
  Layer_SetLayersInUse(saved_layers);
  Run_Room = saved;
}

}  // namespace
