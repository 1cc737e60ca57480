/*
 * Holds the write guard's three process-wide values and can put them back to what they are at
 * program start.
 */
#include "vm/rollback_write_guard.h"

#include <cstring>

bool Rollback_ManagedGame = false;
int32_t Rollback_ReadOnlyDepth = 0;
char Rollback_ReadOnlyReason[kRollbackReasonSize] = "No error";

void Rollback_GuardReset() {
  Rollback_ManagedGame = false;
  Rollback_ReadOnlyDepth = 0;
  std::strncpy(Rollback_ReadOnlyReason, "No error", kRollbackReasonSize - 1);
  Rollback_ReadOnlyReason[kRollbackReasonSize - 1] = '\0';
}
