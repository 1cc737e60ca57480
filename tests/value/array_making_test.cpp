// Making arrays: an array made with its elements set (Array_CreateSized) and
// one made for the caller to fill (Array_CreateUnfilled) come from blocks
// that may hold an earlier object's bytes; every field of the owner and the
// record must be the new array's, whatever the block held, and the two forms
// must differ only in who writes the elements.
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "gc_fixture.h"

namespace value_test {
namespace {

class ArrayMakingTest : public GCTest {
 protected:
  // Blocks of the sizes an owner and its elements take, filled with a
  // pattern and freed again, so that the next ones made may reuse them.
  static void DirtyBlocks(int32_t count) {
    const size_t sizes[] = {sizeof(CArrayOwner) + sizeof(RefArray) + sizeof(RValue) * 5,
                            sizeof(RValue) * static_cast<size_t>(count > 0 ? count : 1)};
    std::vector<void*> blocks;
    for (size_t size : sizes) {
      for (int k = 0; k < 4; ++k) {
        void* p = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x5a, size);
        blocks.push_back(p);
      }
    }
    for (void* p : blocks) MemoryManager::Free(p);
  }

  // What every new array shares, whichever way it was made.
  static void ExpectNewArray(RefArray* a, int32_t count, bool copy_on_write) {
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->length, count);
    EXPECT_EQ(a->capacity, count);
    EXPECT_EQ(a->pCreator, nullptr);
    EXPECT_EQ(a->shareCount, copy_on_write ? 1 : 0);
    const bool inline_storage = count > 0 && count <= CArrayOwner::InlineElements();
    EXPECT_EQ(a->flags, inline_storage ? uint32_t{ARRAY_FLAG_INLINE_STORAGE} : 0u);
    if (count == 0) {
      EXPECT_EQ(a->pElements, nullptr);
    } else if (inline_storage) {
      EXPECT_EQ(reinterpret_cast<char*>(a->pElements), reinterpret_cast<char*>(a) + sizeof(RefArray));
    } else {
      EXPECT_NE(a->pElements, nullptr);
    }
    auto* owner = static_cast<CArrayOwner*>(a->pOwner);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->m_array, a);
    EXPECT_EQ(reinterpret_cast<char*>(a), reinterpret_cast<char*>(owner) + sizeof(CArrayOwner));
    EXPECT_EQ(owner->m_objectKind, OBJECT_KIND_ARRAY_OWNER);
    EXPECT_EQ(owner->m_generation, GC_AllocGeneration());
    EXPECT_EQ(owner->m_creationCycle, GC_CurrentCycle());
    ASSERT_GE(owner->m_tableSlot, 0);
    EXPECT_EQ(ObjectTable_At(owner->m_tableSlot), owner);
    int32_t lowest = 0, highest = 0;
    GC_GenerationBounds(owner->m_generation, &lowest, &highest);
    EXPECT_LE(lowest, owner->m_tableSlot);
    EXPECT_GE(highest, owner->m_tableSlot);
    EXPECT_EQ(owner->m_flags, uint32_t{OBJFLAG_EXTENSIBLE});
    EXPECT_EQ(owner->m_markCycle, 0u);
    EXPECT_EQ(owner->m_slotCount, 0);
    EXPECT_EQ(owner->m_slotCapacity, 0);
    EXPECT_EQ(owner->m_newVariableKind, static_cast<int32_t>(VALUE_UNSET));
    EXPECT_EQ(owner->m_weakRefCount, 0u);
    EXPECT_EQ(owner->m_weakRefs, nullptr);
    EXPECT_EQ(owner->m_slotMap, nullptr);
    EXPECT_EQ(owner->m_directSlots, nullptr);
    EXPECT_EQ(owner->m_next, nullptr);
    EXPECT_EQ(owner->m_prev, nullptr);
    EXPECT_EQ(owner->m_prototype, nullptr);
    EXPECT_EQ(owner->m_className, nullptr);
    EXPECT_EQ(owner->m_getOwnProperty, nullptr);
    EXPECT_EQ(owner->m_deleteProperty, nullptr);
    EXPECT_EQ(owner->m_defineOwnProperty, nullptr);
  }
};

// Lengths 0, 1, the owner block's count and one past it, a long one; with
// copy-on-write on and off; each made on blocks that held other bytes. A
// sized array's elements are the number 0; an unfilled one's are written
// here, then both are grown, cut, resized back and kept through a collection
// as any array.
TEST_F(ArrayMakingTest, BothFormsMakeTheSameArrayOnBlocksThatHeldOtherBytes) {
  const int32_t inline_count = CArrayOwner::InlineElements();
  ASSERT_GE(inline_count, 1);
  const int32_t counts[] = {0, 1, inline_count, inline_count + 1, 8, 300};
  CScriptObject* global = StartGame(false);
  for (const bool copy_on_write : {true, false}) {
    for (const int32_t count : counts) {
      for (const bool unfilled : {false, true}) {
        SCOPED_TRACE(testing::Message() << "count " << count << (unfilled ? " unfilled" : " sized")
                                        << (copy_on_write ? " copy-on-write" : ""));
        Array_SetCopyOnWrite(copy_on_write);
        DirtyBlocks(count);
        RefArray* a = unfilled ? Array_CreateUnfilled(count) : Array_CreateSized(count);
        ExpectNewArray(a, count, copy_on_write);
        if (a == nullptr) continue;
        if (unfilled) {
          // Strings only in the half a cut below keeps (a cut does not
          // release what it drops).
          for (int32_t k = 0; k < count; ++k) {
            if (k % 3 == 1 && k < count / 2) {
              RValue s = Str("element");
              a->pElements[k] = s;
            } else {
              RValue_SetReal(&a->pElements[k], k + 0.5);
            }
          }
        }
        for (int32_t k = 0; k < count; ++k) {
          const RValue& e = a->pElements[k];
          if (!unfilled) {
            EXPECT_EQ(e.kind, uint32_t{VALUE_REAL}) << k;
            EXPECT_EQ(e.flags, 0u) << k;
            EXPECT_EQ(e.val, 0.0) << k;
          } else if (k % 3 == 1 && k < count / 2) {
            EXPECT_EQ(e.kind & KIND_MASK, uint32_t{VALUE_STRING}) << k;
          } else {
            EXPECT_EQ(e.val, k + 0.5) << k;
          }
        }
        // Held by the global struct through a collection (the next case's array
        // takes its place there).
        RValue held;
        RValue_SetArray(&held, a);
        global->SetMemberValue("list", &held, 0);
        ASSERT_TRUE(Array_Resize(a, count + 7));
        for (int32_t k = count; k < count + 7; ++k) EXPECT_EQ(a->pElements[k].val, 0.0) << k;
        ASSERT_TRUE(Array_Resize(a, count / 2));
        ASSERT_TRUE(Array_Resize(a, count));
        for (int32_t k = count / 2; k < count; ++k) {
          EXPECT_EQ(a->pElements[k].kind, uint32_t{VALUE_REAL}) << k;
          EXPECT_EQ(a->pElements[k].val, 0.0) << k;
        }
        GC_CollectAll();
        EXPECT_EQ(ObjectTable_At(a->pOwner->m_tableSlot), a->pOwner);
        EXPECT_EQ(a->length, count);
      }
    }
  }
  Array_SetCopyOnWrite(true);
}

}  // namespace
}  // namespace value_test
