// The saved game in gamekit-made games run in-process under the fake clock:
// the tests act between frames (the main loop's after-turn callback), save
// the world, damage saved games and load them, and compare the world before
// and after. A picture of the world is its saved bytes plus the identity of
// its rooms and instances, so a load that changed anything shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/run_flags.h"
#include "engine/frame_phases.h"
#include "engine/game_flow.h"
#include "services/run_state.h"
#include "engine/saved_game.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gfx/camera_manager.h"
#include "gamekit/game_builder.h"
#include "interaction/virtual_keys.h"
#include "io/buffer_table.h"
#include "io/file_system.h"
#include "io/load_save.h"
#include "world/layer_records.h"
#include "world/layer_storage.h"
#include "world/room_table.h"
#include "pal/clock.h"
#include "value/buffer.h"
#include "value/object_container.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/value_links.h"
#include "vm/variable_access.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/instance.h"
#include "world/instance_commands.h"
#include "world/instance_id_table.h"
#include "physics/physics_world.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

// ---- The game ----------------------------------------------------------------

constexpr int32_t kSgObjectA = 0;
// Both numbers are positions in desc.objects: SgGameBytes pushes object a first and object b
// second, so the order of the pushes there must stay in step with these constants.
constexpr int32_t kSgObjectB = 1;

// Two rooms: room 0 (persistent) with three instances, room 1 with two. The
// Create event of object a sets two globals, so the game has globals to
// save (a number and an array).
std::vector<uint8_t> SgGameBytes() {
  gamekit::GameDesc desc;
  desc.header.game_name = "saved_game_test";
  gamekit::CodeBlockDesc create;
  create.name = "gml_Object_a_Create_0";
  create.listing =
      "push.d 7\nconv.d.v\npop.v.v global.sg_count\n"
      "push.d 3\nconv.d.v\npush.i.e 1\npop.v.v global.sg_list[]\n"
      "exit.i\n";
  desc.code.push_back(create);
  gamekit::ObjectDesc a;
  a.name = "a";
  a.events.push_back({0, 0, 0});
  desc.objects.push_back(a);
  gamekit::ObjectDesc b;
  b.name = "b";
  desc.objects.push_back(b);
  // Ids run on across the rooms: room 0 gets 100001 to 100003 and room 1 gets 100004 and 100005.
  // No two instances of the game share an id until a test makes them do so.
  int32_t next_id = 100001;
  for (int room = 0; room < 2; ++room) {
    gamekit::RoomDesc r;
    r.name = "room" + std::to_string(room);
    r.format_version = 2;
    // Persistence of room 0 is what makes the two-room tests work: leaving it for room 1 keeps its
    // copy, so a saved game made in room 1 holds two rooms instead of one.
    r.persistent = room == 0;
    const int count = room == 0 ? 3 : 2;
    for (int i = 0; i < count; ++i) {
      gamekit::RoomInstanceDesc instance;
      // In room 0 the instances stand at x 10, 30 and 50 with y 30; in room 1 at x 10 and 30 with
      // y 130. Distinct places let a mix-up of instances show in the saved bytes.
      instance.x = 10 + 20 * i;
      instance.y = 30 + room * 100;
      // The first instance of either room is of object a, whose Create event sets the globals; the
      // others are of object b, which has no events at all. Neither object has an event that moves
      // it, so positions stay put while frames run.
      instance.object_index = i == 0 ? kSgObjectA : kSgObjectB;
      instance.instance_id = next_id++;
      r.instances.push_back(instance);
    }
    desc.rooms.push_back(r);
  }
  // After the loops next_id is 100006, one past the last id given out in the rooms. Adding
  // instances above moves this value along with them.
  desc.header.last_instance_id = static_cast<uint32_t>(next_id);
  return gamekit::BuildGame(desc).bytes;
}

std::string SgDataPath(const std::string& name) { return std::string(ENGINE_TEST_DATA_DIR) + "/" + name; }

// Builds a file name from the running test, so tests that write files into the same folder do not
// overwrite one another's. It must be called while a test runs, because current_test_info is null
// otherwise.
std::string SgTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    // Parameterised tests carry a '/' in their names, which would be taken as a folder in the path
    // made from the name.
    if (c == '/') c = '_';
  }
  return name;
}

// ---- Console lines -------------------------------------------------------------

std::vector<std::string>& SgLines() {
  static std::vector<std::string> lines;
  return lines;
}
void SgCollectLine(const char* text) { SgLines().emplace_back(text); }
// Counts lines that contain the text, not occurrences: a line holding it twice adds one. Tests
// that expect exactly 1 thus also catch a warning printed a second time.
int SgCountLines(const std::string& text) {
  int n = 0;
  for (const std::string& line : SgLines()) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// ---- Saved games and pictures of the world ------------------------------------

std::vector<uint8_t> SgSave() {
  IBuffer buffer(1);
  EXPECT_TRUE(Run_SaveGameToBuffer(&buffer));
  return buffer.UsedBytes();
}

// A buffer slot holding exactly the bytes (a fixed buffer of their size).
int32_t SgBufferOf(const std::vector<uint8_t>& bytes) {
  const int32_t index = Buffer_Create(static_cast<int64_t>(bytes.size()), BUFFER_KIND_FIXED, 1);
  IBuffer* buffer = Buffer_Get(index);
  // Empty input is a real case: the cut at byte 0 in the damage test arrives here with no bytes,
  // and then there is nothing to copy and no used size to raise.
  if (buffer != nullptr && !bytes.empty()) {
    std::memcpy(buffer->DataPtr(), bytes.data(), bytes.size());
    // The copy writes straight through the data pointer, past the buffer's own write calls, so the
    // used size has to be raised by hand for the bytes to count as content.
    buffer->RaiseUsedSize(static_cast<int64_t>(bytes.size()));
  }
  return index;
}

// Queues the bytes and performs the load at once (as the frame would).
bool SgLoadNow(const std::vector<uint8_t>& bytes) {
  const int32_t index = SgBufferOf(bytes);
  const bool queued = Run_QueueLoad(index);
  const bool loaded = queued && Run_PerformQueuedLoad();
  Buffer_Free(index);
  return loaded;
}

// Two pictures are equal only if the saved bytes match and the room and instance pointers are the
// same ones. A load that rebuilt an identical world would give equal bytes but new instances, and
// the pointers are there to reveal that.
struct SgWorldPicture {
  std::vector<uint8_t> saved;
  CRoom* running = nullptr;
  std::vector<CRoom*> copies;
  std::vector<CInstance*> active;
  int32_t id_map_count = 0;
  int32_t room_index = -1;
  int32_t pending_room = -1;

  // The defaulted comparison goes member by member, and the vectors by length and element in
  // order, so a reordered active list counts as a change. Pointers are compared as addresses and
  // never followed, which allows a picture to outlive the instances in it.
  bool operator==(const SgWorldPicture&) const = default;
};

// Taking a picture performs a whole save, so it can be used only where saving is possible; a room
// with a physics world, for one, refuses it.
SgWorldPicture SgPicture() {
  SgWorldPicture picture;
  picture.saved = SgSave();
  picture.running = Run_Room;
  picture.copies = RoomCopies;
  if (Run_Room != nullptr) {
    // Follows the list's own links, so the picture records the order of the active instances as
    // well as which ones there are.
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) picture.active.push_back(i);
  }
  picture.id_map_count = InstanceIdTable_Count();
  picture.room_index = Run_CurrentRoomIndex;
  picture.pending_room = New_Room;
  return picture;
}

// Overwrites four bytes in place and leaves the length as it was. An offset too near the end fails
// the test and writes nothing; the assertion needs a function returning void, which is why the
// bytes come in through a pointer.
void SgPutS32(std::vector<uint8_t>* bytes, size_t at, int32_t value) {
  ASSERT_LE(at + 4, bytes->size());
  std::memcpy(bytes->data() + at, &value, 4);
}
// Returns 0 when fewer than four bytes are left at the offset, so a short saved game shows up as a
// wrong value in the caller's check instead of a read past the end.
int32_t SgGetS32(const std::vector<uint8_t>& bytes, size_t at) {
  int32_t value = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Where the counts of a saved game lie (alignment 1, as the tests save).
struct SgCountOffsets {
  size_t globals = 0;  // G
  size_t marks = 0;    // F
  size_t cameras = 0;  // N
  size_t rooms = 0;    // R
  size_t keys = 0;     // K
};
// Finds the offsets by running the writers of the parts again and adding up their sizes, not by
// parsing the bytes. The world must therefore be unchanged since `saved` was made, or the sizes
// belong to a different saved game.
SgCountOffsets SgOffsets(const std::vector<uint8_t>& saved) {
  SgCountOffsets at;
  IBuffer header(1);
  Run_SaveGameHeader(&header);
  // The header is written first and alone, so its length is the offset of the item after it, the
  // count of the globals.
  at.globals = header.UsedSize();
  // The globals and their marks have the form of the global variables' own
  // saved form.
  IBuffer globals(1);
  Variable_Global_Save(&globals);
  at.cameras = at.globals + globals.UsedSize();
  // The marks end where the cameras begin, so their count is found by stepping back over four
  // bytes for each mark and four for the count itself. With 10 marks it lies 44 bytes before the
  // camera count.
  at.marks = at.cameras - 4 - 4 * static_cast<size_t>(Variable_Global_MarkCount());
  // The cameras: the slot count, then each slot's flag and record.
  IBuffer cameras(1);
  g_CameraManager.Serialise(&cameras);
  at.rooms = at.cameras + cameras.UsedSize();
  // The virtual-key block closes the saved game: marker, K, K x 44 bytes.
  at.keys = saved.size() - 44 * static_cast<size_t>(VirtualKey_Count()) - 4;
  return at;
}

// The first declared global variable's slot (the saved game carries the
// declared globals, slots 0 .. G-1 of the global object, and the marks of
// the named ones).
RValue* SgDeclaredGlobal() { return vm::Variable_OwnSlot(Value_GlobalObject(), 0, true); }

// ---- The fixture ---------------------------------------------------------------

class SavedGameTest : public ::testing::Test {
 protected:
  // Loops that run the game once per case call TearDown and SetUp by hand between passes, so both
  // must keep working when called repeatedly within one test.
  void SetUp() override {
    Vesker_ResetEngine();
    // Emptied after the reset, so a line printed while the engine resets is not counted as one of
    // the test's own.
    SgLines().clear();
    Console_SetOutputCallback(SgCollectLine);
    Console_SetOutputCallback(SgCollectLine);
  }
  void TearDown() override {
    Vesker_ResetEngine();
    Console_SetOutputCallback(nullptr);
  }

  // Runs the game for `turns` turns of the main loop; `after_turn` acts
  // between frames (the turn's number from 1).
  int Run(int64_t turns, std::function<void(int)> after_turn) {
    const std::string path = SgDataPath(SgTestName() + ".win");
    {
      // The inner block closes the stream before the engine opens the file; without it the last
      // bytes might still sit in the stream's buffer.
      const std::vector<uint8_t> bytes = SgGameBytes();
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Carries the test's callback and the turn count through the untyped user pointer. It lives on
    // this function's stack, which is enough because the engine calls back only while Vesker_Run
    // is running.
    struct Watch {
      std::function<void(int)> after;
      int turn = 0;
    } watch{std::move(after_turn)};
    VeskerRunOptions options;
    options.max_turns = turns;
    options.user = &watch;
    // The lambda captures nothing and takes all its state from `user`. The turn is counted up
    // before the call, so the callback sees 1 after the first turn.
    options.after_turn = [](void* user) {
      auto* w = static_cast<Watch*>(user);
      ++w->turn;
      if (w->after) w->after(w->turn);
    };
    std::vector<const char*> argv = {"vesker", "-game", path.c_str()};
    return Vesker_Run(static_cast<int>(argv.size()), argv.data(), options);
  }

  // Declared before scoped_clock_, which points at it: members are built in this order and
  // destroyed in reverse, so the clock exists for as long as it is installed. Both are built
  // before SetUp, so the first engine reset already runs under the fake clock.
  pal::FakeClock clock_{1000000};
  pal::ScopedClock scoped_clock_{&clock_};
};

// The world in room 1 with room 0 kept (persistent): a game of two room
// copies. Turn 1 runs room 0; the test goes to room 1 after it.
constexpr int kSgInSecondRoom = 3;
// Called on each turn but acts only after the first. The request is carried out at the end of turn
// 2's frame, so turn 3, kSgInSecondRoom, is the first one played in room 1 from start to end.
void SgGoToSecondRoom(int turn) {
  if (turn == 1) Command_GotoRoom(1);
}

// ---- Round trip ------------------------------------------------------------------

TEST_F(SavedGameTest, SaveLoadSaveWithNoFrameBetweenGivesTheSameBytes) {
  // The three pictures of one moment: saved to a buffer, saved again after loading the first, and
  // read back from the file the built-in wrote.
  std::vector<uint8_t> first, second, filed;
  size_t copies = 0;
  bool loaded = false;
  EXPECT_EQ(Run(kSgInSecondRoom,
                [&](int turn) {
                  SgGoToSecondRoom(turn);
                  if (turn != kSgInSecondRoom) return;
                  // The values are set just before the save and differ from each other, so header
                  // items that were swapped or left out would not go unnoticed.
                  Run_Score = 120;
                  Run_Lives = 2;
                  Run_Health = 37.5;
                  first = SgSave();
                  // The file form through the built-in holds the same bytes.
                  RValue name;
                  RValue_InitString(&name, "round_trip.sav");
                  RValue result;
                  RValue_SetUndefined(&result);
                  F_GameSave(&result, nullptr, nullptr, 1, &name);
                  RValue_Free(&name);
                  std::ifstream in(LoadSave_SavePath("round_trip.sav"), std::ios::binary);
                  // If the built-in wrote no file, the stream yields nothing and `filed` stays
                  // empty, which the later comparison with the non-empty `first` reports.
                  filed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                  // Load and second save follow in the same callback, because a frame in between
                  // could change the world and make the bytes differ for reasons that have nothing
                  // to do with loading.
                  loaded = SgLoadNow(first);
                  second = SgSave();
                  copies = RoomCopies.size();
                }),
            0);
  ASSERT_TRUE(loaded);
  // One copy is the persistent room 0 that was left behind, the other is the running room 1.
  EXPECT_EQ(copies, 2u);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(SgGetS32(first, 0), kSavedGameVersion);
  EXPECT_EQ(first, second);
  EXPECT_EQ(filed, first);
  // The saved game seeds the saved-game reader's fuzz target (scripts/test).
  std::filesystem::create_directories(SgDataPath("saved_games"));
  // Takes the bytes from the file form, which the checks above have found equal to the buffer
  // form. The file is truncated, so repeated runs replace the seed rather than add to it.
  std::ofstream seed(SgDataPath("saved_games/second_room.sav"), std::ios::binary | std::ios::trunc);
  seed.write(reinterpret_cast<const char*>(filed.data()), static_cast<std::streamsize>(filed.size()));
  EXPECT_TRUE(seed.good());
}

// Saves in turn 3, changes the header, a global, the marks and the instances, and queues the saved
// game; turn 4 begins with the load, and its callback records what came back. The defaults in Seen
// differ from the expected values, so a callback that did not run fails the test.
TEST_F(SavedGameTest, ALoadRestoresTheHeaderTheGlobalsAndTheRoomsInstances) {
  std::vector<uint8_t> saved;
  struct Seen {
    int32_t score = 0, lives = 0;
    double health = 0;
    double sg_count = 0;
    int32_t instances = 0;
    float first_x = 0;
    bool first_found = false;
    int32_t room = -1;
    bool kept_room = false;
    int32_t marked = 0;
  } seen;
  int32_t marked_id = -1, was_marked = 0;
  int32_t first_id = 0;
  float first_x = 0;
  EXPECT_EQ(Run(kSgInSecondRoom + 2,
                [&](int turn) {
                  SgGoToSecondRoom(turn);
                  if (turn == kSgInSecondRoom) {
                    Run_Score = 55;
                    Run_Lives = 4;
                    Run_Health = 80.0;
                    CInstance* first = Run_Room->m_Active.m_pFirst;
                    // Inside the callback a failed ASSERT leaves only the lambda, not the test;
                    // the game runs on, and the checks after the run fail on the values that were
                    // not filled in.
                    ASSERT_NE(first, nullptr);
                    first_id = first->m_id;
                    first_x = first->x;
                    // The saved 7.0 and the later 99.0 are both set here by the test, so the check
                    // does not depend on which global happens to be in the first slot.
                    RValue_SetReal(SgDeclaredGlobal(), 7.0);
                    marked_id = VARIABLE_ID_NAMED_BASE + 3;
                    Variable_Global_Mark(marked_id);
                    // Recorded at once to prove that the mark was really set before the save;
                    // otherwise a mark that never took hold would look like one the load lost.
                    was_marked = Variable_Global_IsMarked(marked_id);
                    saved = SgSave();
                    // Everything changes after the save: the header values,
                    // a global, an instance moves and another goes.
                    Run_Score = 1;
                    Run_Lives = 9;
                    Run_Health = 1.0;
                    RValue_SetReal(SgDeclaredGlobal(), 99.0);
                    Variable_Global_ClearMarks();
                    first->x += 500.0f;
                    // Room 1 has two instances, so the last is a different one from `first`, and
                    // one remains after the removal. The load has to bring the count back to 2.
                    CRoom::RemoveInstance(Run_Room, Run_Room->m_Active.m_pLast, true, false, true);
                    // The buffer is not freed here, because the load reads it only at the start of
                    // the next frame.
                    const int32_t index = SgBufferOf(saved);
                    EXPECT_TRUE(Run_QueueLoad(index));
                  } else if (turn == kSgInSecondRoom + 1) {
                    seen.score = Run_Score;
                    seen.lives = Run_Lives;
                    seen.health = Run_Health;
                    seen.sg_count = SgDeclaredGlobal()->val;
                    seen.marked = Variable_Global_IsMarked(marked_id);
                    seen.instances = Run_Room->m_Active.m_count;
                    // Looked up by id, because the load builds the instances anew and the pointer
                    // from the previous turn must not be used any more.
                    CInstance* first = Instance_FindByID(first_id);
                    seen.first_found = first != nullptr;
                    if (first != nullptr) seen.first_x = first->x;
                    seen.room = Run_CurrentRoomIndex;
                    seen.kept_room = RoomCopies.size() == 2 && RoomCopies[0] != nullptr;
                  }
                }),
            0);
  EXPECT_EQ(seen.score, 55);
  EXPECT_EQ(seen.lives, 4);
  EXPECT_EQ(seen.health, 80.0);
  EXPECT_EQ(seen.sg_count, 7.0);
  EXPECT_EQ(was_marked, 1);
  EXPECT_EQ(seen.marked, 1) << "the marks come back";
  EXPECT_EQ(seen.instances, 2);
  ASSERT_TRUE(seen.first_found);
  // An exact comparison of floats is right here: the value is saved and read back as it is, and no
  // event in this game moves the instance in the frame after the load.
  EXPECT_EQ(seen.first_x, first_x);
  EXPECT_EQ(seen.room, 1);
  EXPECT_TRUE(seen.kept_room) << "the persistent room left earlier comes back with its copy";
}

// After the load every instance of the running room is in the id map; an
// instance whose id an earlier one of the room already has is entered a
// second time (the load's check that each instance is the first of its id).
TEST_F(SavedGameTest, ALoadEntersEachInstanceInTheIdMapAndAgainWhenItsIdIsShared) {
  struct Case {
    bool share;  // the third instance takes the second one's id before the save
    int32_t nodes;
    int32_t third_nodes;
  };
  // Room 0 has three instances. With distinct ids they take three entries, one each; when the
  // third shares the second one's id it is entered twice, which gives 1 + 1 + 2 = 4.
  for (const Case c : {Case{false, 3, 1}, Case{true, 4, 2}}) {
    bool loaded = false;
    int32_t instances = 0, nodes = 0, third_nodes = 0;
    bool second_found = false;
    EXPECT_EQ(Run(1,
                  [&](int) {
                    CInstance* second = Run_Room->m_Active.m_pFirst->m_pNext;
                    if (c.share) second->m_pNext->SetId(second->m_id, false);
                    // The sharing is done before the save, so the shared id is in the saved bytes
                    // and the load is what meets the duplicate.
                    loaded = SgLoadNow(SgSave());
                    instances = Run_Room->m_Active.m_count;
                    nodes = InstanceIdTable_Count();
                    // The instances are fetched again from the list, since `second` belongs to the
                    // world from before the load.
                    CInstance* loaded_second = Run_Room->m_Active.m_pFirst->m_pNext;
                    CInstance* loaded_third = loaded_second->m_pNext;
                    // With a shared id the lookup must still give the earlier instance, so
                    // entering the third one twice may not hide the second.
                    second_found = Instance_FindByID(loaded_second->m_id) == loaded_second;
                    const InstanceIdBucket* bucket = InstanceIdTable_Bucket(InstanceId_Bucket(loaded_third->m_id));
                    for (const InstanceIdNode* n = bucket->first; n != nullptr; n = n->next) {
                      // Entries are matched by the instance they point to, not by id: in the
                      // shared case the second instance lies in the same bucket under the same id
                      // and would be counted too.
                      third_nodes += n->value == loaded_third ? 1 : 0;
                    }
                  }),
              0);
    ASSERT_TRUE(loaded) << c.share;
    EXPECT_EQ(instances, 3) << c.share;
    EXPECT_EQ(nodes, c.nodes) << c.share;
    EXPECT_EQ(third_nodes, c.third_nodes) << c.share;
    EXPECT_TRUE(second_found) << c.share;
    // Each case starts the engine afresh, so entries left from one run cannot add to the counts of
    // the next. The SetUp after the last case is paired with the TearDown the test framework calls
    // itself.
    TearDown();
    SetUp();
  }
}

// A second load takes every instance of the running room out of the world,
// whatever changed its lists since the first: instances made after it (their
// records lie apart from the loaded ones'), deactivated, destroyed or made
// persistent ones. The room that comes back is the one saved; its instances
// alone are in the id map, the object container and on the layers.
TEST_F(SavedGameTest, ALoadAfterALoadTakesOutTheOldInstancesWhateverChangedTheLists) {
  enum class Change { kNothing, kMade, kDeactivated, kDestroyed, kPersistent };
  struct Case {
    Change change;
    int32_t instances;
    int32_t deactivated;
  };
  // The numbers follow from three instances with one deactivated: making two gives 5 and 1,
  // deactivating another 3 and 2, destroying one 2 and 1. Making one persistent moves nothing
  // between the lists, so it stays at 3 and 1.
  for (const Case c : {Case{Change::kNothing, 3, 1}, Case{Change::kMade, 5, 1}, Case{Change::kDeactivated, 3, 2},
                       Case{Change::kDestroyed, 2, 1}, Case{Change::kPersistent, 3, 1}}) {
    // Printed with a failing check to name the case by its place in Change, from 0 for kNothing to
    // 4 for kPersistent.
    const int which = static_cast<int>(c.change);
    bool first_loaded = false, loaded = false;
    std::vector<uint8_t> saved, again;
    int32_t instances = 0, deactivated = 0, nodes = 0, found = 0, contained = 0, on_layers = 0, elements = 0;
    int32_t old_contained = 0, old_count = 0;
    EXPECT_EQ(Run(1,
                  [&](int) {
                    // The deactivated list holds one instance from the start.
                    Run_Room->m_Active.m_pFirst->m_pNext->Deactivate();
                    Room_ApplyActivations();
                    // This first load turns the room's instances into loaded ones, which is the
                    // state the changes below have to start from.
                    first_loaded = SgLoadNow(SgSave());
                    switch (c.change) {
                      case Change::kNothing:
                        break;
                      case Change::kMade:
                        Room_CreateInstance(40, 50, kSgObjectB);
                        Room_CreateInstance(60, 70, kSgObjectA);
                        break;
                      case Change::kDeactivated:
                        Run_Room->m_Active.m_pFirst->Deactivate();
                        Room_ApplyActivations();
                        break;
                      case Change::kDestroyed:
                        Instance_DestroyTarget(nullptr, nullptr, Run_Room->m_Active.m_pFirst->m_id, false, false);
                        // Removes the destroyed instance from the lists before the old pointers
                        // are collected, so `old` holds two instances here and the dead one is not
                        // saved.
                        Room_RemoveDeadInstances(true);
                        break;
                      case Change::kPersistent:
                        Run_Room->m_Active.m_pLast->SetPersistent(true);
                        break;
                    }
                    // Gathered from both lists and before the second load, while the links can
                    // still be followed; afterwards these pointers serve only as addresses to look
                    // up.
                    std::vector<CInstance*> old;
                    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) old.push_back(i);
                    for (CInstance* i = Run_Room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext) old.push_back(i);
                    old_count = static_cast<int32_t>(old.size());
                    saved = SgSave();
                    loaded = SgLoadNow(saved);
                    // The old instances are not read: the collector may have
                    // freed them.
                    for (const CInstance* i : old) old_contained += ObjectContainer_Contains(i) ? 1 : 0;
                    // Saved again at once, with no frame between, so any difference from `saved`
                    // comes from the load.
                    again = SgSave();
                    instances = Run_Room->m_Active.m_count;
                    deactivated = Run_Room->m_Deactive.m_count;
                    nodes = InstanceIdTable_Count();
                    // Both lists are walked, because a deactivated instance also has to be in the
                    // id map and the object container after the load.
                    for (CInstanceList* list : {&Run_Room->m_Active, &Run_Room->m_Deactive}) {
                      for (CInstance* i = list->m_pFirst; i != nullptr; i = i->m_pNext) {
                        // Counts an instance only if its id leads back to that very instance; an
                        // entry left over from the old one would lead elsewhere.
                        found += Instance_FindByID(i->m_id) == i ? 1 : 0;
                        contained += ObjectContainer_Contains(i) ? 1 : 0;
                        on_layers += (i->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0 ? 1 : 0;
                      }
                    }
                    for (const CLayer* l = Room_Layers(Run_Room)->layers.first; l != nullptr; l = l->m_next) {
                      for (const CLayerElement* e = l->m_elements.first; e != nullptr; e = e->m_next) {
                        // Layers hold other kinds of elements as well, and the cast below is valid
                        // only for instance elements.
                        if (e->m_type != eLayerElementType_Instance) continue;
                        const auto* element = static_cast<const CLayerInstanceElement*>(e);
                        // An element counts if its pointer agrees with what the id map gives for
                        // its id. An instance flagged as on a layer but lacking its element, or
                        // having two, shows as a difference between this count and on_layers.
                        elements += element->m_instance != nullptr && Instance_FindByID(element->m_instanceId) ==
                                                                          element->m_instance
                                        ? 1
                                        : 0;
                      }
                    }
                  }),
              0);
    ASSERT_TRUE(first_loaded) << which;
    ASSERT_TRUE(loaded) << which;
    EXPECT_EQ(again, saved) << which;
    EXPECT_EQ(old_count, c.instances) << which;
    EXPECT_EQ(old_contained, 0) << which;
    EXPECT_EQ(instances + deactivated, c.instances) << which;
    EXPECT_EQ(deactivated, c.deactivated) << which;
    EXPECT_EQ(nodes, c.instances) << which;
    EXPECT_EQ(found, c.instances) << which;
    EXPECT_EQ(contained, c.instances) << which;
    EXPECT_EQ(elements, on_layers) << which;
    // Rules out that the equality above holds merely because both counts are 0: there must be at
    // least as many flagged instances as there are active ones.
    EXPECT_GE(on_layers, instances) << which;
    TearDown();
    SetUp();
  }
}

TEST_F(SavedGameTest, APendingRoomChangeSavedWithTheGameChangesRoomAfterTheLoad) {
  std::vector<uint8_t> saved;
  std::vector<int32_t> rooms;
  EXPECT_EQ(Run(4,
                [&](int turn) {
                  // Recorded before the callback acts, so the entry for a turn is the room in
                  // which that turn's frame ended.
                  rooms.push_back(Run_CurrentRoomIndex);
                  if (turn == 1) {
                    Command_GotoRoom(1);
                    // Saved while the change to room 1 is requested but not yet carried out: the
                    // saved game has room 0 as its current room and 1 as the pending one.
                    saved = SgSave();
                    New_Room = -1;  // the room change is called off
                  } else if (turn == 2) {
                    EXPECT_TRUE(Run_QueueLoad(SgBufferOf(saved)));
                  }
                }),
            0);
  // Turn 2 stays in room 0; the load in turn 3 brings the pending change
  // back, and the frame ends with the switch.
  EXPECT_EQ(rooms, (std::vector<int32_t>{0, 0, 1, 1}));
  // The leading items are four bytes each, so the fourth begins at byte 12.
  EXPECT_EQ(SgGetS32(saved, 12), 1) << "the pending room code is the fourth item";
}

// ---- Loads that fail change nothing ---------------------------------------------

TEST_F(SavedGameTest, ADamagedSavedGameFailsToLoadAndChangesNothing) {
  struct Damage {
    std::string what;
    std::vector<uint8_t> bytes;
  };
  std::vector<std::string> failures;
  int tried = 0;
  EXPECT_EQ(Run(kSgInSecondRoom,
                [&](int turn) {
                  SgGoToSecondRoom(turn);
                  if (turn != kSgInSecondRoom) return;
                  const std::vector<uint8_t> good = SgSave();
                  const SgCountOffsets at = SgOffsets(good);
                  // These checks read the values found at the computed offsets and compare them
                  // with the live counts. If the layout shifts, the test stops here instead of
                  // damaging the wrong bytes and passing for the wrong reason.
                  ASSERT_EQ(SgGetS32(good, at.globals), Variable_GetGlobalCount());
                  ASSERT_GT(Variable_GetGlobalCount(), 0);
                  // The default camera, made when the game was loaded.
                  ASSERT_EQ(SgGetS32(good, at.cameras), 1);
                  ASSERT_EQ(SgGetS32(good, at.cameras + 4), 1);
                  ASSERT_EQ(SgGetS32(good, at.rooms), 2);
                  ASSERT_EQ(SgGetS32(good, at.keys), VirtualKey_Count());
                  ASSERT_EQ(SgGetS32(good, at.keys - 4), 852);

                  std::vector<Damage> cases;
                  auto with = [&](const std::string& what, size_t offset, int32_t value) {
                    // Each case starts from its own copy of the good bytes, so exactly one item is
                    // wrong and a refusal can be traced to it.
                    Damage d{what, good};
                    SgPutS32(&d.bytes, offset, value);
                    cases.push_back(d);
                  };
                  with("version 851", 0, 851);
                  with("version 0", 0, 0);
                  // A count this large cannot be covered by the bytes that follow, and four bytes
                  // for each of that many items no longer fits in 32 bits, so a size check done in
                  // narrow arithmetic would be caught out.
                  with("marks count beyond the bytes", at.marks, 0x7FFFFFF0);
                  with("negative marks count", at.marks, -1);
                  with("camera count beyond the bytes", at.cameras, 0x7FFFFFF0);
                  // Only one camera slot was saved, so a reader told to expect two takes the room
                  // count that follows for the second slot's flag.
                  with("a camera slot without its record", at.cameras, 2);
                  // The slot's flag lies at four bytes past the camera count and its record begins
                  // at eight, with the camera's id as its first item.
                  with("a saved camera id past the saved table", at.cameras + 8, 7);
                  with("a negative saved camera id", at.cameras + 8, -1);
                  with("room count beyond the bytes", at.rooms, 0x7FFFFFF0);
                  with("negative room count", at.rooms, -1);
                  // The current room has index 1, and with a single copy only index 0 would be
                  // there.
                  with("no copy of the current room", at.rooms, 1);
                  // One key more asks for 44 bytes beyond the end, since the records are the last
                  // thing in the saved game.
                  with("virtual-key count one more", at.keys, VirtualKey_Count() + 1);
                  with("virtual-key marker", at.keys - 4, 851);
                  // Cut at every 4 bytes (every boundary of an s32 item),
                  // except inside the run of marks (its first, one middle and
                  // its last item) and inside the virtual-key records (at
                  // each record's start); and one byte short of the end.
                  auto cut_at = [&](size_t cut) {
                    cases.push_back({"cut at " + std::to_string(cut), {good.begin(), good.begin() + static_cast<long>(cut)}});
                  };
                  const size_t marks_end = at.cameras;
                  // Starts at 0, so an entirely empty saved game is among the cases.
                  for (size_t cut = 0; cut < good.size(); cut += 4) {
                    // The middle cut is rounded down to a multiple of four, because the loop
                    // visits no other offsets: with marks at 100 and their end at 306, half the
                    // sum is 203 and the cut is made at 200.
                    if (cut > at.marks + 8 && cut < marks_end - 4 && cut != (at.marks + marks_end) / 2 / 4 * 4) continue;
                    // Past the key count only offsets a whole number of 44-byte records along are
                    // kept. The first half of the condition also keeps the unsigned subtraction
                    // from wrapping round.
                    if (cut > at.keys + 4 && (cut - at.keys - 4) % 44 != 0) continue;
                    cut_at(cut);
                  }
                  // This length is no boundary between items and so covers a last item that is
                  // there only in part.
                  cases.push_back({"one byte short", {good.begin(), good.end() - 1}});

                  // Taken once for all the cases: the world must still match after the last one,
                  // so a change that builds up over several failed loads is caught too.
                  const SgWorldPicture before = SgPicture();
                  for (const Damage& d : cases) {
                    ++tried;
                    bool loaded = true;
                    try {
                      loaded = SgLoadNow(d.bytes);
                    } catch (const ZZKZLException& e) {
                      // These damages are expected to be refused by the return value; an exception
                      // counts as a failure even if the world was left alone.
                      failures.push_back(d.what + ": raised " + e.what());
                      continue;
                    }
                    if (loaded) failures.push_back(d.what + ": loaded");
                    if (!(SgPicture() == before)) failures.push_back(d.what + ": the world changed");
                  }
                  // Comes last because it succeeds and replaces the instances, after which the
                  // picture would no longer match. It also shows that the refused loads did not
                  // leave the loader unable to work.
                  EXPECT_TRUE(SgLoadNow(good)) << "the undamaged saved game still loads";
                }),
            0);
  // Guards the loop itself: if the cuts were skipped by mistake, the list of failures would be
  // empty and the test would pass without having tried much.
  EXPECT_GT(tried, 100);
  // The message is built only when the check fails, so front() is not called on an empty vector.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
}

TEST_F(SavedGameTest, AVersionOtherThan852ReportsNothing) {
  size_t lines_before = 0, lines_after = 0;
  // Starts as true, the opposite of what is expected, so the check after the run fails if the
  // callback never ran.
  bool loaded = true;
  int32_t version = 0;
  EXPECT_EQ(Run(1,
                [&](int) {
                  std::vector<uint8_t> saved = SgSave();
                  SgPutS32(&saved, 0, 853);
                  lines_before = SgLines().size();
                  loaded = SgLoadNow(saved);
                  lines_after = SgLines().size();
                  // The version that was read stays available after the load is refused, which is
                  // how a caller can learn why nothing happened.
                  version = Run_SavedGameVersionRead();
                }),
            0);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(lines_after, lines_before);
  EXPECT_EQ(version, 853);
}

TEST_F(SavedGameTest, AGlobalCountOtherThanTheGamesRaisesAndChangesNothing) {
  std::string raised;
  bool unchanged = false;
  // Becomes 1 if a load is still queued after the exception and 0 if not; the start value -2
  // matches neither.
  int32_t file_buffers_left = -2;
  EXPECT_EQ(Run(kSgInSecondRoom,
                [&](int turn) {
                  SgGoToSecondRoom(turn);
                  if (turn != kSgInSecondRoom) return;
                  std::vector<uint8_t> saved = SgSave();
                  const SgCountOffsets at = SgOffsets(saved);
                  // The header of the damaged game differs from the world's,
                  // so a header applied before the check would show.
                  SgPutS32(&saved, 20, Run_Score + 1000);
                  SgPutS32(&saved, at.globals, Variable_GetGlobalCount() + 1);
                  const SgWorldPicture before = SgPicture();
                  // Unlike the damages above, a differing count of globals is reported by an
                  // exception, and its text is kept for the check. The queue has to be empty
                  // afterwards all the same.
                  try {
                    SgLoadNow(saved);
                  } catch (const ZZKZLException& e) {
                    raised = e.what();
                  }
                  unchanged = SgPicture() == before;
                  file_buffers_left = Run_IsLoadQueued() ? 1 : 0;
                }),
            0);
  EXPECT_NE(raised.find("Save game format has changed"), std::string::npos) << raised;
  EXPECT_TRUE(unchanged);
  EXPECT_EQ(file_buffers_left, 0);
}

// ---- The queue ----------------------------------------------------------------------

// Saved games of the same world that differ in their score.
std::vector<uint8_t> SgSaveWithScore(int32_t score) {
  const int32_t kept = Run_Score;
  Run_Score = score;
  std::vector<uint8_t> bytes = SgSave();
  Run_Score = kept;
  return bytes;
}

// A waiting buffer load does not block another one: both calls succeed, and the later takes the
// place of the earlier. A waiting file load behaves differently and refuses what comes after it.
TEST_F(SavedGameTest, TwoBufferLoadsInOneFrameLoadTheSecond) {
  int32_t score_after = 0;
  EXPECT_EQ(Run(3,
                [&](int turn) {
                  if (turn == 1) {
                    EXPECT_TRUE(Run_QueueLoad(SgBufferOf(SgSaveWithScore(10))));
                    EXPECT_TRUE(Run_QueueLoad(SgBufferOf(SgSaveWithScore(20))));
                  } else if (turn == 2) {
                    score_after = Run_Score;
                  }
                }),
            0);
  EXPECT_EQ(score_after, 20);
}

TEST_F(SavedGameTest, AQueuedLoadIsPerformedOnceAtTheStartOfTheNextFrame) {
  int32_t queued_after_load = -1, score_next = 0, score_later = 0;
  EXPECT_EQ(Run(4,
                [&](int turn) {
                  if (turn == 1) {
                    EXPECT_TRUE(Run_QueueLoad(SgBufferOf(SgSaveWithScore(10))));
                  } else if (turn == 2) {
                    score_next = Run_Score;
                    queued_after_load = Run_IsLoadQueued() ? 1 : 0;
                    // Overwrites the loaded 10, so that a second performance of the same load
                    // would show as 10 again in turn 3.
                    Run_Score = 77;
                  } else if (turn == 3) {
                    score_later = Run_Score;
                  }
                }),
            0);
  EXPECT_EQ(score_next, 10);
  EXPECT_EQ(queued_after_load, 0);
  EXPECT_EQ(score_later, 77) << "the load is not performed again";
}

TEST_F(SavedGameTest, AFileLoadWaitingRefusesLaterLoadsOfTheFrame) {
  struct Case {
    const char* second;  // "file" or "buffer"
  };
  for (const Case& c : {Case{"file"}, Case{"buffer"}}) {
    SCOPED_TRACE(c.second);
    // The same steps as in SetUp, repeated for each pass, so the warning counted at the end is
    // from this pass alone.
    Vesker_ResetEngine();
    SgLines().clear();
    Console_SetOutputCallback(SgCollectLine);
    const std::string first_name = SgTestName() + "_first.sav";
    const std::string second_name = SgTestName() + "_second.sav";
    int32_t score_after = 0;
    bool second_queued = true;
    EXPECT_EQ(Run(3,
                  [&](int turn) {
                    if (turn == 1) {
                      const std::vector<uint8_t> a = SgSaveWithScore(10);
                      const std::vector<uint8_t> b = SgSaveWithScore(20);
                      ASSERT_TRUE(LoadSave_WriteFile(first_name.c_str(), a.data(), a.size()));
                      // Both files must exist before the first load is queued; otherwise the
                      // second could be refused for not being found rather than for coming too
                      // late.
                      ASSERT_TRUE(LoadSave_WriteFile(second_name.c_str(), b.data(), b.size()));
                      RValue args[1]{};
                      RValue result;
                      RValue_SetString(&args[0], first_name.c_str());
                      F_GameLoad(&result, nullptr, nullptr, 1, args);
                      // The name is released while the load is still waiting; the check on the
                      // next line and the score in turn 2 show that the load does not suffer from
                      // it.
                      RValue_Free(&args[0]);
                      EXPECT_TRUE(Run_IsLoadQueued());
                      if (std::string(c.second) == "file") {
                        second_queued = Run_LoadGameFromFile(second_name.c_str());
                      } else {
                        second_queued = Run_QueueLoad(SgBufferOf(b));
                      }
                    } else if (turn == 2) {
                      score_after = Run_Score;
                      // The files are removed only in turn 2, after the frame in which the queued
                      // load was performed.
                      LoadSave_DeleteFile(first_name.c_str());
                      LoadSave_DeleteFile(second_name.c_str());
                    }
                  }),
              0);
    EXPECT_FALSE(second_queued);
    EXPECT_EQ(SgCountLines("WARNING: Load game being ignored due to load game already queued\n"), 1);
    EXPECT_EQ(score_after, 10) << "the first file is the one loaded";
  }
}

// Three ways of asking for something that is not there: a file name without a file, an index
// without a buffer and a null name. The flags start as true, so each refusal has to be seen in the
// callback.
TEST_F(SavedGameTest, LoadsThatFindNothingWarnAndQueueNothing) {
  bool missing = true, no_buffer = true, no_name = true;
  bool queued = true;
  EXPECT_EQ(Run(1,
                [&](int) {
                  missing = Run_LoadGameFromFile("no_such_saved_game.sav");
                  no_buffer = Run_QueueLoad(12345);
                  no_name = Run_LoadGameFromFile(nullptr);
                  queued = Run_IsLoadQueued();
                }),
            0);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(no_buffer);
  EXPECT_FALSE(no_name);
  EXPECT_FALSE(queued);
  bool not_found = false;
  for (const std::string& line : SgLines()) {
    // rfind with position 0 matches only at the start of the line. The file name in the middle is
    // left out of the comparison, since the path printed there depends on the machine.
    not_found |= line.rfind("WARNING: Game load failed, ", 0) == 0 && line.find(" not found\n") != std::string::npos;
  }
  EXPECT_TRUE(not_found);
  EXPECT_EQ(SgCountLines("WARNING: No buffer available for 12345\n"), 1);
  EXPECT_EQ(SgCountLines("WARNING: Game load failed, null filename passed\n"), 1);
}

TEST_F(SavedGameTest, AQueuedBufferDeletedBeforeTheFrameLoadsNothing) {
  int32_t score_after = 0;
  EXPECT_EQ(Run(3,
                [&](int turn) {
                  if (turn == 1) {
                    const int32_t index = SgBufferOf(SgSaveWithScore(10));
                    EXPECT_TRUE(Run_QueueLoad(index));
                    Buffer_Free(index);
                    // Set after the save with score 10 was made, so 5 in the next turn means that
                    // the freed buffer loaded nothing, and 10 would mean that it did.
                    Run_Score = 5;
                  } else if (turn == 2) {
                    score_after = Run_Score;
                  }
                }),
            0);
  EXPECT_EQ(score_after, 5);
}

// ---- Saving -------------------------------------------------------------------------

TEST_F(SavedGameTest, ARoomWithAPhysicsWorldRefusesToBeSaved) {
  std::string raised;
  bool saved = true;
  bool file_written = true;
  const std::string name = SgTestName() + ".sav";
  EXPECT_EQ(Run(1,
                [&](int) {
                  // The world is made by hand, because the rooms of this game do not have one.
                  Physics_CreateWorld(Run_Room, 0.1f);
                  IBuffer buffer(1);
                  try {
                    saved = Run_SaveGameToBuffer(&buffer);
                  } catch (const ZZKZLException& e) {
                    raised = e.what();
                    saved = false;
                  }
                  try {
                    Run_SaveGameToFile(name.c_str());
                  } catch (const ZZKZLException&) {
                  }
                  // Deleting doubles as the test for existence: it returns true only if there was
                  // a file to delete, and it cleans up in that case.
                  file_written = LoadSave_DeleteFile(name.c_str());
                  // Taken away again before the callback returns, so the engine goes on with a
                  // room as the game defined it.
                  Physics_DestroyWorld(Run_Room);
                }),
            0);
  EXPECT_FALSE(saved);
  EXPECT_NE(raised.find("ERROR: game_save unavailable for rooms using physics"), std::string::npos) << raised;
  EXPECT_FALSE(file_written);
}

TEST_F(SavedGameTest, TheBufferBuiltInsSaveIntoAndLoadFromAScriptBuffer) {
  int32_t score_after = 0;
  int32_t first = 0;
  EXPECT_EQ(Run(3,
                [&](int turn) {
                  if (turn == 1) {
                    // Far smaller than a saved game, so the save has to make the growing buffer
                    // larger as it writes.
                    const int32_t index = Buffer_Create(16, BUFFER_KIND_GROW, 1);
                    RValue arg;
                    RValue result;
                    RValue_SetReal(&arg, index);
                    Run_Score = 31;
                    F_GameSaveBuffer(&result, nullptr, nullptr, 1, &arg);
                    IBuffer* buffer = Buffer_Get(index);
                    ASSERT_NE(buffer, nullptr);
                    first = SgGetS32(buffer->UsedBytes(), 0);
                    // Cleared between save and load, so the 31 seen in turn 2 can only come from
                    // the saved game. The load built-in merely queues; the start of the next frame
                    // performs it.
                    Run_Score = 0;
                    F_GameLoadBuffer(&result, nullptr, nullptr, 1, &arg);
                  } else if (turn == 2) {
                    score_after = Run_Score;
                  }
                }),
            0);
  EXPECT_EQ(first, 852);
  EXPECT_EQ(score_after, 31);
}

// Names a script may pass: each saved game lands inside the save area or is
// refused, and a name refused or never written loads nothing.
TEST_F(SavedGameTest, GameSaveKeepsOddNamesInsideTheSaveArea) {
  struct Name {
    std::string what;
    std::string name;
  };
  std::vector<std::string> failures;
  std::string save_root;
  EXPECT_EQ(Run(1,
                [&](int) {
                  save_root = FileSystem::Engine().Roots().save;
                  ASSERT_FALSE(save_root.empty());
                  const std::string outside = SgDataPath(SgTestName() + "_outside.sav");
                  // Removes what an earlier run may have left, so a file found there at the end
                  // was written by this run.
                  std::filesystem::remove(outside);
                  const std::vector<Name> names = {
                      {"empty", ""},
                      {"parent folder", "../" + SgTestName() + "_up.sav"},
                      {"parent folder behind a folder", "sub/../../" + SgTestName() + "_up2.sav"},
                      {"absolute path outside the save area", outside},
                      {"very long", std::string(5000, 'n') + ".sav"},
                      {"only dots", ".."},
                  };
                  for (const Name& n : names) {
                    RValue arg;
                    RValue_InitString(&arg, n.name.c_str());
                    RValue result;
                    RValue_SetUndefined(&result);
                    F_GameSave(&result, nullptr, nullptr, 1, &arg);
                    // Saving and loading with the same name covers both outcomes: an accepted name
                    // must load back whole, and a refused one must leave nothing queued.
                    F_GameLoad(&result, nullptr, nullptr, 1, &arg);
                    RValue_Free(&arg);
                    const std::string mapped = LoadSave_SavePath(n.name.c_str());
                    // An empty mapping stands for a refused name. The slash after the root
                    // matters: for a root ending in "save", a path in a neighbouring folder
                    // "save2" would otherwise pass as being inside.
                    if (!mapped.empty() && mapped.rfind(save_root + "/", 0) != 0) {
                      failures.push_back(n.what + ": mapped outside the save area to " + mapped);
                    }
                    // A load queued from a file is performed whole, else nothing waits.
                    if (Run_IsLoadQueued() && !Run_PerformQueuedLoad()) failures.push_back(n.what + ": did not load back");
                    // Checked after the load was performed, since a load left waiting would be
                    // mistaken for the next name's.
                    if (Run_IsLoadQueued()) failures.push_back(n.what + ": still queued");
                    if (!mapped.empty()) std::filesystem::remove(mapped);
                  }
                  // The folder above the save root is where both relative names would end up if
                  // they were followed: "sub/.." leads back to the root, and the further ".."
                  // leads out of it.
                  const std::string parent = std::filesystem::path(save_root).parent_path().string();
                  for (const char* escaped : {"_up.sav", "_up2.sav"}) {
                    if (std::filesystem::exists(parent + "/" + SgTestName() + escaped)) {
                      failures.push_back(std::string("a file appeared beside the save area: ") + escaped);
                    }
                  }
                  if (std::filesystem::exists(outside)) failures.push_back("the absolute path outside was written");
                }),
            0);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
}

// Buffer indices a script may pass: none names a buffer, so nothing is saved
// or queued; a fixed buffer too small for the saved game holds a cut one
// that loads nothing.
TEST_F(SavedGameTest, TheBufferBuiltInsRefuseIndicesThatNameNoBuffer) {
  std::vector<std::string> failures;
  EXPECT_EQ(Run(1,
                [&](int) {
                  // Made and freed at once to obtain an index that did name a buffer and no longer
                  // does.
                  const int32_t deleted = Buffer_Create(16, BUFFER_KIND_GROW, 1);
                  Buffer_Free(deleted);
                  // The values go past what a 32-bit index can hold: 2147483648 is one more than
                  // its maximum, 9007199254740992 is 2 to the power of 53, and the huge values and
                  // NaN have no integer form there. The last is positive but next to zero.
                  const double indices[] = {-1.0, static_cast<double>(deleted), 2147483648.0, 9007199254740992.0,
                                            1e300, -1e300, std::nan(""), 0.5e-300};
                  const SgWorldPicture before = SgPicture();
                  for (const double index : indices) {
                    RValue arg;
                    RValue_SetReal(&arg, index);
                    RValue result;
                    RValue_SetUndefined(&result);
                    F_GameSaveBuffer(&result, nullptr, nullptr, 1, &arg);
                    F_GameLoadBuffer(&result, nullptr, nullptr, 1, &arg);
                    if (Run_IsLoadQueued()) {
                      failures.push_back("index " + std::to_string(index) + " queued a load");
                      // Empties the queue after a failure, so the load is not blamed on the next
                      // index as well.
                      Run_PerformQueuedLoad();
                    }
                  }
                  if (!(SgPicture() == before)) failures.push_back("the world changed");
                  // Of fixed kind, so it cannot grow: the 64 bytes end up holding only the
                  // beginning of the saved game.
                  const int32_t small = Buffer_Create(64, BUFFER_KIND_FIXED, 1);
                  RValue arg;
                  RValue_SetReal(&arg, small);
                  RValue result;
                  RValue_SetUndefined(&result);
                  F_GameSaveBuffer(&result, nullptr, nullptr, 1, &arg);
                  F_GameLoadBuffer(&result, nullptr, nullptr, 1, &arg);
                  // Queueing does not look at the content, so a cut saved game is accepted here
                  // and refused only when the load is performed.
                  if (!Run_IsLoadQueued()) failures.push_back("the small buffer was not queued");
                  if (Run_PerformQueuedLoad()) failures.push_back("the cut saved game loaded");
                  // The picture from before the loop still applies, because neither saving nor a
                  // refused load may change the world.
                  if (!(SgPicture() == before)) failures.push_back("the cut saved game changed the world");
                  Buffer_Free(small);
                }),
            0);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
}

// A saved game edited to name things the game does not have: the load takes
// it whole and the frames after it run, step and draw without them.
TEST_F(SavedGameTest, InstancesNamingMissingResourcesLoadAndRun) {
  struct Missing {
    std::string what;
    std::function<void(CInstance*)> edit;
  };
  const std::vector<Missing> cases = {
      {"object", [](CInstance* i) { i->m_objectIndex = 9999; }},
      {"negative object", [](CInstance* i) { i->m_objectIndex = -7; }},
      {"sprite and mask", [](CInstance* i) {
         i->sprite_index = 9999;
         i->mask_index = 123456;
         // Far beyond the range of a 32-bit integer, so turning the frame number into an index is
         // put to the test along with the sprite that does not exist.
         i->image_index = 1e30f;
       }},
      {"path", [](CInstance* i) {
         i->SetPathIndex(9999);
         // A path speed other than zero gives the step a reason to move along the path; with speed
         // 0 the bad index might never be looked at. The timeline case sets its instance running
         // for the same reason.
         i->SetPathSpeed(2.0f);
         i->SetPathEndAction(77);
       }},
      {"timeline", [](CInstance* i) {
         i->SetTimelineIndex(9999);
         i->SetTimelineRunning(true);
         i->SetTimelineSpeed(1.0f);
       }},
      {"layer", [](CInstance* i) { i->m_layerID = 0x7FFFFFFF; }},
  };
  for (const Missing& m : cases) {
    SCOPED_TRACE(m.what);
    bool loaded = false;
    int32_t instances_after = -1;
    int32_t turns_run = 0;
    // The load happens after turn 2, so four whole frames run with the edited instance before the
    // game ends.
    EXPECT_EQ(Run(6,
                  [&](int turn) {
                    turns_run = turn;
                    if (turn == 2) {
                      ASSERT_NE(Run_Room, nullptr);
                      ASSERT_NE(Run_Room->m_Active.m_pFirst, nullptr);
                      CInstance* first = Run_Room->m_Active.m_pFirst;
                      // The edit goes into the saved game only.
                      const std::vector<uint8_t> good = SgSave();
                      m.edit(first);
                      const std::vector<uint8_t> edited = SgSave();
                      // Brings back the unedited world, so what follows rests on the edited bytes
                      // alone. From here on `first` is no longer valid, as its instance was
                      // replaced.
                      ASSERT_TRUE(SgLoadNow(good));
                      loaded = SgLoadNow(edited);
                    } else if (turn == 5 && Run_Room != nullptr) {
                      instances_after = Run_Room->m_Active.m_count;
                    }
                  }),
              0);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(turns_run, 6);
    EXPECT_EQ(instances_after, 3);
  }
}

// A script's buffer of any alignment takes the saved game and gives it back:
// the items are padded as the buffer pads them, on both sides alike.
TEST_F(SavedGameTest, SavedGamesInBuffersOfEveryAlignmentLoadBack) {
  std::vector<std::string> failures;
  EXPECT_EQ(Run(kSgInSecondRoom,
                [&](int turn) {
                  SgGoToSecondRoom(turn);
                  if (turn != kSgInSecondRoom) return;
                  Run_Score = 77;
                  // Saved with alignment 1 and the score at 77; the world after each load is saved
                  // in the same way, so the two can be compared although the script buffers are
                  // padded differently.
                  const std::vector<uint8_t> reference = SgSave();
                  for (const int32_t alignment : {1, 2, 4, 8, 16, 64}) {
                    // Begins at one byte, so the buffer has to grow while it keeps its alignment.
                    const int32_t index = Buffer_Create(1, BUFFER_KIND_GROW, alignment);
                    RValue arg;
                    RValue_SetReal(&arg, index);
                    RValue result;
                    RValue_SetUndefined(&result);
                    F_GameSaveBuffer(&result, nullptr, nullptr, 1, &arg);
                    // With the score at 0 a load that did nothing would be noticed, as the score
                    // must come back as 77.
                    Run_Score = 0;
                    F_GameLoadBuffer(&result, nullptr, nullptr, 1, &arg);
                    const bool loaded = Run_PerformQueuedLoad();
                    Buffer_Free(index);
                    const std::string what = "alignment " + std::to_string(alignment);
                    if (!loaded) failures.push_back(what + ": did not load");
                    if (Run_Score != 77) failures.push_back(what + ": score " + std::to_string(Run_Score));
                    if (SgSave() != reference) failures.push_back(what + ": the world saved differently");
                    // Puts the score back even after a failed load, so one bad alignment does not
                    // make the following ones fail as well.
                    Run_Score = 77;
                  }
                }),
            0);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
}

// A saved game of a game with more rooms: its current room is a copy at an
// index the room table does not have. The game runs on in it, and the room
// commands leave it for the game's own rooms or refuse without a crash.
TEST_F(SavedGameTest, ASavedGameWhoseRoomIsBeyondTheRoomTableRunsAndLeavesIt) {
  struct Leave {
    std::string what;
    std::function<void()> command;
    int32_t room_after;  // -2: the game ends
  };
  const std::vector<Leave> cases = {
      {"room_goto 0", [] { Command_GotoRoom(0); }, 0},
      {"room_goto_next", [] { Command_NextRoom(); }, 1},
      {"room_restart", [] { Command_RestartRoom(); }, -2},
  };
  for (const Leave& c : cases) {
    SCOPED_TRACE(c.what);
    bool loaded = false;
    int32_t room_loaded = -1, room_after = -1;
    int turns = 0;
    // The exit code is not compared here, because the restart case is meant to end the game early;
    // the number of turns reached is judged instead.
    Run(kSgInSecondRoom + 4, [&](int turn) {
      turns = turn;
      SgGoToSecondRoom(turn);
      if (turn == kSgInSecondRoom) {
        // The running room saved as index 2 of three copies, index 1 empty.
        ASSERT_EQ(RoomCopies.size(), 2u);
        // Turns the copies [room 0, room 1] into [room 0, empty, room 1] with index 2 as the
        // current one. The table of the game has only indices 0 and 1, so the saved game names a
        // room it does not know.
        RoomCopies.push_back(RoomCopies[1]);
        RoomCopies[1] = nullptr;
        Run_CurrentRoomIndex = 2;
        const std::vector<uint8_t> foreign = SgSave();
        // Undoes the rearrangement before loading, so the running room is held by one slot again
        // when the load takes the old rooms out, and only the saved bytes carry index 2.
        RoomCopies[1] = RoomCopies[2];
        RoomCopies.pop_back();
        Run_CurrentRoomIndex = 1;
        loaded = SgLoadNow(foreign);
        room_loaded = Run_CurrentRoomIndex;
      } else if (turn == kSgInSecondRoom + 1) {
        // A command may refuse by raising; the exception is caught here so that it does not leave
        // the callback, and the checks below decide whether the outcome is right.
        try {
          c.command();
        } catch (const ZZKZLException&) {
        }
      } else if (turn == kSgInSecondRoom + 3) {
        // The command is given after turn 4 and carried out at the end of turn 5's frame, so by
        // turn 6 the game has settled in the new room.
        room_after = Run_CurrentRoomIndex;
      }
    });
    EXPECT_TRUE(loaded);
    EXPECT_EQ(room_loaded, 2);
    if (c.room_after >= 0) {
      EXPECT_EQ(room_after, c.room_after);
      EXPECT_EQ(turns, kSgInSecondRoom + 4);
    } else {
      // Fewer than the 7 turns asked for means that the engine stopped by itself after the
      // restart.
      EXPECT_LT(turns, kSgInSecondRoom + 4) << "the room the game does not have ends it";
    }
  }
}

}  // namespace
