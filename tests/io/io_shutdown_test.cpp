// The engine's shutdown and the io tables: binary files still open are
// written and closed, and every buffer is deleted (the sanitizer build
// reports anything left behind).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/vesker_startup.h"
#include "io/buffer_table.h"
#include "io/file_builtins.h"
#include "io/io_roots_fixture.h"
#include "value/buffer.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

namespace {

using io_test::IoRoots;

// Checks that Vesker_Shutdown writes and closes binary files left open and deletes the remaining
// buffers. The test leaves two files and three buffers open, shuts the engine down, then looks at
// the save area and probes both tables. Those tables are global, so the fixture resets them before
// and after the test, while the temporary roots outlive TearDown.
class IoShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    File_ResetTables();
    Buffer_ResetTable();
  }
  void TearDown() override {
    File_ResetTables();
    Buffer_ResetTable();
    Vesker_ResetEngine();
  }
  // Calls a file built-in with a name or handle and a number.
  static double CallFile(void (*h)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*), const std::string* text,
                         double a, double b = 0) {
    RValue args[2];
    if (text != nullptr) {
      RValue_SetUndefined(&args[0]);
      RValue_SetString(&args[0], text->c_str());
    } else {
      RValue_SetReal(&args[0], a);
    }
    // With a name the arguments are (text, a) and b is unused; with a handle they are (a, b).
    RValue_SetReal(&args[1], text != nullptr ? a : b);
    RValue result;
    RValue_SetUndefined(&result);
    h(&result, nullptr, nullptr, 2, args);
    RValue_Free(&args[0]);
    // A result that is not a real becomes -99, which cannot pass for a handle, as handles are at
    // least 1.
    const double out = RValue_GetKind(&result) == VALUE_REAL ? result.val : -99;
    RValue_Free(&result);
    return out;
  }

  IoRoots t_;
};

TEST_F(IoShutdownTest, OpenFilesAreWrittenAndBuffersDeleted) {
  const std::string names[] = {"one.bin", "sub/two.bin"};
  std::vector<double> handles;
  for (const std::string& name : names) {
    const double h = CallFile(F_FileBinOpen, &name, 1);
    ASSERT_GE(h, 1) << name;
    // Each file's content is its own name, so swapped or mixed output would show.
    for (char c : name) CallFile(F_FileBinWriteByte, nullptr, h, static_cast<unsigned char>(c));
    handles.push_back(h);
  }
  std::vector<int32_t> buffers;
  for (int32_t kind : {BUFFER_KIND_FIXED, BUFFER_KIND_GROW, BUFFER_KIND_FAST}) {
    buffers.push_back(Buffer_Create(64, kind, 1));
    ASSERT_GE(buffers.back(), 0);
  }
  Vesker_Shutdown();
  for (const std::string& name : names) EXPECT_EQ(IoRoots::Read(t_.Root("save/" + name)), name);
  for (double h : handles) {
    // These files stay open, so getting both old handles back in order shows that each slot was
    // released.
    EXPECT_EQ(CallFile(F_FileBinOpen, &names[0], 0), h) << "handle " << h << " is free again";
  }
  for (int32_t b : buffers) EXPECT_EQ(Buffer_Get(b), nullptr) << "buffer " << b;
}

}  // namespace
