// The root Object prototype that plain objects and property objects link to.
// stand-in: the built-in prototypes (the root Object prototype with its
// members) are not built yet; here it is whatever was set (null at start).
#pragma once

class CScriptObject;

CScriptObject* JS_ObjectPrototype();
void JS_SetObjectPrototype(CScriptObject* proto);
