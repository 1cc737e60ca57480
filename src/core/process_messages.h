// The main thread's message pump, called wherever the engine must keep the
// window responsive while it is busy: every 4,096th branch of the
// interpreter, the error dialog, the precise wait of Timing_Sleep and the
// supervising engine's relaunch loop.
#pragma once

// Pumps the main thread's pending window messages once. The installed window
// system translates them into the engine's own handling (a quit message
// included); headless runs pump nothing.
void ProcessMessages();
