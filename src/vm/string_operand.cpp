/*
 * Reads a string operand as a double and gives up the string reference, whether or not the text
 * parses.
 */
#include "vm/string_operand.h"

#include "value/convert.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "vm/vm_error.h"

void VM_StringOperandToNumber(RefString** operand, double* number, VMExecContext* ctx) {
  RefString* record = *operand;
  const char* text = RefString_Text(record);
  double d = 0.0;
  const bool parsed = String_ParseNumber(text, &d);
  if (!parsed) {
    // The reference is released whatever the reporter does next.
    struct Release {
      RefString** slot;
      ~Release() {
        if (*slot != nullptr) RefString_Release(*slot);
        *slot = nullptr;
      }
    } release{operand};
    // The text comes from the record, so the guard declared above releases the reference only
    // after both reports, even when one leaves by an exception.
    Error_Raise("unable to convert string \"%s\" to float", text);
    VM_Error(ctx, "unable to convert string \"%s\" to float", text);
    *number = 0.0;
    return;
  }
  *number = d;
  if (record != nullptr) RefString_Release(record);
  *operand = nullptr;
}
