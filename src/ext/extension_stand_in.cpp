// stand-in: see extension_stand_in.h.
#include "ext/extension_stand_in.h"

#include <memory>

#include "value/error.h"

namespace {

// The package table (slots in order; null for an empty slot).
struct ExtensionState {
  std::vector<std::unique_ptr<CExtensionPackage>> packages;
};
ExtensionState& State() {
  static ExtensionState state;
  return state;
}

const CExtensionFunction* FindDeclared(int32_t id) {
  for (const auto& package : State().packages) {
    if (!package) continue;
    if (const CExtensionFunction* f = package->FindFunctionById(id)) return f;
  }
  return nullptr;
}

}  // namespace

const CExtensionFunction* CExtensionPackage::FindFunction(const char* function_name) const {
  if (function_name == nullptr) return nullptr;
  for (const CExtensionFile& file : files) {
    for (const CExtensionFunction& f : file.functions) {
      if (f.name == function_name) return &f;
    }
  }
  return nullptr;
}

const CExtensionFunction* CExtensionPackage::FindFunctionById(int32_t id) const {
  for (const CExtensionFile& file : files) {
    for (const CExtensionFunction& f : file.functions) {
      if (f.functionId == id) return &f;
    }
  }
  return nullptr;
}

int32_t Extension_PackageCount() { return static_cast<int32_t>(State().packages.size()); }

const CExtensionPackage* Extension_Package(int32_t index) {
  auto& packages = State().packages;
  if (index < 0 || index >= static_cast<int32_t>(packages.size())) return nullptr;
  return packages[static_cast<size_t>(index)].get();
}

int32_t Extension_AddPackage(const CExtensionPackage* package) {
  auto& packages = State().packages;
  packages.push_back(package != nullptr ? std::make_unique<CExtensionPackage>(*package) : nullptr);
  return static_cast<int32_t>(packages.size() - 1);
}

void Extension_ResetPackages() { State().packages.clear(); }

bool Extension_Call(CScriptObject* self, CScriptObject* other, int32_t id, int32_t argc,
                    RValue* args, RValue* result) {
  const CExtensionFunction* f = FindDeclared(id);
  if (f == nullptr || f->routine == nullptr) return false;
  f->routine(result, self, other, argc, args);
  return true;
}

void DLL_Call(CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t dll_index,
              int32_t /*argc*/, RValue* /*args*/, RValue* /*result*/) {
  Error_Raise("DLL_Call: no defined function %d", dll_index);
}
