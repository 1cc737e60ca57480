// The networked sessions' events as the engine takes them: a player's
// connection going, coming back and leaving (status, members, the player's
// object destroyed), the relay assigning the players, the game ending, a
// late player joining, and event texts that fill their whole field.
#include <gtest/gtest.h>

#include <cstring>

#include "multiplayer/rollback_game_support.h"
#include "services/run_state.h"
#include "world/collision_tree.h"

namespace rollback_test {
namespace {

using RollbackEventsTest = RollbackGameTest;

// Sets the code only. The caller then fills the union member that belongs to that code before
// passing the event on.
rollback::RollbackEvent Event(int32_t code) {
  rollback::RollbackEvent event;
  event.code = code;
  return event;
}

TEST_F(RollbackEventsTest, ConnectionEventsSetThePlayersStatus) {
  Layer_Create(&room_, 0, "Instances");
  Call("rollback_create_game", {Real(2)});
  Frame();
  // Checked with count() and a fatal assert, because the loop reads player_info[1], and operator[]
  // would quietly add an empty entry for a missing player.
  ASSERT_EQ(Rollback_State().player_info.count(1), 1u);
  struct Case {
    int32_t code;
    const char* status;
    const char* line;
    double timeout;  // -12345: no such member
  } cases[] = {
      {rollback::kEventConnectionInterrupted, "INTERRUPTED", "Connection to player 1 interrupted, timeout: 900\n", 900},
      {rollback::kEventConnectionResumed, "RESUMED", "Connection to player 1 resumed.\n", -12345},
      {rollback::kEventDisconnectedFromPeer, "DISCONNECTED", "Disconnected from player 1.\n", -12345},
  };
  // The order matters: the disconnection comes last because it removes the player, while the
  // interruption and the resumption need the player still in the game.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    rollback::RollbackEvent event = Event(c.code);
    // The player is the union's first word for all three.
    event.u.interrupted.player = 1;
    // Written for all three codes, so the -12345 expected for the last two shows that only the
    // interruption passes the timeout on to the script.
    event.u.interrupted.disconnect_timeout = 900;
    Rollback_OnEvent(event);
    EXPECT_EQ(Rollback_State().player_info[1].status, c.status);
    EXPECT_EQ(Rollback_State().player_info[0].status, "JOINED") << "the other player keeps hers";
    EXPECT_EQ(Rollback_State().event_id, c.code);
    EXPECT_EQ(Member(Rollback_State().event_param, "player_id"), 1.0);
    EXPECT_EQ(Member(Rollback_State().event_param, "timeout"), c.timeout);
    EXPECT_TRUE(ConsoleHas(c.line));
  }
  EXPECT_EQ(Rollback_State().player_instances.count(1), 0u) << "the player left";
  // A player the game never knew: only the line and the event.
  rollback::RollbackEvent stranger = Event(rollback::kEventConnectionInterrupted);
  // Player 7 is not in a two-player game. The lookup below uses count(), since indexing would
  // itself create the entry whose absence is being tested.
  stranger.u.interrupted.player = 7;
  Rollback_OnEvent(stranger);
  EXPECT_EQ(Rollback_State().player_info.count(7), 0u);
  EXPECT_EQ(Rollback_State().event_id, rollback::kEventConnectionInterrupted);
}

// A leaving player's object: destroyed at once without deferred destruction,
// marked for the session with it, refused while managed changes are
// forbidden.
TEST_F(RollbackEventsTest, ALeavingPlayersObjectIsDestroyed) {
  // The last case has deferral switched on as well, which shows that the refusal wins over
  // deferred destruction.
  struct Case {
    const char* name;
    bool deferred;
    int32_t read_only;
  } cases[] = {{"at once", false, 0}, {"deferred", true, 0}, {"forbidden", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rollback_ResetAll();
    P().hook = nullptr;
    CLayer* layer = Layer_Create(&room_, 0, c.name);
    CInstance* player = Room_CreateInstanceLayer(0, 0, layer, 0);
    ASSERT_NE(player, nullptr);
    // No game is created here, so the player's object is entered by hand. This map is how the
    // event gets from player 1 to the instance it has to destroy.
    Rollback_State().player_instances[1] = player->m_id;
    Rollback_DeferredDestroy = c.deferred;
    Rollback_ReadOnlyDepth = c.read_only;
    cleaned_.clear();
    world_test::Errors().clear();
    const int32_t deferred_before = Room_DeferredDestroyCount;
    rollback::RollbackEvent event = Event(rollback::kEventDisconnectedFromPeer);
    event.u.disconnected.player = 1;
    Rollback_OnEvent(event);
    // Lowered right after the event, so that the forbidden stretch covers neither the clean-up
    // below nor a later test.
    Rollback_ReadOnlyDepth = 0;
    // The player's entry goes in all three cases, even where the object itself is refused
    // destruction and lives on.
    EXPECT_EQ(Rollback_State().player_instances.count(1), 0u);
    if (c.read_only > 0) {
      EXPECT_TRUE(HasError("Unable to destroy managed object during draw or destroy event"));
      EXPECT_EQ(player->m_instanceFlags & (INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DESTROY_PENDING), 0u);
    } else if (c.deferred) {
      EXPECT_NE(player->m_instanceFlags & INSTANCE_FLAG_DESTROY_PENDING, 0u);
      // The pending flag and this count move together: one marked instance raises it by exactly
      // one.
      EXPECT_EQ(Room_DeferredDestroyCount, deferred_before + 1);
      EXPECT_TRUE(cleaned_.empty()) << "its events wait for the session";
    } else {
      EXPECT_NE(player->m_instanceFlags & INSTANCE_FLAG_DEAD, 0u);
      // Exactly one id, so the clean-up ran during the event and did not run twice.
      EXPECT_EQ(cleaned_, std::vector<int32_t>{player->m_id});
    }
    // Kill it for the next case's room.
    if ((player->m_instanceFlags & INSTANCE_FLAG_DEAD) == 0) {
      // Flag and count are raised only for an instance that is still alive. The "at once" case is
      // dead already, and counting it again would leave the count one too high.
      player->m_instanceFlags |= INSTANCE_FLAG_DEAD;
      ++Room_DeadInstanceCount;
    }
    Room_RemoveDeadInstances(true);
  }
  // The deferred case raised this global count and its instance was then removed by hand, so it is
  // set back here for the tests that follow.
  Room_DeferredDestroyCount = 0;
}

TEST_F(RollbackEventsTest, TheRelayAssignsThePlayers) {
  // A start frame of -1 is an ordinary start: no late join, and the frame count begins at 0. With
  // 40 the player joins late and the count begins at 40.
  struct Case {
    int32_t start_frame;
    bool late;
    int32_t frame;
  } cases[] = {{-1, false, 0}, {40, true, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_frame);
    Rollback_ResetAll();
    RollbackState& s = Rollback_State();
    s.start_seed = 1234;
    // The frame 99 and the seed 1 are deliberately wrong, so the checks below pass only if the
    // event itself sets the frame and copies start_seed, 1234, into the generator.
    s.current_frame = 99;
    g_Random.seed = 1;
    rollback::RollbackEvent event = Event(rollback::kEventConnectedToRelay);
    event.u.relay_connected.local_player = 2;
    event.u.relay_connected.num_players = 3;
    event.u.relay_connected.start_frame = c.start_frame;
    Rollback_OnEvent(event);
    EXPECT_EQ(s.local_player, 2);
    EXPECT_EQ(s.num_players, 3);
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.late_join, c.late);
    EXPECT_EQ(s.current_frame, c.frame);
    EXPECT_EQ(g_Random.seed, 1234u);
    // The input storage must follow the relay's player count, 3, and not keep the size it had
    // before.
    EXPECT_EQ(Rollback_InputStorage().player_count, 3);
    EXPECT_EQ(Member(s.event_param, "player_id"), 2.0);
    EXPECT_EQ(Member(s.event_param, "num_players"), 3.0);
    EXPECT_TRUE(ConsoleHas("Server says you are player 2 of total 3 players.\n"));
  }
}

TEST_F(RollbackEventsTest, TheGameEndingTurnsRollbackOff) {
  CInstance* wall = Make(0, 100, 0);
  wall->SetSpriteIndex(0);
  wall->SetSolid(true);
  Call("rollback_create_game", {Real(1)});
  Frame();
  ASSERT_TRUE(Rollback_GameActive);
  // The wall has to be out of the tree at this point. Without this check, the one after the event
  // would also pass for a wall that had never left it.
  ASSERT_FALSE(wall->IsInCollisionTree());
  rollback::RollbackEvent event = Event(rollback::kEventGameEnded);
  std::strcpy(event.u.ended.text, "host left");
  Rollback_OnEvent(event);
  EXPECT_FALSE(Rollback_GameActive);
  EXPECT_TRUE(Rollback_State().reset_requested);
  EXPECT_FALSE(Rollback_State().game_running);
  EXPECT_TRUE(wall->IsInCollisionTree()) << "managed instances are back in the tree";
  EXPECT_EQ(Rollback_State().event_id, rollback::kEventGameEnded);
  EXPECT_TRUE(ConsoleHas("The game has ended. Error: host left\n"));
}

// Texts from a peer that fill their whole field, with no zero byte: the
// line ends at the field's end.
TEST_F(RollbackEventsTest, EventTextsWithoutAnEndStopAtTheirField) {
  rollback::RollbackEvent ended = Event(rollback::kEventGameEnded);
  // Fills every byte, the last one included, so no terminator is left inside the field. Taking
  // sizeof keeps the test right if the field changes size.
  std::memset(ended.u.ended.text, 'e', sizeof ended.u.ended.text);
  Rollback_OnEvent(ended);
  // The line break must follow the last letter directly. Reading on beyond the field would put
  // other bytes between them.
  EXPECT_TRUE(ConsoleHas("Error: " + std::string(sizeof ended.u.ended.text, 'e') + "\n"));
  rollback::RollbackEvent version = Event(rollback::kEventVersionUnsupported);
  std::memset(version.u.version.text, 'v', sizeof version.u.version.text);
  Rollback_OnEvent(version);
  EXPECT_TRUE(ConsoleHas("Error: " + std::string(sizeof version.u.version.text, 'v') + "\n"));
  EXPECT_TRUE(Rollback_State().reset_requested);
}

TEST_F(RollbackEventsTest, AJoiningPlayerGetsAnObjectOnThePlayerLayer) {
  // The definition stays in force for both deliveries of the same event, so the layer alone
  // decides whether an object is made.
  Call("rollback_define_player", {Real(0)});
  rollback::RollbackEvent event = Event(rollback::kEventPlayerJoined);
  event.u.joined.player = 3;
  // No layer of that name: nothing is made.
  Rollback_OnEvent(event);
  EXPECT_EQ(Rollback_State().player_instances.count(3), 0u);
  EXPECT_TRUE(ConsoleHas("Player 3 joined the game.\n"));
  Layer_Create(&room_, 0, "Instances");
  // The first attempt left no entry for player 3, so sending the event again can still make the
  // object once the layer exists.
  Rollback_OnEvent(event);
  // Asserted before the entry is read, as indexing a missing player would add an id of 0 and look
  // up the wrong instance.
  ASSERT_EQ(Rollback_State().player_instances.count(3), 1u);
  CInstance* joined = Instance_FindByID(Rollback_State().player_instances[3]);
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(Member(joined, "player_id"), 3.0);
  EXPECT_EQ(joined->m_objectIndex, 0);
  EXPECT_EQ(Rollback_State().event_id, rollback::kEventPlayerJoined);
}

}  // namespace
}  // namespace rollback_test
