/*
 * Keeps, for each AL source, the sounds played on it in order, and turns each end of a sound into
 * a stopped event. A play appends a command to the source's list; a stop or a finished source only
 * puts the source's id in the pending list, and Drain later moves that source's oldest command
 * into the events. The steps share one rule, kept under the mutex: a source never has more pending
 * ids than commands.
 */
#include "al/command_queue.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<ALSourceCommandQueue::VoiceSourceLookup> g_lookup{nullptr};

int32_t SourceOfVoice(int32_t voiceIndex) {
  ALSourceCommandQueue::VoiceSourceLookup lookup = g_lookup.load(std::memory_order_acquire);
  return lookup != nullptr ? lookup(voiceIndex) : -1;
}

}  // namespace

void ALSourceCommandQueue::InstallVoiceLookup(VoiceSourceLookup lookup) { g_lookup.store(lookup); }

int32_t ALSourceCommandQueue::PendingCount(int32_t sourceId) const {
  auto at = pendingCounts_.find(sourceId);
  return at != pendingCounts_.end() ? at->second : 0;
}

void ALSourceCommandQueue::PushPending(int32_t sourceId) {
  pending_.push_back(sourceId);
  ++pendingCounts_[sourceId];
}

void ALSourceCommandQueue::PostPlay(int32_t voiceIndex, int32_t instanceId, int32_t soundId) {
  const int32_t source = SourceOfVoice(voiceIndex);
  if (source < 0) return;
  std::lock_guard<std::mutex> hold(mutex_);
  CommandsOf(source).push_back({instanceId, soundId, 0});
}

void ALSourceCommandQueue::PostStop(int32_t voiceIndex) {
  const int32_t source = SourceOfVoice(voiceIndex);
  if (source < 0) return;
  std::lock_guard<std::mutex> hold(mutex_);
  std::deque<ALSourceCommand>& list = CommandsOf(source);
  // With two commands and one id pending, 1 < 2 holds, so the newest command is marked and a
  // second id goes in; one more stop finds 2 < 2 false and is dropped.
  if (PendingCount(source) < static_cast<int32_t>(list.size())) {
    list.back().stopped = 1;
    PushPending(source);
  }
}

void ALSourceCommandQueue::OnSourcesStopped(const std::vector<int32_t>& sourceIds) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (int32_t source : sourceIds) {
    if (PendingCount(source) < static_cast<int32_t>(CommandsOf(source).size())) PushPending(source);
  }
}

void ALSourceCommandQueue::Drain() {
  std::lock_guard<std::mutex> hold(mutex_);
  while (!pending_.empty()) {
    const int32_t source = pending_.front();
    pending_.pop_front();
    // The count falls together with the id taken out, and the entry goes at 0.
    if (--pendingCounts_[source] <= 0) pendingCounts_.erase(source);
    std::deque<ALSourceCommand>& list = CommandsOf(source);
    if (list.empty()) continue;  // cannot happen while the invariant holds
    events_.push_back(list.front());
    list.pop_front();
  }
}

void ALSourceCommandQueue::FlushAll() {
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto& [source, list] : commands_) {
    // Commands without a pending id are reported too, each as stopped.
    for (ALSourceCommand command : list) {
      command.stopped = 1;
      events_.push_back(command);
    }
  }
  commands_.clear();
  std::deque<int32_t>().swap(pending_);
  pendingCounts_.clear();
}

ALSourceCommandQueue& AL_CommandQueue() {
  static ALSourceCommandQueue* queue = new ALSourceCommandQueue();  // lives to the process's end
  return *queue;
}
