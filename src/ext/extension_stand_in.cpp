// stand-in: see extension_stand_in.h.
#include "ext/extension_stand_in.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "value/error.h"
#include "value/ref_string.h"

namespace {

// The package table (slots in order; null for an empty slot).
struct ExtensionState {
  // Held by pointer, so a package keeps its address when Extension_AddPackage makes the vector
  // grow.
  std::vector<std::unique_ptr<CExtensionPackage>> packages;
};
// Built on the first call, so use during static initialisation works as well.
ExtensionState& State() {
  static ExtensionState state;
  return state;
}

// The first match in slot order wins. ArgCountOf and CallDeclared both search through here, so the
// count reported for an id belongs to the function that is called.
const CExtensionFunction* FindDeclared(int32_t id) {
  for (const auto& package : State().packages) {
    if (!package) continue;
    if (const CExtensionFunction* f = package->FindFunctionById(id)) return f;
  }
  return nullptr;
}

}  // namespace

const CExtensionFunction* CExtensionPackage::FindFunction(const char* function_name) const {
  // Checked before the loops because comparing a std::string with a null pointer is undefined.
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

// Empty slots are included, so this is the bound for indices, not the number of usable packages.
int32_t Extension_PackageCount() { return static_cast<int32_t>(State().packages.size()); }

const CExtensionPackage* Extension_Package(int32_t index) {
  auto& packages = State().packages;
  // This also catches the -1 that Extension_Find returns for an unknown name.
  if (index < 0 || index >= static_cast<int32_t>(packages.size())) return nullptr;
  return packages[static_cast<size_t>(index)].get();
}

int32_t Extension_AddPackage(const CExtensionPackage* package) {
  auto& packages = State().packages;
  // The table owns a copy, so the caller may change or destroy its own package afterwards.
  packages.push_back(package != nullptr ? std::make_unique<CExtensionPackage>(*package) : nullptr);
  return static_cast<int32_t>(packages.size() - 1);
}

// Destroys the packages, so pointers from earlier lookups must not be used any more.
void Extension_ResetPackages() { State().packages.clear(); }

int32_t Extension_Find(const char* package_name) {
  if (package_name == nullptr) return -1;
  const auto& packages = State().packages;
  for (size_t i = 0; i < packages.size(); ++i) {
    if (packages[i] && packages[i]->name == package_name) return static_cast<int32_t>(i);
  }
  return -1;
}

void Extension_GetOptionValue(int32_t package_index, const char* option_name, RValue* out) {
  if (RValue_IsRefKind(out->kind)) RValue_Free(out);
  // Set before the lookups, so an unknown package, a null name or an unmatched option leaves
  // undefined.
  RValue_SetUndefined(out);
  const CExtensionPackage* package = Extension_Package(package_index);
  if (package == nullptr || option_name == nullptr) return;
  for (const CExtensionOption& option : package->options) {
    if (option.name != option_name) continue;
    switch (option.type) {
      case EXTENSION_OPTION_BOOL:
        // The stored text is compared as it is, without a decoding step, and only the exact "True"
        // gives true.
        RValue_SetBool(out, option.value == "True");
        break;
      case EXTENSION_OPTION_NUMBER:
        // Text that is no number reads as 0.
        RValue_SetReal(out, std::strtod(option.value.c_str(), nullptr));
        break;
      case EXTENSION_OPTION_STRING:
        RValue_InitString(out, option.value.c_str());
        break;
      default:
        break;
    }
    // The first option of that name settles the answer, even if its type is unknown and out stays
    // undefined.
    return;
  }
}

namespace {

bool CallDeclared(CScriptObject* self, CScriptObject* other, int32_t id, int32_t argc, RValue* args,
                  RValue* result) {
  const CExtensionFunction* f = FindDeclared(id);
  // A declared function without a routine is reported like an undeclared id: false, with the
  // result untouched.
  if (f == nullptr || f->routine == nullptr) return false;
  f->routine(result, self, other, argc, args);
  return true;
}

// Takes the first match whatever its id. A null name finds nothing, and on false the caller's id
// is left unchanged.
bool FindByName(const char* name, int32_t* id) {
  for (const auto& package : State().packages) {
    if (!package) continue;
    if (const CExtensionFunction* f = package->FindFunction(name)) {
      *id = f->functionId;
      return true;
    }
  }
  return false;
}

// The separate bool tells an unknown id from any stored count, negative ones included.
bool ArgCountOf(int32_t id, int32_t* count) {
  const CExtensionFunction* f = FindDeclared(id);
  if (f == nullptr) return false;
  *count = f->argCount;
  return true;
}

}  // namespace

void Extension_InstallCallHooks() {
  // Static storage keeps the address handed to the VM valid for the whole run. The initialisers
  // are positional and must follow the field order of ExtensionCallHooks.
  static constexpr ExtensionCallHooks kHooks{FindByName, ArgCountOf, CallDeclared};
  VM_SetExtensionCallHooks(&kHooks);
}

