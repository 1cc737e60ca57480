// Listing lines of a try block for assembled test code: the prologue that
// hooks a catch and a finally label (or -1 for none), the unhook, and the
// end of a catch.
#pragma once

#include <string>

namespace try_listing {

inline std::string Hook(const std::string& catch_label, const std::string& finally_label) {
  auto offset = [](const std::string& label) { return label.empty() ? std::string("-1") : "{" + label + "}"; };
  return "push.i " + offset(finally_label) + "\nconv.i.v\npush.i " + offset(catch_label) +
         "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n";
}
inline constexpr char kUnhook[] = "call.i @@try_unhook@@ 0\npopz.v\n";
inline constexpr char kFinishCatch[] = "call.i @@finish_catch@@ 0\npopz.v\n";

}  // namespace try_listing
