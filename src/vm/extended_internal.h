// The element-access extended instructions (extended_array.cpp), run by
// DoBreak (not an interface).
#pragma once

#include <cstdint>

struct VMExecContext;

namespace vm {

// pushaf: [index, array or ptr] -> [element]
uint8_t* Ext_PushAF(uint8_t* sp, VMExecContext* ctx);
// popaf: [index, ptr, value] -> []
uint8_t* Ext_PopAF(uint8_t* sp, VMExecContext* ctx);
// pushac: [index, array or ptr] -> [ptr to the element, made an array]
uint8_t* Ext_PushAC(uint8_t* sp, VMExecContext* ctx);

}  // namespace vm
