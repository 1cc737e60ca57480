/*
 * Resolves a script argument to a sequence: a struct or a string leads to it directly, while
 * references and numbers go through an index check that other slot tables can share.
 */
#include "sequence/sequence_argument.h"

#include "asset/asset_lookup.h"
#include "sequence/sequence_model.h"
#include "value/arg_getters.h"
#include "value/error.h"

Sequence* Sequence_FromArgument(const RValue* arg) {
  if (arg == nullptr) return nullptr;
  switch (RValue_GetKind(arg)) {
    case VALUE_OBJECT: {
      CScriptObject* obj = arg->pObj;
      return obj != nullptr && obj->m_objectKind == kObjectKind_Sequence ? static_cast<Sequence*>(obj) : nullptr;
    }
    case VALUE_STRING:
      return Sequence_FindByName(ZZGetString(arg, 0));
    default:
      break;
  }
  // A rejected index still reaches Sequence_Get as -1, so that lookup has to give null for it.
  return Sequence_Get(SlotTableArg_Index(arg, kAssetSequence, Sequence_SlotCount()));
}

int32_t SlotTableArg_Index(const RValue* arg, int32_t asset_type, int32_t slots) {
  const uint32_t tag = AssetRef_Tag(asset_type);
  int32_t index = 0;
  if (RValue_GetKind(arg) == VALUE_REF) {
    const int64_t ref = ZZGetRef(arg, 0, tag, false);
    // The index is the low 32 bits of the reference; going through unsigned types drops the upper
    // half first, so -1 stays -1.
    index = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ref)));
  } else {
    index = ZZGetInt32(arg, 0);
  }
  if (index < 0 || index >= slots) {
    Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Builtin_CurrentName(), 1,
                Ref_TypeName(tag), index, slots);
    return -1;
  }
  return index;
}
