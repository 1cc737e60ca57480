// A string operand of an arithmetic instruction read as a number.
#pragma once

struct RefString;
struct VMExecContext;

// Replaces the string operand in *operand by its number in *number, releasing
// the string reference; a text that does not parse raises "unable to convert
// string \"%s\" to float" and then the interpreter's fatal error.
void VM_StringOperandToNumber(RefString** operand, double* number, VMExecContext* ctx);
