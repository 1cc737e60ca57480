/*
 * Reports the emitter table's counts as a value-initialized ResourceTableCounts.
 */
#include "audio/audio_emitter_table_stand_in.h"

ResourceTableCounts AudioEmitter_TableCounts() { return {}; }
