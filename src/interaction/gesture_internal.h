// What the gesture step, the recognizers and the event side share inside
// src/input and nowhere else.
#pragma once

#include <cstdint>
#include <memory>

#include "interaction/gestures.h"

// Device d held (0-9, button 1 down in the live state) and its live window
// position.
bool Gesture_DeviceHeld(int32_t device);
void Gesture_DevicePosition(int32_t device, int32_t* x, int32_t* y);
// The screen's pixels per inch (96 when the screen reports none).
float Gesture_PpiX();
float Gesture_PpiY();

// Appends to the recognizer list; returns the recognizer.
GestureRecognizer* Gesture_AddRecognizer(std::unique_ptr<GestureRecognizer> recognizer);

// A single-touch recognizer of `kind` for the device: state 0, start time
// and last update time now, current (and previous) position (cx, cy), start
// position (sx, sy), tap count 0.
std::unique_ptr<SingleTouchRecognizer> Gesture_MakeSingle(int32_t kind, int32_t device, int64_t now, int32_t cx,
                                                          int32_t cy, int32_t sx, int32_t sy);
std::unique_ptr<TwoTouchRecognizer> Gesture_MakePinch();
std::unique_ptr<TwoTouchRecognizer> Gesture_MakeRotate();

// The angle of (dx, dy) in 0 to 2 pi, measured from the y axis: acos(dy / l),
// or 2 pi minus that when dx < 0. False for a vector of length 0.
bool Gesture_VectorAngle(float dx, float dy, float* angle);
// beta - alpha brought into -pi to pi.
float Gesture_AngleStep(float alpha, float beta);

// The event side's reset: the queue emptied, the settings back to their
// defaults, the events-used cache forgotten.
void GestureEvents_Reset();
