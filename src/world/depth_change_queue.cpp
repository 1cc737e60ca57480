#include "world/depth_change_queue.h"

PtrArray DepthChangeQueue;

void DepthChangeQueue_Reset() { PtrArray_Free(&DepthChangeQueue); }
