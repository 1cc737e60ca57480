#include "engine/static_init.h"

#include "core/event_trace.h"
#include "core/random.h"
#include "core/timing.h"
#include "engine/layer_hooks.h"
#include "value/gc.h"
#include "value/object_table.h"
#include "vm/code.h"
#include "vm/variable_names.h"

namespace {

constinit bool s_hasRun = false;

}  // namespace

void StaticInit_Run() {
  // The layers joined.
  Engine_InstallLayerHooks();
  // Platform core.
  Random_Reset();
  Timing_SetTargetFPS(0.0);
  EventTrace_Init();
  // Script values: the object table and the generation records.
  GC_InitStatic();
  // Bytecode interpreter.
  Variable_InitStartTables();
  Code_InitPreparedCache();
  s_hasRun = true;
}

void StaticInit_Shutdown() {
  Code_ResetState();
  Variable_FreeTables();
  GC_ResetState();
  ObjectTable_Reset();
  EventTrace_Shutdown();
  s_hasRun = false;
}

bool StaticInit_HasRun() { return s_hasRun; }
