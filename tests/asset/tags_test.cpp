// Asset tags: the TAGS chunk from gamekit, interning, the tag built-ins'
// edge cases and messages, and bad chunks.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "asset/asset_lookup.h"
#include "asset/tag_manager.h"
#include "asset_fixture.h"
#include "support/struct_values.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "gamekit/data_writer.h"
#include "lookup_game.h"

namespace {

using asset_test::AssetGameTest;
using asset_test::Num;
using asset_test::Ref;
using asset_test::kFontTag;
using asset_test::kObjectTag;
using asset_test::kPathTag;
using asset_test::kSoundTag;
using asset_test::kSpriteTag;


// Fixture whose tests share one small tag table. Each test loads its own game, because several of
// them add, remove or clear tags and would disturb one another's counts.
class TagsTest : public AssetGameTest {
 protected:
  // Writes the tags into the game description and loads it. The version is a parameter so that a
  // test can produce a chunk the reader refuses. ASSERT_TRUE in a helper leaves just the helper,
  // so after a failed load the calling test still runs on and reports further failures.
  void LoadTagged(int32_t version = 1) {
    gamekit::GameDesc d = asset_test::LookupGameDesc();
    d.tags.version = version;
    d.tags.names = {"unused"};
    // Each entry is a type, an index and its tags: objects 3 and 4, sprite 1 and sound 2. "body"
    // sits on two objects and a sound, so a lookup by one type and a lookup over every type give
    // different results.
    d.tags.assets = {{0, 3, {"body", "enemy"}}, {0, 4, {"body"}}, {1, 1, {"Player", "hero"}}, {2, 2, {"body"}}};
    ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  }
  // Orders pairs by type tag first and index second, so a test does not depend on the order in
  // which the lookup walks its entries. Expected lists have to be written in that same order.
  static std::vector<std::pair<uint32_t, int32_t>> Sorted(std::vector<std::pair<uint32_t, int32_t>> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(TagsTest, ChunkFromGamekitIsRead) {
  LoadTagged();
  EXPECT_EQ(Sorted(Refs(Call("tag_get_asset_ids", {Str("body"), Num(0)}))),
            (std::vector<std::pair<uint32_t, int32_t>>{{kObjectTag, 3}, {kObjectTag, 4}}));
  EXPECT_EQ(Sorted(Refs(Call("tag_get_asset_ids", {Str("body"), Num(-1)}))),
            (std::vector<std::pair<uint32_t, int32_t>>{{kObjectTag, 3}, {kObjectTag, 4}, {kSoundTag, 2}}))
      << "type -1: every type, each a reference of its own type";
  // Three ways to find nothing, each giving an empty array: a type with no tagged asset, a tag
  // that is in the name list but on no asset, and a text that is no tag at all.
  EXPECT_TRUE(Refs(Call("tag_get_asset_ids", {Str("body"), Num(5)})).empty());
  EXPECT_TRUE(Refs(Call("tag_get_asset_ids", {Str("unused"), Num(-1)})).empty());
  EXPECT_TRUE(Refs(Call("tag_get_asset_ids", {Str("nothing"), Num(-1)})).empty());
  EXPECT_EQ(Strings(Call("asset_get_tags", {Str("obj_body")})), (std::vector<std::string>{"body", "enemy"}));
  EXPECT_EQ(Strings(Call("asset_get_tags", {Ref(kSpriteTag, 1)})), (std::vector<std::string>{"Player", "hero"}))
      << "a reference without a type argument: the reference's type";
  // The names come back across types, so the sound is listed beside the two objects. They are
  // sorted before the comparison for the same reason as the references.
  std::vector<std::string> names = Strings(Call("tag_get_assets", {Str("body")}));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"obj_body", "obj_body2", "snd_2"}));
  // The five are "unused", "body", "enemy", "Player" and "hero". "body" is on three assets but
  // counts once, and looking up "nothing" above has not added it as a name.
  EXPECT_EQ(TagManager_NameCount(), 5);
}

// What the type's valueOf does while tag_get_asset_ids runs.
std::function<void()> g_typeAction;

// Runs the action of the current pass, if one is set, and then answers -1, which asks for every
// type. The result is written after a throw too, so the built-in has to look at the exception
// state and not at the number it got.
void TypeValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_typeAction) g_typeAction();
  RValue_SetReal(result, -1);
}

// The type is a struct whose valueOf replaces the tag array's only text (its
// string is freed) or throws to a handler outside: the tags are read after
// the type, as the array then stands, and a throw looks nothing up.
TEST_F(TagsTest, ATypeWhoseValueOfChangesTheTagsOrThrows) {
  LoadTagged();
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throws" : "changes the tags");
    RefArray* array = Array_Create();
    ASSERT_TRUE(Array_Resize(array, 1));
    RValue_SetString(&array->pElements[0], "enemy");
    RValue tags;
    RValue_SetArray(&tags, array);
    // The action keeps the bare array pointer and so changes the very array that the running call
    // was given as its tags.
    g_typeAction = [array, throws] {
      if (throws) {
        // A throw is the handler_found flag plus a normal return, not a C++ exception. Without a
        // check of that flag the lookup would go on with "enemy" and find object 3, which the
        // empty result below rules out.
        vm::g_exception_state.handler_found = true;
        return;
      }
      RValue_Free(&array->pElements[0]);
      RValue_SetString(&array->pElements[0], "hero");
    };
    const RValue found = Call("tag_get_asset_ids", {tags, StructWithValueOf(TypeValueOf)});
    // The action is removed and the exception state reset before the result is read, so neither
    // carries over into the next pass or the next test.
    g_typeAction = nullptr;
    Exception_ResetState();
    if (throws) {
      EXPECT_TRUE(Refs(found).empty());
    } else {
      // "hero" is on sprite 1 and "enemy" on object 3, so the result shows which text was read:
      // one taken before valueOf ran would give the object.
      EXPECT_EQ(Refs(found), (std::vector<std::pair<uint32_t, int32_t>>{{kSpriteTag, 1}}));
    }
  }
}

TEST_F(TagsTest, OtherVersionIsRefusedWithItsMessage) {
  // The load itself succeeds, as LoadTagged asserts. A foreign version costs the game its tags,
  // not its start, and even the name "unused" is not taken over.
  LoadTagged(2);
  EXPECT_NE(ConsoleCollected().find("unknown TAGS_VERSION:2 expected:1"), std::string::npos) << ConsoleCollected();
  EXPECT_EQ(TagManager_NameCount(), 0);
  EXPECT_TRUE(Strings(Call("asset_get_tags", {Str("obj_body")})).empty());
}

TEST_F(TagsTest, GameWithoutTagsHasEmptyTables) {
  ASSERT_TRUE(Load(asset_test::LookupGameDesc()));
  EXPECT_TRUE(Refs(Call("tag_get_asset_ids", {Str("body"), Num(-1)})).empty());
  EXPECT_EQ(Real("asset_has_any_tag", {Str("obj_a"), Str("body")}), 0);
  EXPECT_EQ(Real("asset_clear_tags", {Str("obj_a")}), 0);
}

TEST_F(TagsTest, EditingEdgeCases) {
  // The steps below build on one another: later results depend on the tags and entries that
  // earlier calls left, so their order matters.
  LoadTagged();
  // Case matters; one name twice adds it once.
  EXPECT_EQ(Real("asset_add_tags", {Str("obj_a"), StrArray({Str("x"), Str("x"), Str("X")})}), 1);
  // The result says whether at least one tag was new. Both texts are on obj_a by now, so nothing
  // is added and the call gives 0.
  EXPECT_EQ(Real("asset_add_tags", {Str("obj_a"), StrArray({Str("x"), Str("X")})}), 0);
  EXPECT_EQ(Strings(Call("asset_get_tags", {Str("obj_a")})), (std::vector<std::string>{"x", "X"}));
  // The empty tag creates nothing but leaves an entry.
  const int32_t names_before = TagManager_NameCount();
  EXPECT_EQ(Real("asset_add_tags", {Num(9), Str(""), Num(5)}), 0);
  EXPECT_EQ(TagManager_NameCount(), names_before);
  EXPECT_EQ(Real("asset_has_tags", {Num(9), StrArray({Num(1), Num(2)}), Num(5)}), 1) << "no text read: 1";
  EXPECT_EQ(Real("asset_has_tags", {Num(8), StrArray({Num(1)}), Num(5)}), 0) << "no entry: 0";
  // Index 9 has an entry only because of the empty tag added above, and index 8 has none. That is
  // the whole difference between the 1 here and the 0 on the next line.
  EXPECT_EQ(Real("asset_clear_tags", {Num(9), Num(5)}), 1) << "an empty list's entry";
  EXPECT_EQ(Real("asset_clear_tags", {Num(8), Num(5)}), 0);
  // has against has_any with a text that was never a tag.
  EXPECT_EQ(Real("asset_has_tags", {Str("obj_body"), StrArray({Str("body"), Str("never")})}), 0);
  EXPECT_EQ(Real("asset_has_any_tag", {Str("obj_body"), StrArray({Str("body"), Str("never")})}), 1);
  EXPECT_EQ(Real("asset_has_tags", {Str("obj_body"), StrArray({Str("body"), Str("enemy")})}), 1);
  // Removing the first of three moves the last into its place.
  EXPECT_EQ(Real("asset_add_tags", {Str("obj_b"), StrArray({Str("a"), Str("b"), Str("c")})}), 1);
  EXPECT_EQ(Real("asset_remove_tags", {Str("obj_b"), Str("a")}), 1);
  EXPECT_EQ(Real("asset_remove_tags", {Str("obj_b"), Str("a")}), 0);
  // The list was a, b, c. Taking out a puts c into position 0 and leaves b in position 1, so the
  // order of the remaining tags is not kept.
  EXPECT_EQ(Strings(Call("asset_get_tags", {Str("obj_b")})), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(Real("asset_clear_tags", {Str("obj_b")}), 1);
  EXPECT_TRUE(Strings(Call("asset_get_tags", {Str("obj_b")})).empty());
  // A name that names no asset: index -1.
  EXPECT_EQ(Real("asset_add_tags", {Str("no asset"), Str("t")}), 0);
  // A string asset ignores a type argument.
  EXPECT_EQ(Strings(Call("asset_get_tags", {Str("obj_body"), Num(7)})), (std::vector<std::string>{"body", "enemy"}));
  // tag_get_assets skips an index that names no asset.
  EXPECT_EQ(Real("asset_add_tags", {Num(60), Str("ghost"), Num(0)}), 1);
  EXPECT_TRUE(Strings(Call("tag_get_assets", {Str("ghost")})).empty());
  EXPECT_EQ(Refs(Call("tag_get_asset_ids", {Str("ghost"), Num(0)})).size(), 1u) << "ids list it all the same";
}

// Indices and types past what an entry's key holds: none reaches the
// entry of the asset they would wrap onto (object 3, "obj_body"), and none
// makes an entry of its own.
TEST_F(TagsTest, IndicesAndTypesPastTheKeyNameNoOtherAsset) {
  LoadTagged();
  // 16777219 is 2^24 + 3 and 33554435 is 2^25 + 3, so both have 3 in their low 24 bits. The types
  // 256, -256, 65536 and 16777216 are multiples of 256, so their low 8 bits are 0. Cut down to
  // those widths, each pair would become index 3 of type 0.
  struct Case {
    double index;
    double type;
  } cases[] = {{16777219.0, 0}, {3, 256}, {3, -256}, {3, 65536}, {33554435.0, 0}, {3, 16777216.0}};
  const std::vector<std::string> kept{"body", "enemy"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " of type " + std::to_string(c.type));
    EXPECT_TRUE(Strings(Call("asset_get_tags", {Num(c.index), Num(c.type)})).empty());
    EXPECT_EQ(Real("asset_has_tags", {Num(c.index), Str("body"), Num(c.type)}), 0);
    EXPECT_EQ(Real("asset_has_any_tag", {Num(c.index), Str("enemy"), Num(c.type)}), 0);
    EXPECT_EQ(Real("asset_add_tags", {Num(c.index), Str("boss"), Num(c.type)}), 0);
    EXPECT_EQ(Real("asset_remove_tags", {Num(c.index), Str("enemy"), Num(c.type)}), 0);
    EXPECT_EQ(Real("asset_clear_tags", {Num(c.index), Num(c.type)}), 0);
    // Checked after every case, because a wrapped remove or clear would show up as a missing tag
    // on object 3 and a wrapped add as an extra "boss".
    EXPECT_EQ(Strings(Call("asset_get_tags", {Str("obj_body")})), kept);
    // Type -1 searches all types, so this also catches an entry that "boss" might have made under
    // some other key.
    EXPECT_TRUE(Refs(Call("tag_get_asset_ids", {Str("boss"), Num(-1)})).empty());
  }
}

TEST_F(TagsTest, MessagesAndDiagnostics) {
  LoadTagged();
  // A plain number does not say which type of asset it means, so the type argument becomes
  // compulsory. The texts are compared whole, and the function name inside a message is not always
  // that of the built-in called, so they have to stay exactly as written.
  struct Case {
    const char* builtin;
    std::vector<RValue> args;
    const char* message;
  } cases[] = {
      {"asset_get_tags", {Num(3)}, "asset_get_tags() - asset type argument is required"},
      {"asset_add_tags", {Num(3), Str("t")}, "asset_add_tags() - asset type argument is required"},
      {"asset_has_tags", {Num(3), Str("t")}, "asset_has_tag() - asset type argument is required"},
      {"asset_has_any_tag", {Num(3), Str("t")}, "asset_has_any_tag() - asset type argument is required"},
      {"asset_clear_tags", {Num(3)}, "asset_clear_tags() - asset type argument is required"},
      {"asset_remove_tags", {Ref(0x02000001u, 0), Str("t")}, "asset_remove_tags() - asset type argument is required"},
      {"asset_get_tags", {}, "tag_get_assets() - wrong number of arguments"},
      {"tag_get_asset_ids", {Str("t")}, "tag_get_asset_ids() - wrong number of arguments"},
      {"asset_has_tags", {Str("a")}, "asset_has_tag() - wrong number of arguments"},
  };
  for (Case& c : cases) EXPECT_EQ(Raised(c.builtin, c.args), c.message) << c.builtin;
  // Emptied so that the search sees just the output of the next call. A tag argument of the wrong
  // kind raises no error: it prints a diagnostic, and the call gives an empty array or 0.
  ConsoleCollected().clear();
  EXPECT_TRUE(Strings(Call("tag_get_assets", {Num(5)})).empty());
  EXPECT_NE(ConsoleCollected().find("tag_get_assets: parameter 1 should be string or array of strings"),
            std::string::npos)
      << ConsoleCollected();
  ConsoleCollected().clear();
  EXPECT_EQ(Real("asset_has_tags", {Str("obj_body"), Num(1)}), 0);
  EXPECT_NE(ConsoleCollected().find("asset_has_tag: parameter 2 should be string or array of strings"),
            std::string::npos);
}

// A TAGS chunk whose counts, offsets or records leave the file: the loader's
// one message and a failed load.
TEST_F(TagsTest, BadChunksFailTheLoad) {
  // The words follow the chunk's layout: version, name count, one offset per name, record count,
  // one offset per record. With no names the record count is therefore the third word, as in {1,
  // 0, 500}.
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
  } cases[] = {
      {"a version word only", {1}},
      {"name count past the chunk", {1, 1000}},
      {"name offset outside the file", {1, 1, 0xFFFFFF00u, 0}},
      {"name offset 0", {1, 1, 0, 0}},
      {"record count past the chunk", {1, 0, 500}},
      {"record outside the file", {1, 0, 1, 0xFFFFFFF0u}},
  };
  for (const Case& c : cases) {
    gamekit::GameDesc d = asset_test::LookupGameDesc();
    std::vector<uint8_t> data;
    for (uint32_t w : c.words) {
      // Writes each word with its lowest byte first, whatever the host's byte order: 1000, which
      // is 0x3E8, becomes E8 03 00 00.
      for (int b = 0; b < 4; ++b) data.push_back(static_cast<uint8_t>(w >> (8 * b)));
    }
    d.extra_chunks.push_back({"TAGS", data});
    EXPECT_FALSE(Load(d)) << c.what;
    EXPECT_NE(std::string(GameLoad_LastError()).find("TAGS"), std::string::npos) << c.what << ": "
                                                                                 << GameLoad_LastError();
    // A failed load has to leave the name table empty, with nothing kept from a chunk that was
    // read in part.
    EXPECT_EQ(TagManager_NameCount(), 0) << c.what;
  }
}

}  // namespace
