// The fixture of the call and script tests: the interpreter fixture plus a
// game of scripts. Scripts are declared first (the SCPT chunk is loaded
// before any code is assembled, so "call.i NAME n" resolves script names as
// the loader would), then the code is assembled and committed, then the
// table is prepared. Script n runs code entry n; further code entries (a
// test's main code) follow the scripts.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "core/thread.h"
#include "ext/extension_package.h"
#include "gamekit/scpt_builder.h"
#include "interpreter_fixture.h"
#include "value/builtin_table.h"
#include "vm/code_execute.h"
#include "vm/script.h"

namespace interp_test {

struct ScriptDef {
  std::string name;
  std::string source;
  gamekit::EntryOptions entry{};
};

class ScriptGameTest : public InterpreterTest {
 protected:
  void SetUp() override {
    // Runtime errors are thrown only on the main thread.
    Thread_InitMainThread();
    InterpreterTest::SetUp();
    BuiltinFunction_Clear();
    Extension_ResetPackages();
  }
  void TearDown() override {
    InterpreterTest::TearDown();  // frees the scripts with the loader state
    BuiltinFunction_Clear();
    Extension_ResetPackages();
    Thread_ShutdownMainThread();
  }
  // Replaces every {label} with the label's byte offset in its own block (a
  // first assembly finds them; push.i has the same width for any number).
  std::string Resolve(const std::string& source) {
    static const std::regex kLabel("\\{([A-Za-z_][A-Za-z0-9_]*)\\}");
    const gamekit::AsmResult first = gamekit::Assemble(std::regex_replace(source, kLabel, "0"), Game());
    std::string out;
    std::string rest = source;
    std::smatch m;
    while (std::regex_search(rest, m, kLabel)) {
      out += m.prefix().str() + std::to_string(first.Label(m[1].str()));
      rest = m.suffix().str();
    }
    return out + rest;
  }
  // A fresh game within one test.
  void Restart() {
    TearDown();
    SetUp();
  }

  // Declares the scripts and loads the SCPT chunk (before any code).
  void DeclareScripts(const std::vector<ScriptDef>& defs) {
    defs_ = defs;
    for (size_t i = 0; i < defs.size(); ++i) {
      scripts_.Add(defs[i].name, static_cast<int32_t>(i), defs[i].entry.static_mark);
    }
    ASSERT_TRUE(scripts_.Load());
  }

  // Assembles the scripts' code, then the main code; commits; prepares the
  // table. Returns the main code's index.
  int32_t BuildGame(const std::string& main_source, const gamekit::EntryOptions& entry = {}) {
    for (const ScriptDef& def : defs_) Game().AddCode(def.name, def.source, def.entry);
    const int32_t main = Game().AddCode("main", main_source, entry);
    Game().Commit();
    EXPECT_TRUE(Script_Prepare());
    return main;
  }

  // The whole sequence, then runs the main code.
  RValue RunGame(const std::vector<ScriptDef>& defs, const std::string& main_source,
                 CScriptObject* self = nullptr) {
    DeclareScripts(defs);
    const int32_t main = BuildGame(main_source);
    return Run(main, self);
  }

  gamekit::ScptBuilder& Scripts() { return scripts_; }

 private:
  gamekit::ScptBuilder scripts_;
  std::vector<ScriptDef> defs_;
};

}  // namespace interp_test
