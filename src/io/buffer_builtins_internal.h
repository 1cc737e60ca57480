// Shared by the buffer built-ins' files.
#pragma once

#include <cstdint>

#include "io/buffer_table.h"
#include "value/rvalue.h"

class CScriptObject;

namespace io {

// The buffer argument check of the buffer built-ins (args[n], messages count
// from 1): a ref must carry the buffer tag; other values are read as
// integers; an index outside the table raises the range message; with
// `illegal` set, an empty slot raises it with the index. Returns the buffer,
// null after any message (or for an empty slot without `illegal`);
// *index_out receives the index as read (-1 after a wrong tag).
IBuffer* BufferArgument(const RValue* args, int32_t n, const char* illegal, int32_t* index_out = nullptr);

// BufferArgument with a buffer reference to a live buffer read in line.
inline IBuffer* BufferArgumentInline(const RValue* args, int32_t n, const char* illegal) {
  const RValue* v = &args[n];
  if (RValue_GetKind(v) == VALUE_REF && RValue_RefTag(v) == kBufferRefTag) {
    if (IBuffer* b = Buffer_Get(RValue_RefIndex(v))) return b;
  }
  return BufferArgument(args, n, illegal);
}

}  // namespace io

// The asynchronous built-ins (buffer_async.cpp).
void F_BufferSaveAsync(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_BufferLoadAsync(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_BufferAsyncGroupBegin(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_BufferAsyncGroupEnd(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_BufferAsyncGroupOption(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
