// The ini_* built-ins over one current IniFile.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "ds/ds_store.h"  // DS_TextMayHaveRunCode
#include "io/file_builtins.h"
#include "io/ini_file.h"
#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

namespace {

std::unique_ptr<IniFile> g_current;

// Serialises the current INI (written when changed) and drops it; the text.
std::string CloseCurrent() {
  if (!g_current) return std::string();
  bool written = true;
  std::string text = g_current->Serialise(&written);
  if (!written) DebugOutputConsole.Output("Error writing INI file %s\n", g_current->FileName().c_str());
  g_current.reset();
  return text;
}

IniFile* ForReading() {
  if (!g_current) Error_Raise("Trying to read from undefined INI file");
  return g_current.get();
}

IniFile* ForChange() {
  if (!g_current) Error_Raise("Trying to change undefined INI file");
  return g_current.get();
}

// Whether a built-in goes on after reading its text arguments [0, n) once it
// found the current INI: the toString of a struct (or of one inside an array)
// is script code, which may have thrown to a handler outside (the built-in
// ends), or closed the INI (the built-in then looks the current INI up again).
bool TextsLetGoOn(const RValue* args, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (DS_TextMayHaveRunCode(&args[i])) return !Exception_HandlerFound();
  }
  return true;
}

void WriteOrReport(const char* section, const char* key, const char* value) {
  if (!g_current) {
    Error_Raise("Trying to write to undefined INI file");
    return;
  }
  if (!g_current->WriteValue(section, key, value)) {
    DebugOutputConsole.Output("Error writing INI key %s in section %s\n", key != nullptr ? key : "",
                              section != nullptr ? section : "");
  }
}

}  // namespace

void Ini_ResetCurrent() { g_current.reset(); }

void F_IniOpenFromString(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  // The text before the current INI is closed: its toString may open an INI
  // of its own (closed in turn here) or throw (nothing changes).
  const char* text = ZZGetString(args, 0);
  if (!TextsLetGoOn(args, 1)) return;
  CloseCurrent();
  g_current = std::make_unique<IniFile>();
  if (text != nullptr) g_current->LoadText(text, std::strlen(text));
}

void F_IniOpen(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const char* name = ZZGetString(args, 0);
  if (name == nullptr || *name == '\0') return;
  CloseCurrent();
  g_current = std::make_unique<IniFile>();
  g_current->Load(name);
}

void F_IniClose(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  const std::string text = CloseCurrent();
  RValue_SetString(result, text.c_str());
}

void F_IniReadString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  if (ForReading() == nullptr) return;
  const char* section = ZZGetString(args, 0);
  const char* key = ZZGetString(args, 1);
  if (!TextsLetGoOn(args, 2)) return;
  IniFile* ini = ForReading();
  if (ini == nullptr) return;
  if (const IniKey* k = ini->FindKey(section, key)) {
    RValue_SetString(result, k->value.c_str());
    return;
  }
  char* text = RValue_ToNewText(&args[2]);
  RValue_SetString(result, text);
  MemoryManager::Free(text);
}

void F_IniReadReal(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  if (ForReading() == nullptr) return;
  const char* section = ZZGetString(args, 0);
  const char* key = ZZGetString(args, 1);
  if (!TextsLetGoOn(args, 2)) return;
  IniFile* ini = ForReading();
  if (ini == nullptr) return;
  if (const IniKey* k = ini->FindKey(section, key)) {
    RValue_SetReal(result, std::atof(k->value.c_str()));
    return;
  }
  RValue_SetReal(result, ZZGetReal(args, 2));
}

void F_IniWriteString(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const char* section = ZZGetString(args, 0);
  const char* key = ZZGetString(args, 1);
  const char* value = ZZGetString(args, 2);
  if (TextsLetGoOn(args, 3)) WriteOrReport(section, key, value);
}

void F_IniWriteReal(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  // Six decimals of any double: at most 309 digits before the point, the
  // sign, the point and the decimals (a 256-byte text cut large numbers).
  char text[328];
  std::snprintf(text, sizeof text, "%f", ZZGetReal(args, 2));
  const char* section = ZZGetString(args, 0);
  const char* key = ZZGetString(args, 1);
  // The number too: its valueOf may have thrown to a handler outside.
  if (TextsLetGoOn(args, 3)) WriteOrReport(section, key, text);
}

void F_IniKeyExists(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  if (ForReading() == nullptr) return;
  const char* section = ZZGetString(args, 0);
  const char* key = ZZGetString(args, 1);
  if (!TextsLetGoOn(args, 2)) return;
  IniFile* ini = ForReading();
  if (ini == nullptr) return;
  RValue_SetReal(result, ini->FindKey(section, key) != nullptr ? 1 : 0);
}

void F_IniSectionExists(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  if (ForReading() == nullptr) return;
  const char* section = ZZGetString(args, 0);
  if (!TextsLetGoOn(args, 1)) return;
  IniFile* ini = ForReading();
  if (ini == nullptr) return;
  RValue_SetReal(result, ini->FindSection(section) != nullptr ? 1 : 0);
}

void F_IniKeyDelete(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  if (ForChange() == nullptr) return;
  const char* section = ZZGetString(args, 0);
  const char* key = ZZGetString(args, 1);
  if (!TextsLetGoOn(args, 2)) return;
  if (IniFile* ini = ForChange()) ini->DeleteKey(section, key);
}

void F_IniSectionDelete(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  if (ForChange() == nullptr) return;
  const char* section = ZZGetString(args, 0);
  if (!TextsLetGoOn(args, 1)) return;
  if (IniFile* ini = ForChange()) ini->DeleteSection(section);
}
