// The value-type built-ins: is_* tests, typeof, instanceof, is_instanceof.
#include "builtins/type_functions.h"

#include <cmath>
#include <cstring>

#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/method.h"
#include "value/property.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "vm/calls.h"
#include "vm/script.h"
#include "world/instance.h"

namespace {

// Function ids of scripts start here; smaller ids name built-ins (or, for
// is_instanceof, code indices).
constexpr int32_t kScriptIdBase = 100000;
// Bit 24 of a constructor number: not a function index.
constexpr int32_t kNotAFunctionBit = 0x01000000;

// The tests on the whole kind word: any set upper bit is a mismatch.
void WholeKindIs(RValue* result, int32_t argc, const RValue* args, const char* name,
                 uint32_t kind) {
  // When the argument check fails the helper returns at once, so result keeps whatever the caller
  // put there.
  if (!Builtin_HasArgs(name, argc, args, 1)) return;
  // The raw kind word is compared here, while RValue_GetKind looks only at the low 24 bits. A real
  // whose kind word also has bit 24 set fails is_real but still passes is_numeric, which masks.
  RValue_SetBool(result, args[0].kind == kind);
}

// A struct value (kind 6 in the low 24 bits) holding an object, or null.
CScriptObject* HeldObject(const RValue* v) {
  // The masked kind is used, so an object value with upper bits set is accepted here although
  // is_struct, which compares the whole word, rejects it. The pointer may itself be null, and
  // callers test only the returned pointer.
  if (RValue_GetKind(v) != VALUE_OBJECT) return nullptr;
  return v->pObj;
}

// The class name instanceof gives a plain struct; never null.
const char* PlainStructClass(CScriptObject* obj) {
  // A prototype, once present, decides alone: if its class name is null there is no fallback to
  // the object's own name, and the next line answers "global" or "<unknown>".
  const char* name = obj->m_prototype != nullptr ? obj->m_prototype->m_className : obj->m_className;
  if (name == nullptr) return obj == GC_GlobalStruct() ? "global" : "<unknown>";
  // The prefix has to go before the marker test below, which looks only at the start of the name.
  // A prefixed "___struct___7" becomes "___struct___7" and then matches on its first 12 characters
  // (3 + 6 + 3).
  if (std::strncmp(name, kScriptNamePrefix, kScriptNamePrefixLength) == 0) {
    name += kScriptNamePrefixLength;
  }
  // Anonymous struct literals are all named after this marker.
  if (std::strncmp(name, "___struct___", 12) == 0) return "struct";
  // This points into the stored class name, possibly past its prefix, and is not a copy. It must
  // be used while that name is still alive.
  return name;
}

// A usable name: present and not empty.
const char* NameOrNull(const char* name) {
  // Empty names become null because strcmp would find two empty names equal, which would let a
  // nameless constructor match a nameless class.
  return (name != nullptr && name[0] != '\0') ? name : nullptr;
}

const char* ScriptName(const CScript* script) {
  return script != nullptr ? NameOrNull(script->m_name) : nullptr;
}

// The name is_instanceof compares against, or null (the test gives false).
const char* ConstructorName(const RValue* args) {
  // Reads the second argument without a check of its own; F_IsInstanceof has already asked for
  // two.
  const RValue* ctor = &args[1];
  if (RValue_GetKind(ctor) == VALUE_OBJECT) {
    CMethod* method = ctor->pObj != nullptr ? Method_From(ctor->pObj) : nullptr;
    if (method == nullptr) return nullptr;
    const CScript* script = method->m_script;
    // The sources are tried in a fixed order: the method's own script, then its compiled function,
    // then its built-in function. Each later lookup runs only while script is still null, so the
    // first hit wins.
    if (script == nullptr && method->m_compiled != nullptr) {
      script = Script_FindByFunction(reinterpret_cast<const void*>(method->m_compiled));
    }
    if (script == nullptr && method->m_builtin != nullptr) {
      script = Script_FindByFunction(reinterpret_cast<const void*>(method->m_builtin));
    }
    return ScriptName(script);
  }
  // Any constructor that is not an object value is read as a number, which the steps below sort
  // into ranges.
  const int32_t i = ZZGetInt32(args, 1);
  // Tested on the full number, since the mask below would turn -1 into index 16777215.
  if (i == -1) return nullptr;
  // Only the low 24 bits are the index; the flag bit is tested on the unmasked number further
  // down. For example, 0x01000005 gives index 5.
  const int32_t index = i & 0x00FFFFFF;
  // The built-in range comes before the flag test, so a number with bit 24 set still names a
  // built-in when its index is below the count. The flag rejects only the indices above that
  // range.
  if (index < BuiltinFunction_Count()) {
    const BuiltinFunction* record = BuiltinFunction_Record(index);
    return record != nullptr ? NameOrNull(record->name) : nullptr;
  }
  if ((i & kNotAFunctionBit) != 0) return nullptr;
  // Script ids are offset by the base, so 100003 asks for script 3. What lies between the built-in
  // count and 100000 falls through to the code index lookup.
  if (index >= kScriptIdBase) return ScriptName(Script_Get(index - kScriptIdBase));
  return ScriptName(Script_FindByCodeIndex(index));
}

bool Matches(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

double RValue_ToRealQuiet(const RValue* v) {
  ErrorState& state = Error_State();
  // The old flags are kept instead of assuming false, so a call made while errors are already
  // suppressed leaves them suppressed.
  const bool suppressed = state.suppressed;
  const bool pending = state.pending;
  state.suppressed = true;
  // The value is passed as a one-element argument list, hence index 0.
  const double d = ZZGetReal(v, 0);
  state.suppressed = suppressed;
  // Putting the old flag back drops an error noted during the conversion but keeps one that was
  // pending before the call.
  state.pending = pending;
  return d;
}

void F_IsReal(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  WholeKindIs(result, argc, args, "is_real", VALUE_REAL);
}

// Bools and refs count as numeric. Strings do not, even when their text is a number, because only
// the kind is looked at.
void F_IsNumeric(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("is_numeric", argc, args, 1)) return;
  const uint32_t kind = RValue_GetKind(&args[0]);
  RValue_SetBool(result, kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 ||
                             kind == VALUE_BOOL || kind == VALUE_REF);
}

void F_IsBool(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  WholeKindIs(result, argc, args, "is_bool", VALUE_BOOL);
}

void F_IsArray(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  WholeKindIs(result, argc, args, "is_array", VALUE_ARRAY);
}

void F_IsString(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  WholeKindIs(result, argc, args, "is_string", VALUE_STRING);
}

void F_IsPtr(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  WholeKindIs(result, argc, args, "is_ptr", VALUE_PTR);
}

// Unset is a kind of its own and gives false here.
void F_IsUndefined(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  WholeKindIs(result, argc, args, "is_undefined", VALUE_UNDEFINED);
}

void F_IsInt32(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  WholeKindIs(result, argc, args, "is_int32", VALUE_INT32);
}

void F_IsInt64(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  WholeKindIs(result, argc, args, "is_int64", VALUE_INT64);
}

void F_IsStruct(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("is_struct", argc, args, 1)) return;
  const RValue& v = args[0];
  // The order matters: pObj is read only for an object kind, and m_objectKind only when pObj is
  // not null. Since instances alone are excluded, method, accessor and weakref objects also count
  // as structs.
  RValue_SetBool(result, v.kind == VALUE_OBJECT && v.pObj != nullptr &&
                             v.pObj->m_objectKind != OBJECT_KIND_INSTANCE);
}

void F_IsMethod(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("is_method", argc, args, 1)) return;
  // JS_IsCallable is asked only about struct values (it reports other kinds).
  RValue_SetBool(result, args[0].kind == VALUE_OBJECT && JS_IsCallable(&args[0]));
}

void F_IsCallable(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("is_callable", argc, args, 1)) return;
  RValue_SetBool(result, VM_IsCallable(&args[0]));
}

void F_IsHandle(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("is_handle", argc, args, 1)) return;
  RValue_SetBool(result, RValue_GetKind(&args[0]) == VALUE_REF);
}

void F_IsNaN(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("is_nan", argc, args, 1)) return;
  const RValue* v = &args[0];
  bool nan = false;
  switch (v->kind) {
    case VALUE_STRING: {
      const char* text = v->pRefString != nullptr ? RefString_Text(v->pRefString) : nullptr;
      double parsed = 0.0;
      // The null test comes first so the parser is never handed a null text. Only the parser's
      // success counts; the parsed number is dropped.
      nan = text == nullptr || !String_ParseNumber(text, &parsed);
      break;
    }
    case VALUE_ARRAY:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
      nan = true;
      break;
    default:
      // A value that cannot be converted comes back as 0 and so counts as not NaN, without raising
      // an error.
      nan = std::isnan(RValue_ToRealQuiet(v));
      break;
  }
  RValue_SetBool(result, nan);
}

void F_IsInfinity(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("is_infinity", argc, args, 1)) return;
  // Unlike is_nan, there are no special cases by kind: strings, arrays and structs take the quiet
  // conversion as well, and a failed one gives 0 and therefore false.
  RValue_SetBool(result, std::isinf(RValue_ToRealQuiet(&args[0])));
}

void F_Typeof(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("typeof", argc, args, 1)) return;
  if (args[0].kind == VALUE_UNSET) {
    Error_Raise("typeof : argument is unset");
    return;
  }
  // RValue_KindName reads a struct's object only when there is one.
  RValue_SetString(result, RValue_KindName(&args[0]));
}

void F_Instanceof(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc != 1 || args == nullptr) {
    Error_Raise("too many arguments to instanceof");
    return;
  }
  CScriptObject* obj = HeldObject(&args[0]);
  // A value without an object leaves the result untouched, as does an object kind that the switch
  // does not list.
  if (obj == nullptr) return;
  const char* name = nullptr;
  switch (obj->m_objectKind) {
    // PlainStructClass never gives null and the other cases assign literals, so name is set
    // whenever the switch is left by a break.
    case OBJECT_KIND_STRUCT: name = PlainStructClass(obj); break;
    case OBJECT_KIND_INSTANCE: name = "instance"; break;
    case OBJECT_KIND_ACCESSOR: name = "accessor"; break;
    case OBJECT_KIND_METHOD: name = "function"; break;
    case OBJECT_KIND_WEAKREF: name = "weakref"; break;
    default: return;
  }
  RValue_SetString(result, name);
}

void F_IsInstanceof(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("is_instanceof", argc, args, 2)) return;
  // Written before the lookups so that the early returns below, for a nameless constructor or a
  // value without an object, already have their answer.
  RValue_SetBool(result, false);
  const char* name = ConstructorName(args);
  if (name == nullptr) return;
  CScriptObject* obj = HeldObject(&args[0]);
  if (obj == nullptr) return;
  bool found = false;
  switch (obj->m_objectKind) {
    case OBJECT_KIND_STRUCT:
      // The object's own class name is not compared, only its prototypes'.
      for (CScriptObject* proto = obj->m_prototype; proto != nullptr && !found;
           proto = proto->m_prototype) {
        // Both names are compared as stored. The script name prefix that instanceof strips is not
        // removed on either side.
        found = proto->m_className != nullptr && Matches(proto->m_className, name);
      }
      break;
    case OBJECT_KIND_INSTANCE: {
      // The cast relies on the case label: only objects marked as instances reach it. Just the
      // instance's own object definition is compared.
      const CObjectDef* def = static_cast<const CInstance*>(obj)->m_pObject;
      found = def != nullptr && def->m_pName != nullptr && Matches(def->m_pName, name);
      break;
    }
    // These three literals are the names F_Instanceof returns for the same kinds, so a change
    // there has to be made here too.
    case OBJECT_KIND_ACCESSOR: found = Matches(name, "accessor"); break;
    case OBJECT_KIND_METHOD: found = Matches(name, "function"); break;
    case OBJECT_KIND_WEAKREF: found = Matches(name, "weakref"); break;
    default: break;
  }
  RValue_SetBool(result, found);
}
