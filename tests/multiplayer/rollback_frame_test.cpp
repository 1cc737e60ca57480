// The frame hook, the session callbacks and the rollback events: sync-test
// games that save and re-run every frame, the logs of a mismatch, time
// sync, the two random streams, player objects, leaving a game, and the
// managed-object rules around the start and Draw.
#include <gtest/gtest.h>

#include "multiplayer/rollback_game_support.h"
#include "core/timing.h"
#include "services/run_state.h"
#include "world/collision_tree.h"
#include "world/instance_commands.h"
#include "world/placement.h"

namespace rollback_test {
namespace {

using RollbackFrameTest = RollbackGameTest;

TEST_F(RollbackFrameTest, SinglePlayerPreferencesFireTheirEventAtOnce) {
  Call("rollback_use_player_prefs", {});
  Call("rollback_create_game", {Real(1), Bool(false)});
  RValue prefs = Struct();
  SetVar(prefs.pObj, "colour", Real(3));
  Call("rollback_set_player_prefs", {prefs});
  // Checked before any Frame() call: the event has to be fired inside rollback_set_player_prefs
  // itself.
  EXPECT_EQ(Rollback_State().event_id, 1014);
  CScriptObject* param = Rollback_State().event_param;
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(Member(param, "player_id"), 0.0);
  const RValue* value = param->FindSlot(Variable_SlotIdFromName("preferences"));
  ASSERT_NE(value, nullptr);
  // pObj is meaningful only when the kind says object, so the test stops here otherwise. The mask
  // removes the extra bits of kind before the comparison.
  ASSERT_EQ(value->kind & KIND_MASK, VALUE_OBJECT);
  EXPECT_EQ(Member(value->pObj, "colour"), 3.0);
  Call("rollback_start_game", {});
  Frame();
  EXPECT_TRUE(Rollback_State().game_running);
  EXPECT_NE(Rollback_State().event_id, 1003);
}

TEST_F(RollbackFrameTest, ASyncTestSavesEveryFrameAndRunsItAgain) {
  Layer_Create(&room_, 0, "Instances");
  CInstance* mover = Make(0);
  // The step changes only x, which is part of the saved state, so running a frame again from its
  // save gives the same result. The raw pointer relies on the instance staying in place when a
  // state is loaded.
  P().step = [mover] { mover->x += 1; };
  Call("rollback_create_game", {Real(1)});
  for (int k = 0; k < 10; ++k) Frame();
  // Ten calls of Frame() give more than 12 updates, because saved frames are simulated again. Draw
  // is counted exactly ten times below: the repeats are not drawn.
  EXPECT_GT(P().update, 12) << "frames run twice";
  EXPECT_GE(Rollback_State().current_frame, 9);
  EXPECT_FALSE(ConsoleHas("============= Diff ============="));
  EXPECT_EQ(P().draw, 10);
}

TEST_F(RollbackFrameTest, AnUnsavedCounterIsLoggedAndCompared) {
  Layer_Create(&room_, 0, "Instances");
  CInstance* mover = Make(0);
  static int counter = 0;
  // The static is initialised only once per process, so it is reset by hand to let a repeated run
  // of the test start from 1 again.
  counter = 0;
  // The counter lives outside the saved state and is not put back by a load. A frame that first
  // set x to 1 would set it to a higher number when run again, and this mismatch is what the logs
  // must show.
  P().step = [mover] { mover->x = static_cast<float>(++counter); };
  Call("rollback_create_game", {Real(1)});
  for (int k = 0; k < 3; ++k) Frame();
  EXPECT_TRUE(ConsoleHas("** state summary **"));
  EXPECT_TRUE(ConsoleHas("============= Diff ============="));
  EXPECT_TRUE(ConsoleHas("diff in i_x"));
  EXPECT_TRUE(ConsoleHas("=========== End Diff ==========="));
}

TEST_F(RollbackFrameTest, TimeSyncHoldsUpdateAndDraw) {
  Call("rollback_create_game", {Real(1)});
  rollback::RollbackEvent event;
  event.code = rollback::kEventTimeSync;
  event.u.timesync.frames_ahead = 2;
  // Read before the event, so time spent in the handler can only make the measured wait longer,
  // never shorter.
  const int64_t before = Timing_Microseconds();
  Rollback_OnEvent(event);
  const int64_t ahead = Rollback_State().wait_until - before;
  // Two frames of a sixtieth of a second are about 33,333 microseconds. The lower bound sits just
  // under that, and the upper one leaves 100,000 more for a slow machine.
  EXPECT_GE(ahead, 33000);
  EXPECT_LE(ahead, 34333 + 100000);
  Frame();
  EXPECT_EQ(P().update, 0);
  EXPECT_EQ(P().draw, 0);
  // The held frame still runs its collect phase once; only update and draw are skipped.
  EXPECT_EQ(P().collect, 1);
}

TEST_F(RollbackFrameTest, ChatToEveryoneCarriesMinusOne) {
  rollback::RollbackEvent event;
  event.code = rollback::kEventChat;
  event.u.chat.source = 1;
  event.u.chat.destination = -1;
  std::strcpy(event.u.chat.text, "hi");
  Rollback_OnEvent(event);
  // The script gets the raw -1, while the console line turns the same value into "everyone".
  EXPECT_EQ(Member(Rollback_State().event_param, "to"), -1.0);
  EXPECT_TRUE(ConsoleHas("Received chat message from player 1 to everyone: \"hi\".\n"));
}

TEST_F(RollbackFrameTest, AStateOfAnotherRoomSwitchesRoomsFirst) {
  Make(0);
  std::vector<uint8_t> state;
  std::vector<int32_t> ids;
  // The room index is 4 only while saving. At the load it is 2, so the mismatch has to lead to one
  // change, to room 4.
  Run_CurrentRoomIndex = 4;
  ASSERT_TRUE(Rollback_SaveState(&state, &ids));
  Run_CurrentRoomIndex = 2;
  ASSERT_TRUE(Rollback_LoadState(state.data(), state.size(), nullptr, 0));
  EXPECT_EQ(P().room_changes, std::vector<int32_t>{4});
  // The index is a global that outlives the test, so it is set back.
  Run_CurrentRoomIndex = -1;
}

TEST_F(RollbackFrameTest, TheSimulationAndDrawUseTwoRandomStreams) {
  Layer_Create(&room_, 0, "Instances");
  Call("rollback_create_game", {Real(1), Bool(false)});
  Frame();
  // The same call is made from both phases with different seeds, so the checks can tell them
  // apart: 9 is refused in the step with an error, while 77 is accepted in Draw.
  P().step = [this] { Call("random_set_seed", {Real(9)}); };
  P().on_draw = [this] { Call("random_set_seed", {Real(77)}); };
  world_test::Errors().clear();
  Frame();
  EXPECT_TRUE(HasError("The random number seed is set to be read-only"));
  // After the frame the global generator holds the presentation stream, and the simulation's own
  // stream is kept apart in sim_random.
  EXPECT_EQ(g_Random.seed, 77u) << "Draw changed the presentation stream";
  EXPECT_NE(Rollback_State().sim_random.seed, 77u);
}

TEST_F(RollbackFrameTest, PlayerObjectsNeedADefinitionAndALayer) {
  Layer_Create(&room_, 0, "Instances");
  Call("rollback_create_game", {Real(2)});
  Frame();
  EXPECT_TRUE(ConsoleHas("If player objects are created manually"));
  Rollback_ResetAll();
  P().hook = nullptr;
  world_test::Errors().clear();
  CRoom other;
  // This room has no layers, so the lookup for the player layer must fail although a player object
  // is defined.
  Run_Room = &other;
  Call("rollback_define_player", {Real(0)});
  Call("rollback_create_game", {Real(1)});
  Frame();
  EXPECT_TRUE(HasError("Could not get the layer to create players."));
  // The other room is a local of this test, so the global must point away from it before it is
  // destroyed.
  Run_Room = &room_;
}

TEST_F(RollbackFrameTest, PlayerObjectsAreMadeOnTheLayerWithTheirVariables) {
  Layer_Create(&room_, 0, "Instances");
  Call("rollback_define_player", {Real(0)});
  Call("rollback_create_game", {Real(2)});
  Frame();
  ASSERT_EQ(Rollback_State().player_instances.size(), 2u);
  CInstance* second = Instance_FindByID(Rollback_State().player_instances[1]);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Member(second, "player_id"), 1.0);
  EXPECT_EQ(MemberText(second, "player_type"), "Guest");
  // Called with the player's own instance as self; the result must be a struct.
  RValue input = Call("rollback_get_input", {}, second);
  EXPECT_EQ(input.kind & KIND_MASK, VALUE_OBJECT);
}

// The first player's Create event destroys the players' layer: the next
// player is not put on the destroyed layer's record (which the next layer
// made takes over) but meets the missing layer's error.
TEST_F(RollbackFrameTest, APlayersCreateEventDestroyingTheLayer) {
  // The id is kept and not the pointer, because the layer is destroyed during the test and its
  // record can be used again.
  const int32_t layer_id = Layer_Create(&room_, 0, "Instances")->m_id;
  int created = 0;
  Event_SetCode(0, EVENT_CREATE, 0, [this, layer_id, &created](CScriptObject*, CScriptObject*) {
    ++created;
    // Runs while the players are still being made, so the layer has to be looked up again for each
    // player and not once for all of them.
    Layer_Destroy(&room_, layer_id);
  });
  Call("rollback_define_player", {Real(0)});
  Call("rollback_create_game", {Real(2)});
  Frame();
  EXPECT_EQ(created, 1);
  EXPECT_TRUE(HasError("Could not get the layer to create players."));
  // The second player keeps an entry, but with -1 as its id. Checking count() first shows that the
  // entry was there before operator[] is used on it.
  EXPECT_EQ(Rollback_State().player_instances.count(1), 1u);
  EXPECT_EQ(Rollback_State().player_instances[1], -1) << "no object for the second player";
  const CLayer* fresh = Layer_Create(&room_, 0, "Fresh");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->m_elements.first, nullptr) << "a new layer starts empty";
}

TEST_F(RollbackFrameTest, LeavingRunsOneEmptyFrameThenTheEngineFrame) {
  Call("rollback_create_game", {Real(1)});
  Frame();
  Call("rollback_leave_game", {});
  // A copy of the counters, not a reference, so that the next frame cannot change the numbers it
  // is compared with.
  const Phases before = P();
  Frame();
  EXPECT_EQ(P().update, before.update);
  EXPECT_EQ(P().draw, before.draw);
  // The leaving frame clears the hook after doing no update and no draw of its own.
  EXPECT_EQ(P().hook, nullptr) << "the next frame is the engine's";
  EXPECT_EQ(Rollback_State().mode, kModeNone);
  EXPECT_TRUE(ConsoleHas("Resetting the game state\n"));
}

TEST_F(RollbackFrameTest, ManagedInstancesCannotBeDestroyedInDrawBeforeTheStart) {
  // With the manual start the game exists but is not running yet, so this covers the stretch
  // between creating and starting.
  Call("rollback_use_manual_start", {});
  Call("rollback_create_game", {Real(1)});
  CInstance* managed = Make(0);
  // Asks for the destruction from inside Draw, where it must be refused: an error is logged and
  // the dead flag stays clear.
  P().on_draw = [managed] { Instance_DestroyTarget(managed, managed, managed->m_id, true, false); };
  Frame();
  EXPECT_TRUE(HasError("Unable to destroy managed object during draw or destroy event"));
  EXPECT_FALSE(managed->m_instanceFlags & INSTANCE_FLAG_DEAD);
}

TEST_F(RollbackFrameTest, ManagedInstancesStayOutOfTheTreeWhileTheGameIsActive) {
  CInstance* self = Make(2, 0, 0);
  CInstance* wall = Make(0, 100, 0);
  self->SetSpriteIndex(0);
  wall->SetSpriteIndex(0);
  wall->SetSolid(true);
  Call("rollback_use_manual_start", {});
  Call("rollback_create_game", {Real(1)});
  // The game is created but not started, so managed instances leave the tree on creation and not
  // on the start.
  EXPECT_FALSE(Rollback_State().game_running);
  EXPECT_FALSE(wall->IsInCollisionTree());
  // The test asks about the wall's own position, 100, 0. With the wall out of the tree, a search
  // of the tree alone would call the place free.
  EXPECT_FALSE(Command_IsFree(self, 100, 0)) << "the list walk meets the solid managed instance";
  Call("rollback_leave_game", {});
  // No frame runs in between: leaving before the start takes effect within the call.
  EXPECT_FALSE(Rollback_GameActive);
  EXPECT_TRUE(wall->IsInCollisionTree()) << "back in the tree after leaving";
}

// A room change asked for inside the simulated step: the session syncs on
// that frame, the engine changes rooms once, the player objects are made
// again and the frames go on without a sync-test mismatch.
TEST_F(RollbackFrameTest, ARoomChangeInsideTheSimulationSyncsAndChangesOnce) {
  Layer_Create(&room_, 0, "Instances");
  CInstance* mover = Make(0);
  P().step = [mover] {
    mover->x += 1;
    // Met on the fifth kept step, when x goes from 4 to 5. The check of New_Room keeps a step that
    // is run again from asking while a request is already waiting.
    if (mover->x == 5.0f && New_Room == kRoomChangeNone) New_Room = 3;
  };
  Call("rollback_create_game", {Real(1)});
  for (int k = 0; k < 10; ++k) Frame();
  EXPECT_EQ(P().room_changes, std::vector<int32_t>{3});
  EXPECT_TRUE(ConsoleHas("change room to 3.\n"));
  EXPECT_FALSE(ConsoleHas("============= Diff ============="));
  EXPECT_EQ(New_Room, kRoomChangeNone);
  EXPECT_GE(Rollback_State().current_frame, 9);
  // A step that is run again starts from the loaded x, so ten frames give 10 however often each
  // was simulated. A higher value would mean that a repeat was added on top.
  EXPECT_EQ(mover->x, 10.0f) << "one kept step per frame";
}

}  // namespace
}  // namespace rollback_test
