// The engine's session callbacks (see rollback_callbacks.h).
#include "multiplayer/rollback_callbacks.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/random.h"
#include "core/run_flags.h"
#include "core/timing.h"
#include "multiplayer/rollback_deserialize.h"
#include "multiplayer/rollback_engine_hooks.h"
#include "multiplayer/rollback_frame.h"
#include "multiplayer/rollback_input.h"
#include "multiplayer/rollback_serialize.h"
#include "multiplayer/rollback_state.h"
#include "services/run_state.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/buffer.h"
#include "value/error.h"
#include "value/plain_struct.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "vm/rollback_write_guard.h"
#include "world/event_dispatch.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"

namespace {

// The object the session calls back into. Its class declares no fields, so what the callbacks
// change lies in Rollback_State, Rollback_InputStorage, the room and StateBlocks. A saved state
// leaves through CaptureState, may come back through RestoreState, and its memory ends in
// ReleaseBuffer; session events enter at ReportEvent and are handled in Rollback_OnEvent.
GameSessionCallbacks g_callbacks;

constexpr int32_t kOtherRollbackEvent = 78;

// The blocks of the saved states the session holds: a save writes straight
// into a block kept from a released state, and the session's release gives
// the block back, so a session that saves every frame neither allocates nor
// copies a state's bytes once its size has settled. Blocks the session got
// otherwise (AllocateBuffer, compression) are plain heap blocks.
class StateBlocks {
 public:
  // Hands out the spare returned last, still with its old size and bytes: the caller has to
  // replace the contents, as Rollback_SaveState does. With no spare the vector is empty and the
  // save allocates.
  std::vector<uint8_t> Take() {
    if (spare_.empty()) return {};
    std::vector<uint8_t> block = std::move(spare_.back());
    spare_.pop_back();
    return block;
  }
  // The block's bytes, held until Release is given them.
  uint8_t* Lend(std::vector<uint8_t>&& block) {
    // Moving a vector hands over its heap storage without moving the bytes, so this pointer stays
    // valid while the vector sits in lent_. A vector with no storage may give null; nothing is
    // then recorded, and CaptureState reports failure.
    uint8_t* data = block.data();
    if (data != nullptr) lent_.emplace_back(data, std::move(block));
    return data;
  }
  // False when the memory is not a lent block.
  bool Release(void* memory) {
    // A linear search is enough because the list holds just the states the session has not
    // released yet. The pointer has to be the exact one Lend returned, not one inside the block.
    for (size_t n = 0; n < lent_.size(); ++n) {
      if (lent_[n].first != memory) continue;
      // With kSpares blocks already kept, the vector stays in its entry and frees its memory when
      // that entry is overwritten or popped below.
      if (spare_.size() < kSpares) spare_.push_back(std::move(lent_[n].second));
      // The last entry fills the gap, so removal moves no other entries; the order of lent_
      // carries no meaning.
      lent_[n] = std::move(lent_.back());
      lent_.pop_back();
      return true;
    }
    return false;
  }

 private:
  static constexpr size_t kSpares = 4;
  std::vector<std::pair<uint8_t*, std::vector<uint8_t>>> lent_;
  std::vector<std::vector<uint8_t>> spare_;
};

// Never destroyed: a session that ends while the program's statics are
// destroyed still releases its states here.
StateBlocks& Blocks() {
  static StateBlocks* blocks = new StateBlocks;
  return *blocks;
}

void* HeapCopy(const void* bytes, size_t n) {
  // One byte is asked for when n is 0, since malloc(0) may return null and callers take null as a
  // failed allocation. CaptureState needs this for an empty id list. The block comes from malloc
  // because ReleaseBuffer ends in free for memory that is not lent.
  void* block = std::malloc(n > 0 ? n : 1);
  if (block != nullptr && n > 0) std::memcpy(block, bytes, n);
  return block;
}

// Every managed instance out of the room (a load of a state without an
// instance-id list recreates them all).
void RemoveManagedInstances() {
  if (Run_Room == nullptr) return;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
    // Instances already dead are passed over so that Room_DeadInstanceCount counts each of them
    // once.
    if ((i->m_instanceFlags & INSTANCE_FLAG_MANAGED) == 0 || (i->m_instanceFlags & INSTANCE_FLAG_DEAD) != 0) continue;
    i->m_instanceFlags |= INSTANCE_FLAG_DEAD;
    ++Room_DeadInstanceCount;
  }
  // The removal waits until the walk is over: taking instances out inside the loop could
  // invalidate the m_pNext it follows. No Destroy or Clean Up event is dispatched by this
  // function.
  Room_RemoveDeadInstances(true);
}

// A player without an entry is ignored. Indexing the map instead would add an entry, and
// Rollback_ReadyToStart treats the presence of an entry as a condition for starting.
void SetStatus(int32_t player, const char* status) {
  auto& info = Rollback_State().player_info;
  const auto found = info.find(player);
  if (found != info.end()) found->second.status = status;
}

// An event's text, which a peer may have filled to the end of its field
// without a zero byte.
template <size_t N>
std::string Terminated(const char (&text)[N]) {
  return std::string(text, strnlen(text, N));
}

// Only flags are set here. The call comes from inside event handling, and the script's rollback
// event is still dispatched after it, so the session must not be torn down at this point.
void EndSession() {
  RollbackState& s = Rollback_State();
  s.reset_requested = true;
  s.game_running = false;
}

}  // namespace

GameSessionCallbacks& Rollback_Callbacks() { return g_callbacks; }

// ---- The state ---------------------------------------------------------------------

bool Rollback_SaveState(std::vector<uint8_t>* state, std::vector<int32_t>* ids) {
  RollbackState& s = Rollback_State();
  // Storage with less room than the last state saved on this thread (a
  // session's first saves, a caller's fresh vector) takes that room and an
  // eighth more at once: the writer then grows inside it, clearing each
  // byte once, instead of moving the bytes to a block twice the size again
  // and again.
  thread_local size_t last_size = 0;
  // For example, after a state of 80000 bytes a vector with less capacity than that reserves
  // 90000. A vector that already has 80000 is left alone.
  if (state->capacity() < last_size) state->reserve(last_size + last_size / 8);
  RollbackWriter w(std::move(*state));
  w.U64(static_cast<uint64_t>(s.current_frame));
  w.S32(Run_CurrentRoomIndex);
  // The marks on both sides of Rollback_SaveInstances make managed_bytes the size of the instance
  // section alone, without the 12 bytes of frame and room before it or the inputs and random state
  // after it.
  const size_t before = w.Tell();
  int32_t count = 0;
  if (!Rollback_SaveInstances(w, ids, &count)) return false;
  if (s.holder != nullptr) {
    s.holder->managed_bytes = static_cast<int32_t>(w.Tell() - before);
    s.holder->managed_count = count;
  }
  // No length is written before the input bytes. The loader takes as many as its own last_inputs
  // holds, so saver and loader need input storage of the same size; otherwise the random state
  // would be read from the wrong offset.
  const std::vector<uint8_t>& last = Rollback_InputStorage().last_inputs;
  w.Bytes(last.data(), last.size());
  uint8_t random[kRandomSnapshotSize];
  Random_SaveState(random);
  w.Bytes(random, sizeof random);
  // Recorded only after a complete save, so a save that fails halfway does not shrink the estimate
  // for the next one.
  last_size = w.Tell();
  *state = std::move(w.Data());
  return true;
}

// Reads the sections in the order Rollback_SaveState writes them: frame, room, instances, inputs,
// random state. A failure after the header does not undo what was already applied, which is why
// RestoreState first test-reads a state that has no id list.
bool Rollback_LoadState(const uint8_t* state, size_t size, const int32_t* ids, size_t id_words) {
  RollbackState& s = Rollback_State();
  RollbackReader r(state, size);
  const uint64_t frame = r.U64();
  const int32_t room = r.S32();
  if (r.Failed()) {
    Error_Raise("Rollback state: the data ends inside a record (malformed input?).");
    return false;
  }
  // The frame is set before the instances are read because Rollback_LoadInstances compares it with
  // each pending destroy: an unlisted instance whose destruction was requested at or before this
  // frame is kept, while one requested later is destroyed.
  s.current_frame = static_cast<int64_t>(frame);
  Rollback_SimulatedFrame = s.current_frame;
  // Without an id list, records cannot be matched to live instances. The room is switched first if
  // the state names another one, then the managed instances are cleared from whichever room is now
  // current, and the loader creates a new instance for every record.
  if (ids == nullptr) {
    if (room != Run_CurrentRoomIndex) {
      const RollbackEngineHooks& h = Rollback_EngineHooks();
      New_Room = room;
      if (h.handle_room_change != nullptr) h.handle_room_change();
    }
    RemoveManagedInstances();
  }
  if (!Rollback_LoadInstances(r, ids, id_words, s.current_frame)) return false;
  std::vector<uint8_t>& last = Rollback_InputStorage().last_inputs;
  // The bytes go straight into the live input storage, whose size decides how many are taken. The
  // failure test below covers this read and the random state together.
  if (!last.empty()) r.Take(last.data(), last.size());
  uint8_t random[kRandomSnapshotSize];
  r.Take(random, sizeof random);
  if (r.Failed()) {
    Error_Raise("Rollback state: the data ends inside a record (malformed input?).");
    return false;
  }
  // Restored last, and only after every read succeeded, so random numbers drawn while instances
  // were loaded or created do not shift the sequence the resumed frame sees.
  Random_RestoreState(random);
  return true;
}

// Walks the same layout as Rollback_LoadState but puts the instances into detached objects that
// are dropped on return; the frame, room, inputs and random generator are not assigned.
bool Rollback_StateReads(const uint8_t* state, size_t size) {
  RollbackReader r(state, size);
  r.U64();
  r.S32();
  std::vector<std::unique_ptr<CInstance>> instances;
  if (r.Failed() || !Rollback_ReadInstancesDetached(r, &instances)) return false;
  const size_t tail = Rollback_InputStorage().last_inputs.size() + kRandomSnapshotSize;
  // The inputs and the random state have no structure to check, so only their length is tested.
  // With 8 input bytes and the 72 of the generator at least 80 must remain; extra bytes at the end
  // are accepted.
  return r.Remaining() >= tail;
}

void Rollback_PrintStateSummary(const uint8_t* state, size_t size) {
  ConsoleBase& c = DebugOutputConsole;
  c.Output("** state summary **\n");
  RollbackReader r(state, size);
  const uint64_t frame = r.U64();
  const int32_t room = r.S32();
  // The frame is stored as 64 bits but printed with %d, so it is narrowed first; only its low 32
  // bits show.
  c.Output("current frame: %d, current room: %d\n", static_cast<int32_t>(frame), room);
  c.Output("size: %d bytes\n\n", static_cast<int32_t>(size));
  std::vector<std::unique_ptr<CInstance>> instances;
  if (!Rollback_ReadInstancesDetached(r, &instances)) return;
  c.Output("number of instances: %d\n", static_cast<int32_t>(instances.size()));
  for (const auto& i : instances) {
    // A detached instance takes its object index from the data without a lookup, so the index may
    // name no object and has to be tested before its name is asked for.
    const char* name = Object_Exists(i->m_objectIndex) ? Object_GetName(i->m_objectIndex) : "<undefined>";
    c.Output("- %s, x: %4f, y: %4f\n", name != nullptr ? name : "<undefined>", static_cast<double>(i->x),
             static_cast<double>(i->y));
  }
  c.Output("\n");
  c.Output("\ninput data:\n");
  const size_t inputs = Rollback_InputStorage().last_inputs.size();
  for (size_t k = 0; k < inputs && !r.Failed(); ++k) c.Output("%02x ", r.U8());
  c.Output("\n");
  // The 72 bytes of the random snapshot read as 18 words: 16 of state, then the index at 16 and
  // the seed at 17. This has to follow the layout Random_SaveState writes.
  uint32_t words[18];
  if (!r.Take(words, sizeof words)) return;
  c.Output("random state:\n");
  c.Output("seed: %d\n", static_cast<int32_t>(words[17]));
  c.Output("index: %d\n", static_cast<int32_t>(words[16]));
  c.Output("state: ");
  for (int k = 0; k < 16; ++k) c.Output("%04x ", words[k]);
  c.Output("\n");
}

// ---- The callbacks --------------------------------------------------------------------

bool GameSessionCallbacks::CaptureState(uint8_t** state, int32_t* state_size, void** extra, int32_t* extra_size) {
  // Saved every frame: the block of a released state keeps its capacity, so
  // a save grows no buffer once the state's size has settled.
  static std::vector<int32_t> ids;
  // The block is either a spare with capacity from an earlier state or an empty vector. After a
  // successful save it is lent to the session, and it returns to the spares through ReleaseBuffer.
  // The id list is copied to the plain heap because the static vector is overwritten by the next
  // save.
  std::vector<uint8_t> bytes = Blocks().Take();
  if (!Rollback_SaveState(&bytes, &ids)) return false;
  *state_size = static_cast<int32_t>(bytes.size());
  *state = Blocks().Lend(std::move(bytes));
  *extra = HeapCopy(ids.data(), ids.size() * sizeof(int32_t));
  *extra_size = static_cast<int32_t>(ids.size() * sizeof(int32_t));
  return *state != nullptr && *extra != nullptr;
}

bool GameSessionCallbacks::RestoreState(const uint8_t* state, int32_t state_size, void* extra, int32_t extra_size) {
  if (state == nullptr || state_size < 0) return false;
  const auto* ids = static_cast<const int32_t*>(extra);
  // The list arrives as bytes and is counted in 32-bit words, the first being the number of ids.
  // 12 bytes give 3 words, room for a count and two ids; fewer than 4 bytes give 0 words and are
  // treated as no list.
  const size_t words = extra != nullptr && extra_size > 0 ? static_cast<size_t>(extra_size) / 4 : 0;
  // A state without a list makes Rollback_LoadState remove the managed instances before reading,
  // so it has to prove readable first. A state with a list skips this second pass over the data.
  if (words == 0 && !Rollback_StateReads(state, static_cast<size_t>(state_size))) return false;
  return Rollback_LoadState(state, static_cast<size_t>(state_size), words > 0 ? ids : nullptr, words);
}

bool GameSessionCallbacks::CompressState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* out_size) {
  if (data == nullptr || size <= 0) return false;
  // The state is copied into a fixed buffer with alignment 1, which leaves the session's bytes
  // untouched and adds no padding between them.
  IBuffer buffer(IBuffer::CopyTag{}, data, size, BUFFER_KIND_FIXED, 1);
  int64_t produced = 0;
  uint8_t* block = buffer.Compress(0, size, &produced);
  if (block == nullptr || produced <= 0) {
    // The compressed block belongs to MemoryManager and has to go back there. The session gets a
    // malloc copy instead, because ReleaseBuffer passes memory that is not lent to free.
    if (block != nullptr) MemoryManager::Free(block);
    return false;
  }
  *out = static_cast<uint8_t*>(HeapCopy(block, static_cast<size_t>(produced)));
  *out_size = static_cast<int32_t>(produced);
  MemoryManager::Free(block);
  return *out != nullptr;
}

bool GameSessionCallbacks::DecompressState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* out_size) {
  if (data == nullptr || size <= 0) return false;
  IBuffer buffer(IBuffer::CopyTag{}, data, size, BUFFER_KIND_FIXED, 1);
  int64_t produced = 0;
  // The cap is the largest int32_t, so a length within it survives the cast into out_size.
  // Ownership then follows CompressState: a malloc copy for the session, the original block back
  // to MemoryManager.
  uint8_t* block = buffer.DecompressCapped(&produced, 0x7FFFFFFF);
  if (block == nullptr || produced <= 0) {
    if (block != nullptr) MemoryManager::Free(block);
    return false;
  }
  *out = static_cast<uint8_t*>(HeapCopy(block, static_cast<size_t>(produced)));
  *out_size = static_cast<int32_t>(produced);
  MemoryManager::Free(block);
  return *out != nullptr;
}

bool GameSessionCallbacks::DumpState(const char*, const uint8_t* state, int32_t size) {
  ConsoleBase& c = DebugOutputConsole;
  c.Output("--------------------------\n");
  Rollback_PrintStateSummary(state, static_cast<size_t>(size));
  c.Output("\n");
  // A line break follows every 32nd byte, the first after k = 31.
  for (int32_t k = 0; k < size; ++k) {
    c.Output("%02x ", state[k]);
    if ((k + 1) % 32 == 0) c.Output("\n");
  }
  c.Output("\n--------------------------\n");
  return false;
}

bool GameSessionCallbacks::CompareStates(const uint8_t* a, int32_t a_size, const uint8_t* b, int32_t b_size) {
  Rollback_DiffStates(a, static_cast<size_t>(a_size), b, static_cast<size_t>(b_size));
  return true;
}

void* GameSessionCallbacks::AllocateBuffer(int32_t size) { return std::malloc(size > 0 ? static_cast<size_t>(size) : 1); }
void GameSessionCallbacks::ReleaseBuffer(void* memory) {
  // The lent blocks are asked first because their memory belongs to a vector; calling free on it
  // would release it a second time when the vector goes. Release returns false for everything that
  // came from malloc, and that is freed here.
  if (memory != nullptr && !Blocks().Release(memory)) std::free(memory);
}
bool GameSessionCallbacks::StepOneFrame() { return Rollback_SimulateFrame(); }
bool GameSessionCallbacks::ReportEvent(const rollback::RollbackEvent& event) {
  Rollback_OnEvent(event);
  return true;
}
bool GameSessionCallbacks::ReadyToStart(int, int) { return Rollback_ReadyToStart(); }

// ---- Player preferences -------------------------------------------------------------------

bool PlayerPrefs_FromValue(const RValue* value, PlayerPrefs* out) {
  RollbackWriter w;
  if (!Rollback_WriteLooseValue(w, value)) return false;
  // The encoded size is tested before anything in out is written, so preferences that are too
  // large leave the previous ones in place.
  if (w.Tell() > sizeof out->data) {
    Error_Raise("rollback_set_player_prefs: the preferences take %d bytes, more than the %d allowed",
                static_cast<int32_t>(w.Tell()), static_cast<int32_t>(sizeof out->data));
    return false;
  }
  out->size = static_cast<uint32_t>(w.Tell());
  out->set = true;
  // The rest of the array is cleared so that no bytes of longer, earlier preferences remain behind
  // the new ones.
  std::memset(out->data, 0, sizeof out->data);
  std::memcpy(out->data, w.Data().data(), w.Tell());
  return true;
}

void PlayerPrefs_ToValue(const PlayerPrefs& prefs, RValue* out) {
  RValue_SetUndefined(out);
  // The stored size is limited to the array, so the reader cannot run past it whatever size holds.
  const size_t size = prefs.size <= sizeof prefs.data ? prefs.size : sizeof prefs.data;
  RollbackReader r(prefs.data, size);
  // A failed read may leave a partly built value in out. It is released and replaced, so the
  // caller gets either the whole value or undefined.
  if (!Rollback_ReadLooseValue(r, out)) {
    if (RValue_IsRefKind(out->kind)) RValue_Free(out);
    RValue_SetUndefined(out);
  }
}

// ---- Events -----------------------------------------------------------------------------

void Rollback_OnEvent(const rollback::RollbackEvent& event) {
  RollbackState& s = Rollback_State();
  ConsoleBase& c = DebugOutputConsole;
  RValue holder;
  CScriptObject* p = Struct_NewPlain(&holder);
  const auto& u = event.u;
  switch (event.code) {
    case rollback::kEventConnectedToPeer:
      c.Output("Connected to player %d.\n", u.connected.player);
      // -1 marks a player who is known but has no instance yet. The key itself matters too:
      // Rollback_ReadyToStart waits for the avatar of each player listed in this map.
      s.player_instances[u.connected.player] = -1;
      if (p != nullptr) p->SetMemberReal("player_id", u.connected.player);
      break;
    case rollback::kEventSynchronizingWithPeer:
      // Progress is printed for the first step only, as the share of one step: a total of 5 prints
      // 20%. A total of 0 prints 0 instead of dividing by zero.
      if (u.synchronizing.count == 1) {
        c.Output("Synchronizing with player %d, progress: %d%%\n", u.synchronizing.player,
                 u.synchronizing.total != 0 ? 100 / u.synchronizing.total : 0);
      }
      if (p != nullptr) {
        p->SetMemberReal("player_id", u.synchronizing.player);
        p->SetMemberReal("count", u.synchronizing.count);
        p->SetMemberReal("total", u.synchronizing.total);
      }
      break;
    case rollback::kEventSynchronizedWithPeer:
      c.Output("Synchronized with player %d.\n", u.synchronized.player);
      if (p != nullptr) p->SetMemberReal("player_id", u.synchronized.player);
      break;
    case rollback::kEventRunning: {
      c.Output("Game is running! You are player %u.\n", static_cast<uint32_t>(s.local_player));
      // A late joiner skips this and the reseeding below, because its frame and state come from a
      // game already under way.
      if (!s.late_join) s.player_instances[s.local_player] = -1;
      if (s.mode == kModeSyncTest) {
        for (int32_t i = 0; i < s.num_players; ++i) s.player_instances[i] = -1;
      }
      // These two modes set up their input storage here; the kEventConnectedToRelay case does it
      // for a session that connects through a relay.
      if (s.mode == kModeSinglePlayer || s.mode == kModeSyncTest) Rollback_SetupInputStorage(s.num_players);
      s.game_running = true;
      Rollback_SimulatedFrame = s.current_frame;
      if (!s.late_join) {
        // Everyone who starts at the beginning seeds from start_seed and sets the managed
        // instances to image 0, so that random numbers and animation frames agree from the first
        // simulated frame.
        Random_SetSeed(static_cast<uint32_t>(s.start_seed));
        if (Run_Room != nullptr) {
          for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
            if ((i->m_instanceFlags & INSTANCE_FLAG_MANAGED) == 0 || !i->IsLive()) continue;
            i->image_index = 0.0f;
          }
        }
      }
      break;
    }
    case rollback::kEventDisconnectedFromPeer: {
      const int32_t player = u.disconnected.player;
      c.Output("Disconnected from player %u.\n", static_cast<uint32_t>(player));
      SetStatus(player, "DISCONNECTED");
      const auto found = s.player_instances.find(player);
      if (found != s.player_instances.end()) {
        if (found->second != -1) {
          CInstance* inst = Instance_FindByID(found->second);
          if (inst != nullptr) {
            if (inst->m_pObject != nullptr && (inst->m_pObject->m_flags & OBJECTDEF_FLAG_MANAGED) != 0 &&
                Rollback_ReadOnlyDepth > 0) {
              Error_Raise(
                  "Unable to destroy managed object during draw or destroy event and before the rollback start event.");
            } else if ((inst->m_instanceFlags & (INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DESTROY_PENDING)) == 0) {
              // A managed instance is only marked while Rollback_DeferredDestroy is set. The
              // request frame is kept with it, and Rollback_LoadInstances uses that frame to
              // decide whether a rollback destroys the instance or leaves it pending. Otherwise
              // the Destroy and Clean Up events run at once, before the instance is marked dead.
              if (!inst->IsManaged() || !Rollback_DeferredDestroy) {
                inst->m_instanceFlags |= INSTANCE_FLAG_DESTROYING;
                DispatchEvent(inst, inst, EVENT_DESTROY, 0);
                DispatchEvent(inst, inst, EVENT_CLEAN_UP, 0);
                inst->m_instanceFlags |= INSTANCE_FLAG_DEAD;
                ++Room_DeadInstanceCount;
              } else {
                ++Room_DeferredDestroyCount;
                inst->m_destroyRequestFrame = Rollback_SimulatedFrame;
                inst->m_instanceFlags |= INSTANCE_FLAG_DESTROY_PENDING | INSTANCE_FLAG_DESTROY_EVENT_DEFERRED;
              }
            }
          }
        }
        // Erased by key and not through found, since the events dispatched above run script code
        // that could have changed the map. From here on Rollback_ReadyToStart no longer waits for
        // this player.
        s.player_instances.erase(player);
      }
      if (p != nullptr) p->SetMemberReal("player_id", player);
      break;
    }
    case rollback::kEventTimeSync: {
      // The wait is the lead in frames turned into microseconds: 3 frames ahead at speed 60 gives
      // 3 * 1000000 / 60 = 50000. A missing room or a speed of 0 falls back to 60, which also
      // keeps the divisor from being zero. The product is computed in 64 bits.
      const int32_t fps = Run_Room != nullptr && Run_Room->m_speed > 0 ? Run_Room->m_speed : 60;
      s.wait_until = Timing_Microseconds() +
                     static_cast<int64_t>(u.timesync.frames_ahead) * 1000000 / static_cast<int64_t>(fps);
      break;
    }
    case rollback::kEventConnectionInterrupted:
      c.Output("Connection to player %u interrupted, timeout: %d\n", static_cast<uint32_t>(u.interrupted.player),
               u.interrupted.disconnect_timeout);
      SetStatus(u.interrupted.player, "INTERRUPTED");
      if (p != nullptr) {
        p->SetMemberReal("player_id", u.interrupted.player);
        p->SetMemberReal("timeout", u.interrupted.disconnect_timeout);
      }
      break;
    case rollback::kEventConnectionResumed:
      c.Output("Connection to player %u resumed.\n", static_cast<uint32_t>(u.resumed.player));
      SetStatus(u.resumed.player, "RESUMED");
      if (p != nullptr) p->SetMemberReal("player_id", u.resumed.player);
      break;
    case rollback::kEventGameFull:
      c.Output("Game is full!\n");
      EndSession();
      break;
    case rollback::kEventConnectedToRelay: {
      const auto& a = u.relay_connected;
      c.Output("Server says you are player %d of total %d players.\n", a.local_player, a.num_players);
      Random_SetSeed(static_cast<uint32_t>(s.start_seed));
      s.current_frame = 0;
      // A start frame of 0 or more means joining a running game at that frame; a negative one
      // leaves the frame at 0 and late_join unchanged. The kEventRunning case reads late_join
      // later.
      if (a.start_frame >= 0) {
        s.late_join = true;
        s.current_frame = a.start_frame;
      }
      s.local_player = a.local_player;
      s.num_players = a.num_players;
      s.connected = true;
      if (rollback::RollbackSession* session = Rollback_Session()) {
        session->SetInputDelay(s.input_frame_delay);
        session->SetExtraLatency(s.extra_network_latency);
        if (s.use_player_prefs && s.default_prefs.set) {
          session->SetPlayerPrefs(s.default_prefs.data, static_cast<int>(s.default_prefs.size));
        }
      }
      // Needs num_players from this event, so it comes after the assignment above. The size chosen
      // here also fixes how many input bytes a saved state holds.
      Rollback_SetupInputStorage(s.num_players);
      if (p != nullptr) {
        p->SetMemberReal("player_id", a.local_player);
        p->SetMemberReal("num_players", a.num_players);
      }
      break;
    }
    case rollback::kEventConnectionRejected:
      c.Output("Client version unsupported\n");
      EndSession();
      break;
    case rollback::kEventVersionUnsupported:
      c.Output("Unsupported protocol version. Error: %s\n", Terminated(u.version.text).c_str());
      EndSession();
      break;
    case rollback::kEventGameEnded:
      c.Output("The game has ended. Error: %s\n", Terminated(u.ended.text).c_str());
      Rollback_SetGameActive(false);
      EndSession();
      break;
    case rollback::kEventChat: {
      // One byte longer than the field, so the text ends in a zero even when the peer filled the
      // field completely.
      char text[sizeof u.chat.text + 1];
      std::memcpy(text, u.chat.text, sizeof u.chat.text);
      text[sizeof u.chat.text] = 0;
      if (u.chat.destination == -1) {
        c.Output("Received chat message from player %d to everyone: \"%s\".\n", u.chat.source, text);
      } else {
        c.Output("Received chat message from player %d to %d: \"%s\".\n", u.chat.source, u.chat.destination, text);
      }
      if (p != nullptr) {
        p->SetMemberString("message", text);
        p->SetMemberReal("from", u.chat.source);
        p->SetMemberReal("to", u.chat.destination);
      }
      break;
    }
    case rollback::kEventPlayerPrefs: {
      const int32_t player = u.prefs.player;
      c.Output("Preferences set for player %d.\n", player);
      PlayerPrefs& prefs = s.player_prefs[player];
      // The size comes from a peer and is brought into 0 to kMaxPlayerPrefs before the copy: -5
      // becomes 0, and a larger value becomes the maximum.
      const int32_t size = u.prefs.size < 0 ? 0 : u.prefs.size > rollback::kMaxPlayerPrefs ? rollback::kMaxPlayerPrefs
                                                                                            : u.prefs.size;
      prefs.size = static_cast<uint32_t>(size);
      std::memcpy(prefs.data, u.prefs.data, static_cast<size_t>(size));
      prefs.set = true;
      if (p != nullptr) {
        RValue value;
        PlayerPrefs_ToValue(prefs, &value);
        p->SetMemberValue("preferences", &value, 0);
        if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
        p->SetMemberReal("player_id", player);
      }
      break;
    }
    case rollback::kEventHighLatency:
      c.Output("Latency too high, not allowed to join game.\n");
      EndSession();
      break;
    case rollback::kEventPlayerJoined:
      c.Output("Player %d joined the game.\n", u.joined.player);
      Rollback_CreateJoinedPlayer(u.joined.player);
      break;
    default:
      break;
  }
  // Running and time sync events change only engine state; the script gets no event for them.
  if (event.code == rollback::kEventRunning || event.code == rollback::kEventTimeSync) return;
  // The id and the parameter are set before the dispatch because scripts read them while handling
  // the event.
  s.event_id = event.code;
  Rollback_SetEventParam(p);
  DispatchEventAll(EVENT_OTHER, kOtherRollbackEvent);
}

// True once the game runs, and also when no player is listed. Until then each listed player needs
// an entry in player_info and an existing avatar sprite.
bool Rollback_ReadyToStart() {
  RollbackState& s = Rollback_State();
  if (s.game_running) return true;
  for (const auto& [player, id] : s.player_instances) {
    (void)id;
    const auto info = s.player_info.find(player);
    if (info == s.player_info.end()) return false;
    const int32_t sprite = info->second.avatar_sprite;
    if (!Sprite_Exists(sprite)) return false;
    CSprite* sp = Sprite_Get(sprite);
    // A sprite of exactly 1 by 1 pixels does not count as a ready avatar; 1 by 2 does.
    if (sp == nullptr || (sp->width == 1 && sp->height == 1)) return false;
  }
  return true;
}
