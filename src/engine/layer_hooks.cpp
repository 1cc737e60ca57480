#include "engine/layer_hooks.h"

#include "core/error_hook.h"
#include "core/process_relaunch.h"
#include "ds/ds_store.h"
#include "io/load_save.h"
#include "value/error.h"
#include "value/gc.h"

namespace {

// The supervisor of a relaunch shuts its own game down before the child runs:
// the collector's globals, every data structure, a full collection and the
// generations.
void ShutdownGameForRelaunch() {
  // stand-in: the audio engine, the graphics device and the buffers are
  // shut down here too once they exist.
  GC_ReleaseGlobals();
  DS_DestroyAll();
  GC_CollectAll();
  GC_ResetGenerations();
}

}  // namespace

void Engine_InstallLayerHooks() {
  // The platform core.
  CoreError_SetReporter(Error_RaiseV);
  LoadSave_InstallFilePolicy();
  Process_SetGameShutdown(ShutdownGameForRelaunch);
}
