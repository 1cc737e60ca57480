/*
 * Checks the basic operations on RValue: naming kinds and references, copying, assigning, freeing,
 * hashing and creating structs. Each value carries a kind, flags and a payload, and the kind
 * decides what an operation does with the payload. Copying a string adds a holder to its record,
 * while copying an array or object runs the collector's write barrier. Assigning releases an old
 * string first but leaves an owned pointer alone; only freeing deletes that.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "core/crc32.h"
#include "value_fixture.h"

namespace value_test {
namespace {

static_assert(sizeof(RValue) == 16);
// The kinds that RValue_Assign releases before overwriting. VALUE_PTR is not among them, even when
// the value owns its pointee.
static_assert(RValue_IsRefKind(VALUE_STRING) && RValue_IsRefKind(VALUE_ARRAY) && RValue_IsRefKind(VALUE_OBJECT));
static_assert(!RValue_IsRefKind(VALUE_ACCESSOR) && !RValue_IsRefKind(VALUE_PTR) && !RValue_IsRefKind(VALUE_REAL));

using RValueTest = ValueTest;

TEST_F(RValueTest, KindNames) {
  struct Case {
    uint32_t kind;
    const char* name;
  };
  const Case cases[] = {
      {VALUE_REAL, "number"},      {VALUE_STRING, "string"}, {VALUE_ARRAY, "array"},
      {VALUE_PTR, "ptr"},          {VALUE_VEC3, "vec3"},     {VALUE_UNDEFINED, "undefined"},
      {VALUE_OBJECT, "struct"},    {VALUE_INT32, "int32"},   {VALUE_VEC4, "vec4"},
      {VALUE_VEC44, "vec44"},      {VALUE_INT64, "int64"},   {VALUE_ACCESSOR, "accessor"},
      {VALUE_NULL, "null"},        {VALUE_BOOL, "bool"},     {VALUE_ITERATOR, "iterator"},
      {VALUE_REF, "ref"},          {16, "unknown"},          {0x1000, "unknown"},
      {VALUE_UNSET, "unknown"},
  };
  for (const Case& c : cases) {
    // The zeroed payload matters for VALUE_OBJECT, whose name depends on the object pointed to; a
    // null object reads as "struct".
    RValue v{};
    v.kind = c.kind;
    EXPECT_STREQ(RValue_KindName(&v), c.name) << "kind " << c.kind;
  }
}

TEST_F(RValueTest, StructKindNameFollowsObjectKind) {
  CScriptObject* method = ScriptObject_New(0, VALUE_UNSET, OBJECT_KIND_METHOD);
  CScriptObject* plain = ScriptObject_New(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  RValue v;
  RValue_SetObject(&v, method);
  EXPECT_STREQ(RValue_KindName(&v), "method");
  RValue_SetObject(&v, plain);
  EXPECT_STREQ(RValue_KindName(&v), "struct");
  RValue_SetObject(&v, nullptr);
  EXPECT_STREQ(RValue_KindName(&v), "struct");
}

TEST_F(RValueTest, RefTypeNames) {
  struct Case {
    uint32_t tag;
    const char* name;
  };
  // The top byte selects a family and the low bits a type within it. Families 0x02 and 0x04 number
  // their types by single bits, so 0x02000003 names nothing, while 0x01 and 0x08 simply count up.
  const Case cases[] = {
      {0x01000000, "object"},     {0x01000001, "sprite"},   {0x01000002, "sound"},
      {0x01000003, "room"},       {0x01000004, "background"}, {0x01000005, "path"},
      {0x01000006, "script"},     {0x01000007, "font"},     {0x01000008, "timeline"},
      {0x01000009, "tiles"},      {0x0100000A, "shader"},   {0x0100000B, "sequence"},
      {0x0100000C, "animcurve"},  {0x0100000D, "particle system resource"},
      {0x02000001, "ds_list"},    {0x02000002, "ds_map"},   {0x02000004, "ds_grid"},
      {0x02000008, "ds_queue"},   {0x02000010, "ds_stack"}, {0x02000020, "ds_priority"},
      {0x04000001, "instance"},   {0x04000002, "dbgref"},   {0x04000004, "particle system instance"},
      {0x04000008, "particle emitter"}, {0x04000010, "particle type"},
      {0x08000001, "buffer"},     {0x08000002, "vertex buffer"}, {0x08000003, "vertex format"},
      {0x08000004, "surface"},    {0x08000005, "time source"},
      {0x0100000E, "unknown"},    {0x02000003, "unknown"},  {0, "unknown"},
      {0x08000006, "unknown"},
  };
  for (const Case& c : cases) EXPECT_STREQ(Ref_TypeName(c.tag), c.name) << std::hex << c.tag;
}

TEST_F(RValueTest, RefValuePacksTagAndIndex) {
  RValue v;
  // The tag fills the upper 32 bits of the payload and the index the lower 32, so both can be read
  // back independently.
  RValue_SetRef(&v, 0x02000002, 7);
  EXPECT_EQ(v.kind, VALUE_REF);
  EXPECT_EQ(static_cast<uint64_t>(v.v64), 0x0200000200000007ull);
  EXPECT_EQ(RValue_RefTag(&v), 0x02000002u);
  EXPECT_EQ(RValue_RefIndex(&v), 7);
}

TEST_F(RValueTest, CopyTakesStringReferenceAndKeepsFlags) {
  RValue a = Str("shared");
  a.flags = RVFLAG_WRITABLE | RVFLAG_ENUMERABLE;
  RValue b;
  RValue_Copy(&b, &a);
  EXPECT_EQ(b.pRefString, a.pRefString);
  EXPECT_EQ(b.flags, a.flags);
  EXPECT_EQ(a.pRefString->count, 2);
  Drop(&a);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&b), "shared");
  EXPECT_EQ(b.pRefString->count, 1);
  Drop(&b);
}

TEST_F(RValueTest, CopyOfCollectedKindsRunsBarrierOnlyWithPayload) {
  CScriptObject* holder = ScriptObject_New(0, VALUE_UNSET, 0);
  CScriptObject* target = ScriptObject_New(0, VALUE_UNSET, 0);
  RValue arr = ArrayOf({1});
  RValue obj;
  RValue_SetObject(&obj, target);
  RValue nullArr;
  RValue_SetArray(&nullArr, nullptr);
  RValue nullObj;
  RValue_SetObject(&nullObj, nullptr);

  // The barrier counts only while a holder is on the write target stack. The null copies then
  // leave the count alone, and the array and the object add one each.
  GC_PushWriteTarget(holder);
  const int64_t before = GC_WriteBarrierCount();
  RValue d;
  RValue_Copy(&d, &nullArr);
  EXPECT_EQ(d.kind, VALUE_ARRAY);
  EXPECT_EQ(d.pRefArray, nullptr);
  RValue_Copy(&d, &nullObj);
  EXPECT_EQ(d.pObj, nullptr);
  EXPECT_EQ(GC_WriteBarrierCount(), before);
  RValue_Copy(&d, &arr);
  RValue_Copy(&d, &obj);
  EXPECT_EQ(GC_WriteBarrierCount(), before + 2);
  GC_PopWriteTarget();
  // No holder: the barrier does nothing.
  RValue_Copy(&d, &obj);
  EXPECT_EQ(GC_WriteBarrierCount(), before + 2);
}

class CountedPointee : public OwnedPointee {
 public:
  explicit CountedPointee(int* deleted) : deleted_(deleted) {}
  // The counter lives outside the object so that it can still be read after the deletion.
  ~CountedPointee() override { ++*deleted_; }

 private:
  int* deleted_;
};

TEST_F(RValueTest, OwnedPointerDeletedByFreeButNotByAssign) {
  int deleted = 0;
  RValue owned;
  RValue_SetPtr(&owned, new CountedPointee(&deleted));
  owned.flags = RVFLAG_OWNED_PTR;
  void* pointee = owned.ptr;

  RValue number = Real(3);
  // A plain struct copy, so slot and owned name the same pointee. If assigning to slot deleted it,
  // freeing owned below would delete it a second time.
  RValue slot = owned;
  RValue_Assign(&slot, &number);  // only reference kinds are released first
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(slot.kind, VALUE_REAL);

  // The pointer left behind can still be compared but must not be followed or freed again, because
  // the ownership flag stays set too.
  RValue_Free(&owned);
  EXPECT_EQ(deleted, 1);
  // Payload and flags stay as they were.
  EXPECT_EQ(owned.ptr, pointee);
  EXPECT_EQ(owned.flags, RVFLAG_OWNED_PTR);

  RValue notOwned;
  int untouched = 0;
  CountedPointee kept(&untouched);
  RValue_SetPtr(&notOwned, &kept);
  RValue_Free(&notOwned);
  EXPECT_EQ(untouched, 0);
}

TEST_F(RValueTest, AssignReleasesOldString) {
  RValue keep = Str("old");
  RValue slot;
  RValue_Copy(&slot, &keep);
  ASSERT_EQ(keep.pRefString->count, 2);
  RValue number = Real(1);
  RValue_Assign(&slot, &number);
  EXPECT_EQ(keep.pRefString->count, 1);
  EXPECT_EQ(slot.kind, VALUE_REAL);
  Drop(&keep);
}

TEST_F(RValueTest, AssignStringOntoItselfLeavesNoRecord) {
  RValue s = Str("self");
  // The old reference is released and the slot emptied before the source is read. Here the source
  // is that same slot, so the text is lost and there is nothing to drop.
  RValue_Assign(&s, &s);
  EXPECT_EQ(s.kind, VALUE_STRING);
  EXPECT_EQ(s.pRefString, nullptr);
}

TEST_F(RValueTest, Hash) {
  RValue v{};
  auto with = [&](uint32_t kind, int64_t payload) {
    v.kind = kind;
    v.flags = 0;
    v.v64 = payload;
    return RValue_Hash(&v);
  };
  auto real = [&](double d) {
    RValue_SetReal(&v, d);
    return RValue_Hash(&v);
  };
  EXPECT_EQ(real(42.9), 42u);
  // Reals are truncated toward zero to a 32-bit integer, so -3.7 becomes -3, or 0xFFFFFFFD. Values
  // that do not fit, and NaN, give 0x80000000.
  EXPECT_EQ(real(-3.7), static_cast<uint32_t>(-3));
  EXPECT_EQ(real(1e20), 0x80000000u);
  EXPECT_EQ(real(std::numeric_limits<double>::quiet_NaN()), 0x80000000u);
  EXPECT_EQ(with(VALUE_UNDEFINED, 1234), 1u);
  EXPECT_EQ(with(VALUE_INT32, 0x1122334455667788ll), 0x55667788u);
  EXPECT_EQ(with(VALUE_INT64, 0x1122334455667788ll), 0x55667788u);
  EXPECT_EQ(with(VALUE_PTR, 0x100000010ll), 0x10u);
  RValue_SetBool(&v, true);
  EXPECT_EQ(RValue_Hash(&v), 0u);  // low half of 1.0
  RValue_SetBool(&v, false);
  EXPECT_EQ(RValue_Hash(&v), 0u);

  // Strings: the CRC-32 register without final inversion.
  RValue s = Str("abc");
  EXPECT_EQ(RValue_Hash(&s), CRC32_String("abc"));
  EXPECT_EQ(RValue_Hash(&s), ~0x352441C2u);  // common CRC-32 of "abc" inverted
  Drop(&s);
  s = Str("");
  EXPECT_EQ(RValue_Hash(&s), 0xFFFFFFFFu);
  Drop(&s);
  s = Str(nullptr);
  EXPECT_EQ(RValue_Hash(&s), 0xFFFFFFFFu);
  Drop(&s);
  // A missing record hashes to 0, whereas a record without text hashes like an empty string, to
  // 0xFFFFFFFF.
  v.kind = VALUE_STRING;
  v.pRefString = nullptr;
  EXPECT_EQ(RValue_Hash(&v), 0u);

  // Arrays: the element storage pointer; null record 0.
  RValue arr = ArrayOf({1, 2});
  // The hash follows the storage and not the elements, so arrays with equal contents can hash
  // differently, and moving the storage to another address can change the hash.
  EXPECT_EQ(RValue_Hash(&arr),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arr.pRefArray->pElements)));
  RValue_SetArray(&v, nullptr);
  EXPECT_EQ(RValue_Hash(&v), 0u);

  EXPECT_FALSE(Reported("HASH argument is unset"));
  // An unset value still hashes to the low half of its payload, but with an error. The check
  // before it shows that no earlier call raised that error.
  EXPECT_EQ(with(VALUE_UNSET, 0x77), 0x77u);
  EXPECT_TRUE(Reported("HASH argument is unset"));
}

TEST_F(RValueTest, NewStructAndLocals) {
  // The count is distinct from the 3 given to Locals_Create below, which shows that a new struct
  // takes the default while locals take their argument.
  ScriptObject_SetDefaultSlotCount(5);
  RValue v = Undefined();
  RValue_NewStruct(&v);
  ASSERT_EQ(v.kind, VALUE_OBJECT);
  ASSERT_NE(v.pObj, nullptr);
  EXPECT_EQ(v.pObj->m_objectKind, OBJECT_KIND_STRUCT);
  EXPECT_EQ(v.pObj->m_slotCount, 5);
  EXPECT_EQ(v.pObj->m_newVariableKind, static_cast<int32_t>(VALUE_UNSET));
  EXPECT_GE(v.pObj->m_tableSlot, 0);

  CScriptObject* locals = Locals_Create(3);
  EXPECT_STREQ(locals->m_className, "Locals");
  EXPECT_EQ(locals->m_prev, nullptr);
  EXPECT_EQ(locals->m_slotCount, 3);
}

}  // namespace
}  // namespace value_test
