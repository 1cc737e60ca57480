/*
 * Answers every count request with 0; no table is kept here.
 */
#include "engine/time_source_table_stand_in.h"

int32_t TimeSource_DebugCount() { return 0; }
