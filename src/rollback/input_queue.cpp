/*
 * Keeps one player's inputs in a ring of 128 slots indexed by frame and answers the simulation's
 * requests from it. StoreInput shifts an input by the delay, lets PrepareQueue fill the frames in
 * between and has PlaceInput write the slots. InputFor hands back a stored input or, when there is
 * none, a prediction. PlaceInput compares later arrivals with that prediction and records the
 * first frame that differs; ClearPrediction must then run before InputFor can serve again. Lookups
 * compare a slot's own frame number, since frames 128 apart share a slot.
 */
#include "rollback/input_queue.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rollback/rollback_log.h"

namespace rollback {

void InputQueue::Init(int id, int input_size) {
  _id = id;
  _first_frame = true;
  _first_valid_frame = -1;
  _last_user_added_frame = -1;
  _last_user_added_generation = -1;
  _last_added_frame = -1;
  _last_added_frame_generation = -1;
  _first_incorrect_frame = GameInput::NullFrame;
  _last_requested_frame = -1;
  _frame_delay = 0;
  _prediction.Reset(nullptr, input_size);
  // The slots get their size here because padding for a new generation is built from a slot's own
  // record, and PlaceInput asserts that an input's size equals the prediction's.
  for (GameInput& slot : _inputs) slot.Reset(nullptr, input_size);
}

// Allowed only until PlaceInput has stored something. The frame is stamped into its slot so that
// the input after it finds a predecessor; it is not itself playable. With frame 9, slot 9 is
// stamped, 10 is returned, and InputFor refuses anything below 10.
int InputQueue::SetStartFrame(int frame) {
  ROLLBACK_ASSERT(_first_frame);
  _last_user_added_frame = frame;
  _last_added_frame = frame;
  _inputs[Index(frame)].frame = frame;
  _first_valid_frame = frame + 1;
  return frame + 1;
}

// Relabels the newest stored frame, so that the next input of this generation continues after it
// instead of starting at the generation's own frame number. Ignored for any other frame.
void InputQueue::SetGeneration(int generation, int frame) {
  if (frame != _last_added_frame) return;
  _last_user_added_generation = generation;
  _last_added_frame_generation = generation;
  _inputs[Index(frame)].generation = generation;
}

int InputQueue::ConfirmedFrame() const {
  ROLLBACK_LOG("returning last confirmed frame %d.\n", _last_added_frame);
  return _last_added_frame;
}

void InputQueue::SetInputDelay(int delay) {
  if (delay == _frame_delay) return;
  // A negative delay becomes 5, zero becomes 1 and anything above 20 becomes 20.
  int value = delay < 0 ? 5 : delay == 0 ? 1 : std::min(delay, 20);
  _frame_delay = value;
  ROLLBACK_LOG("frame delay set to %d.\n", value);
}

// Moves toward the target by at most 5 frames a call and ignores differences of 2 or less. From a
// delay of 4, a target of 12 is clamped to 9 and applied, while a target of 6 changes nothing.
void InputQueue::AdjustInputDelay(int target) {
  if (target == _frame_delay) return;
  int clamped = std::clamp(target, _frame_delay - 5, _frame_delay + 5);
  if (std::abs(clamped - _frame_delay) > 2) SetInputDelay(clamped);
}

void InputQueue::ClearPrediction(int frame) {
  // A rollback must go back at least as far as the first wrong frame, or that error would be
  // forgotten without being replayed.
  ROLLBACK_ASSERT(_first_incorrect_frame == GameInput::NullFrame || frame <= _first_incorrect_frame);
  ROLLBACK_LOG("resetting all prediction errors back to frame %d.\n", frame);
  if (_prediction.frame == -1 || _prediction.frame >= frame) {
    _prediction.frame = -1;
    _first_incorrect_frame = GameInput::NullFrame;
    _last_requested_frame = -1;
  }
}

void InputQueue::DropFramesBefore(int start_frame, int generation) {
  ROLLBACK_LOG("Discard frame in queue %d, start_frame: %d, current_generation: %d.\n", _id, start_frame, generation);
  // The first `_frame_delay` frames can get no delayed input, so they become blank inputs of the
  // new generation. With start 100 and delay 2, frames 100 and 101 are blanked and stamped, and
  // stale entries are cleared from 102 on.
  for (int i = start_frame; i < start_frame + kInputQueueLength; ++i) {
    GameInput& slot = _inputs[Index(i)];
    if (i < start_frame + _frame_delay) {
      ROLLBACK_LOG("Reset input before frame_delay offset in queue: %d, %d.\n", _id, i);
      slot.EraseBits();
      slot.frame = i;
      slot.generation = generation;
      continue;
    }
    // Stale inputs lie in consecutive frames, so the walk ends at the first slot that holds
    // another frame or already belongs to this generation.
    if (slot.frame != i || slot.generation == generation) break;
    char text[1024];
    slot.ToText(text);
    ROLLBACK_LOG("Discarding input in queue: %d, %s.\n", _id, text);
    slot.EraseBits();
    slot.frame = -1;
  }
}

bool InputQueue::ConfirmedInputAt(int requested_frame, GameInput* input) const {
  ROLLBACK_ASSERT(_first_incorrect_frame == GameInput::NullFrame || requested_frame < _first_incorrect_frame);
  const GameInput& slot = _inputs[Index(requested_frame)];
  // The slot may hold a frame a multiple of 128 away; `input` is then left untouched.
  if (slot.frame != requested_frame) return false;
  *input = slot;
  return true;
}

// True means a confirmed input. False means either a prediction written to `input` or, for a frame
// before the first valid one, nothing written at all, so the caller has to tell these two apart by
// the frame.
bool InputQueue::InputFor(int generation, int frame, GameInput* input) {
  ROLLBACK_LOG("requesting input frame (%d, %d).\n", generation, frame);
  if (frame < _first_valid_frame) return false;
  ROLLBACK_ASSERT(_first_incorrect_frame == GameInput::NullFrame);
  _last_requested_frame = frame;
  if (_prediction.frame == -1) {
    const GameInput& slot = _inputs[Index(frame)];
    if (slot.generation == generation && slot.frame == frame) {
      *input = slot;
      ROLLBACK_LOG("returning confirmed frame number (%d, %d).\n", slot.generation, slot.frame);
      return true;
    }
    // The guess is that the player keeps holding the last input. Across generations that input
    // means nothing, so the guess is blank instead.
    if (generation == _last_added_frame_generation) {
      int index = Index(_last_added_frame);
      _prediction = _inputs[index];
      ROLLBACK_LOG("basing new prediction frame from previously added frame (index: %d, frame: (%d, %d)).\n", index,
          _prediction.generation, _prediction.frame);
    } else {
      _prediction.EraseBits();
      _prediction.generation = generation;
      ROLLBACK_LOG("basing new prediction frame from nothing, since we have no frames yet for generation: %d.\n",
          generation);
    }
    // Marks the first predicted frame. Later requests skip the lookup and reuse the same bits
    // until PlaceInput or ClearPrediction sets this back to -1.
    _prediction.frame = frame;
  }
  ROLLBACK_ASSERT(_prediction.frame >= 0);
  *input = _prediction;
  input->frame = frame;
  ROLLBACK_LOG("returning prediction frame number %d (%d, %d).\n", frame, _prediction.generation, _prediction.frame);
  return false;
}

std::vector<GameInput> InputQueue::StoreInput(GameInput& input) {
  ROLLBACK_LOG("adding input frame number (%d, %d) to queue.\n", input.generation, input.frame);
  ROLLBACK_ASSERT(input.frame <= _last_user_added_frame + 1);
  // Advanced even when the input is dropped below, so the user's frame sequence stays unbroken.
  _last_user_added_frame = input.frame;
  _last_user_added_generation = input.generation;
  std::vector<GameInput> stored;
  int final_frame = PrepareQueue(input.generation, input.frame, &stored);
  if (final_frame == -1) return {};
  PlaceInput(input, final_frame);
  input.frame = final_frame;
  stored.push_back(input);
  return stored;
}

bool InputQueue::Accepts(int generation, int frame) const {
  // In 64 bits: a start frame a peer gave may lie near the end of the range.
  if (int64_t{frame} > int64_t{_last_user_added_frame} + 1) return false;
  // As PrepareQueue: an input it drops keeps every invariant, and so does
  // one it pads up to, as long as the padding fits the ring (a real delay
  // change or generation start pads a few frames; more would overwrite
  // every slot, and a peer-given frame far ahead would pad without end).
  // One stored at `next` itself needs the frame before it.
  const bool same_generation = generation == _last_added_frame_generation;
  const int64_t next = same_generation ? int64_t{_last_added_frame} + 1 : int64_t{generation};
  const int64_t target = int64_t{frame} + _frame_delay;
  if (target < next) return true;
  if (target > next) return target - next <= kInputQueueLength;
  // The same condition PrepareQueue asserts at its end; frame 0 has no predecessor to look at.
  return target == 0 || _inputs[Index(static_cast<int>(target) - 1)].frame == target - 1;
}

// Returns the delayed frame, or -1 to drop the input. With 9 added last and the delay raised from
// 0 to 2, user frame 10 targets 12, so 10 and 11 are padded. With 13 added last and the delay cut
// from 3 to 1, user frames 11 and 12 target 12 and 13 and are dropped; frame 13 lands on 14.
int InputQueue::PrepareQueue(int generation, int frame, std::vector<GameInput>* padding) {
  ROLLBACK_LOG("Prepare queue for frame (%d, %d).\n", generation, frame);
  const bool same_generation = generation == _last_added_frame_generation;
  const int next = same_generation ? _last_added_frame + 1 : generation;
  const int target = frame + _frame_delay;
  if (target < next) {
    ROLLBACK_LOG("Dropping input frame %d (expected next frame to be %d).\n", target, next);
    return -1;
  }
  for (int i = next; i < target; ++i) {
    ROLLBACK_LOG("Adding padding frame (%d, %d), is_new_generation: %d.\n", generation, i, same_generation ? 0 : 1);
    GameInput pad;
    // Within a generation a gap repeats the input before it; at the start of a new one it is
    // blank, and the slot is copied just to keep its size.
    if (same_generation) {
      pad = _inputs[Index(i - 1)];
    } else {
      pad = _inputs[Index(i)];
      pad.EraseBits();
      pad.generation = generation;
    }
    pad.frame = i;
    PlaceInput(pad, i);
    padding->push_back(pad);
  }
  int last_index = Index(target - 1);
  ROLLBACK_ASSERT(target == 0 || target == _inputs[last_index].frame + 1);
  return target;
}

void InputQueue::PlaceInput(const GameInput& input, int frame_number) {
  ROLLBACK_LOG("adding delayed input frame number (%d, %d) to queue.\n", input.generation, frame_number);
  ROLLBACK_ASSERT(input.size == _prediction.size);
  // Within a generation frames are stored without gaps or repeats, which is why padding must go in
  // first.
  ROLLBACK_ASSERT(input.generation != _last_added_frame_generation || frame_number == _last_added_frame + 1);
  int index_last_frame = Index(frame_number - 1);
  ROLLBACK_ASSERT(frame_number == 0 || _inputs[index_last_frame].generation != input.generation ||
                  _inputs[index_last_frame].frame == frame_number - 1);
  GameInput& slot = _inputs[Index(frame_number)];
  slot = input;
  slot.frame = frame_number;
  _first_frame = false;
  _last_added_frame = frame_number;
  _last_added_frame_generation = input.generation;

  // Nothing was guessed for this generation, so there is nothing to compare.
  if (input.generation != _prediction.generation || _prediction.frame == -1) return;
  ROLLBACK_ASSERT(frame_number <= _prediction.frame);
  // Only the earliest error is kept, as the rollback has to start there.
  if (_first_incorrect_frame == GameInput::NullFrame && !_prediction.SameAs(slot)) {
    ROLLBACK_LOG("frame %d does not match prediction.  marking error.\n", frame_number);
    _first_incorrect_frame = frame_number;
  }
  // Prediction ends once the last frame handed out is confirmed without an error. If 11 to 13 were
  // predicted, right inputs for 11 and 12 move the mark to 12 and 13, and the one for 13 ends it.
  if (_prediction.frame == _last_requested_frame && _first_incorrect_frame == GameInput::NullFrame) {
    ROLLBACK_LOG("prediction is correct!  dumping out of prediction mode.\n");
    _prediction.frame = -1;
  } else if (frame_number == _prediction.frame) {
    ++_prediction.frame;
  }
}

void InputQueue::Dump() const {
  ROLLBACK_LOG("------------------\n");
  ROLLBACK_LOG("InputQueue content id: %d.\n", _id);
  for (int i = 0; i < kInputQueueLength; ++i) {
    const GameInput& slot = _inputs[i];
    // Larger than the 1024 bytes ToText needs, which leaves room for the marks appended below.
    char text[1100];
    slot.ToText(text);
    // Empty slots are passed over, since their -1 would match markers that are unset.
    if (slot.frame != -1) {
      if (slot.frame == _last_added_frame) std::strcat(text, " +");
      if (slot.frame == _last_user_added_frame) std::strcat(text, " u");
      if (slot.frame == _first_incorrect_frame) std::strcat(text, " x");
      if (slot.frame == _last_requested_frame) std::strcat(text, " ->");
    }
    ROLLBACK_LOG("%3d: %s\n", i, text);
  }
  char text[1024];
  _prediction.ToText(text);
  ROLLBACK_LOG("prediction: %s\n", text);
  ROLLBACK_LOG("------------------\n");
}

}  // namespace rollback
