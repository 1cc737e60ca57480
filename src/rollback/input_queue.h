// One player's inputs by frame: the input delay applied when an input is
// stored, the padding of the gaps a delay change or a new generation
// leaves, predictions for frames not yet confirmed, and the first frame
// whose prediction was wrong (which drives rollback).
#pragma once

#include <vector>

#include "rollback/game_input.h"

namespace rollback {

constexpr int kInputQueueLength = 128;
static_assert((kInputQueueLength & (kInputQueueLength - 1)) == 0);

class InputQueue {
 public:
  InputQueue() { Init(-1, 4); }
  void Init(int id, int input_size);

  int SetStartFrame(int frame);
  void SetGeneration(int generation, int frame);
  int ConfirmedFrame() const;
  int FirstWrongFrame() const { return _first_incorrect_frame; }
  int InputDelay() const { return _frame_delay; }
  int FirstValidFrame() const { return _first_valid_frame; }
  int LastAddedFrame() const { return _last_added_frame; }
  int LastUserAddedFrame() const { return _last_user_added_frame; }
  int PredictionFrame() const { return _prediction.frame; }
  void SetInputDelay(int delay);
  void AdjustInputDelay(int target);
  void ClearPrediction(int frame);
  void DropFramesBefore(int start_frame, int generation);
  bool ConfirmedInputAt(int frame, GameInput* input) const;
  bool InputFor(int generation, int frame, GameInput* input);
  // Stores the input at its delayed frame; returns every input stored
  // (padding first, then the input), empty when it was dropped. The
  // caller's record is left with its final frame.
  std::vector<GameInput> StoreInput(GameInput& input);
  // Whether StoreInput of an input of this generation and frame keeps the
  // queue's invariants and its size (it may still drop the input): not for
  // a frame past the last one stored by the user plus one, nor for one that
  // would be padded by more frames than the queue holds, nor for the first
  // input of a new generation that is stored at the generation's own frame
  // without padding while the slot before it holds another frame. A peer's
  // input is asked this before it is stored.
  bool Accepts(int generation, int frame) const;
  void Dump() const;

  const GameInput& Slot(int frame) const { return _inputs[Index(frame)]; }

 private:
  // The slot of a frame, negative frames included (the length is a power of
  // two, so the mask is the modulo).
  static int Index(int frame) { return frame & (kInputQueueLength - 1); }
  int PrepareQueue(int generation, int frame, std::vector<GameInput>* padding);
  void PlaceInput(const GameInput& input, int frame_number);

  int _id = -1;
  bool _first_frame = true;
  int _first_valid_frame = -1;
  int _last_user_added_frame = -1;
  int _last_user_added_generation = -1;
  int _last_added_frame = -1;
  int _last_added_frame_generation = -1;
  int _first_incorrect_frame = GameInput::NullFrame;
  int _last_requested_frame = -1;
  int _frame_delay = 0;
  GameInput _inputs[kInputQueueLength];
  GameInput _prediction;
};

}  // namespace rollback
