// Shared by the conversion, comparison and argument-getter tests: the text of
// the runtime errors a call raised, whichever way the reporter delivered them
// (thrown as the script exception once the variable names exist, or written
// to the output console by the dialog path before that).
#pragma once

#include <string>

#include "value/error.h"
#include "value/exception.h"
#include "value_fixture.h"

namespace convert_test {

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
