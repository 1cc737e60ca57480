// Class prototypes and a code object's static struct.
//
// stand-in: the code execution entry (Code_Execute) and the global object
// container are not built yet. Prototype_Create makes the empty class
// prototype without entering it in the container, so nothing keeps it alive
// for the collector but its holder.
#pragma once

class CCode;
class CScriptObject;

// A new class prototype: default slot count, flag 0x01, class name
// "[[Method]]", the standard get-own-property hook and the Object prototype.
CScriptObject* Prototype_Create();
// The code object's static struct, created on first request.
CScriptObject* CCode_GetStaticStruct(CCode* code);
