// The command queue: plays, stops and natural ends become one event each.
#include "al/command_queue.h"

#include <gtest/gtest.h>

namespace {

// Voice v plays on source 10 + v.
int32_t VoiceSource(int32_t voice) { return voice >= 0 ? 10 + voice : -1; }

class CommandQueueTest : public ::testing::Test {
 protected:
  // The lookup is installed for the whole class and not for one queue, so TearDown takes it out
  // again for later tests.
  void SetUp() override { ALSourceCommandQueue::InstallVoiceLookup(&VoiceSource); }
  void TearDown() override { ALSourceCommandQueue::InstallVoiceLookup(nullptr); }
  // Drains, then copies the events out and clears the queue's own list. That list keeps its events
  // until the caller clears it, so without this an event would be counted again at the next check.
  std::vector<ALSourceCommand> Drained() {
    queue_.Drain();
    std::vector<ALSourceCommand> events = queue_.GetStoppedEvents();
    queue_.GetStoppedEvents().clear();
    return events;
  }
  ALSourceCommandQueue queue_;
};

TEST_F(CommandQueueTest, OneEventPerPlay) {
  struct Step {
    char what;  // p play, s stop, e end of data, d drain and check
    int32_t instance = 0;
    int32_t wantEvents = 0;
    int32_t wantFirstInstance = 0;
    uint8_t wantStopped = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // wantStopped is 1 when a stop ended the play and 0 when its data ran out or a newer play
  // replaced it. With plays 3 and 4 and one stop, 3 is reported first with 0; 4 follows with 1
  // once the source has ended.
  const Case cases[] = {
      {"play then stop in one tick", {{'p', 1}, {'s'}, {'d', 0, 1, 1, 1}}},
      {"end, then a stop request", {{'p', 2}, {'e'}, {'s'}, {'d', 0, 1, 2, 0}}},
      {"two plays, one stop", {{'p', 3}, {'p', 4}, {'s'}, {'d', 0, 1, 3, 0}, {'e'}, {'d', 0, 1, 4, 1}}},
      {"an end without a play", {{'e'}, {'d', 0, 0}}},
      {"drain with nothing pending", {{'d', 0, 0}}},
  };
  for (const Case& c : cases) {
    for (const Step& s : c.steps) {
      switch (s.what) {
        // The sound id is always 100 above the instance, so the check can tell that both came from
        // the same play.
        case 'p': queue_.PostPlay(0, s.instance, 100 + s.instance); break;
        case 's': queue_.PostStop(0); break;
        // Source 10 belongs to voice 0, the only voice these steps use.
        case 'e': queue_.OnSourcesStopped({10}); break;
        case 'd': {
          const std::vector<ALSourceCommand> events = Drained();
          ASSERT_EQ(static_cast<int32_t>(events.size()), s.wantEvents) << c.name;
          if (s.wantEvents > 0) {
            EXPECT_EQ(events[0].instanceId, s.wantFirstInstance) << c.name;
            EXPECT_EQ(events[0].soundId, 100 + s.wantFirstInstance) << c.name;
            EXPECT_EQ(events[0].stopped, s.wantStopped) << c.name;
          }
          break;
        }
      }
    }
    // The cases share one queue; whatever is still pending must go before the next one.
    queue_.FlushAll();
    queue_.GetStoppedEvents().clear();
  }
  queue_.PostPlay(-1, 9, 9);  // a voice without a source posts nothing
  EXPECT_TRUE(Drained().empty());
}

// Posted for sources 17, 13 and 15, the events come out as 13, 15 and 17. The stop already waiting
// on 15 adds no second event, and the flush marks all three as stopped.
TEST_F(CommandQueueTest, FlushAllInAscendingSourceIds) {
  queue_.PostPlay(7 - 10, 7, 0);  // voice -3 has no source
  queue_.PostPlay(-3 + 10, 70, 0);   // voice 7, source 17
  queue_.PostPlay(3, 30, 0);         // source 13
  queue_.PostPlay(5, 50, 0);         // source 15
  queue_.PostStop(5);
  queue_.FlushAll();
  std::vector<ALSourceCommand>& events = queue_.GetStoppedEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].instanceId, 30);
  EXPECT_EQ(events[1].instanceId, 50);
  EXPECT_EQ(events[2].instanceId, 70);
  for (const ALSourceCommand& e : events) EXPECT_EQ(e.stopped, 1);
  events.clear();
  EXPECT_TRUE(Drained().empty());  // pending went with the flush
}

}  // namespace
