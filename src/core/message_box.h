// The message box of fatal internal errors ("INTERNAL ERROR: Adding too many
// variables", failures of the graphics start-up): a top-most box with the
// UTF-8 text under the game window's caption and only an OK button, through
// the platform's message box (standard error when there is no window).
#pragma once

// Returns when the box is closed. A null text shows an empty box.
void ShowMessageBox(const char* text);
