// The camera and view built-ins, called through the built-in table: every
// wrong argument count with its message, unknown cameras, the view-block
// setters and getters, matrices, scripts, default and active cameras, and
// the view built-ins with and without a running room.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/thread.h"
#include "engine/builtin_registration.h"
#include "gfx/camera_manager.h"
#include "gfx/view_area.h"
#include "support/struct_values.h"
#include "support/test_names.h"
#include "support/value_makers.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/value_hooks.h"
#include "value/value_links.h"
#include "world/room.h"

namespace {

// Looks each built-in up by name, calls its handler with hand-made argument values, and compares
// the value it returns, the last recorded error, and the state of g_CameraManager or of the room's
// views. The error list kept here is filled through a runtime-error hook and emptied before each
// call, so a check of the last error speaks for the latest call alone. The camera manager, the
// built-in table and Run_Room are process-wide, so the fixture resets them around each test. The
// later tests pass a struct whose valueOf runs a queued action while the built-in is still reading
// its numbers.
std::vector<std::string>& CamErrors() {
  static std::vector<std::string> errors;
  return errors;
}
// Copies the text into a string of its own, so the message needs to live only as long as the hook
// call.
void CamRecordError(const char* message) { CamErrors().emplace_back(message); }

class CameraFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread_InitMainThread();
    Error_ResetState();
    CamErrors().clear();
    ValueHooks hooks{};
    hooks.report_runtime_error = CamRecordError;
    Value_InstallHooks(&hooks);
    // Emptied before the registration below so that the camera family takes the indexes from 0;
    // the registration test expects camera_create at 0 and 48 rows in all.
    BuiltinFunction_Clear();
    Camera_InitFunctions();
    CameraManager_Reset();
  }
  void TearDown() override {
    // Results are released first, while the hooks and the main thread's state from SetUp are still
    // in place.
    for (RValue& r : results_) RValue_Free(&r);
    results_.clear();
    CameraManager_Reset();
    // The pointer goes before the room it names is deleted, so Run_Room does not dangle.
    Run_Room = nullptr;
    room_.reset();
    BuiltinFunction_Clear();
    Value_InstallHooks(nullptr);
    Error_ResetState();
    CamErrors().clear();
    Thread_ShutdownMainThread();
  }

  // Calls the built-in of that name; the result is kept until TearDown.
  const RValue& Call(const char* name, std::vector<RValue> args) {
    BuiltinHandler handler = nullptr;
    const int32_t index = BuiltinFunction_Find(name);
    // An unknown name is reported and the helper goes on: it returns a value, and the fatal ASSERT
    // form works only in functions returning void.
    EXPECT_GE(index, 0) << name;
    BuiltinFunction_Get(index, nullptr, &handler, nullptr);
    RValue result;
    // Set to undefined beforehand, so a built-in that writes no result can be told from one that
    // answered with a number. The tests of camera_set_default and view_set_xport check for exactly
    // that.
    RValue_SetUndefined(&result);
    CamErrors().clear();
    if (handler != nullptr) {
      handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.empty() ? nullptr : args.data());
    }
    // The arguments are freed here, after the handler has returned. A test that passes an array,
    // string or struct hands it over and must not free it again.
    for (RValue& a : args) RValue_Free(&a);
    results_.push_back(result);
    // The reference points into a vector that may move its elements when the next result is added,
    // so read it before the next Call.
    return results_.back();
  }
  // Takes the number field without looking at the kind, so it is meaningful only where the
  // built-in answers with a real. Tests that care about the kind use Call.
  double Num(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).val; }
  static std::string LastError() { return CamErrors().empty() ? "" : CamErrors().back(); }

  // Makes the room once and points Run_Room at it on each call. A test that leaves this out runs
  // the view built-ins without a room.
  CRoom* Room() {
    if (room_ == nullptr) room_ = std::make_unique<CRoom>();
    Run_Room = room_.get();
    return room_.get();
  }

  // Reads length floats from m, so m must hold at least that many. A length under 16 gives an
  // array that is deliberately too short for the matrix setters.
  static RValue MatrixValue(const float* m, int32_t length = 16) {
    RefArray* a = Array_Create();
    Array_Resize(a, length);
    for (int32_t i = 0; i < length; ++i) RValue_SetReal(Array_ElementAt(a, i), m[i]);
    RValue v;
    RValue_SetArray(&v, a);
    return v;
  }

  std::vector<RValue> results_;
  std::unique_ptr<CRoom> room_;
};

TEST_F(CameraFunctionsTest, TheFamilyRegistersFortyEightRowsInOrder) {
  EXPECT_EQ(BuiltinFunction_Count(), 48);
  EXPECT_EQ(BuiltinFunction_Find("camera_create"), 0);
  EXPECT_EQ(BuiltinFunction_Find("camera_get_view_target"), 33);
  EXPECT_EQ(BuiltinFunction_Find("view_set_camera"), 47);
  int32_t count = 0;
  BuiltinFunction_Get(BuiltinFunction_Find("camera_create_view"), nullptr, nullptr, &count);
  // The table stores 4 for camera_create_view, the fewest arguments it takes and not the most:
  // another test calls it with eleven.
  EXPECT_EQ(count, 4);
}

TEST_F(CameraFunctionsTest, WrongArgumentCountsRaiseTheBuiltInsMessages) {
  // Each argc misses the right count from below or above: camera_set_view_pos wants 3 and gets 2,
  // camera_set_view_size wants 3 and gets 4.
  struct Case {
    const char* name;
    int32_t argc;
  } cases[] = {
      {"camera_create", 1},           {"camera_create_view", 3},        {"camera_destroy", 0},
      {"camera_apply", 2},            {"camera_copy_transforms", 1},    {"camera_set_view_mat", 1},
      {"camera_set_proj_mat", 3},     {"camera_set_update_script", 1},  {"camera_set_begin_script", 3},
      {"camera_set_end_script", 0},   {"camera_set_view_pos", 2},       {"camera_set_view_size", 4},
      {"camera_set_view_speed", 1},   {"camera_set_view_border", 2},    {"camera_set_view_angle", 3},
      {"camera_set_view_target", 1},  {"camera_get_view_mat", 0},       {"camera_get_proj_mat", 2},
      {"camera_get_update_script", 0}, {"camera_get_begin_script", 2},  {"camera_get_end_script", 0},
      {"camera_get_view_x", 0},       {"camera_get_view_y", 2},         {"camera_get_view_width", 0},
      {"camera_get_view_height", 2},  {"camera_get_view_speed_x", 0},   {"camera_get_view_speed_y", 0},
      {"camera_get_view_border_x", 2}, {"camera_get_view_border_y", 0}, {"camera_get_view_angle", 2},
      {"camera_get_view_target", 0},
  };
  g_CameraManager.CreateCamera();  // camera 0 exists: only the count is wrong
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    std::string expected = name + "() - wrong number of arguments";
    if (name == "camera_create") expected = "camera_create() - doesn't take any arguments";
    if (name == "camera_create_view") expected = "camera_create_view() - must have at least 4 arguments";
    std::vector<RValue> args(static_cast<size_t>(c.argc), Real(0));
    EXPECT_EQ(Num(c.name, args), -1);
    EXPECT_EQ(LastError(), expected);
  }
  // Camera 0 fills the single slot, and one more camera would double the table to 2. A capacity
  // still at 1 therefore shows that neither camera_create nor camera_create_view made one.
  EXPECT_EQ(g_CameraManager.Capacity(), 1) << "no camera was made by a refused call";
}

TEST_F(CameraFunctionsTest, UnknownCamerasAnswerMinusOneSilently) {
  struct Case {
    const char* name;
    int32_t argc;
  } cases[] = {
      {"camera_destroy", 1},           {"camera_apply", 1},           {"camera_set_view_mat", 2},
      {"camera_set_proj_mat", 2},      {"camera_set_update_script", 2}, {"camera_set_view_pos", 3},
      {"camera_set_view_size", 3},     {"camera_set_view_speed", 3},  {"camera_set_view_border", 3},
      {"camera_set_view_angle", 2},    {"camera_set_view_target", 2}, {"camera_get_view_mat", 1},
      {"camera_get_proj_mat", 1},      {"camera_get_begin_script", 1}, {"camera_get_view_x", 1},
      {"camera_get_view_angle", 1},    {"camera_get_view_target", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RValue> args(static_cast<size_t>(c.argc), Real(5));
    // No camera exists in this test, so 42 finds nothing. The matrix setters also get the number 5
    // where an array belongs; their silence shows that the camera is looked up before the array is
    // checked, since with a known camera a number there raises an error.
    args[0] = Real(42);
    const RValue& r = Call(c.name, args);
    EXPECT_EQ(RValue_GetKind(r), static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(r.val, -1);
    EXPECT_EQ(LastError(), "");
  }
}

TEST_F(CameraFunctionsTest, ViewBlockSettersAndGetters) {
  const double id = Num("camera_create", {});
  struct Case {
    const char* setter;
    double a, b;
    const char* getter_a;
    const char* getter_b;
    bool dirties;
  } cases[] = {
      {"camera_set_view_pos", 12, -7, "camera_get_view_x", "camera_get_view_y", true},
      {"camera_set_view_size", 320, 200, "camera_get_view_width", "camera_get_view_height", true},
      {"camera_set_view_speed", 4, -1, "camera_get_view_speed_x", "camera_get_view_speed_y", false},
      {"camera_set_view_border", 30, 40, "camera_get_view_border_x", "camera_get_view_border_y", false},
  };
  CCamera* camera = g_CameraManager.GetCamera(static_cast<int32_t>(id));
  ASSERT_NE(camera, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setter);
    // Cleared before each setter, so the flag read at the end of the pass can come only from this
    // row's calls.
    camera->dirty = 0;
    Call(c.setter, {Real(id), Real(c.a), Real(c.b)});
    EXPECT_EQ(Num(c.getter_a, {Real(id)}), c.a);
    EXPECT_EQ(Num(c.getter_b, {Real(id)}), c.b);
    // Read after both getters, so a true here also shows that asking for the position or size does
    // not rebuild the camera. The matrix getters, by contrast, do.
    EXPECT_EQ(camera->IsDirty(), c.dirties);
  }
  camera->dirty = 0;
  Call("camera_set_view_angle", {Real(id), Real(45)});
  EXPECT_EQ(Num("camera_get_view_angle", {Real(id)}), 45);
  EXPECT_TRUE(camera->IsDirty());

  // Targets: negative as a number, else an instance reference.
  Call("camera_set_view_target", {Real(id), Real(-3)});
  EXPECT_EQ(Num("camera_get_view_target", {Real(id)}), -3);
  for (double target : {4.0, 100123.0}) {
    Call("camera_set_view_target", {Real(id), Real(target)});
    const RValue& r = Call("camera_get_view_target", {Real(id)});
    // The tag and index below mean something only for a reference, hence the fatal check. Both
    // targets must carry the same tag, with the number kept whole as the index.
    ASSERT_EQ(RValue_GetKind(r), static_cast<uint32_t>(VALUE_REF));
    EXPECT_EQ(RValue_RefTag(&r), 0x04000001u);
    EXPECT_EQ(RValue_RefIndex(&r), static_cast<int32_t>(target));
  }
}

TEST_F(CameraFunctionsTest, CreateViewTakesItsOptionalArguments) {
  const double plain = Num("camera_create_view", {Real(1), Real(2), Real(30), Real(40)});
  const CCamera* c = g_CameraManager.GetCamera(static_cast<int32_t>(plain));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->angle, 0);
  EXPECT_EQ(c->target, -1);
  EXPECT_EQ(c->speed_x, -1);
  EXPECT_EQ(c->speed_y, -1);
  EXPECT_EQ(c->border_x, 0);
  // A camera made from a rectangle starts out not dirty, unlike one changed through the position
  // or size setters.
  EXPECT_FALSE(c->IsDirty());
  EXPECT_TRUE(c->Is2D());
  // After the rectangle come angle 10, target 7, speeds 3 and 4 and borders 5 and 6. The 99 is an
  // eleventh argument that no field takes, and the camera is made all the same.
  const double full = Num("camera_create_view", {Real(1), Real(2), Real(30), Real(40), Real(10), Real(7), Real(3),
                                                 Real(4), Real(5), Real(6), Real(99)});
  c = g_CameraManager.GetCamera(static_cast<int32_t>(full));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->angle, 10);
  EXPECT_EQ(c->target, 7);
  EXPECT_EQ(c->speed_y, 4);
  EXPECT_EQ(c->border_y, 6);
}

TEST_F(CameraFunctionsTest, CreateDestroyActiveAndDefault) {
  EXPECT_EQ(Num("camera_create", {}), 0);
  EXPECT_EQ(Num("camera_create", {}), 1);
  // The table doubles when it is full: two cameras fill 2 slots, so the third takes id 2 and
  // brings the capacity to 4.
  EXPECT_EQ(g_CameraManager.Capacity(), 2);
  EXPECT_EQ(Num("camera_create", {}), 2);
  EXPECT_EQ(g_CameraManager.Capacity(), 4);

  EXPECT_EQ(Num("camera_get_default", {}), -1);
  Call("camera_set_default", {Real(9)});
  EXPECT_EQ(Num("camera_get_default", {}), -1) << "an unknown id leaves the default";
  const RValue& unwritten = Call("camera_set_default", {Real(1)});
  EXPECT_EQ(RValue_GetKind(unwritten), static_cast<uint32_t>(VALUE_UNDEFINED));
  EXPECT_EQ(Num("camera_get_default", {}), 1);

  EXPECT_EQ(Num("camera_get_active", {}), -1);
  // Camera 2 is made active through the manager and then destroyed by the built-in. The active id
  // must fall back to -1 and not go on naming a camera that is gone.
  g_CameraManager.SetActiveCamera(2);
  EXPECT_EQ(Num("camera_get_active", {}), 2);
  Call("camera_destroy", {Real(2)});
  EXPECT_EQ(Num("camera_get_active", {}), -1);
  EXPECT_EQ(g_CameraManager.GetCamera(2), nullptr);
}

TEST_F(CameraFunctionsTest, MatricesAndTheirArrayChecks) {
  const double id = Num("camera_create", {});
  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i + 1);
  Call("camera_set_proj_mat", {Real(id), MatrixValue(m)});
  EXPECT_EQ(LastError(), "");
  const RValue& proj = Call("camera_get_proj_mat", {Real(id)});
  ASSERT_EQ(RValue_GetKind(proj), static_cast<uint32_t>(VALUE_ARRAY));
  ASSERT_EQ(Array_Length(proj.pRefArray), 16);
  for (int32_t i = 0; i < 16; ++i) {
    // Elements 1, 5, 9 and 13 come back with the sign turned: element 5 goes in as 6 and is read
    // as -6.
    const double expected = i % 4 == 1 ? -m[i] : m[i];  // the second column negated
    EXPECT_EQ(Array_ElementAt(proj.pRefArray, i)->val, expected) << i;
  }
  Call("camera_set_view_mat", {Real(id), MatrixValue(m)});
  const RValue& view = Call("camera_get_view_mat", {Real(id)});
  ASSERT_EQ(RValue_GetKind(view), static_cast<uint32_t>(VALUE_ARRAY));
  // Element 13 is in the second column, the one that is negated for the projection. Reading plain
  // 14 shows that the view matrix does not get that treatment.
  EXPECT_EQ(Array_ElementAt(view.pRefArray, 13)->val, 14);

  for (const char* name : {"camera_set_view_mat", "camera_set_proj_mat"}) {
    SCOPED_TRACE(name);
    Call(name, {Real(id), Real(3)});
    EXPECT_EQ(LastError(), std::string(name) + "() - array invalid (has it been created properly?)");
    // An array one element short passes the first check and is stopped by the length check, so the
    // two messages keep the two refusals apart.
    Call(name, {Real(id), MatrixValue(m, 15)});
    EXPECT_EQ(LastError(), std::string(name) + "() - must be 16 entries in array");
  }
  // A dirty camera is rebuilt before a getter reads its matrices.
  Call("camera_set_view_pos", {Real(id), Real(0), Real(0)});
  Call("camera_set_view_size", {Real(id), Real(64), Real(48)});
  const RValue& rebuilt = Call("camera_get_view_mat", {Real(id)});
  // The 14 was set by hand. Once the position and size setters mark the camera dirty, the getter
  // rebuilds the matrix from the view block and the hand-set value is lost.
  EXPECT_NE(Array_ElementAt(rebuilt.pRefArray, 13)->val, 14);
}

TEST_F(CameraFunctionsTest, CopyTransformsChecksBothCameras) {
  const double a = Num("camera_create_view", {Real(5), Real(6), Real(70), Real(80), Real(15)});
  const double b = Num("camera_create", {});
  struct Case {
    // The destination comes first, as in the built-in's own arguments. In the last row both
    // lookups succeed, which leaves only the check for the same camera to refuse the call.
    double to, from;
    const char* error;
  } cases[] = {
      {9, a, "camera_copy_transforms() - camera to copy to doesn't exist"},
      {b, 9, "camera_copy_transforms() - camera to copy from doesn't exist"},
      {a, a, "camera_copy_transforms() - source and destination cameras are the same"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Call("camera_copy_transforms", {Real(c.to), Real(c.from)});
    EXPECT_EQ(LastError(), c.error);
  }
  Call("camera_copy_transforms", {Real(b), Real(a)});
  EXPECT_EQ(LastError(), "");
  EXPECT_EQ(Num("camera_get_view_width", {Real(b)}), 70);
  EXPECT_EQ(Num("camera_get_view_angle", {Real(b)}), 15);
  const CCamera* ca = g_CameraManager.GetCamera(static_cast<int32_t>(a));
  const CCamera* cb = g_CameraManager.GetCamera(static_cast<int32_t>(b));
  // 64 bytes are the sixteen 4-byte floats of the matrix, so the copy must match bit for bit.
  EXPECT_EQ(std::memcmp(ca->view.m, cb->view.m, 64), 0);
}

TEST_F(CameraFunctionsTest, ScriptsAreValidatedStoredAndCopiedOut) {
  const double id = Num("camera_create", {});
  struct Case {
    const char* setter;
    const char* getter;
  } cases[] = {
      {"camera_set_update_script", "camera_get_update_script"},
      {"camera_set_begin_script", "camera_get_begin_script"},
      {"camera_set_end_script", "camera_get_end_script"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setter);
    EXPECT_EQ(Num(c.getter, {Real(id)}), -1) << "none yet";
    Call(c.setter, {Real(id), Real(12)});
    EXPECT_EQ(Num(c.getter, {Real(id)}), 12);
    RValue text = Real(0);
    RValue_SetString(&text, "not a script");
    Call(c.setter, {Real(id), text});
    // This message puts " :: " after the name where the count and array checks put "() - ", and
    // the text is compared exactly.
    EXPECT_EQ(LastError(), std::string(c.setter) + " :: invalid script reference");
    EXPECT_EQ(Num(c.getter, {Real(id)}), 12) << "the refused value is not stored";
  }
}

TEST_F(CameraFunctionsTest, ViewBuiltInsWithoutARoom) {
  EXPECT_EQ(Num("view_get_visible", {Real(0)}), -1);
  EXPECT_EQ(Num("view_get_xport", {Real(0)}), -1);
  EXPECT_EQ(Num("view_get_hport", {Real(3)}), -1);
  // Without a room this getter answers 0, while the visible and port getters answer -1.
  EXPECT_EQ(Num("view_get_camera", {Real(0)}), 0);
  const RValue& surface = Call("view_get_surface_id", {Real(0)});
  EXPECT_EQ(RValue_RefTag(&surface), 0x08000004u);
  EXPECT_EQ(RValue_RefIndex(&surface), -1);
  // The flag is global, so it is cleared first; one left set by earlier code would satisfy the
  // check below by itself.
  GR_LocalCullRect.stale = false;
  const RValue& unwritten = Call("view_set_xport", {Real(0), Real(5)});
  EXPECT_EQ(RValue_GetKind(unwritten), static_cast<uint32_t>(VALUE_UNDEFINED));
  EXPECT_TRUE(GR_LocalCullRect.stale) << "marked also without a room";
  Call("view_set_visible", {Real(0), Real(1)});
  Call("view_set_camera", {Real(0), Real(1)});
  EXPECT_EQ(LastError(), "");
}

TEST_F(CameraFunctionsTest, ViewBuiltInsActOnTheRoomsViews) {
  CRoom* room = Room();
  struct VisibleCase {
    double value;
    // The limit is 0.5 itself, which still counts as false, while 0.51 is true. Since -3 is false
    // too, this is not a test for nonzero.
    bool visible;
  } visible_cases[] = {{0.5, false}, {0.51, true}, {1.5, true}, {0, false}, {-3, false}};
  for (const VisibleCase& c : visible_cases) {
    SCOPED_TRACE(c.value);
    Call("view_set_visible", {Real(2), Real(c.value)});
    EXPECT_EQ(room->m_views[2].visible, c.visible);
    EXPECT_EQ(Num("view_get_visible", {Real(2)}), c.visible ? 1 : 0);
  }
  struct PortCase {
    const char* setter;
    const char* getter;
    int32_t CView::*field;
  } ports[] = {
      {"view_set_xport", "view_get_xport", &CView::xport},
      {"view_set_yport", "view_get_yport", &CView::yport},
      {"view_set_wport", "view_get_wport", &CView::wport},
      {"view_set_hport", "view_get_hport", &CView::hport},
  };
  for (const PortCase& c : ports) {
    SCOPED_TRACE(c.setter);
    Call(c.setter, {Real(1), Real(10.5)});  // ties to even
    EXPECT_EQ(room->m_views[1].*c.field, 10);
    EXPECT_EQ(Num(c.getter, {Real(1)}), 10);
    // Together with 10.5 giving 10, 11.5 giving 12 pins the rounding: rounding halves up would
    // turn 10.5 into 11, and cutting off would turn 11.5 into 11. The index 9 sends the value to
    // view 0.
    Call(c.setter, {Real(9), Real(11.5)});  // outside 0..7: view 0
    EXPECT_EQ(room->m_views[0].*c.field, 12);
    Call(c.setter, {Real(-1), Real(3)});
    EXPECT_EQ(room->m_views[0].*c.field, 3);
  }
  // A surface id is cut, not rounded: 7.9 gives 7, where the rounding of the ports would give 8.
  Call("view_set_surface_id", {Real(4), Real(7.9)});
  EXPECT_EQ(room->m_views[4].surface_id, 7);
  const RValue& surface = Call("view_get_surface_id", {Real(4)});
  EXPECT_EQ(RValue_RefIndex(&surface), 7);
  Call("view_set_camera", {Real(5), Real(2.5)});
  EXPECT_EQ(Num("view_get_camera", {Real(5)}), 2);
  EXPECT_EQ(LastError(), "");
}


// ---- A number argument whose valueOf runs script code ----------------------------------

// What the valueOf of the struct argument does while the built-in runs, and
// the number it gives.
std::function<void()> g_cameraNumberAction;
double g_cameraNumber = 0;

// Swaps the action out before running it, so it runs once even if the number is read again. An
// empty g_cameraNumberAction afterwards is also the tests' sign that valueOf was reached. The
// number is written even when the action has flagged an exception, so the built-in has to notice
// the flag itself.
void CameraActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  std::function<void()> action;
  action.swap(g_cameraNumberAction);
  if (action) action();
  RValue_SetReal(result, g_cameraNumber);
}

// Struct members resolve their names through the test's name table.
class CameraValueOfTest : public CameraFunctionsTest {
 protected:
  void SetUp() override {
    CameraFunctionsTest::SetUp();
    Value_SetNameResolvers(value_test::SlotIdFromName, value_test::FindByName);
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT can leave an action queued or the exception flag set.
    // Both are dropped here so that the next test does not inherit them.
    g_cameraNumberAction = nullptr;
    Exception_ResetState();
    CameraFunctionsTest::TearDown();
    Value_ResetLinks();
  }
};

// The setters find their camera and then read a number (a matrix element for
// the matrix setters) whose valueOf destroys every camera, empties the matrix
// array or throws to a handler outside: the call then writes into no freed
// camera, reads no element past the array, and one that threw sets nothing.
// camera_create_view makes its camera only after its numbers.
TEST_F(CameraValueOfTest, ANumberThatTakesTheCameraAwayEndsTheCall) {
  struct Case {
    const char* name;
    std::vector<double> args;  // after the camera (the matrix setters: the matrix's 16 elements)
    size_t struct_at;          // the argument (or element) the struct stands for
    // Tells whether the call took effect. It must be false for a camera the call left alone,
    // because the throwing runs expect exactly that.
    std::function<bool(const CCamera&)> set;
  };
  // The -1 in the copy row is overwritten in each run with the id of the camera to copy from.
  // Projection element 3 lies outside the negated second column, so it is expected as plain 4.
  const Case cases[] = {
      {"camera_set_view_pos", {5, 6}, 1, [](const CCamera& c) { return c.view_x == 5 && c.view_y == 6; }},
      {"camera_set_view_size", {50, 60}, 0, [](const CCamera& c) { return c.view_width == 50; }},
      {"camera_set_view_speed", {3, 4}, 1, [](const CCamera& c) { return c.speed_y == 4; }},
      {"camera_set_view_border", {7, 8}, 0, [](const CCamera& c) { return c.border_x == 7; }},
      {"camera_set_view_angle", {30}, 0, [](const CCamera& c) { return c.angle == 30; }},
      {"camera_set_view_target", {9}, 0, [](const CCamera& c) { return c.target == 9; }},
      {"camera_copy_transforms", {-1}, 0, [](const CCamera& c) { return c.view_width == 70; }},
      {"camera_set_view_mat", {}, 0, [](const CCamera& c) { return c.view.m[0] == 1 && c.view.m[13] == 14; }},
      {"camera_set_proj_mat", {}, 3, [](const CCamera& c) { return c.projection.m[3] == 4; }},
      {"camera_create_view", {1, 2, 30, 40, 15}, 4, [](const CCamera& c) { return c.angle == 15; }},
  };
  enum class Action { kNone, kDestroyAll, kEmptyMatrix, kThrow };
  for (const Case& c : cases) {
    const std::string name = c.name;
    const bool matrix = name == "camera_set_view_mat" || name == "camera_set_proj_mat";
    const bool creates = name == "camera_create_view";
    for (const Action action : {Action::kNone, Action::kDestroyAll, Action::kEmptyMatrix, Action::kThrow}) {
      if (action == Action::kEmptyMatrix && !matrix) continue;
      SCOPED_TRACE(name + " / " + std::to_string(static_cast<int>(action)));
      // Each run starts from an empty table, so id is 0 and source is 1. They fill both slots, and
      // a camera made by the call under test would be number 2 and raise the capacity from 2 to 4;
      // the throwing case checks both.
      CameraManager_Reset();
      const double id = Num("camera_create", {});
      const double source = Num("camera_create_view", {Real(0), Real(0), Real(70), Real(80)});
      std::vector<double> numbers = c.args;
      if (name == "camera_copy_transforms") numbers[0] = source;
      std::vector<RValue> args;
      if (!creates) args.push_back(Real(id));
      RValue* slot = nullptr;
      if (matrix) {
        float m[16];
        for (int32_t i = 0; i < 16; ++i) m[i] = static_cast<float>(i + 1);
        args.push_back(MatrixValue(m));
        slot = Array_ElementAt(args.back().pRefArray, static_cast<int32_t>(c.struct_at));
      } else {
        for (double n : numbers) args.push_back(Real(n));
        // Taken after the last push_back, because a growing vector would move its elements. The
        // extra 1 skips the camera id, which camera_create_view does not take: struct_at 1 for
        // camera_set_view_pos is args[2], the y.
        slot = &args[c.struct_at + (creates ? 0 : 1)];
      }
      // Saved before the slot is overwritten, so valueOf gives the very number the struct replaces
      // and a run without an action ends like a call with plain numbers.
      g_cameraNumber = slot->val;
      *slot = StructWithValueOf(CameraActingValueOf);
      // A borrowed pointer for the emptying action. The array stays alive during the handler
      // because Call frees its arguments only afterwards.
      RefArray* elements = matrix ? args.back().pRefArray : nullptr;
      switch (action) {
        case Action::kNone:
          break;
        case Action::kDestroyAll:
          g_cameraNumberAction = [] {
            for (int32_t i = g_CameraManager.Capacity() - 1; i >= 0; --i) g_CameraManager.DestroyCamera(i);
          };
          break;
        case Action::kEmptyMatrix:
          g_cameraNumberAction = [elements] { ASSERT_TRUE(Array_Resize(elements, 1)); };
          break;
        case Action::kThrow:
          // Raises the flag that a throw to an outer handler would leave. The built-in must look
          // at it after reading the number and before it stores anything.
          g_cameraNumberAction = [] { vm::g_exception_state.handler_found = true; };
          break;
      }
      const int32_t capacity = g_CameraManager.Capacity();
      const double made = Num(c.name, std::move(args));
      EXPECT_FALSE(g_cameraNumberAction) << "the struct's number was read";
      g_cameraNumberAction = nullptr;
      // Kept before the reset below wipes it. The reset comes at once so that the next run's setup
      // calls do not start with an exception pending.
      const bool threw = Exception_HandlerFound();
      Exception_ResetState();
      // Looked up anew by id, since the action may have freed the camera. camera_create_view is
      // judged by the camera it made, the others by the one they were given.
      const CCamera* camera = g_CameraManager.GetCamera(static_cast<int32_t>(creates ? made : id));
      switch (action) {
        case Action::kNone:
          ASSERT_NE(camera, nullptr);
          EXPECT_TRUE(c.set(*camera));
          break;
        case Action::kDestroyAll:
          if (creates) {
            ASSERT_NE(camera, nullptr) << "the camera is made after the numbers";
            EXPECT_TRUE(c.set(*camera));
          } else {
            EXPECT_EQ(camera, nullptr);
          }
          break;
        case Action::kEmptyMatrix:
          ASSERT_NE(camera, nullptr);
          // With the struct at element 0 of the view matrix, elements 1 to 15 are gone before they
          // are read, so element 13 is 0 instead of 14 and the check fails. With the struct at
          // element 3 of the projection, its own number 4 is still delivered, so the check holds.
          EXPECT_EQ(c.set(*camera), c.struct_at != 0) << "elements gone read as 0";
          break;
        case Action::kThrow:
          EXPECT_TRUE(threw);
          if (creates) {
            EXPECT_EQ(made, -1);
            EXPECT_EQ(g_CameraManager.Capacity(), capacity);
            EXPECT_EQ(g_CameraManager.GetCamera(2), nullptr) << "no camera was made";
          } else {
            ASSERT_NE(camera, nullptr);
            EXPECT_FALSE(c.set(*camera));
          }
          break;
      }
    }
  }
}


// A view setter whose view index or value is a struct whose valueOf throws
// to a handler outside sets nothing.
TEST_F(CameraValueOfTest, AViewSetterWhoseNumberThrowsSetsNothing) {
  CRoom* room = Room();
  struct Case {
    const char* setter;
    std::function<double(const CView&)> field;
  } cases[] = {
      {"view_set_visible", [](const CView& v) { return v.visible ? 1 : 0; }},
      {"view_set_xport", [](const CView& v) { return v.xport; }},
      {"view_set_yport", [](const CView& v) { return v.yport; }},
      {"view_set_wport", [](const CView& v) { return v.wport; }},
      {"view_set_hport", [](const CView& v) { return v.hport; }},
      {"view_set_surface_id", [](const CView& v) { return v.surface_id; }},
      {"view_set_camera", [](const CView& v) { return v.camera_id; }},
  };
  for (const Case& c : cases) {
    for (const size_t struct_at : {size_t{0}, size_t{1}}) {
      SCOPED_TRACE(std::string(c.setter) + " / " + std::to_string(struct_at));
      room->m_views[3] = CView{};
      const double before = c.field(room->m_views[3]);
      // One more than the fresh field, so a number stored after all would differ: a visibility of
      // 0 would become 1, above the 0.5 limit.
      std::vector<RValue> args{Real(3), Real(before + 1)};
      g_cameraNumber = args[struct_at].val;
      args[struct_at] = StructWithValueOf(CameraActingValueOf);
      g_cameraNumberAction = [] { vm::g_exception_state.handler_found = true; };
      Call(c.setter, std::move(args));
      EXPECT_FALSE(g_cameraNumberAction) << "the struct's number was read";
      // The setter must leave the flag standing, as the handler outside has yet to see it.
      EXPECT_TRUE(Exception_HandlerFound());
      Exception_ResetState();
      EXPECT_EQ(c.field(room->m_views[3]), before);
      // Setters send an index outside 0 to 7 to view 0, so one that carried on after its index
      // threw could write there instead of to view 3.
      EXPECT_EQ(c.field(room->m_views[0]), c.field(CView{})) << "nor view 0";
      // Restored so that a stray write shows up as one failure and does not spoil the runs that
      // follow.
      room->m_views[0] = CView{};
    }
  }
}

}  // namespace
