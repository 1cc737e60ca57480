// The motion-grid and motion-planning built-ins (registered by the
// instance, motion, collision, room and game registrar,
// engine/game_functions.cpp).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

// Gives all the handlers one shared signature through a local macro, so that function pointers of
// a single type can refer to them alike. The script object is passed by pointer alone, which is
// why a forward declaration is enough.
class CScriptObject;

// Undefined again after the last declaration, so the name does not leak into files that include
// this header.
#define MOTION_BUILTIN(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
MOTION_BUILTIN(F_MpGridCreate);
MOTION_BUILTIN(F_MpGridDestroy);
MOTION_BUILTIN(F_MpGridClearAll);
MOTION_BUILTIN(F_MpGridClearCell);
MOTION_BUILTIN(F_MpGridClearRectangle);
MOTION_BUILTIN(F_MpGridAddCell);
MOTION_BUILTIN(F_MpGridGetCell);
MOTION_BUILTIN(F_MpGridAddRectangle);
MOTION_BUILTIN(F_MpGridAddInstances);
MOTION_BUILTIN(F_MpGridPath);
MOTION_BUILTIN(F_MpGridDraw);
MOTION_BUILTIN(F_MpGridToDsGrid);
MOTION_BUILTIN(F_MpLinearStep);
MOTION_BUILTIN(F_MpLinearPath);
MOTION_BUILTIN(F_MpLinearStepObject);
MOTION_BUILTIN(F_MpLinearPathObject);
MOTION_BUILTIN(F_MpPotentialSettings);
MOTION_BUILTIN(F_MpPotentialStep);
MOTION_BUILTIN(F_MpPotentialPath);
MOTION_BUILTIN(F_MpPotentialStepObject);
MOTION_BUILTIN(F_MpPotentialPathObject);
#undef MOTION_BUILTIN
