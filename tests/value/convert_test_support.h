// Shared by the conversion, comparison and argument-getter tests: the text of
// the runtime errors a call raised, whichever way the reporter delivered them
// (thrown as the script exception once the variable names exist, or written
// to the output console by the dialog path before that).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "value/error.h"
#include "value/exception.h"
#include "value/method.h"
#include "value_fixture.h"
#include "support/value_makers.h"

namespace convert_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Values of every kind, built directly (no subsystem needed).
inline RValue Kind(uint32_t kind, int64_t payload = 0) {
  RValue v;
  v.v64 = payload;
  v.flags = 0;
  v.kind = kind;
  return v;
}
inline RValue Bool(double d) {
  RValue v = Kind(VALUE_BOOL);
  v.val = d;
  return v;
}
inline RValue Ref(uint32_t tag, int32_t index) {
  RValue v;
  RValue_SetRef(&v, tag, index);
  return v;
}

// The objects whose valueOf (of StructWithValueOf) ran, in order.
inline std::vector<CScriptObject*>& ValueOfCalls() {
  static std::vector<CScriptObject*> calls;
  return calls;
}

// A plain struct whose "valueOf" gives the number in its member "n".
inline RValue StructWithValueOf(double n) {
  RValue s;
  RValue_NewStruct(&s);
  Struct_InitPlain(&s);
  s.pObj->SetMemberReal("n", n);
  RValue method;
  RValue_NewBuiltinMethod(
      &method,
      [](RValue* result, CScriptObject* self, CScriptObject*, int32_t, RValue*) {
        ValueOfCalls().push_back(self);
        const RValue* member = self->FindSlot(value_test::FindByName("n"));
        RValue_SetReal(result, member != nullptr ? member->val : kNaN);
      },
      nullptr, "valueOf");
  s.pObj->SetMemberValue("valueOf", &method, 7);
  return s;
}

// Runs f and returns everything it reported: the exception's message and the
// console lines, concatenated ("" when it raised nothing). The reporter is
// set back to its start state afterwards (a fatal report sets the aborting
// flag, which would silence the next one).
template <class F>
std::string RaisedBy(F&& f) {
  value_test::TestNames().lines.clear();
  Error_ResetState();
  Error_SetShowDialogs(false);  // "-noerrors": no dialog, the text still reaches the console
  std::string raised;
  try {
    f();
  } catch (const ZZKZLException& e) {
    raised = e.what();
    raised += "\n";
  }
  for (const std::string& line : value_test::TestNames().lines) raised += line;
  value_test::TestNames().lines.clear();
  Error_ResetState();
  return raised;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace convert_test
