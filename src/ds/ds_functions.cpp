// Registrar of the data-structure built-ins: ds_set_precision, ds_exists,
// then each family's rows in the fixed order (stack, queue, list, map,
// priority, grid), 137 rows in all. Compiled code calls built-ins by index,
// so this order never changes.
#include "ds/ds_families.h"
#include "ds/ds_grid.h"
#include "ds/ds_store.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"

namespace {

// The full handlers of ds_grid_set and ds_grid_get as the grid family
// registered them (DS_SetGridHandlers puts them back).
struct GridHandlers {
  BuiltinHandler set = nullptr;
  BuiltinHandler get = nullptr;
};

GridHandlers& Saved() {
  static GridHandlers handlers;
  return handlers;
}

BuiltinHandler HandlerOf(const char* name) {
  const BuiltinFunction* record = BuiltinFunction_Record(BuiltinFunction_Find(name));
  return record != nullptr ? record->handler : nullptr;
}

}  // namespace

void DS_InitFunctions() {
  BuiltinFunction_Add("ds_set_precision", F_DsSetPrecision, 1);
  BuiltinFunction_Add("ds_exists", F_DsExists, 2);
  DS_AddStackRows();
  DS_AddQueueRows();
  DS_AddListRows();
  DS_AddMapRows();
  DS_AddPriorityRows();
  DS_AddGridRows();
  GridHandlers& saved = Saved();
  saved.set = HandlerOf("ds_grid_set");
  saved.get = HandlerOf("ds_grid_get");
}

void DS_SetGridHandlers(bool full) {
  const GridHandlers& saved = Saved();
  if (full) {
    if (saved.set != nullptr) BuiltinFunction_ReplaceHandler("ds_grid_set", saved.set);
    if (saved.get != nullptr) BuiltinFunction_ReplaceHandler("ds_grid_get", saved.get);
  } else {
    BuiltinFunction_ReplaceHandler("ds_grid_set", DS_GridSetFast);
    BuiltinFunction_ReplaceHandler("ds_grid_get", DS_GridGetFast);
  }
}
