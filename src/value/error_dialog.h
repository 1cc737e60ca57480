// The "Code Error" dialog: the display text built from an error text, the
// dialog record shared with the dialog procedure, and the procedure's
// commands (Abort, Ignore, Copy, Clear).
//
// The dialog itself is the platform layer's (pal/dialog.h): a window when the
// window system runs, standard error and Abort headless, scripted answers in
// tests. Error_Abort (error.h) decides whether it is shown at all ("-noerrors"
// and "-headless" show none).
#pragma once

#include <cstddef>
#include <cstdint>

// The dialog record: {text pointer, ignore-allowed byte}.
struct ErrorDialogRecord {
  char* text = nullptr;  // the display text (memory-manager block), or null
  uint8_t ignore_allowed = 0;
};
ErrorDialogRecord& ErrorDialog_Record();

// Shows the text; returns true when the user chose Abort. While the debugger
// link is connected the text goes to the debugger and the game waits there
// (false).
bool Error_ShowDialog(const char* text, bool ignore_allowed);
// The dialog with the record's current content; returns the dialog result
// (1 Abort, 0 Ignore).
int32_t Error_ShowDialogOnly();

// The display text of an error text (a new memory-manager text): a separator
// of 43 underscores between "\r\n" first; a tab becomes seven blanks; "\n" or
// "\r" ends a line with "\r\n", and a pair of them counts once.
char* ErrorDialog_BuildText(const char* text);

// Frees the record's text (tests, engine shutdown).
void ErrorDialog_Reset();
