/*
 * Passes the text to the platform's message box, with null replaced by "".
 */
#include "core/message_box.h"

#include "pal/message_box.h"

void ShowMessageBox(const char* text) { pal::GetMessageBox().Show(text ? text : ""); }
