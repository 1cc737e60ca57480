// The debugger's commands: every packet the development environment sends
// on the debug connection, its reading (every field checked against the
// packet) and its reply, the breakpoint command and the evaluation of watch
// expressions and breakpoint conditions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "value/rvalue.h"

class IBuffer;
class zzSocket;

// Handles one request packet (delivered whole by the server). Replies go
// whole through the client's send queue. A packet shorter than its header
// or than the fields a command reads ends that command.
void ProcessDebugPacket(zzSocket* client, IBuffer* reply, const uint8_t* packet, size_t size);
// Whether this thread is inside ProcessDebugPacket (a watch it runs may open
// a dialog).
bool Debug_ServingPacket();

// The breakpoint conditions' evaluator (the interpreter's hook): the
// compiled expression the buffer holds, its result into *result.
void Debug_EvaluateCondition(RValue* result, IBuffer* expression);

// Every breakpoint entry free and its condition freed (start, disconnection).
void Debug_ClearBreakpoints();

// The struct and array addresses sent in replies (the only ones the
// commands read back); emptied at disconnection.
void Debug_ForgetSentObjects();
size_t Debug_SentObjectCount();
// The reply size past which further entries are answered as not found
// (kDebuggerQueueCap; tests set a small one, 0 restores it).
void Debug_SetReplyBound(size_t bytes);

// Record writers for the higher layers' records (instances): typed fields,
// a value record (noting struct and array addresses), a string, the
// variables record of an object's own variables.
class CScriptObject;
class CCode;
void Debug_PutU32(IBuffer* reply, uint32_t v);
void Debug_PutS32(IBuffer* reply, int32_t v);
void Debug_PutF32(IBuffer* reply, float v);
void Debug_PutU64(IBuffer* reply, uint64_t v);
// A string: u32 length with the zero, the text and its zero ("<null>" for
// null).
void Debug_PutString(IBuffer* reply, const char* text);
// Writes v over the u32 at byte `at` (a count known only at the end).
void Debug_Patch(IBuffer* reply, size_t at, uint32_t v);
void Debug_WriteValue(IBuffer* reply, const RValue* value);
void Debug_WriteVariables(IBuffer* reply, CScriptObject* object);

// Memory figures of the status reply.
void Debug_GetMemoryUse(uint64_t* in_use, uint64_t* pool_free);

// ---- The game data packet (command 2) --------------------------------------

// Writes the packet into the reply and sends it.
void Debug_SendGameData(zzSocket* client, IBuffer* reply);
// The address of a code object's first instruction word (0 without
// bytecode).
uint64_t Debug_BytecodeAddress(const CCode* code);
// 100000 + the named variables sent in the last game data packet (0 before
// the first): variables with lower ids go by id, others by name.
int32_t Debug_VariableIdBound();
void Debug_ResetGameData();
// The name of the n-th instance creation code of the room-code section from
// the debug-information file's instance table; null when it has none.
const char* Debug_InstanceCodeName(uint32_t n);
