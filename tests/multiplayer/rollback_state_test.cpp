// The rollback state's instance section: the bytes the writer gives for
// small rooms, and loading them back (matching, creating and destroying
// managed instances, shared structures, references).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>

#include "multiplayer/rollback_callbacks.h"
#include "multiplayer/rollback_state_support.h"
#include "value/array_owner.h"
#include "world/path_timeline_state.h"

namespace rollback_test {
namespace {

constexpr uint32_t kInstanceTag = 0x04000001u;
// Where the first record's fields start and how long the fixed part is.
constexpr size_t kFirstRecord = 4;
constexpr size_t kHeadBytes = 46 * 4;

// Where a record's member count lies (no path record).
constexpr size_t MembersAt(size_t record) { return record + kHeadBytes + 2 + 4; }

int32_t S32At(const std::vector<uint8_t>& b, size_t at) {
  int32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
float F32At(const std::vector<uint8_t>& b, size_t at) {
  float v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

using RollbackStateWriteTest = RollbackStateTest;

TEST_F(RollbackStateWriteTest, ARoomWithoutManagedInstancesIsACountOfZero) {
  Make(2);  // not managed
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  EXPECT_EQ(bytes, Bytes().S32(0).b);
  EXPECT_EQ(ids, std::vector<int32_t>{0});
}

TEST_F(RollbackStateWriteTest, AStructSharedByTwoInstancesIsWrittenOnceThenReferred) {
  CInstance* a = Make(0);
  CInstance* b = Make(0);
  const RValue shared = Struct();
  SetVar(a, "s", shared);
  SetVar(b, "s", shared);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{2, a->m_id, b->m_id}));
  const auto first = Bytes().Str("s").U32(6).S32(0).S32(0).U8(0).S32(0).S32(0).b;
  const auto second = Bytes().Str("s").U32(6).S32(0).S32(0).U8(1).S32(0).b;
  const long at = Find(bytes, first);
  ASSERT_GE(at, 0);
  EXPECT_GT(Find(bytes, second, static_cast<size_t>(at) + first.size()), at);
}

TEST_F(RollbackStateWriteTest, SelfHoldingStructsAndInstancesEndInReferences) {
  CInstance* a = Make(0);
  RValue loop = Struct();
  SetVar(loop.pObj, "me", loop);
  SetVar(a, "t", loop);
  RValue self;
  RValue_SetObject(&self, a);
  SetVar(a, "u", self);
  const std::vector<uint8_t> bytes = Save();
  // The struct: new with id 0, one member that refers back to id 0.
  EXPECT_GE(Find(bytes, Bytes().Str("t").U32(6).S32(0).S32(0).U8(0).S32(0).S32(1).Str("me").U32(6).S32(0).S32(0)
                            .U8(1).S32(0).b),
            0);
  // The instance itself: object kind 1, id -1, its object index.
  EXPECT_GE(Find(bytes, Bytes().Str("u").U32(6).S32(0).S32(1).S32(-1).S32(0).b), 0);
}

TEST_F(RollbackStateWriteTest, FieldsAndValueFormsHaveTheirBytes) {
  CInstance* a = Make(0);
  CInstance* unsaved = Make(2);
  a->bbox_left = 1;
  a->bbox_right = 2;
  a->bbox_top = 3;
  a->bbox_bottom = 4;
  RValue no_text;
  no_text.pRefString = nullptr;
  no_text.flags = 0;
  no_text.kind = VALUE_STRING;
  RValue no_array;
  no_array.pRefArray = nullptr;
  no_array.flags = 0;
  no_array.kind = VALUE_ARRAY;
  SetVar(a, "q", no_text);
  SetVar(a, "arr", no_array);
  SetVar(a, "gone", Ref(kInstanceTag, unsaved->m_id));
  const std::vector<uint8_t> bytes = Save();
  const size_t box = kFirstRecord + 112;
  EXPECT_EQ(F32At(bytes, box), 1.0f);
  EXPECT_EQ(F32At(bytes, box + 4), 2.0f);
  EXPECT_EQ(F32At(bytes, box + 8), 3.0f);
  EXPECT_EQ(F32At(bytes, box + 12), 4.0f);
  EXPECT_GE(Find(bytes, Bytes().Str("q").U32(1).U8(4).U8(0).b), 0);
  EXPECT_GE(Find(bytes, Bytes().Str("arr").U32(2).U8(3).S32(0).b), 0);
  // An instance that is not saved: the kind word of undefined and nothing else.
  const auto gone = Bytes().Str("gone").U32(5).b;
  const long at = Find(bytes, gone);
  ASSERT_GE(at, 0);
  EXPECT_TRUE(static_cast<size_t>(at) + gone.size() == bytes.size() || bytes[static_cast<size_t>(at) + gone.size()] != 0x0F);
  // The patched member count.
  EXPECT_EQ(S32At(bytes, MembersAt(kFirstRecord)), 3);
}

// An array's numbers go out many at a time; other elements break the run.
// Each case places strings among numbers and bools, at the start, the end
// and either side of where a long run is cut, and every element must have
// its own kind word and payload in order.
TEST_F(RollbackStateWriteTest, AnArraysElementsHaveTheirBytesWhereverOtherKindsBreakTheNumbers) {
  struct Case {
    int32_t length;
    std::vector<int32_t> strings;
  };
  const Case cases[] = {{1, {}},         {1, {0}},          {5, {0, 1, 2, 3, 4}}, {63, {62}},     {64, {}},
                        {64, {63}},      {65, {64}},        {65, {0, 64}},        {130, {63, 64}}, {130, {127, 128, 129}},
                        {200, {}},       {200, {1, 100, 199}}};
  CInstance* a = Make(0);
  for (const Case& c : cases) {
    const std::string name = "list_" + std::to_string(c.length) + "_" + std::to_string(c.strings.size());
    RValue list = Array(c.length);
    RefArray* array = list.pRefArray;
    Bytes expected;
    expected.S32(c.length);
    for (int32_t k = 0; k < c.length; ++k) {
      RValue* e = &array->pElements[k];
      if (std::find(c.strings.begin(), c.strings.end(), k) != c.strings.end()) {
        const std::string text = "s" + std::to_string(k);
        RValue_SetString(e, text.c_str());
        expected.U32(VALUE_STRING).Str(text.c_str());
      } else if (k % 7 == 3) {
        RValue_SetBool(e, true);
        expected.U32(VALUE_BOOL).F64(1.0);
      } else {
        RValue_SetReal(e, k + 0.5);
        expected.U32(VALUE_REAL).F64(k + 0.5);
      }
    }
    SetVar(a, name.c_str(), list);
    const std::vector<uint8_t> bytes = Save();
    EXPECT_GE(Find(bytes, expected.b), 0) << name;
  }
}

TEST_F(RollbackStateWriteTest, MembersGoInAscendingVariableIdOrder) {
  const int32_t low = Variable_SlotIdFromName("rb_order_first");
  const int32_t high = Variable_SlotIdFromName("rb_order_second");
  ASSERT_LT(low, high);
  CInstance* a = Make(0);
  SetVar(a, "rb_order_second", Real(2));
  SetVar(a, "rb_order_first", Real(1));
  const std::vector<uint8_t> bytes = Save();
  const long first = Find(bytes, Bytes().Str("rb_order_first").b);
  const long second = Find(bytes, Bytes().Str("rb_order_second").b);
  ASSERT_GE(first, 0);
  EXPECT_LT(first, second);
}

// Three names with ascending ids that lie at places 7, 1 and 2 of an
// eight-place map (the ids run on one by one from a name at place 7), so a
// map holding them lies out of order; empty when none is found.
std::vector<std::string> WrappingNames(const std::string& prefix) {
  std::vector<std::string> names;
  std::vector<int32_t> ids;
  for (int n = 0; n < 24; ++n) {
    names.push_back(prefix + std::to_string(n));
    ids.push_back(Variable_SlotIdFromName(names.back().c_str()));
  }
  for (size_t low = 0; low + 3 < ids.size(); ++low) {
    if ((SlotIdHash::Hash(ids[low]) & 7u) != 7u) continue;
    if (ids[low + 2] != ids[low] + 2 || ids[low + 3] != ids[low] + 3) return {};
    return {names[low], names[low + 2], names[low + 3]};
  }
  return {};
}

// A member map whose cells do not lie in ascending id order (ids that wrap
// round an eight-place map): wherever the walk meets the order broken,
// after numbers or at a struct, the block holds the members in ascending
// order and its objects are numbered in that order.
TEST_F(RollbackStateWriteTest, AMapOutOfOrderIsWrittenSortedWhereverItsOrderBreaks) {
  // Three names, low < mid < high, at places 7, 1 and 2 of the map: the walk
  // meets mid, high, then low.
  const std::vector<std::string> names = WrappingNames("rb_wrap_");
  ASSERT_EQ(names.size(), 3u);
  const size_t places[3] = {0, 1, 2};
  // Each member: 'n' a number, 's' the shared struct, 't' a struct of its own.
  const char* const cases[] = {"snn", "nns", "sns", "nnn", "ssn", "nts", "tss", "nss"};
  for (const char* kinds : cases) {
    SCOPED_TRACE(kinds);
    CInstance* a = Make(0);
    const RValue shared = Struct();
    for (int k = 0; k < 3; ++k) {
      const char* name = names[places[k]].c_str();
      if (kinds[k] == 'n') SetVar(a, name, Real(k + 1));
      if (kinds[k] == 's') SetVar(a, name, shared);
      if (kinds[k] == 't') SetVar(a, name, Struct());
    }
    std::vector<int32_t> walked;
    const CSlotMap* map = a->m_slotMap;
    ASSERT_NE(map, nullptr);
    for (uint32_t i = 0; i < map->SlotCount(); ++i) {
      if (map->IsUsedAt(i)) walked.push_back(map->KeyAt(i));
    }
    ASSERT_FALSE(std::is_sorted(walked.begin(), walked.end())) << "the map must lie out of order";
    Bytes block;
    block.S32(3);
    int32_t next_id = 0;
    int32_t shared_id = -1;
    for (int k = 0; k < 3; ++k) {
      block.Str(names[places[k]].c_str());
      if (kinds[k] == 'n') {
        block.U32(VALUE_REAL).F64(k + 1);
      } else if (kinds[k] == 's' && shared_id >= 0) {
        block.U32(VALUE_OBJECT).S32(0).S32(0).U8(1).S32(shared_id);
      } else {
        if (kinds[k] == 's') shared_id = next_id;
        block.U32(VALUE_OBJECT).S32(0).S32(0).U8(0).S32(next_id++).S32(0);
      }
    }
    const std::vector<uint8_t> bytes = Save();
    const size_t members = MembersAt(kFirstRecord);
    ASSERT_EQ(bytes.size(), members + block.b.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(members), bytes.end()), block.b);
    a->m_instanceFlags |= INSTANCE_FLAG_DEAD;
    ++Room_DeadInstanceCount;
    Room_RemoveDeadInstances(true);
  }
}

// Instances one after another whose maps hold the same keys in the same
// places as the one before, or not: a key more or fewer, another key (at
// the first place, the last, after a member that is no plain value), the
// keys set in another order, a map out of order, a member without a value,
// the local player's flag, names of one, fifteen and more bytes, a map
// grown larger, values of other kinds or text forms at the same keys. Each
// record holds the bytes its instance gives saved alone.
TEST_F(RollbackStateWriteTest, EachRecordIsAsItsInstanceSavedAloneWhateverMapCameBefore) {
  // Three names at places 7, 1 and 2 of an eight-place map: set together
  // they make a map out of order.
  const std::vector<std::string> wrap = WrappingNames("rb_plan_wrap_");
  ASSERT_EQ(wrap.size(), 3u);
  const std::string wrapped = wrap[0] + " " + wrap[1] + " " + wrap[2];
  // The letters a to n: names whose ids run on one by one from place 0 of
  // an eight-, sixteen- or 32-place map (they lie in ascending order there,
  // each at its own place); x lies where c does.
  std::vector<int32_t> run;
  for (int n = 0; n < 80; ++n) run.push_back(Variable_SlotIdFromName(("rb_plan_" + std::to_string(n)).c_str()));
  size_t base = 0;
  while (base < 32 && ((static_cast<uint32_t>(run[base]) + 1u) & 31u) != 0) ++base;
  ASSERT_LT(base, 32u);
  for (size_t k = base; k < base + 40; ++k) ASSERT_EQ(run[k], run[base] + static_cast<int32_t>(k - base));
  // L: a name longer than 15 bytes, at place 20 of a 32-place map (4 of
  // an eight-place one), its id above the letters'.
  std::string long_name;
  for (int n = 0; n < 40 && long_name.empty(); ++n) {
    const std::string name = "rb_plan_a_longer_name_" + std::to_string(n);
    if (((static_cast<uint32_t>(Variable_SlotIdFromName(name.c_str())) + 1u) & 31u) == 20u) long_name = name;
  }
  ASSERT_FALSE(long_name.empty());
  // F: a name of 15 bytes at place 21 (5 of eight), O: one of a byte at
  // place 22 (6 of eight), their ids above L's and in that order.
  const auto name_at = [](const std::vector<std::string>& candidates, uint32_t place) {
    for (const std::string& name : candidates) {
      if (((static_cast<uint32_t>(Variable_SlotIdFromName(name.c_str())) + 1u) & 31u) == place) return name;
    }
    return std::string();
  };
  std::vector<std::string> fifteen, one;
  for (int n = 100; n < 140; ++n) fifteen.push_back("rb_plan_fift" + std::to_string(n));
  for (char c = 'A'; c <= 'Z'; ++c) one.push_back(std::string(1, c));
  const std::string fifteen_name = name_at(fifteen, 21);
  ASSERT_EQ(fifteen_name.size(), 15u);
  const std::string one_name = name_at(one, 22);
  ASSERT_EQ(one_name.size(), 1u);
  const auto letter = [&](const std::string& word) -> std::string {
    if (word.size() != 1) return word;
    if (word[0] == 'L') return long_name;
    if (word[0] == 'F') return fifteen_name;
    if (word[0] == 'O') return one_name;
    // x lies where c does, y where a does (ids above the letters').
    const size_t at = word[0] == 'x'   ? base + 2 + 32
                      : word[0] == 'y' ? base + 32
                                       : base + static_cast<size_t>(word[0] - 'a');
    return "rb_plan_" + std::to_string(at);
  };
  // Each instance's members in the order they are set; "-x" leaves x
  // without a value, "$x" holds a string; the other marks are other kinds
  // and text forms (see below).
  struct Case {
    const char* what;
    std::vector<std::string> instances;
  };
  const std::string many = "a b c d e f g h i j k l m n";
  const Case cases[] = {
      {"the same keys", {"a b c", "a b c", "a b c"}},
      {"a key more", {"a b", "a b c", "a b"}},
      {"a key fewer", {"a b c", "a b", "a b c"}},
      {"another key", {"a b c", "a b d", "a b c"}},
      {"another key at the same place", {"a b c", "a b x", "a b c"}},
      {"the same keys at other places", {"a c x", "a x c", "a c x"}},
      {"another order of setting", {"a b c d e", "e d c b a", "c a e b d"}},
      {"strings and numbers", {"a $b c", "$a b $c", "a $b c"}},
      {"a long name", {"a b L", "a b $L", "a b L"}},
      {"a member without a value", {"a b c", "a -b c", "a b c"}},
      {"the local player's flag", {"a player_local b", "a player_local b", "a b player_local"}},
      {"out of order among in order", {"a b", wrapped, "a b", wrapped, wrapped}},
      {"a larger map", {many, "a b", many, many}},
      {"other kinds at the same keys", {"a b c", "?a #b %c", "~a ^b !c", "a b c", "?a #b %c"}},
      {"other kinds from the first", {"?a #b %c", "?a #b %c", "a b c", "~a ^b $c"}},
      {"texts of every form", {"$a $b $c", "&a !b *c", "$a $b $c", "*a &b !c", "a b c"}},
      {"names of one and fifteen bytes", {"a L F O", "$a $L $F $O", "?a #L %F ^O", "a L F O"}},
      {"a reference among the keys", {"a @b c", "a @b c", "?a @b $c"}},
      {"another key after a reference", {"a @b c", "a @b x", "a @b c", "a @b x"}},
      {"another key at the first place", {"a b @c", "y b @c", "a b @c"}},
      // Numbers, bools and int64s in a row go out as one run of bytes: one
      // whose kind word is another (also of 8 bytes), of another payload
      // size, or without a value, at the first, a middle or the last place
      // of the run, or another key inside it, ends it there.
      {"a run with another kind at each place", {"a b c d e", "?a b c d e", "a b ?c d e", "a b c d ?e", "a b c d e"}},
      {"a run with other payload sizes", {"a b c d e", "#a b c d e", "a b ^c d e", "a b c d ~e", "a b c d e"}},
      {"a run with members without a value", {"a b c d e", "-a b c d e", "a b -c d e", "a b c d -e", "a b c d e"}},
      {"runs of bools and int64s", {"?a ?b %c %d", "?a ?b %c %d", "%a %b ?c ?d", "%a %b ?c ?d", "a b c d"}},
      {"runs between strings and a long name", {"a $b c d L e f", "a $b c d L e f", "a b $c d L $e f"}},
      {"another key inside a run", {"a b c d e", "a b x d e", "a b c d e", "a b x d e"}},
      {"a run after a reference", {"@a b c d", "@a b c d", "@a b x d", "@a b c d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CInstance*> made;
    for (size_t k = 0; k < c.instances.size(); ++k) {
      CInstance* inst = Make(0);
      made.push_back(inst);
      std::istringstream words(c.instances[k]);
      std::string word;
      double number = 1.0 + 10.0 * static_cast<double>(k);
      while (words >> word) {
        const char mark = word.size() > 1 && std::strchr("-$*&!?#%~^@", word[0]) != nullptr ? word[0] : ' ';
        const std::string name = letter(mark != ' ' ? word.substr(1) : word);
        RValue value;
        RValue_SetUndefined(&value);
        const std::string text = "text " + std::to_string(number);
        switch (mark) {
          case '$':  // a string
            RValue_SetString(&value, text.c_str());
            break;
          case '*':  // a string longer than 16 bytes
            RValue_SetString(&value, (text + " and more words after it").c_str());
            break;
          case '&': {  // a string with a zero inside its length
            RefString* record = RefString_New(("ab" + text).c_str());
            ASSERT_NE(record, nullptr);
            record->text[2] = 0;
            value.pRefString = record;
            value.flags = 0;
            value.kind = VALUE_STRING;
            break;
          }
          case '!':  // a string without text
            value.pRefString = nullptr;
            value.flags = 0;
            value.kind = VALUE_STRING;
            break;
          case '?':
            RValue_SetBool(&value, static_cast<int64_t>(number) % 2 == 0);
            break;
          case '#':
            RValue_SetInt32(&value, static_cast<int32_t>(number));
            break;
          case '%':
            RValue_SetInt64(&value, static_cast<int64_t>(number) << 40);
            break;
          case '~':
            break;
          case '^':
            RValue_SetNull(&value);
            break;
          case '@':  // a reference that is no instance's
            value = Ref(0x01000001u, static_cast<int32_t>(number));
            break;
          default:  // a number, or '-': a member without a value
            value = Real(number);
            break;
        }
        SetVar(inst, name.c_str(), value);
        if (mark == '&') {
          RefString_Release(value.pRefString);
        } else if (mark != '!') {
          RValue_Free(&value);
        }
        if (mark == '-') RValue_SetUnset(Var(inst, name.c_str()));
        number += 1.0;
      }
    }
    // Each instance alone: the others deactivated.
    Bytes expected;
    expected.S32(static_cast<int32_t>(made.size()));
    for (CInstance* alone : made) {
      for (CInstance* other : made) {
        if (other != alone) other->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
      }
      const std::vector<uint8_t> record = FreshSave();
      ASSERT_EQ(S32At(record, 0), 1);
      expected.Raw(record.data() + 4, record.size() - 4);
      for (CInstance* other : made) other->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_DEACTIVATED);
    }
    EXPECT_EQ(Save(), expected.b);
    for (CInstance* inst : made) {
      inst->m_instanceFlags |= INSTANCE_FLAG_DEAD;
      ++Room_DeadInstanceCount;
    }
    Room_RemoveDeadInstances(true);
  }
}

// Up to `count` names of the prefix whose ids are made one after another, the
// first taking place 0 of a 16-place map (so that they lie there in ascending
// order): the names made before the first such id are passed over.
std::vector<std::string> NamesFromPlaceZero(const std::string& prefix, size_t count) {
  std::vector<std::string> names;
  for (int n = 0; n < 40 && names.size() < count; ++n) {
    const std::string name = prefix + std::to_string(n);
    const int32_t id = Variable_SlotIdFromName(name.c_str());
    if (names.empty() && ((static_cast<uint32_t>(id) + 1u) & 15u) != 0) continue;
    names.push_back(name);
  }
  return names;
}

// Instances with the same keys in the same places, each holding a number,
// a struct they share, an array of its own, an array they share, an empty
// array cell, an empty object cell and an instance: every instance's
// member block has its bytes, objects numbered in order of first meeting,
// the shared ones referred to after.
TEST_F(RollbackStateWriteTest, ObjectsAndArraysOfInstancesLaidOutAlikeHaveTheirBytes) {
  // Seven names whose ids run on one by one from place 0 of a 16-place map
  // (they lie there in ascending order).
  const std::vector<std::string> names = NamesFromPlaceZero("rb_kinds_", 7);
  ASSERT_EQ(names.size(), 7u);
  for (size_t k = 1; k < names.size(); ++k) {
    ASSERT_EQ(Variable_SlotIdFromName(names[k].c_str()), Variable_SlotIdFromName(names[0].c_str()) + static_cast<int32_t>(k));
  }
  constexpr int kCount = 4;
  const RValue shared_struct = Struct();
  const RValue shared_array = Array(1);
  RValue_SetReal(shared_array.pRefArray->pElements, 0.5);
  std::vector<CInstance*> made;
  for (int k = 0; k < kCount; ++k) made.push_back(Make(0));
  for (int k = 0; k < kCount; ++k) {
    CInstance* inst = made[static_cast<size_t>(k)];
    SetVar(inst, names[0].c_str(), Real(k));
    SetVar(inst, names[1].c_str(), shared_struct);
    RValue own = Array(2);
    RValue_SetReal(own.pRefArray->pElements, k);
    RValue_SetBool(own.pRefArray->pElements + 1, true);
    SetVar(inst, names[2].c_str(), own);
    SetVar(inst, names[3].c_str(), shared_array);
    RValue no_array;
    no_array.pRefArray = nullptr;
    no_array.flags = 0;
    no_array.kind = VALUE_ARRAY;
    SetVar(inst, names[4].c_str(), no_array);
    RValue no_object;
    no_object.pObj = nullptr;
    no_object.flags = 0;
    no_object.kind = VALUE_OBJECT;
    SetVar(inst, names[5].c_str(), no_object);
    // The first instance: itself; the others: the first.
    RValue first;
    RValue_SetObject(&first, made[0]);
    SetVar(inst, names[6].c_str(), first);
  }
  const std::vector<uint8_t> bytes = Save();
  int32_t next_id = 0;
  int32_t struct_id = -1;
  int32_t array_id = -1;
  size_t from = 0;
  for (int k = 0; k < kCount; ++k) {
    SCOPED_TRACE(k);
    Bytes block;
    block.S32(7);
    block.Str(names[0].c_str()).U32(VALUE_REAL).F64(k);
    block.Str(names[1].c_str()).U32(VALUE_OBJECT).S32(0).S32(0);
    if (struct_id < 0) {
      struct_id = next_id++;
      block.U8(0).S32(struct_id).S32(0);
    } else {
      block.U8(1).S32(struct_id);
    }
    block.Str(names[2].c_str()).U32(VALUE_ARRAY).U8(0).S32(next_id++).S32(2);
    block.U32(VALUE_REAL).F64(k).U32(VALUE_BOOL).F64(1.0);
    block.Str(names[3].c_str()).U32(VALUE_ARRAY);
    if (array_id < 0) {
      array_id = next_id++;
      block.U8(0).S32(array_id).S32(1).U32(VALUE_REAL).F64(0.5);
    } else {
      block.U8(1).S32(array_id);
    }
    block.Str(names[4].c_str()).U32(VALUE_ARRAY).U8(3).S32(0);
    block.Str(names[5].c_str()).U32(VALUE_OBJECT).S32(1);
    block.Str(names[6].c_str()).U32(VALUE_OBJECT).S32(0).S32(1).S32(k == 0 ? -1 : made[0]->m_id).S32(0);
    const long at = Find(bytes, block.b, from);
    ASSERT_GE(at, 0);
    from = static_cast<size_t>(at) + block.b.size();
  }
  EXPECT_EQ(from, bytes.size());
}

// Each word of an instance's head, the mouse-over and the last frame, set
// to a value of its own, lies at its place, with a path record after the
// head or without one.
TEST_F(RollbackStateWriteTest, EachFieldOfTheHeadLiesAtItsPlace) {
  struct Field {
    const char* what;
    size_t at;  // bytes from the record's start
    void (*set)(CInstance*, float);
    bool whole;  // a 4-byte integer (else a float)
  };
  using H = RollbackInstanceHead;
  // clang-format off
  const Field fields[] = {
      {"sprite", offsetof(H, sprite), [](CInstance* i, float v) { i->sprite_index = static_cast<int32_t>(v); }, true},
      {"seq_pos", offsetof(H, seq_pos), [](CInstance* i, float v) { i->m_sequenceHeadPosition = v; }, false},
      {"seq_last", offsetof(H, seq_last), [](CInstance* i, float v) { i->m_sequenceHeadPositionPrevious = v; }, false},
      {"seq_dir", offsetof(H, seq_dir), [](CInstance* i, float v) { i->m_imageSpeedMultiplier = v; }, false},
      {"image_index", offsetof(H, image_index), [](CInstance* i, float v) { i->image_index = v; }, false},
      {"image_speed", offsetof(H, image_speed), [](CInstance* i, float v) { i->image_speed = v; }, false},
      {"xscale", offsetof(H, xscale), [](CInstance* i, float v) { i->image_xscale = v; }, false},
      {"yscale", offsetof(H, yscale), [](CInstance* i, float v) { i->image_yscale = v; }, false},
      {"angle", offsetof(H, angle), [](CInstance* i, float v) { i->image_angle = v; }, false},
      {"alpha", offsetof(H, alpha), [](CInstance* i, float v) { i->image_alpha = v; }, false},
      {"blend", offsetof(H, blend), [](CInstance* i, float v) { i->image_blend = static_cast<uint32_t>(v); }, true},
      {"mask", offsetof(H, mask), [](CInstance* i, float v) { i->mask_index = static_cast<int32_t>(v); }, true},
      {"depth", offsetof(H, depth), [](CInstance* i, float v) { i->depth = v; }, false},
      {"x", offsetof(H, x), [](CInstance* i, float v) { i->x = v; }, false},
      {"y", offsetof(H, y), [](CInstance* i, float v) { i->y = v; }, false},
      {"xstart", offsetof(H, xstart), [](CInstance* i, float v) { i->xstart = v; }, false},
      {"ystart", offsetof(H, ystart), [](CInstance* i, float v) { i->ystart = v; }, false},
      {"xprev", offsetof(H, xprev), [](CInstance* i, float v) { i->xprevious = v; }, false},
      {"yprev", offsetof(H, yprev), [](CInstance* i, float v) { i->yprevious = v; }, false},
      {"direction", offsetof(H, direction), [](CInstance* i, float v) { i->direction = v; }, false},
      {"speed", offsetof(H, speed), [](CInstance* i, float v) { i->speed = v; }, false},
      {"friction", offsetof(H, friction), [](CInstance* i, float v) { i->friction = v; }, false},
      {"gravdir", offsetof(H, gravdir), [](CInstance* i, float v) { i->gravity_direction = v; }, false},
      {"gravity", offsetof(H, gravity), [](CInstance* i, float v) { i->gravity = v; }, false},
      {"hspeed", offsetof(H, hspeed), [](CInstance* i, float v) { i->hspeed = v; }, false},
      {"vspeed", offsetof(H, vspeed), [](CInstance* i, float v) { i->vspeed = v; }, false},
      {"left", offsetof(H, left), [](CInstance* i, float v) { i->bbox_left = v; }, false},
      {"right", offsetof(H, right), [](CInstance* i, float v) { i->bbox_right = v; }, false},
      {"top", offsetof(H, top), [](CInstance* i, float v) { i->bbox_top = v; }, false},
      {"bottom", offsetof(H, bottom), [](CInstance* i, float v) { i->bbox_bottom = v; }, false},
      {"alarm 0", offsetof(H, alarms), [](CInstance* i, float v) { i->alarm[0] = static_cast<int32_t>(v); }, true},
      {"alarm 5", offsetof(H, alarms) + 20, [](CInstance* i, float v) { i->alarm[5] = static_cast<int32_t>(v); }, true},
      {"alarm 11", offsetof(H, alarms) + 44, [](CInstance* i, float v) { i->alarm[11] = static_cast<int32_t>(v); }, true},
  };
  // clang-format on
  for (const bool path : {false, true}) {
    SCOPED_TRACE(path ? "with a path record" : "without a path record");
    // Two instances: the second's record follows the first's.
    std::vector<CInstance*> made = {Make(0), Make(0)};
    for (size_t n = 0; n < made.size(); ++n) {
      CInstance* inst = made[n];
      if (path) inst->PathTimeline()->pathPosition = 0.25f;
      for (size_t f = 0; f < std::size(fields); ++f) fields[f].set(inst, static_cast<float>(100 * n + f + 1));
      inst->m_mouseOver = static_cast<uint16_t>(7 + n);
      inst->m_lastFrameCount = 3.5f + static_cast<float>(n);
      SetVar(inst, "rb_head_member", Real(static_cast<double>(n)));
    }
    const std::vector<uint8_t> bytes = Save();
    ASSERT_EQ(S32At(bytes, 0), 2);
    const size_t path_bytes = path ? 13 * 4 : 0;
    const size_t member = Bytes().S32(1).Str("rb_head_member").U32(VALUE_REAL).F64(0).b.size();
    const size_t record_bytes = kHeadBytes + path_bytes + 2 + 4 + member;
    ASSERT_EQ(bytes.size(), kFirstRecord + 2 * record_bytes);
    for (size_t n = 0; n < made.size(); ++n) {
      const size_t record = kFirstRecord + n * record_bytes;
      for (size_t f = 0; f < std::size(fields); ++f) {
        const float v = static_cast<float>(100 * n + f + 1);
        if (fields[f].whole) {
          EXPECT_EQ(S32At(bytes, record + fields[f].at), static_cast<int32_t>(v)) << fields[f].what;
        } else {
          EXPECT_EQ(F32At(bytes, record + fields[f].at), v) << fields[f].what;
        }
      }
      EXPECT_EQ(S32At(bytes, record + offsetof(H, has_path)), path ? 1 : 0);
      if (path) {
        EXPECT_EQ(F32At(bytes, record + kHeadBytes + 4), 0.25f);
      }
      const size_t trail = record + kHeadBytes + path_bytes;
      int16_t mouse_over = 0;
      std::memcpy(&mouse_over, bytes.data() + trail, 2);
      EXPECT_EQ(mouse_over, static_cast<int16_t>(7 + n));
      EXPECT_EQ(F32At(bytes, trail + 2), 3.5f + static_cast<float>(n));
      EXPECT_EQ(S32At(bytes, trail + 6), 1);
      EXPECT_EQ(Find(bytes, Bytes().Str("rb_head_member").U32(VALUE_REAL).F64(static_cast<double>(n)).b, trail + 10),
                static_cast<long>(trail + 10));
    }
    for (CInstance* inst : made) {
      inst->m_instanceFlags |= INSTANCE_FLAG_DEAD;
      ++Room_DeadInstanceCount;
    }
    Room_RemoveDeadInstances(true);
  }
}

TEST_F(RollbackStateWriteTest, AssetAndBufferRefsKeepTheirTags) {
  CInstance* a = Make(0);
  constexpr uint32_t kSpriteTag = 0x01000001u;
  constexpr uint32_t kBufferTag = 0x08000001u;
  SetVar(a, "spr", Ref(kSpriteTag, 3));
  SetVar(a, "buf", Ref(kBufferTag, 0));
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  EXPECT_GE(Find(bytes, Bytes().Str("spr").U32(15).S32(3).U32(kSpriteTag).b), 0);
  // Index 0 is no instance position: the tag keeps it a buffer.
  EXPECT_GE(Find(bytes, Bytes().Str("buf").U32(15).S32(0).U32(kBufferTag).b), 0);
  SetVar(a, "spr", Real(0));
  SetVar(a, "buf", Real(0));
  ASSERT_TRUE(Load(bytes, ids));
  EXPECT_EQ(RValue_RefTag(Var(a, "spr")), kSpriteTag);
  EXPECT_EQ(RValue_RefIndex(Var(a, "spr")), 3);
  EXPECT_EQ(RValue_RefTag(Var(a, "buf")), kBufferTag);
  EXPECT_EQ(RValue_RefIndex(Var(a, "buf")), 0);
}

TEST_F(RollbackStateWriteTest, APlayerObjectsLocalFlagStaysOutOfTheState) {
  CInstance* a = Make(0);
  SetVar(a, "player_id", Real(1));
  RValue local;
  RValue_SetBool(&local, true);
  SetVar(a, "player_local", local);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  EXPECT_EQ(Find(bytes, Bytes().Str("player_local").b), -1);
  EXPECT_GE(Find(bytes, Bytes().Str("player_id").b), 0);
  // A player object made again by a load gets it from its player_id.
  a->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  ++Room_DeadInstanceCount;
  Room_RemoveDeadInstances(true);
  Rollback_State().local_player = 1;
  ASSERT_TRUE(Load(bytes, ids));
  CInstance* made = room_.m_Active.m_pFirst;
  ASSERT_NE(made, nullptr);
  ASSERT_NE(Var(made, "player_local"), nullptr);
  EXPECT_EQ(Var(made, "player_local")->val, 1.0);
}

// More structures and instances than a small lookup table holds: each
// structure is written once and referred to after, and each instance
// reference goes through its instance's position, both ways.
TEST_F(RollbackStateWriteTest, ManySharedStructsAndInstanceRefsKeepTheirIdentity) {
  constexpr int32_t kCount = 300;
  CInstance* a = Make(0);
  CInstance* b = Make(0);
  std::vector<CInstance*> others;
  for (int32_t k = 0; k < kCount; ++k) {
    others.push_back(Make(1));
    const RValue s = Struct();
    SetVar(a, ("s" + std::to_string(k)).c_str(), s);
    SetVar(b, ("t" + std::to_string(k)).c_str(), s);
    SetVar(a, ("r" + std::to_string(k)).c_str(), Ref(kInstanceTag, others.back()->m_id));
  }
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  for (int32_t k = 0; k < kCount; ++k) {
    SetVar(a, ("s" + std::to_string(k)).c_str(), Real(0));
    SetVar(b, ("t" + std::to_string(k)).c_str(), Real(0));
    SetVar(a, ("r" + std::to_string(k)).c_str(), Real(0));
  }
  ASSERT_TRUE(Load(bytes, ids));
  std::vector<CScriptObject*> seen;
  for (int32_t k = 0; k < kCount; ++k) {
    const RValue* s = Var(a, ("s" + std::to_string(k)).c_str());
    const RValue* t = Var(b, ("t" + std::to_string(k)).c_str());
    ASSERT_EQ(s->kind & KIND_MASK, VALUE_OBJECT) << k;
    ASSERT_EQ(t->kind & KIND_MASK, VALUE_OBJECT) << k;
    EXPECT_EQ(s->pObj, t->pObj) << k;
    seen.push_back(s->pObj);
    const RValue* r = Var(a, ("r" + std::to_string(k)).c_str());
    ASSERT_EQ(r->kind & KIND_MASK, VALUE_REF) << k;
    EXPECT_EQ(RValue_RefIndex(r), others[static_cast<size_t>(k)]->m_id) << k;
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

// A save into storage that held a state before (the session hands its
// blocks back) holds exactly the bytes of a save into fresh storage.
TEST_F(RollbackStateWriteTest, ASaveIntoUsedStorageHoldsOnlyItsOwnBytes) {
  CInstance* a = Make(0);
  SetVar(a, "n", Real(1));
  RValue text;
  RValue_SetUndefined(&text);
  RValue_SetString(&text, "some text");
  SetVar(a, "text", text);
  RValue_Free(&text);
  std::vector<int32_t> ids;
  std::vector<uint8_t> fresh;
  ASSERT_TRUE(Rollback_SaveState(&fresh, &ids));
  for (const size_t before : {size_t{3}, fresh.size(), fresh.size() * 3}) {
    std::vector<uint8_t> used(before, 0xAB);
    ASSERT_TRUE(Rollback_SaveState(&used, &ids));
    EXPECT_EQ(used, fresh) << before;
  }
  // Storage with room but fewer bytes (the writer grows inside the room
  // before it takes a larger block), from none to more than the state.
  for (const size_t room : {size_t{1}, fresh.size() - 1, fresh.size(), fresh.size() + 1, fresh.size() * 4}) {
    for (const size_t held : {size_t{0}, room / 2}) {
      std::vector<uint8_t> used(room, 0xCD);
      used.resize(held);
      ASSERT_TRUE(Rollback_SaveState(&used, &ids));
      EXPECT_EQ(used, fresh) << room << " " << held;
    }
  }
}

// A listed string member of every length from 1 to 20 bytes, with a zero
// inside at the first byte, the last of the first word, the first of the
// second, the one before its end or nowhere: its text goes out up to its
// first zero, as the record's length cannot tell.
TEST_F(RollbackStateWriteTest, ListedTextsOfEveryLengthAndZeroPlaceHaveTheirBytes) {
  // Two names whose ids run on one by one from place 0 of a 16-place map.
  const std::vector<std::string> names = NamesFromPlaceZero("rb_texts_", 2);
  ASSERT_EQ(names.size(), 2u);
  ASSERT_EQ(Variable_SlotIdFromName(names[1].c_str()), Variable_SlotIdFromName(names[0].c_str()) + 1);
  struct Text {
    int32_t length;
    int32_t zero_at;  // -1: none
  };
  std::vector<Text> texts = {{11, -1}};  // the first instance records the list
  for (int32_t length = 1; length <= 20; ++length) {
    for (const int32_t zero_at : {-1, 0, 7, 8, length - 1}) {
      if (zero_at < length) texts.push_back({length, zero_at});
    }
  }
  std::vector<std::string> expected_texts;
  for (size_t k = 0; k < texts.size(); ++k) {
    CInstance* inst = Make(0);
    SetVar(inst, names[0].c_str(), Real(static_cast<double>(k)));
    std::string text;
    for (int32_t c = 0; c < texts[k].length; ++c) text.push_back(static_cast<char>('a' + (c + k) % 26));
    RefString* record = RefString_New(text.c_str());
    ASSERT_NE(record, nullptr);
    if (texts[k].zero_at >= 0) {
      record->text[texts[k].zero_at] = 0;
      text.resize(static_cast<size_t>(texts[k].zero_at));
    }
    expected_texts.push_back(text);
    RValue value;
    value.pRefString = record;
    value.flags = 0;
    value.kind = VALUE_STRING;
    SetVar(inst, names[1].c_str(), value);
    RefString_Release(record);
  }
  const std::vector<uint8_t> bytes = Save();
  size_t from = 0;
  for (size_t k = 0; k < texts.size(); ++k) {
    SCOPED_TRACE(::testing::Message() << "length " << texts[k].length << " zero at " << texts[k].zero_at);
    Bytes block;
    block.S32(2);
    block.Str(names[0].c_str()).U32(VALUE_REAL).F64(static_cast<double>(k));
    block.Str(names[1].c_str()).U32(VALUE_STRING).Str(expected_texts[k].c_str());
    const long at = Find(bytes, block.b, from);
    ASSERT_EQ(at, static_cast<long>(MembersAt(from == 0 ? kFirstRecord : from)));
    from = static_cast<size_t>(at) + block.b.size();
  }
  EXPECT_EQ(from, bytes.size());
}

// An instance reference goes out as its instance's place in the list
// wherever it is met: in the first instance or a later one, to an instance
// before or after it, inside a struct or an array, after a reference to an
// instance that is not saved (the first one met). A value written without
// a list keeps the id.
TEST_F(RollbackStateWriteTest, InstanceReferencesTakeTheirPlacesWhereverTheyAreMet) {
  struct Case {
    const char* what;
    // {from, to} pairs: instance indexes, 3 the unsaved one.
    std::vector<std::pair<int, int>> refs;
    bool nested;
  };
  const Case cases[] = {
      {"from the first to the last", {{0, 2}}, false},
      {"from the last to the first", {{2, 0}}, false},
      {"from each to itself", {{0, 0}, {1, 1}, {2, 2}}, false},
      {"first the unsaved one, then a saved one", {{0, 3}, {1, 2}}, false},
      {"inside a struct and an array", {{1, 2}, {2, 0}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CInstance*> made = {Make(0), Make(0), Make(0), Make(2)};
    int serial = 0;
    for (const auto& [from, to] : c.refs) {
      const std::string name = "rb_ref_" + std::to_string(serial++);
      const RValue ref = Ref(kInstanceTag, made[static_cast<size_t>(to)]->m_id);
      CInstance* holder = made[static_cast<size_t>(from)];
      if (c.nested) {
        RValue holder_struct = Struct();
        SetVar(holder_struct.pObj, name.c_str(), ref);
        SetVar(holder, (name + "_s").c_str(), holder_struct);
        RValue list = Array(1);
        list.pRefArray->pElements[0] = ref;
        SetVar(holder, (name + "_a").c_str(), list);
      } else {
        SetVar(holder, name.c_str(), ref);
      }
    }
    const std::vector<uint8_t> bytes = Save();
    serial = 0;
    for (const auto& [from, to] : c.refs) {
      const std::string name = "rb_ref_" + std::to_string(serial++);
      Bytes ref;
      if (to == 3) {
        ref.Str(name.c_str()).U32(VALUE_UNDEFINED);
      } else {
        ref.Str(name.c_str()).U32(VALUE_REF).S32(to).U32(kInstanceTag);
      }
      EXPECT_GE(Find(bytes, ref.b), 0) << name;
      if (c.nested) {
        const long at = Find(bytes, Bytes().Str((name + "_a").c_str()).b);
        ASSERT_GE(at, 0);
        // The array's one element: its reference after the header and count.
        Bytes tail;
        tail.S32(1).U32(VALUE_REF).S32(to).U32(kInstanceTag);
        EXPECT_GE(Find(bytes, tail.b, static_cast<size_t>(at)), 0) << name;
      }
    }
    for (CInstance* inst : made) {
      inst->m_instanceFlags |= INSTANCE_FLAG_DEAD;
      ++Room_DeadInstanceCount;
    }
    Room_RemoveDeadInstances(true);
  }
  CInstance* a = Make(0);
  const RValue ref = Ref(kInstanceTag, a->m_id + 1000);
  RollbackWriter w;
  ASSERT_TRUE(Rollback_WriteLooseValue(w, &ref));
  EXPECT_EQ(w.Data(), Bytes().U32(VALUE_REF).S32(a->m_id + 1000).U32(kInstanceTag).b);
}

// Keys met again give the value they were first given, whatever the table
// held before and however many keys share a first place: across the sizes
// where the table grows, with keys one apart, 16 apart (object addresses)
// and 4096 apart.
TEST(RollbackKeyTableTest, KeysMetAgainGiveTheirFirstValueAcrossGrowth) {
  for (const uint64_t stride : {uint64_t{1}, uint64_t{16}, uint64_t{4096}}) {
    for (const int32_t count : {1, 31, 32, 33, 64, 65, 500}) {
      SCOPED_TRACE(::testing::Message() << "stride " << stride << " count " << count);
      RollbackKeyTable table;
      const uint64_t base = 0x7f0000001000ull;
      for (int32_t k = 0; k < count; ++k) {
        const auto [value, added] = table.Emplace(base + stride * static_cast<uint64_t>(k), k);
        ASSERT_TRUE(added) << k;
        ASSERT_EQ(*value, k);
      }
      for (int32_t k = 0; k < count; ++k) {
        const auto [value, added] = table.Emplace(base + stride * static_cast<uint64_t>(k), -1);
        ASSERT_FALSE(added) << k;
        ASSERT_EQ(*value, k);
        ASSERT_EQ(*table.Find(base + stride * static_cast<uint64_t>(k)), k);
      }
      EXPECT_EQ(table.Find(base - stride), nullptr);
      EXPECT_EQ(table.Find(base + stride * static_cast<uint64_t>(count)), nullptr);
    }
  }
}

// A table's block goes to the next table emptied: nothing of the earlier
// keys is found there, and it takes keys past its first size.
TEST(RollbackKeyTableTest, ATableTakingAnEarlierBlockStartsEmpty) {
  {
    RollbackKeyTable first;
    for (uint64_t k = 1; k <= 300; ++k) first.Emplace(k, static_cast<int32_t>(k));
  }
  RollbackKeyTable second;
  EXPECT_TRUE(second.Empty());
  EXPECT_TRUE(second.Emplace(7, 70).second);
  for (uint64_t k = 1; k <= 300; ++k) {
    if (k == 7) continue;
    EXPECT_EQ(second.Find(k), nullptr) << k;
  }
  for (uint64_t k = 1000; k < 3000; ++k) ASSERT_TRUE(second.Emplace(k, static_cast<int32_t>(k)).second);
  for (uint64_t k = 1000; k < 3000; ++k) ASSERT_EQ(*second.Find(k), static_cast<int32_t>(k));
  EXPECT_EQ(*second.Find(7), 70);
}

// Every length of the short comparison: equal bytes compare equal, and a
// difference at any one of the n bytes (none past them) is seen.
TEST(RollbackBytesTest, TheShortComparisonSeesEveryByteAndNoMore) {
  std::vector<uint8_t> a(64), b(64);
  for (size_t k = 0; k < a.size(); ++k) a[k] = b[k] = static_cast<uint8_t>(3 * k + 1);
  b[40] = 0;  // past every length below
  for (size_t n = 0; n <= 40; ++n) {
    EXPECT_TRUE(Rollback_EqualShort(a.data(), b.data(), n)) << n;
    for (size_t at = 0; at < n; ++at) {
      b[at] ^= 0x10;
      EXPECT_FALSE(Rollback_EqualShort(a.data(), b.data(), n)) << "n " << n << " byte " << at;
      b[at] ^= 0x10;
    }
  }
}

// Every length of the short copy, at every start within a word: the n bytes
// land and nothing around them is touched.
TEST(RollbackBytesTest, TheShortCopyCopiesExactlyItsBytes) {
  std::vector<uint8_t> source(64);
  for (size_t k = 0; k < source.size(); ++k) source[k] = static_cast<uint8_t>(k + 1);
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t at = 0; at < 8; ++at) {
      std::vector<uint8_t> dst(64, 0xEE);
      Rollback_CopyShort(dst.data() + at, source.data() + at, n);
      for (size_t k = 0; k < dst.size(); ++k) {
        const bool inside = k >= at && k < at + n;
        ASSERT_EQ(dst[k], inside ? source[k] : 0xEE) << "n " << n << " at " << at << " byte " << k;
      }
    }
  }
}

// Every length up to 40: a text's zero byte seen at its end and a zero at
// any place before it seen too; the length a record gives taken only when
// the text bears it out.
TEST(RollbackBytesTest, TheEndOfATextIsFoundExactly) {
  for (size_t n = 1; n <= 40; ++n) {
    std::vector<uint8_t> text(n + 8, 0xEE);
    for (size_t k = 0; k + 1 < n; ++k) text[k] = static_cast<uint8_t>('a' + k % 26);
    text[n - 1] = 0;
    EXPECT_TRUE(Rollback_EndsText(text.data(), n)) << n;
    const auto* chars = reinterpret_cast<const char*>(text.data());
    EXPECT_EQ(Rollback_TextLength(chars, static_cast<int64_t>(n - 1)), n - 1) << n;
    EXPECT_EQ(Rollback_TextLength(chars, -1), n - 1) << n;
    for (size_t at = 0; at + 1 < n; ++at) {
      const uint8_t was = text[at];
      text[at] = 0;
      EXPECT_FALSE(Rollback_EndsText(text.data(), n)) << "n " << n << " zero at " << at;
      EXPECT_EQ(Rollback_TextLength(chars, static_cast<int64_t>(n - 1)), at) << "n " << n << " zero at " << at;
      text[at] = was;
    }
    text[n - 1] = 'z';
    EXPECT_FALSE(Rollback_EndsText(text.data(), n)) << n;
  }
}

using RollbackStateLoadTest = RollbackStateTest;

// More members than the writer's cache of names holds (ids 64 apart share a
// place there), of every plain kind, in two instances: each goes out under
// its own name and loads back into its own cell, also over a cell that held
// an array or a string.
TEST_F(RollbackStateLoadTest, ManyMembersOfEveryPlainKindLoadBackUnderTheirNames) {
  constexpr int32_t kMembers = 140;
  const auto name_of = [](int32_t k) { return "member_" + std::to_string(k); };
  const auto value_of = [](int32_t k, int32_t instance) {
    RValue v;
    switch (k % 5) {
      case 0:
        RValue_SetReal(&v, k + 1000.0 * instance);
        break;
      case 1:
        RValue_SetInt32(&v, k + 1000 * instance);
        break;
      case 2:
        RValue_SetInt64(&v, (int64_t{1} << 40) + k + 1000 * instance);
        break;
      case 3:
        RValue_SetBool(&v, (k + instance) % 2 == 0);
        break;
      default:
        RValue_SetUndefined(&v);
        break;
    }
    return v;
  };
  std::vector<CInstance*> instances = {Make(0), Make(0)};
  for (int32_t i = 0; i < 2; ++i) {
    for (int32_t k = 0; k < kMembers; ++k) SetVar(instances[i], name_of(k).c_str(), value_of(k, i));
  }
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  for (CInstance* inst : instances) {
    for (int32_t k = 0; k < kMembers; ++k) {
      RValue other;
      if (k % 3 == 0) {
        RValue_SetUndefined(&other);
        RValue_SetString(&other, "in the way");
      } else if (k % 3 == 1) {
        RValue_SetArray(&other, Array_Create());
      } else {
        other = Real(-1);
      }
      SetVar(inst, name_of(k).c_str(), other);
      if (RValue_IsRefKind(other.kind)) RValue_Free(&other);
    }
  }
  ASSERT_TRUE(Load(bytes, ids));
  for (int32_t i = 0; i < 2; ++i) {
    for (int32_t k = 0; k < kMembers; ++k) {
      const RValue* v = Var(instances[i], name_of(k).c_str());
      ASSERT_NE(v, nullptr) << name_of(k);
      const RValue want = value_of(k, i);
      EXPECT_EQ(v->kind & KIND_MASK, want.kind & KIND_MASK) << name_of(k) << " of instance " << i;
      if ((want.kind & KIND_MASK) == VALUE_INT32) {
        EXPECT_EQ(v->v32, want.v32) << name_of(k);
      } else if ((want.kind & KIND_MASK) != VALUE_UNDEFINED) {
        EXPECT_EQ(v->v64, want.v64) << name_of(k);
      }
    }
  }
  std::vector<int32_t> again_ids;
  EXPECT_EQ(Save(&again_ids), bytes);
}

// Names that start alike and have one length, and names longer than the
// reader remembers, each load into their own member, in every instance.
TEST_F(RollbackStateLoadTest, MembersOfLookalikeAndLongNamesLoadIntoTheirOwnCells) {
  const std::vector<std::string> names = {"position_x",
                                          "position_y",
                                          "position_z",
                                          "p",
                                          "a_member_name_longer_than_twenty_four",
                                          "a_member_name_longer_than_twenty_fiv"};
  std::vector<CInstance*> instances;
  for (int32_t k = 0; k < 3; ++k) {
    instances.push_back(Make(0));
    for (size_t n = 0; n < names.size(); ++n) SetVar(instances.back(), names[n].c_str(), Real(k * 10.0 + n));
  }
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  for (CInstance* i : instances) {
    for (const std::string& name : names) SetVar(i, name.c_str(), Real(-1));
  }
  ASSERT_TRUE(Load(bytes, ids));
  for (int32_t k = 0; k < 3; ++k) {
    for (size_t n = 0; n < names.size(); ++n) {
      const RValue* v = Var(instances[static_cast<size_t>(k)], names[n].c_str());
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->val, k * 10.0 + n) << names[n] << " of instance " << k;
    }
  }
}

// Instances one after another whose members differ at a place, or whose
// maps lie out differently (more members, another order of making them):
// each member still loads into its own instance's own cell.
// Names of every length to 17, and in the next instance at the same places
// names one byte apart from them (a different byte for each length), then
// the first names again: each instance's numbers and strings load into its
// own cells, and no instance gains the other's members.
TEST_F(RollbackStateLoadTest, NamesOneByteApartAtEveryLengthLoadIntoTheirOwnCells) {
  constexpr size_t kLongest = 17;
  std::vector<std::vector<std::string>> names(2);
  for (size_t length = 1; length <= kLongest; ++length) {
    std::string name(length, 'q');
    for (size_t k = 0; k < length; ++k) name[k] = static_cast<char>('a' + (k + length) % 26);
    names[0].push_back(name);
    name[length % 2 == 0 ? length - 1 : length / 2] = '_';
    names[1].push_back(name);
  }
  const size_t of[3] = {0, 1, 0};  // the names each instance has
  std::vector<CInstance*> instances;
  const auto text = [](size_t i, size_t n) { return "text " + std::to_string(i) + "/" + std::to_string(n); };
  for (size_t i = 0; i < 3; ++i) {
    instances.push_back(Make(0));
    for (size_t n = 0; n < kLongest; ++n) {
      const char* name = names[of[i]][n].c_str();
      if (n % 2 == 0) {
        SetVar(instances.back(), name, Real(static_cast<double>(100 * i + n)));
      } else {
        instances.back()->SetMemberString(name, text(i, n).c_str());
      }
    }
  }
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  for (size_t i = 0; i < 3; ++i) {
    for (const std::string& name : names[of[i]]) SetVar(instances[i], name.c_str(), Real(-1));
  }
  ASSERT_TRUE(Load(bytes, ids));
  for (size_t i = 0; i < 3; ++i) {
    for (size_t n = 0; n < kLongest; ++n) {
      const RValue* v = Var(instances[i], names[of[i]][n].c_str());
      ASSERT_NE(v, nullptr) << names[of[i]][n] << " of instance " << i;
      if (n % 2 == 0) {
        ASSERT_EQ(v->kind & KIND_MASK, VALUE_REAL) << names[of[i]][n] << " of instance " << i;
        EXPECT_EQ(v->val, static_cast<double>(100 * i + n)) << names[of[i]][n] << " of instance " << i;
      } else {
        ASSERT_EQ(v->kind & KIND_MASK, VALUE_STRING) << names[of[i]][n] << " of instance " << i;
        EXPECT_EQ(std::string(v->pRefString->text), text(i, n)) << names[of[i]][n] << " of instance " << i;
      }
      EXPECT_EQ(Var(instances[i], names[1 - of[i]][n].c_str()), nullptr) << names[1 - of[i]][n] << " of instance " << i;
    }
  }
}

TEST_F(RollbackStateLoadTest, InstancesWithOtherMembersOrMapLayoutsLoadTheirOwnCells) {
  const std::vector<std::vector<std::string>> members = {
      {"alpha", "beta", "gamma"},
      {"alpha", "other", "gamma", "delta"},
      {"gamma", "beta", "alpha"},
      {"alpha", "beta", "gamma", "m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10", "m11", "m12"},
      {"alpha", "beta", "gamma"},
      {"beta"},
  };
  std::vector<CInstance*> instances;
  for (size_t i = 0; i < members.size(); ++i) {
    instances.push_back(Make(0));
    for (size_t n = 0; n < members[i].size(); ++n) {
      SetVar(instances.back(), members[i][n].c_str(), Real(static_cast<double>(100 * i + n)));
    }
  }
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  for (size_t i = 0; i < members.size(); ++i) {
    for (const std::string& name : members[i]) SetVar(instances[i], name.c_str(), Real(-1));
  }
  ASSERT_TRUE(Load(bytes, ids));
  for (size_t i = 0; i < members.size(); ++i) {
    for (size_t n = 0; n < members[i].size(); ++n) {
      const RValue* v = Var(instances[i], members[i][n].c_str());
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->val, static_cast<double>(100 * i + n)) << members[i][n] << " of instance " << i;
    }
    // Nothing of the other instances' members was added.
    for (const char* name : {"alpha", "beta", "gamma", "other", "delta", "m0"}) {
      const bool own = std::find(members[i].begin(), members[i].end(), name) != members[i].end();
      if (!own) {
        EXPECT_EQ(Var(instances[i], name), nullptr) << name << " of instance " << i;
      }
    }
  }
}

TEST_F(RollbackStateLoadTest, InstancesOfTheStateAreUpdatedAndOthersCleanedUp) {
  CInstance* a = Make(0, 10, 20);
  CInstance* b = Make(1, 30, 40);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  const int32_t a_id = a->m_id;
  const int32_t b_id = b->m_id;
  CInstance* e = Make(0);
  a->x = 99;
  ASSERT_TRUE(Load(bytes, ids));
  EXPECT_EQ(a->x, 10.0f);
  EXPECT_EQ(a->m_id, a_id);
  EXPECT_EQ(b->m_id, b_id);
  EXPECT_EQ(cleaned_, std::vector<int32_t>{e->m_id});
  EXPECT_TRUE(e->m_instanceFlags & INSTANCE_FLAG_DEAD);
  EXPECT_FALSE(a->m_instanceFlags & INSTANCE_FLAG_DEAD);
}

// Strings a load meets again keep their record; changed ones, a string
// where a number was and a number where a string was take the state's.
TEST_F(RollbackStateLoadTest, UnchangedStringsKeepTheirRecordThroughALoad) {
  CInstance* a = Make(0);
  a->SetMemberString("same", "kept text");
  a->SetMemberString("changed", "old text");
  a->SetMemberString("prefix", "abc");
  a->SetMemberReal("was_number", 3);
  a->SetMemberString("was_string", "gone");
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  const RefString* same = Var(a, "same")->pRefString;
  a->SetMemberString("changed", "new text");
  a->SetMemberString("prefix", "abcd");
  a->SetMemberString("was_number", "text now");
  a->SetMemberReal("was_string", 8);
  ASSERT_TRUE(Load(bytes, ids));
  EXPECT_EQ(Var(a, "same")->pRefString, same) << "nothing made for an equal text";
  EXPECT_STREQ(Var(a, "same")->pRefString->text, "kept text");
  EXPECT_STREQ(Var(a, "changed")->pRefString->text, "old text");
  EXPECT_STREQ(Var(a, "prefix")->pRefString->text, "abc");
  ASSERT_EQ(Var(a, "was_number")->kind & KIND_MASK, VALUE_REAL);
  EXPECT_EQ(Var(a, "was_number")->val, 3.0);
  ASSERT_EQ(Var(a, "was_string")->kind & KIND_MASK, VALUE_STRING);
  EXPECT_STREQ(Var(a, "was_string")->pRefString->text, "gone");
}

// A cell whose string has a zero inside, its bytes up to its length those
// of the state's shorter text and what follows it: the text is read anew,
// and the member after it still loads.
TEST_F(RollbackStateLoadTest, AStringWithAZeroInsideIsNotTakenForTheStatesText) {
  CInstance* a = Make(0);
  a->SetMemberString("rb_text", "ab");
  a->SetMemberReal("rb_next", 5);
  ASSERT_LT(Variable_SlotIdFromName("rb_text"), Variable_SlotIdFromName("rb_next"));
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  ASSERT_GE(Find(bytes, Bytes().Str("rb_text").U32(VALUE_STRING).Str("ab").Str("rb_next").b), 0);
  // "ab", a zero, then the next member's name: the state's bytes exactly.
  RefString* record = RefString_New("abXrb_next");
  ASSERT_NE(record, nullptr);
  record->text[2] = 0;
  RValue inside;
  inside.pRefString = record;
  inside.flags = 0;
  inside.kind = VALUE_STRING;
  SetVar(a, "rb_text", inside);
  RefString_Release(record);
  a->SetMemberReal("rb_next", 9);
  ASSERT_TRUE(Load(bytes, ids));
  const RValue* text = Var(a, "rb_text");
  ASSERT_EQ(text->kind & KIND_MASK, VALUE_STRING);
  EXPECT_EQ(text->pRefString->length, 2);
  EXPECT_STREQ(text->pRefString->text, "ab");
  EXPECT_EQ(Var(a, "rb_next")->val, 5.0);
}

TEST_F(RollbackStateLoadTest, AMissingInstanceIsMadeAgainWithANewId) {
  CInstance* a = Make(0);
  CInstance* b = Make(1, 5, 6);
  SetVar(b, "hp", Real(7));
  SetVar(a, "to_b", Ref(kInstanceTag, b->m_id));
  RValue b_object;
  RValue_SetObject(&b_object, b);
  SetVar(a, "b_obj", b_object);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  const int32_t old_b = b->m_id;
  b->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  ++Room_DeadInstanceCount;
  Room_RemoveDeadInstances(true);
  ASSERT_TRUE(Load(bytes, ids));
  CInstance* made = nullptr;
  for (CInstance* i = room_.m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
    if (i != a && (i->m_instanceFlags & INSTANCE_FLAG_DEAD) == 0) made = i;
  }
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made->m_id, old_b);
  EXPECT_EQ(made->m_objectIndex, 1);
  EXPECT_EQ(made->x, 5.0f);
  EXPECT_EQ(Var(made, "hp")->val, 7.0);
  EXPECT_EQ(RValue_RefIndex(Var(a, "to_b")), old_b);
  EXPECT_TRUE(HasError("Couldn't find instance"));
}

TEST_F(RollbackStateLoadTest, DestroyedInTheSessionSurvivesLaterStatesOnly) {
  CInstance* keep = Make(0);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  CInstance* gone = Make(0);
  gone->m_instanceFlags |= INSTANCE_FLAG_DESTROY_PENDING;
  gone->m_destroyRequestFrame = 120;
  ASSERT_TRUE(Load(bytes, ids, 130));
  EXPECT_FALSE(gone->m_instanceFlags & INSTANCE_FLAG_DEAD);
  ASSERT_TRUE(Load(bytes, ids, 110));
  EXPECT_TRUE(gone->m_instanceFlags & INSTANCE_FLAG_DEAD);
  EXPECT_FALSE(keep->m_instanceFlags & INSTANCE_FLAG_DEAD);
}

TEST_F(RollbackStateLoadTest, RefPositionsMapThroughTheIdList) {
  RollbackDeserializer reader({100001, 100002, 100003, 100004, 100005});
  for (const auto& [position, expected, error] :
       {std::tuple{3, 100004, false}, std::tuple{7, 7, true}}) {
    world_test::Errors().clear();
    const auto bytes = Bytes().U32(15).S32(position).U32(kInstanceTag).b;
    RollbackReader r(bytes.data(), bytes.size());
    RValue v;
    ASSERT_TRUE(reader.ReadValue(r, nullptr, nullptr, &v));
    EXPECT_EQ(RValue_RefIndex(&v), expected);
    EXPECT_EQ(RValue_RefTag(&v), kInstanceTag);
    EXPECT_EQ(HasError("out of range index. 7 is not in [0, 5]"), error);
  }
}

TEST_F(RollbackStateLoadTest, SharedArraysStaySharedAndNullOnesComeBackEmpty) {
  CInstance* a = Make(0);
  const RValue shared = Array(2);
  SetVar(a, "one", shared);
  SetVar(a, "two", shared);
  RValue no_array;
  no_array.pRefArray = nullptr;
  no_array.flags = 0;
  no_array.kind = VALUE_ARRAY;
  SetVar(a, "none", no_array);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  SetVar(a, "one", Real(0));
  SetVar(a, "two", Real(0));
  ASSERT_TRUE(Load(bytes, ids));
  ASSERT_EQ(Var(a, "one")->kind & KIND_MASK, VALUE_ARRAY);
  EXPECT_EQ(Var(a, "one")->pRefArray, Var(a, "two")->pRefArray);
  EXPECT_EQ(Var(a, "one")->pRefArray->length, 2);
  ASSERT_NE(Var(a, "none")->pRefArray, nullptr);
  EXPECT_EQ(Var(a, "none")->pRefArray->length, 0);
}

// An array's elements as text (numbers, strings, nested arrays), to compare
// what an array holds before and after a load.
std::string ElementsText(const RefArray* array) {
  std::ostringstream out;
  out << "[";
  for (int32_t k = 0; k < array->length; ++k) {
    const RValue& e = array->pElements[k];
    switch (e.kind & KIND_MASK) {
      case VALUE_REAL:
        out << e.val;
        break;
      case VALUE_STRING:
        out << "'" << e.pRefString->text << "'";
        break;
      case VALUE_ARRAY:
        out << (e.pRefArray != nullptr ? ElementsText(e.pRefArray) : "null");
        break;
      default:
        out << "kind " << (e.kind & KIND_MASK);
        break;
    }
    out << ",";
  }
  out << "]";
  return out.str();
}

// A load makes the state's arrays anew. An array that a holder outside the
// state also has (a struct or instance the state does not hold, or a value
// that code keeps, as a script's variable or a container does) keeps what it
// held when the load began, its length and strings included, and stays a
// different array from the one the instance gets back; the cells the state
// shares one array between share the one loaded array again. The saved
// array's length, strings and nesting vary, as does what is done to it
// between the save and the load.
TEST_F(RollbackStateLoadTest, AnArrayAlsoHeldOutsideTheStateKeepsItsElementsThroughALoad) {
  enum class Holder {
    kKeptValue,        // only the test's own copy
    kStructOutside,    // a struct no managed instance holds
    kPlainInstance,    // an instance outside the state
    kStructInState,    // a struct the managed instance holds too
    kManagedInstance,  // another managed instance (the array twice in the state)
  };
  struct Case {
    const char* name;
    Holder holder;
    int32_t saved_length, later_length;
    bool strings, nested, twice_in_one;
  };
  const int32_t in_block = CArrayOwner::InlineElements();
  const Case cases[] = {
      {"kept, same length", Holder::kKeptValue, 8, 8, false, false, false},
      {"kept, strings, shorter", Holder::kKeptValue, 8, 3, true, false, false},
      {"struct outside, longer past the block", Holder::kStructOutside, 3, in_block + 7, true, false, false},
      {"struct outside, nested", Holder::kStructOutside, 8, 8, false, true, false},
      {"plain instance, block length to one more", Holder::kPlainInstance, in_block, in_block + 1, true, true, false},
      {"plain instance, twice in one instance", Holder::kPlainInstance, 8, 2, true, false, true},
      {"struct in the state, nested", Holder::kStructInState, 8, 8, true, true, false},
      {"struct in the state, cut to one", Holder::kStructInState, 4, 1, false, false, true},
      {"another managed instance, strings", Holder::kManagedInstance, 8, 12, true, false, false},
      {"another managed instance, nested, twice", Holder::kManagedInstance, 9, 4, false, true, true},
      {"kept, saved empty", Holder::kKeptValue, 0, 5, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CInstance* a = Make(0);
    RValue list = Array(c.saved_length);
    RefArray* held = list.pRefArray;
    for (int32_t k = 0; k < c.saved_length; ++k) RValue_SetReal(&held->pElements[k], 100.0 + k);
    if (c.strings) RValue_SetString(&held->pElements[1], "saved");
    RValue inner;
    RValue_SetUndefined(&inner);
    if (c.nested) {
      inner = Array(2);
      RValue_SetReal(&inner.pRefArray->pElements[0], 7.5);
      RValue_SetString(&inner.pRefArray->pElements[1], "inner");
      held->pElements[c.saved_length - 1] = inner;
    }
    SetVar(a, "rb_list", list);
    if (c.twice_in_one) SetVar(a, "rb_again", list);
    CInstance* other = nullptr;
    RValue record;
    RValue_SetUndefined(&record);
    switch (c.holder) {
      case Holder::kKeptValue:
        break;
      case Holder::kStructOutside:
      case Holder::kStructInState:
        record = Struct();
        SetVar(record.pObj, "rb_held", list);
        if (c.holder == Holder::kStructInState) SetVar(a, "rb_record", record);
        break;
      case Holder::kPlainInstance:
      case Holder::kManagedInstance:
        other = Make(c.holder == Holder::kPlainInstance ? 2 : 1);
        SetVar(other, "rb_list", list);
        break;
    }
    const std::string saved_text = ElementsText(held);
    std::vector<int32_t> ids;
    const std::vector<uint8_t> bytes = Save(&ids);

    // Between the save and the load: another length, other elements.
    ASSERT_TRUE(Array_Resize(held, c.later_length));
    RValue_SetReal(&held->pElements[0], -1.0);
    if (c.strings && c.later_length > 1) RValue_SetString(&held->pElements[1], "changed");
    const std::string later_text = ElementsText(held);
    const std::string inner_text = c.nested ? ElementsText(inner.pRefArray) : "";
    ASSERT_NE(later_text, saved_text);

    ASSERT_TRUE(Load(bytes, ids));
    // What the outside holders see is what the array held at the load.
    EXPECT_EQ(ElementsText(held), later_text);
    EXPECT_EQ(held->length, c.later_length);
    if (c.nested) {
      EXPECT_EQ(ElementsText(inner.pRefArray), inner_text);
    }
    if (c.holder == Holder::kStructOutside || c.holder == Holder::kStructInState) {
      ASSERT_EQ(Var(record.pObj, "rb_held")->kind & KIND_MASK, VALUE_ARRAY);
      EXPECT_EQ(Var(record.pObj, "rb_held")->pRefArray, held);
    }
    if (c.holder == Holder::kPlainInstance) {
      ASSERT_EQ(Var(other, "rb_list")->kind & KIND_MASK, VALUE_ARRAY);
      EXPECT_EQ(Var(other, "rb_list")->pRefArray, held);
    }
    // The instance's cells: one new array with the saved elements.
    const RValue* loaded = Var(a, "rb_list");
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->kind & KIND_MASK, VALUE_ARRAY);
    ASSERT_NE(loaded->pRefArray, nullptr);
    EXPECT_NE(loaded->pRefArray, held);
    EXPECT_EQ(ElementsText(loaded->pRefArray), saved_text);
    if (c.nested) {
      const RValue& loaded_inner = loaded->pRefArray->pElements[c.saved_length - 1];
      ASSERT_EQ(loaded_inner.kind & KIND_MASK, VALUE_ARRAY);
      EXPECT_NE(loaded_inner.pRefArray, inner.pRefArray);
    }
    if (c.twice_in_one) {
      ASSERT_EQ(Var(a, "rb_again")->kind & KIND_MASK, VALUE_ARRAY);
      EXPECT_EQ(Var(a, "rb_again")->pRefArray, loaded->pRefArray);
    }
    if (c.holder == Holder::kStructInState) {
      const RValue* loaded_record = Var(a, "rb_record");
      ASSERT_EQ(loaded_record->kind & KIND_MASK, VALUE_OBJECT);
      EXPECT_NE(loaded_record->pObj, record.pObj);
      ASSERT_EQ(Var(loaded_record->pObj, "rb_held")->kind & KIND_MASK, VALUE_ARRAY);
      EXPECT_EQ(Var(loaded_record->pObj, "rb_held")->pRefArray, loaded->pRefArray);
    }
    if (c.holder == Holder::kManagedInstance) {
      ASSERT_EQ(Var(other, "rb_list")->kind & KIND_MASK, VALUE_ARRAY);
      EXPECT_EQ(Var(other, "rb_list")->pRefArray, loaded->pRefArray);
    }
    std::vector<int32_t> again_ids;
    EXPECT_EQ(Save(&again_ids), bytes);

    for (CInstance* gone : {a, other}) {
      if (gone == nullptr) continue;
      gone->m_instanceFlags |= INSTANCE_FLAG_DEAD;
      ++Room_DeadInstanceCount;
    }
    Room_RemoveDeadInstances(true);
  }
}

// Arrays of the lengths about the one an array owner holds in its own block
// (numbers, a bool, a string and a nested array among their elements) load
// back element for element over other values and save to the same bytes; a
// count at any of them that does not fit the data, or is negative, fails
// the load with a message.
// A state may number its objects otherwise than 0, 1, 2... (one not made
// by this writer): each reference still finds the object made for its id.
TEST_F(RollbackStateLoadTest, ObjectsNumberedInAnyOrderAreFoundByTheirIds) {
  struct Case {
    int32_t array_id, struct_id;
  };
  const Case cases[] = {{0, 1}, {1, 0}, {5, 2}, {0, 7}, {3, 3000000}, {-4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.array_id) + " " + std::to_string(c.struct_id));
    CInstance* a = Make(0);
    const RValue list = Array(2);
    const RValue record = Struct();
    // Both made, then both referred to.
    SetVar(a, "rb_m1", list);
    SetVar(a, "rb_m2", record);
    SetVar(a, "rb_m3", list);
    SetVar(a, "rb_m4", record);
    std::vector<int32_t> ids;
    std::vector<uint8_t> bytes = Save(&ids);
    // The ids the writer gave (0 for the array, 1 for the struct), changed.
    const auto patch = [&bytes](const Bytes& before, int32_t id) {
      const long at = Find(bytes, before.b);
      ASSERT_GE(at, 0);
      std::memcpy(bytes.data() + at + before.b.size(), &id, 4);
    };
    patch(Bytes().Str("rb_m1").U32(VALUE_ARRAY).U8(0), c.array_id);
    patch(Bytes().Str("rb_m2").U32(VALUE_OBJECT).S32(0).S32(0).U8(0), c.struct_id);
    patch(Bytes().Str("rb_m3").U32(VALUE_ARRAY).U8(1), c.array_id);
    patch(Bytes().Str("rb_m4").U32(VALUE_OBJECT).S32(0).S32(0).U8(1), c.struct_id);
    SetVar(a, "rb_m3", Real(0));
    SetVar(a, "rb_m4", Real(0));
    ASSERT_TRUE(Load(bytes, ids));
    ASSERT_EQ(Var(a, "rb_m1")->kind & KIND_MASK, VALUE_ARRAY);
    ASSERT_EQ(Var(a, "rb_m3")->kind & KIND_MASK, VALUE_ARRAY);
    EXPECT_EQ(Var(a, "rb_m1")->pRefArray, Var(a, "rb_m3")->pRefArray);
    EXPECT_EQ(Var(a, "rb_m1")->pRefArray->length, 2);
    ASSERT_EQ(Var(a, "rb_m2")->kind & KIND_MASK, VALUE_OBJECT);
    ASSERT_EQ(Var(a, "rb_m4")->kind & KIND_MASK, VALUE_OBJECT);
    EXPECT_EQ(Var(a, "rb_m2")->pObj, Var(a, "rb_m4")->pObj);
    EXPECT_NE(Var(a, "rb_m2")->pObj, nullptr);
    EXPECT_FALSE(HasError("RefID"));
    a->m_instanceFlags |= INSTANCE_FLAG_DEAD;
    ++Room_DeadInstanceCount;
    Room_RemoveDeadInstances(true);
  }
}

TEST_F(RollbackStateLoadTest, ArraysOfEveryLengthLoadBackAndBadCountsFail) {
  const int32_t lengths[] = {0, 1, CArrayOwner::InlineElements(), CArrayOwner::InlineElements() + 1, 9, 300};
  const auto name_of = [](int32_t n) { return "list_" + std::to_string(n); };
  CInstance* a = Make(0);
  for (const int32_t n : lengths) {
    RValue list = Array(n);
    RefArray* array = list.pRefArray;
    for (int32_t k = 0; k < n; ++k) RValue_SetReal(&array->pElements[k], n * 1000.0 + k);
    if (n > 2) {
      RValue_SetBool(&array->pElements[0], true);
      RValue_SetUndefined(&array->pElements[1]);
      RValue_SetString(&array->pElements[1], "element");
      RValue inner = Array(2);
      RValue_SetReal(&inner.pRefArray->pElements[1], -2.5);
      array->pElements[n - 1] = inner;
    }
    SetVar(a, name_of(n).c_str(), list);
  }
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  for (const int32_t n : lengths) {
    RValue other = Array(3);
    SetVar(a, name_of(n).c_str(), n % 2 == 0 ? other : Real(-1));
  }
  ASSERT_TRUE(Load(bytes, ids));
  for (const int32_t n : lengths) {
    const RValue* v = Var(a, name_of(n).c_str());
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->kind & KIND_MASK, VALUE_ARRAY) << n;
    const RefArray* array = v->pRefArray;
    ASSERT_EQ(array->length, n);
    for (int32_t k = 0; k < n; ++k) {
      const RValue& e = array->pElements[k];
      if (n > 2 && k == 0) {
        EXPECT_EQ(e.kind & KIND_MASK, VALUE_BOOL) << n;
        EXPECT_EQ(e.val, 1.0) << n;
      } else if (n > 2 && k == 1) {
        ASSERT_EQ(e.kind & KIND_MASK, VALUE_STRING) << n;
        EXPECT_STREQ(e.pRefString->text, "element");
      } else if (n > 2 && k == n - 1) {
        ASSERT_EQ(e.kind & KIND_MASK, VALUE_ARRAY) << n;
        ASSERT_EQ(e.pRefArray->length, 2);
        EXPECT_EQ(e.pRefArray->pElements[1].val, -2.5);
        EXPECT_EQ(e.pRefArray->pOwner->m_objectKind, OBJECT_KIND_ARRAY_OWNER);
      } else {
        ASSERT_EQ(e.kind & KIND_MASK, VALUE_REAL) << n << " " << k;
        EXPECT_EQ(e.val, n * 1000.0 + k) << n << " " << k;
      }
    }
  }
  std::vector<int32_t> again_ids;
  EXPECT_EQ(Save(&again_ids), bytes);
  // Each array's count: after the array kind word, the new-record byte and
  // the record's id.
  int32_t counts_seen = 0;
  for (size_t at = 0; at + 13 <= bytes.size(); ++at) {
    if (S32At(bytes, at) != VALUE_ARRAY || bytes[at + 4] != 0) continue;
    const int32_t count = S32At(bytes, at + 9);
    // (The nested arrays hold 2 elements.)
    if (std::find(std::begin(lengths), std::end(lengths), count) == std::end(lengths) || count <= 2) continue;
    ++counts_seen;
    for (const int32_t bad : {0x7FFFFFFF, static_cast<int32_t>(bytes.size()), -1}) {
      std::vector<uint8_t> broken = bytes;
      std::memcpy(broken.data() + at + 9, &bad, 4);
      world_test::Errors().clear();
      EXPECT_FALSE(Load(broken, ids)) << count << " as " << bad;
      EXPECT_TRUE(HasError("malformed input")) << count << " as " << bad;
    }
  }
  EXPECT_EQ(counts_seen, 4);
}

TEST_F(RollbackStateLoadTest, InstanceReferencesResolveAndObjectsNeverChange) {
  CInstance* a = Make(0);
  CInstance* b = Make(1);
  RValue b_object;
  RValue_SetObject(&b_object, b);
  SetVar(a, "partner", b_object);
  b->PathTimeline()->pathPosition = 1.5f;
  std::vector<int32_t> ids;
  std::vector<uint8_t> bytes = Save(&ids);
  // The first record names object 1 now: a live instance keeps its object.
  const int32_t other = 1;
  std::memcpy(bytes.data() + kFirstRecord + 4, &other, 4);
  SetVar(a, "partner", Real(0));
  ASSERT_TRUE(Load(bytes, ids));
  EXPECT_EQ(a->m_objectIndex, 0);
  ASSERT_EQ(Var(a, "partner")->kind & KIND_MASK, VALUE_OBJECT);
  EXPECT_EQ(Var(a, "partner")->pObj, b);
  EXPECT_EQ(b->GetPathPosition(), 1.0f);
}

TEST_F(RollbackStateLoadTest, TheReferenceCheckEndsOnAnArrayHoldingItself) {
  CInstance* a = Make(0);
  a->SetPersistent(true);
  RValue loop = Array(2);
  RValue ref = Ref(kInstanceTag, 123456);
  Array_SetElement(&loop, &loop, a, 0);
  Array_SetElement(&loop, &ref, a, 1);
  SetVar(a, "loop", loop);
  RollbackReferenceCheck check({a});
  check.CheckMembers(a, a->m_slotMap);
  EXPECT_NE(world_test::ConsoleText().find("Object referenced in variable 'loop' does not exist"), std::string::npos);
}

TEST_F(RollbackStateLoadTest, MembersOfAnObjectThatCannotBeMadeAreStillRead) {
  const auto bytes = Bytes()
                         .U32(6).S32(0).S32(7).U8(0).S32(0).S32(1).Str("x").U32(0).F64(1.0)
                         .U32(0).F64(2.0)
                         .b;
  RollbackDeserializer reader({});
  RollbackReader r(bytes.data(), bytes.size());
  RValue v;
  ASSERT_TRUE(reader.ReadValue(r, nullptr, nullptr, &v));
  EXPECT_TRUE(HasError("No idea how to create OBJECT_KIND=7."));
  RValue next;
  ASSERT_TRUE(reader.ReadValue(r, nullptr, nullptr, &next));
  EXPECT_EQ(next.val, 2.0);
  EXPECT_EQ(r.Remaining(), 0u);
}

TEST_F(RollbackStateLoadTest, BadStatesFailWithAMessage) {
  CInstance* a = Make(0);
  SetVar(a, "v", Real(1));
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  for (size_t cut = 0; cut < bytes.size(); cut += 7) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    EXPECT_FALSE(Load(part, ids)) << cut;
  }
  std::vector<uint8_t> huge = bytes;
  const int32_t count = 0x7FFFFFFF;
  std::memcpy(huge.data(), &count, 4);
  EXPECT_FALSE(Load(huge, {}));
  EXPECT_TRUE(HasError("malformed input"));
}

}  // namespace
}  // namespace rollback_test
