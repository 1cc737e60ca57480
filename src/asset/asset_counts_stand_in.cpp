#include "asset/asset_counts_stand_in.h"

int32_t Font_Count() { return 0; }
int32_t Timeline_Count() { return 0; }
