// The JSON, CSV and zip built-ins of the file family (their rows sit in the
// family's registrar).
#pragma once

#include <cstdint>

class CScriptObject;
struct RValue;

#define IO_BUILTIN(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)

IO_BUILTIN(F_JsonEncode);
IO_BUILTIN(F_JsonDecode);
IO_BUILTIN(F_JsonStringify);
IO_BUILTIN(F_JsonParse);
IO_BUILTIN(F_LoadCsv);
IO_BUILTIN(F_ZipUnzip);
IO_BUILTIN(F_ZipUnzipAsync);
IO_BUILTIN(F_ZipCreate);
IO_BUILTIN(F_ZipAddFile);
IO_BUILTIN(F_ZipSave);

#undef IO_BUILTIN
