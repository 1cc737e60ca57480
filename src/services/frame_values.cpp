// The frame values; see frame_values.h.
#include "services/frame_values.h"

int32_t EventDataMapIndex = -1;
int64_t DeltaTime = 0;

void FrameValues_Reset() {
  EventDataMapIndex = -1;
  DeltaTime = 0;
}
