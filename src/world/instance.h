// The instance type of the world (the room lists link instances through
// their m_pNext / m_pPrev fields).
#pragma once

#include "world/instance_stand_in.h"
