// The writer's members in a row that held strings in the instance before:
// whatever each of them holds now (texts of every length and form, other
// kinds, no value), and whatever became of the map (a key more or fewer,
// another key, a key at another place, a larger map), each instance's record
// is the one it gives saved alone.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "multiplayer/rollback_state_support.h"

namespace rollback_test {
namespace rollback_text_run_test {
namespace {

using RollbackTextRunTest = RollbackStateTest;

// One member as the table writes it: its letter, '=', and what it holds.
//   t<N>  a text of N bytes
//   z     a text of 12 bytes with a zero inside it (its length still 12)
//   s     a text of 12 bytes whose length says 9
//   c     a constant text of 12 bytes (its length not known)
//   !     a string without a record
//   e     a record without text whose length says 10
//   n     a number; i an int32; -  a member without a value
// An instance is its members in the order they are set.
struct Row {
  std::string what;
  std::vector<std::string> instances;
};

// The letter's name (13 or 14 bytes: a member's name, zero and kind word reach
// past 16 bytes): a to n run on from place 0 of an 8-, 16- or 32-place
// map, one place each; x lies where c does.
class Names {
 public:
  Names() {
    for (int n = 0; n < 80; ++n) ids_.push_back(Variable_SlotIdFromName(("rb_text_run_" + std::to_string(n)).c_str()));
    while (base_ < 32 && ((static_cast<uint32_t>(ids_[base_]) + 1u) & 31u) != 0) ++base_;
  }
  bool Usable() const {
    if (base_ >= 32) return false;
    for (size_t k = base_; k < base_ + 40; ++k) {
      if (ids_[k] != ids_[base_] + static_cast<int32_t>(k - base_)) return false;
    }
    return true;
  }
  std::string Of(char letter) const {
    const size_t at = letter == 'x' ? base_ + 2 + 32 : base_ + static_cast<size_t>(letter - 'a');
    return "rb_text_run_" + std::to_string(at);
  }

 private:
  std::vector<int32_t> ids_;
  size_t base_ = 0;
};

// A text of n bytes that differs from instance to instance and member to
// member.
std::string TextOf(size_t n, int seed) {
  std::string text;
  for (size_t k = 0; k < n; ++k) text.push_back(static_cast<char>('a' + (static_cast<size_t>(seed) * 7 + k) % 26));
  return text;
}

// A constant record's text (never freed).
char g_constant_text[] = "constant one";

// Sets the member as the token says.
void SetMember(CInstance* inst, const std::string& name, const std::string& token, int seed) {
  RValue value;
  RValue_SetUndefined(&value);
  RefString* record = nullptr;
  switch (token[0]) {
    case 't':
      RValue_SetString(&value, TextOf(std::stoul(token.substr(1)), seed).c_str());
      break;
    case 'z':
    case 's':
      record = RefString_New(TextOf(12, seed).c_str());
      ASSERT_NE(record, nullptr);
      if (token[0] == 'z') record->text[4] = 0;
      if (token[0] == 's') record->length = 9;
      break;
    case 'e':
      record = RefString_New(nullptr);
      ASSERT_NE(record, nullptr);
      record->length = 10;
      break;
    case 'c': {
      const RefString constant{g_constant_text, 1, -1};
      RValue_SetStringRecord(&value, &constant);
      break;
    }
    case '!':
      value.pRefString = nullptr;
      value.flags = 0;
      value.kind = VALUE_STRING;
      break;
    case 'i':
      RValue_SetInt32(&value, seed);
      break;
    default:  // 'n' and '-'
      RValue_SetReal(&value, seed + 0.25);
      break;
  }
  if (record != nullptr) {
    value.pRefString = record;
    value.flags = 0;
    value.kind = VALUE_STRING;
  }
  inst->SetMemberValue(name.c_str(), &value, 0);
  if (record != nullptr) {
    RefString_Release(record);
  } else if (token[0] != '!') {
    RValue_Free(&value);
  }
  if (token[0] == '-') RValue_SetUnset(inst->FindSlot(Variable_SlotIdFromName(name.c_str())));
}

// "a=t10 b=t10 ..." for the tokens given, from a on.
std::string Members(const std::vector<std::string>& tokens) {
  std::string out;
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (k != 0) out += ' ';
    out += static_cast<char>('a' + k);
    out += '=';
    out += tokens[k];
  }
  return out;
}

std::vector<Row> Rows() {
  const std::string texts = "a=t10 b=t11 c=t9 d=t12 e=t10";
  const std::string mixed = "a=n b=t10 c=t11 d=n e=n f=t12 g=t9 h=t13 i=n";
  std::vector<Row> rows = {
      {"the same texts", {texts, texts, texts}},
      {"texts of 8 to 15 bytes", {texts, Members({"t8", "t15", "t9", "t14", "t8"}),
                                  Members({"t15", "t15", "t15", "t15", "t15"}), texts}},
      {"texts first of 7 then of 16", {Members({"t7", "t16", "t7", "t16", "t7"}), texts, texts}},
      {"strings mixed with numbers", {mixed, mixed, "a=n b=t8 c=t15 d=n e=n f=t10 g=t10 h=t10 i=n", mixed}},
      {"numbers where the texts were", {mixed, "a=n b=n c=n d=n e=n f=n g=n h=n i=n", mixed}},
      {"texts where the numbers were", {mixed, "a=t10 b=t10 c=t10 d=t10 e=t10 f=t10 g=t10 h=t10 i=t10", mixed}},
      {"a run of two", {"a=n b=t10 c=t10 d=n", "a=n b=t10 c=t10 d=n", "a=n b=t16 c=t10 d=n", "a=n b=t10 c=t7 d=n"}},
      {"a member missing", {texts, "a=t10 b=t11 d=t12 e=t10", texts, "a=t10 b=t11 c=t9 d=t12", texts}},
      {"a member more", {texts, texts + " f=t10", texts, "a=t10 b=t11 c=t9 d=t12 e=t10 f=n", texts}},
      {"another key at a place of the run",
       {"a=t10 b=t10 c=t10 d=t10", "a=t10 b=t10 x=t10 d=t10", "a=t10 b=t10 c=t10 d=t10"}},
      {"a key moved to another place",
       {"a=t10 c=t10 x=t10 d=t10", "a=t10 x=t10 c=t10 d=t10", "a=t10 c=t10 x=t10 d=t10"}},
      {"the map grown", {texts, Members(std::vector<std::string>(14, "t10")), texts, texts}},
  };
  // Each form a run's member can take that is not a text of 8 to 15 bytes,
  // at its first, a middle and its last place.
  const char* const forms[] = {"t7", "t16", "t0", "t1", "z", "s", "c", "!", "e", "n", "i", "-"};
  for (const char* form : forms) {
    for (size_t place : {size_t{0}, size_t{2}, size_t{4}}) {
      std::vector<std::string> tokens = {"t10", "t11", "t9", "t12", "t10"};
      tokens[place] = form;
      rows.push_back({std::string(form) + " at place " + std::to_string(place), {texts, Members(tokens), texts}});
    }
  }
  // Two of them in a row inside a run, and one between numbers.
  rows.push_back({"two in a row", {texts, Members({"t10", "z", "t16", "t9", "t10"}), texts}});
  rows.push_back({"one among numbers", {mixed, "a=n b=t10 c=t7 d=n e=n f=t12 g=z h=t13 i=n", mixed}});
  return rows;
}

// The instance section saved into storage that holds other bytes (as a
// caller that saves every frame hands back the last state's storage).
std::vector<uint8_t> SaveOverOldBytes() {
  RollbackWriter w(std::vector<uint8_t>(4096, 0xA5));
  std::vector<int32_t> ids;
  int32_t n = 0;
  EXPECT_TRUE(Rollback_SaveInstances(w, &ids, &n));
  return w.Data();
}

TEST_F(RollbackTextRunTest, EachRecordIsAsItsInstanceSavedAlone) {
  const Names names;
  ASSERT_TRUE(names.Usable()) << "the names must run on one by one from place 0";
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.what);
    std::vector<CInstance*> made;
    for (size_t k = 0; k < row.instances.size(); ++k) {
      CInstance* inst = Make(0);
      made.push_back(inst);
      std::istringstream words(row.instances[k]);
      std::string word;
      int seed = static_cast<int>(10 * k);
      while (words >> word) {
        ASSERT_EQ(word[1], '=') << word;
        SetMember(inst, names.Of(word[0]), word.substr(2), seed++);
      }
    }
    Bytes expected;
    expected.S32(static_cast<int32_t>(made.size()));
    for (CInstance* alone : made) {
      for (CInstance* other : made) {
        if (other != alone) other->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
      }
      const std::vector<uint8_t> record = FreshSave();
      ASSERT_GE(record.size(), 4u);
      expected.Raw(record.data() + 4, record.size() - 4);
      for (CInstance* other : made) other->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_DEACTIVATED);
    }
    EXPECT_EQ(Save(), expected.b);
    EXPECT_EQ(SaveOverOldBytes(), expected.b);
    for (CInstance* inst : made) {
      inst->m_instanceFlags |= INSTANCE_FLAG_DEAD;
      ++Room_DeadInstanceCount;
    }
    Room_RemoveDeadInstances(true);
  }
}

// A room of instances laid out alike whose texts change from save to save:
// the member blocks hold each text, with its zero, as it is now.
TEST_F(RollbackTextRunTest, TextsChangedBetweenSavesAreWrittenAsTheyAreNow) {
  const Names names;
  ASSERT_TRUE(names.Usable());
  std::vector<CInstance*> made;
  for (int k = 0; k < 4; ++k) made.push_back(Make(0));
  const size_t lengths[][3] = {{10, 11, 12}, {8, 15, 8}, {15, 9, 16}, {7, 10, 0}};
  for (size_t round = 0; round < std::size(lengths); ++round) {
    SCOPED_TRACE(round);
    for (size_t k = 0; k < made.size(); ++k) {
      for (size_t m = 0; m < 3; ++m) {
        const std::string text = TextOf(lengths[round][m], static_cast<int>(k * 3 + m));
        RValue value{};
        RValue_SetString(&value, text.c_str());
        made[k]->SetMemberValue(names.Of(static_cast<char>('a' + m)).c_str(), &value, 0);
        RValue_Free(&value);
      }
    }
    const std::vector<uint8_t> bytes = Save();
    size_t from = 0;
    for (size_t k = 0; k < made.size(); ++k) {
      Bytes block;
      block.S32(3);
      for (size_t m = 0; m < 3; ++m) {
        const std::string text = TextOf(lengths[round][m], static_cast<int>(k * 3 + m));
        block.Str(names.Of(static_cast<char>('a' + m)).c_str()).U32(VALUE_STRING).Str(text.c_str());
      }
      const long at = Find(bytes, block.b, from);
      ASSERT_GE(at, 0) << "instance " << k;
      from = static_cast<size_t>(at) + block.b.size();
    }
    EXPECT_EQ(from, bytes.size());
  }
}

}  // namespace
}  // namespace rollback_text_run_test
}  // namespace rollback_test
