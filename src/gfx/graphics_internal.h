// What the back end's files share among themselves (not for the front end).
#pragma once

#include <functional>

#include "gfx/graphics.h"

namespace Graphics::internal {

void ForEachTexture(const std::function<void(BackendTexture*)>& fn);
// The pending batch's texture; FlushTexture and FreeTexture clear it.
BackendTexture* BatchTexture();
void ForgetBatchTexture(BackendTexture* texture);
// The base-texture stage: 0 without an applied shader, else the shader's.
int32_t BaseTextureStage();
// Binds the batch texture at the base-texture stage (step 7 of the flush).
void BindBaseTexture(BackendTexture* texture);
void ShowWindowHook();
bool FocusHook();
// The monitor the window is on (-1: no window).
int32_t WindowMonitorHook();
// The current level's colour target 0's size, or the client size.
void TargetSize(int32_t* width, int32_t* height);
// Whether the scissor rectangle is the viewport's (as SetViewport leaves it).
bool ScissorIsViewport();
// Resets of each file's state (ResetAll).
void ResetDeviceState();
void ResetFrameState();
// Forgets the white texture entry (its back-end texture went with the list).
void ResetWhiteTextureEntry();
void ResetTransformState();
void ResetStateDesc();
void ResetTextureList();
void ResetBatchState();
void ResetTargetStack();
// A frame starts drawing into the application target again (BeginFrame).
// When the frame before was drawn into the window, the application target
// does not hold its picture until BringBackApplicationTarget copies it
// there.
void EndDrawingIntoWindow();
// Before `texture` is drawn into, cleared, read or copied from: when it is
// the application target and the picture of a frame drawn into the window
// is not in it yet, the back buffer's picture is copied into it, and the
// room drawing is told that the screen is used outside the frame (see
// ScreenUsedOutsideTheFrame).
void BringBackApplicationTarget(const BackendTexture* texture);
void ResetShaderTable();

}  // namespace Graphics::internal

namespace Graphics::internal {
void FillLightsBuffer(float out[132]);
const Matrix* Matrices();
}  // namespace Graphics::internal
