// The writer's members that held an array or a struct in the instance before:
// whatever each of them holds now (a new array of numbers, short or long, one
// with other elements, an array or struct met before in the section, a
// struct of its own, an instance, a number), and whatever became of the map
// (a key at another place after them), each instance's member block holds
// the references numbered in order of first appearance over the section.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "multiplayer/rollback_state_support.h"

namespace rollback_test {
namespace rollback_reference_plan_test {
namespace {

class RollbackReferencePlanTest : public RollbackStateTest {
 protected:
  void SetUp() override {
    RollbackStateTest::SetUp();
    // The letters' names get ids one after another from one whose place in
    // a map of up to 32 places is the first: a map of them holds its keys
    // in ascending order, as the writer's layout of the last map needs.
    for (int n = 0; ((VARIABLE_ID_NAMED_BASE + Variable_NamedCount() + 1) & 31) != 0; ++n) {
      Variable_SlotIdFromName(("rb_ref_plan_filler_" + std::to_string(n)).c_str());
    }
    for (char letter = 'a'; letter <= 'h'; ++letter) Variable_SlotIdFromName(NameOf(letter).c_str());
    shared_struct_ = Struct();
    SetVar(shared_struct_.pObj, "rb_ref_plan_inside", Real(7.0));
    shared_array_ = Array(2);
    RValue_SetReal(&shared_array_.pRefArray->pElements[0], 1.5);
    RValue_SetReal(&shared_array_.pRefArray->pElements[1], -1.5);
  }
  void TearDown() override {
    RValue_Free(&shared_struct_);
    RValue_Free(&shared_array_);
    RollbackStateTest::TearDown();
  }
  static std::string NameOf(char letter) { return "rb_ref_plan_" + std::string(1, letter); }

  // Sets the instance's members as the words say: "a=n b=r3 ...", each
  // letter's member set to
  //   n    a number              r<N>  a new array of N numbers
  //   x    a new array of a number, a string and a number
  //   q    a new array of a bool, an int32 and a number
  //   A    the shared array      t     the shared struct
  //   u    a new struct          I     the first instance made
  void SetMembers(CInstance* inst, const std::string& words, int seed) {
    std::istringstream in(words);
    std::string word;
    while (in >> word) {
      ASSERT_GE(word.size(), 3u) << word;
      ASSERT_EQ(word[1], '=') << word;
      RValue value;
      RValue_SetUndefined(&value);
      bool owned = true;
      switch (word[2]) {
        case 'n':
          value = Real(seed + 0.25);
          break;
        case 'r': {
          const int32_t n = std::stoi(word.substr(3));
          value = Array(n);
          for (int32_t k = 0; k < n; ++k) RValue_SetReal(&value.pRefArray->pElements[k], seed * 100 + k);
          break;
        }
        case 'x':
        case 'q': {
          value = Array(3);
          RValue* e = value.pRefArray->pElements;
          if (word[2] == 'x') {
            RValue_SetReal(&e[0], seed);
            RValue_SetString(&e[1], "element");
          } else {
            RValue_SetBool(&e[0], true);
            RValue_SetInt32(&e[1], seed);
          }
          RValue_SetReal(&e[2], -seed);
          break;
        }
        case 'A':
          value = shared_array_;
          owned = false;
          break;
        case 't':
          value = shared_struct_;
          owned = false;
          break;
        case 'u':
          value = Struct();
          SetVar(value.pObj, "rb_ref_plan_inside", Real(seed));
          break;
        case 'I':
          RValue_SetObject(&value, first_);
          owned = false;
          break;
        default:
          FAIL() << "no such kind: " << word;
      }
      SetVar(inst, NameOf(word[0]).c_str(), value);
      if (owned) RValue_Free(&value);
      ++seed;
    }
  }

  // The member block the section holds for the instance, its references
  // numbered on from `numbers` (the objects met before in the section).
  std::vector<uint8_t> BlockOf(CInstance* inst, std::map<const void*, int32_t>* numbers) const {
    Bytes b;
    int32_t count = 0;
    Bytes members;
    for (char letter = 'a'; letter <= 'h'; ++letter) {
      const RValue* value = Var(inst, NameOf(letter).c_str());
      if (value == nullptr) continue;
      ++count;
      members.Str(NameOf(letter).c_str());
      Value(members, inst, *value, numbers);
    }
    b.S32(count).Raw(members.b.data(), members.b.size());
    return b.b;
  }
  // A reference header: true when the object is new (its content follows).
  static bool Reference(Bytes& b, const void* object, std::map<const void*, int32_t>* numbers) {
    const auto [at, inserted] = numbers->emplace(object, static_cast<int32_t>(numbers->size()));
    b.U8(inserted ? 0 : 1).S32(at->second);
    return inserted;
  }
  void Value(Bytes& b, CInstance* root, const RValue& v, std::map<const void*, int32_t>* numbers) const {
    b.U32(v.kind);
    switch (v.kind & KIND_MASK) {
      case VALUE_REAL:
      case VALUE_BOOL:
        b.F64(v.val);
        break;
      case VALUE_INT32:
        b.S32(v.v32);
        break;
      case VALUE_STRING:
        b.Str(v.pRefString->text);
        break;
      case VALUE_ARRAY: {
        const RefArray* array = v.pRefArray;
        if (!Reference(b, array->pOwner, numbers)) break;
        b.S32(array->length);
        for (int32_t k = 0; k < array->length; ++k) Value(b, root, array->pElements[k], numbers);
        break;
      }
      case VALUE_OBJECT: {
        b.S32(0).S32(v.pObj->m_objectKind);
        if (v.pObj->m_objectKind == OBJECT_KIND_INSTANCE) {
          const auto* inst = static_cast<const CInstance*>(v.pObj);
          b.S32(inst == root ? -1 : inst->m_id).S32(inst->m_objectIndex);
          break;
        }
        if (!Reference(b, v.pObj, numbers)) break;
        const RValue* inside = Var(v.pObj, "rb_ref_plan_inside");
        b.S32(1).Str("rb_ref_plan_inside");
        Value(b, root, *inside, numbers);
        break;
      }
      default:
        ADD_FAILURE() << "no model of kind " << v.kind;
    }
  }

  RValue shared_struct_{};
  RValue shared_array_{};
  CInstance* first_ = nullptr;
};

struct Row {
  const char* what;
  std::vector<std::string> instances;
};

TEST_F(RollbackReferencePlanTest, EachBlockNumbersItsReferencesInOrderOfFirstAppearance) {
  const std::string mixed = "a=n b=r3 c=t d=n";
  const Row rows[] = {
      {"new arrays and the shared struct", {mixed, mixed, mixed}},
      {"the shared array twice in each", {"a=A b=A c=n", "a=A b=A c=n", "a=A b=A c=n"}},
      {"arrays of 0, 64, 65 and 70 numbers", {"a=r64 b=r65 c=r70 d=r0", "a=r64 b=r65 c=r70 d=r0"}},
      {"arrays with other elements", {"a=x b=q c=n", "a=x b=q c=n", "a=r2 b=x c=n", "a=x b=q c=n"}},
      {"structs of their own between the shared one", {"a=t b=u c=t", "a=t b=u c=t", "a=t b=u c=t"}},
      {"instances, the first its own", {"a=I b=n", "a=I b=n", "a=I b=n"}},
      {"arrays and structs in each other's places",
       {"a=r3 b=t c=A", "a=t b=r3 c=t", "a=n b=n c=n", "a=A b=A c=r1", "a=r3 b=t c=A"}},
      {"another key at a place after a new array",
       {"a=n b=r3 c=n d=n", "a=n b=r3 c=n e=n", "a=n b=r3 c=n d=n"}},
      {"another key at a place after the shared struct", {"a=t b=n c=u", "a=t b=n d=u", "a=t b=n c=u"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<CInstance*> made;
    for (size_t k = 0; k < row.instances.size(); ++k) {
      made.push_back(Make(0));
      if (k == 0) first_ = made.front();
      SetMembers(made.back(), row.instances[k], static_cast<int>(10 * k));
    }
    std::map<const void*, int32_t> numbers;
    std::vector<std::vector<uint8_t>> blocks;
    for (CInstance* inst : made) blocks.push_back(BlockOf(inst, &numbers));
    // The kept writer's first save of these instances, then the next one
    // (its first instance by the last one's layout too).
    for (int save = 0; save < 2; ++save) {
      SCOPED_TRACE(save);
      const std::vector<uint8_t> bytes = Save();
      size_t from = 0;
      for (size_t k = 0; k < blocks.size(); ++k) {
        const long at = Find(bytes, blocks[k], from);
        ASSERT_GE(at, 0) << "instance " << k;
        from = static_cast<size_t>(at) + blocks[k].size();
      }
      EXPECT_EQ(from, bytes.size());
    }
    EXPECT_EQ(Save(), FreshSave());
    TakeOut(made);
  }
}

}  // namespace
}  // namespace rollback_reference_plan_test
}  // namespace rollback_test
