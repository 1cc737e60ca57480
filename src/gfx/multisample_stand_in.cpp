// stand-in: see multisample_stand_in.h.
#include "gfx/multisample_stand_in.h"

int32_t MultisampleMask = 0;
