/*
 * Supplies the operating system and browser variables through small getters that work out their
 * value at each read, so a resized window shows up at the next access. Platform_InitVariables ties
 * each name to its getter, and nothing is cached here.
 */
#include "ext/platform_variables.h"

#include "gfx/game_window.h"
#include "interaction/platform_services.h"
#include "vm/builtin_variables.h"

namespace {

bool GetOsType(CInstance*, int32_t, RValue* result) {
  RValue_SetReal(result, 0.0);
  return true;
}
// Shared by os_device and os_browser; giving one of them a real value needs a getter of its own.
bool GetMinusOne(CInstance*, int32_t, RValue* result) {
  RValue_SetReal(result, -1.0);
  return true;
}
bool GetOsVersion(CInstance*, int32_t, RValue* result) {
  RValue_SetReal(result, Platform_GetOSVersion());
  return true;
}
bool GetBrowserWidth(CInstance*, int32_t, RValue* result) {
  RValue_SetReal(result, static_cast<double>(GR_Window_GetWidth()));
  return true;
}
bool GetBrowserHeight(CInstance*, int32_t, RValue* result) {
  RValue_SetReal(result, static_cast<double>(GR_Window_GetHeight()));
  return true;
}

}  // namespace

void Platform_InitVariables() {
  Variable_BuiltIn_Add("os_type", GetOsType, nullptr);
  Variable_BuiltIn_Add("os_device", GetMinusOne, nullptr);
  Variable_BuiltIn_Add("os_version", GetOsVersion, nullptr);
  Variable_BuiltIn_Add("os_browser", GetMinusOne, nullptr);
  Variable_BuiltIn_Add("browser_width", GetBrowserWidth, nullptr);
  Variable_BuiltIn_Add("browser_height", GetBrowserHeight, nullptr);
}
