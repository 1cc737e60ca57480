// Temporary definition of the gesture registrar, which another input branch
// builds, until that branch is merged: no gesture built-ins.
#include "input/gestures.h"

void Gesture_InitFunctions() {}
