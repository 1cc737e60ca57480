// The tile set built-ins: the name, the description struct with its frames
// struct (only tiles that animate are listed), the texture handle and UV
// array, and what each gives for an index that names no tile set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/thread.h"
#include "gfx/graphics.h"
#include "gfx/texture_table.h"
#include "layer/layer_builtins.h"
#include "sprite/background.h"
#include "pal/console_output.h"
#include "pal/gpu_recording.h"
#include "value/value_hooks.h"
#include "value/value_fixture.h"

namespace {

using TilesetHandler = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);

// Holds the last text given to the runtime error hook. The hook lambda captures nothing, so the
// text lives in a function-local static; it outlives a test, which is why SetUp clears it.
std::string& TilesetRaised() {
  static std::string text;
  return text;
}

// Gives the tests two tile sets: index 1 with full geometry and a frame table, index 3 with
// nothing but a name and a tile count. Indices 0 and 2 stay empty, so they serve as the missing
// ones.
class TilesetBuiltinTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    Thread_InitMainThread();
    TilesetRaised().clear();
    ValueHooks hooks{};
    hooks.report_runtime_error = [](const char* text) { TilesetRaised() = text; };  // the reporter returns
    Value_InstallHooks(&hooks);
    CBackground* set = Background_Insert(1, "ts_ground");
    set->width = 128;
    set->height = 64;
    set->texture = 7;
    set->tile_width = 16;
    set->tile_height = 8;
    set->tile_horizontal_separator = 1;
    set->tile_vertical_separator = 2;
    set->tile_columns = 8;
    set->tile_count = 10;
    set->frame_count = 3;
    set->frameLength = 16666;
    // Ten tiles of three frames make 30 entries, and entry k of tile t sits at t * 3 + k, so tile
    // 5 fills 15 to 17. An entry that is not written stays 0, which ends a tile's list.
    std::vector<uint32_t> frames(30, 0);
    const auto list = [&frames](int tile, std::vector<uint32_t> entries) {
      for (size_t k = 0; k < entries.size(); ++k) frames[tile * 3 + k] = entries[k];
    };
    // Tiles 1 and 9 show nothing but themselves, and the list of tile 4 stops at its 0 before the
    // 6 is reached, so none of the three animates. Tile 5 uses all its frames, and tile 6 has two
    // because its third entry stays 0.
    list(1, {1, 1, 1});
    list(4, {4, 0, 6});
    list(5, {5, 6, 7});
    list(6, {6, 2});
    list(9, {9, 9, 9});
    Background_InsertFrames(1, frames);
    // No frame table and no texture are given here; the tests rely on this for the empty frames
    // struct and for the texture value -1.
    Background_Insert(3, "ts_plain")->tile_count = 3;
  }
  // The results are freed first, while the tile sets, the hooks and the main thread they were made
  // under still exist.
  void TearDown() override {
    for (RValue& v : owned_) RValue_Free(&v);
    owned_.clear();
    // The texture id 7 names no texture of the table: it must not be freed.
    if (CBackground* set = Background_Get(1)) set->texture = -1;
    Background_Shutdown();
    Value_InstallHooks(nullptr);
    Thread_ShutdownMainThread();
    ValueTest::TearDown();
  }

  // Runs a built-in as a script call with one real argument. The result starts as undefined, so a
  // handler that writes nothing reads as undefined. It is also recorded in owned_, which TearDown
  // frees, so a test must not free what it gets back.
  RValue Call(TilesetHandler handler, double index) {
    RValue arg;
    RValue_SetReal(&arg, index);
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, nullptr, nullptr, 1, &arg);
    owned_.push_back(result);
    return result;
  }
  // Reads a numeric member. A missing one gives -12345, a value no test expects, so the comparison
  // fails with the member's name instead of following a null slot.
  static double Member(const RValue& s, const char* name) {
    RValue* slot = s.pObj->GetMemberSlot(name);
    return slot != nullptr ? slot->val : -12345.0;
  }
  // Copies an array's numbers out for comparing. Null or a value of another kind gives an empty
  // vector, which then differs from the expected list instead of crashing the test.
  static std::vector<double> Numbers(const RValue* array) {
    std::vector<double> out;
    if (array == nullptr || RValue_GetKind(array) != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < array->pRefArray->length; ++i) out.push_back(array->pRefArray->pElements[i].val);
    return out;
  }

  // Results of Call that TearDown has still to free.
  std::vector<RValue> owned_;
};

// A missing tile set gives the string "<undefined>", not the undefined value, so the kind is a
// string in all six cases. The indices cover an empty slot, a negative number and one past the
// last set.
TEST_F(TilesetBuiltinTest, NameOfATileSetOrUndefined) {
  const struct {
    double index;
    const char* name;
  } cases[] = {{1, "ts_ground"}, {3, "ts_plain"}, {0, "<undefined>"}, {2, "<undefined>"}, {-1, "<undefined>"},
               {99, "<undefined>"}};
  for (const auto& c : cases) {
    RValue r = Call(F_TilesetGetName, c.index);
    ASSERT_EQ(RValue_GetKind(r), VALUE_STRING);
    EXPECT_EQ(std::string(RValue_GetStringOrEmpty(&r)), c.name) << c.index;
  }
}

TEST_F(TilesetBuiltinTest, InfoDescribesTheGeometryAndTheAnimatedTiles) {
  RValue info = Call(F_TilesetGetInfo, 1);
  ASSERT_EQ(RValue_GetKind(info), VALUE_OBJECT);
  const struct {
    const char* name;
    double value;
  } members[] = {{"width", 128},       {"height", 64},
                 {"texture", 7},       {"tile_width", 16},
                 {"tile_height", 8},   {"tile_horizontal_separator", 1},
                 {"tile_vertical_separator", 2}, {"tile_columns", 8},
                 {"tile_count", 10},   {"frame_count", 3},
                 {"frame_length_ms", 16.666}};
  // The frame length is the one member that is converted: the stored 16666 comes out divided by
  // 1000, as 16.666.
  for (const auto& m : members) EXPECT_DOUBLE_EQ(Member(info, m.name), m.value) << m.name;
  RValue* frames = info.pObj->GetMemberSlot("frames");
  ASSERT_NE(frames, nullptr);
  ASSERT_EQ(RValue_GetKind(frames), VALUE_OBJECT);
  // The frames struct is keyed by the tile number written as text.
  EXPECT_EQ(Numbers(frames->pObj->GetMemberSlot("5")), (std::vector<double>{5, 6, 7}));
  EXPECT_EQ(Numbers(frames->pObj->GetMemberSlot("6")), (std::vector<double>{6, 2})) << "ends at a 0";
  // Tiles 0 and 2 have all-zero lists, 1 and 9 repeat their own number, and 4 has a single frame
  // before its 0. A tile is left out of the struct altogether, not given a one-frame array.
  for (const char* quiet : {"0", "1", "4", "9", "2"}) {
    EXPECT_FALSE(frames->pObj->HasMember(quiet)) << "tile " << quiet << " does not animate";
  }
}

TEST_F(TilesetBuiltinTest, ATileSetWithoutAnimationHasAnEmptyFramesStruct) {
  RValue info = Call(F_TilesetGetInfo, 3);
  ASSERT_EQ(RValue_GetKind(info), VALUE_OBJECT);
  RValue* frames = info.pObj->GetMemberSlot("frames");
  ASSERT_EQ(RValue_GetKind(frames), VALUE_OBJECT);
  for (const char* tile : {"0", "1", "2"}) EXPECT_FALSE(frames->pObj->HasMember(tile));
  EXPECT_DOUBLE_EQ(Member(info, "texture"), -1);
  // A data file's tile count with no frame table behind it: the call
  // returns at once (it walked every declared tile).
  Background_Get(3)->tile_count = INT32_MAX;
  RValue many = Call(F_TilesetGetInfo, 3);
  ASSERT_EQ(RValue_GetKind(many), VALUE_OBJECT);
  EXPECT_DOUBLE_EQ(Member(many, "tile_count"), INT32_MAX);
  EXPECT_FALSE(many.pObj->GetMemberSlot("frames")->pObj->HasMember("0"));
}

TEST_F(TilesetBuiltinTest, InfoOfAMissingTileSetIsUndefinedWithoutAMessage) {
  for (double index : {-1.0, 0.0, 2.0, 50.0}) {
    RValue r = Call(F_TilesetGetInfo, index);
    EXPECT_EQ(RValue_GetKind(r), VALUE_UNDEFINED) << index;
  }
  // The info call stays silent for a missing set, unlike the texture and UV calls, which report an
  // error for the same index.
  EXPECT_EQ(TilesetRaised(), "");
}

// Set 1 was inserted without a page entry, so its handle is the plain texture id and its UVs are
// the default rectangle.
TEST_F(TilesetBuiltinTest, TextureHandleAndUvs) {
  RValue texture = Call(F_TilesetGetTexture, 1);
  ASSERT_EQ(RValue_GetKind(texture), VALUE_PTR);
  EXPECT_EQ(texture.v64, 7);
  RValue uvs = Call(F_TilesetGetUvs, 1);
  EXPECT_EQ(Numbers(&uvs), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1})) << "the whole texture";
  for (TilesetHandler handler : {F_TilesetGetTexture, F_TilesetGetUvs}) {
    // Cleared for each handler, so that the second one has to raise the message itself and cannot
    // pass on the text left by the first.
    TilesetRaised().clear();
    Call(handler, 2);
    EXPECT_EQ(TilesetRaised(), "Trying to get texture from non-existing background.");
  }
}

// A tile set drawn through a page entry: the handle is the entry's address
// and the UVs are the entry's rectangle on its page.
class TilesetPageTest : public TilesetBuiltinTest {
 protected:
  // The recording factory has to be installed before GR_D3D_Init, which creates the device through
  // it, and the page texture needs that device. The page is 64 by 32 pixels of four bytes, 8192
  // bytes in all.
  void SetUp() override {
    TilesetBuiltinTest::SetUp();
    previous_output_ = pal::InstallConsoleOutput(&out_);
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateRecording(); });
    GR_D3D_Init(0, 64, 64);
    ASSERT_TRUE(Graphics::HasDevice());
    const std::vector<uint8_t> pixels(64 * 32 * 4, 0xFF);
    page_ = GR_Texture_CreateFromData(64, 32, pixels.data(), pixels.size(), 6);
    ASSERT_GE(page_, 0);
  }
  // Tile sets go before the textures and page entries they refer to, and the device goes before
  // its factory is removed. The console output is put back while out_ still exists.
  void TearDown() override {
    Background_Shutdown();
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
    pal::InstallConsoleOutput(previous_output_);
    TilesetBuiltinTest::TearDown();
  }
  // Id of the 64 by 32 page, or -1 until SetUp has created it.
  int32_t page_ = -1;

 private:
  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_output_ = nullptr;
};

TEST_F(TilesetPageTest, AnEntryGivesItsAddressItsPagesTextureAndItsRectangle) {
  TPE entry;
  entry.srcX = 16;
  entry.srcY = 8;
  entry.srcW = 32;
  entry.srcH = 16;
  entry.targetX = 2;
  entry.targetY = 1;
  entry.targetW = 32;
  entry.targetH = 16;
  entry.boundW = 40;
  entry.boundH = 20;
  entry.texture = static_cast<int16_t>(page_);
  CBackground* set = Background_Insert(5, "ts_paged", &entry);
  // Without a texture id of its own the set must take its page from the entry, which the info
  // check below depends on.
  set->texture = -1;
  RValue texture = Call(F_TilesetGetTexture, 5);
  ASSERT_EQ(RValue_GetKind(texture), VALUE_PTR);
  EXPECT_EQ(texture.v64, static_cast<int64_t>(reinterpret_cast<uintptr_t>(set->tpe)));
  EXPECT_TRUE(TexturePages_IsValid(set->tpe)) << "scripts can hand the handle back";
  RValue uvs = Call(F_TilesetGetUvs, 5);
  // On the 64 by 32 page the corners are 16/64, 8/32, (16 + 32)/64 and (8 + 16)/32. Then come the
  // target offset 2 and 1, and the target size over the bound size: 32/40 and 16/20, both 0.8.
  EXPECT_EQ(Numbers(&uvs), (std::vector<double>{0.25, 0.25, 0.75, 0.75, 2, 1, 0.8, 0.8}));
  RValue info = Call(F_TilesetGetInfo, 5);
  EXPECT_DOUBLE_EQ(Member(info, "texture"), page_) << "the entry's page";
  // The test gives the set no width or height, so 40 and 20 come from the entry's bounds, not from
  // its 32 by 16 source rectangle.
  EXPECT_DOUBLE_EQ(Member(info, "width"), 40);
  EXPECT_DOUBLE_EQ(Member(info, "height"), 20);
  // An entry whose page has no texture record gives the default rectangle.
  set->tpe->texture = static_cast<int16_t>(page_ + 1);
  RValue missing = Call(F_TilesetGetUvs, 5);
  EXPECT_EQ(Numbers(&missing), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
}

}  // namespace
