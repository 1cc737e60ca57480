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

// The breakpoint conditions' evaluator (the interpreter's hook): the
// compiled expression the buffer holds, its result into *result.
void Debug_EvaluateCondition(RValue* result, IBuffer* expression);

// Every breakpoint entry free and its condition freed (start, disconnection).
void Debug_ClearBreakpoints();

// The struct and array addresses sent in replies (the only ones the
// commands read back); emptied at disconnection.
void Debug_ForgetSentObjects();
size_t Debug_SentObjectCount();

// Record writers for the higher layers' records (instances): typed fields,
// a value record (noting struct and array addresses), a string, the
// variables record of an object's own variables.
class CScriptObject;
void Debug_PutU32(IBuffer* reply, uint32_t v);
void Debug_PutS32(IBuffer* reply, int32_t v);
void Debug_PutF32(IBuffer* reply, float v);
void Debug_WriteValue(IBuffer* reply, const RValue* value);
void Debug_WriteVariables(IBuffer* reply, CScriptObject* object);

// Memory figures of the status reply.
void Debug_GetMemoryUse(uint64_t* in_use, uint64_t* pool_free);
