// What a native library receives from the engine: the runtime interface
// table handed to its initialisation export (a C++ fixture exercises the
// slots and records what they gave), the entry points of a
// "RegisterCallbacks" function, and the pre-graphics entry named by
// "options.ini".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "ext/ext_test_support.h"
#include "io/file_builtins.h"
#include "io/file_system.h"
#include "services/async_event.h"
#include "value/convert.h"

namespace {

using ext_test::Declared;
using ext_test::ExtTest;
using ext_test::kInterface;

// The value of `key` in map `index` as text ("<none>" when absent).
std::string MapValue(int32_t index, const char* key) {
  DsLockGuard lock;
  CDsMap* map = DS_GetMap(index);
  if (map == nullptr) return "<no map>";
  RValue k;
  k.flags = 0;
  RValue_InitString(&k, key);
  const CDsMapEntry* entry = map->Find(&k);
  RValue_Free(&k);
  if (entry == nullptr) return "<none>";
  if (RValue_GetKind(&entry->value) == VALUE_STRING) return RefString_Text(entry->value.pRefString);
  char text[32];
  std::snprintf(text, sizeof text, "%g", entry->value.val);
  return text;
}

class InterfaceTest : public ExtTest {
 protected:
  // The interface package: two native files naming the fixture, options the
  // fixture reads; in a game's EXTN chunk.
  void BindInterfacePackage(const std::string& allowed) {
    ASSERT_TRUE(LoadGame("extension package IfacePkg version 3.1.4\n"
                         "extension file " + kInterface + "\n"
                         "extension function iface_results 1 returns text\n"
                         "extension function iface_initialised 2\n"
                         "extension function iface_posted_map 3\n"
                         "extension function iface_callback_map 4\n"
                         "extension function iface_RegisterCallbacks 5\n"
                         "extension function iface_structs 6 returns text\n"
                         "extension file " + kInterface + "\n"
                         "extension option word text hi\n"
                         "extension option rate number 2.5\n"
                         "extension option flag bool True\n"
                         "extension option allow text " + allowed + "\n"));
  }
};

TEST_F(InterfaceTest, TheInitialisationExportGetsTheTableForEachNativeFile) {
  const std::string outside = Path("outside.txt");
  Write("outside.txt", "read me\n");
  EXPECT_FALSE(FileSystem::Engine().IsPathAllowed(AllowList::kRead, outside));
  // file_text_open_read(outside): a file id, or -1 when refused.
  auto open_read = [&] {
    RValue name = Text(outside.c_str());
    RValue file;
    RValue_SetUndefined(&file);
    F_FileTextOpenRead(&file, nullptr, nullptr, 1, &name);
    RValue_Free(&name);
    const double id = RValue_ToReal(&file);
    if (id >= 0) F_FileTextClose(&name, nullptr, nullptr, 1, &file);
    return id;
  };
  EXPECT_LT(open_read(), 0);
  BindInterfacePackage(outside);
  EXPECT_GE(open_read(), 0) << "slot 68 made the file readable";

  EXPECT_EQ(NumberOf(CallId(2, {})), 2.0) << "once for each of the two files";
  EXPECT_EQ(TextOf(CallId(1, {})),
            "size=800 slot31=null flag54=0 realloc=abc b64_7=0:# b64_8=1:YWJj len=-1/0/3 opt=hi/2.5/1/0 version=3.1.4 has_dir=0 http=1");
  EXPECT_EQ(ext_test::Occurrences("iface: 100% printed\n"), 2) << ext_test::Console();
  // Slot 92 with a count of 0 writes no name and gives the member count.
  EXPECT_EQ(TextOf(CallId(6, {})), "keys=2/0:untouched keys2=2");
  EXPECT_TRUE(FileSystem::Engine().IsPathAllowed(AllowList::kRead, outside));
  EXPECT_FALSE(FileSystem::Engine().IsPathAllowed(AllowList::kWrite, outside)) << "nothing else";

  // Each call posted its map (subtype 71); "RegisterCallbacks" posted one
  // (subtype 72) through the entry points it was given.
  const int32_t posted = static_cast<int32_t>(NumberOf(CallId(3, {})));
  const int32_t registered = static_cast<int32_t>(NumberOf(CallId(4, {})));
  EXPECT_EQ(MapValue(posted, "event"), "iface");
  EXPECT_EQ(MapValue(posted, "number"), "12.5");
  EXPECT_EQ(MapValue(posted, "word"), "posted");
  EXPECT_EQ(MapValue(registered, "registered"), "4");
  EXPECT_EQ(MapValue(registered, "by"), "callbacks");
  int seen71 = 0, seen72 = 0;
  for (const AsyncPostedData& d : AsyncEvent_Queued()) {
    seen71 += d.subtype == 71 ? 1 : 0;
    seen72 += d.subtype == 72 && d.map_index == registered ? 1 : 0;
  }
  EXPECT_EQ(seen71, 2);
  EXPECT_EQ(seen72, 1);
}

TEST_F(InterfaceTest, ALibraryThatFailedToLoadGetsNoTable) {
  CExtensionPackage package;
  package.files.push_back(ext_test::File(Path("missing.dll").c_str(), {Declared("iface_results", 1, {})}));
  Extension_AddPackage(&package);
  Extension_DefineNative();
  EXPECT_EQ(ext_test::Occurrences("LoadLibraryW(\""), 1) << "one line for the function, none for the entry";
  bool called = false;
  EXPECT_EQ(NumberOf(CallId(1, {}, &called)), 0.0);
  EXPECT_TRUE(called);
}

TEST_F(InterfaceTest, PreGraphicsInitialisationGetsItsArgument) {
  const std::string out = Path("pregraphics.out");
  setenv("EXT_FIXTURE_PREGRAPHICS", out.c_str(), 1);
  // b.dll is not a library; libb.so beside it is.
  Write("b.dll", "placeholder\n");
  Copy(kInterface, "libb.so");
  // The bundle policy maps names into the working folder.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  Extension_CallPreGraphicsInitialisation("a.dll|b.dll", "hello");
  std::filesystem::current_path(cwd);
  unsetenv("EXT_FIXTURE_PREGRAPHICS");
  EXPECT_EQ(ext_test::Occurrences("Failed to initialized extension"), 0) << ext_test::Console();
  std::ifstream in(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");

  Extension_CallPreGraphicsInitialisation("||", "x");
  EXPECT_EQ(ext_test::Occurrences("Failed to initialized extension, tried files: ||.\n"), 1);
}

}  // namespace
