// The layer list of a ROOM record read over a data image laid out byte by
// byte here: every layer type and asset list, effect properties, template
// and live element order, layer ids, the offset checks, and the room start
// that binds instances.
#include "world/room_layers_load.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/game_data.h"
#include "services/game_load_error.h"
#include "layer/layer_fixture.h"
#include "vm/code_load_state.h"

namespace {

using layer_test::LayerRoomTest;

// A little-endian data image: words at the end, patched later by offset.
class LayerImage {
 public:
  LayerImage() { Word(0); }  // offset 0 means "none": keep it unused
  uint32_t Here() const { return static_cast<uint32_t>(bytes_.size()); }
  // Appends one word, lowest byte first, so 0x10000003 is stored as 03 00 00 10. The returned
  // offset serves both as a record's address and as a target for Patch.
  uint32_t Word(uint32_t v) {
    const uint32_t at = Here();
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return at;
  }
  uint32_t Int(int32_t v) { return Word(static_cast<uint32_t>(v)); }
  // Stores the bit pattern, not a converted number: 1.5f becomes the word 0x3FC00000. The copy
  // through memcpy avoids reading a float through an integer pointer.
  uint32_t Float(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return Word(bits);
  }
  // Ends the text with a zero byte and pads to a multiple of four, so the words that follow stay
  // aligned. "Tiles" takes 5 + 1 bytes and is padded to 8.
  uint32_t Text(const char* text) {
    const uint32_t at = Here();
    for (const char* p = text; *p; ++p) bytes_.push_back(static_cast<uint8_t>(*p));
    bytes_.push_back(0);
    while (bytes_.size() % 4) bytes_.push_back(0);
    return at;
  }
  // Overwrites four bytes that must already exist; it never grows the image. This allows a record
  // to point at something laid out after it.
  void Patch(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // {count; offsets}: returns the list offset.
  uint32_t List(const std::vector<uint32_t>& records) {
    // The records must be laid out before this call, since their offsets are written here. An
    // empty list is a single zero word.
    const uint32_t at = Int(static_cast<int32_t>(records.size()));
    for (uint32_t r : records) Word(r);
    return at;
  }
  // The name and value are offsets of texts in the image, not the texts themselves; 0 stands for
  // none.
  struct Property {
    int32_t kind;
    uint32_t name;
    uint32_t value;
  };
  // A layer record header with its properties; the type data follows.
  uint32_t Layer(uint32_t name, int32_t id, int32_t type, int32_t depth, uint32_t effect,
                 const std::vector<Property>& props) {
    // The fixed header is twelve words, 0x30 bytes, ending with the property count. Each property
    // then takes three words, and the caller must append the type's own data straight after them.
    const uint32_t at = Word(name);
    Int(id);
    Int(type);
    Int(depth);
    Float(1.5f);   // x offset
    Float(-2.0f);  // y offset
    Float(0.25f);  // h speed
    Float(0.0f);   // v speed
    Int(1);        // visible
    Int(1);        // effect enabled
    Word(effect);
    Int(static_cast<int32_t>(props.size()));
    for (const Property& p : props) {
      Int(p.kind);
      Word(p.name);
      Word(p.value);
    }
    return at;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

class RoomLayersLoadTest : public LayerRoomTest {
 protected:
  // Load errors are kept outside the fixture, so they are cleared on both sides of a test to keep
  // one test's failures out of the next.
  void SetUp() override {
    LayerRoomTest::SetUp();
    GameLoad_ResetErrors();
  }
  // The template goes before the data block because its tilemap elements point straight into that
  // block.
  void TearDown() override {
    Layer_FreeRoomLayers(&template_);
    LayerRoomTest::TearDown();
    GameData_Free();
    GameLoad_ResetErrors();
  }
  // The list argument is the offset of the list's count word, as returned by List or taken with
  // Here.
  bool Load(const LayerImage& image, uint32_t list) {
    GameData_SetBlock(image.Bytes().data(), image.Bytes().size());
    return Layer_LoadRoomLayers(&template_, list, 3);
  }
  CLayer* TemplateLayer(int32_t id) { return Layer_FindById(&template_, id); }
  // Receives what the loader reads; the tests then copy it into the fixture's room_, so template
  // and live order can be compared side by side.
  CRoom template_;
};

TEST_F(RoomLayersLoadTest, EveryLayerTypeAndAssetList) {
  LayerImage img;
  const uint32_t n_bg = img.Text("Backdrop");
  const uint32_t n_inst = img.Text("Instances");
  const uint32_t n_assets = img.Text("Assets");
  const uint32_t n_tiles = img.Text("Tiles");
  const uint32_t n_fx = img.Text("Glow");
  const uint32_t s_name = img.Text("spr_one");
  const uint32_t fx_name = img.Text("_filter_glow");

  std::vector<uint32_t> layers;
  // Background, depth 300.
  layers.push_back(img.Layer(n_bg, 5, 1, 300, 0, {}));
  for (int32_t v : {1, 0, 7, 1, 0, 1}) img.Int(v);  // visible, fg, sprite, htiled, vtiled, stretch
  // The top byte becomes the alpha, 0x80 giving 128/255, and the lower three bytes become the
  // blend 0xFF0000.
  img.Word(0x80FF0000u);
  img.Float(2.0f);
  img.Float(0.5f);
  img.Int(1);
  // Instances, depth 0: ids 100001, 100002.
  layers.push_back(img.Layer(n_inst, 12, 2, 0, 0, {}));
  img.Int(2);
  img.Int(100001);
  img.Int(100002);
  // Assets, depth 0 as well (after the instance layer in file order).
  const uint32_t assets = img.Layer(n_assets, 7, 3, 0, 0, {});
  layers.push_back(assets);
  // The four list offsets must follow the header directly, but the lists are not laid out yet.
  // Zeros hold their places until the patches below fill in tiles, sprites, sequences and
  // particles, in that order.
  const uint32_t list_slots = img.Here();
  for (int i = 0; i < 4; ++i) img.Word(0);
  std::vector<uint32_t> tiles, sprites, seqs, parts;
  for (int t = 0; t < 2; ++t) {
    // The two tiles differ only in x, 0 and 10, which lets a later check tell which one ended up
    // last.
    tiles.push_back(img.Int(10 * t));  // x
    for (int32_t v : {4, 2, 8, 9, 16, 16, 0, 0}) img.Int(v);
    img.Float(1.0f);
    img.Float(2.0f);
    img.Word(0xFF00FF00u);
  }
  sprites.push_back(img.Word(s_name));
  img.Int(3);
  img.Int(-4);
  img.Int(6);
  img.Float(1.0f);
  img.Float(1.0f);
  img.Word(0x40FFFFFFu);
  img.Float(0.5f);
  img.Int(1);
  img.Float(3.0f);
  img.Float(90.0f);
  // Sequence and particle records with a name offset of 0 must still load as elements.
  seqs.push_back(img.Word(0));
  img.Int(2);
  for (int i = 0; i < 9; ++i) img.Int(0);
  parts.push_back(img.Word(0));
  img.Int(4);
  for (int i = 0; i < 6; ++i) img.Int(0);
  img.Patch(list_slots, img.List(tiles));
  img.Patch(list_slots + 4, img.List(sprites));
  img.Patch(list_slots + 8, img.List(seqs));
  img.Patch(list_slots + 12, img.List(parts));
  // Tilemap 2 x 1, depth 100.
  layers.push_back(img.Layer(n_tiles, 120, 4, 100, 0, {}));
  // The second and third words are the width and height, so 2 x 1 calls for exactly two cell words
  // after them.
  img.Int(2);
  img.Int(2);
  img.Int(1);
  const uint32_t words = img.Word(0x10000003u);
  img.Word(0);
  // Effect layer, depth -50; an unknown type 9.
  layers.push_back(img.Layer(n_fx, 3, 6, -50, fx_name, {}));
  // A layer of unknown type is kept in its depth place, with no elements, rather than failing the
  // load.
  layers.push_back(img.Layer(0, 4, 9, 1000, 0, {}));
  const uint32_t list = img.List(layers);

  ASSERT_TRUE(Load(img, list)) << GameLoad_LastError();
  // The file gives depths 300, 0, 0, 100, -50, 1000. The two layers at depth 0 are told apart by
  // id below: 12 was listed before 7.
  EXPECT_EQ(Depths(&template_), "-50 0 0 100 300 1000") << "equal depths keep file order";
  EXPECT_EQ(Layer_GetByIndex(&template_, 1)->m_id, 12);
  EXPECT_EQ(Layer_GetByIndex(&template_, 2)->m_id, 7);
  EXPECT_EQ(Layer_GetMaxDataLayerId(), 120);
  EXPECT_EQ(Layer_NewLayerId(), 121) << "the next id after the largest";

  CLayer* bg = TemplateLayer(5);
  ASSERT_EQ(Order(bg), "b");
  EXPECT_STREQ(bg->m_name, "Backdrop");
  EXPECT_EQ(bg->m_xOffset, 1.5f);
  EXPECT_EQ(bg->m_hSpeed, 0.25f);
  auto* bge = static_cast<CLayerBackgroundElement*>(bg->m_elements.first);
  ASSERT_NE(bge->m_background, nullptr);
  EXPECT_EQ(bge->m_background->spriteIndex, 7);
  EXPECT_EQ(bge->m_background->stretch, 1);
  EXPECT_EQ(bge->m_background->blend, 0xFF0000u);
  EXPECT_FLOAT_EQ(bge->m_background->alpha, 128.0f / 255.0f);
  EXPECT_EQ(bge->m_background->imageIndex, 2.0f);
  EXPECT_EQ(bge->m_background->xScale, 1.0f);
  // Compares the pointers, not the characters: the element shares its layer's name.
  EXPECT_EQ(bge->m_name, bg->m_name);
  EXPECT_EQ(bge->m_active, 0);

  EXPECT_EQ(Order(TemplateLayer(12)), "i100002* i100001*") << "the template holds the reverse of file order";
  EXPECT_EQ(Order(TemplateLayer(7)), "p q s t t");
  const CLayerElement* last_tile = TemplateLayer(7)->m_elements.last;
  EXPECT_EQ(static_cast<const CLayerTileElement*>(last_tile)->m_x, 0.0f) << "the first tile of the file";
  EXPECT_EQ(static_cast<const CLayerTileElement*>(last_tile)->m_visible, 1);
  // Two steps into "p q s t t" give the sprite.
  auto* sprite = static_cast<CLayerSpriteElement*>(TemplateLayer(7)->m_elements.first->m_next->m_next);
  EXPECT_STREQ(sprite->m_name, "spr_one");
  EXPECT_EQ(sprite->m_x, -4.0f);
  EXPECT_EQ(sprite->m_imageIndex, 3.0f);
  EXPECT_EQ(sprite->m_headPosition, 3.0f);
  EXPECT_EQ(sprite->m_angle, 90.0f);
  EXPECT_FLOAT_EQ(sprite->m_alpha, 64.0f / 255.0f);

  CLayer* tl = TemplateLayer(120);
  ASSERT_EQ(Order(tl), "m");
  auto* tm = static_cast<CLayerTilemapElement*>(tl->m_elements.first);
  EXPECT_EQ(tm->m_width, 2);
  // No copy is made, so the template's cells are valid only while the data block is loaded.
  EXPECT_EQ(tm->m_tiles, reinterpret_cast<const uint32_t*>(CodeLoad_State().base + words))
      << "the words are used in place";
  EXPECT_EQ(tm->m_tiles[0], 0x10000003u);

  ASSERT_NE(TemplateLayer(3)->m_effectInfo, nullptr);
  EXPECT_STREQ(TemplateLayer(3)->m_effectInfo->effectName, "_filter_glow");
  EXPECT_EQ(TemplateLayer(3)->m_effectInfo->affectsSingleLayerOnly, 0) << "an effect layer";
  EXPECT_EQ(TemplateLayer(4)->m_elements.count, 0);

  // The live copy: same ids, file order, owned tilemap words, nothing active.
  Layer_InstantiateRoomLayers(&room_, &template_);
  EXPECT_EQ(Depths(), "-50 0 0 100 300 1000");
  // Copying turns the template's reversed list round again, which brings the live elements back to
  // file order.
  EXPECT_EQ(Order(Layer_FindById(&room_, 12)), "i100001* i100002*");
  EXPECT_EQ(Order(Layer_FindById(&room_, 7)), "t t s q p");
  const CLayerElement* live_sprite = Layer_FindById(&room_, 7)->m_elements.first->m_next->m_next;
  EXPECT_EQ(live_sprite->m_id, sprite->m_id) << "the live copy keeps the template's element ids";
  // Looking up the template's id in the live room must give the live element, not the template's.
  EXPECT_EQ(Layer_FindElementById(&room_, sprite->m_id), live_sprite);
  auto* live_tm = static_cast<CLayerTilemapElement*>(Layer_FindById(&room_, 120)->m_elements.first);
  // The live map has its own words, so changing a cell in the running room leaves the template and
  // the data block untouched.
  EXPECT_NE(live_tm->m_tiles, tm->m_tiles);
  EXPECT_EQ(live_tm->m_tiles[0], 0x10000003u);
  ASSERT_NE(Layer_FindById(&room_, 3)->m_effectInfo, nullptr);
  EXPECT_NE(Layer_FindById(&room_, 3)->m_effectInfo, TemplateLayer(3)->m_effectInfo);
}

// Records of one name gather in one entry, adjacent or not, and entries stand in the order of
// their first usable record. Counting and filling must skip the same records, or the values would
// not fit the space counted for them.
TEST_F(RoomLayersLoadTest, EffectPropertiesFollowOneRuleForCountAndFill) {
  LayerImage img;
  const uint32_t fx = img.Text("_filter_tint");
  const uint32_t a = img.Text("g_A");
  const uint32_t b = img.Text("g_B");
  const uint32_t c = img.Text("g_C");
  const uint32_t tex = img.Text("g_Tex");
  const uint32_t png = img.Text("spr_thing.png");
  const uint32_t one = img.Text("1");
  const uint32_t two = img.Text("2.5");
  const uint32_t three = img.Text("-3");
  const uint32_t colour = img.Text("#FF000080");
  const uint32_t plain = img.Text("FF000080");
  const uint32_t long_colour = img.Text("#FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
  const uint32_t texture = img.Text("tex_noise");
  const uint32_t list = img.Here();
  img.Int(1);
  // The list is written by hand: the count at list, this offset word at list + 4, and so the layer
  // record at list + 8.
  img.Word(list + 8);
  // Ten records shrink to four entries: two are skipped and eight supply values. As the first g_C
  // record has no value, g_C opens only after g_Tex.
  img.Layer(0, 1, 3, 0, fx,
            {{0, a, one}, {0, a, two}, {0, a, three},  // one float entry of 3
             {1, b, colour},                            // a colour: 4 floats
             {2, tex, png},                             // skipped: image file
             {0, c, 0},                                 // skipped: no value
             {2, tex, texture},                         // opens g_Tex after all
             {0, a, one},                               // g_A again, not adjacent
             {1, c, plain}, {1, c, long_colour}});      // no "#": zeros; a bounded text
  for (int i = 0; i < 4; ++i) img.Word(0);              // empty asset lists
  ASSERT_TRUE(Load(img, list)) << GameLoad_LastError();
  const LayerEffectInfo* info = TemplateLayer(1)->m_effectInfo;
  ASSERT_NE(info, nullptr);
  // Here the effect hangs on an asset layer, type 3, so it affects that layer alone; an effect
  // layer of type 6 gives 0.
  EXPECT_EQ(info->affectsSingleLayerOnly, 1);
  ASSERT_EQ(info->paramCount, 4) << "one entry per distinct name, never more than counted";
  EXPECT_STREQ(info->params[0].name, "g_A");
  EXPECT_EQ(info->params[0].kind, eLayerEffectParam_Float);
  ASSERT_EQ(info->params[0].count, 4) << "three adjacent records and the later one";
  const float* av = static_cast<const float*>(info->params[0].values);
  EXPECT_EQ(av[0], 1.0f);
  EXPECT_EQ(av[1], 2.5f);
  EXPECT_EQ(av[2], -3.0f);
  EXPECT_EQ(av[3], 1.0f);
  EXPECT_STREQ(info->params[1].name, "g_B");
  ASSERT_EQ(info->params[1].count, 4);
  const float* bv = static_cast<const float*>(info->params[1].values);
  EXPECT_FLOAT_EQ(bv[0], 128.0f / 255.0f);
  EXPECT_EQ(bv[1], 0.0f);
  EXPECT_EQ(bv[2], 0.0f);
  EXPECT_EQ(bv[3], 1.0f);
  EXPECT_STREQ(info->params[2].name, "g_Tex");
  EXPECT_EQ(info->params[2].kind, eLayerEffectParam_Texture);
  ASSERT_EQ(info->params[2].count, 1);
  EXPECT_STREQ(static_cast<char**>(info->params[2].values)[0], "tex_noise");
  EXPECT_STREQ(info->params[3].name, "g_C");
  // Two colour records at four floats each: the first fills slots 0 to 3, the second slots 4 to 7.
  ASSERT_EQ(info->params[3].count, 8);
  const float* cv = static_cast<const float*>(info->params[3].values);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cv[i], 0.0f) << "a colour text without #";
  // Cutting the text leaves only F digits, so each channel is still 255/255.
  for (int i = 4; i < 8; ++i) EXPECT_EQ(cv[i], 1.0f) << "the hex text is cut to the buffer";
}

// Each case builds the same valid image afresh and damages one word, so a failed load can be put
// down to that word alone.
TEST_F(RoomLayersLoadTest, EveryOffsetIsCheckedAgainstTheFile) {
  struct Case {
    const char* what;
    int patch;  // which word to corrupt
  };
  // Word positions (relative to a valid image built below) named by role.
  enum { kListEntry, kLayerName, kPropertyName, kPropertyValue, kTileListEntry, kTilemapHeight, kInstanceCount };
  const Case cases[] = {
      {"a layer record offset", kListEntry},      {"a layer name", kLayerName},
      {"a property name", kPropertyName},         {"a property value", kPropertyValue},
      {"an asset record offset", kTileListEntry}, {"a tilemap larger than the file", kTilemapHeight},
      {"an instance count past the file", kInstanceCount},
  };
  for (const Case& c : cases) {
    LayerImage img;
    const uint32_t name = img.Text("L");
    const uint32_t fx = img.Text("fx");
    const uint32_t pn = img.Text("p");
    const uint32_t pv = img.Text("1");
    std::vector<uint32_t> records;
    // The first layer carries an effect, a property and a tile list, giving five of the seven
    // cases something to damage.
    const uint32_t l1 = img.Layer(name, 1, 3, 0, fx, {{0, pn, pv}});
    records.push_back(l1);
    const uint32_t lists = img.Here();
    for (int i = 0; i < 4; ++i) img.Word(0);
    const uint32_t tile = img.Here();
    // Twelve zero words make one complete tile record.
    for (int i = 0; i < 12; ++i) img.Int(0);
    const uint32_t tile_list = img.List({tile});
    img.Patch(lists, tile_list);
    const uint32_t l2 = img.Layer(0, 2, 4, 0, 0, {});
    records.push_back(l2);
    img.Int(0);
    img.Int(1);
    const uint32_t height = img.Int(1);
    img.Word(0);
    const uint32_t l3 = img.Layer(0, 3, 2, 0, 0, {});
    records.push_back(l3);
    const uint32_t count = img.Int(1);
    img.Int(5);
    const uint32_t list = img.List(records);
    // Taken after the last word is written, so it lies 64 bytes past the end of the finished
    // image.
    const uint32_t beyond = img.Here() + 64;
    switch (c.patch) {
      case kListEntry: img.Patch(list + 4, beyond); break;
      case kLayerName: img.Patch(l1, beyond); break;
      // The first property starts after the 0x30-byte header; its kind is at + 0, its name at + 4
      // and its value at + 8.
      case kPropertyName: img.Patch(l1 + 0x30 + 4, beyond); break;
      case kPropertyValue: img.Patch(l1 + 0x30 + 8, beyond); break;
      case kTileListEntry: img.Patch(tile_list + 4, beyond); break;
      // One cell wide and 1000000 high needs 4000000 bytes of cells, far more than the image
      // holds.
      case kTilemapHeight: img.Patch(height, 1000000); break;
      // At four bytes per id this count needs 2^32 bytes, which wraps to 0 in 32 bits. A bounds
      // check multiplying in 32 bits would let it through.
      case kInstanceCount: img.Patch(count, 0x40000000); break;
    }
    // Clears the previous case's errors, so the count checked below comes from this load.
    GameLoad_ResetErrors();
    EXPECT_FALSE(Load(img, list)) << c.what;
    EXPECT_GT(GameLoad_ErrorCount(), 0) << c.what;
    // A failed load can leave layers already read in the template, which the next case reuses.
    // They are freed while the data block is still there.
    Layer_FreeRoomLayers(&template_);
    GameData_Free();
  }
}

// Covers both mismatches at a room start: an element whose instance is absent, and an instance
// that no layer lists.
TEST_F(RoomLayersLoadTest, RoomStartBindsInstancesAndDropsTheRest) {
  LayerImage img;
  const uint32_t name = img.Text("Instances");
  const uint32_t layer = img.Layer(name, 40, 2, 10, 0, {});
  img.Int(2);
  img.Int(100001);
  img.Int(100077);  // no instance of that id exists
  const uint32_t list = img.List({layer});
  ASSERT_TRUE(Load(img, list));
  Layer_InstantiateRoomLayers(&room_, &template_);
  // Its depth of 500 differs from the layer's 10, which shows that a listed instance is bound by
  // id and not by depth.
  CInstance* placed = MakeInstance(100001, 500.0f);
  CInstance* loose = MakeInstance(100002, 99.7f);
  // Needs the live layers and the instances in place first, since it matches one against the
  // other.
  Layer_PrepareRoom();
  EXPECT_EQ(placed->m_layerID, 40);
  EXPECT_NE(placed->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
  EXPECT_EQ(Order(Layer_FindById(&room_, 40)), "i100001") << "the element without an instance is dropped";
  CLayer* dyn = Layer_FindById(&room_, loose->m_layerID);
  ASSERT_NE(dyn, nullptr);
  EXPECT_TRUE(dyn->m_dynamic);
  // The depth 99.7 loses its fraction, so the layer made for the loose instance stands at 99, not
  // 100.
  EXPECT_EQ(dyn->m_depth, 99);
  // Undoes the binding but not the list: the flag is cleared and the element is starred again, yet
  // it stays on its layer.
  Layer_DeactivateRoomElements();
  EXPECT_EQ(placed->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
  EXPECT_EQ(Order(Layer_FindById(&room_, 40)), "i100001*") << "records stay until the next rebuild";
}

}  // namespace
