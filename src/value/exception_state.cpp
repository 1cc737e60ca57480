// The pending-exception state, try-record chains and the native exception.
#include <cstdio>
#include <cstring>

#include "core/memory_manager.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/value_links.h"

namespace vm {
ExceptionState g_exception_state;
}

void TryRecord_FreeChain(TryRecord* head) {
  while (head != nullptr) {
    // Read before the free, because the link lies inside the record being released.
    TryRecord* next = head->next;
    MemoryManager::Free(head);
    head = next;
  }
}

bool Exception_IsExceptionStruct(const RValue* value) {
  return value != nullptr && RValue_GetKind(value) == VALUE_OBJECT && value->pObj != nullptr &&
         value->pObj->m_className != nullptr &&
         std::strcmp(value->pObj->m_className, "ZZKZLException") == 0;
}

ZZKZLException::ZZKZLException(const RValue& thrown) : value(thrown) {
  const char* text = "";
  if (Exception_IsExceptionStruct(&thrown)) {
    // A negative id means the name is not known; the text then stays empty, as it does when the
    // struct lacks the member.
    const int32_t id = Value_FindByName("message");
    const RValue* member = id >= 0 ? thrown.pObj->FindSlot(id) : nullptr;
    if (member != nullptr) text = RValue_GetStringOrEmpty(member);
  } else if (RValue_GetKind(thrown) == VALUE_STRING) {
    text = RValue_GetStringOrEmpty(&thrown);
  }
  // Copying the text means what() does not depend on the script string staying alive, and the "%s"
  // keeps percent signs in it literal.
  std::snprintf(message_, sizeof(message_), "%s", text);
}

void Exception_ResetState() {
  ExceptionState& s = vm::g_exception_state;
  // Both values are released before the assignment below, which would otherwise overwrite their
  // pointers and lose the references.
  if (RValue_IsRefKind(s.pending_value.kind)) RValue_Free(&s.pending_value);
  if (RValue_IsRefKind(s.unhandled_handler.kind)) RValue_Free(&s.unhandled_handler);
  s = ExceptionState{};
}
