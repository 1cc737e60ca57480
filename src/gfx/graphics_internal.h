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
void ResetTransformState();
void ResetStateDesc();
void ResetTextureList();
void ResetBatchState();
void ResetTargetStack();
void ResetShaderTable();

}  // namespace Graphics::internal

namespace Graphics::internal {
void FillLightsBuffer(float out[132]);
const Matrix* Matrices();
}  // namespace Graphics::internal
