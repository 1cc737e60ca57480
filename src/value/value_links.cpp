/*
 * Holds the few links from upper layers in one record, with plain setters and getters around it.
 * The two name lookups answer -1 for a null name or an unset resolver, so a resolver called from
 * here does not have to handle null.
 */
#include "value/value_links.h"

namespace {

struct ValueLinks {
  bool gameRunning = false;
  VariableNameResolver slotIdFromName = nullptr;
  VariableNameResolver findByName = nullptr;
  CScriptObject* globalObject = nullptr;
};

ValueLinks s_links;

}  // namespace

bool Value_GameRunning() { return s_links.gameRunning; }
void Value_SetGameRunning(bool running) { s_links.gameRunning = running; }

void Value_SetNameResolvers(VariableNameResolver slotIdFromName, VariableNameResolver findByName) {
  s_links.slotIdFromName = slotIdFromName;
  s_links.findByName = findByName;
}

int32_t Value_SlotIdFromName(const char* name) {
  if (name == nullptr || s_links.slotIdFromName == nullptr) return -1;
  return s_links.slotIdFromName(name);
}

int32_t Value_FindByName(const char* name) {
  if (name == nullptr || s_links.findByName == nullptr) return -1;
  return s_links.findByName(name);
}

CScriptObject* Value_GlobalObject() { return s_links.globalObject; }
void Value_SetGlobalObject(CScriptObject* obj) { s_links.globalObject = obj; }

// Only forgets the global object; freeing it is left to its owner. Resolvers must be set again
// afterwards.
void Value_ResetLinks() { s_links = ValueLinks{}; }
