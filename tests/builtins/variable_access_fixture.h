// Fixture of the variable, struct and clone built-in tests: a clean value
// subsystem, the real variable-name tables (so runtime errors are thrown as
// script exceptions), a global object, an empty world with a room, and
// helpers to make values and read members.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/room_support.h"
#include "builtin_call.h"
#include "core/thread.h"
#include "value/method.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"
#include "vm/variable_test_support.h"

namespace varaccess_test {

inline RValue Str(const char* text) {
  RValue v;
  v.flags = 0;
  RValue_InitString(&v, text);
  return v;
}

inline RValue Obj(CScriptObject* obj) {
  RValue v;
  RValue_SetObject(&v, obj);
  return v;
}

inline RValue Undefined() {
  RValue v;
  RValue_SetUndefined(&v);
  return v;
}

inline std::string Text(const RValue& v) {
  if (RValue_GetKind(&v) != VALUE_STRING) return "<kind " + std::to_string(RValue_GetKind(&v)) + ">";
  const char* text = RefString_Text(v.pRefString);
  return text != nullptr ? text : "<null>";
}

// Releases what a value owns.
inline void Drop(RValue* v) {
  if (RValue_IsRefKind(v->kind)) RValue_Free(v);
  RValue_SetUndefined(v);
}
inline void Drop(std::vector<RValue>& values) {
  for (RValue& v : values) Drop(&v);
}

// Calls the handler and releases the argument values afterwards.
inline RValue CallAndDrop(BuiltinHandler handler, std::vector<RValue> args) {
  RValue result;
  RValue_SetUndefined(&result);
  struct DropArgs {
    std::vector<RValue>& a;
    ~DropArgs() { Drop(a); }
  } guard{args};
  handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.empty() ? nullptr : args.data());
  return result;
}

class VarAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread_InitMainThread();
    value_test::ResetValueSubsystem();
    variable_test::ResetAll();
    global_ = ScriptObject_New(8, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
    Value_SetGlobalObject(global_);
    object_ = Object_Create(3, "obj_enemy");
    Run_Room = &room_;
  }
  void TearDown() override {
    Console_SetOutputCallback(nullptr);
    Value_SetGlobalObject(nullptr);
    room_.m_Active.Forget();  // the instances are the fixture's
    for (CInstance* instance : instances_) delete instance;
    instances_.clear();
    World_Reset();
    value_test::ResetValueSubsystem();
    Variable_ResetState();
    Variable_FreeTables();
    Variable_BuiltIn_Reset();
    Thread_ShutdownMainThread();
  }

  // A plain script struct (class "Object", the shared struct prototype).
  static CScriptObject* Plain() {
    RValue v;
    RValue_NewStruct(&v);
    Struct_InitPlain(&v);
    return v.pObj;
  }
  // Sets a member through the variable tables (the name is registered). The
  // value is consumed: a string's reference is released after the store.
  static void SetMember(CScriptObject* obj, const char* name, RValue value) {
    Variable_SetByIndex(obj, Variable_SlotIdFromName(name), ARRAY_INDEX_NONE, &value);
    Drop(&value);
  }
  static void SetReal(CScriptObject* obj, const char* name, double d) {
    SetMember(obj, name, Real(d));
  }
  // The own member (map or direct slot), or null.
  static const RValue* Member(CScriptObject* obj, const char* name) {
    const int32_t id = Variable_FindId(name);
    if (id < 0) return nullptr;
    const RValue* cell = obj->FindSlot(id);
    return cell != nullptr && RValue_GetKind(cell) != VALUE_UNSET ? cell : nullptr;
  }
  static double RealOf(CScriptObject* obj, const char* name) {
    const RValue* v = Member(obj, name);
    return v != nullptr && RValue_GetKind(v) == VALUE_REAL ? v->val : -12345.0;
  }

  // A live instance of obj_enemy in the room.
  CInstance* Spawn(int32_t id) {
    CInstance* instance = new CInstance(id, object_);
    instances_.push_back(instance);
    Instance_Register(instance);
    TestRoom_AddActive(&room_, instance);
    return instance;
  }

  CScriptObject* global_ = nullptr;
  CObjectDef* object_ = nullptr;  // the world's table owns it
  CRoom room_;
  std::vector<CInstance*> instances_;
};

}  // namespace varaccess_test
