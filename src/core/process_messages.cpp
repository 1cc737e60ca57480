/*
 * Forwards the call to the current message pump on the caller's thread.
 */
#include "core/process_messages.h"

#include "pal/message_pump.h"

void ProcessMessages() { pal::GetMessagePump().PumpPending(); }
