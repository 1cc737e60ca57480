// The debug-view rows of the drawing registrar (ref_create, the dbg_*
// built-ins): their handlers build the overlay's views, so the overlay
// folder defines them (overlay/debug_view_builtins.cpp).
#pragma once

#include <span>
#include <vector>

#include "value/builtin_stand_in_rows.h"

std::span<const BuiltinStandInRow> DebugViewFunctions_Rows();
void DebugViewFunctions_AppendRows(std::vector<BuiltinStandInRow>& out);
