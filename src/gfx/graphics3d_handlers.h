// The handlers of the gpu state, matrix, matrix-stack, lighting and flush
// built-ins, shared between their files and the registrar (matrix_functions.cpp).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

// A forward declaration is enough here because the handlers take this class only by pointer; a
// file that reaches into its members needs the full definition.
class CScriptObject;

// Stamps out one prototype per handler, so all share a single function type and can be held in one
// kind of function pointer. The semicolon comes from the line that uses it. A definition whose
// parameters differ still compiles, as a separate overload, and the declared one then fails at
// link time once something refers to it.
#define GRAPHICS3D_HANDLER(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)

// gpu_state_functions.cpp
GRAPHICS3D_HANDLER(F_GpuSetBlendEnable);
// A state left dirty in RenderStates() makes the next AllocVertsSlow flush and start a new batch,
// so alternating states between small draws costs a draw call each time.
GRAPHICS3D_HANDLER(F_GpuSetDepth);
GRAPHICS3D_HANDLER(F_GpuSetZTestEnable);
GRAPHICS3D_HANDLER(F_GpuSetZFunc);
GRAPHICS3D_HANDLER(F_GpuSetZWriteEnable);
GRAPHICS3D_HANDLER(F_GpuSetFog);
GRAPHICS3D_HANDLER(F_GpuSetCullMode);
GRAPHICS3D_HANDLER(F_GpuSetBlendMode);
GRAPHICS3D_HANDLER(F_GpuSetBlendModeExt);
GRAPHICS3D_HANDLER(F_GpuSetBlendModeExtSepAlpha);
GRAPHICS3D_HANDLER(F_GpuSetColourWriteEnable);
// DrawBuffer swaps in the plain pixel shaders only while alpha test and fog are both off and no
// user shader is current.
GRAPHICS3D_HANDLER(F_GpuSetAlphaTestEnable);
GRAPHICS3D_HANDLER(F_GpuSetAlphaTestRef);
GRAPHICS3D_HANDLER(F_GpuSetTexFilter);
// The Ext forms have the same C++ signature as the plain ones, so a difference in script arguments
// shows only in argc and args.
GRAPHICS3D_HANDLER(F_GpuSetTexFilterExt);
GRAPHICS3D_HANDLER(F_GpuSetTexRepeat);
GRAPHICS3D_HANDLER(F_GpuSetTexRepeatExt);
GRAPHICS3D_HANDLER(F_GpuSetTexMipFilter);
GRAPHICS3D_HANDLER(F_GpuSetTexMipFilterExt);
GRAPHICS3D_HANDLER(F_GpuSetTexMipBias);
GRAPHICS3D_HANDLER(F_GpuSetTexMipBiasExt);
GRAPHICS3D_HANDLER(F_GpuSetTexMinMip);
GRAPHICS3D_HANDLER(F_GpuSetTexMinMipExt);
GRAPHICS3D_HANDLER(F_GpuSetTexMaxMip);
GRAPHICS3D_HANDLER(F_GpuSetTexMaxMipExt);
GRAPHICS3D_HANDLER(F_GpuSetTexMaxAniso);
GRAPHICS3D_HANDLER(F_GpuSetTexMaxAnisoExt);
GRAPHICS3D_HANDLER(F_GpuSetTexMipEnable);
GRAPHICS3D_HANDLER(F_GpuSetTexMipEnableExt);
// Getters return void like the setters; the value goes back through result.
GRAPHICS3D_HANDLER(F_GpuGetBlendEnable);
GRAPHICS3D_HANDLER(F_GpuGetDepth);
GRAPHICS3D_HANDLER(F_GpuGetZTestEnable);
GRAPHICS3D_HANDLER(F_GpuGetZFunc);
GRAPHICS3D_HANDLER(F_GpuGetZWriteEnable);
GRAPHICS3D_HANDLER(F_GpuGetFog);
GRAPHICS3D_HANDLER(F_GpuGetCullMode);
GRAPHICS3D_HANDLER(F_GpuGetBlendMode);
GRAPHICS3D_HANDLER(F_GpuGetBlendModeExt);
GRAPHICS3D_HANDLER(F_GpuGetBlendModeExtSepAlpha);
GRAPHICS3D_HANDLER(F_GpuGetBlendModeSrc);
GRAPHICS3D_HANDLER(F_GpuGetBlendModeDest);
GRAPHICS3D_HANDLER(F_GpuGetBlendModeSrcAlpha);
GRAPHICS3D_HANDLER(F_GpuGetBlendModeDestAlpha);
GRAPHICS3D_HANDLER(F_GpuGetColourWriteEnable);
GRAPHICS3D_HANDLER(F_GpuGetAlphaTestEnable);
GRAPHICS3D_HANDLER(F_GpuGetAlphaTestRef);
GRAPHICS3D_HANDLER(F_GpuGetTexFilter);
GRAPHICS3D_HANDLER(F_GpuGetTexFilterExt);
GRAPHICS3D_HANDLER(F_GpuGetTexRepeat);
GRAPHICS3D_HANDLER(F_GpuGetTexRepeatExt);
GRAPHICS3D_HANDLER(F_GpuGetTexMipFilter);
GRAPHICS3D_HANDLER(F_GpuGetTexMipFilterExt);
GRAPHICS3D_HANDLER(F_GpuGetTexMipBias);
GRAPHICS3D_HANDLER(F_GpuGetTexMipBiasExt);
GRAPHICS3D_HANDLER(F_GpuGetTexMinMip);
GRAPHICS3D_HANDLER(F_GpuGetTexMinMipExt);
GRAPHICS3D_HANDLER(F_GpuGetTexMaxMip);
GRAPHICS3D_HANDLER(F_GpuGetTexMaxMipExt);
GRAPHICS3D_HANDLER(F_GpuGetTexMaxAniso);
GRAPHICS3D_HANDLER(F_GpuGetTexMaxAnisoExt);
GRAPHICS3D_HANDLER(F_GpuGetTexMipEnable);
GRAPHICS3D_HANDLER(F_GpuGetTexMipEnableExt);
GRAPHICS3D_HANDLER(F_GpuPushState);
GRAPHICS3D_HANDLER(F_GpuPopState);
GRAPHICS3D_HANDLER(F_GpuGetState);
GRAPHICS3D_HANDLER(F_GpuSetState);

// lighting.cpp
GRAPHICS3D_HANDLER(F_DrawLightDefineAmbient);
GRAPHICS3D_HANDLER(F_DrawLightDefineDirection);
GRAPHICS3D_HANDLER(F_DrawLightDefinePoint);
GRAPHICS3D_HANDLER(F_DrawLightEnable);
// With no user shader current, DrawLighting() picks vertex shader 3 over 2 for format 36 and usage
// mask 30; formats 16 and 24 ignore it.
GRAPHICS3D_HANDLER(F_DrawSetLighting);
GRAPHICS3D_HANDLER(F_DrawLightGetAmbient);
GRAPHICS3D_HANDLER(F_DrawLightGet);
GRAPHICS3D_HANDLER(F_DrawGetLighting);

#undef GRAPHICS3D_HANDLER
