// Vertex formats: the builder's offsets, strides and masks, ids and the
// table, the input elements, and the built-ins' refusals with their texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/thread.h"
#include "value/builtin_registrars.h"
#include "gfx/graphics.h"
#include "gfx/vertex_formats.h"
#include "value/builtin_table.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/value_hooks.h"
#include "value/value_fixture.h"

namespace {

std::string g_vf_raised;

class VertexFormatTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    value_test::ValueTest::SetUp();
    Graphics::ResetAll();
    if (BuiltinFunction_Find("vertex_format_begin") < 0) VertexFormat_InitFunctions();
    g_vf_raised.clear();
    Thread_InitMainThread();
    ValueHooks hooks{};
    hooks.report_runtime_error = [](const char* text) { g_vf_raised += std::string(text) + "\n"; };
    Value_InstallHooks(&hooks);
  }
  void TearDown() override {
    Value_InstallHooks(nullptr);
    Thread_ShutdownMainThread();
    Graphics::ResetAll();
    value_test::ValueTest::TearDown();
  }
  static RValue CallVf(const char* name, std::vector<RValue> args = {}) {
    RValue result;
    RValue_SetReal(&result, 0);
    BuiltinFunction_Call(BuiltinFunction_Find(name), &result, nullptr, nullptr, static_cast<int32_t>(args.size()),
                         args.empty() ? nullptr : args.data());
    return result;
  }
  static RValue VfNumber(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  // Builds a format of the named add built-ins; returns its id.
  static uint32_t BuildVf(const std::vector<const char*>& adds) {
    CallVf("vertex_format_begin");
    for (const char* a : adds) CallVf(a);
    const RValue r = CallVf("vertex_format_end");
    return static_cast<uint32_t>(RValue_RefIndex(&r));
  }
};

TEST_F(VertexFormatTest, ElementTypeSizes) {
  const int32_t sizes[] = {0, 4, 8, 12, 16, 4, 4, 0};
  for (int32_t type = 0; type < 8; ++type) {
    EXPECT_EQ(VertexFormat_TypeSize(type), sizes[type]) << type;
    EXPECT_EQ(VertexFormat_UnitSize(type), sizes[type] != 0 ? 4 : 0) << type;
  }
  EXPECT_EQ(VertexFormat_TypeUnits(3), 3);
  EXPECT_STREQ(VertexFormat_UsageName(4), "TEXCOORD");
  EXPECT_STREQ(VertexFormat_UsageName(14), "SAMPLE");
}

TEST_F(VertexFormatTest, OffsetsStrideAndMasksOfBuiltFormats) {
  struct Case {
    const char* name;
    std::vector<const char*> adds;
    std::vector<int32_t> offsets;
    int32_t stride;
    uint32_t usage_mask;
  };
  const Case cases[] = {
      {"position colour texcoord",
       {"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_texcoord"},
       {0, 8, 12}, 20, 0x16},
      {"3d position normal colour",
       {"vertex_format_add_position_3d", "vertex_format_add_normal", "vertex_format_add_color"},
       {0, 12, 24}, 28, 0x0E},
      {"two texcoords", {"vertex_format_add_textcoord", "vertex_format_add_texcoord"}, {0, 8}, 16, 0x10},
  };
  for (const Case& c : cases) {
    const VertexFormat* f = VertexFormat_Find(BuildVf(c.adds));
    ASSERT_NE(f, nullptr) << c.name;
    std::vector<int32_t> offsets;
    for (const auto& e : f->elements) offsets.push_back(e.offset);
    EXPECT_EQ(offsets, c.offsets) << c.name;
    EXPECT_EQ(f->stride, c.stride) << c.name;
    EXPECT_EQ(f->usage_mask, c.usage_mask) << c.name;
    EXPECT_EQ(f->element_mask, (1u << c.adds.size()) - 1) << c.name;
    EXPECT_EQ(f->input_elements.size(), c.adds.size()) << c.name;
  }
  EXPECT_EQ(g_vf_raised, "");
}

TEST_F(VertexFormatTest, IdsCountUpAndAreNeverReused) {
  const uint32_t a = BuildVf({"vertex_format_add_position"});
  const uint32_t b = BuildVf({"vertex_format_add_position"});
  EXPECT_EQ(a, 0x1000000u);
  EXPECT_EQ(b, 0x1000001u);
  CallVf("vertex_format_delete", {VfNumber(a)});
  EXPECT_FALSE(VertexFormat_Exists(a));
  EXPECT_TRUE(VertexFormat_Exists(b));
  EXPECT_EQ(BuildVf({"vertex_format_add_position"}), 0x1000002u);
  // An id with no format does nothing.
  CallVf("vertex_format_delete", {VfNumber(a)});
  EXPECT_EQ(g_vf_raised, "");
}

TEST_F(VertexFormatTest, IdsSharingABucketAreFoundAfterDeletes) {
  // 129 formats: ids 0x1000000 and 0x1000080 share bucket 0.
  std::vector<uint32_t> ids;
  for (int i = 0; i < 129; ++i) ids.push_back(BuildVf({"vertex_format_add_colour"}));
  ASSERT_EQ(ids[128] & 127, ids[0] & 127);
  EXPECT_EQ(VertexFormat_Find(ids[128])->code, ids[128]);
  EXPECT_EQ(VertexFormat_Find(ids[0])->code, ids[0]);  // the cache held the other one
  VertexFormat_Delete(VertexFormat_Find(ids[0]));
  EXPECT_EQ(VertexFormat_Find(ids[0]), nullptr);
  EXPECT_NE(VertexFormat_Find(ids[128]), nullptr);
}

TEST_F(VertexFormatTest, TheThirtyThirdElementIsRefused) {
  CallVf("vertex_format_begin");
  for (int i = 0; i < 32; ++i) CallVf("vertex_format_add_position");
  EXPECT_EQ(g_vf_raised, "");
  CallVf("vertex_format_add_position");
  EXPECT_NE(g_vf_raised.find("vertex_format_add_position(): Too many elements"), std::string::npos) << g_vf_raised;
  const RValue r = CallVf("vertex_format_end");
  const VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(RValue_RefIndex(&r)));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->elements.size(), 32u);
  EXPECT_EQ(f->elements.back().bit, 0x80000000u);
  EXPECT_EQ(f->stride, 32 * 8);
}

TEST_F(VertexFormatTest, BuilderMisuseIsReportedAndChangesNothing) {
  struct Case {
    const char* name;
    std::vector<const char*> calls;
    const char* message;
  };
  const Case cases[] = {
      {"add without begin", {"vertex_format_add_position"},
       "vertex_format_add_position(): haven't started a new format."},
      {"add colour without begin", {"vertex_format_add_colour"},
       "vertex_format_add_colour(): haven't started a new format."},
      {"end without begin", {"vertex_format_end"}, "vertex_format_end(): Can't end format, you haven't started one yet."},
      {"begin twice", {"vertex_format_begin", "vertex_format_begin"},
       "vertex_format_begin(): Can't start a new format, still creating another one."},
  };
  for (const Case& c : cases) {
    Graphics::ResetAll();
    g_vf_raised.clear();
    for (const char* call : c.calls) CallVf(call);
    EXPECT_NE(g_vf_raised.find(c.message), std::string::npos) << c.name << ": " << g_vf_raised;
  }
  // A refused begin leaves the format under construction.
  CallVf("vertex_format_add_normal");
  const RValue r = CallVf("vertex_format_end");
  EXPECT_EQ(RValue_RefTag(&r), kRefTagVertexFormat);
  EXPECT_EQ(VertexFormat_Find(static_cast<uint32_t>(RValue_RefIndex(&r)))->elements.size(), 1u);
  CallVf("vertex_format_begin", {VfNumber(1)});
  EXPECT_NE(g_vf_raised.find("vertex_format_begin(): Illegal argument count"), std::string::npos);
  EXPECT_FALSE(VertexFormat_Building());
}

TEST_F(VertexFormatTest, CustomElementsCheckTypeAndUsageAndFoldBlendUsages) {
  CallVf("vertex_format_begin");
  CallVf("vertex_format_add_texcoord");
  CallVf("vertex_format_add_custom", {VfNumber(6), VfNumber(5)});
  CallVf("vertex_format_add_custom", {VfNumber(7), VfNumber(1)});
  EXPECT_NE(g_vf_raised.find("vertex_format_add_custom(): illegal types"), std::string::npos);
  CallVf("vertex_format_add_custom", {VfNumber(1), VfNumber(15)});
  EXPECT_NE(g_vf_raised.find("vertex_format_add_custom(): illegal usage"), std::string::npos);
  const RValue r = CallVf("vertex_format_end");
  const VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(RValue_RefIndex(&r)));
  ASSERT_EQ(f->elements.size(), 2u);
  EXPECT_EQ(f->elements[1].type, 6);
  EXPECT_EQ(f->elements[1].usage, 4);
  EXPECT_EQ(f->elements[1].offset, 8);
  ASSERT_EQ(f->input_elements.size(), 2u);
  EXPECT_EQ(f->input_elements[1].semantic, pal::GpuSemantic::kTexCoord);
  EXPECT_EQ(f->input_elements[1].semantic_index, 1u);
  EXPECT_EQ(f->input_elements[1].type, pal::GpuVertexType::kUInt4x8);
}

TEST_F(VertexFormatTest, GetInfoDescribesTheFormat) {
  const uint32_t id =
      BuildVf({"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_texcoord"});
  RValue ref;
  RValue_SetRef(&ref, kRefTagVertexFormat, static_cast<int32_t>(id));
  RValue info = CallVf("vertex_format_get_info", {ref});
  ASSERT_EQ(info.kind, VALUE_OBJECT);
  EXPECT_EQ(info.pObj->GetMemberSlot("stride")->val, 20);
  EXPECT_EQ(info.pObj->GetMemberSlot("num_elements")->val, 3);
  const RValue* elements = info.pObj->GetMemberSlot("elements");
  ASSERT_EQ(elements->kind, VALUE_ARRAY);
  ASSERT_EQ(elements->pRefArray->length, 3);
  const double sizes[] = {8, 4, 8}, offsets[] = {0, 8, 12}, usages[] = {1, 2, 4};
  for (int i = 0; i < 3; ++i) {
    CScriptObject* e = elements->pRefArray->pElements[i].pObj;
    EXPECT_EQ(e->GetMemberSlot("size")->val, sizes[i]) << i;
    EXPECT_EQ(e->GetMemberSlot("offset")->val, offsets[i]) << i;
    EXPECT_EQ(e->GetMemberSlot("usage")->val, usages[i]) << i;
  }
  // A reference of another kind is reported and names no format.
  RValue other;
  RValue_SetRef(&other, 0x08000001u, static_cast<int32_t>(id));
  RValue none = CallVf("vertex_format_get_info", {other});
  EXPECT_NE(g_vf_raised.find("incorrect type"), std::string::npos) << g_vf_raised;
  EXPECT_NE(none.kind, VALUE_OBJECT);
}

TEST_F(VertexFormatTest, TheBatchTakesAFormatsStrideByItsId) {
  const uint32_t id = BuildVf({"vertex_format_add_position_3d", "vertex_format_add_colour"});
  EXPECT_EQ(Graphics::FormatStride(id), 16);
}

}  // namespace
