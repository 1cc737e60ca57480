// The start-up step that joins the layers: every hook and interface through
// which a lower layer reaches up (the platform core's error reporter, file
// policy and relaunch shutdown, ...) is filled here by the layer that owns the
// service. StaticInit_Run runs it first, so the program, the tests and the
// benchmarks all see the same joined engine; filling is idempotent.
#pragma once

void Engine_InstallLayerHooks();
