// The SDL library's entry points the engine calls, opened at the first call
// (see system_library.h): a headless run never loads SDL and the fifty
// libraries SDL depends on.
#pragma once

#include <SDL.h>

#include "pal/system_library.h"

// clang-format off
#define PAL_SDL_ENTRIES(X) \
  X(SDL_AddEventWatch) \
  X(SDL_CloseAudioDevice) \
  X(SDL_DequeueAudio) \
  X(SDL_GetAudioDeviceName) \
  X(SDL_GetNumAudioDevices) \
  X(SDL_CaptureMouse) \
  X(SDL_CreateSystemCursor) \
  X(SDL_CreateWindow) \
  X(SDL_DelEventWatch) \
  X(SDL_DestroyWindow) \
  X(SDL_EventState) \
  X(SDL_FreeCursor) \
  X(SDL_GL_CreateContext) \
  X(SDL_GL_DeleteContext) \
  X(SDL_GL_GetDrawableSize) \
  X(SDL_GL_MakeCurrent) \
  X(SDL_GL_SetAttribute) \
  X(SDL_GL_SetSwapInterval) \
  X(SDL_GL_SwapWindow) \
  X(SDL_GameControllerClose) \
  X(SDL_GameControllerGetAttached) \
  X(SDL_GameControllerGetAxis) \
  X(SDL_GameControllerGetButton) \
  X(SDL_GameControllerGetJoystick) \
  X(SDL_GameControllerMappingForIndex) \
  X(SDL_GameControllerNumMappings) \
  X(SDL_GameControllerOpen) \
  X(SDL_GameControllerRumble) \
  X(SDL_GameControllerUpdate) \
  X(SDL_GetClipboardText) \
  X(SDL_GetAudioDeviceStatus) \
  X(SDL_GetCurrentDisplayMode) \
  X(SDL_GetDefaultAudioInfo) \
  X(SDL_GetDisplayBounds) \
  X(SDL_GetDisplayDPI) \
  X(SDL_GetError) \
  X(SDL_GetGlobalMouseState) \
  X(SDL_GetKeyboardState) \
  X(SDL_GetModState) \
  X(SDL_GetNumVideoDisplays) \
  X(SDL_GetWindowBordersSize) \
  X(SDL_GetWindowDisplayIndex) \
  X(SDL_GetWindowFlags) \
  X(SDL_GetWindowID) \
  X(SDL_GetWindowPosition) \
  X(SDL_GetWindowSize) \
  X(SDL_HasClipboardText) \
  X(SDL_InitSubSystem) \
  X(SDL_IsGameController) \
  X(SDL_JoystickClose) \
  X(SDL_JoystickGetAttached) \
  X(SDL_JoystickGetAxis) \
  X(SDL_JoystickGetButton) \
  X(SDL_JoystickGetDeviceGUID) \
  X(SDL_JoystickGetDeviceInstanceID) \
  X(SDL_JoystickGetDeviceProduct) \
  X(SDL_JoystickGetDeviceVendor) \
  X(SDL_JoystickGetGUIDString) \
  X(SDL_JoystickGetHat) \
  X(SDL_JoystickInstanceID) \
  X(SDL_JoystickNameForIndex) \
  X(SDL_JoystickNumAxes) \
  X(SDL_JoystickNumButtons) \
  X(SDL_JoystickNumHats) \
  X(SDL_JoystickOpen) \
  X(SDL_NumJoysticks) \
  X(SDL_OpenAudioDevice) \
  X(SDL_PauseAudioDevice) \
  X(SDL_PollEvent) \
  X(SDL_QuitSubSystem) \
  X(SDL_SetClipboardText) \
  X(SDL_SetCursor) \
  X(SDL_SetHint) \
  X(SDL_SetWindowBordered) \
  X(SDL_SetWindowFullscreen) \
  X(SDL_SetWindowPosition) \
  X(SDL_SetWindowSize) \
  X(SDL_SetWindowTitle) \
  X(SDL_ShowCursor) \
  X(SDL_ShowMessageBox) \
  X(SDL_ShowSimpleMessageBox) \
  X(SDL_ShowWindow) \
  X(SDL_RaiseWindow) \
  X(SDL_StartTextInput) \
  X(SDL_WarpMouseGlobal) \
  X(SDL_WasInit) \
  X(SDL_free)
// clang-format on

namespace pal {

struct SdlEntries {
  PAL_SDL_ENTRIES(PAL_SYSTEM_ENTRY)
};

// The table, the library opened and the table filled on the first call.
const SdlEntries& Sdl();
// Whether SDL is loaded in the process, without loading it: when it is not, no
// part of SDL can have been started.
bool Sdl_InProcess();

}  // namespace pal
