// Machine-bound ds_map files and buffers: the device tag, the file layout,
// tampering and foreign machines, nested maps and lists, the buffer forms,
// and the JSON conversion underneath.
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/memory_manager.h"
#include "ds/ds_list.h"
#include "ds/ds_map.h"
#include "ds/ds_map_functions.h"
#include "io/ds_map_secure.h"
#include "ds/ds_store.h"
#include "io/buffer_table.h"
#include "io/json.h"
#include "pal/files.h"
#include "pal/machine_id.h"
#include "io/file_system.h"
#include "value/convert_test_support.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "support/value_makers.h"

namespace {

using convert_test::Contains;
using convert_test::RaisedBy;
using convert_test::Ref;

constexpr char kMachineA[] = "5f3c9a0b1d2e4f60718293a4b5c6d7e8";
// Plays the foreign machine: data saved under kMachineA must not load while this identifier is
// set.
constexpr char kMachineB[] = "0e1d2c3b4a5968778695a4b3c2d1e0f9";
// The same bits as a 32-bit index of -1. A load whose tag is good but whose payload is no JSON
// object returns a map ref carrying this index.
constexpr uint32_t kNoMapIndex = 0xFFFFFFFFu;
// Worked out apart from the engine (identifier kMachineA, position 2, number
// "148") with a stock SHA-1.
constexpr char kPinnedTag[] =
    "26470a99bbfdba6b3afa2053c68e3cdbaa9b504b83447fc66c382e8ae1c80a09e8615517077d29cb";


// Fixture that gives each test empty container and buffer tables, a fixed machine identifier and
// its own temporary folder as the save area. The helpers call the handlers directly with argument
// arrays, so the tests can look at results, raw file bytes and table contents side by side.
class DsMapSecureTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    DS_ResetTables();
    Buffer_ResetTable();
    // Tags depend on the machine identifier, so it is fixed here. Otherwise the results would
    // change with the computer running the tests.
    pal::Platform_SetMachineGuidOverride(kMachineA);
    // mkdtemp overwrites the six X characters in place with the name it chose, so this has to be a
    // writable array and not a pointer to a literal.
    char pattern[] = "/tmp/ds_secure_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The folder is the save area: the policy lets saves be written only there.
    FileSystemRoots roots;
    roots.save = dir_ + "/";
    roots.bundle = dir_ + "/";
    roots.current = dir_;
    FileSystem::Engine().SetRootsOverride(roots);
  }
  // The overrides are process-wide and would carry over into later tests. The machine id path is
  // set by one test only, but it is put back here so that a failed assertion in that test cannot
  // leave it behind.
  void TearDown() override {
    for (RValue& v : owned_) RValue_Free(&v);
    owned_.clear();
    DS_ResetTables();
    Buffer_ResetTable();
    pal::Platform_SetMachineGuidOverride(nullptr);
    pal::Platform_SetMachineIdPath(nullptr);
    pal::Files_DeleteTree(dir_.c_str());
    FileSystem::Engine().SetRootsOverride(std::nullopt);
    ValueTest::TearDown();
  }

  // The returned value shares its string with the copy in owned_, and TearDown releases that one.
  // Tests must not free it themselves.
  RValue Str(const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text);
    owned_.push_back(v);
    return v;
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  static RValue NewMap() {
    RValue result;
    RValue_SetUndefined(&result);
    F_DsMapCreate(&result, nullptr, nullptr, 0, nullptr);
    return result;
  }
  // Looks the map up by index alone and does not check the ref's tag, so use IsMapRef first when
  // the kind of the result is in question.
  static CDsMap* MapOf(const RValue& ref) { return DS_Maps().Get(RValue_RefIndex(&ref)); }
  static void Add(const RValue& map, const RValue& key, const RValue& value) {
    RValue args[3] = {map, key, value};
    RValue result;
    RValue_SetUndefined(&result);
    F_DsMapAdd(&result, nullptr, nullptr, 3, args);
  }
  // The entry's value under a string key (null when absent).
  const RValue* Get(const CDsMap* map, const char* key) {
    // The key is kept in owned_ until the test ends, so every call adds one more string there.
    RValue k = Str(key);
    const CDsMapEntry* e = map->Find(&k);
    // Points into the entry itself, so it is only good while the map and that entry are left
    // unchanged.
    return e != nullptr ? &e->value : nullptr;
  }

  RValue Save(const RValue& map, const std::string& path) {
    RValue args[2] = {map, Str(path.c_str())};
    RValue result;
    RValue_SetUndefined(&result);
    F_DsMapSecureSave(&result, nullptr, nullptr, 2, args);
    return result;
  }
  RValue Load(const std::string& path) {
    RValue args[1] = {Str(path.c_str())};
    RValue result;
    RValue_SetUndefined(&result);
    F_DsMapSecureLoad(&result, nullptr, nullptr, 1, args);
    return result;
  }
  static RValue SaveBuffer(const RValue& map, const RValue& buffer) {
    RValue args[2] = {map, buffer};
    RValue result;
    RValue_SetUndefined(&result);
    F_DsMapSecureSaveBuffer(&result, nullptr, nullptr, 2, args);
    return result;
  }
  static RValue LoadBuffer(const RValue& buffer) {
    RValue args[1] = {buffer};
    RValue result;
    RValue_SetUndefined(&result);
    F_DsMapSecureLoadBuffer(&result, nullptr, nullptr, 1, args);
    return result;
  }

  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // The JSON text a payload carries (up to its zero byte).
  static std::string PayloadJson(const std::string& payload) {
    // Decoded base64 is shorter than its text, so this size is ample. The zero fill also ends the
    // string when a payload decodes to nothing.
    std::vector<char> out(payload.size() + 1, 0);
    Base64_DecodeBuffer(payload.c_str(), out.size(), out.data(), true);
    return std::string(out.data());
  }
  static std::string OwnTag() {
    // The tag comes back in memory the caller has to release, so it is copied into a string before
    // it is freed.
    char* tag = DS_SecureDeviceTag();
    std::string t(tag);
    MemoryManager::Free(tag);
    return t;
  }

  // Checks the kind and tag only. A ref that names no map passes as well, which is why the tests
  // also look at the index or at MapOf.
  static bool IsMapRef(const RValue& v) {
    return RValue_GetKind(&v) == VALUE_REF && RValue_RefTag(&v) == DS_TAG_MAP;
  }

  std::string dir_;
  std::vector<RValue> owned_;
};

// ---- Device tag -------------------------------------------------------------------

TEST_F(DsMapSecureTest, TagIsEightyLowerHexDigitsAndDeterministic) {
  const std::string tag = OwnTag();
  ASSERT_EQ(tag.size(), 80u);
  for (char c : tag) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << tag;
  EXPECT_EQ(OwnTag(), tag);
  // The caller supplies the buffer, with one byte beyond the 80 digits for the closing zero.
  char direct[kDsSecureTagLength + 1];
  DS_SecureTagFor(kMachineA, direct);
  EXPECT_EQ(std::string(direct), tag);
  // The check takes no identifier: it compares with the tag of the machine that is current at the
  // time of the call.
  EXPECT_TRUE(DS_SecureCheckTag(tag.c_str()));
}

// A pinned vector: a change of the tag's constants or layout would make every
// file saved before it unreadable.
TEST_F(DsMapSecureTest, TagOfAFixedIdentifierIsPinned) {
  char tag[kDsSecureTagLength + 1];
  DS_SecureTagFor(kMachineA, tag);
  EXPECT_STREQ(tag, kPinnedTag);
}

TEST_F(DsMapSecureTest, TagDiffersBetweenIdentifiersAndFallsBackWhenUnreadable) {
  char a[kDsSecureTagLength + 1];
  char b[kDsSecureTagLength + 1];
  char fallback[kDsSecureTagLength + 1];
  DS_SecureTagFor(kMachineA, a);
  DS_SecureTagFor(kMachineB, b);
  DS_SecureTagFor(pal::kMachineGuidFallback, fallback);
  EXPECT_STRNE(a, b);

  // One-character and empty identifiers give a tag (the empty one is the
  // fallback's).
  char one[kDsSecureTagLength + 1];
  char empty[kDsSecureTagLength + 1];
  DS_SecureTagFor("x", one);
  DS_SecureTagFor("", empty);
  EXPECT_EQ(std::string(one).size(), 80u);
  EXPECT_STREQ(empty, fallback);

  // The override has to go first, since the identifier file is consulted only when no override is
  // set.
  pal::Platform_SetMachineGuidOverride(nullptr);
  pal::Platform_SetMachineIdPath(Path("no-such-machine-id").c_str());
  EXPECT_EQ(pal::Platform_GetMachineGuid(), pal::kMachineGuidFallback);
  EXPECT_EQ(OwnTag(), std::string(fallback));

  // Identifier files normally end in a newline. It must not become part of the identifier, or the
  // tag would differ from the one for kMachineB.
  WriteAll(Path("machine-id"), std::string(kMachineB) + "\n");
  pal::Platform_SetMachineIdPath(Path("machine-id").c_str());
  EXPECT_EQ(pal::Platform_GetMachineGuid(), kMachineB);
  EXPECT_EQ(OwnTag(), std::string(b));
}

TEST_F(DsMapSecureTest, CheckTagRefusesShortNullAndAlteredTexts) {
  const std::string tag = OwnTag();
  EXPECT_FALSE(DS_SecureCheckTag(nullptr));
  EXPECT_FALSE(DS_SecureCheckTag(""));
  EXPECT_FALSE(DS_SecureCheckTag(tag.substr(0, 79).c_str()));
  std::string upper = tag;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A tag made of decimal digits alone would have no letters to change, and its upper-case form
  // would rightly be accepted.
  if (upper != tag) {
    EXPECT_FALSE(DS_SecureCheckTag(upper.c_str()));
  }
  EXPECT_TRUE(DS_SecureCheckTag((tag + "trailing").c_str()));  // only 80 characters count
}

// ---- Files ---------------------------------------------------------------------------

TEST_F(DsMapSecureTest, FileIsTagThenBase64OfJsonAndZeroByte) {
  RValue map = NewMap();
  Add(map, Str("name"), Str("ada"));
  Add(map, Str("score"), Real(12.5));
  const std::string path = Path("save.dat");
  const RValue r = Save(map, path);
  EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL);
  EXPECT_EQ(r.val, 0.0);

  const std::string bytes = ReadAll(path);
  ASSERT_GT(bytes.size(), 80u);
  EXPECT_EQ(bytes.substr(0, 80), OwnTag());
  const std::string payload = bytes.substr(80);
  const std::string json = PayloadJson(payload);
  // The 1 stands for the zero byte that is encoded together with the JSON text. The size must
  // match exactly, so nothing else may be in the file.
  EXPECT_EQ(bytes.size(), 80 + Base64_EncodedLength(json.size() + 1));
  EXPECT_EQ(payload.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  // The zero byte belongs inside the encoded payload. The file itself ends with the last base64
  // character, with no terminator or line break after it.
  EXPECT_NE(bytes.back(), '\0');
  EXPECT_NE(bytes.back(), '\n');

  json_object* parsed = json_tokener_parse(json.c_str());
  ASSERT_NE(parsed, nullptr) << json;
  json_object* name = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(parsed, "name", &name));
  EXPECT_STREQ(json_object_get_string(name), "ada");
  // Only the root is released: json_object_object_get_ex lends out a member without passing on a
  // reference, so name must not be released or used after this.
  json_object_put(parsed);

  const RValue loaded = Load(path);
  ASSERT_TRUE(IsMapRef(loaded));
  // Loading makes a new map and leaves the saved one alone, so both exist now under different
  // indices.
  EXPECT_NE(RValue_RefIndex(&loaded), RValue_RefIndex(&map));
  CDsMap* m = MapOf(loaded);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Count(), 2);
  EXPECT_STREQ(RValue_GetStringOrEmpty(Get(m, "name")), "ada");
  EXPECT_EQ(Get(m, "score")->val, 12.5);
}

TEST_F(DsMapSecureTest, EmptyMapSavesEmptyObjectAndLoadsEmpty) {
  RValue map = NewMap();
  const std::string path = Path("empty.dat");
  Save(map, path);
  EXPECT_EQ(PayloadJson(ReadAll(path).substr(80)), "{ }");
  const RValue loaded = Load(path);
  ASSERT_TRUE(IsMapRef(loaded));
  ASSERT_NE(MapOf(loaded), nullptr);
  EXPECT_EQ(MapOf(loaded)->Count(), 0);
}

TEST_F(DsMapSecureTest, BadMapArgumentReportsAndStoresEmptyObjectWhenResumed) {
  const std::string path = Path("bad.dat");
  // No map has been made in this test, so 7 names nothing and the handler raises an error.
  const std::string raised = RaisedBy([&] { Save(Real(7), path); });
  EXPECT_TRUE(Contains(raised, "invalid reference to (ds_map) - requested 7")) << raised;
  {
    // With errors suppressed the handler carries on after its report. It then writes a file with a
    // valid tag and an empty object, and returns 0 as for a normal save.
    ErrorSuppressScope quiet;
    const RValue r = Save(Real(7), path);
    EXPECT_EQ(r.val, 0.0);
  }
  const std::string bytes = ReadAll(path);
  ASSERT_GT(bytes.size(), 80u);
  EXPECT_EQ(PayloadJson(bytes.substr(80)), "{ }");
}

TEST_F(DsMapSecureTest, SaveCreatesMissingFoldersAndUnwritableNamesAreSilent) {
  RValue map = NewMap();
  const std::string nested = Path("a/b/c/save.dat");
  Save(map, nested);
  EXPECT_GT(ReadAll(nested).size(), 80u);
  const std::string raised = RaisedBy([&] {
    const RValue r = Save(map, dir_);  // a folder cannot be written as a file
    // The result is 0 here too, so a script cannot tell from it that nothing was written.
    EXPECT_EQ(r.val, 0.0);
  });
  EXPECT_EQ(raised, "");
}

TEST_F(DsMapSecureTest, DamagedOrForeignFilesLoadAsMinusOne) {
  RValue map = NewMap();
  Add(map, Str("k"), Real(1));
  const std::string path = Path("orig.dat");
  Save(map, path);
  const std::string bytes = ReadAll(path);
  const std::string tag = bytes.substr(0, 80);

  struct Case {
    const char* what;
    std::string content;
  };
  std::vector<Case> cases;
  // The first, an inner and the last digit, so a comparison that skips either end of the tag would
  // be caught.
  for (size_t pos : {size_t{0}, size_t{37}, size_t{79}}) {
    std::string t = bytes;
    // Always a real change: a 0 becomes 1 and anything else becomes 0. The tag for kMachineA
    // starts with 2, for example, so its first digit turns into 0.
    t[pos] = t[pos] == '0' ? '1' : '0';
    cases.push_back({"one tag digit altered", t});
  }
  cases.push_back({"shorter than a tag", tag.substr(0, 50)});
  cases.push_back({"empty file", ""});
  for (const Case& c : cases) {
    WriteAll(Path("case.dat"), c.content);
    const int32_t before = DS_Maps().Count();
    const RValue r = Load(Path("case.dat"));
    EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL) << c.what;
    EXPECT_EQ(r.val, -1.0) << c.what;
    // The count shows that a refused load leaves no half-made map in the table.
    EXPECT_EQ(DS_Maps().Count(), before) << c.what;
  }
  const RValue missing = Load(Path("missing.dat"));
  EXPECT_EQ(missing.val, -1.0);
  const RValue folder = Load(dir_);
  EXPECT_EQ(folder.val, -1.0);

  pal::Platform_SetMachineGuidOverride(kMachineB);
  const RValue foreign = Load(path);
  EXPECT_EQ(RValue_GetKind(&foreign), VALUE_REAL);
  EXPECT_EQ(foreign.val, -1.0);
  pal::Platform_SetMachineGuidOverride(kMachineA);
  // The same untouched file loads again under its own identifier, so the refusal above came from
  // the tag and not from damage to the file.
  EXPECT_TRUE(IsMapRef(Load(path)));
}

// Two kinds of failure look different to the caller. A bad tag gives the number -1, while a good
// tag with a payload that does not decode to an object gives a map ref whose index names no map.
TEST_F(DsMapSecureTest, GoodTagWithPayloadThatIsNotJsonNamesNoMap) {
  const std::string tag = OwnTag();
  const struct {
    const char* what;
    std::string payload;
  } cases[] = {
      {"no payload", ""},
      {"not base64", "!!!!"},
      {"base64 of plain text", "aGVsbG8gd29ybGQA"},          // "hello world\0"
      {"base64 of a JSON array", "WzEsMl0A"},                 // "[1,2]\0"
      {"base64 of a cut object", "eyAiYSI6IA=="},             // "{ \"a\": "
  };
  for (const auto& c : cases) {
    WriteAll(Path("p.dat"), tag + c.payload);
    const RValue r = Load(Path("p.dat"));
    ASSERT_TRUE(IsMapRef(r)) << c.what;
    // The index is compared as unsigned because the constant is; as a signed value it would be -1.
    EXPECT_EQ(static_cast<uint32_t>(RValue_RefIndex(&r)), kNoMapIndex) << c.what;
  }
}

TEST_F(DsMapSecureTest, NestedMapsAndListsComeBackAsNewMarkedContainers) {
  RValue outer = NewMap();
  RValue inner = NewMap();
  Add(inner, Str("hp"), Real(3));
  // JSON allows a slash to be written plain or escaped, so this value checks that it comes back as
  // the single character it was.
  Add(inner, Str("tag"), Str("x/y"));
  {
    RValue args[3] = {outer, Str("stats"), inner};
    RValue result;
    RValue_SetUndefined(&result);
    F_DsMapAddMap(&result, nullptr, nullptr, 3, args);
  }
  const int32_t listIndex = DS_CreateList();
  {
    // The list pointer is used directly here and not through a handler, so the lock is held for as
    // long as the pointer is in use.
    DsLockGuard lock;
    CDsList* list = DS_GetList(listIndex);
    const RValue a = Real(1);
    const RValue b = Str("two");
    list->Add(&a);
    list->Add(&b);
    // The list is passed as its plain index number; it is F_DsMapAddList that marks the stored
    // value as a list.
    RValue args[3] = {outer, Str("items"), Real(listIndex)};
    RValue result;
    RValue_SetUndefined(&result);
    F_DsMapAddList(&result, nullptr, nullptr, 3, args);
  }
  const std::string path = Path("nested.dat");
  Save(outer, path);
  const RValue loaded = Load(path);
  ASSERT_TRUE(IsMapRef(loaded));

  DsLockGuard lock;
  CDsMap* m = MapOf(loaded);
  ASSERT_NE(m, nullptr);
  const RValue* stats = Get(m, "stats");
  ASSERT_NE(stats, nullptr);
  // The mark is a bit in the kind field on top of the value's own kind, so it is tested with a
  // mask and not by equality.
  EXPECT_NE(stats->kind & DS_MARK_MAP, 0u);
  // A marked value holds the container's index as a number. The original maps are still alive, so
  // a new index proves that a separate container was made.
  const int32_t newInner = static_cast<int32_t>(stats->val);
  EXPECT_NE(newInner, RValue_RefIndex(&inner));
  CDsMap* n = DS_Maps().Get(newInner);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(Get(n, "hp")->val, 3.0);
  EXPECT_STREQ(RValue_GetStringOrEmpty(Get(n, "tag")), "x/y");

  const RValue* items = Get(m, "items");
  ASSERT_NE(items, nullptr);
  EXPECT_NE(items->kind & DS_MARK_LIST, 0u);
  CDsList* l = DS_GetList(static_cast<int32_t>(items->val));
  ASSERT_NE(l, nullptr);
  EXPECT_NE(static_cast<int32_t>(items->val), listIndex);
  ASSERT_EQ(l->Count(), 2);
  EXPECT_EQ(l->Get(0)->val, 1.0);
  EXPECT_STREQ(RValue_GetStringOrEmpty(l->Get(1)), "two");
}

// ---- Buffers ----------------------------------------------------------------------------

TEST_F(DsMapSecureTest, BufferRoundTripFromWhereTheDataBegan) {
  RValue map = NewMap();
  Add(map, Str("lives"), Real(4));
  // The grow buffer holds only 3 bytes and writing starts at 3, so all the data needs new space.
  // The other two have room for everything, which keeps the wrap buffer from running over its own
  // start.
  const struct {
    const char* what;
    int32_t size;
    int32_t kind;
  } cases[] = {
      {"grow", 3, BUFFER_KIND_GROW},
      {"fixed with room", 4096, BUFFER_KIND_FIXED},
      {"wrap with room", 4096, BUFFER_KIND_WRAP},
  };
  for (const auto& c : cases) {
    const int32_t index = Buffer_Create(c.size, c.kind, 1);
    IBuffer* buffer = Buffer_Get(index);
    ASSERT_NE(buffer, nullptr);
    buffer->Seek(BUFFER_SEEK_START, 3);  // data starts at 3
    const RValue w = SaveBuffer(map, Real(index));
    EXPECT_EQ(w.val, 0.0) << c.what;
    // DataPtr is asked for after the save, because a buffer that grows may move its memory.
    const std::string written(reinterpret_cast<const char*>(buffer->DataPtr()) + 3, 80);
    EXPECT_EQ(written, OwnTag()) << c.what;

    // Loading reads from the current position, and the save left that behind the data. It has to
    // go back to 3, where the tag starts, and not to 0.
    buffer->Seek(BUFFER_SEEK_START, 3);
    // The save was given the buffer as a plain number and the load gets a buffer ref, so both
    // forms are covered.
    const RValue r = LoadBuffer(Ref(kBufferRefTag, index));
    ASSERT_TRUE(IsMapRef(r)) << c.what;
    CDsMap* m = MapOf(r);
    ASSERT_NE(m, nullptr) << c.what;
    EXPECT_EQ(Get(m, "lives")->val, 4.0) << c.what;
  }
}

TEST_F(DsMapSecureTest, BufferWriteStatusAndBadIndices) {
  RValue map = NewMap();
  // Ten bytes cannot hold even the 80-character tag, so the write reports -2 for lack of room.
  const int32_t small = Buffer_Create(10, BUFFER_KIND_FIXED, 1);
  const RValue noRoom = SaveBuffer(map, Real(small));
  EXPECT_EQ(noRoom.val, -2.0);

  // One index below the table and one past the single buffer made here.
  for (int32_t bad : {-1, 99}) {
    RValue result;
    const std::string raised = RaisedBy([&] { result = SaveBuffer(map, Real(bad)); });
    EXPECT_TRUE(Contains(raised, "Illegal Buffer Index " + std::to_string(bad))) << raised;
  }
  {
    ErrorSuppressScope quiet;
    // Saving to a bad index gives -1 once the error is suppressed, which keeps it apart from the
    // -2 of a buffer that is too small.
    EXPECT_EQ(SaveBuffer(map, Real(99)).val, -1.0);
  }

  // Load: a buffer index naming no buffer is -1 without a message; a ref of
  // another kind is a type error.
  for (int32_t bad : {-1, 99}) {
    RValue result;
    EXPECT_EQ(RaisedBy([&] { result = LoadBuffer(Real(bad)); }), "");
    EXPECT_EQ(result.val, -1.0);
  }
  const std::string raised = RaisedBy([&] { LoadBuffer(Ref(DS_TAG_MAP, 0)); });
  EXPECT_TRUE(Contains(raised, "argument 1 incorrect type")) << raised;
  EXPECT_TRUE(Contains(raised, "expecting a buffer")) << raised;
}

TEST_F(DsMapSecureTest, BufferWithoutTagOrForeignTagLoadsAsMinusOne) {
  RValue map = NewMap();
  const int32_t index = Buffer_Create(1, BUFFER_KIND_GROW, 1);
  SaveBuffer(map, Real(index));
  IBuffer* buffer = Buffer_Get(index);

  // Not rewound: the position is past the data.
  EXPECT_EQ(LoadBuffer(Real(index)).val, -1.0);

  pal::Platform_SetMachineGuidOverride(kMachineB);
  buffer->Seek(BUFFER_SEEK_START, 0);
  EXPECT_EQ(LoadBuffer(Real(index)).val, -1.0);
  pal::Platform_SetMachineGuidOverride(kMachineA);
  buffer->Seek(BUFFER_SEEK_START, 0);
  EXPECT_TRUE(IsMapRef(LoadBuffer(Real(index))));

  // Twenty bytes are fewer than a tag needs, so the load has to give up without reading past the
  // end.
  const int32_t tiny = Buffer_Create(20, BUFFER_KIND_FIXED, 1);
  EXPECT_EQ(LoadBuffer(Real(tiny)).val, -1.0);
}

// ---- Buffer additions -------------------------------------------------------------------

TEST_F(DsMapSecureTest, BufferReadBytesSeekAndSlots) {
  IBuffer wrap(8, BUFFER_KIND_WRAP, 1);
  RValue text = Str("abcdefghij");  // wraps: ij over ab
  EXPECT_EQ(wrap.Write(BUFFER_TYPE_TEXT, &text), 0);
  // Ten characters go into 8 bytes, so i and j replace a and b. The buffer now holds ijcdefgh and
  // the position is 10 - 8 = 2.
  EXPECT_EQ(wrap.Tell(), 2u);
  char out[12] = {};
  wrap.Seek(BUFFER_SEEK_START, 6);
  // From 6 the read takes g and h, goes round for the 8 bytes ijcdefgh, and so returns all 10 that
  // were asked for.
  EXPECT_EQ(wrap.ReadBytes(out, 10), 10u);  // wraps round
  EXPECT_EQ(std::string(out, 10), "ghijcdefgh");
  // Base 2 counts back from the end; a relative seek before the start of a
  // wrap buffer unwinds round it.
  EXPECT_EQ(wrap.Seek(BUFFER_SEEK_END, 3), int64_t{5});
  EXPECT_EQ(wrap.Seek(BUFFER_SEEK_RELATIVE, -7), int64_t{6});

  IBuffer fixed(8, BUFFER_KIND_FIXED, 1);
  // A fixed buffer does not take part of a text: 10 characters do not fit in 8 bytes, so the write
  // fails and the position stays at 0.
  EXPECT_EQ(fixed.Write(BUFFER_TYPE_TEXT, &text), -2);
  EXPECT_EQ(fixed.Tell(), 0u);
  // Unlike the wrap buffer, a fixed one stops at 0 when a seek would go before its start.
  EXPECT_EQ(fixed.Seek(BUFFER_SEEK_START, -4), int64_t{0});
  // Positions past the end are kept (capped, so no sum overflows); base 2
  // takes a negative offset as 0.
  EXPECT_EQ(fixed.Seek(BUFFER_SEEK_RELATIVE, INT64_MAX), kBufferMaxPosition);
  EXPECT_EQ(fixed.Seek(BUFFER_SEEK_END, INT64_MIN), int64_t{8});
  fixed.Seek(BUFFER_SEEK_START, 5);
  // Only the bytes at 5, 6 and 7 are left, so 3 of the 10 are read. The next read finds none and
  // returns 0.
  EXPECT_EQ(fixed.ReadBytes(out, 10), 3u);  // stops at the end
  EXPECT_EQ(fixed.ReadBytes(out, 10), 0u);

  const int32_t a = Buffer_AllocSlot();
  const int32_t b = Buffer_Create(4, BUFFER_KIND_GROW, 1);
  EXPECT_NE(a, b);
  EXPECT_EQ(Buffer_Get(a), nullptr);  // reserved, not yet filled
  EXPECT_NE(Buffer_Get(b), nullptr);
  EXPECT_TRUE(Buffer_Delete(b));
  // A second delete of the same index reports failure, so the freed slot is not given up twice.
  EXPECT_FALSE(Buffer_Delete(b));
  EXPECT_EQ(Buffer_AllocSlot(), b);  // the freed slot is reused
  EXPECT_EQ(Buffer_Get(-1), nullptr);
  // Indices start at 0, so the table count is the first one past the end.
  EXPECT_EQ(Buffer_Get(Buffer_TableCount()), nullptr);
}

// ---- JSON conversion ----------------------------------------------------------------------

TEST_F(DsMapSecureTest, JsonTextOfValueKinds) {
  // Numbers that JSON or a double cannot carry are written as marked strings. 1 << 40 fits a
  // double exactly and stays a number, while (1 << 53) + 1 does not and is written in hex as
  // 20000000000001. NaN and infinity have no JSON form, so they become strings as well.
  const struct {
    const char* what;
    RValue value;
    const char* json;
  } cases[] = {
      {"number", Real(2.5), "{ \"k\": 2.5 }"},
      {"int32", Int32(-7), "{ \"k\": -7 }"},
      {"int64 a double keeps", Int64(int64_t{1} << 40), "{ \"k\": 1099511627776.0 }"},
      {"int64 a double loses", Int64((int64_t{1} << 53) + 1), "{ \"k\": \"@i64@20000000000001$i64$\" }"},
      {"bool", convert_test::Bool(1), "{ \"k\": true }"},
      {"string", Str("q\"t"), "{ \"k\": \"q\\\"t\" }"},
      {"undefined", convert_test::Kind(VALUE_UNDEFINED), "{ \"k\": null }"},
      {"NaN", Real(std::nan("")), "{ \"k\": \"@@nan$$\" }"},
      {"-infinity", Real(-HUGE_VAL), "{ \"k\": \"@@-infinity$$\" }"},
      {"marked map naming nothing", Real(500), "{ \"k\": null }"},
  };
  for (const auto& c : cases) {
    CDsMap map;
    RValue key = Str("k");
    RValue value = c.value;
    // Adds the mark by hand. No map 500 exists, so the value takes the path of a nested map whose
    // index leads nowhere, and null is written in its place.
    if (std::string(c.what) == "marked map naming nothing") value.kind |= DS_MARK_MAP;
    map.Set(&key, &value);
    DsLockGuard lock;
    EXPECT_EQ(Json_DSMapToText(&map), c.json) << c.what;
  }
  EXPECT_EQ(Json_DSMapToText(nullptr), "{ }");
}

// Maps a and b each hold the other, and a also holds itself. Writing must stop when it meets a map
// it is already inside, or it would recurse without end.
TEST_F(DsMapSecureTest, CyclesOfMarksEndInNull) {
  RValue a = NewMap();
  RValue b = NewMap();
  {
    RValue args[3] = {a, Str("b"), b};
    RValue result;
    F_DsMapAddMap(&result, nullptr, nullptr, 3, args);
    RValue back[3] = {b, Str("a"), a};
    F_DsMapAddMap(&result, nullptr, nullptr, 3, back);
    RValue self[3] = {a, Str("self"), a};
    F_DsMapAddMap(&result, nullptr, nullptr, 3, self);
  }
  DsLockGuard lock;
  const std::string text = Json_DSMapToText(MapOf(a));
  json_object* parsed = json_tokener_parse(text.c_str());
  ASSERT_NE(parsed, nullptr) << text;
  json_object* inner = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(parsed, "b", &inner)) << text;
  json_object* back = nullptr;
  // The lookup succeeds when the key is there, even with a null value. Together with the null
  // pointer check this tells a written JSON null from a member that was left out.
  ASSERT_TRUE(json_object_object_get_ex(inner, "a", &back)) << text;
  EXPECT_EQ(back, nullptr) << text;  // JSON null
  json_object* self = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(parsed, "self", &self)) << text;
  EXPECT_EQ(self, nullptr) << text;
  json_object_put(parsed);
}

TEST_F(DsMapSecureTest, DecodeTypesAndRefusals) {
  // The big value is (1 << 53) + 1, far beyond 32 bits, so it is expected back as the largest
  // int32, 2147483647.
  const int32_t index =
      Json_DecodeToDSMap("{ \"n\": 1.5, \"i\": 3, \"big\": 9007199254740993, \"t\": true, \"z\": null, \"s\": \"x\" }");
  ASSERT_GE(index, 0);
  DsLockGuard lock;
  CDsMap* m = DS_Maps().Get(index);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Get(m, "n")->val, 1.5);
  EXPECT_EQ(RValue_GetKind(Get(m, "i")), VALUE_REAL);
  EXPECT_EQ(Get(m, "i")->val, 3.0);
  // Integers are clamped to 32 bits on this path; booleans become numbers and
  // a null member a null pointer.
  EXPECT_EQ(RValue_GetKind(Get(m, "big")), VALUE_REAL);
  EXPECT_EQ(Get(m, "big")->val, 2147483647.0);
  EXPECT_EQ(RValue_GetKind(Get(m, "t")), VALUE_REAL);
  EXPECT_EQ(Get(m, "t")->val, 1.0);
  // Undefined is written as null but comes back as a pointer kind, so an undefined value does not
  // keep its kind through JSON.
  EXPECT_EQ(RValue_GetKind(Get(m, "z")), VALUE_PTR);
  EXPECT_EQ(Get(m, "z")->ptr, nullptr);
  EXPECT_STREQ(RValue_GetStringOrEmpty(Get(m, "s")), "x");

  const int32_t before = DS_Maps().Count();
  // The top level has to be an object and the whole text has to be used: a valid array, a valid
  // number and an object with text after it are all refused.
  for (const char* bad : {"", "[1]", "3", "{\"a\":", "{ \"a\": 1 } trailing", "nope"}) {
    EXPECT_EQ(Json_DecodeToDSMap(bad), -1) << bad;
  }
  EXPECT_EQ(Json_DecodeToDSMap(nullptr), -1);
  // Refused texts must leave no map behind in the table, including one such as {"a": that breaks
  // off after its object has begun.
  EXPECT_EQ(DS_Maps().Count(), before);

  // Nesting deeper than the limit is refused rather than recursed into.
  std::string deep;
  // The text is well formed, with 200 objects opened and 200 closed, so its depth is the only
  // reason to refuse it.
  for (int i = 0; i < 200; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 200; ++i) deep += "}";
  EXPECT_EQ(Json_DecodeToDSMap(deep.c_str()), -1);
}

}  // namespace
