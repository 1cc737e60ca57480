// A running room for the rollback state tests: managed objects, instances
// with variables, the state's bytes and helpers that find byte patterns.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "multiplayer/rollback_bytes.h"
#include "multiplayer/rollback_deserialize.h"
#include "multiplayer/rollback_serialize.h"
#include "multiplayer/rollback_state.h"
#include "value/plain_struct.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "vm/variable_names.h"
#include "world/instance_command_support.h"

namespace rollback_test {

// Little-endian bytes of values, for expected patterns.
class Bytes {
 public:
  Bytes& U8(uint8_t v) { b.push_back(v); return *this; }
  Bytes& S32(int32_t v) { return Raw(&v, 4); }
  Bytes& U32(uint32_t v) { return Raw(&v, 4); }
  Bytes& F32(float v) { return Raw(&v, 4); }
  Bytes& F64(double v) { return Raw(&v, 8); }
  Bytes& Str(const char* s) { return Raw(s, std::strlen(s) + 1); }
  Bytes& Raw(const void* p, size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
    return *this;
  }
  std::vector<uint8_t> b;
};

// Position of the pattern in the bytes, or -1.
inline long Find(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& pattern, size_t from = 0) {
  if (from > bytes.size()) return -1;
  const auto it = std::search(bytes.begin() + static_cast<long>(from), bytes.end(), pattern.begin(), pattern.end());
  return it == bytes.end() ? -1 : static_cast<long>(it - bytes.begin());
}

class RollbackStateTest : public world_test::InstanceWorldTest {
 protected:
  void SetUp() override {
    InstanceWorldTest::SetUp();
    Variable_FreeTables();
    Variable_InitTables(0, 8);
    Rollback_ResetAll();
    for (int32_t i = 0; i < 3; ++i) {
      CObjectDef* object = Object_Create(i, i == 0 ? "obj_a" : i == 1 ? "obj_b" : "obj_plain");
      object->SetManaged(i != 2);
      Event_SetCode(i, EVENT_CLEAN_UP, 0, [this](CScriptObject* self, CScriptObject*) {
        cleaned_.push_back(static_cast<CInstance*>(self)->m_id);
      });
    }
    Object_AddInternal();
  }
  void TearDown() override {
    Rollback_ResetAll();
    InstanceWorldTest::TearDown();
    Variable_FreeTables();
  }

  // The instances marked dead and taken out of the room.
  static void TakeOut(const std::vector<CInstance*>& instances) {
    for (CInstance* inst : instances) {
      inst->m_instanceFlags |= INSTANCE_FLAG_DEAD;
      ++Room_DeadInstanceCount;
    }
    Room_RemoveDeadInstances(true);
  }
  // One instance taken out (a load then makes one anew for its record).
  static void TakeOut(CInstance* inst) { TakeOut(std::vector<CInstance*>{inst}); }
  // Every live instance of the room marked dead and taken out.
  void ClearRoom() {
    for (CInstance* i = room_.m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
      if ((i->m_instanceFlags & INSTANCE_FLAG_DEAD) != 0) continue;
      i->m_instanceFlags |= INSTANCE_FLAG_DEAD;
      ++Room_DeadInstanceCount;
    }
    Room_RemoveDeadInstances(true);
  }

  // The instance section and its id list.
  std::vector<uint8_t> Save(std::vector<int32_t>* ids = nullptr) {
    RollbackWriter w;
    std::vector<int32_t> list;
    int32_t n = 0;
    EXPECT_TRUE(Rollback_SaveInstances(w, ids != nullptr ? ids : &list, &n));
    KeepAsSeed(w.Data());
    return w.Data();
  }
  // The instance section as a writer made for it alone writes it (Save's
  // writer keeps what it learned from save to save): its first instance
  // goes by the walk over its map.
  static std::vector<uint8_t> FreshSave() {
    std::vector<CInstance*> instances;
    Rollback_CollectManagedInstances(&instances);
    RollbackWriter w;
    w.S32(static_cast<int32_t>(instances.size()));
    RollbackSerializer serializer(instances);
    for (CInstance* inst : instances) EXPECT_TRUE(serializer.WriteInstance(w, inst));
    return w.Data();
  }
  // Every section the tests save is also a seed of the state fuzzer
  // (scripts/test copies the folder into its corpus).
  static void KeepAsSeed(const std::vector<uint8_t>& bytes) {
    const std::string folder = std::string(ENGINE_TEST_DATA_DIR) + "/states";
    std::filesystem::create_directories(folder);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    static int serial = 0;
    const std::string name = folder + "/" + (test != nullptr ? test->name() : "state") + "_" + std::to_string(++serial);
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  bool Load(const std::vector<uint8_t>& bytes, const std::vector<int32_t>& ids, int64_t frame = 0) {
    RollbackReader r(bytes.data(), bytes.size());
    return Rollback_LoadInstances(r, ids.empty() ? nullptr : ids.data(), ids.size(), frame);
  }

  static void SetVar(CScriptObject* obj, const char* name, const RValue& v) { obj->SetMemberValue(name, &v, 0); }
  static RValue* Var(CScriptObject* obj, const char* name) { return obj->FindSlot(Variable_SlotIdFromName(name)); }
  static RValue Real(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  static RValue Struct() {
    RValue v;
    Struct_NewPlain(&v);
    return v;
  }
  static RValue Array(int32_t n) {
    RValue v;
    RefArray* a = Array_Create();
    Array_Resize(a, n);
    RValue_SetArray(&v, a);
    return v;
  }
  static RValue Ref(uint32_t tag, int32_t index) {
    RValue v;
    RValue_SetRef(&v, tag, index);
    return v;
  }
  // Instances whose box is clean (nothing recomputes it when saved).
  CInstance* Make(int32_t object, float x = 0.0f, float y = 0.0f) {
    CInstance* i = Place(object, x, y);
    i->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_BBOX_DIRTY);
    return i;
  }
  bool HasError(const std::string& part) const {
    for (const std::string& e : world_test::Errors()) {
      if (e.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<int32_t> cleaned_;
};

}  // namespace rollback_test
