// The base of a small running world for fuzz targets (free of the test
// framework): the main thread, runtime errors and console text dropped,
// fresh variable tables and two managed objects, "obj_a" and "obj_b", with
// the internal object after them.
#pragma once

#include <cstdint>

#include "core/console.h"
#include "core/thread.h"
#include "value/value_hooks.h"
#include "vm/variable_names.h"
#include "world/object_def.h"

namespace quiet_world {

inline void IgnoreError(const char*) {}
inline void IgnoreText(const char*) {}

inline void Start() {
  Thread_InitMainThread();
  ValueHooks hooks{};
  hooks.report_runtime_error = IgnoreError;
  Value_InstallHooks(&hooks);
  Console_SetOutputCallback(IgnoreText);
  Variable_FreeTables();
  Variable_InitTables(0, 8);
  for (int32_t i = 0; i < 2; ++i) Object_Create(i, i == 0 ? "obj_a" : "obj_b")->SetManaged(true);
  Object_AddInternal();
}

}  // namespace quiet_world
