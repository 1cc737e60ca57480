// The audio emitter table as the debug commands count it.
//
// stand-in: the audio front end has no emitter table yet; it reports empty.
#pragma once

#include <cstdint>

#include "core/table_counts.h"

ResourceTableCounts AudioEmitter_TableCounts();
