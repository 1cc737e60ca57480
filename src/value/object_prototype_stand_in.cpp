// stand-in: see object_prototype_stand_in.h.
#include "value/object_prototype_stand_in.h"

namespace {

// Keeps one shared pointer; the getter returns whatever the setter last stored, or null before
// that.
CScriptObject* s_objectPrototype = nullptr;

}  // namespace

CScriptObject* JS_ObjectPrototype() { return s_objectPrototype; }
void JS_SetObjectPrototype(CScriptObject* proto) { s_objectPrototype = proto; }
