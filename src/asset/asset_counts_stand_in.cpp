/*
 * Forwards to the tables' own counts of valid fonts and live timelines.
 */
#include "asset/asset_counts_stand_in.h"

#include "sprite/font_table.h"
#include "world/timeline.h"

int32_t Font_Count() { return Font_CountValid(); }
int32_t Timeline_Count() { return TimeLine_CountLive(); }
