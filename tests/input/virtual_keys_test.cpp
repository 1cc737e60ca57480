// Virtual keys: touches inside a key's rectangle reach the keyboard and
// mouse state as pressed, down and released; the 32-bit hit mask; drawing
// of the visible keys; the saved-game block and its refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/recording_fixture.h"
#include "input/input_state.h"
#include "interaction/virtual_keys.h"
#include "gfx/room_views.h"
#include "pal/window_system.h"
#include "support/recorded_batches.h"
#include "value/buffer.h"

namespace virtual_keys_test {

// Checks the virtual-key table through the global state it works on: a test adds keys, plants
// contacts in the game-side touch slots, runs one frame and reads the key and mouse flags back. A
// frame clears those flags and uses up the contacts, so a held touch has to be planted again
// before every frame. The drawing tests put the same table on a recording device and compare
// vertices, while the saved-game tests load a written or hand-built block and compare snapshots of
// the table. Keys, input state and touches outlive a test, so the fixtures reset them before and
// after each one.
constexpr int32_t kKeyA = 65;

void ClearTouches() {
  for (int32_t i = 0; i < kTouchSlotCount; ++i) IO_GameTouchSlots()[i] = TouchSlot{};
}
// A fresh key table, input state and touch copy.
void ResetKeysAndInput() {
  VirtualKey_CreateAll();
  IO_State() = InputState{};
  ClearTouches();
}

class VirtualKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetKeysAndInput(); }
  void TearDown() override { ResetKeysAndInput(); }
  // A contact in the game-side copy, as the main-loop turn leaves it.
  static void Touch(int32_t slot, int32_t x, int32_t y) {
    // The state is "just pressed" even for a contact that goes on from the frame before. Telling a
    // new press from a hold is left to the key step, which compares with what it hit last time.
    IO_GameTouchSlots()[slot] = TouchSlot{kTouchJustPressed, x, y, 0, slot + 1};
  }
  // One frame's input step as far as the keys see it: the per-frame flags
  // cleared and the poll's down state written (nothing held on the real
  // keyboard or mouse), then the virtual-key step.
  static void Frame() {
    InputState& s = IO_State();
    std::memset(s.key_pressed, 0, sizeof(s.key_pressed));
    std::memset(s.key_released, 0, sizeof(s.key_released));
    // With the down flags zeroed here, a down flag seen after the step was set by the step itself,
    // from its own memory of the previous frame, and is no leftover in this array.
    std::memset(s.key_down, 0, sizeof(s.key_down));
    std::memset(s.mouse_pressed, 0, sizeof(s.mouse_pressed));
    std::memset(s.mouse_released, 0, sizeof(s.mouse_released));
    std::memset(s.mouse_down, 0, sizeof(s.mouse_down));
    VirtualKey_Update();
  }
  struct KeyFlags {
    int pressed, down, released;
    // Comparing all three flags at once means an extra flag, such as pressed and down together,
    // fails a test just as a missing one does.
    bool operator==(const KeyFlags&) const = default;
  };
  static KeyFlags Key(int32_t k) {
    const InputState& s = IO_State();
    return {s.key_pressed[k], s.key_down[k], s.key_released[k]};
  }
  // Reads mouse device 0 only. Buttons count from 1 and the arrays from 0, so button 2 is element
  // 1; passing 0 would index before the array.
  static KeyFlags Button(int32_t b) {
    const InputState& s = IO_State();
    return {s.mouse_pressed[0][b - 1], s.mouse_down[0][b - 1], s.mouse_released[0][b - 1]};
  }
};

TEST_F(VirtualKeyTest, AHeldTouchPressesThenHoldsThenReleasesTheKey) {
  const int32_t handle = VirtualKey_Add(10, 20, 40, 30, kKeyA);
  ASSERT_EQ(handle, 1);
  // Pressed and released each last a single frame, and pressed excludes down. The last row shows
  // that a release leaves nothing behind: the next touch is a fresh press, not a hold.
  const struct {
    bool touching;
    KeyFlags want;
  } frames[] = {
      {true, {1, 0, 0}},   // touched this frame: pressed, not yet down
      {true, {0, 1, 0}},   // still touched
      {true, {0, 1, 0}},
      {false, {0, 0, 1}},  // left
      {false, {0, 0, 0}},
      {true, {1, 0, 0}},   // touched again
  };
  int frame = 0;
  for (const auto& f : frames) {
    SCOPED_TRACE("frame " + std::to_string(++frame));
    ClearTouches();
    if (f.touching) Touch(0, 25, 35);
    Frame();
    EXPECT_EQ(Key(kKeyA), f.want);
    // A slot copy is tested once.
    EXPECT_EQ(IO_GameTouchSlots()[0].state, 0);
  }
}

TEST_F(VirtualKeyTest, AKeyWithoutCodeActsAsItsMouseButton) {
  const int32_t handle = VirtualKey_Add(0, 0, 100, 100, 0);
  // VirtualKey_Add takes no button, so it is set on the record. The button counts here because the
  // key code is 0.
  VirtualKey_FromHandle(handle)->button = 2;
  Touch(3, 50, 50);
  Frame();
  EXPECT_EQ(Button(2), (KeyFlags{1, 0, 0}));
  Touch(3, 50, 50);
  Frame();
  EXPECT_EQ(Button(2), (KeyFlags{0, 1, 0}));
  // No contact is planted for this frame and the previous step used up slot 3, so the key sees the
  // touch as gone and releases.
  Frame();
  EXPECT_EQ(Button(2), (KeyFlags{0, 0, 1}));
  EXPECT_EQ(Button(1), (KeyFlags{0, 0, 0}));
  EXPECT_EQ(Key(0), (KeyFlags{0, 0, 0}));
}

TEST_F(VirtualKeyTest, TheRectangleHoldsItsLeftAndTopEdgesButNotItsRightAndBottom) {
  VirtualKey_Add(10, 20, 40, 30, kKeyA);  // x 10..49, y 20..49
  // The far edges are left + width = 50 and top + height = 50, and both are exclusive: 49 is the
  // last pixel inside on either axis. Each outside point misses by one pixel on one axis only, so
  // every edge is tested by itself.
  const struct {
    int32_t x, y;
    bool in;
  } points[] = {{10, 20, true}, {49, 49, true}, {50, 30, false}, {30, 50, false}, {9, 30, false}, {30, 19, false}};
  for (const auto& p : points) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    // The first two points both hit. Without a fresh state the second would count as a hold,
    // giving down instead of pressed.
    ResetKeysAndInput();
    VirtualKey_Add(10, 20, 40, 30, kKeyA);
    Touch(0, p.x, p.y);
    Frame();
    EXPECT_EQ(Key(kKeyA).pressed, p.in ? 1 : 0);
  }
}

TEST_F(VirtualKeyTest, OverlappingKeysBothRegisterAndAnySlotCounts) {
  VirtualKey_Add(0, 0, 200, 200, kKeyA);
  VirtualKey_Add(50, 50, 20, 20, kKeyA + 1);
  VirtualKey_Add(300, 300, 20, 20, kKeyA + 2);
  // The touch is in a slot beyond the ten mouse devices.
  Touch(100, 55, 55);
  Frame();
  EXPECT_EQ(Key(kKeyA).pressed, 1);
  EXPECT_EQ(Key(kKeyA + 1).pressed, 1);
  EXPECT_EQ(Key(kKeyA + 2).pressed, 0);
  // Bit n stands for slot n: the touch at 55,55 lies in the first two rectangles, setting bits 0
  // and 1, and misses the third, leaving bit 2 clear.
  EXPECT_EQ(VirtualKey_HitMask(), 0b011u);
}

TEST_F(VirtualKeyTest, OnlyTheFirstThirtyTwoSlotsRegister) {
  // The cases sit on both sides of the 32-bit mask's limit: slot 31 has the last bit, slot 32 has
  // none.
  const struct {
    int32_t slot;
    bool registers;
  } cases[] = {{0, true}, {31, true}, {32, false}, {33, false}, {127, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot));
    ResetKeysAndInput();
    // The slots before it hold keys somewhere else.
    for (int32_t i = 0; i < c.slot; ++i) VirtualKey_Add(1000, 1000, 1, 1, 1 + (i % 200));
    // Code 250 is used by none of the filler keys, whose codes start at 1 and stay below it, so
    // its flags can come only from this slot.
    const int32_t handle = VirtualKey_Add(0, 0, 10, 10, 250);
    ASSERT_EQ(handle, c.slot + 1);
    for (int f = 0; f < 3; ++f) {
      Touch(0, 5, 5);
      Frame();
      // The sum is 1 on each frame for a slot that registers: pressed on frame 0, down on frames 1
      // and 2. For the others neither flag may ever appear.
      EXPECT_EQ(Key(250).pressed + Key(250).down, c.registers ? 1 : 0) << "frame " << f;
    }
    Frame();
    EXPECT_EQ(Key(250).released, c.registers ? 1 : 0);
  }
}

TEST_F(VirtualKeyTest, HiddenKeysReactAndFreeOnesDoNot) {
  const int32_t hidden = VirtualKey_Add(0, 0, 10, 10, kKeyA);
  const int32_t freed = VirtualKey_Add(0, 0, 10, 10, kKeyA + 1);
  // Deleting takes a slot while adding returns a handle, hence the minus one.
  VirtualKey_Delete(freed - 1);
  // A free record that is marked visible is drawn but takes no touches.
  VirtualKey_FromHandle(freed)->flags = kVirtualKeyVisible;
  EXPECT_EQ(VirtualKey_FromHandle(hidden)->flags & kVirtualKeyVisible, 0);
  Touch(0, 5, 5);
  Frame();
  EXPECT_EQ(Key(kKeyA).pressed, 1);
  EXPECT_EQ(Key(kKeyA + 1).pressed, 0);
}

TEST_F(VirtualKeyTest, TouchesAreHitTestedInGUIPixels) {
  // A 320 x 240 GUI over a 640 x 480 window: one GUI pixel is two window pixels.
  Graphics::DeviceState& device = Graphics::Device();
  // The device state is global, so a copy is kept and put back at the end; later tests would
  // otherwise see the 640 x 480 back buffer.
  const Graphics::DeviceState saved = device;
  device.back_width = 640;
  device.back_height = 480;
  Display_GUISettings().width = 320;
  Display_GUISettings().height = 240;
  Display_ComputeGUITransform(nullptr, nullptr, nullptr, nullptr, nullptr);
  VirtualKey_Add(40, 40, 20, 20, kKeyA);
  Touch(0, 30, 30);  // GUI (15, 15): outside
  Frame();
  EXPECT_EQ(Key(kKeyA), (KeyFlags{0, 0, 0}));
  Touch(0, 100, 100);  // GUI (50, 50): inside
  Frame();
  // Compared without scaling, 100 would miss the 40..59 rectangle, so this press shows that the
  // touch was halved to 50 first.
  EXPECT_EQ(Key(kKeyA), (KeyFlags{1, 0, 0}));
  RoomViews_Reset();
  device = saved;
}

TEST_F(VirtualKeyTest, KeyCodesAndButtonsOutsideTheStateInjectNothing) {
  const int32_t big = VirtualKey_Add(0, 0, 10, 10, 300);
  const int32_t negative = VirtualKey_Add(0, 0, 10, 10, -4);
  const int32_t no_button = VirtualKey_Add(0, 0, 10, 10, 0);  // button 0, as added
  const int32_t button_nine = VirtualKey_Add(0, 0, 10, 10, 0);
  VirtualKey_FromHandle(button_nine)->button = 9;
  Touch(0, 5, 5);
  Frame();
  // All four keys count as hit although none injects anything: the range checks on code and button
  // come into play after the hit test and do not affect the mask.
  EXPECT_EQ(VirtualKey_HitMask(), 0b1111u);
  InputState clear;
  EXPECT_EQ(0, std::memcmp(IO_State().key_pressed, clear.key_pressed, kKeyCount));
  EXPECT_EQ(0, std::memcmp(IO_State().mouse_pressed, clear.mouse_pressed, sizeof(clear.mouse_pressed)));
  (void)big;
  (void)negative;
  (void)no_button;
}

TEST_F(VirtualKeyTest, HandlesAreSlotsPlusOne) {
  EXPECT_EQ(VirtualKey_FromHandle(0), nullptr);
  EXPECT_EQ(VirtualKey_FromHandle(-1), nullptr);
  EXPECT_EQ(VirtualKey_FromHandle(INT32_MIN), nullptr);  // the lowest handle has no slot below it
  EXPECT_EQ(VirtualKey_FromHandle(kVirtualKeyCount + 1), nullptr);
  EXPECT_EQ(VirtualKey_FromHandle(kVirtualKeyCount), VirtualKey_Get(kVirtualKeyCount - 1));
  // Free slots are handed out from the lowest up, so filling the table yields handles 1, 2, 3 and
  // so on; the next add finds no room and returns -1.
  for (int32_t i = 0; i < kVirtualKeyCount; ++i) EXPECT_EQ(VirtualKey_Add(0, 0, 1, 1, 1), i + 1);
  EXPECT_EQ(VirtualKey_Add(0, 0, 1, 1, 1), -1);
  VirtualKey_Delete(40);
  // Slot 40 is the only free one, so it is taken again and gives handle 41. Its far corner is 5 +
  // 7 = 12 and 6 + 8 = 14.
  EXPECT_EQ(VirtualKey_Add(5, 6, 7, 8, 9), 41);
  const VirtualKey* k = VirtualKey_Get(40);
  EXPECT_EQ(k->index, 40);
  EXPECT_EQ(k->right, 12);
  EXPECT_EQ(k->bottom, 14);
  VirtualKey_DeleteAll();
  EXPECT_EQ(VirtualKey_FindFree(), VirtualKey_Get(0));
}

// A rectangle whose far edge lies past the 32-bit range ends at the range's
// edge: it still takes the touches inside it, and a corner that overflowed
// into the negative numbers would have made it take none.
TEST_F(VirtualKeyTest, FarEdgesBeyondTheIntegerRangeStopAtItsEnd) {
  constexpr int32_t kMax = INT32_MAX;
  constexpr int32_t kMin = INT32_MIN;
  struct Case {
    const char* name;
    int32_t x, y, width, height;
    int32_t right, bottom;
  };
  // Each far edge is near edge plus size, held within the 32-bit range: kMax - 5 + 10 would be
  // five past the top and becomes kMax, while -20 + 50 = 30 stays as it is.
  const Case cases[] = {
      {"width past the top", kMax - 5, 0, 10, 10, kMax, 10},
      {"height past the top", 0, kMax - 5, 10, 10, 10, kMax},
      {"both at the top", kMax, kMax, kMax, kMax, kMax, kMax},
      {"negative width past the bottom", kMin + 5, 0, -10, 10, kMin, 10},
      {"negative height past the bottom", 0, kMin, 10, kMin, 10, kMin},
      {"in range", -20, -30, 50, 70, 30, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetKeysAndInput();
    const int32_t handle = VirtualKey_Add(c.x, c.y, c.width, c.height, kKeyA);
    ASSERT_EQ(handle, 1);
    const VirtualKey* k = VirtualKey_FromHandle(handle);
    EXPECT_EQ(k->left, c.x);
    EXPECT_EQ(k->top, c.y);
    // Only the far corner is limited; width and height keep the values given, so right - left need
    // not equal width.
    EXPECT_EQ(k->width, c.width);
    EXPECT_EQ(k->height, c.height);
    EXPECT_EQ(k->right, c.right);
    EXPECT_EQ(k->bottom, c.bottom);
  }
  // A key reaching past the top still holds a touch near its left edge.
  ResetKeysAndInput();
  VirtualKey_Add(100, 100, kMax, kMax, kKeyA);
  Touch(0, 150, 150);
  Frame();
  EXPECT_EQ(Key(kKeyA), (KeyFlags{1, 0, 0}));
}

// ---- Drawing ---------------------------------------------------------------

class VirtualKeyDrawTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    ResetKeysAndInput();
    gfx_test::RecordingTest::SetUp();
    GameWindow_SetSystem(&windows_);
  }
  // Undoes SetUp in reverse. The window is reset while its system is still installed, and the
  // system is then detached because it is a member of this fixture and dies with it.
  void TearDown() override {
    GameWindow_Reset(true);
    GameWindow_SetSystem(nullptr);
    gfx_test::RecordingTest::TearDown();
    ResetKeysAndInput();
  }
  // The renderer on the recording device, with nothing recorded yet.
  void StartRenderer() {
    Start(640, 480);
    // The result is dropped on purpose: taking the batches empties the record, so whatever
    // starting the renderer drew is not counted as drawn by the keys.
    RecordedBatches(Gpu());
  }
  void CreateWindow() {
    WindowCreateParams params;
    params.requested_width = 640;
    params.requested_height = 480;
    ASSERT_TRUE(Window_Create(params));
  }
  pal::NullWindowSystem windows_;
};

TEST_F(VirtualKeyDrawTest, NoVisibleKeyDrawsNothing) {
  CreateWindow();
  StartRenderer();
  VirtualKey_Add(0, 0, 10, 10, kKeyA);  // in use, not visible
  VirtualKey_Draw();
  EXPECT_TRUE(RecordedBatches(Gpu()).empty());
}

TEST_F(VirtualKeyDrawTest, VisibleKeysAreWhiteRectanglesInWindowPixels) {
  CreateWindow();
  ASSERT_EQ(GR_Window_GetWidth(), 640);
  StartRenderer();
  // The visible flag is added with |= because a new key already carries the flag that marks it in
  // use, and a plain assignment would drop that.
  VirtualKey_FromHandle(VirtualKey_Add(10, 20, 40, 30, kKeyA))->flags |= kVirtualKeyVisible;
  VirtualKey_Add(0, 0, 5, 5, kKeyA + 1);  // not drawn
  VirtualKey_FromHandle(VirtualKey_Add(600, 400, 40, 80, kKeyA + 2))->flags |= kVirtualKeyVisible;
  VirtualKey_Draw();
  // One batch of both keys (the back end may send it as more than one draw
  // when a key reaches the window's edge).
  const std::vector<RecordedBatch> drawn = RecordedBatches(Gpu());
  ASSERT_FALSE(drawn.empty());
  // Vertices are gathered across batches, so the checks below hold whether the two keys arrive as
  // one draw or several.
  std::vector<Vertex24> v;
  for (const RecordedBatch& b : drawn) {
    EXPECT_EQ(b.topology, pal::GpuTopology::kTriangleList);
    EXPECT_EQ(b.texture, WhiteTextureId());
    v.insert(v.end(), b.v24.begin(), b.v24.end());
  }
  // Two visible keys, two triangles each, three vertices a triangle. The hidden key would add six
  // more. Each rectangle runs top-left, top-right, bottom-right, then bottom-right, bottom-left,
  // top-left.
  ASSERT_EQ(v.size(), 12u);
  // With the GUI the size of the window, GUI and window pixels agree.
  const float want[12][2] = {{10, 20},  {50, 20},  {50, 50},  {50, 50},  {10, 50},  {10, 20},
                             {600, 400}, {640, 400}, {640, 480}, {640, 480}, {600, 480}, {600, 400}};
  for (size_t i = 0; i < v.size(); ++i) {
    SCOPED_TRACE("vertex " + std::to_string(i));
    EXPECT_FLOAT_EQ(v[i].x, want[i][0]);
    EXPECT_FLOAT_EQ(v[i].y, want[i][1]);
    EXPECT_FLOAT_EQ(v[i].z, 0.5f);
    EXPECT_EQ(v[i].colour, 0xFFFFFFFFu);
    EXPECT_EQ(v[i].u, 0.0f);
    EXPECT_EQ(v[i].v, 0.0f);
  }
}

TEST_F(VirtualKeyDrawTest, KeysAreScaledFromTheGUISizeToTheWindow) {
  CreateWindow();
  StartRenderer();
  Display_GUISettings().width = 320;
  Display_GUISettings().height = 240;
  VirtualKey_FromHandle(VirtualKey_Add(10, 20, 40, 30, kKeyA))->flags |= kVirtualKeyVisible;
  VirtualKey_Draw();
  // The views are reset before the assertions, since a failing ASSERT leaves the test at once and
  // would skip a reset placed after them.
  RoomViews_Reset();
  const std::vector<RecordedBatch> drawn = RecordedBatches(Gpu());
  ASSERT_EQ(drawn.size(), 1u);
  const std::vector<Vertex24>& v = drawn[0].v24;
  ASSERT_EQ(v.size(), 6u);
  EXPECT_FLOAT_EQ(v[0].x, 20);
  EXPECT_FLOAT_EQ(v[0].y, 40);
  // Vertex 2 is the bottom-right corner: (10 + 40) x 2 = 100 and (20 + 30) x 2 = 100, so the size
  // is scaled along with the position.
  EXPECT_FLOAT_EQ(v[2].x, 100);
  EXPECT_FLOAT_EQ(v[2].y, 100);
}

// The key is visible and the renderer runs, so the missing window is the only thing that can keep
// the batch list empty.
TEST_F(VirtualKeyDrawTest, WithoutAWindowNothingIsDrawn) {
  StartRenderer();
  VirtualKey_FromHandle(VirtualKey_Add(10, 20, 40, 30, kKeyA))->flags |= kVirtualKeyVisible;
  VirtualKey_Draw();
  EXPECT_TRUE(RecordedBatches(Gpu()).empty());
}

// ---- Saved-game block ------------------------------------------------------

class VirtualKeySaveTest : public VirtualKeyTest {
 protected:
  // Copies the records by value up to the current count, so later changes to the table do not
  // reach the snapshot, and a changed count shows up as a different length.
  static std::vector<VirtualKey> Snapshot() {
    std::vector<VirtualKey> keys;
    for (int32_t i = 0; i < VirtualKey_Count(); ++i) keys.push_back(*VirtualKey_Get(i));
    return keys;
  }
  static bool Same(const std::vector<VirtualKey>& a, const std::vector<VirtualKey>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      const VirtualKey& x = a[i];
      const VirtualKey& y = b[i];
      // Field by field, reserved words included, so a value that the table merely carries along
      // must survive a save and load too.
      if (x.flags != y.flags || x.index != y.index || x.left != y.left || x.top != y.top || x.right != y.right ||
          x.bottom != y.bottom || x.width != y.width || x.height != y.height || x.reserved[0] != y.reserved[0] ||
          x.reserved[1] != y.reserved[1] || x.key != y.key || x.button != y.button) {
        return false;
      }
    }
    return true;
  }
  // Gives a table with varied records: slot 0 used and then freed, slot 1 a mouse-button key with
  // a negative left edge, slot 2 visible with a reserved word set. A load has to restore freed and
  // live slots alike.
  static void FillSome() {
    VirtualKey_Add(1, 2, 3, 4, kKeyA);
    VirtualKey_FromHandle(VirtualKey_Add(-10, 20, 300, 40, 0))->button = 3;
    VirtualKey* visible = VirtualKey_FromHandle(VirtualKey_Add(7, 8, 9, 10, 255));
    visible->flags |= kVirtualKeyVisible;
    visible->reserved[1] = -77;
    VirtualKey_Delete(0);
  }
  // A block of our own: marker, count, then `records` records with the key
  // code and button given.
  static IBuffer* Block(int32_t marker, int32_t count, int32_t records, int32_t key, int32_t button) {
    // The caller owns the returned buffer and deletes it. The count written and the number of
    // records are separate arguments, so a header can promise more or fewer records than follow.
    auto* b = new IBuffer(1);
    auto s32 = [b](int32_t v) {
      RValue value;
      RValue_SetReal(&value, v);
      b->Write(BUFFER_TYPE_S32, &value);
    };
    auto s16 = [b](int32_t v) {
      RValue value;
      RValue_SetReal(&value, v);
      b->Write(BUFFER_TYPE_S16, &value);
    };
    s32(marker);
    s32(count);
    for (int32_t i = 0; i < records; ++i) {
      // Two 16-bit values and ten 32-bit ones make 4 + 40 = 44 bytes, the record size a save
      // produces. The ten include a 10 x 10 rectangle at the origin, which a touch at 5,5 hits.
      s16(1);
      s16(i);
      for (int32_t v : {0, 0, 10, 10, 10, 10, 0, 0, key, button}) s32(v);
    }
    // Writing left the position at the end; loading reads from the current position, so the block
    // is rewound first.
    b->Seek(BUFFER_SEEK_START, 0);
    return b;
  }
};

TEST_F(VirtualKeySaveTest, TheBlockRoundTrips) {
  FillSome();
  const std::vector<VirtualKey> saved = Snapshot();
  IBuffer buffer(1);
  VirtualKey_Save(&buffer);
  // Marker, count, and 44 bytes a record.
  EXPECT_EQ(buffer.UsedSize(), 8u + 44u * kVirtualKeyCount);
  VirtualKey_CreateAll();
  // The table is made to differ from the saved one, so a load that changed nothing could not pass
  // the comparison.
  VirtualKey_Add(50, 50, 50, 50, 1);
  buffer.Seek(BUFFER_SEEK_START, 0);
  ASSERT_TRUE(VirtualKey_Load(&buffer));
  EXPECT_TRUE(Same(Snapshot(), saved));
  // The loaded keys work.
  Touch(0, 0, 25);
  Frame();
  // The touch at 0,25 falls in the restored key covering x -10..289 and y 20..59, whose code is 0,
  // so its button 3 is pressed.
  EXPECT_EQ(Button(3).pressed, 1);
}

TEST_F(VirtualKeySaveTest, BadBlocksAreRefusedAndLeaveTheTable) {
  // The cuts are the telling cases. 8 + 44 + 20 = 72 bytes hold the header, one whole record and
  // part of the second, so a loader that stored records as it read them would already have changed
  // slot 0. Six bytes end halfway through the count.
  const struct {
    const char* what;
    int32_t marker, count, records;
    size_t cut;  // bytes kept, 0: all
  } cases[] = {
      {"another marker", 851, 1, 1, 0},
      {"a count above the table", 852, 129, 129, 0},
      {"a negative count", 852, -1, 0, 0},
      {"a block cut inside a record", 852, 2, 2, 8 + 44 + 20},
      {"a block cut before the count", 852, 1, 1, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetKeysAndInput();
    FillSome();
    const std::vector<VirtualKey> before = Snapshot();
    IBuffer* block = Block(c.marker, c.count, c.records, kKeyA, 1);
    if (c.cut != 0) {
      std::vector<uint8_t> bytes = block->UsedBytes();
      bytes.resize(c.cut);
      block->AssignBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
      block->Seek(BUFFER_SEEK_START, 0);
    }
    EXPECT_FALSE(VirtualKey_Load(block));
    delete block;
    EXPECT_TRUE(Same(Snapshot(), before));
    EXPECT_EQ(VirtualKey_Count(), kVirtualKeyCount);
  }
}

TEST_F(VirtualKeySaveTest, LoadedCodesAndButtonsAreClampedIntoTheState) {
  // Codes are held to 0..255 and buttons to 0..5: 300 becomes 255, -5 becomes 0, button 9 becomes
  // 5 and -3 becomes 0. Values already in range, like button 4, pass unchanged.
  const struct {
    int32_t key, button, want_key, want_button;
  } cases[] = {
      {300, 1, 255, 1}, {-5, 2, 0, 2}, {0, 9, 0, 5}, {0, -3, 0, 0}, {kKeyA, 4, kKeyA, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + "/" + std::to_string(c.button));
    ResetKeysAndInput();
    IBuffer* block = Block(852, 1, 1, c.key, c.button);
    ASSERT_TRUE(VirtualKey_Load(block));
    delete block;
    EXPECT_EQ(VirtualKey_Count(), 1);
    EXPECT_EQ(VirtualKey_Get(0)->key, c.want_key);
    EXPECT_EQ(VirtualKey_Get(0)->button, c.want_button);
    // Touching it stays inside the state's arrays.
    Touch(0, 5, 5);
    Frame();
  }
}

TEST_F(VirtualKeySaveTest, ASmallerCountKeepsOnlyThatManyKeys) {
  IBuffer* block = Block(852, 2, 2, kKeyA, 0);
  ASSERT_TRUE(VirtualKey_Load(block));
  delete block;
  EXPECT_EQ(VirtualKey_Count(), 2);
  // The table now ends after two records, so slot 2 and its handle 3 give null although a
  // full-sized table has them. The fixture's reset restores the full table afterwards.
  EXPECT_EQ(VirtualKey_Get(2), nullptr);
  EXPECT_EQ(VirtualKey_FromHandle(3), nullptr);
}

}  // namespace virtual_keys_test
