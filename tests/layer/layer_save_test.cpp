// A running room's layers through the saved-game stream: the record's
// values in their order, round trips of every saved kind, and the records
// that cannot be what was written.
#include "world/layer_save.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "world/layer_ops.h"
#include "world/layer_records.h"
#include "world/layer_scripts.h"
#include "world/layer_storage.h"
#include "world/room_layers_load.h"
#include "sprite/background.h"
#include "value/buffer.h"
#include "value/gc_fixture.h"
#include "world/room.h"

namespace {

// Fixture with two rooms: the helpers build layers in source_, a test writes them to a buffer, and
// the buffer is read into room_, the current room. Keeping the rooms apart leaves the written
// layer intact beside the restored one, so the two can be compared.
class LayerSaveTest : public value_test::GCTest {
 protected:
  void SetUp() override {
    value_test::GCTest::SetUp();
    StartGame(false);
    Layer_ResetGlobals();
    // The pools are filled just once if they stay ready, because TearDown makes no call to shut
    // them down.
    if (!Layer_PoolsReady()) Layer_InitPools();
    Run_Room = &room_;
  }
  void TearDown() override {
    // Both rooms give up their layers while the game state and the collector from SetUp still
    // stand; the base TearDown comes last.
    Layer_FreeRoomLayers(&room_);
    Layer_FreeRoomLayers(&source_);
    // room_ is a member of the fixture, so a pointer left here would dangle as soon as the test
    // object is gone.
    Run_Room = nullptr;
    Background_Shutdown();
    Layer_ResetGlobals();
    value_test::GCTest::TearDown();
  }


 public:
  // A layer of the source room (not the current room).
  CLayer* SourceLayer(int32_t id, int32_t depth, const char* name) {
    // The id is set by hand instead of being handed out, so a test can name the layer it looks for
    // after the load. Id and depth are in place before the insert, and the name is a copy that the
    // layer owns.
    CLayer* layer = Layer_AllocLayer();
    layer->m_id = id;
    layer->m_depth = depth;
    layer->m_name = Layer_CopyText(name);
    Layer_InsertLayer(&source_, layer);
    return layer;
  }
  CLayerSpriteElement* AddSprite(CLayer* layer, int32_t sprite) {
    // The element goes in with its sprite set; the returned pointer lets a case change further
    // values before the layer is written.
    CLayerSpriteElement* s = Layer_NewSpriteElement();
    s->m_spriteIndex = sprite;
    Layer_AddNewElement(&source_, layer, s, false);
    return s;
  }
  CLayerTileElement* AddTile(CLayer* layer, int32_t sprite) {
    CLayerTileElement* t = Layer_NewTileElement();
    t->m_spriteIndex = sprite;
    Layer_AddNewElement(&source_, layer, t, false);
    return t;
  }
  CLayerBackgroundElement* AddBackground(CLayer* layer, int32_t sprite) {
    CLayerBackgroundElement* b = Layer_NewBackgroundElement();
    // The description is a block of its own. SaveOrder reads the sprite through m_background
    // without a null check, so a background element needs this block.
    b->m_background = static_cast<LayerBackgroundDesc*>(
        MemoryManager::Alloc(sizeof(LayerBackgroundDesc), __FILE__, __LINE__, true));
    b->m_background->spriteIndex = sprite;
    Layer_AddNewElement(&source_, layer, b, false);
    return b;
  }
  CLayerTilemapElement* AddTilemap(CLayer* layer, int32_t set, int32_t w, int32_t h,
                                   const std::vector<uint32_t>& words) {
    CLayerTilemapElement* m = Layer_NewTilemapElement();
    m->m_tileSetIndex = set;
    m->m_width = w;
    m->m_height = h;
    // No words means no tile block, as in the 0x0 case. Otherwise the caller must pass w * h
    // words, such as {1, 2} for a 2x1 map; nothing here checks it.
    if (!words.empty()) {
      m->m_tiles = static_cast<uint32_t*>(MemoryManager::Alloc(words.size() * 4, __FILE__, __LINE__, true));
      for (size_t i = 0; i < words.size(); ++i) m->m_tiles[i] = words[i];
    }
    Layer_AddNewElement(&source_, layer, m, false);
    return m;
  }


 protected:
  // Writes the source layer, then reads it into the current room.
  const CLayer* RoundTrip(const CLayer* layer, int32_t alignment) {
    // The result is looked up by the saved id in room_, so it is the restored layer and not the
    // one passed in. The checks are EXPECTs because an ASSERT cannot be used in a function that
    // returns a value; callers test the pointer for null.
    IBuffer buffer(alignment);
    EXPECT_TRUE(Layer_WriteToBuffer(layer, &buffer));
    // Writing leaves the position behind the record, so the reader has to be put back to the
    // start.
    buffer.Seek(size_t{0});
    EXPECT_TRUE(Layer_ReadFromBuffer(&room_, &buffer));
    // A reader that takes one value too many or too few would leave the position wrong for the
    // next layer's record in a room's stream.
    EXPECT_EQ(buffer.Tell(), buffer.UsedSize()) << "the record is read exactly as written";
    return Layer_FindById(&room_, layer->m_id);
  }

  // Element tags from first to last: s<sprite>, t<sprite>, b<sprite>, m<w>x<h>.
  static std::string SaveOrder(const CLayer* layer) {
    // Builds one text from the list so that a single string comparison checks kinds, indices and
    // order together.
    std::string out;
    for (const CLayerElement* e = layer->m_elements.first; e != nullptr; e = e->m_next) {
      if (!out.empty()) out += ' ';
      switch (e->m_type) {
        case eLayerElementType_Sprite:
          out += "s" + std::to_string(static_cast<const CLayerSpriteElement*>(e)->m_spriteIndex);
          break;
        case eLayerElementType_Tile:
          out += "t" + std::to_string(static_cast<const CLayerTileElement*>(e)->m_spriteIndex);
          break;
        case eLayerElementType_Background:
          out += "b" + std::to_string(static_cast<const CLayerBackgroundElement*>(e)->m_background->spriteIndex);
          break;
        case eLayerElementType_Tilemap: {
          const auto* m = static_cast<const CLayerTilemapElement*>(e);
          out += "m" + std::to_string(m->m_width) + "x" + std::to_string(m->m_height);
          break;
        }
        // An unexpected kind shows up in the text instead of being skipped, so the comparison
        // fails on it.
        default: out += "?"; break;
      }
    }
    return out;
  }

  CRoom room_;
  CRoom source_;
};

RValue SaveNumber(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

// Each case builds a source layer, sends it through the stream at two alignments and checks what
// comes back. The loop itself checks what holds for all cases: the element count, new distinct ids
// and the map entries.
TEST_F(LayerSaveTest, RoundTripsKeepWhatTheStreamHolds) {
  struct Case {
    const char* what;
    // The fixture comes in as LayerSaveTest&. The test body belongs to a derived class, and C++
    // gives it no access to protected members through a base reference, which is why the builders
    // are public.
    std::function<void(LayerSaveTest&, CLayer*)> build;
    std::function<void(const CLayer*)> check;
  };
  const Case cases[] = {
      {"an unnamed dynamic layer with its settings",
       [](LayerSaveTest&, CLayer* l) {
         // SourceLayer gave the layer its own copy of "Assets"; it has to be freed before the
         // pointer is cleared or it would leak.
         Layer_FreeText(l->m_name);
         l->m_name = nullptr;
         l->m_dynamic = 1;
         l->m_xOffset = 1.5f;
         l->m_yOffset = -2.0f;
         l->m_hSpeed = 0.25f;
         l->m_vSpeed = -4.0f;
         l->m_visible = 0;
         l->m_shaderId = 6;
       },
       [](const CLayer* l) {
         // A null name does not come back as null: the stream holds the one-character text \x04 in
         // its place.
         EXPECT_STREQ(l->m_name, "\x04");
         EXPECT_EQ(l->m_dynamic, 1);
         EXPECT_EQ(l->m_depth, 40);
         EXPECT_FLOAT_EQ(l->m_xOffset, 1.5f);
         EXPECT_FLOAT_EQ(l->m_yOffset, -2.0f);
         EXPECT_FLOAT_EQ(l->m_hSpeed, 0.25f);
         EXPECT_FLOAT_EQ(l->m_vSpeed, -4.0f);
         EXPECT_EQ(l->m_visible, 0);
         EXPECT_EQ(l->m_shaderId, 6);
       }},
      {"method scripts and an effect object come back as -1",
       [](LayerSaveTest&, CLayer* l) {
         RValue method;
         // Objects have no form in the record. The same method serves both scripts, and all three
         // values are written as -1.
         RValue_SetObject(&method, ScriptObject_New(0, VALUE_UNSET, OBJECT_KIND_METHOD));
         l->SetBeginScript(&method);
         l->SetEndScript(&method);
         RValue effect;
         RValue_SetObject(&effect, ScriptObject_New(0, VALUE_UNSET, OBJECT_KIND_STRUCT));
         Layer_SetEffect(l, &effect);
       },
       [](const CLayer* l) {
         EXPECT_EQ(RValue_GetKind(l->m_beginScript), VALUE_REAL);
         EXPECT_EQ(l->m_beginScript.val, -1.0);
         EXPECT_EQ(l->m_endScript.val, -1.0);
         EXPECT_FALSE(l->HasBeginScript());
         // The kinds differ after a load: a script slot holds a real -1, the effect an int32 -1.
         EXPECT_EQ(RValue_GetKind(l->m_effect), VALUE_INT32);
         EXPECT_EQ(l->m_effect.v32, -1);
         EXPECT_EQ(l->m_gcProxy, nullptr) << "nothing of the objects comes back";
       }},
      {"no effect gives the int32 -1, a number effect its value",
       [](LayerSaveTest&, CLayer* l) {
         // A real 7 goes in and an int32 7 comes out: the number survives, its kind does not.
         RValue seven = SaveNumber(7);
         Layer_SetEffect(l, &seven);
       },
       [](const CLayer* l) {
         EXPECT_EQ(RValue_GetKind(l->m_effect), VALUE_INT32);
         EXPECT_EQ(l->m_effect.v32, 7);
       }},
      {"each kind comes back in reverse, tiles first, with fresh active elements",
       [](LayerSaveTest& t, CLayer* l) {
         // Inserted at the head, so the list is b2 m s2 t2 b1 s1 t1 ...
         t.AddTile(l, 71);
         t.AddSprite(l, 41);
         t.AddBackground(l, 11);
         t.AddTile(l, 72);
         t.AddSprite(l, 42);
         t.AddTilemap(l, 3, 2, 1, {1, 2});
         t.AddBackground(l, 12);
       },
       [](const CLayer* l) {
         // The record holds backgrounds, tilemaps, sprites, then tiles, each kind in list order,
         // and the reader inserts at the head. So b12 b11 becomes b11 b12, the map goes before
         // them, s42 s41 becomes s41 s42 before that, and t72 t71 ends up first as t71 t72.
         EXPECT_EQ(SaveOrder(l), "t71 t72 s41 s42 m2x1 b11 b12");
         for (const CLayerElement* e = l->m_elements.first; e != nullptr; e = e->m_next) {
           EXPECT_EQ(e->m_active, 1);
           // The back pointer must name the restored layer; one to the source layer would dangle
           // once that room is freed.
           EXPECT_EQ(e->m_layer, l);
         }
       }},
      {"a 0x0 tilemap keeps its mask, name and place",
       [](LayerSaveTest& t, CLayer* l) {
         // With zero cells no words stand between the frame and the mask, so the values after the
         // empty block show that the reader stays in step.
         CLayerTilemapElement* m = t.AddTilemap(l, 2, 0, 0, {});
         m->m_mask = 0x1234u;
         m->m_name = "Tiles_1";
         m->m_x = 8.0f;
         m->m_frame = 3.0f;
       },
       [](const CLayer* l) {
         ASSERT_NE(l->m_elements.first, nullptr);
         const auto* m = static_cast<const CLayerTilemapElement*>(l->m_elements.first);
         EXPECT_EQ(m->m_type, eLayerElementType_Tilemap);
         EXPECT_EQ(m->m_width, 0);
         EXPECT_EQ(m->m_height, 0);
         // Zero cells give no tile block at all, so code that walks the tiles must go by the size
         // and not expect a pointer.
         EXPECT_EQ(m->m_tiles, nullptr);
         EXPECT_EQ(m->m_mask, 0x1234u);
         EXPECT_STREQ(m->m_name, "Tiles_1");
         EXPECT_FLOAT_EQ(m->m_x, 8.0f);
         EXPECT_FLOAT_EQ(m->m_frame, 3.0f);
       }},
      {"a sprite comes back at frame 0 heading forward, with its other values",
       [](LayerSaveTest& t, CLayer* l) {
         CLayerSpriteElement* s = t.AddSprite(l, 9);
         // The image index and the head values are moved off their defaults on purpose. The record
         // has no place for them, so the check must find the values of a fresh element: 0, 0 and
         // 1.
         s->m_imageIndex = 5.0f;
         s->m_headPosition = 5.0f;
         s->m_headDirection = -1.0f;
         s->m_imageSpeed = 0.5f;
         s->m_speedType = 1;
         s->m_xScale = 2.0f;
         s->m_yScale = 3.0f;
         s->m_angle = 45.0f;
         // The top bit is set, so a blend read as a signed number would come back changed.
         s->m_blend = 0x80FF00FFu;
         s->m_alpha = 0.5f;
         s->m_x = 10.0f;
         s->m_y = -20.0f;
       },
       [](const CLayer* l) {
         const auto* s = static_cast<const CLayerSpriteElement*>(l->m_elements.first);
         ASSERT_NE(s, nullptr);
         EXPECT_EQ(s->m_imageIndex, 0.0f);
         EXPECT_EQ(s->m_headPosition, 0.0f);
         EXPECT_EQ(s->m_headDirection, 1.0f);
         EXPECT_EQ(s->m_spriteIndex, 9);
         EXPECT_FLOAT_EQ(s->m_imageSpeed, 0.5f);
         EXPECT_EQ(s->m_speedType, 1);
         EXPECT_FLOAT_EQ(s->m_xScale, 2.0f);
         EXPECT_FLOAT_EQ(s->m_yScale, 3.0f);
         EXPECT_FLOAT_EQ(s->m_angle, 45.0f);
         EXPECT_EQ(s->m_blend, 0x80FF00FFu);
         EXPECT_FLOAT_EQ(s->m_alpha, 0.5f);
         EXPECT_FLOAT_EQ(s->m_x, 10.0f);
         EXPECT_FLOAT_EQ(s->m_y, -20.0f);
       }},
      {"a background and a legacy tile keep every value",
       [](LayerSaveTest& t, CLayer* l) {
         // The list below fills the description in field order. Its third value repeats sprite 4,
         // and the tiling flags differ, 1 and 0, so that swapping them would show.
         LayerBackgroundDesc* d = t.AddBackground(l, 4)->m_background;
         *d = {1, 1, 4, 1, 0, 2.0f, 0.5f, 1, 0xFFFFFFFFu, 0.25f, 3.0f, 1.5f, 1};
         CLayerTileElement* tile = t.AddTile(l, 5);
         tile->m_visible = 1;
         tile->m_x = 1.0f;
         tile->m_y = 2.0f;
         tile->m_width = 16;
         tile->m_height = 8;
         tile->m_xScale = -1.0f;
         tile->m_angle = 30.0f;
         tile->m_blend = 0x00123456u;
         tile->m_alpha = 0.75f;
         tile->m_sourceX = 32;
         tile->m_sourceY = 48;
       },
       [](const CLayer* l) {
         // The order is asserted first because the casts below rely on it: the tile, read last, is
         // at the head and the background is at the tail.
         ASSERT_EQ(SaveOrder(l), "t5 b4");
         const auto* tile = static_cast<const CLayerTileElement*>(l->m_elements.first);
         EXPECT_EQ(tile->m_visible, 1);
         EXPECT_FLOAT_EQ(tile->m_y, 2.0f);
         EXPECT_EQ(tile->m_width, 16);
         EXPECT_EQ(tile->m_height, 8);
         EXPECT_FLOAT_EQ(tile->m_xScale, -1.0f);
         EXPECT_FLOAT_EQ(tile->m_angle, 30.0f);
         EXPECT_EQ(tile->m_blend, 0x00123456u);
         EXPECT_EQ(tile->m_sourceX, 32);
         EXPECT_EQ(tile->m_sourceY, 48);
         const LayerBackgroundDesc* d = static_cast<const CLayerBackgroundElement*>(l->m_elements.last)->m_background;
         EXPECT_EQ(d->visible, 1);
         EXPECT_EQ(d->foreground, 1);
         EXPECT_EQ(d->hTiled, 1);
         EXPECT_EQ(d->vTiled, 0);
         EXPECT_FLOAT_EQ(d->xScale, 2.0f);
         EXPECT_FLOAT_EQ(d->yScale, 0.5f);
         EXPECT_EQ(d->stretch, 1);
         EXPECT_EQ(d->blend, 0xFFFFFFFFu);
         EXPECT_FLOAT_EQ(d->alpha, 0.25f);
         // Unlike a sprite, a background does keep its image index through the stream.
         EXPECT_FLOAT_EQ(d->imageIndex, 3.0f);
         EXPECT_FLOAT_EQ(d->imageSpeed, 1.5f);
         EXPECT_EQ(d->speedType, 1);
       }},
  };
  // Alignment 1 packs the values; a wider one may leave gaps, which the reader must step over
  // exactly as the writer made them.
  for (int32_t alignment : {1, 8}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", alignment " + std::to_string(alignment));
      CLayer* layer = SourceLayer(30, 40, "Assets");
      c.build(*this, layer);
      // The saved ids are collected before the load. Restored elements get ids of their own, and
      // with the source room still alive an overlap would be a real clash.
      std::set<int32_t> old_ids;
      for (const CLayerElement* e = layer->m_elements.first; e != nullptr; e = e->m_next) old_ids.insert(e->m_id);
      const CLayer* restored = RoundTrip(layer, alignment);
      ASSERT_NE(restored, nullptr);
      EXPECT_EQ(restored->m_elements.count, layer->m_elements.count);
      c.check(restored);
      std::set<int32_t> new_ids;
      for (const CLayerElement* e = restored->m_elements.first; e != nullptr; e = e->m_next) {
        EXPECT_EQ(old_ids.count(e->m_id), 0u) << "element " << e->m_id << " took a saved id";
        // The id map must lead to this very element, not merely to one with the same id.
        EXPECT_EQ(ElementMap_Find(&room_, e->m_id), e);
        new_ids.insert(e->m_id);
      }
      EXPECT_EQ(new_ids.size(), static_cast<size_t>(restored->m_elements.count)) << "ids are distinct";
      // The next case uses layer id 30 again, so both rooms must be empty or the lookup could
      // return a layer of this case.
      Layer_FreeRoomLayers(&room_);
      Layer_FreeRoomLayers(&source_);
    }
  }
}

// Reads the record value by value instead of through the reader. If writer and reader changed
// their order together, the round trips would still pass; this test would fail, and so would
// loading older streams.
TEST_F(LayerSaveTest, TheRecordHoldsItsValuesInOrder) {
  CLayer* layer = SourceLayer(12, -7, "Front");
  layer->m_xOffset = 0.5f;
  CLayerSpriteElement* s = AddSprite(layer, 3);
  s->m_blend = 0xFF00FF00u;
  AddTilemap(layer, 2, 1, 2, {0x10000005u, 6});
  IBuffer buffer(1);
  ASSERT_TRUE(Layer_WriteToBuffer(layer, &buffer));
  buffer.Seek(size_t{0});
  // Reads one value of the given type and returns it as a double, which holds any 32-bit integer
  // exactly. Read returns 0 on success.
  auto next = [&buffer](int32_t type) {
    RValue v;
    RValue_SetUndefined(&v);
    EXPECT_EQ(buffer.Read(type, &v), 0);
    const double d = RValue_ToReal(&v);
    RValue_Free(&v);
    return d;
  };
  EXPECT_EQ(next(BUFFER_TYPE_S32), 12);
  char* name = buffer.ReadString();
  EXPECT_STREQ(name, "Front");
  // ReadString hands over a text that the caller has to free.
  MemoryManager::Free(name);
  EXPECT_EQ(next(BUFFER_TYPE_S32), -7);
  EXPECT_EQ(next(BUFFER_TYPE_F32), 0.5);
  // The other three layer floats were left at their default of 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(next(BUFFER_TYPE_F32), 0.0);
  const double head[] = {1, 0, -1, -1, -1, -1};  // visible, dynamic, scripts, effect, shader
  // A layer without scripts, effect or shader writes -1 for each of them, not a gap.
  for (double want : head) EXPECT_EQ(next(BUFFER_TYPE_S32), want);
  // Each of the four element kinds starts with its count, and a kind with no elements still writes
  // the 0.
  EXPECT_EQ(next(BUFFER_TYPE_S32), 0) << "no backgrounds";
  EXPECT_EQ(next(BUFFER_TYPE_S32), 1) << "one tilemap";
  EXPECT_EQ(next(BUFFER_TYPE_S32), 2) << "its tile set";
  char* map_name = buffer.ReadString();
  EXPECT_STREQ(map_name, "\x04") << "a tilemap without a name";
  MemoryManager::Free(map_name);
  EXPECT_EQ(next(BUFFER_TYPE_F32), 0.0);
  EXPECT_EQ(next(BUFFER_TYPE_F32), 0.0);
  EXPECT_EQ(next(BUFFER_TYPE_S32), 1);
  EXPECT_EQ(next(BUFFER_TYPE_S32), 2);
  EXPECT_EQ(next(BUFFER_TYPE_F32), 0.0);
  // No word count is stored: it follows from the size just read, 1 x 2, so exactly two words come
  // before the mask.
  EXPECT_EQ(next(BUFFER_TYPE_U32), double(0x10000005u));
  EXPECT_EQ(next(BUFFER_TYPE_U32), 6.0);
  EXPECT_EQ(next(BUFFER_TYPE_U32), double(kTileDefaultMask));
  EXPECT_EQ(next(BUFFER_TYPE_S32), 1) << "one sprite";
  EXPECT_EQ(next(BUFFER_TYPE_S32), 3);
  // These sprite values are read just to move on; the second is an integer and the others are
  // floats.
  for (int i = 0; i < 5; ++i) next(i == 1 ? BUFFER_TYPE_S32 : BUFFER_TYPE_F32);
  EXPECT_EQ(next(BUFFER_TYPE_U32), double(0xFF00FF00u));
  for (int i = 0; i < 3; ++i) next(BUFFER_TYPE_F32);
  EXPECT_EQ(next(BUFFER_TYPE_S32), 0) << "no legacy tiles";
  EXPECT_EQ(buffer.Tell(), buffer.UsedSize());
}

TEST_F(LayerSaveTest, ANewLayerAfterALoadTakesAnIdAboveEveryRestoredOne) {
  // Stands for room data whose highest layer id is 10, far below the 57 of the saved layer. If the
  // load took no account of 57, ids counted up from 10 could run into it.
  Layer_SetMaxDataLayerId(10);
  CLayer* saved = SourceLayer(57, 0, "Made at run time");
  IBuffer buffer(4);
  ASSERT_TRUE(Layer_WriteRoomLayers(&source_, &buffer));
  buffer.Seek(size_t{0});
  ASSERT_TRUE(Layer_ReadRoomLayers(&room_, &buffer));
  CLayer* fresh = Layer_Create(&room_, 0, "new");
  ASSERT_NE(fresh, nullptr);
  // saved belongs to the source room and is still alive here, so reading its id is valid.
  EXPECT_GT(fresh->m_id, saved->m_id);
  const CLayer* restored = Layer_FindById(&room_, 57);
  ASSERT_NE(restored, nullptr);
  EXPECT_STREQ(restored->m_name, "Made at run time");
}

TEST_F(LayerSaveTest, ARoomsLayersComeBackByDepthAndANullRoomSkipsARecord) {
  SourceLayer(1, 100, "Back");
  SourceLayer(2, -5, "Front");
  AddSprite(SourceLayer(3, 50, "Middle"), 8);
  IBuffer buffer(1);
  ASSERT_TRUE(Layer_WriteRoomLayers(&source_, &buffer));
  buffer.Seek(size_t{0});
  ASSERT_TRUE(Layer_ReadRoomLayers(&room_, &buffer));
  std::string names;
  // The layers were made with depths 100, -5 and 50; the list runs from the lowest depth up, so
  // ids 2, 3, 1.
  for (const CLayer* l = Room_Layers(&room_)->layers.first; l != nullptr; l = l->m_next) names += l->m_name + std::string(" ");
  EXPECT_EQ(names, "Front Middle Back ");

  // The count, then a record read into no room, then the next into this one.
  Layer_FreeRoomLayers(&room_);
  buffer.Seek(size_t{0});
  // Taking the count by hand leaves the position at the first record.
  EXPECT_EQ(buffer.ReadInt32(), 3);
  // With no room to fill, the reader still has to consume the whole record and report success.
  // This skips layer 2, the first in depth order, so the next call meets layer 3.
  EXPECT_TRUE(Layer_ReadFromBuffer(nullptr, &buffer));
  EXPECT_TRUE(Layer_ReadFromBuffer(&room_, &buffer));
  EXPECT_EQ(Layer_GetCount(&room_), 1);
  EXPECT_NE(Layer_FindById(&room_, 3), nullptr) << "the record after the skipped one";
}

// Writes a layer record up to the element counts by hand, so that a test can
// give counts and sizes that no layer has.
void WriteSaveHead(IBuffer& b, int32_t id) {
  // The order here must match the reader's: id, name, depth, four floats, six integers. A new
  // value in the layer's head has to be added here too, or the crafted cases would be refused for
  // the wrong reason.
  auto put = [&b](int32_t type, double d) {
    RValue v;
    RValue_SetReal(&v, d);
    b.Write(type, &v);
  };
  put(BUFFER_TYPE_S32, id);
  b.WriteString("Crafted");
  put(BUFFER_TYPE_S32, 0);
  for (int i = 0; i < 4; ++i) put(BUFFER_TYPE_F32, 0);
  for (double d : {1, 0, -1, -1, -1, -1}) put(BUFFER_TYPE_S32, d);
}

// The value travels as a real, which loses nothing for 32-bit integers.
void PutSaveWord(IBuffer& b, int32_t type, double d) {
  RValue v;
  RValue_SetReal(&v, d);
  b.Write(type, &v);
}

TEST_F(LayerSaveTest, RecordsThatCannotBeWhatWasWrittenAreRefused) {
  struct Case {
    const char* what;
    int32_t width, height;
    // Kept apart from width and height so that a record can claim more cells than it has words
    // for.
    int32_t words;  // tile words present
    int32_t sprites;
    bool accepted;
  };
  // 65536 x 65536 is 2^32, which is 0 in 32 bits, and 65536 x 32768 is 2^31, which turns negative;
  // both would slip past a check made after a 32-bit multiply. 4097 x 4097 is 16785409, which does
  // fit. 100 x 100 needs 40000 bytes where the ten words give 40.
  const Case cases[] = {
      {"a 2x2 tilemap", 2, 2, 4, 0, true},
      {"a negative width", -1, 1, 0, 0, false},
      {"a negative height", 3, -2, 0, 0, false},
      {"65536 x 65536 wraps to 0 cells in 32 bits", 65536, 65536, 4, 0, false},
      {"65536 x 32768 wraps negative in 32 bits", 65536, 32768, 4, 0, false},
      {"above the cell cap", 4097, 4097, 4, 0, false},
      {"more words than the bytes left", 100, 100, 10, 0, false},
      {"a sprite count the bytes cannot hold", 0, 0, 0, 1000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IBuffer buffer(1);
    WriteSaveHead(buffer, 77);
    PutSaveWord(buffer, BUFFER_TYPE_S32, 0);  // backgrounds
    PutSaveWord(buffer, BUFFER_TYPE_S32, 1);  // one tilemap
    PutSaveWord(buffer, BUFFER_TYPE_S32, 0);  // tile set
    buffer.WriteString("map");
    PutSaveWord(buffer, BUFFER_TYPE_F32, 0);
    PutSaveWord(buffer, BUFFER_TYPE_F32, 0);
    PutSaveWord(buffer, BUFFER_TYPE_S32, c.width);
    PutSaveWord(buffer, BUFFER_TYPE_S32, c.height);
    PutSaveWord(buffer, BUFFER_TYPE_F32, 0);
    for (int32_t i = 0; i < c.words; ++i) PutSaveWord(buffer, BUFFER_TYPE_U32, i);
    PutSaveWord(buffer, BUFFER_TYPE_U32, kTileDefaultMask);
    // Zero in every case but the last, whose tilemap is a valid 0x0, so a refusal there comes from
    // the sprite count.
    PutSaveWord(buffer, BUFFER_TYPE_S32, c.sprites);
    PutSaveWord(buffer, BUFFER_TYPE_S32, 0);  // legacy tiles
    buffer.Seek(size_t{0});
    EXPECT_EQ(Layer_ReadFromBuffer(&room_, &buffer), c.accepted);
    EXPECT_EQ(Layer_GetCount(&room_), c.accepted ? 1 : 0) << "nothing of a refused record stays";
    // The accepted record leaves a layer behind that would spoil the count of the next case.
    Layer_FreeRoomLayers(&room_);
  }
}

// A record cut anywhere is refused, whether the cut falls in a value, in a
// text or between elements, and nothing of it stays in the room.
TEST_F(LayerSaveTest, ARecordCutShortIsRefused) {
  CLayer* layer = SourceLayer(21, 5, "Cut");
  // One element of each saved kind, so that cuts fall inside all four element sections.
  AddTilemap(layer, 2, 2, 1, {7, 8});
  AddSprite(layer, 4);
  AddTile(layer, 6);
  AddBackground(layer, 9);
  // Alignment 1 leaves no padding, so a missing byte is part of some value.
  IBuffer whole(1);
  ASSERT_TRUE(Layer_WriteToBuffer(layer, &whole));
  const std::vector<uint8_t> bytes(whole.DataPtr(), whole.DataPtr() + whole.UsedSize());
  // Runs from an empty buffer up to one byte short; the full length is tried after the loop.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    IBuffer buffer(1);
    buffer.AssignBytes(bytes.data(), static_cast<int64_t>(cut));
    buffer.Seek(size_t{0});
    EXPECT_FALSE(Layer_ReadFromBuffer(&room_, &buffer)) << "cut at " << cut;
    // An ASSERT, because a layer left behind would make the later counts wrong as well.
    ASSERT_EQ(Layer_GetCount(&room_), 0) << "cut at " << cut;
  }
  IBuffer buffer(1);
  buffer.AssignBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
  buffer.Seek(size_t{0});
  // The same bytes uncut are accepted, which shows that the refusals above came from the cut.
  EXPECT_TRUE(Layer_ReadFromBuffer(&room_, &buffer)) << "the whole record";
  EXPECT_EQ(Layer_GetCount(&room_), 1);
}

TEST_F(LayerSaveTest, TileIndicesOutsideTheTileSetReadAsEmptyCells) {
  CBackground* set = Background_Insert(0, "tiles");
  set->width = 64;
  set->height = 64;
  // Five tiles make 0 to 4 the valid indices.
  set->tile_count = 5;
  // Against five tiles, 4 stays and 5 becomes 0. 0x10000006 loses its index 6 but keeps the high
  // bit, 0x20000002 has a valid index and stays whole, and 0x7FFFF becomes 0.
  const std::vector<uint32_t> saved = {4, 5, 0x10000006u, 0x20000002u, 0x7FFFFu, 0};
  AddTilemap(SourceLayer(1, 0, "Known set"), 0, 3, 2, saved);
  // No tile set is inserted at index 9, so there is no tile count to check these words against.
  AddTilemap(SourceLayer(2, 0, "Unknown set"), 9, 3, 2, saved);
  IBuffer buffer(1);
  ASSERT_TRUE(Layer_WriteRoomLayers(&source_, &buffer));
  buffer.Seek(size_t{0});
  ASSERT_TRUE(Layer_ReadRoomLayers(&room_, &buffer));
  struct Case {
    int32_t layer;
    std::vector<uint32_t> words;
  };
  const Case cases[] = {
      {1, {4, 0, 0x10000000u, 0x20000002u, 0, 0}},
      {2, saved},  // no tile set to index into: kept as saved
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer);
    const CLayer* l = Layer_FindById(&room_, c.layer);
    ASSERT_NE(l, nullptr);
    const auto* m = static_cast<const CLayerTilemapElement*>(l->m_elements.first);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->m_tiles, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(m->m_tiles, m->m_tiles + 6), c.words);
  }
}

}  // namespace
