// stand-in: see exception_stand_in.h.
#include "value/exception_stand_in.h"

#include <cstdio>

#include "core/memory_manager.h"

namespace vm {
ExceptionState g_exception_state;
}

void TryRecord_FreeChain(TryRecord* head) {
  while (head != nullptr) {
    TryRecord* next = head->next;
    MemoryManager::Free(head);
    head = next;
  }
}

ZZKZLException::ZZKZLException(const char* text) {
  RValue_SetUndefined(&value);
  std::snprintf(message, sizeof(message), "%s", text != nullptr ? text : "");
}

bool VM_InTryBlock() { return false; }

void JS_ThrowReferenceError(const char* message) {
  ExceptionState& s = vm::g_exception_state;
  ++s.reference_error_count;
  std::snprintf(s.last_reference_error, sizeof(s.last_reference_error), "%s",
                message != nullptr ? message : "");
  // An error object that no try block catches has no text form: dropped
  // without a report, and the throwing code goes on.
}

void Exception_ResetState() { vm::g_exception_state = ExceptionState{}; }
