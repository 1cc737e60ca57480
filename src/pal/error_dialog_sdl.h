// The "Code Error" dialog of a windowed run: an SDL message box titled
// "Code Error" with the error text and the buttons Abort, Ignore (only when
// the client allows it), Copy and Clear. Copy and Clear do their work and the
// box comes back; Abort and Ignore end it. When no box can be shown the null
// dialog answers (standard error, Abort).
#pragma once

#include <memory>

#include "pal/dialog.h"

namespace pal {

std::unique_ptr<Dialog> ErrorDialog_CreateSdl();

}  // namespace pal
