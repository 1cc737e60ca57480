// Interim definitions of the services of the gesture module that the
// keyboard and mouse state calls, until that module is merged: no gestures.
#include "input/gestures.h"

void Gesture_DispatchEvents();

void Gesture_Step() {}
void Gesture_DispatchEvents() {}
