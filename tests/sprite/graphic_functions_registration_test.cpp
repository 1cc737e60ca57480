// The drawing built-ins' registration: the 293 names in their fixed order,
// the colour/color pairs on one handler, the rows of any argument count,
// every family row reaching the table, and the table growing mid-way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "sprite/graphic_functions.h"
#include "value/builtin_table.h"

namespace {

// The fixture rebuilds the global built-in table for each test: it clears the table, runs
// Graphic_InitFunctions and clears again afterwards, so rows do not carry over from one test to
// the next. The tests read the table back by index with NameAt or by name with Named, then compare
// it with fixed expectations or with the rows the families list. An index is the order of
// registration counted from the first row added, so rows added earlier shift the drawing names.
class GraphicFunctionsRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuiltinFunction_Clear();
    Graphic_InitFunctions();
  }
  void TearDown() override { BuiltinFunction_Clear(); }

  static std::string NameAt(int32_t index) {
    const BuiltinFunction* record = BuiltinFunction_Record(index);
    // Falls back to a printable text because building a std::string from a null pointer is
    // undefined; an empty index then shows up as a failed comparison.
    return record != nullptr && record->name != nullptr ? record->name : "<none>";
  }
  static const BuiltinFunction* Named(const char* name) {
    // The callers assert that the result is not null before they read a field.
    return BuiltinFunction_Record(BuiltinFunction_Find(name));
  }
};

TEST_F(GraphicFunctionsRegistrationTest, NamesStandAtTheirFixedIndices) {
  ASSERT_EQ(BuiltinFunction_Count(), kGraphicFunctionCount);
  struct Case {
    int32_t index;
    const char* name;
  };
  for (const Case& c : {Case{0, "display_get_width"}, Case{62, "screen_save"}, Case{66, "draw_set_color"},
                        Case{90, "draw_clear"}, Case{134, "sprite_get_uvs"}, Case{152, "draw_get_font"},
                        Case{174, "draw_self"}, Case{186, "surface_create"}, Case{217, "surface_copy_part"},
                        Case{272, "draw_enable_swf_aa"}, Case{275, "ref_create"},
                        Case{292, "dbg_add_font_glyphs"}}) {
    EXPECT_EQ(NameAt(c.index), c.name) << "index " << c.index;
  }
  std::set<std::string> seen;
  for (int32_t i = 0; i < kGraphicFunctionCount; ++i) {
    // insert gives false in second for a name already in the set.
    EXPECT_TRUE(seen.insert(NameAt(i)).second) << NameAt(i) << " registered twice";
  }
}

TEST_F(GraphicFunctionsRegistrationTest, ColourAndColorPairsShareOneHandler) {
  int32_t pairs = 0;
  for (int32_t i = 0; i < kGraphicFunctionCount; ++i) {
    const std::string name = NameAt(i);
    const size_t at = name.find("colour");
    // Names spelled "color" are passed over, so a pair is counted once, from its "colour" side.
    if (at == std::string::npos) continue;
    // "colour" has six letters, so the tail resumes at at + 6: "draw_point_colour" becomes
    // "draw_point_color".
    const std::string other = name.substr(0, at) + "color" + name.substr(at + 6);
    const BuiltinFunction* a = BuiltinFunction_Record(i);
    const BuiltinFunction* b = Named(other.c_str());
    ASSERT_NE(b, nullptr) << other;
    EXPECT_EQ(a->handler, b->handler) << name << " / " << other;
    EXPECT_EQ(a->argCount, b->argCount) << name << " / " << other;
    ++pairs;
  }
  // skeleton_animation_get / _get_ext share a handler with different counts.
  const BuiltinFunction* get = Named("skeleton_animation_get");
  const BuiltinFunction* getExt = Named("skeleton_animation_get_ext");
  ASSERT_NE(get, nullptr);
  ASSERT_NE(getExt, nullptr);
  EXPECT_EQ(get->handler, getExt->handler);
  EXPECT_EQ(get->argCount, 0);
  EXPECT_EQ(getExt->argCount, 1);
  // 33 colour pairs and the skeleton pair make 34.
  EXPECT_EQ(pairs + 1, 34) << "34 groups of names on one handler";
}

TEST_F(GraphicFunctionsRegistrationTest, OnlyTheListedRowsTakeAnyNumberOfArguments) {
  const std::set<std::string> any = {"surface_create", "ref_create",   "dbg_view",         "dbg_slider",
                                     "dbg_drop_down",  "dbg_watch",    "dbg_button",       "dbg_text_input",
                                     "dbg_checkbox",   "dbg_colour",   "dbg_color",        "dbg_sprite",
                                     "dbg_slider_int", "dbg_add_font_glyphs"};
  for (int32_t i = 0; i < kGraphicFunctionCount; ++i) {
    const BuiltinFunction* record = BuiltinFunction_Record(i);
    // Comparing the two conditions catches both errors: a listed row with a fixed count and an
    // unlisted row with -1.
    EXPECT_EQ(record->argCount == -1, any.count(record->name) == 1) << record->name;
  }
}

TEST_F(GraphicFunctionsRegistrationTest, EveryFamilyRowReachesTheTable) {
  std::set<std::string> listed;
  for (const BuiltinStandInRow& row : GraphicFunctions_Rows()) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(listed.insert(row.name).second) << "listed by two families";
    const BuiltinFunction* record = Named(row.name);
    ASSERT_NE(record, nullptr) << "a family row whose name is not in the order";
    EXPECT_EQ(record->handler, row.handler);
    EXPECT_EQ(record->argCount, row.argCount);
  }
}

TEST_F(GraphicFunctionsRegistrationTest, GrowingTheTableMidWayKeepsEveryEarlierRecord) {
  // 400 rows first: the table's capacity (500) is reached inside this family.
  BuiltinFunction_Clear();
  // Static storage keeps the names valid until TearDown clears the table, which happens after the
  // test body has returned.
  static char names[400][16];
  for (int i = 0; i < 400; ++i) {
    std::snprintf(names[i], sizeof names[i], "pad_%d", i);
    BuiltinFunction_Add(names[i], BuiltinStandIn_Unavailable, 0);
  }
  Graphic_InitFunctions();
  // 400 + 293 = 693 rows, so the 101st drawing row is the first beyond 500; records on both sides
  // of that step must survive.
  ASSERT_EQ(BuiltinFunction_Count(), 400 + kGraphicFunctionCount);
  EXPECT_EQ(NameAt(0), "pad_0");
  EXPECT_EQ(NameAt(399), "pad_399");
  EXPECT_EQ(NameAt(400), "display_get_width");
  EXPECT_EQ(NameAt(400 + kGraphicFunctionCount - 1), "dbg_add_font_glyphs");
}

}  // namespace
