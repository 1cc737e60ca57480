// The pre-graphics libraries of the start-up settings file: a '|'-separated
// list of native library names, of which the first that exists is loaded and
// its export "PreGraphicsInitialisation" called with the argument text.
//
// stand-in: native extension libraries are not loaded yet (no dlopen of the
// found file, no call of its export). The list is searched as the extension
// subsystem will search it (save-area path, then bundle path, per name), a
// miss is reported with the extension subsystem's message, and every call is
// recorded so the start-up can be checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PreGraphicsInitCall {
  std::string files;
  std::string section;
  std::string argument;
  std::string found;  // the path of the first library that exists, "" when none
};

// Tries the listed libraries in turn; true when one exists. None existing:
// "Failed to initialized extension, tried files: %s.\n" on the debug console.
bool Extension_PreGraphicsInit(const char* files, const char* section, const char* argument);

// The calls made since the reset, in order.
const std::vector<PreGraphicsInitCall>& Extension_PreGraphicsInitCalls();
void Extension_ResetPreGraphicsInit();
