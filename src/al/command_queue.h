// The play and stop commands of each AL source and the stopped-voice events
// the main thread turns into playback-ended events. Its mutex is never held
// with another audio lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

struct ALSourceCommand {
  int32_t instanceId;
  int32_t soundId;
  uint8_t stopped;
};

class ALSourceCommandQueue {
 public:
  // The front end's table from a voice index to its AL source id; -1 when
  // the index names no voice.
  using VoiceSourceLookup = int32_t (*)(int32_t voiceIndex);
  static void InstallVoiceLookup(VoiceSourceLookup lookup);

  void PostPlay(int32_t voiceIndex, int32_t instanceId, int32_t soundId);
  void PostStop(int32_t voiceIndex);
  void OnSourcesStopped(const std::vector<int32_t>& sourceIds);
  void Drain();
  void FlushAll();
  std::vector<ALSourceCommand>& GetStoppedEvents() { return events_; }

 private:
  std::deque<ALSourceCommand>& CommandsOf(int32_t sourceId) { return commands_[sourceId]; }
  int32_t PendingCount(int32_t sourceId) const;
  void PushPending(int32_t sourceId);

  std::map<int32_t, std::deque<ALSourceCommand>> commands_;
  std::deque<int32_t> pending_;
  std::map<int32_t, int32_t> pendingCounts_;  // entries of each source in pending_
  std::vector<ALSourceCommand> events_;
  std::mutex mutex_;
};

// The process-wide queue.
ALSourceCommandQueue& AL_CommandQueue();
