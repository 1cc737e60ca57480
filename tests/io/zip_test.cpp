// Zip extraction and creation: hostile archives made by python3's zipfile
// at test time (zip-slip names, symlinks, duplicates, huge declared sizes, a
// damaged CRC, bombs, deeply nested names, names like the extraction's
// temporary files), synchronous and asynchronous round trips checked with
// `unzip -t`, and the one async event of every request.
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/job_manager.h"
#include "ds/ds_families.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "services/async_event.h"
#include "gamekit/loader_state.h"
#include "io/buffer_async.h"
#include "io/buffer_builtins_internal.h"
#include "io/file_system.h"
#include "io/json_builtins.h"
#include "io/zip_archive.h"
#include "value/convert_test_support.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"

namespace fs = std::filesystem;

namespace {

using convert_test::Contains;
using convert_test::RaisedBy;
using Builtin = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);

// The defaults make a bare {"name", "data"} pair a deflated regular file, so the cases spell out
// kind only for folders and links, and method only for bzip2 or stored members. For the symlink
// entry, data carries a relative path instead of file contents.
struct Entry {
  std::string name;
  std::string data;
  const char* kind = "file";
  const char* method = "deflated";
};

// The tests expect a status of 0 or -1, so -99 stands for a key the event's map did not hold, and
// a missing "status" fails the comparison instead of passing for success.
struct Event {
  int32_t id = -99;
  int32_t status = -99;
};

// Runs the zip built-ins against a private temporary tree: archives go to root_/in, extractions go
// to dest_, and helpers list what landed inside and outside that destination. The job manager is
// not started here. Each test that needs workers starts it with its own count, and TearDown
// destroys it. Values made through Str and Call stay in owned_ until TearDown, so tests must not
// free them.
class ZipTest : public ::testing::Test {
 protected:
  // Clears the value, table and event state left by an earlier test before anything new is made.
  // mkdtemp writes the final name into pattern, which is why it is a writable array, and canonical
  // resolves links so that the prefix comparisons in Outside see the same spelling of the path.
  void SetUp() override {
    value_test::ResetValueSubsystem();
    game_ = std::make_unique<gamekit::LoaderState>();
    DS_ResetTables();
    AsyncEvent_Reset();
    value_test::TestNames().lines.clear();
    // From here console output collects in TestNames().lines, which is what Reported searches.
    Console_SetOutputCallback(value_test::CollectLine);
    char pattern[] = "/tmp/zip_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern);
    fs::create_directories(root_ / "in");
    dest_ = (root_ / "dest").string();
    // The temporary tree is the game's save area and its folder, so the
    // archives and destinations named by absolute path lie inside them.
    FileSystemRoots roots;
    roots.save = root_.string() + "/";
    roots.bundle = root_.string() + "/";
    roots.working = root_.string() + "/";
    roots.current = root_.string();
    FileSystem::Engine().SetRootsOverride(roots);
  }
  // The order matters: jobs finish first, because a running one could still post an event or touch
  // the files. The owned values are then released before the tables and the value subsystem are
  // reset, and the tree is deleted last.
  void TearDown() override {
    JobManager_Destroy();  // waits for any job still running
    BufferAsync_Reset();
    Console_SetOutputCallback(nullptr);
    // Kinds that are not references, such as the reals the built-ins return, hold nothing to
    // release and are skipped.
    for (RValue& v : owned_) {
      if (RValue_IsRefKind(v.kind)) RValue_Free(&v);
    }
    owned_.clear();
    AsyncEvent_Reset();
    DS_ResetTables();
    game_.reset();
    value_test::ResetValueSubsystem();
    FileSystem::Engine().SetRootsOverride(std::nullopt);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The returned value is released through its entry in owned_, so it may be passed to several
  // calls within a test.
  RValue Str(const std::string& text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text.c_str());
    owned_.push_back(v);
    return v;
  }
  // The arguments are taken by value, so a built-in that alters its argument array works on this
  // call's vector and not on the one stored in a case table.
  RValue Call(Builtin f, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    f(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    owned_.push_back(result);
    return result;
  }

  // Archives made by python3's zipfile in one run; patch is "" or a JSON
  // object ({"index": n, "size": bytes} or {"index": n, "crc": value}).
  struct ArchiveSpec {
    std::string file;
    std::vector<Entry> entries;
    std::string patch;
  };
  // Describes all the archives in one JSON file and runs the script once, which saves starting an
  // interpreter per archive. The returned paths are in the order of specs, and callers pair them
  // with their cases by index.
  std::vector<std::string> MakeArchives(const std::vector<ArchiveSpec>& specs) {
    json_object* all = json_object_new_array();
    std::vector<std::string> paths;
    for (const ArchiveSpec& spec : specs) {
      json_object* archive = json_object_new_object();
      json_object* list = json_object_new_array();
      for (const Entry& e : spec.entries) {
        json_object* o = json_object_new_object();
        json_object_object_add(o, "name", json_object_new_string(e.name.c_str()));
        // The length is given because data may hold zero bytes, as "\0\1\2" does in the
        // synchronous test; a C string would end at the first one.
        json_object_object_add(o, "data", json_object_new_string_len(e.data.data(), static_cast<int>(e.data.size())));
        json_object_object_add(o, "kind", json_object_new_string(e.kind));
        json_object_object_add(o, "method", json_object_new_string(e.method));
        json_object_array_add(list, o);
      }
      paths.push_back((root_ / "in" / spec.file).string());
      json_object_object_add(archive, "out", json_object_new_string(paths.back().c_str()));
      json_object_object_add(archive, "entries", list);
      // The patch text is parsed first so that the script receives an object and not a quoted
      // string.
      if (!spec.patch.empty()) json_object_object_add(archive, "patch", json_tokener_parse(spec.patch.c_str()));
      json_object_array_add(all, archive);
    }
    const std::string spec_path = (root_ / "in" / "specs.json").string();
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the script opens it. The serialized text belongs to the JSON tree, which is
    // why the tree is released afterwards.
    std::ofstream(spec_path) << json_object_to_json_string_ext(all, JSON_C_TO_STRING_PLAIN);
    // Adding an object to an array or to another object hands over its reference, so this one
    // release frees the whole tree.
    json_object_put(all);
    const std::string script = (fs::path(ENGINE_TEST_SOURCE_DIR) / "zip_make.py").string();
    // Python's zipfile warns when a name is added twice, which the duplicate-names case does on
    // purpose; -W ignore keeps that out of the test output.
    const std::string command = "python3 -W ignore '" + script + "' '" + spec_path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return paths;
  }
  std::string MakeArchive(const std::string& file, const std::vector<Entry>& entries) {
    return MakeArchives({{file, entries, ""}}).at(0);
  }

  // A file that cannot be opened reads as an empty string, so a comparison with non-empty contents
  // also proves that the file exists.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every file or link under the root that lies neither in the archive folder
  // nor in the destination.
  std::vector<std::string> Outside() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      const std::string p = e.path().string();
      // rfind with position 0 can match only at the start, so this is a prefix test.
      if (p.rfind((root_ / "in").string(), 0) == 0 || p.rfind(dest_, 0) == 0) continue;
      // is_directory follows links, so a link to a folder would be taken for a plain folder here;
      // the symlink test keeps it in the list.
      if (e.is_directory() && !e.is_symlink()) continue;
      out.push_back(p);
    }
    return out;
  }
  // Gives paths relative to the destination, folders left out. A link to a folder is listed as one
  // name and not entered, since the iterator does not follow directory links by default. A
  // destination that was never created gives an empty list.
  std::vector<std::string> FilesUnderDest() const {
    std::vector<std::string> out;
    if (!fs::exists(dest_)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dest_)) {
      if (e.is_symlink() || !e.is_directory()) out.push_back(e.path().lexically_relative(dest_).string());
    }
    // Directory iteration has no defined order; sorting lets tests compare with a fixed list
    // written in byte order, where ".b.txt" comes before "a.txt".
    std::sort(out.begin(), out.end());
    return out;
  }
  // Matches a substring of any line collected since the last clear, so a test that expects the
  // same message twice must clear the lines in between.
  bool Reported(const std::string& text) const {
    for (const auto& line : value_test::TestNames().lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Waits for the posted events (the zip jobs end with their post) and
  // takes them.
  std::vector<Event> TakeEvents() {
    // The deadline turns a job that never ends into a failed event count instead of a hanging
    // test. With no job running the loop is skipped, so checks that no event was posted cost no
    // waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Zip_RunningJobs() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<Event> events;
    for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) {
      Event e;
      EXPECT_EQ(d.subtype, kAsyncSubtypeSaveLoad);
      {
        // The lock is held while the map and the entry found in it are read, because found points
        // into the map. The block closes before the map is destroyed.
        DsLockGuard lock;
        CDsMap* map = DS_GetMap(d.map_index);
        if (map != nullptr) {
          for (const char* key : {"id", "status"}) {
            RValue k;
            RValue_SetUndefined(&k);
            RValue_SetString(&k, key);
            const CDsMapEntry* found = map->Find(&k);
            RValue_Free(&k);
            // The first letter tells "id" from "status". The key value can be freed before this
            // line because found refers to the map's own entry.
            if (found != nullptr) (key[0] == 'i' ? e.id : e.status) = static_cast<int32_t>(found->value.val);
          }
        }
      }
      // Whoever takes an event also disposes of its map; otherwise one map per request would stay
      // in the tables until they are reset.
      DS_MapDestroyAt(d.map_index);
      events.push_back(e);
    }
    return events;
  }

  // Returns 0 only when unzip could read every entry and its checksum matched, which checks the
  // archive with a program independent of the engine.
  static int UnzipTest(const std::string& archive) {
    return std::system(("unzip -tqq '" + archive + "' > /dev/null 2>&1").c_str());
  }

  std::unique_ptr<gamekit::LoaderState> game_;
  std::vector<RValue> owned_;
  fs::path root_;
  // SetUp only names this folder. Extraction creates it, or a test does so when it needs something
  // planted there first.
  std::string dest_;
};

// Both functions are checked on path text alone, so no fixture or temporary tree is needed. In the
// first table letter case is ignored ("D/x" is inside "d"), the folder is not inside itself, and
// "dx/y" shares only a prefix. A ".." part is refused even where the resolved path would stay
// inside: "d/a\..\b" would come to "d/b", yet it counts as outside.
TEST(ZipPathRule, InsideTestAndEntryTargets) {
  const struct {
    const char* full;
    bool inside;
  } inside_cases[] = {
      {"d/a/b.txt", true}, {"D/x", true},        {"d/../x", false},   {"d/a/../../x", false}, {"d\\..\\x", false},
      {"d", false},        {"dx/y", false},      {"d/..", false},     {"e/x", false},         {"d/a\\..\\b", false},
  };
  for (const auto& c : inside_cases) EXPECT_EQ(Zip_IsPathInside("d", c.full), c.inside) << c.full;

  // Accepted names come back joined to the folder with forward slashes and without "." or empty
  // parts: "./a//b" gives "d/a/b". Parent parts, absolute paths and drive prefixes are refused in
  // either slash style, and so are names that leave no file to write, such as "./".
  const struct {
    const char* name;
    const char* target;  // null: refused
  } target_cases[] = {
      {"a/b.txt", "d/a/b.txt"}, {"a\\b.txt", "d/a/b.txt"}, {"./a//b", "d/a/b"},      {"../x", nullptr},
      {"a/../../x", nullptr},   {"..\\..\\x", nullptr},    {"a/..\\x", nullptr},     {"a\\../x", nullptr},
      {"/etc/x", nullptr},      {"\\x", nullptr},          {"C:\\x", nullptr},       {"c:x", nullptr},
      {"", nullptr},            {"./", nullptr},           {"a/..", nullptr},        {"..", nullptr},
  };
  for (const auto& c : target_cases) {
    std::string target;
    const bool ok = Zip_EntryTarget("d", c.name, &target);
    EXPECT_EQ(ok, c.target != nullptr) << c.name;
    // A wrongly accepted name has already failed above; the null check keeps its missing target
    // from being compared as a string.
    if (ok && c.target != nullptr) {
      EXPECT_EQ(target, c.target) << c.name;
    }
  }
}

// The result counts archive entries, not files written: "top.txt", "sub/" and "sub/inner.bin" make
// 3 although only two files appear.
TEST_F(ZipTest, SyncExtractionWritesFilesAndCountsEveryEntry) {
  const std::string archive =
      MakeArchive("good.zip", {{"top.txt", "top"}, {"sub/", "", "dir"}, {"sub/inner.bin", std::string("\0\1\2", 3)}});
  ASSERT_EQ(UnzipTest(archive), 0);
  const RValue r = Call(F_ZipUnzip, {Str(archive), Str(dest_)});
  EXPECT_EQ(r.val, 3.0);
  EXPECT_EQ(FilesUnderDest(), (std::vector<std::string>{"sub/inner.bin", "top.txt"}));
  EXPECT_EQ(Read(fs::path(dest_) / "sub/inner.bin"), std::string("\0\1\2", 3));

  // No destination: nothing is written anywhere.
  fs::remove_all(dest_);
  EXPECT_EQ(Call(F_ZipUnzip, {Str(archive), Str("")}).val, 0.0);
  // Outside looks only below root_, so the filesystem root needs a check of its own.
  EXPECT_FALSE(fs::exists("/top.txt"));
  EXPECT_EQ(Outside(), std::vector<std::string>{});

  // An archive that cannot be opened gives 0 and a console line, so a script sees the failure as a
  // count of zero.
  const RValue missing = Call(F_ZipUnzip, {Str((root_ / "in/none.zip").string()), Str(dest_)});
  EXPECT_EQ(missing.val, 0.0);
  EXPECT_TRUE(Reported("Unable to open " + (root_ / "in/none.zip").string() + " for decompression"));
}

// Each archive is extracted twice into the same destination, first synchronously and then through
// a job, and both runs must leave the same files. Between runs everything except the planted link
// is removed, so each starts from the same state.
TEST_F(ZipTest, HostileArchivesWriteNothingOutsideTheDestination) {
  // A folder outside and a link to it inside the destination.
  fs::create_directories(root_ / "elsewhere");
  fs::create_directories(dest_);
  // The folder behind this link lies under the save root too, so this covers links that stay
  // within the save area; the next test covers links that leave it.
  fs::create_directory_symlink(root_ / "elsewhere", fs::path(dest_) / "link");
  // The patched sizes are placed around these 4096 bytes: 5000 declares more than the data holds,
  // 100 declares less, and 4294967280 is also far beyond the entry cap set below.
  const std::string big(4096, 'z');
  const struct {
    const char* what;
    std::vector<Entry> entries;
    std::string patch;
    std::vector<std::string> written;  // files under the destination afterwards (the link included)
    // A refused name does not count as a failure: the zip-slip archive still ends with status 0
    // and its one good file. Bad sizes, a bad checksum or an archive that cannot be opened do
    // fail, yet files finished earlier stay, as "a.txt" does in the damaged CRC case.
    bool failed;                       // the async status is -1
  } cases[] = {
      {"zip-slip names",
       {{"../x", "1"}, {"a/../../x", "2"}, {"..\\..\\x", "3"}, {"/abs", "4"}, {"C:\\x", "5"}, {"ok/b.txt", "6"}},
       "",
       {"link", "ok/b.txt"},
       false},
      {"symlink entries", {{"ln", "../../elsewhere/planted", "symlink"}, {"plain", "p"}}, "", {"link", "plain"}, false},
      {"through a link on disk", {{"link/evil.txt", "e"}}, "", {"link"}, false},
      // libzip refuses an archive that names an entry twice.
      {"duplicate names", {{"dup.txt", "first"}, {"dup.txt", "second"}}, "", {"link"}, true},
      {"names that meet on disk", {{"a/b.txt", "first"}, {"a\\b.txt", "second"}, {"./a//b.txt", "third"}}, "",
       {"a/b.txt", "link"}, false},
      {"huge declared size", {{"big.txt", big}}, R"({"index": 0, "size": 4294967280})", {"link"}, true},
      {"declared size above the data", {{"big.txt", big}}, R"({"index": 0, "size": 5000})", {"link"}, true},
      {"declared size below the data", {{"big.txt", big}}, R"({"index": 0, "size": 100})", {"link"}, true},
      {"damaged CRC", {{"a.txt", "x"}, {"crc.txt", big}}, R"({"index": 1, "crc": 305419896})", {"a.txt", "link"},
       true},
  };
  std::vector<ArchiveSpec> specs;
  // The size is read before the push, so the files are numbered from hostile0.zip in the order of
  // cases.
  for (const auto& c : cases) specs.push_back({"hostile" + std::to_string(specs.size()) + ".zip", c.entries, c.patch});
  const std::vector<std::string> archives = MakeArchives(specs);
  // The cap becomes 1048576 bytes, well above the honest 4096-byte entries. It is a global setting
  // that outlives the fixture, hence the reset to the default at the end.
  Zip_SetEntrySizeCap(1 << 20);
  JobManager_Startup(3);
  size_t n = 0;
  for (const auto& c : cases) {
    const std::string archive = archives.at(n++);
    for (const bool async : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (async ? " (async)" : " (sync)"));
      if (async) {
        const RValue id = Call(F_ZipUnzipAsync, {Str(archive), Str(dest_)});
        const std::vector<Event> events = TakeEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, static_cast<int32_t>(id.val));
        EXPECT_EQ(events[0].status, c.failed ? -1 : 0);
      } else {
        Call(F_ZipUnzip, {Str(archive), Str(dest_)});
      }
      EXPECT_EQ(FilesUnderDest(), c.written);
      EXPECT_EQ(Outside(), std::vector<std::string>{});
      // Outside lists files and links but no plain folders, so this also catches a folder created
      // through the link.
      EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
      // "a/b.txt", "a\b.txt" and "./a//b.txt" all come to the same target; the first entry keeps
      // it and the later ones must not overwrite it.
      if (std::string(c.what) == "names that meet on disk") {
        EXPECT_EQ(Read(fs::path(dest_) / "a/b.txt"), "first");
      }
      // The link is kept because the next run needs it and the expected lists name it.
      for (const auto& e : fs::directory_iterator(dest_)) {
        if (e.path().filename() != "link") fs::remove_all(e.path());
      }
    }
  }
  // The message shows the destination joined with the raw entry name, before any ".." is resolved.
  EXPECT_TRUE(Reported("UNZIP: Suspicious zip entry file will be ignored: " + dest_ + "/../x"));
  Zip_SetEntrySizeCap(kZipDefaultEntrySizeCap);
}

// A destination under a symbolic link that leads out of the save area, or
// one that is such a link, gets nothing: no folder, file or removal on the
// other side. A hard link planted where an entry lands is replaced, not
// written through.
TEST_F(ZipTest, LinksLeadingOutOfTheSaveAreaAreNeverFollowed) {
  // This folder has to be made apart from root_, because everything under root_ counts as the save
  // area in this fixture.
  char pattern[] = "/tmp/zip_outside_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path outside = fs::canonical(pattern);
  fs::create_symlink(outside, root_ / "out_link");
  std::ofstream(outside / "victim.txt") << "old";
  fs::create_directories(dest_);
  // Both names now share one file, so opening "hl.txt" for writing and truncating it would change
  // victim.txt as well.
  fs::create_hard_link(outside / "victim.txt", fs::path(dest_) / "hl.txt");
  const std::string archive =
      MakeArchive("links.zip", {{"top.txt", "top"}, {"a/b.txt", "b"}, {"hl.txt", "new"}});
  // Lists folders as well as files, so comparing with the listing taken beforehand reveals
  // anything created or removed on the far side of the link.
  const auto outside_files = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(outside)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = outside_files();
  JobManager_Startup(2);
  // Neither "sub" nor "deeper" exists, so extracting here would first have to create folders
  // through the link.
  const std::string under_link = (root_ / "out_link" / "sub" / "deeper").string();
  const std::string the_link = (root_ / "out_link").string();
  for (const std::string& destination : {under_link, the_link}) {
    for (const bool async : {false, true}) {
      SCOPED_TRACE(destination + (async ? " (async)" : " (sync)"));
      if (async) {
        Call(F_ZipUnzipAsync, {Str(archive), Str(destination)});
        const std::vector<Event> events = TakeEvents();
        ASSERT_EQ(events.size(), 1u);
      } else {
        Call(F_ZipUnzip, {Str(archive), Str(destination)});
      }
      EXPECT_EQ(outside_files(), before);
      EXPECT_EQ(Read(outside / "victim.txt"), "old");
    }
  }
  // Into the destination: the entry takes the hard link's name with a file
  // of its own; the outside file keeps its bytes.
  Call(F_ZipUnzip, {Str(archive), Str(dest_)});
  EXPECT_EQ(Read(fs::path(dest_) / "hl.txt"), "new");
  EXPECT_EQ(Read(fs::path(dest_) / "a/b.txt"), "b");
  EXPECT_EQ(Read(outside / "victim.txt"), "old");
  // The count was 2 after the hard link was made. Being back at 1 shows that "hl.txt" now names a
  // different file, not the old one rewritten.
  EXPECT_EQ(fs::hard_link_count(outside / "victim.txt"), 1u);
  EXPECT_EQ(outside_files(), before);
  std::error_code ec;
  // TearDown removes only root_, so the second temporary folder is deleted here.
  fs::remove_all(outside, ec);
}

// An archive whose entries together declare more than the entry cap and more
// than deflate's largest ratio (1032 to 1) times the archive's size is a
// bomb: nothing of it is written. Archives below either bound are extracted
// whole, whatever their ratio.
TEST_F(ZipTest, ArchivesThatInflateFarBeyondTheirSizeWriteNothing) {
  // Each run is 524288 equal bytes. Eight of them declare 4194304 bytes, past the 1048576 cap,
  // while a single one stays below it.
  const std::string run(512 * 1024, 'z');
  std::vector<Entry> bomb;
  for (int i = 0; i < 8; ++i) bomb.push_back({"b" + std::to_string(i), run, "file", "bzip2"});
  std::vector<Entry> stored;
  // Three times 409600 is 1228800 bytes, which is also past the cap, but stored data makes the
  // archive at least that large, so the ratio bound is not reached and all three are written.
  for (int i = 0; i < 3; ++i) stored.push_back({"s" + std::to_string(i), std::string(400 * 1024, 'x'), "file", "stored"});
  const struct {
    const char* what;
    std::vector<Entry> entries;
    size_t written;  // files under the destination afterwards
  } cases[] = {
      {"bzip2 runs far past the cap", bomb, 0},
      {"bzip2 runs within the cap", {bomb[0]}, 1},
      {"stored entries past the cap", stored, 3},
  };
  std::vector<ArchiveSpec> specs;
  for (const auto& c : cases) specs.push_back({"ratio" + std::to_string(specs.size()) + ".zip", c.entries, ""});
  const std::vector<std::string> archives = MakeArchives(specs);
  Zip_SetEntrySizeCap(1 << 20);
  JobManager_Startup(2);
  size_t n = 0;
  for (const auto& c : cases) {
    const std::string archive = archives.at(n++);
    for (const bool async : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (async ? " (async)" : " (sync)"));
      if (async) {
        Call(F_ZipUnzipAsync, {Str(archive), Str(dest_)});
        const std::vector<Event> events = TakeEvents();
        ASSERT_EQ(events.size(), 1u);
        // An archive refused as a whole reports -1, unlike one that merely has some names refused.
        EXPECT_EQ(events[0].status, c.written == c.entries.size() ? 0 : -1);
      } else {
        // The synchronous result is the number of entries even for the refused archive: 8 is
        // returned although nothing is written. The count therefore cannot be used to detect a
        // refusal.
        EXPECT_EQ(Call(F_ZipUnzip, {Str(archive), Str(dest_)}).val, static_cast<double>(c.entries.size()));
      }
      EXPECT_EQ(FilesUnderDest().size(), c.written);
      std::error_code ec;
      fs::remove_all(dest_, ec);
    }
  }
  EXPECT_TRUE(Reported("declares 4194304 bytes in all"));
  Zip_SetEntrySizeCap(kZipDefaultEntrySizeCap);
}

// Entries whose names nest folders far deeper than any real tree (up to
// what a path can hold) are written with all their folders; a name too long
// for a path is refused for itself alone.
TEST_F(ZipTest, DeeplyNestedNamesAreWrittenWithTheirFolders) {
  std::string deep;
  // 1500 times "d/" is 3000 characters, which together with the destination stays below Linux's
  // path limit of 4096. The 3000 repeats of "e/" below make 6000 and exceed it.
  for (int i = 0; i < 1500; ++i) deep += "d/";
  std::string too_deep;
  for (int i = 0; i < 3000; ++i) too_deep += "e/";
  const std::string archive =
      MakeArchive("deep.zip", {{deep + "f.txt", "deep"}, {"x/" + deep + "g.txt", "other"}, {too_deep + "h", "no"},
                               {"top.txt", "top"}});
  // The name that is too long still counts as an entry, and "top.txt", which follows it in the
  // archive, is still written.
  EXPECT_EQ(Call(F_ZipUnzip, {Str(archive), Str(dest_)}).val, 4.0);
  const fs::path dest(dest_);
  EXPECT_EQ(Read(dest / (deep + "f.txt")), "deep");
  EXPECT_EQ(Read(dest / ("x/" + deep + "g.txt")), "other");
  EXPECT_EQ(Read(dest / "top.txt"), "top");
  // The refusal comes before any folder is made, so not even the first level exists.
  EXPECT_FALSE(fs::exists(dest / "e"));
  EXPECT_TRUE(Reported("UNZIP: Suspicious zip entry file will be ignored: " + dest_ + "/e/e/"));
  EXPECT_EQ(Outside(), std::vector<std::string>{});
}

// Each entry streams into a temporary file beside its target before it takes
// the target's name. A file that is already there under a name such a
// temporary file could have, or one an earlier entry of the same archive
// wrote, keeps its bytes, and no temporary file is left.
TEST_F(ZipTest, FilesNamedLikeATemporaryFileKeepTheirBytes) {
  // The entry "a.txt.unzip-part" comes before "a.txt" on purpose: by the time "a.txt" needs a
  // temporary file, the obvious name for one is already taken by finished output.
  const std::string archive =
      MakeArchive("parts.zip", {{"a.txt.unzip-part", "kept"}, {"a.txt", "a"}, {"b.txt", "b"}, {"c/d", "d"}});
  const fs::path dest(dest_);
  // These sit beside the targets "b.txt" and "c/d", with and without a leading dot, so a temporary
  // name formed either way would meet an existing file.
  const std::vector<std::string> planted = {"b.txt.unzip-part", ".b.txt.unzip-part", "c/d.unzip-part"};
  JobManager_Startup(2);
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    fs::create_directories(dest / "c");
    for (const std::string& name : planted) std::ofstream(dest / name) << "mine";
    if (async) {
      Call(F_ZipUnzipAsync, {Str(archive), Str(dest_)});
      const std::vector<Event> events = TakeEvents();
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].status, 0);
    } else {
      EXPECT_EQ(Call(F_ZipUnzip, {Str(archive), Str(dest_)}).val, 4.0);
    }
    EXPECT_EQ(Read(dest / "a.txt.unzip-part"), "kept");
    EXPECT_EQ(Read(dest / "a.txt"), "a");
    EXPECT_EQ(Read(dest / "b.txt"), "b");
    EXPECT_EQ(Read(dest / "c/d"), "d");
    for (const std::string& name : planted) EXPECT_EQ(Read(dest / name), "mine") << name;
    // Four archive entries and three planted files make exactly these seven names; a leftover
    // temporary file would show up as an eighth.
    EXPECT_EQ(FilesUnderDest(), (std::vector<std::string>{".b.txt.unzip-part", "a.txt", "a.txt.unzip-part", "b.txt",
                                                          "b.txt.unzip-part", "c/d", "c/d.unzip-part"}));
    fs::remove_all(dest);
  }
}

TEST_F(ZipTest, AsyncExtractionPostsExactlyOneEvent) {
  JobManager_Startup(3);
  const struct {
    const char* what;
    std::vector<Entry> entries;
    bool exists;
    int32_t status;
    // For the second archive the list is empty although it holds "empty.txt": an entry without
    // data leaves no file, and the extraction still ends with status 0.
    std::vector<std::string> written;
  } cases[] = {
      {"good archive", {{"a/b.txt", "b"}, {"c.txt", "c"}}, true, 0, {"a/b.txt", "c.txt"}},
      {"nothing to write", {{"only/", "", "dir"}, {"empty.txt", ""}, {"../x", "x"}}, true, 0, {}},
      {"missing archive", {}, false, -1, {}},
  };
  const std::vector<std::string> made = MakeArchives({{"a0.zip", cases[0].entries, ""}, {"a1.zip", cases[1].entries, ""}});
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only cases whose archive exists advance n, which keeps it in step with made.
    const std::string archive = c.exists ? made.at(n++) : (root_ / "in/missing.zip").string();
    const RValue id = Call(F_ZipUnzipAsync, {Str(archive), Str(dest_)});
    // A missing archive is still accepted as a request and gets an id; the failure arrives later
    // through the event.
    ASSERT_GE(id.val, 0.0);
    const std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, static_cast<int32_t>(id.val));
    EXPECT_EQ(events[0].status, c.status);
    EXPECT_EQ(FilesUnderDest(), c.written);
    std::error_code ec;
    fs::remove_all(dest_, ec);
  }
  EXPECT_TRUE(Reported("Couldn't load zip file: " + (root_ / "in/missing.zip").string()));
}

TEST_F(ZipTest, CreatedArchivesPassUnzipAndComeBackWhole) {
  fs::create_directories(root_ / "src/deep");
  std::string large;
  // 7919 leaves 15 when divided by 26, so the letters step a, p, e and so on, repeating every 26
  // bytes. The largest product, 199999 * 7919 = 1583792081, still fits a 32-bit int.
  for (int i = 0; i < 200000; ++i) large += static_cast<char>('a' + (i * 7919) % 26);
  std::ofstream(root_ / "src/one.txt") << "one";
  std::ofstream(root_ / "src/deep/large.bin", std::ios::binary) << large;
  JobManager_Startup(3);
  const RValue zip = Call(F_ZipCreate, {Real(5)});
  ASSERT_EQ(RValue_GetKind(&zip), VALUE_OBJECT);
  EXPECT_EQ(Call(F_ZipAddFile, {zip, Str("one.txt"), Str((root_ / "src/one.txt").string())}).val, 0.0);
  Call(F_ZipAddFile, {zip, Str("nested/large.bin"), Str((root_ / "src/deep/large.bin").string())});
  Call(F_ZipAddFile, {zip, Str("back\\slash.txt"), Str((root_ / "src/one.txt").string())});
  const std::string out = (root_ / "in/made.zip").string();
  const RValue id = Call(F_ZipSave, {zip, Str(out)});
  ASSERT_GE(id.val, 0.0);
  std::vector<Event> events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, static_cast<int32_t>(id.val));
  EXPECT_EQ(events[0].status, 0);
  EXPECT_EQ(UnzipTest(out), 0);
  // The name with a backslash is stored as given.
  EXPECT_EQ(std::system(("unzip -Z1 '" + out + "' | grep -qxF 'back\\slash.txt'").c_str()), 0);

  const RValue id2 = Call(F_ZipUnzipAsync, {Str(out), Str(dest_)});
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, static_cast<int32_t>(id2.val));
  EXPECT_EQ(events[0].status, 0);
  // The entry stored as "back\slash.txt" comes back as a file inside a folder "back", because
  // extraction treats a backslash as a separator.
  EXPECT_EQ(FilesUnderDest(), (std::vector<std::string>{"back/slash.txt", "nested/large.bin", "one.txt"}));
  EXPECT_EQ(Read(fs::path(dest_) / "nested/large.bin"), large);
  EXPECT_EQ(Read(fs::path(dest_) / "one.txt"), "one");
}

// An archive of more source files than the process may hold open at once:
// the sources are not held open while the archive is built, so the save
// succeeds and every file comes back.
TEST_F(ZipTest, SaveOfMoreSourcesThanOpenFilesAllowedSucceeds) {
  fs::create_directories(root_ / "many");
  JobManager_Startup(1);
  const RValue zip = Call(F_ZipCreate, {});
  const int count = 80;
  for (int i = 0; i < count; ++i) {
    const std::string path = (root_ / "many" / ("f" + std::to_string(i))).string();
    std::ofstream(path) << "file " << i;
    Call(F_ZipAddFile, {zip, Str("f" + std::to_string(i)), Str(path)});
  }
  // Counts the process's descriptors through /proc; the descriptor opened for the listing itself
  // is included.
  const auto open_now = [] {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) n += e.path().empty() ? 0 : 1;
    return n;
  };
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  struct rlimit low = old_limit;
  // This leaves room for about 40 more descriptors, half of the 80 sources, so holding all the
  // sources open would run out.
  low.rlim_cur = static_cast<rlim_t>(open_now() + count / 2);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const std::string out = (root_ / "in/many.zip").string();
  Call(F_ZipSave, {zip, Str(out)});
  // The archive is built by the job, so the low limit must stay in force until the event has
  // arrived.
  const std::vector<Event> events = TakeEvents();
  // Restored before the assertions that can leave the test, and before unzip and the extraction
  // run. Only the soft limit was lowered, so the process may raise it again.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old_limit), 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, 0);
  EXPECT_EQ(UnzipTest(out), 0);
  EXPECT_EQ(Call(F_ZipUnzip, {Str(out), Str(dest_)}).val, static_cast<double>(count));
  EXPECT_EQ(FilesUnderDest().size(), static_cast<size_t>(count));
  // The last source added is read back, well past the point where descriptors would have run out.
  EXPECT_EQ(Read(fs::path(dest_) / "f79"), "file 79");
}

// Adding a source that does not exist is accepted, because the file is looked for only when the
// archive is saved. The failed save leaves no output file, and the same object saves once the
// source exists, without adding it again.
TEST_F(ZipTest, SaveFailsWithOneEventAndSucceedsOnceTheSourceExists) {
  JobManager_Startup(3);
  const RValue zip = Call(F_ZipCreate, {});
  const std::string source = (root_ / "src.txt").string();
  Call(F_ZipAddFile, {zip, Str("s.txt"), Str(source)});
  const std::string out = (root_ / "in/late.zip").string();
  Call(F_ZipSave, {zip, Str(out)});
  std::vector<Event> events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, -1);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(Reported("Couldn't load file: " + source + " to add to zip: " + out));

  std::ofstream(source) << "now";
  Call(F_ZipSave, {zip, Str(out)});
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, 0);
  EXPECT_EQ(UnzipTest(out), 0);
}

TEST_F(ZipTest, CreationChecksItsArgumentsAndItsState) {
  for (const double level : {12.0, -1.0}) {
    // Cleared on each pass so that the message for 12 cannot satisfy the check for -1.
    value_test::TestNames().lines.clear();
    const RValue zip = Call(F_ZipCreate, {Real(level)});
    EXPECT_EQ(RValue_GetKind(&zip), VALUE_OBJECT);
    EXPECT_TRUE(Reported("compression level must be between 0 and 9")) << level;
  }
  value_test::TestNames().lines.clear();
  const RValue zip = Call(F_ZipCreate, {});
  // Leaving the level out is valid and prints nothing.
  EXPECT_TRUE(value_test::TestNames().lines.empty());

  const struct {
    Builtin f;
    std::vector<RValue> args;
    const char* message;
  } cases[] = {
      {F_ZipAddFile, {zip, Str("a")}, "zip_add_file() - wrong number of arguments passed to function"},
      {F_ZipAddFile, {Real(1), Str("a"), Str("b")}, "zip_add_file() - first argument should be zip file object"},
      {F_ZipAddFile, {zip, Real(1), Str("b")}, "second argument should be path to destination location in zip file"},
      {F_ZipAddFile, {zip, Str("a"), Real(1)}, "zip_add_file() - third argument should be path to source file"},
      {F_ZipSave, {zip}, "zip_save() - wrong number of arguments passed to function"},
      {F_ZipSave, {Str("x"), Str("y")}, "zip_save() - first argument should be zip file object"},
      {F_ZipSave, {zip, Real(2)}, "zip_save() - second argument should be output path"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Contains(RaisedBy([&] { Call(c.f, c.args); }), c.message)) << c.message;
  }
  // Nothing to save: -1 and no event.
  EXPECT_EQ(Call(F_ZipSave, {zip, Str((root_ / "in/empty.zip").string())}).val, -1.0);
  // A save with nothing to write is turned down at the call, so the caller must not wait for an
  // event after -1.
  EXPECT_TRUE(TakeEvents().empty());

  // While a save waits behind a busy worker, the object refuses changes.
  JobManager_Startup(1);
  // The only worker is parked in a task that waits for release, so the save stays queued for as
  // long as the test needs. The refusals below thus show that the object is locked from the moment
  // zip_save returns, not from when its job starts.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // The task is a plain function with one void pointer, so its lambda cannot capture and gets the
  // three objects through this struct. All of them live on the test's stack and must outlast the
  // task.
  struct Gate {
    std::mutex* m;
    std::condition_variable* cv;
    bool* release;
  } gate{&m, &cv, &release};
  g_JobManager->AddTask(
      [](void* p) {
        auto* g = static_cast<Gate*>(p);
        std::unique_lock<std::mutex> lock(*g->m);
        // The predicate is checked before sleeping and after each wakeup, so neither an early
        // release nor a spurious wakeup goes wrong.
        g->cv->wait(lock, [g] { return *g->release; });
      },
      &gate, -1, nullptr, 0, false);
  const std::string source = (root_ / "s.txt").string();
  std::ofstream(source) << "s";
  Call(F_ZipAddFile, {zip, Str("s.txt"), Str(source)});
  ASSERT_GE(Call(F_ZipSave, {zip, Str((root_ / "in/busy.zip").string())}).val, 0.0);
  EXPECT_TRUE(Contains(RaisedBy([&] { Call(F_ZipAddFile, {zip, Str("t"), Str(source)}); }),
                       "can't add new file as specified zip file is currently being saved"));
  EXPECT_TRUE(Contains(RaisedBy([&] { Call(F_ZipSave, {zip, Str((root_ / "in/busy.zip").string())}); }),
                       "can't trigger save as a save of the specified zip file is currently in progress"));
  {
    // The flag is set under the mutex so that the change cannot fall between the worker's check
    // and its sleep, where the notification would be lost.
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  const std::vector<Event> events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  // The two refused calls did not disturb the save that was already queued.
  EXPECT_EQ(events[0].status, 0);
}

// An open buffer_async_group block refuses both asynchronous zip requests
// before anything else is looked at; once the block is closed the same
// calls go through.
TEST_F(ZipTest, AsyncRequestsAreRefusedInsideABufferGroup) {
  JobManager_Startup(1);
  const std::string archive = MakeArchive("g.zip", {{"g.txt", "g"}});
  const std::string source = (root_ / "s.txt").string();
  std::ofstream(source) << "s";
  const RValue zip = Call(F_ZipCreate, {});
  Call(F_ZipAddFile, {zip, Str("s.txt"), Str(source)});
  const std::string out = (root_ / "in/grouped.zip").string();

  Call(F_BufferAsyncGroupBegin, {Str("grp")});
  ASSERT_TRUE(BufferAsync_GroupOpen());
  const struct {
    Builtin f;
    std::vector<RValue> args;
    const char* message;
  } cases[] = {
      {F_ZipUnzipAsync, {Str(archive), Str(dest_)},
       "zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block"},
      {F_ZipSave, {zip, Str(out)},
       "zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block"},
      // The group test comes before the argument checks.
      {F_ZipSave, {zip}, "zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Starting from 0 makes the -1 below prove that the call returned after raising its error and
    // set its result.
    double r = 0;
    EXPECT_TRUE(Contains(RaisedBy([&] { r = Call(c.f, c.args).val; }), c.message));
    EXPECT_EQ(r, -1.0);
  }
  // A refused request must leave no trace: no event, no extracted file and no archive.
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_TRUE(FilesUnderDest().empty());
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(BufferAsync_GroupOpen());  // the refusals leave the group as it was

  BufferAsync_Reset();
  ASSERT_GE(Call(F_ZipUnzipAsync, {Str(archive), Str(dest_)}).val, 0.0);
  ASSERT_GE(Call(F_ZipSave, {zip, Str(out)}).val, 0.0);
  // Both requests share one worker and each posts its own event; only the number is checked, not
  // the order.
  EXPECT_EQ(TakeEvents().size(), 2u);
  EXPECT_EQ(FilesUnderDest(), std::vector<std::string>{"g.txt"});
  EXPECT_EQ(UnzipTest(out), 0);
}

}  // namespace

