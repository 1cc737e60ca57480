// Loading states into rooms whose instances and members differ from the ones
// the state was saved from. The reader takes a member at the place and cell
// the last instance had it, numbers and unchanged strings straight into their
// cells, new arrays and references to known objects at once, and the room's
// instances in list order when they are the list's: each case must load what
// reading everything by name and id loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "builtins/struct_functions.h"
#include "core/memory_manager.h"
#include "multiplayer/rollback_serialize.h"
#include "multiplayer/rollback_state_support.h"
#include "value/array_owner.h"
#include "value/ref_string.h"

namespace rollback_load_speed_test {
namespace {

using rollback_test::Bytes;
using rollback_test::RollbackStateTest;

// kText: a text of (number % 100) letters, from a seed of number / 100.
enum class Kind { kNumber, kBool, kString, kText, kArray, kStruct, kUndefined, kInt64 };

struct Member {
  std::string name;
  Kind kind;
  double number;  // the value (the text's, the elements' seed)
};

std::string TextOf(double number) { return "text " + std::to_string(static_cast<int>(number)); }

std::string LettersOf(double number) {
  const int n = static_cast<int>(number);
  std::string text(static_cast<size_t>(n % 100), 'a');
  for (size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>('a' + (k + static_cast<size_t>(n / 100)) % 26);
  return text;
}

// A value as text, to compare what a member holds with what it should.
std::string Describe(const RValue* v) {
  if (v == nullptr) return "missing";
  std::ostringstream out;
  switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
      out << "number " << v->val;
      break;
    case VALUE_BOOL:
      out << "bool " << v->val;
      break;
    case VALUE_STRING:
      out << "string '" << (v->pRefString != nullptr && v->pRefString->text != nullptr ? v->pRefString->text : "")
          << "' of " << (v->pRefString != nullptr ? v->pRefString->length : -1);
      break;
    case VALUE_ARRAY:
      out << "array";
      if (v->pRefArray != nullptr) {
        for (int32_t k = 0; k < v->pRefArray->length; ++k) out << " " << Describe(v->pRefArray->pElements + k);
      }
      break;
    case VALUE_OBJECT:
      out << "object";
      if (v->pObj != nullptr && v->pObj->m_objectKind == OBJECT_KIND_STRUCT) {
        const RValue* level = v->pObj->FindSlot(Variable_SlotIdFromName("level"));
        out << " level " << Describe(level);
      }
      break;
    case VALUE_UNDEFINED:
      out << "undefined";
      break;
    case VALUE_INT64:
      out << "int64 " << v->v64;
      break;
    default:
      out << "kind " << (v->kind & KIND_MASK);
      break;
  }
  return out.str();
}

class RollbackLoadPathsTest : public RollbackStateTest {
 protected:
  void SetUp() override {
    RollbackStateTest::SetUp();
    shared_ = Struct();
    SetVar(shared_.pObj, "level", Real(3));
  }

  // The value a member is saved with (structs: the one shared struct).
  RValue Value(const Member& m) const {
    RValue v;
    RValue_SetUndefined(&v);
    switch (m.kind) {
      case Kind::kNumber:
        return Real(m.number);
      case Kind::kBool:
        RValue_SetBool(&v, m.number != 0);
        return v;
      case Kind::kString:
      case Kind::kText:
        RValue_SetString(&v, (m.kind == Kind::kString ? TextOf(m.number) : LettersOf(m.number)).c_str());
        return v;
      case Kind::kArray: {
        v = Array(3);
        for (int32_t k = 0; k < 3; ++k) RValue_SetReal(&v.pRefArray->pElements[k], m.number + k);
        RValue_SetString(&v.pRefArray->pElements[1], TextOf(m.number).c_str());
        return v;
      }
      case Kind::kStruct:
        return shared_;
      case Kind::kUndefined:
        RValue_SetUndefined(&v);
        return v;
      case Kind::kInt64:
        RValue_SetInt64(&v, (int64_t{1} << 40) + static_cast<int64_t>(m.number));
        return v;
    }
    return v;
  }
  std::string Expected(const Member& m) const {
    RValue v = Value(m);
    std::string text = Describe(&v);
    if ((v.kind & KIND_MASK) == VALUE_STRING) RValue_Free(&v);
    return text;
  }
  void Set(CInstance* inst, const Member& m) {
    RValue v = Value(m);
    SetVar(inst, m.name.c_str(), v);
    if ((v.kind & KIND_MASK) == VALUE_STRING) RValue_Free(&v);
  }
  static void Remove(CInstance* inst, const std::string& name) {
    RValue args[2];
    RValue_SetObject(&args[0], inst);
    RValue_SetUndefined(&args[1]);
    RValue_SetString(&args[1], name.c_str());
    RValue result;
    RValue_SetUndefined(&result);
    F_VariableStructRemove(&result, inst, inst, 2, args);
    RValue_Free(&args[1]);
  }

  // The live instance of the room that is none of `known`, or null.
  CInstance* Newcomer(const std::vector<CInstance*>& known) {
    CInstance* found = nullptr;
    for (CInstance* i = room_.m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
      if ((i->m_instanceFlags & INSTANCE_FLAG_DEAD) != 0) continue;
      if (std::find(known.begin(), known.end(), i) == known.end()) found = i;
    }
    return found;
  }

  // Loads the state from a block of its own size (a read past the state is
  // a read past the block). Where the broken instance was taken out
  // (`*changed` null), the one made for its record takes its place.
  bool LoadInItsOwnBlock(const std::vector<uint8_t>& bytes, const std::vector<int32_t>& ids,
                         std::vector<CInstance*>* instances, size_t broken, CInstance** changed) {
    const std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    const bool loaded = Load(exact, ids);
    if (*changed == nullptr) {
      *changed = Newcomer(*instances);
      if (*changed != nullptr) (*instances)[broken] = *changed;
    }
    return loaded;
  }

  RValue shared_;
};

// What is done to a member of an instance between the save and the load.
struct Change {
  size_t instance;
  std::string member;
  enum What {
    kNumber,       // set to a number
    kText,         // set to another text
    kTextOneOff,   // set to the saved text with its last byte changed
    kZeroInside,   // set to a record whose bytes are the state's from the saved text on,
                   // the text's zero inside (the record longer than the text)
    // Set to a text of the saved one's length that differs from it in one
    // byte: another letter, or a zero (a record of that length holding it),
    // at the first byte, the last of the first 8, the first of the last 8
    // (with the text's zero) or the last.
    kLetterFirst,
    kLetterFirstWordEnd,
    kLetterLastWordStart,
    kZeroFirst,
    kZeroFirstWordEnd,
    kZeroLastWordStart,
    kZeroLast,
    kArray,        // set to an array
    kStruct,       // set to a struct of its own
    kRemove,       // the member removed from the instance
    kAdd,          // a member the state does not have, added
  } what;
};

struct LoadCase {
  const char* name;
  std::vector<std::vector<Member>> saved;  // each instance's members, in the order they are set
  std::vector<Change> changes;
};

std::vector<Member> Alike(double base) {
  return {{"n0", Kind::kNumber, base},       {"flag", Kind::kBool, 1},           {"s0", Kind::kString, base + 1},
          {"list", Kind::kArray, base + 2},  {"common", Kind::kStruct, 0},       {"big", Kind::kInt64, base + 3},
          {"nothing", Kind::kUndefined, 0},  {"n1", Kind::kNumber, base + 4}};
}

std::vector<Member> Without(std::vector<Member> members, const std::string& name) {
  std::erase_if(members, [&](const Member& m) { return m.name == name; });
  return members;
}

std::vector<Member> With(std::vector<Member> members, size_t at, Member m) {
  members.insert(members.begin() + static_cast<long>(at), std::move(m));
  return members;
}

std::vector<Member> Renamed(std::vector<Member> members, const std::string& from, Kind kind) {
  for (Member& m : members) {
    if (m.name == from) m.kind = kind;
  }
  return members;
}

// Many members: the map grows and holds the same names in other places.
std::vector<Member> Grown(double base) {
  std::vector<Member> members = Alike(base);
  for (int k = 0; k < 14; ++k) members.push_back({"more_" + std::to_string(k), Kind::kNumber, base + 10 + k});
  return members;
}

// Texts of 0 to 17 bytes (about the two-word comparison).
std::vector<Member> Texts(double seed) {
  std::vector<Member> members;
  for (int k = 0; k <= 17; ++k) members.push_back({"t" + std::to_string(k), Kind::kText, seed * 100 + k});
  return members;
}

const LoadCase kLoadCases[] = {
    {"three alike", {Alike(0), Alike(100), Alike(200)}, {}},
    {"a member fewer in the middle", {Alike(0), Without(Alike(100), "s0"), Alike(200)}, {}},
    {"a member more in the middle", {Alike(0), With(Alike(100), 2, {"extra", Kind::kNumber, 7}), Alike(200)}, {}},
    {"other kinds at the same places",
     {Alike(0), Renamed(Renamed(Alike(100), "s0", Kind::kNumber), "n0", Kind::kString), Alike(200)},
     {}},
    {"the same names in other places of a larger map", {Alike(0), Grown(100), Alike(200), Grown(300)}, {}},
    {"long names among short ones",
     {With(Alike(0), 1, {"a_member_name_of_thirty_bytes_", Kind::kNumber, 5}),
      With(Alike(100), 1, {"a_member_name_of_thirty_bytes_", Kind::kString, 6}),
      With(Alike(200), 3, {"a_member_name_of_thirty_bytes_", Kind::kNumber, 7})},
     {}},
    {"cells of other kinds before the load",
     {Alike(0), Alike(100), Alike(200)},
     {{1, "n0", Change::kText},
      {1, "s0", Change::kNumber},
      {1, "list", Change::kNumber},
      {1, "common", Change::kText},
      {1, "flag", Change::kArray},
      {1, "n1", Change::kStruct},
      {2, "s0", Change::kText},
      {2, "big", Change::kText},
      {2, "nothing", Change::kNumber}}},
    {"members removed before the load",
     {Alike(0), Alike(100), Alike(200)},
     {{1, "n0", Change::kRemove}, {1, "list", Change::kRemove}, {2, "s0", Change::kRemove}}},
    {"a member added before the load", {Alike(0), Alike(100), Alike(200)}, {{1, "late", Change::kAdd}}},
    {"one number, the last bytes of the data", {{{"x", Kind::kNumber, 1}}, {{"x", Kind::kNumber, 2}}}, {}},
    {"texts of every length to 17 against cells of the same length, a byte at an edge changed",
     {Texts(0), Texts(1), Texts(2), Texts(3), Texts(4), Texts(5), Texts(6), Texts(7)},
     [] {
       std::vector<Change> changes;
       const Change::What whats[] = {Change::kLetterFirst,       Change::kLetterFirstWordEnd, Change::kLetterLastWordStart,
                                     Change::kZeroFirst,         Change::kZeroFirstWordEnd,   Change::kZeroLastWordStart,
                                     Change::kZeroLast};
       for (size_t i = 0; i < std::size(whats); ++i) {
         for (int k = 1; k <= 17; ++k) changes.push_back({i, "t" + std::to_string(k), whats[i]});
       }
       return changes;
     }()},
    {"texts of every length to 17, some changed before the load",
     {Texts(0), Texts(1), Texts(2), Texts(3)},
     {{1, "t6", Change::kTextOneOff},
      {1, "t7", Change::kTextOneOff},
      {1, "t8", Change::kTextOneOff},
      {1, "t14", Change::kTextOneOff},
      {1, "t15", Change::kTextOneOff},
      {1, "t16", Change::kTextOneOff},
      {2, "t4", Change::kZeroInside},
      {2, "t7", Change::kZeroInside},
      {2, "t11", Change::kZeroInside},
      {2, "t12", Change::kZeroInside},
      {2, "t15", Change::kZeroInside},
      {2, "t17", Change::kZeroInside}}},
};

// The member holds a string record of exactly these bytes, its length
// theirs (a zero among them is the test's: no maker of records puts one
// there).
void SetRecordBytes(CInstance* inst, const char* member, const std::string& bytes) {
  RefString* record = RefString_New(std::string(bytes.size(), 'x').c_str());
  ASSERT_NE(record, nullptr);
  std::memcpy(record->text, bytes.data(), bytes.size());
  ASSERT_EQ(record->length, static_cast<int32_t>(bytes.size()));
  RValue v;
  v.pRefString = record;
  v.flags = 0;
  v.kind = VALUE_STRING;
  inst->SetMemberValue(member, &v, 0);
  RefString_Release(record);
}

// Each case: after the load every member of every instance holds what it was
// saved with, strings unchanged since the save keep their record, every
// struct member is the one loaded struct (not the one saved), members added
// since stay, and a save again gives the same bytes (without added members).
TEST_F(RollbackLoadPathsTest, EachInstanceLoadsItsOwnMembersWhateverTheOthersHold) {
  for (const LoadCase& c : kLoadCases) {
    SCOPED_TRACE(c.name);
    std::vector<CInstance*> instances;
    for (const std::vector<Member>& members : c.saved) {
      instances.push_back(Make(0));
      for (const Member& m : members) Set(instances.back(), m);
    }
    std::vector<int32_t> ids;
    const std::vector<uint8_t> bytes = Save(&ids);
    bool added = false;
    for (const Change& change : c.changes) {
      CInstance* inst = instances[change.instance];
      const RValue* now = Var(inst, change.member.c_str());
      const std::string text = now != nullptr && (now->kind & KIND_MASK) == VALUE_STRING ? now->pRefString->text : "";
      RValue v;
      RValue_SetUndefined(&v);
      switch (change.what) {
        case Change::kNumber:
          v = Real(-5);
          break;
        case Change::kText:
          RValue_SetString(&v, "another text");
          break;
        case Change::kTextOneOff: {
          std::string changed = text;
          if (!changed.empty()) changed.back() = changed.back() == 'z' ? 'y' : 'z';
          RValue_SetString(&v, changed.c_str());
          break;
        }
        case Change::kZeroInside: {
          // The text, its zero and the state's next bytes to the next zero
          // (the next member's name): equal to the state's bytes there, but
          // not the state's text.
          const long at = rollback_test::Find(
              bytes, Bytes().Str(change.member.c_str()).U32(VALUE_STRING).Str(text.c_str()).b);
          ASSERT_GE(at, 0);
          const size_t from = static_cast<size_t>(at) + change.member.size() + 1 + 4;
          size_t stop = from + text.size() + 1;
          while (stop < bytes.size() && bytes[stop] != 0) ++stop;
          ASSERT_LT(stop, bytes.size());
          const std::string longer(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(stop));
          SetRecordBytes(inst, change.member.c_str(), longer);
          continue;
        }
        case Change::kLetterFirst:
        case Change::kLetterFirstWordEnd:
        case Change::kLetterLastWordStart:
        case Change::kZeroFirst:
        case Change::kZeroFirstWordEnd:
        case Change::kZeroLastWordStart:
        case Change::kZeroLast: {
          ASSERT_FALSE(text.empty());
          const size_t n = text.size() + 1;  // with the zero
          const Change::What w = change.what;
          const size_t at = w == Change::kLetterFirst || w == Change::kZeroFirst               ? 0
                            : w == Change::kLetterFirstWordEnd || w == Change::kZeroFirstWordEnd ? std::min<size_t>(7, n - 2)
                            : w == Change::kZeroLast                                            ? n - 2
                                                                                                : (n >= 8 ? n - 8 : 0);
          const bool zero = w == Change::kZeroFirst || w == Change::kZeroFirstWordEnd ||
                            w == Change::kZeroLastWordStart || w == Change::kZeroLast;
          std::string changed = text;
          changed[at] = zero ? '\0' : (changed[at] == 'z' ? 'y' : 'z');
          SetRecordBytes(inst, change.member.c_str(), changed);
          continue;
        }
        case Change::kArray:
          v = Array(2);
          break;
        case Change::kStruct:
          v = Struct();
          break;
        case Change::kRemove:
          Remove(inst, change.member);
          ASSERT_EQ(Var(inst, change.member.c_str()), nullptr);
          continue;
        case Change::kAdd:
          v = Real(42);
          added = true;
          break;
      }
      SetVar(inst, change.member.c_str(), v);
      if (RValue_IsRefKind(v.kind) && (v.kind & KIND_MASK) == VALUE_STRING) RValue_Free(&v);
    }
    // The string records a load should keep: unchanged since the save.
    std::vector<std::vector<const RefString*>> kept(instances.size());
    for (size_t i = 0; i < instances.size(); ++i) {
      for (const Member& m : c.saved[i]) {
        const RValue* v = Var(instances[i], m.name.c_str());
        const bool untouched = std::none_of(c.changes.begin(), c.changes.end(), [&](const Change& ch) {
          return ch.instance == i && ch.member == m.name;
        });
        const bool text = m.kind == Kind::kString || m.kind == Kind::kText;
        kept[i].push_back(untouched && text && v != nullptr ? v->pRefString : nullptr);
      }
    }

    ASSERT_TRUE(Load(bytes, ids));
    const CScriptObject* loaded_struct = nullptr;
    for (size_t i = 0; i < instances.size(); ++i) {
      for (size_t n = 0; n < c.saved[i].size(); ++n) {
        const Member& m = c.saved[i][n];
        const RValue* v = Var(instances[i], m.name.c_str());
        EXPECT_EQ(Describe(v), Expected(m)) << m.name << " of instance " << i;
        if (kept[i][n] != nullptr && v != nullptr) {
          EXPECT_EQ(v->pRefString, kept[i][n]) << m.name << " of instance " << i << ": its record kept";
        }
        if (m.kind == Kind::kStruct && v != nullptr && (v->kind & KIND_MASK) == VALUE_OBJECT) {
          EXPECT_NE(v->pObj, shared_.pObj) << m.name << " of instance " << i;
          if (loaded_struct == nullptr) loaded_struct = v->pObj;
          EXPECT_EQ(v->pObj, loaded_struct) << m.name << " of instance " << i << ": one struct";
        }
      }
    }
    for (const Change& change : c.changes) {
      if (change.what == Change::kAdd) {
        EXPECT_EQ(Describe(Var(instances[change.instance], change.member.c_str())), "number 42");
      }
    }
    if (!added) {
      std::vector<int32_t> again_ids;
      EXPECT_EQ(Save(&again_ids), bytes);
    }
    TakeOut(instances);
  }
}

// A state read twice into the same room, and read again after the name
// tables were made anew (other ids for the same names): each load puts every
// member under its own name.
TEST_F(RollbackLoadPathsTest, ALaterLoadTakesNothingOfAnEarlierOnesNamesOrPlaces) {
  // Other names first, so that the state's names get other ids this time.
  for (const char* name : {"zz_first", "zz_second", "zz_third"}) Variable_SlotIdFromName(name);
  std::vector<CInstance*> instances = {Make(0), Make(0)};
  for (size_t i = 0; i < instances.size(); ++i) {
    for (const Member& m : Alike(100.0 * i)) Set(instances[i], m);
  }
  std::vector<int32_t> ids;
  std::vector<uint8_t> bytes = Save(&ids);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (CInstance* inst : instances) SetVar(inst, "n0", Real(-1));
    ASSERT_TRUE(Load(bytes, ids));
    for (size_t i = 0; i < instances.size(); ++i) {
      for (const Member& m : Alike(100.0 * i)) EXPECT_EQ(Describe(Var(instances[i], m.name.c_str())), Expected(m));
    }
  }
  // The room and the names made anew: the names come in another order (other
  // ids), and the state saved then is loaded after a load of the old one.
  const std::vector<uint8_t> old_bytes = bytes;
  const std::vector<int32_t> old_ids = ids;
  ASSERT_TRUE(Load(old_bytes, old_ids));
  TakeOut(instances);
  Variable_FreeTables();
  Variable_InitTables(0, 8);
  shared_ = Struct();
  SetVar(shared_.pObj, "level", Real(3));
  for (const char* name : {"list", "s0", "flag", "n1", "nothing", "big", "common", "n0"}) Variable_SlotIdFromName(name);
  instances = {Make(0), Make(0)};
  for (size_t i = 0; i < instances.size(); ++i) {
    for (const Member& m : Alike(1000.0 + 100.0 * i)) Set(instances[i], m);
  }
  bytes = Save(&ids);
  for (CInstance* inst : instances) SetVar(inst, "s0", Real(-1));
  ASSERT_TRUE(Load(bytes, ids));
  for (size_t i = 0; i < instances.size(); ++i) {
    for (const Member& m : Alike(1000.0 + 100.0 * i)) {
      EXPECT_EQ(Describe(Var(instances[i], m.name.c_str())), Expected(m)) << m.name << " of instance " << i;
    }
    EXPECT_EQ(Var(instances[i], "zz_first"), nullptr);
  }
}

// A struct with "level" 3 (id 0), then an array of 1 and 2 (id 1), then the
// value's bytes.
std::vector<uint8_t> AfterAStructAndAnArray(const Bytes& value) {
  const Bytes made = Bytes()
                         .U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_STRUCT).U8(0).S32(0).S32(1)
                         .Str("level").U32(VALUE_REAL).F64(3)
                         .U32(VALUE_ARRAY).U8(0).S32(1).S32(2).U32(VALUE_REAL).F64(1).U32(VALUE_REAL).F64(2);
  std::vector<uint8_t> bytes = made.b;
  bytes.insert(bytes.end(), value.b.begin(), value.b.end());
  return bytes;
}

// Reads that struct and that array.
void ReadTheStructAndTheArray(RollbackDeserializer& reader, RollbackReader& r, RValue* first, RValue* second) {
  ASSERT_TRUE(reader.ReadValue(r, nullptr, nullptr, first));
  ASSERT_TRUE(reader.ReadValue(r, nullptr, nullptr, second));
}

// Object and array values read alone, after a struct (id 0) and an array (id
// 1) were made: references to known objects, new arrays and what is wrong
// with either give the value or the message the reading by record gives.
TEST_F(RollbackLoadPathsTest, ObjectReferencesAndNewArraysReadAsTheirRecordsSay) {
  struct Case {
    const char* name;
    Bytes value;
    bool ok;
    std::string want;   // Describe of the value (ok cases)
    std::string error;  // a part of the message (empty: none)
  };
  const Case cases[] = {
      {"the struct", Bytes().U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_STRUCT).U8(1).S32(0), true, "object level number 3",
       ""},
      {"an id no object has", Bytes().U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_STRUCT).U8(1).S32(9), true, "undefined",
       "RefID 9 has no object"},
      {"the array's id as an object", Bytes().U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_STRUCT).U8(1).S32(1), true,
       "undefined", "RefID 1 has no object"},
      {"an array owner as an object", Bytes().U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_ARRAY_OWNER).U8(1).S32(1), false,
       "", "No idea how to create OBJECT_KIND=5"},
      {"a null object", Bytes().U32(VALUE_OBJECT).S32(1), true, "object", ""},
      {"the struct, the id cut short", Bytes().U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_STRUCT).U8(1).U8(0), false, "",
       "malformed input"},
      {"the array", Bytes().U32(VALUE_ARRAY).U8(1).S32(1), true, "array number 1 number 2", ""},
      {"the struct's id as an array", Bytes().U32(VALUE_ARRAY).U8(1).S32(0), true, "undefined", "RefID 0 has no object"},
      {"a new array", Bytes().U32(VALUE_ARRAY).U8(0).S32(2).S32(2).U32(VALUE_BOOL).F64(1).U32(VALUE_STRING).Str("e"),
       true, "array bool 1 string 'e' of 1", ""},
      {"a new empty array", Bytes().U32(VALUE_ARRAY).U8(0).S32(2).S32(0), true, "array", ""},
      {"a new array holding the struct",
       Bytes().U32(VALUE_ARRAY).U8(0).S32(2).S32(1).U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_STRUCT).U8(1).S32(0), true,
       "array object level number 3", ""},
      {"a new array, its count past the data", Bytes().U32(VALUE_ARRAY).U8(0).S32(2).S32(4).U32(VALUE_REAL).F64(1),
       false, "", "count 4 does not fit the data"},
      {"a new array, its count negative", Bytes().U32(VALUE_ARRAY).U8(0).S32(2).S32(-1), false, "",
       "count -1 does not fit the data"},
      {"a new array, its last number cut short", Bytes().U32(VALUE_ARRAY).U8(0).S32(2).S32(1).U32(VALUE_REAL).U32(0),
       false, "", "malformed input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_test::Errors().clear();
    const std::vector<uint8_t> bytes = AfterAStructAndAnArray(c.value);
    RollbackDeserializer reader({});
    RollbackReader r(bytes.data(), bytes.size());
    RValue first, second, value;
    ReadTheStructAndTheArray(reader, r, &first, &second);
    if (HasFatalFailure()) return;
    RValue_SetUndefined(&value);
    EXPECT_EQ(reader.ReadValue(r, nullptr, nullptr, &value), c.ok);
    if (c.ok) {
      EXPECT_EQ(Describe(&value), c.want);
      EXPECT_EQ(r.Remaining(), 0u);
      if ((value.kind & KIND_MASK) == VALUE_OBJECT && c.want != "object") {
        EXPECT_EQ(value.pObj, first.pObj);
      }
      if (std::string(c.name) == "the array") {
        EXPECT_EQ(value.pRefArray, second.pRefArray);
      }
    }
    if (c.error.empty()) {
      EXPECT_TRUE(world_test::Errors().empty()) << world_test::Errors().front();
    } else {
      EXPECT_TRUE(HasError(c.error)) << (world_test::Errors().empty() ? "no error" : world_test::Errors().front());
    }
    if ((value.kind & KIND_MASK) == VALUE_STRING) RValue_Free(&value);
  }
}

// The problems of a value read into an array: any element (at any depth)
// that is not a value the engine can hold, and any number with stray bits.
std::string Problems(const RValue* v, int depth) {
  const uint32_t kind = v->kind & KIND_MASK;
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      return v->flags == 0 && (v->kind >> 24) == 0 ? "" : "stray bits in a number";
    case VALUE_STRING:
      return v->pRefString != nullptr ? "" : "a string without a record";
    case VALUE_ARRAY: {
      if (v->pRefArray == nullptr) return "an array without a record";
      const RefArray* a = v->pRefArray;
      if (a->length < 0 || a->length > a->capacity) return "an array's length outside its storage";
      for (int32_t k = 0; k < a->length; ++k) {
        std::string p = Problems(a->pElements + k, depth + 1);
        if (!p.empty()) return "element " + std::to_string(k) + " at depth " + std::to_string(depth) + ": " + p;
      }
      return "";
    }
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_REF:
      return "";
    default:
      return "kind " + std::to_string(kind);
  }
}

Bytes& Numbers(Bytes& b, int32_t from, int32_t n) {
  for (int32_t k = from; k < from + n; ++k) b.U32(VALUE_REAL).F64(k + 0.25);
  return b;
}

std::string NumbersText(int32_t from, int32_t n, int32_t zeros) {
  std::string text;
  for (int32_t k = from; k < from + n; ++k) text += " number " + std::to_string(k) + ".25";
  for (int32_t k = 0; k < zeros; ++k) text += " number 0";
  return text;
}

// A new array's elements are written by the reader as it reads them (none
// is cleared first): whatever the count and the kinds, and wherever the read
// stops, every element it leaves holds a value (the ones not read the
// number 0, the one where it stopped undefined), in the array and in the
// arrays inside it.
TEST_F(RollbackLoadPathsTest, ANewArrayHoldsValuesInEveryElementWhereverItsReadStops) {
  const int32_t in_block = CArrayOwner::InlineElements();
  struct Case {
    std::string name;
    Bytes value;
    bool ok;
    std::string want;   // Describe of the value
    std::string error;  // a part of the message (empty: none)
  };
  const auto head = [](int32_t id, int32_t count) { return Bytes().U32(VALUE_ARRAY).U8(0).S32(id).S32(count); };
  std::vector<Case> cases;
  for (const int32_t count : {0, 1, in_block, in_block + 1, 8, 200}) {
    Bytes b = head(2, count);
    cases.push_back({"numbers: " + std::to_string(count), Numbers(b, 0, count), true,
                     "array" + NumbersText(0, count, 0), ""});
  }
  {
    Bytes b = head(2, 12);
    const uint64_t big = uint64_t{1} << 40, zero = 0;
    b.U32(VALUE_BOOL).F64(1).U32(VALUE_STRING).Str("s").U32(VALUE_INT64).Raw(&big, 8).U32(VALUE_INT32).S32(-7);
    b.U32(VALUE_UNDEFINED).U32(VALUE_NULL).U32(VALUE_PTR).Raw(&zero, 8);
    b.U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_STRUCT).U8(1).S32(0);
    b.U32(VALUE_ARRAY).U8(1).S32(1);
    b.U32(VALUE_REF).S32(3).U32(0x02000001u);
    b.U32(VALUE_ARRAY).U8(0).S32(3).S32(2).U32(VALUE_REAL).F64(7).U32(VALUE_STRING).Str("t");
    b.U32(VALUE_REAL).F64(9);
    cases.push_back({"every kind", b, true,
                     "array bool 1 string 's' of 1 int64 1099511627776 kind 7 undefined kind 12 kind 3 object level "
                     "number 3 array number 1 number 2 kind 15 array number 7 string 't' of 1 number 9",
                     ""});
  }
  {
    Bytes b = head(2, 8);
    Numbers(b, 0, 3).U32(0x00ABCDEF).U32(0).U32(0).U32(0).U32(0).U32(0);
    cases.push_back({"a kind no value has after 3 of 8", b, false, "array" + NumbersText(0, 3, 0) + " undefined" + NumbersText(0, 0, 4), "Invalid RValue"});
  }
  {
    Bytes b = head(2, 8);
    Numbers(b, 0, 3).U32(VALUE_REAL).U32(0);
    cases.push_back({"a number cut short after 3 of 8", b, false, "array" + NumbersText(0, 3, 5), "malformed input"});
  }
  {
    Bytes b = head(2, in_block + 1);
    b.U32(0x00ABCDEF);
    for (int32_t k = 0; k < in_block + 1; ++k) b.U32(0);
    cases.push_back({"a kind no value has first", b, false, "array undefined" + NumbersText(0, 0, in_block), "Invalid RValue"});
  }
  {
    Bytes b = head(2, 6);
    b.U32(VALUE_REAL).F64(0.25).U32(VALUE_STRING).Str("ab").U32(VALUE_STRING).Raw("abcdefghijkl", 12);
    cases.push_back({"a string cut short after 2 of 6", b, false,
                     "array number 0.25 string 'ab' of 2 undefined number 0 number 0 number 0", "malformed input"});
  }
  {
    Bytes b = head(2, 4);
    Numbers(b, 0, 1);
    b.U32(VALUE_ARRAY).U8(0).S32(3).S32(3);
    Numbers(b, 5, 1).U32(0x00ABCDEF).U32(0).U32(0).U32(0).U32(0);
    cases.push_back({"a kind no value has inside an inner array", b, false,
                     "array number 0.25 array number 5.25 undefined number 0 number 0 number 0", "Invalid RValue"});
  }
  {
    // Arrays of 3 inside each other past the nesting limit: the innermost
    // one is refused before any of its elements is read.
    Bytes b;
    std::string want;
    const int32_t levels = kRollbackMaxNesting + 2;
    for (int32_t level = 0; level < levels; ++level) b.U32(VALUE_ARRAY).U8(0).S32(2 + level).S32(3);
    for (int32_t k = 0; k < 4 * 3; ++k) b.U32(VALUE_REAL);
    cases.push_back({"arrays nested past the limit", b, false, "", "nested deeper than"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_test::Errors().clear();
    const std::vector<uint8_t> bytes = AfterAStructAndAnArray(c.value);
    RollbackDeserializer reader({});
    RollbackReader r(bytes.data(), bytes.size());
    RValue first, second, value;
    ReadTheStructAndTheArray(reader, r, &first, &second);
    if (HasFatalFailure()) return;
    // Blocks of the sizes the new arrays take, left holding other bytes for
    // them to be made on (where the memory manager hands blocks back out).
    {
      std::vector<void*> blocks;
      for (const size_t size : {size_t{64}, size_t{128}, size_t{256}}) {
        for (int k = 0; k < 8; ++k) {
          void* p = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
          ASSERT_NE(p, nullptr);
          std::memset(p, 0x5a, size);
          blocks.push_back(p);
        }
      }
      for (void* p : blocks) MemoryManager::Free(p);
    }
    RValue_SetUndefined(&value);
    EXPECT_EQ(reader.ReadValue(r, nullptr, nullptr, &value), c.ok);
    ASSERT_EQ(value.kind & KIND_MASK, uint32_t{VALUE_ARRAY});
    ASSERT_NE(value.pRefArray, nullptr);
    EXPECT_EQ(Problems(&value, 0), "");
    if (!c.want.empty()) {
      EXPECT_EQ(Describe(&value), c.want);
    }
    if (c.ok) {
      EXPECT_EQ(r.Remaining(), 0u);
    }
    if (c.name == "arrays nested past the limit") {
      // Every level holds the next in its first element, the number 0 in the
      // others; the innermost holds three zeros.
      const RValue* level = &value;
      int32_t depth = 0;
      while ((level->kind & KIND_MASK) == VALUE_ARRAY) {
        const RefArray* a = level->pRefArray;
        ASSERT_EQ(a->length, 3);
        EXPECT_EQ(Describe(a->pElements + 2), "number 0") << depth;
        level = a->pElements;
        ++depth;
      }
      EXPECT_EQ(depth, kRollbackMaxNesting + 1);
    }
    if (c.error.empty()) {
      EXPECT_TRUE(world_test::Errors().empty()) << world_test::Errors().front();
    } else {
      EXPECT_TRUE(HasError(c.error)) << (world_test::Errors().empty() ? "no error" : world_test::Errors().front());
    }
  }
}

// The room's managed instances against the state's list: the same ones in
// its order, in another order, with others beside them (deactivated, not
// managed, made after the save, about to be destroyed) or without one of
// them. Each of the state's instances gets its own record, the others made
// after the save (and not destroyed by then) are cleaned up, and the rest
// stay as they are.
TEST_F(RollbackLoadPathsTest, TheRoomsInstancesMatchTheListInAnyArrangement) {
  enum class Arrangement { kAsSaved, kOtherOrder, kDeactivatedBeside, kPlainBeside, kMadeAfter, kPendingBeside, kOneGone };
  struct Case {
    const char* name;
    Arrangement arrangement;
  };
  const Case cases[] = {
      {"as saved", Arrangement::kAsSaved},
      {"in another order", Arrangement::kOtherOrder},
      {"a deactivated managed instance beside", Arrangement::kDeactivatedBeside},
      {"an instance not managed beside", Arrangement::kPlainBeside},
      {"an instance made after the save", Arrangement::kMadeAfter},
      {"an instance destroyed before the state's frame, beside", Arrangement::kPendingBeside},
      {"one of the state's gone", Arrangement::kOneGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cleaned_.clear();
    std::vector<CInstance*> instances = {Make(0, 1), Make(1, 2), Make(0, 3)};
    for (size_t i = 0; i < instances.size(); ++i) SetVar(instances[i], "hp", Real(10.0 + i));
    std::vector<int32_t> ids;
    const std::vector<uint8_t> bytes = Save(&ids);
    for (CInstance* inst : instances) {
      SetVar(inst, "hp", Real(-1));
      inst->x = -1;
    }
    CInstance* beside = nullptr;
    std::vector<int32_t> want_cleaned;
    switch (c.arrangement) {
      case Arrangement::kAsSaved:
        break;
      case Arrangement::kOtherOrder:
        // The first instance moved to the end of the room's list.
        ASSERT_TRUE(room_.m_Active.Unlink(instances[0]));
        room_.m_Active.Append(instances[0]);
        break;
      case Arrangement::kDeactivatedBeside:
        beside = Make(0);
        beside->SetDeactivated(true);
        break;
      case Arrangement::kPlainBeside:
        beside = Make(2);
        break;
      case Arrangement::kMadeAfter:
        beside = Make(1);
        want_cleaned.push_back(beside->m_id);
        break;
      case Arrangement::kPendingBeside:
        beside = Make(0);
        beside->m_instanceFlags |= INSTANCE_FLAG_DESTROY_PENDING;
        beside->m_destroyRequestFrame = 0;
        break;
      case Arrangement::kOneGone:
        instances[1]->m_instanceFlags |= INSTANCE_FLAG_DEAD;
        ++Room_DeadInstanceCount;
        Room_RemoveDeadInstances(true);
        instances[1] = nullptr;
        break;
    }
    if (beside != nullptr) SetVar(beside, "hp", Real(99));
    ASSERT_TRUE(Load(bytes, ids));
    EXPECT_EQ(cleaned_, want_cleaned);
    for (size_t i = 0; i < instances.size(); ++i) {
      if (instances[i] == nullptr) continue;
      EXPECT_EQ(Describe(Var(instances[i], "hp")), "number " + std::to_string(10 + i)) << "instance " << i;
      EXPECT_EQ(instances[i]->x, static_cast<float>(i + 1)) << "instance " << i;
      EXPECT_FALSE(instances[i]->m_instanceFlags & INSTANCE_FLAG_DEAD) << "instance " << i;
    }
    if (beside != nullptr) {
      EXPECT_EQ(Describe(Var(beside, "hp")), "number 99");
      EXPECT_EQ((beside->m_instanceFlags & INSTANCE_FLAG_DEAD) != 0, c.arrangement == Arrangement::kMadeAfter);
    }
    int32_t made = 0;
    for (CInstance* i = room_.m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
      if ((i->m_instanceFlags & INSTANCE_FLAG_DEAD) != 0 || i == beside) continue;
      if (std::find(instances.begin(), instances.end(), i) != instances.end()) continue;
      ++made;
      EXPECT_EQ(Describe(Var(i, "hp")), "number 11");
      EXPECT_EQ(i->m_objectIndex, 1);
    }
    EXPECT_EQ(made, c.arrangement == Arrangement::kOneGone ? 1 : 0);
    if (beside != nullptr && (beside->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0) beside->SetDeactivated(false);
    ClearRoom();
  }
}

// Instances whose members are mostly numbers (names of 2 to 12 bytes), so
// that their blocks hold numbers one after another, each loaded after one
// member of a row of numbers (the first, a middle or the last of the row,
// in the state's order) was made otherwise in one instance's record (the
// second, the third or the last): another kind (or other bits above the
// kind in its kind word), a string, missing, one more
// before it, another name, the data cut inside it; or in the instance
// before the load: its cell holding a text, its entry removed, the map
// grown to other slots, the instance gone (made anew with an empty map).
// Every member of every instance must hold what its own record says. And a
// block whose count is one short of its members: the member past the count
// is not the instance's.
TEST_F(RollbackLoadPathsTest, ARowOfNumbersLoadsMemberByMemberWhereverItIsBroken) {
  enum class Break {
    kNone,
    kBool,
    kInt64,
    kKindHigh,
    kString,
    kMissing,
    kOneMore,
    kOtherName,
    kCut,
    kCellText,
    kRemoved,
    kGrown,
    kMadeAnew,
    kCountShort
  };
  struct Shape {
    const char* name;
    int numbers;
    int strings;
    const char* prefix;  // of the numbers' names, before their number
  };
  const Shape shapes[] = {{"one number", 1, 0, "n"},
                          {"two numbers", 2, 0, "n"},
                          {"nine numbers", 9, 0, "n"},
                          {"twelve numbers and three strings", 12, 3, "n"},
                          {"ten numbers with names of 4 bytes", 10, 0, "num"},
                          {"eleven numbers with names of 8 and 9 bytes", 11, 0, "number_"},
                          {"twelve numbers with names of 11 and 12 bytes and a string", 12, 1, "a_long_nam"}};
  const struct {
    const char* name;
    Break what;
  } breaks[] = {{"unchanged", Break::kNone},
                {"saved as a bool", Break::kBool},
                {"saved as an int64", Break::kInt64},
                {"a number whose kind word has its high byte set", Break::kKindHigh},
                {"saved as a string", Break::kString},
                {"missing from the record", Break::kMissing},
                {"a member more before it in the record", Break::kOneMore},
                {"another name in the record", Break::kOtherName},
                {"the data cut inside it", Break::kCut},
                {"its cell holding a text before the load", Break::kCellText},
                {"removed before the load", Break::kRemoved},
                {"the map grown before the load", Break::kGrown},
                {"the instance gone before the load", Break::kMadeAnew},
                {"the block's count one short", Break::kCountShort}};
  constexpr size_t kInstances = 5;
  const size_t broken_instances[] = {1, 2, kInstances - 1};
  const auto number_of = [](size_t i, int k) { return 1000.0 * static_cast<double>(i) + k + 0.5; };
  const auto text_of = [](size_t i, int k) { return "text " + std::to_string(i) + "." + std::to_string(k); };
  const auto described = [](uint32_t kind, double number) {
    RValue v;
    v.val = number;
    v.flags = 0;
    v.kind = kind;
    return Describe(&v);
  };
  for (const Shape& shape : shapes) {
    for (const auto& b : breaks) {
      for (const size_t broken : broken_instances) {
        for (const char* where : {"first", "middle", "last"}) {
          if (b.what == Break::kCountShort && std::string(where) != "first") continue;
          const auto number_name = [&shape](int k) { return shape.prefix + std::to_string(k); };
          SCOPED_TRACE(std::string(shape.name) + ", " + b.name + ", instance " + std::to_string(broken) + ", the " +
                       where + " of the row");
          std::vector<CInstance*> instances;
          for (size_t i = 0; i < kInstances; ++i) {
            instances.push_back(Make(0));
            for (int k = 0; k < shape.numbers; ++k) SetVar(instances[i], number_name(k).c_str(), Real(number_of(i, k)));
            for (int k = 0; k < shape.strings; ++k) {
              RValue text{};
              RValue_SetString(&text, text_of(i, k).c_str());
              SetVar(instances[i], ("s" + std::to_string(k)).c_str(), text);
              RValue_Free(&text);
            }
          }
          std::vector<int32_t> ids;
          std::vector<uint8_t> bytes = Save(&ids);
          // Where each member's record lies in the state.
          const auto record_at = [&](size_t i, int k, bool number) {
            const std::string name = number ? number_name(k) : "s" + std::to_string(k);
            const Bytes record = number ? Bytes().Str(name.c_str()).U32(VALUE_REAL).F64(number_of(i, k))
                                        : Bytes().Str(name.c_str()).U32(VALUE_STRING).Str(text_of(i, k).c_str());
            return rollback_test::Find(bytes, record.b);
          };
          // The state's order of the broken instance's members; the longest
          // row of numbers in it.
          std::vector<std::pair<long, int>> order;  // (place in the state, k; strings as -1 - k)
          for (int k = 0; k < shape.numbers; ++k) order.emplace_back(record_at(broken, k, true), k);
          for (int k = 0; k < shape.strings; ++k) order.emplace_back(record_at(broken, k, false), -1 - k);
          std::sort(order.begin(), order.end());
          ASSERT_GE(order.front().first, 4);
          size_t row_from = 0, row_length = 0;
          for (size_t at = 0; at < order.size();) {
            size_t to = at;
            while (to < order.size() && order[to].second >= 0) ++to;
            if (to - at > row_length) {
              row_from = at;
              row_length = to - at;
            }
            at = to + 1;
          }
          ASSERT_GE(row_length, 1u);
          const std::string w = where;
          const size_t in_row = w == "first" ? 0 : w == "middle" ? row_length / 2 : row_length - 1;
          const int k_broken = order[row_from + in_row].second;
          const std::string name = number_name(k_broken);
          const auto at = static_cast<size_t>(order[row_from + in_row].first);
          const size_t kind_at = at + name.size() + 1;
          const size_t record_bytes = name.size() + 1 + 4 + 8;
          if (shape.strings == 0 && broken == kInstances - 1 && in_row == row_length - 1) {
            // The case of a row that is the state's last bytes.
            ASSERT_EQ(at + record_bytes, bytes.size());
          }
          // The block's count, before its first member.
          const auto count_at = static_cast<size_t>(order.front().first - 4);
          int32_t count = 0;
          std::memcpy(&count, bytes.data() + count_at, 4);
          ASSERT_EQ(count, shape.numbers + shape.strings);
          // What the broken member and the others should hold.
          std::string want = described(VALUE_REAL, number_of(broken, k_broken));
          std::string other_name;
          bool loads = true;
          bool checked = true;  // the load's result and every member
          switch (b.what) {
            case Break::kNone:
            case Break::kCellText:
            case Break::kRemoved:
            case Break::kGrown:
              break;
            case Break::kBool: {
              const uint32_t kind = VALUE_BOOL;
              std::memcpy(bytes.data() + kind_at, &kind, 4);
              want = described(VALUE_BOOL, number_of(broken, k_broken));
              break;
            }
            case Break::kInt64: {
              const uint32_t kind = VALUE_INT64;
              std::memcpy(bytes.data() + kind_at, &kind, 4);
              want = described(VALUE_INT64, number_of(broken, k_broken));
              break;
            }
            case Break::kKindHigh:
              // What the kind word holds above the kind goes into the cell.
              bytes[kind_at + 3] = 1;
              break;
            case Break::kString: {
              const Bytes text = Bytes().U32(VALUE_STRING).Str("abc");
              bytes.erase(bytes.begin() + static_cast<long>(kind_at), bytes.begin() + static_cast<long>(kind_at + 12));
              bytes.insert(bytes.begin() + static_cast<long>(kind_at), text.b.begin(), text.b.end());
              want = "string 'abc' of 3";
              break;
            }
            case Break::kMissing: {
              bytes.erase(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + record_bytes));
              const int32_t fewer = count - 1;
              std::memcpy(bytes.data() + count_at, &fewer, 4);
              want = "number -5";  // what the member held before the load stays
              break;
            }
            case Break::kOneMore: {
              const Bytes more = Bytes().Str("n99").U32(VALUE_REAL).F64(7.25);
              bytes.insert(bytes.begin() + static_cast<long>(at), more.b.begin(), more.b.end());
              const int32_t more_count = count + 1;
              std::memcpy(bytes.data() + count_at, &more_count, 4);
              other_name = "n99";
              break;
            }
            case Break::kOtherName:
              bytes[at] = 'q';  // "q3" for "n3": the same length
              other_name = "q" + name.substr(1);
              want = "number -5";
              break;
            case Break::kCut:
              // Inside the payload: the record cannot be read whole.
              bytes.resize(kind_at + 4 + 3);
              loads = false;
              break;
            case Break::kMadeAnew:
              break;
            case Break::kCountShort: {
              const int32_t fewer = count - 1;
              std::memcpy(bytes.data() + count_at, &fewer, 4);
              checked = false;
              break;
            }
          }
          for (CInstance* inst : instances) {
            for (int k = 0; k < shape.numbers; ++k) SetVar(inst, number_name(k).c_str(), Real(-5));
          }
          CInstance* changed = instances[broken];
          if (b.what == Break::kCellText) {
            RValue text{};
            RValue_SetString(&text, "a text the load releases");
            SetVar(changed, name.c_str(), text);
            RValue_Free(&text);
          } else if (b.what == Break::kRemoved) {
            Remove(changed, name);
            ASSERT_EQ(Var(changed, name.c_str()), nullptr);
          } else if (b.what == Break::kGrown) {
            for (int k = 0; k < 40; ++k) SetVar(changed, ("grown_" + std::to_string(k)).c_str(), Real(k));
          } else if (b.what == Break::kMadeAnew) {
            TakeOut(changed);
            changed = nullptr;
          }
          const bool loaded = LoadInItsOwnBlock(bytes, ids, &instances, broken, &changed);
          ASSERT_NE(changed, nullptr);
          if (!checked) {
            // The block's last member (when a number) lies past its count.
            if (order.back().second >= 0) {
              EXPECT_EQ(Describe(Var(changed, number_name(order.back().second).c_str())), "number -5");
            }
          } else if (!loads) {
            EXPECT_FALSE(loaded);
            EXPECT_TRUE(HasError("malformed input"));
          } else {
            EXPECT_TRUE(loaded);
            for (size_t i = 0; i < kInstances; ++i) {
              for (int k = 0; k < shape.numbers; ++k) {
                const std::string got = Describe(Var(instances[i], number_name(k).c_str()));
                if (i == broken && k == k_broken) {
                  EXPECT_EQ(got, want) << "the broken member " << name;
                  if (b.what == Break::kKindHigh) {
                    EXPECT_EQ(Var(instances[i], name.c_str())->kind, 0x01000000u | VALUE_REAL) << name;
                  }
                } else {
                  EXPECT_EQ(got, described(VALUE_REAL, number_of(i, k))) << number_name(k) << " of instance " << i;
                }
              }
              for (int k = 0; k < shape.strings; ++k) {
                const RValue* v = Var(instances[i], ("s" + std::to_string(k)).c_str());
                EXPECT_EQ(Describe(v), "string '" + text_of(i, k) + "' of " + std::to_string(text_of(i, k).size()))
                    << "s" << k << " of instance " << i;
              }
            }
            if (!other_name.empty()) {
              EXPECT_EQ(Describe(Var(changed, other_name.c_str())),
                        b.what == Break::kOneMore ? "number 7.25" : described(VALUE_REAL, number_of(broken, k_broken)));
            }
            if (b.what == Break::kGrown) {
              for (int k = 0; k < 40; ++k) {
                EXPECT_EQ(Describe(Var(changed, ("grown_" + std::to_string(k)).c_str())), described(VALUE_REAL, k));
              }
            }
          }
          ClearRoom();
        }
      }
    }
  }
}

TEST_F(RollbackLoadPathsTest, ARowOfStringsLoadsMemberByMemberWhereverItIsBroken) {
  enum class Break {
    kNone,
    kOtherText,
    kKindHigh,
    kKindHighInEach,
    kLonger,
    kShorter,
    kZeroInside,
    kNumber,
    kMissing,
    kOtherName,
    kCut,
    kCellOtherText,
    kCellLonger,
    kCellNumber,
    kRemoved,
    kMadeAnew
  };
  // Each member a string with a text of the length given, or a number (0);
  // instance i's texts `step` times kLonger[i] bytes longer.
  struct Shape {
    const char* name;
    std::vector<int> lengths;
    int step = 0;
  };
  const Shape shapes[] = {{"two strings", {9, 12}},
                          {"six strings", {8, 9, 10, 11, 14, 15}},
                          {"strings and numbers in turn", {10, 0, 11, 0, 12, 0, 13}},
                          {"texts of 7 and 16 bytes among texts of 8 and 15", {8, 7, 15, 16, 12, 0, 0}},
                          {"texts of other lengths in each instance", {8, 0, 9, 9, 0, 8}, 3},
                          {"texts of 8 to 15 bytes in one instance and not in the next", {7, 12, 0, 8}, 4},
                          {"a text of 16 bytes between numbers", {0, 16, 0}}};
  // (The learning instance is the second, the last one's texts the longest.)
  const int kLonger[] = {0, 1, 2, 0, 2};
  const struct {
    const char* name;
    Break what;
  } breaks[] = {{"unchanged", Break::kNone},
                {"another text of its length in the record (its middle byte)", Break::kOtherText},
                {"a string whose kind word has its high byte set", Break::kKindHigh},
                {"the string's kind word with its high byte set in every instance", Break::kKindHighInEach},
                {"a text a byte longer in the record", Break::kLonger},
                {"a text a byte shorter in the record", Break::kShorter},
                {"a text of 2 bytes in the record, the cell holding the bytes after it", Break::kZeroInside},
                {"saved as a number", Break::kNumber},
                {"missing from the record", Break::kMissing},
                {"another name in the record", Break::kOtherName},
                {"the data cut inside its text", Break::kCut},
                {"its cell holding another text of its length", Break::kCellOtherText},
                {"its cell holding a text a byte longer", Break::kCellLonger},
                {"its cell holding a number", Break::kCellNumber},
                {"removed before the load", Break::kRemoved},
                {"the instance gone before the load", Break::kMadeAnew}};
  constexpr size_t kInstances = 5;
  const size_t broken_instances[] = {1, 2, kInstances - 1};
  const auto length_of = [&kLonger](const Shape& shape, size_t i, size_t k) {
    return shape.lengths[k] + shape.step * kLonger[i];
  };
  const auto name_of = [](const Shape& shape, size_t k) {
    return (shape.lengths[k] != 0 ? "s" : "n") + std::to_string(k);
  };
  // A text of `length` bytes that differs for each instance and member.
  const auto text_of = [](size_t i, size_t k, int length) {
    std::string text = "i" + std::to_string(i) + "k" + std::to_string(k);
    while (text.size() < static_cast<size_t>(length)) text += static_cast<char>('a' + text.size() % 26);
    return text;
  };
  const auto number_of = [](size_t i, size_t k) { return 1000.0 * static_cast<double>(i) + static_cast<double>(k) + 0.5; };
  const auto string_is = [](const std::string& text) {
    return "string '" + text + "' of " + std::to_string(text.size());
  };
  const auto number_is = [](double number) {
    const RValue v = Real(number);
    return Describe(&v);
  };
  for (const Shape& shape : shapes) {
    for (const auto& b : breaks) {
      for (const size_t broken : broken_instances) {
        for (const char* where : {"first", "middle", "last"}) {
          SCOPED_TRACE(std::string(shape.name) + ", " + b.name + ", instance " + std::to_string(broken) + ", the " +
                       where + " string of the block");
          const size_t members = shape.lengths.size();
          std::vector<CInstance*> instances;
          for (size_t i = 0; i < kInstances; ++i) {
            instances.push_back(Make(0));
            for (size_t k = 0; k < members; ++k) {
              const std::string name = name_of(shape, k);
              if (shape.lengths[k] == 0) {
                SetVar(instances[i], name.c_str(), Real(number_of(i, k)));
                continue;
              }
              RValue text{};
              RValue_SetString(&text, text_of(i, k, length_of(shape, i, k)).c_str());
              SetVar(instances[i], name.c_str(), text);
              RValue_Free(&text);
            }
          }
          std::vector<int32_t> ids;
          std::vector<uint8_t> bytes = Save(&ids);
          // The state's order of the broken instance's strings, and where its
          // block's first member lies.
          std::vector<std::pair<long, size_t>> order;  // (place in the state, k)
          long first_at = static_cast<long>(bytes.size());
          for (size_t k = 0; k < members; ++k) {
            const std::string member = name_of(shape, k);
            const Bytes record = shape.lengths[k] == 0
                                     ? Bytes().Str(member.c_str()).U32(VALUE_REAL).F64(number_of(broken, k))
                                     : Bytes().Str(member.c_str()).U32(VALUE_STRING).Str(
                                           text_of(broken, k, length_of(shape, broken, k)).c_str());
            const long found = rollback_test::Find(bytes, record.b);
            ASSERT_GE(found, 4);
            first_at = std::min(first_at, found);
            if (shape.lengths[k] != 0) order.emplace_back(found, k);
          }
          std::sort(order.begin(), order.end());
          const auto count_at = static_cast<size_t>(first_at - 4);
          int32_t count = 0;
          std::memcpy(&count, bytes.data() + count_at, 4);
          ASSERT_EQ(count, static_cast<int32_t>(members));
          const std::string w = where;
          const size_t pick = w == "first" ? 0 : w == "middle" ? order.size() / 2 : order.size() - 1;
          const size_t k_broken = order[pick].second;
          const std::string name = name_of(shape, k_broken);
          const std::string text = text_of(broken, k_broken, length_of(shape, broken, k_broken));
          const auto at = static_cast<size_t>(order[pick].first);
          const size_t kind_at = at + name.size() + 1;
          const size_t text_at = kind_at + 4;
          const size_t record_bytes = name.size() + 1 + 4 + text.size() + 1;
          std::string want = string_is(text);
          std::string held;  // the bytes of the cell's text before the load (with zeros), when set
          std::string other_name;
          bool loads = true;
          RValue before;  // what the cell holds before the load (undefined: the saved text)
          RValue_SetUndefined(&before);
          switch (b.what) {
            case Break::kNone:
            case Break::kRemoved:
            case Break::kMadeAnew:
              break;
            case Break::kOtherText: {
              std::string other = text;
              other[other.size() / 2] = '#';
              bytes[text_at + other.size() / 2] = '#';
              want = string_is(other);
              break;
            }
            case Break::kKindHigh:
              // What the kind word holds above the kind goes into the cell.
              bytes[kind_at + 3] = 1;
              break;
            case Break::kKindHighInEach:
              for (size_t i = 0; i < kInstances; ++i) {
                const Bytes record = Bytes().Str(name.c_str()).U32(VALUE_STRING).Str(
                    text_of(i, k_broken, length_of(shape, i, k_broken)).c_str());
                const long found = rollback_test::Find(bytes, record.b);
                ASSERT_GE(found, 0);
                bytes[static_cast<size_t>(found) + name.size() + 1 + 3] = 1;
              }
              break;
            case Break::kLonger:
              bytes.insert(bytes.begin() + static_cast<long>(text_at), 'x');
              want = string_is("x" + text);
              break;
            case Break::kShorter:
              bytes.erase(bytes.begin() + static_cast<long>(text_at));
              want = string_is(text.substr(1));
              break;
            case Break::kZeroInside: {
              // The record's text ends after `kept` bytes; the cell holds the
              // state's bytes from the text on (its zero and what follows), as
              // long as the old text, which is not the record's text. The
              // text is cut where the state holds a zero just past the cell's
              // text too, when there is such a place.
              const auto cut = [&](size_t kept) {
                std::vector<uint8_t> c = bytes;
                c.erase(c.begin() + static_cast<long>(text_at + kept), c.begin() + static_cast<long>(text_at + text.size()));
                return c;
              };
              size_t kept = 2;
              for (size_t k = 2; k < text.size(); ++k) {
                const std::vector<uint8_t> c = cut(k);
                if (text_at + text.size() < c.size() && c[text_at + text.size()] == 0) {
                  kept = k;
                  break;
                }
              }
              bytes = cut(kept);
              held.assign(text.size(), 'z');
              for (size_t c = 0; c < held.size() && text_at + c < bytes.size(); ++c) {
                held[c] = static_cast<char>(bytes[text_at + c]);
              }
              RValue_SetString(&before, std::string(held.size(), 'z').c_str());
              want = string_is(text.substr(0, kept));
              break;
            }
            case Break::kNumber: {
              const Bytes number = Bytes().U32(VALUE_REAL).F64(6.5);
              bytes.erase(bytes.begin() + static_cast<long>(kind_at), bytes.begin() + static_cast<long>(at + record_bytes));
              bytes.insert(bytes.begin() + static_cast<long>(kind_at), number.b.begin(), number.b.end());
              want = number_is(6.5);
              break;
            }
            case Break::kMissing: {
              bytes.erase(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + record_bytes));
              const int32_t fewer = count - 1;
              std::memcpy(bytes.data() + count_at, &fewer, 4);
              RValue_SetString(&before, "kept from before");
              want = string_is("kept from before");
              break;
            }
            case Break::kOtherName:
              bytes[at] = 'q';  // "q3" for "s3": the same length
              other_name = "q" + name.substr(1);
              RValue_SetString(&before, "kept from before");
              want = string_is("kept from before");
              break;
            case Break::kCut:
              bytes.resize(text_at + text.size() / 2);
              loads = false;
              break;
            case Break::kCellOtherText:
              RValue_SetString(&before, ("j" + text.substr(1)).c_str());
              break;
            case Break::kCellLonger:
              RValue_SetString(&before, (text + "x").c_str());
              break;
            case Break::kCellNumber:
              before = Real(-5);
              break;
          }
          // Numbers to load, the broken member's cell as the case has it.
          for (CInstance* inst : instances) {
            for (size_t k = 0; k < members; ++k) {
              if (shape.lengths[k] == 0) SetVar(inst, name_of(shape, k).c_str(), Real(-5));
            }
          }
          CInstance* changed = instances[broken];
          if ((before.kind & KIND_MASK) != VALUE_UNDEFINED) SetVar(changed, name.c_str(), before);
          if ((before.kind & KIND_MASK) == VALUE_STRING) RValue_Free(&before);
          if (!held.empty()) {
            RefString* record = Var(changed, name.c_str())->pRefString;
            ASSERT_EQ(record->length, static_cast<int32_t>(held.size()));
            std::memcpy(record->text, held.data(), held.size());
          }
          // The records of the strings before the load: an unchanged one is
          // kept, not made anew.
          std::vector<std::vector<const RefString*>> records(kInstances);
          for (size_t i = 0; i < kInstances; ++i) {
            for (size_t k = 0; k < members; ++k) {
              const RValue* v = Var(instances[i], name_of(shape, k).c_str());
              records[i].push_back(v != nullptr && (v->kind & KIND_MASK) == VALUE_STRING ? v->pRefString : nullptr);
            }
          }
          if (b.what == Break::kRemoved) {
            Remove(changed, name);
            ASSERT_EQ(Var(changed, name.c_str()), nullptr);
          } else if (b.what == Break::kMadeAnew) {
            TakeOut(changed);
            changed = nullptr;
          }
          const bool remade = changed == nullptr;
          const bool loaded = LoadInItsOwnBlock(bytes, ids, &instances, broken, &changed);
          ASSERT_NE(changed, nullptr);
          if (remade) {
            for (const RefString*& record : records[broken]) record = nullptr;
          }
          if (!loads) {
            EXPECT_FALSE(loaded);
            EXPECT_TRUE(HasError("malformed input"));
          } else {
            EXPECT_TRUE(loaded);
            for (size_t i = 0; i < kInstances; ++i) {
              for (size_t k = 0; k < members; ++k) {
                const RValue* v = Var(instances[i], name_of(shape, k).c_str());
                const bool is_broken = i == broken && k == k_broken;
                const std::string should = is_broken              ? want
                                           : shape.lengths[k] == 0 ? number_is(number_of(i, k))
                                                                   : string_is(text_of(i, k, length_of(shape, i, k)));
                EXPECT_EQ(Describe(v), should) << name_of(shape, k) << " of instance " << i;
                if ((is_broken && b.what == Break::kKindHigh) || (k == k_broken && b.what == Break::kKindHighInEach)) {
                  ASSERT_NE(v, nullptr);
                  EXPECT_EQ(v->kind, 0x01000000u | VALUE_STRING) << name << " of instance " << i;
                }
                if (!is_broken && shape.lengths[k] != 0 && records[i][k] != nullptr && v != nullptr) {
                  EXPECT_EQ(v->pRefString, records[i][k]) << "the unchanged " << name_of(shape, k) << " of instance " << i;
                }
              }
            }
            if (!other_name.empty()) {
              EXPECT_EQ(Describe(Var(changed, other_name.c_str())), string_is(text));
            }
          }
          ClearRoom();
        }
      }
    }
  }
}

// Instances with numbers, a struct they all share and an array of numbers
// each, so that a block holds all of them in a row (the struct a reference
// to the one the first instance made), each loaded after one of them was
// made otherwise in one instance's record (the second, the third or the
// last): saved as a struct of its own, as a number, as the array of the
// first instance, as an array one longer or empty, with a text or a bool
// among its elements; or in the instance before the load: its cells holding
// texts, the array's entry removed, the instance gone; or in the record:
// the struct's or the array's kind word with its high byte set (past the
// member's first word), cut inside the array, an element of no kind, the
// array's reference kind unknown, the struct's reference naming an array.
// Every member of every instance must hold what its own record says (a
// struct or an array the load made, the first instance's array where the
// record refers to it), a save again gives the same bytes, and a broken
// record fails with its message.
TEST_F(RollbackLoadPathsTest, ARowWithAStructAndAnArrayLoadsMemberByMemberWhereverItIsBroken) {
  enum class Break {
    kNone,
    kOwnStruct,
    kNumberForStruct,
    kFirstArray,
    kLonger,
    kEmpty,
    kTextElement,
    kBoolElement,
    kCellTexts,
    kRemoved,
    kMadeAnew,
    kStructKindHigh,
    kKindHigh,
    kCut,
    kNoKindElement,
    kUnknownReference,
    kStructNamesAnArray
  };
  const struct {
    const char* name;
    Break what;
    const char* error;  // the load's message (null: it loads)
  } breaks[] = {{"unchanged", Break::kNone, nullptr},
                {"a struct of its own", Break::kOwnStruct, nullptr},
                {"a number for the struct", Break::kNumberForStruct, nullptr},
                {"the first instance's array", Break::kFirstArray, nullptr},
                {"an array one longer", Break::kLonger, nullptr},
                {"an empty array", Break::kEmpty, nullptr},
                {"a text among the elements", Break::kTextElement, nullptr},
                {"a bool among the elements", Break::kBoolElement, nullptr},
                {"the cells holding texts before the load", Break::kCellTexts, nullptr},
                {"the array's entry removed before the load", Break::kRemoved, nullptr},
                {"the instance gone before the load", Break::kMadeAnew, nullptr},
                {"the struct's kind word with its high byte set", Break::kStructKindHigh, nullptr},
                {"the array's kind word with its high byte set", Break::kKindHigh, nullptr},
                {"the data cut inside the array", Break::kCut, "malformed input"},
                {"an element of no kind", Break::kNoKindElement, "Invalid RValue"},
                {"the array's reference kind unknown", Break::kUnknownReference, "Invalid ReferenceKind 7"},
                {"the struct's reference naming an array", Break::kStructNamesAnArray, "has no object"}};
  constexpr size_t kInstances = 5;
  constexpr int32_t kElements = 4;
  const auto element_of = [](size_t i, int32_t k) { return 10.0 * static_cast<double>(i) + k + 0.25; };
  // The n-th record in the state that begins with these bytes.
  const auto nth = [](const std::vector<uint8_t>& bytes, const Bytes& head, size_t n) {
    long at = -1;
    for (size_t k = 0; k <= n; ++k) at = rollback_test::Find(bytes, head.b, static_cast<size_t>(at + 1));
    return at;
  };
  for (const auto& b : breaks) {
    for (const size_t broken : {size_t{1}, size_t{2}, kInstances - 1}) {
      SCOPED_TRACE(std::string(b.name) + ", instance " + std::to_string(broken));
      std::vector<CInstance*> instances;
      for (size_t i = 0; i < kInstances; ++i) {
        CInstance* inst = Make(0);
        instances.push_back(inst);
        SetVar(inst, "n0", Real(static_cast<double>(i)));
        SetVar(inst, "common", shared_);
        const bool longer = i == broken && b.what == Break::kLonger;
        const int32_t n = i == broken && b.what == Break::kEmpty ? 0 : kElements + (longer ? 1 : 0);
        RValue list = Array(n);
        for (int32_t k = 0; k < n; ++k) RValue_SetReal(&list.pRefArray->pElements[k], element_of(i, k));
        if (i == broken && b.what == Break::kTextElement) RValue_SetString(&list.pRefArray->pElements[2], "text");
        if (i == broken && b.what == Break::kBoolElement) RValue_SetBool(&list.pRefArray->pElements[1], true);
        SetVar(inst, "list", list);
        SetVar(inst, "n1", Real(static_cast<double>(i) + 0.5));
      }
      CInstance* changed = instances[broken];
      if (b.what == Break::kOwnStruct) {
        RValue own = Struct();
        SetVar(own.pObj, "level", Real(7));
        SetVar(changed, "common", own);
      } else if (b.what == Break::kNumberForStruct) {
        SetVar(changed, "common", Real(5));
      } else if (b.what == Break::kFirstArray) {
        SetVar(changed, "list", *Var(instances[0], "list"));
      }
      // What each instance holds as saved.
      std::vector<std::vector<std::string>> want;
      for (CInstance* inst : instances) {
        want.push_back({});
        for (const char* name : {"n0", "common", "list", "n1"}) want.back().push_back(Describe(Var(inst, name)));
      }
      std::vector<int32_t> ids;
      std::vector<uint8_t> bytes = Save(&ids);
      const Bytes list_head = Bytes().Str("list").U32(VALUE_ARRAY);
      const Bytes common_head = Bytes().Str("common").U32(VALUE_OBJECT);
      const long list_at = nth(bytes, list_head, broken);
      ASSERT_GE(list_at, 0);
      const auto list_value = static_cast<size_t>(list_at) + list_head.b.size();
      const long common_at = nth(bytes, common_head, broken);  // (none for a number)
      if (b.what == Break::kStructKindHigh || b.what == Break::kStructNamesAnArray) {
        ASSERT_GE(common_at, 0);
      }
      switch (b.what) {
        case Break::kStructKindHigh:
        case Break::kKindHigh:
          // What the kind word holds above the kind goes into the cell (the
          // byte in the record's second word).
          bytes[b.what == Break::kKindHigh ? list_value - 1
                                           : static_cast<size_t>(common_at) + common_head.b.size() - 1] = 1;
          break;
        case Break::kCut:
          // Inside the third element's payload.
          bytes.resize(list_value + 9 + 2 * 12 + 4 + 3);
          break;
        case Break::kNoKindElement: {
          const uint32_t kind = 0x00FFFFF0u;
          std::memcpy(bytes.data() + list_value + 9 + 2 * 12, &kind, 4);
          break;
        }
        case Break::kUnknownReference:
          bytes[list_value] = 7;
          break;
        case Break::kStructNamesAnArray: {
          // The first instance's array's id in place of the struct's.
          const long first_list = nth(bytes, list_head, 0);
          ASSERT_GE(first_list, 0);
          ASSERT_EQ(bytes[static_cast<size_t>(first_list) + list_head.b.size()], 0);
          const size_t id_at = static_cast<size_t>(common_at) + common_head.b.size() + 4 + 4 + 1;
          ASSERT_EQ(bytes[id_at - 1], 1);
          std::memcpy(bytes.data() + id_at, bytes.data() + first_list + list_head.b.size() + 1, 4);
          break;
        }
        default:
          break;
      }
      // Every instance's members hold something else before the load.
      std::vector<RefArray*> before;
      for (CInstance* inst : instances) {
        for (const char* name : {"n0", "n1"}) SetVar(inst, name, Real(-5));
        SetVar(inst, "list", Array(2));
        before.push_back(Var(inst, "list")->pRefArray);
      }
      if (b.what == Break::kCellTexts) {
        for (const char* name : {"common", "list"}) {
          RValue text{};
          RValue_SetString(&text, "a text the load releases");
          SetVar(changed, name, text);
          RValue_Free(&text);
        }
      } else if (b.what == Break::kRemoved) {
        Remove(changed, "list");
        ASSERT_EQ(Var(changed, "list"), nullptr);
      } else if (b.what == Break::kMadeAnew) {
        TakeOut(changed);
        changed = nullptr;
      }
      world_test::Errors().clear();
      const bool loaded = LoadInItsOwnBlock(bytes, ids, &instances, broken, &changed);
      ASSERT_NE(changed, nullptr);
      if (b.error != nullptr) {
        // (A reference naming no such object leaves the member undefined
        // and the load goes on.)
        EXPECT_EQ(loaded, b.what == Break::kStructNamesAnArray);
        EXPECT_TRUE(HasError(b.error));
        ClearRoom();
        continue;
      }
      EXPECT_TRUE(loaded);
      EXPECT_TRUE(world_test::Errors().empty());
      if (b.what == Break::kStructKindHigh) {
        EXPECT_EQ(Var(changed, "common")->kind, 0x01000000u | VALUE_OBJECT);
      }
      if (b.what == Break::kKindHigh) {
        EXPECT_EQ(Var(changed, "list")->kind, 0x01000000u | VALUE_ARRAY);
      }
      const CScriptObject* loaded_struct = nullptr;
      for (size_t i = 0; i < kInstances; ++i) {
        const char* names[] = {"n0", "common", "list", "n1"};
        for (size_t n = 0; n < std::size(names); ++n) {
          EXPECT_EQ(Describe(Var(instances[i], names[n])), want[i][n]) << names[n] << " of instance " << i;
        }
        const RValue* common = Var(instances[i], "common");
        const RValue* list = Var(instances[i], "list");
        ASSERT_NE(common, nullptr);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->kind & KIND_MASK, VALUE_ARRAY);
        EXPECT_NE(list->pRefArray, before[i]) << "the array of instance " << i << " made by the load";
        if (i == broken && b.what == Break::kFirstArray) {
          EXPECT_EQ(list->pRefArray, Var(instances[0], "list")->pRefArray) << "the first instance's array";
        }
        if ((common->kind & KIND_MASK) != VALUE_OBJECT || (i == broken && b.what == Break::kOwnStruct)) continue;
        EXPECT_NE(common->pObj, shared_.pObj) << "the struct of instance " << i << " made by the load";
        if (loaded_struct == nullptr) loaded_struct = common->pObj;
        EXPECT_EQ(common->pObj, loaded_struct) << "instance " << i << ": one struct";
      }
      if (b.what != Break::kMadeAnew) {
        std::vector<int32_t> again_ids;
        EXPECT_EQ(Save(&again_ids), bytes);
      }
      ClearRoom();
    }
  }
}

}  // namespace
}  // namespace rollback_load_speed_test
