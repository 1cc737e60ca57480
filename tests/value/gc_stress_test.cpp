// A randomized object graph of structs, arrays and bare structs (no members;
// their one edge is their prototype link), mutated between
// incremental collector steps and checked against a reachability model:
// no object that the model reaches is ever freed or damaged, and after a full
// collection nothing the model cannot reach is left. Run with the worker on
// and off.
#include <random>
#include <vector>

#include "value/gc_write_target.h"
#include "value/object_table.h"
#include "value/ref_array.h"
#include "value/weak_ref.h"
#include "gc_fixture.h"

namespace value_test {
namespace {

constexpr int kEdges = 4;      // edge slots of a node
constexpr int kRootEdges = 8;  // edge slots of the global struct
constexpr int kArrayLength = kEdges + 2;  // edges, id, a string

struct Node {
  CScriptObject* obj = nullptr;  // the struct, or the array's owner
  RefArray* array = nullptr;     // set for array nodes
  bool bare = false;             // no members; edges[0] is the prototype
  int edges[kEdges] = {-1, -1, -1, -1};
  bool freed = false;
};

class GCStressTest : public GCTest, public ::testing::WithParamInterface<std::tuple<bool, int>> {
 protected:
  bool Worker() const { return std::get<0>(GetParam()); }

  enum NodeType { kStruct, kArray, kBare };

  int NewNode(NodeType type) {
    Node node;
    const int id = static_cast<int>(nodes_.size());
    if (type == kBare) {
      node.obj = NewObject();
      node.bare = true;
    } else if (type == kArray) {
      node.array = Array_Create();
      node.obj = node.array->pOwner;
      Array_Resize(node.array, kArrayLength);
      RValue_SetReal(Array_ElementAt(node.array, kEdges), id);
      RValue text = Str("element text");
      *Array_ElementAt(node.array, kEdges + 1) = text;  // the reference moves in
    } else {
      node.obj = NewObject();
      node.obj->SetMemberInt("id", id, 0);
      node.obj->SetMemberString("text", "member text");
    }
    nodes_.push_back(node);
    return id;
  }

  // holder -1 is the global struct.
  void Store(int holder, int slot, int target) {
    RValue v;
    if (target < 0) {
      RValue_SetReal(&v, 0);
    } else if (nodes_[target].array != nullptr) {
      RValue_SetArray(&v, nodes_[target].array);
    } else {
      RValue_SetObject(&v, nodes_[target].obj);
    }
    if (holder < 0) {
      global_->SetMemberValue(("r" + std::to_string(slot)).c_str(), &v, 0);
      root_[slot] = target;
      return;
    }
    Node& h = nodes_[holder];
    if (h.bare) {
      CScriptObject* proto = target < 0 ? nullptr : nodes_[target].obj;
      h.obj->m_prototype = proto;
      GC_WriteBarrier(h.obj, proto);
      h.edges[0] = target;
      return;
    }
    if (h.array != nullptr) {
      WriteTargetScope scope(h.array->pOwner);
      RValue_Assign(Array_ElementAt(h.array, slot), &v);
    } else {
      h.obj->SetMemberValue(Edge(slot).c_str(), &v, 0);
    }
    h.edges[slot] = target;
  }

  std::vector<bool> Reachable() const {
    std::vector<bool> seen(nodes_.size(), false);
    std::vector<int> stack;
    for (int t : root_) {
      if (t >= 0 && !seen[t]) {
        seen[t] = true;
        stack.push_back(t);
      }
    }
    while (!stack.empty()) {
      const int n = stack.back();
      stack.pop_back();
      for (int t : nodes_[n].edges) {
        if (t >= 0 && !seen[t]) {
          seen[t] = true;
          stack.push_back(t);
        }
      }
    }
    return seen;
  }

  // Every node the model reaches is in the table with its id intact; every
  // node no longer in the table was garbage. With `full`, nothing else is
  // left in the table.
  void Check(bool full) {
    const std::vector<bool> reachable = Reachable();
    const std::set<const CScriptObject*> table = TableObjects();
    for (size_t i = 0; i < nodes_.size(); ++i) {
      Node& node = nodes_[i];
      if (node.freed) continue;
      if (table.count(node.obj) == 0) {
        ASSERT_FALSE(reachable[i]) << "live node " << i << " was freed";
        node.freed = true;
        continue;
      }
      if (!reachable[i]) {
        ASSERT_FALSE(full) << "garbage node " << i << " survived a full collection";
        continue;
      }
      if (node.bare) {
        ASSERT_EQ(node.obj->m_slotMap, nullptr) << i;
        ASSERT_EQ(node.obj->m_prototype, node.edges[0] < 0 ? nullptr : nodes_[node.edges[0]].obj) << i;
      } else if (node.array != nullptr) {
        ASSERT_EQ(node.array->length, kArrayLength) << i;
        ASSERT_EQ(Array_ElementAt(node.array, kEdges)->val, static_cast<double>(i)) << i;
      } else {
        const RValue* id = node.obj->FindSlot(SlotIdFromName("id"));
        ASSERT_NE(id, nullptr) << i;
        ASSERT_EQ(id->val, static_cast<double>(i)) << i;
      }
    }
    if (!full) return;
    size_t live = 0;
    for (size_t i = 0; i < nodes_.size(); ++i) live += reachable[i] ? 1 : 0;
    EXPECT_EQ(table.size(), live + 2);  // and the global struct and the container
  }

  // A node the model reaches (or the global struct, -1).
  int PickHolder(const std::vector<bool>& reachable) {
    std::vector<int> live;
    for (size_t i = 0; i < reachable.size(); ++i) {
      if (reachable[i]) live.push_back(static_cast<int>(i));
    }
    if (live.empty() || rng_() % 4 == 0) return -1;
    return live[rng_() % live.size()];
  }

  void Mutate() {
    const int ops = 1 + static_cast<int>(rng_() % 12);
    for (int op = 0; op < ops; ++op) {
      const std::vector<bool> reachable = Reachable();
      const int holder = PickHolder(reachable);
      const int slot = static_cast<int>(rng_() % (holder < 0 ? kRootEdges : kEdges));
      const uint32_t what = rng_() % 10;
      if (what < 4) {
        const uint32_t type = rng_() % 10;
        Store(holder, slot, NewNode(type < 2 ? kArray : type < 5 ? kBare : kStruct));
      } else if (what < 7) {
        const int target = PickHolder(reachable);
        Store(holder, slot, target);
      } else if (what < 9) {
        // Move a reference: the target's only path may now run through an
        // object that marking has already visited.
        const int from = holder < 0 ? root_[slot] : nodes_[holder].edges[slot];
        if (from >= 0) {
          const int other = PickHolder(reachable);
          const int otherSlot = static_cast<int>(rng_() % (other < 0 ? kRootEdges : kEdges));
          Store(other, otherSlot, from);
        }
        Store(holder, slot, -1);
      }
    }
  }

  std::vector<Node> nodes_;
  int root_[kRootEdges] = {-1, -1, -1, -1, -1, -1, -1, -1};
  std::mt19937 rng_;
};

TEST_P(GCStressTest, NoLiveObjectFreedAndAllGarbageFreedByAFullCollection) {
  rng_.seed(static_cast<uint32_t>(std::get<1>(GetParam())));
  StartGame(Worker());
  ASSERT_EQ(GC_WorkerRunning(), true);
  clock_.SetTick(1);
  GC_SetTimeBudget(0);
  int completed = 0;
  for (int round = 0; round < 600; ++round) {
    Mutate();
    const uint32_t roll = rng_() % 100;
    if (roll < 3) {
      GC_Update(static_cast<int32_t>(rng_() % 5));
    } else if (roll < 5) {
      GC_RequestCollection();
      GC_Update(-1);
    } else {
      GC_Update(-1);
    }
    completed += GC_CompletedThisFrame() ? 1 : 0;
    Check(false);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(completed, 10);
  // Drop half the roots, then one full collection frees everything the
  // model cannot reach.
  for (int slot = 0; slot < kRootEdges; slot += 2) Store(-1, slot, -1);
  GC_Update(4);
  Check(true);
  GC_CollectAll();
  Check(true);
  EXPECT_TRUE(GC_WorkerIdle());
}

// A sweep that finds many thousands of objects of mixed kinds: bare structs
// (released by the sweep itself), structs with members, arrays and weakly
// referenced structs (released by the worker, or on the main thread without
// one). Every one is freed once, the weak references see their targets go,
// and the freed objects serve new ones.
class GCLargeSweepTest : public GCTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GCLargeSweepTest, ManyThousandGarbageObjectsOfMixedKindsAreFreedOnce) {
  CScriptObject* global = StartGame(GetParam());
  ASSERT_TRUE(GC_WorkerRunning());
  constexpr int kCount = 20000;
  RefArray* holder = Array_Create();
  Array_Resize(holder, kCount);
  RValue_SetArray(CScriptObject::GetSlotById(global, 100000), holder);
  GC_WriteBarrier(global, holder->pOwner);
  std::vector<CWeakRef*> weak;
  for (int i = 0; i < kCount; ++i) {
    RValue v;
    if (i % 97 == 0) {
      RefArray* array = Array_Create();
      Array_Resize(array, 2);
      *Array_ElementAt(array, 1) = Str("array text");
      RValue_SetArray(&v, array);
    } else {
      CScriptObject* obj = NewObject();
      if (i % 5 == 0) obj->SetMemberString("text", "member text");
      if (i % 7 == 0) {
        CWeakRef* ref = WeakRef_Create(obj);
        weak.push_back(ref);
        // The references live in the global struct, the targets only in the
        // holder.
        RValue_SetObject(CScriptObject::GetSlotById(global, 200000 + static_cast<int32_t>(weak.size())), ref);
        GC_WriteBarrier(global, ref);
      }
      RValue_SetObject(&v, obj);
    }
    *Array_ElementAt(holder, i) = v;
    GC_WriteBarrier(holder->pOwner, v.pObj != nullptr && (v.kind & KIND_MASK) == VALUE_OBJECT ? v.pObj
                                                                                              : v.pRefArray->pOwner);
  }
  GC_CollectAll();
  for (CWeakRef* ref : weak) ASSERT_NE(ref->Target(), nullptr);
  const int32_t before = ObjectTable_Count();

  RValue_SetReal(CScriptObject::GetSlotById(global, 100000), 0);  // all of it is garbage now
  GC_CollectAll();
  GC_CollectAll();
  EXPECT_TRUE(GC_WorkerIdle());
  // The structs, the arrays' owners and the holder's owner.
  EXPECT_LE(ObjectTable_Count(), before - kCount - 1);
  for (CWeakRef* ref : weak) EXPECT_EQ(ref->Target(), nullptr);

  // The freed objects come back as new ones that work.
  std::vector<CScriptObject*> fresh;
  for (int i = 0; i < kCount; ++i) {
    CScriptObject* obj = NewObject();
    obj->SetMemberInt("id", i, 0);
    fresh.push_back(obj);
  }
  for (int i = 0; i < kCount; i += 1999) {
    const RValue* id = fresh[i]->GetMemberSlot("id");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(RValue_ToInt32(id), i);
    EXPECT_EQ(fresh[i]->m_prototype, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(WorkerOnAndOff, GCLargeSweepTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Worker" : "MainThread"); });

INSTANTIATE_TEST_SUITE_P(WorkerOnAndOff, GCStressTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1, 2, 3)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Worker" : "MainThread") + "Seed" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace value_test
