// Text and binary file built-ins: the 31-handle limit, line ends, the
// byte-order mark, the readers' positions, write-back at close, refused names.
#include "io/file_builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "io/io_roots_fixture.h"
#include "io/load_save.h"
#include "value/convert_test_support.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"
#include "support/struct_values.h"

namespace {

using convert_test::RaisedBy;
using io_test::IoRoots;

class FileBuiltinsTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    File_ResetTables();
  }
  void TearDown() override {
    File_ResetTables();
    ValueTest::TearDown();
  }

  using Handler = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);
  // Calls the handler with the arguments; the result (freed with the test).
  RValue Call(Handler h, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    h(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    results_.push_back(result);
    return result;
  }
  static RValue S(const std::string& text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text.c_str());
    return v;
  }
  static RValue N(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  static std::string Text(const RValue& v) { return RValue_GetStringOrEmpty(&v); }
  double Open(Handler h, const std::string& name) { return Call(h, {S(name)}).val; }

  ~FileBuiltinsTest() override {
    for (RValue& r : results_) RValue_Free(&r);
  }

  IoRoots t_;
  std::vector<RValue> results_;
};

TEST_F(FileBuiltinsTest, ThirtyOneHandlesOfEachKind) {
  for (int i = 1; i <= 31; ++i) {
    EXPECT_EQ(Open(F_FileTextOpenFromString, "x"), i);
    EXPECT_EQ(Call(F_FileBinOpen, {S("b" + std::to_string(i)), N(1)}).val, i);
  }
  EXPECT_NE(RaisedBy([&] { Open(F_FileTextOpenFromString, "x"); }).find("Cannot open another file (maximum exceeded)."),
            std::string::npos);
  EXPECT_NE(RaisedBy([&] { Call(F_FileBinOpen, {S("b32"), N(1)}); }).find("Cannot open another file (maximum exceeded)."),
            std::string::npos);
  Call(F_FileTextClose, {N(7)});
  EXPECT_EQ(Open(F_FileTextOpenFromString, "again"), 7);  // lowest free handle
}

TEST_F(FileBuiltinsTest, WritesReachTheDiskAtCloseWithCrLf) {
  const double h = Open(F_FileTextOpenWrite, "saves/first.txt");
  ASSERT_EQ(h, 1);
  Call(F_FileTextWriteString, {N(h), S("a\nb")});
  Call(F_FileTextWriteln, {N(h)});
  Call(F_FileTextWriteString, {N(h), S("c\r\nd")});
  Call(F_FileTextWriteReal, {N(h), N(3.14159265)});
  Call(F_FileTextWriteReal, {N(h), N(1000000)});
  const std::string path = t_.Root("save/saves/first.txt");
  EXPECT_FALSE(std::filesystem::exists(path));
  Call(F_FileTextClose, {N(h)});
  EXPECT_EQ(IoRoots::Read(path), "a\r\nb\r\nc\r\nd3.14159 1e+06 ");
  // Appending keeps the old text and writes at its end.
  const double a = Open(F_FileTextOpenAppend, "saves/first.txt");
  Call(F_FileTextWriteString, {N(a), S("!")});
  Call(F_FileTextClose, {N(a)});
  EXPECT_EQ(IoRoots::Read(path), "a\r\nb\r\nc\r\nd3.14159 1e+06 !");
}

TEST_F(FileBuiltinsTest, AppendStartsFromTheBundleCopy) {
  IoRoots::Write(t_.Root("game/log.txt"), "shipped\r\n");
  const double a = Open(F_FileTextOpenAppend, "log.txt");
  Call(F_FileTextWriteString, {N(a), S("more")});
  Call(F_FileTextClose, {N(a)});
  EXPECT_EQ(IoRoots::Read(t_.Root("save/log.txt")), "shipped\r\nmore");
  EXPECT_EQ(IoRoots::Read(t_.Root("game/log.txt")), "shipped\r\n");  // the bundle is never written
}

TEST_F(FileBuiltinsTest, ReadersWalkLinesAndNumbers) {
  IoRoots::Write(t_.Root("game/lines.txt"), "abc\r\ndef");
  const double h = Open(F_FileTextOpenRead, "lines.txt");
  ASSERT_EQ(h, 1);
  EXPECT_EQ(Text(Call(F_FileTextReadString, {N(h)})), "abc");
  EXPECT_EQ(Call(F_FileTextEoln, {N(h)}).val, 1);
  EXPECT_EQ(Text(Call(F_FileTextReadln, {N(h)})), "\r\n");
  EXPECT_EQ(Text(Call(F_FileTextReadString, {N(h)})), "def");
  EXPECT_EQ(Call(F_FileTextEof, {N(h)}).val, 1);
  EXPECT_EQ(Text(Call(F_FileTextReadln, {N(h)})), "");
  EXPECT_EQ(Text(Call(F_FileTextReadString, {N(h)})), "");

  struct RealCase {
    const char* text;
    double value;
    const char* rest;  // what read_string gives afterwards
  };
  const RealCase cases[] = {
      {"  12.5e1xyz", 125, "xyz"}, {"xyz", 0, "xyz"}, {"\t-3\n4", -3, ""}, {"0x10 k", 16, " k"}, {"", 0, ""},
  };
  for (const RealCase& c : cases) {
    const double r = Open(F_FileTextOpenFromString, c.text);
    EXPECT_EQ(Call(F_FileTextReadReal, {N(r)}).val, c.value) << c.text;
    EXPECT_EQ(Text(Call(F_FileTextReadString, {N(r)})), c.rest) << c.text;
    Call(F_FileTextClose, {N(r)});
  }
}

TEST_F(FileBuiltinsTest, ByteOrderMarkIsSkippedOnlyForFiles) {
  IoRoots::Write(t_.Root("game/bom.txt"), "\xEF\xBB\xBFhi");
  const double f = Open(F_FileTextOpenRead, "bom.txt");
  EXPECT_EQ(Text(Call(F_FileTextReadString, {N(f)})), "hi");
  const double s = Open(F_FileTextOpenFromString, "\xEF\xBB\xBFhi");
  EXPECT_EQ(Text(Call(F_FileTextReadString, {N(s)})), "\xEF\xBB\xBFhi");
  // A binary file reads the mark as data.
  const double b = Call(F_FileBinOpen, {S("bom.txt"), N(0)}).val;
  EXPECT_EQ(Call(F_FileBinReadByte, {N(b)}).val, 0xEF);
}

TEST_F(FileBuiltinsTest, BinaryModes) {
  IoRoots::Write(t_.Root("save/data.bin"), std::string("\x01\x02\x03", 3));
  const double keep = Call(F_FileBinOpen, {S("data.bin"), N(2)}).val;
  EXPECT_EQ(Call(F_FileBinPosition, {N(keep)}).val, 0);
  EXPECT_EQ(Call(F_FileBinSize, {N(keep)}).val, 3);
  Call(F_FileBinSeek, {N(keep), N(10)});
  Call(F_FileBinWriteByte, {N(keep), N(0x1FF)});
  EXPECT_EQ(Call(F_FileBinSize, {N(keep)}).val, 11);
  Call(F_FileBinClose, {N(keep)});
  EXPECT_EQ(IoRoots::Read(t_.Root("save/data.bin")), std::string("\x01\x02\x03\0\0\0\0\0\0\0\xFF", 11));

  const double empty = Call(F_FileBinOpen, {S("data.bin"), N(1)}).val;
  EXPECT_EQ(Call(F_FileBinSize, {N(empty)}).val, 0);
  EXPECT_NE(RaisedBy([&] { Call(F_FileBinReadByte, {N(empty)}); }).find("Error reading byte."), std::string::npos);
  Call(F_FileBinClose, {N(empty)});
  EXPECT_EQ(IoRoots::Read(t_.Root("save/data.bin")), "");

  IoRoots::Write(t_.Root("game/ro.bin"), "r");
  const double ro = Call(F_FileBinOpen, {S("ro.bin"), N(0)}).val;
  Call(F_FileBinWriteByte, {N(ro), N(7)});  // mode 0 never writes
  EXPECT_EQ(Call(F_FileBinReadByte, {N(ro)}).val, 'r');
  EXPECT_NE(RaisedBy([&] { Call(F_FileBinReadByte, {N(ro)}); }).find("Error reading byte."), std::string::npos);
  Call(F_FileBinClose, {N(ro)});
  EXPECT_FALSE(std::filesystem::exists(t_.Root("save/ro.bin")));
  EXPECT_EQ(Call(F_FileBinOpen, {S("missing.bin"), N(0)}).val, -1);
}

TEST_F(FileBuiltinsTest, RefusedNamesOpenNothingForWriting) {
  const std::string outside = t_.Root("outside/x.txt");
  for (const std::string& name : {std::string("../x.txt"), std::string("..\\x.txt"), outside}) {
    EXPECT_EQ(Open(F_FileTextOpenWrite, name), -1) << name;
    EXPECT_EQ(Open(F_FileTextOpenAppend, name), -1) << name;
    for (int mode : {1, 2}) EXPECT_EQ(Call(F_FileBinOpen, {S(name), N(mode)}).val, -1) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_FALSE(std::filesystem::exists(t_.Root("x.txt")));
}

TEST_F(FileBuiltinsTest, HandleErrors) {
  struct Case {
    Handler handler;
    const char* message;
  };
  const Case cases[] = {
      {F_FileTextReadString, "File is not opened for reading."},
      {F_FileTextWriteln, "File not opened for writing."},
      {F_FileBinClose, "Trying to close unopened file."},
      {F_FileBinRewrite, "Trying to rewrite unopened file."},
      {F_FileBinSize, "File is not opened."},
  };
  for (const Case& c : cases) {
    EXPECT_NE(RaisedBy([&] { Call(c.handler, {N(3), N(0)}); }).find(c.message), std::string::npos) << c.message;
  }
  EXPECT_EQ(RaisedBy([&] { Call(F_FileTextClose, {N(5)}); }), "");  // valid but closed: nothing
  for (double h : {0.0, 32.0}) {
    EXPECT_NE(RaisedBy([&] { Call(F_FileTextClose, {N(h)}); }).find("Trying to close text file that has not been opened."),
              std::string::npos);
  }
}

// The engine's shutdown closes every binary file still open as
// file_bin_close does: what was written reaches the disk, read-only files
// write nothing, and every handle is free again (the sanitizer build checks
// that no in-memory file is left behind). Text files are not its business.
TEST_F(FileBuiltinsTest, ShutdownClosesTheBinaryFilesStillOpen) {
  IoRoots::Write(t_.Root("game/shipped.bin"), "ro");
  IoRoots::Write(t_.Root("save/kept.bin"), "ab");
  const struct {
    const char* name;
    int mode;
    std::string write;        // bytes written at the end
    const char* on_disk;      // the save-area file afterwards, relative
    std::string expected;
  } cases[] = {
      {"fresh.bin", 1, "xyz", "save/fresh.bin", "xyz"},
      {"kept.bin", 2, "c", "save/kept.bin", "abc"},
      {"nested/deep.bin", 1, "", "save/nested/deep.bin", ""},
      {"shipped.bin", 0, "", "save/shipped.bin", "(missing)"},
  };
  std::vector<double> handles;
  for (const auto& c : cases) {
    const double h = Call(F_FileBinOpen, {S(c.name), N(c.mode)}).val;
    ASSERT_GE(h, 1) << c.name;
    Call(F_FileBinSeek, {N(h), N(Call(F_FileBinSize, {N(h)}).val)});
    for (char b : c.write) Call(F_FileBinWriteByte, {N(h), N(static_cast<unsigned char>(b))});
    handles.push_back(h);
  }
  const double text = Open(F_FileTextOpenWrite, "note.txt");
  Call(F_FileTextWriteString, {N(text), S("later")});
  for (const auto& c : cases) EXPECT_EQ(IoRoots::Read(t_.Root(c.on_disk)), c.name == std::string("kept.bin") ? "ab" : "(missing)");

  File_CloseAllBinaryFiles();
  for (const auto& c : cases) EXPECT_EQ(IoRoots::Read(t_.Root(c.on_disk)), c.expected) << c.name;
  EXPECT_EQ(IoRoots::Read(t_.Root("game/shipped.bin")), "ro");
  for (double h : handles) {
    EXPECT_NE(RaisedBy([&] { Call(F_FileBinClose, {N(h)}); }).find("Trying to close unopened file."), std::string::npos)
        << h;
  }
  // Every binary handle can be had again, from the lowest on.
  for (int i = 1; i <= 31; ++i) ASSERT_EQ(Call(F_FileBinOpen, {S("again.bin"), N(1)}).val, i);
  File_CloseAllBinaryFiles();
  // The text file is still open and writes at its own close.
  EXPECT_EQ(IoRoots::Read(t_.Root("save/note.txt")), "(missing)");
  Call(F_FileTextClose, {N(text)});
  EXPECT_EQ(IoRoots::Read(t_.Root("save/note.txt")), "later");
}

}  // namespace

namespace {

// The number reader takes what strtod takes at the position, whatever
// follows: white space, a zero byte or the end of the file ends the number.
TEST_F(FileBuiltinsTest, ReadRealStopsWhereTheNumberEnds) {
  struct Case {
    std::string data;
    std::vector<double> values;  // successive reads
    int64_t position;            // after them
  };
  const Case cases[] = {
      {"7.5", {7.5, 0}, 3},
      {"-2e3\tx", {-2000, 0}, 4},  // no number at the x: the position stays
      {std::string("12\0 34", 6), {12, 0}, 2},
      {"  \r\n 5 \v6", {5, 6, 0}, 9},
      {"0x1p4 nan inf", {16, std::nan(""), INFINITY}, 13},
      {"1e400 -1e400", {INFINITY, -INFINITY}, 12},
      {"+.5e-1,2", {0.05, 0}, 6},
  };
  for (const Case& c : cases) {
    LoadSaveFile file;
    file.data.assign(c.data.begin(), c.data.end());
    std::vector<double> got;
    for (size_t i = 0; i < c.values.size(); ++i) {
      double v = -1;
      LoadSave_ReadReal(&file, &v);
      got.push_back(v);
    }
    ASSERT_EQ(got.size(), c.values.size());
    for (size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(c.values[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << c.data << " read " << i;
      } else {
        EXPECT_EQ(got[i], c.values[i]) << c.data << " read " << i;
      }
    }
    EXPECT_EQ(file.position, c.position) << c.data;
  }
}

// A write that would grow a file past 2^31 bytes fails with the file error
// and changes nothing; the engine never tries to hold such a file.
TEST_F(FileBuiltinsTest, WritesPastTheLargestFileSizeFail) {
  const double h = Call(F_FileBinOpen, {S("big.bin"), N(1)}).val;
  ASSERT_GT(h, 0);
  Call(F_FileBinWriteByte, {N(h), N(1)});
  for (const double at : {1e18, 2147483648.0, 9.2e18}) {
    Call(F_FileBinSeek, {N(h), N(at)});
    EXPECT_NE(RaisedBy([&] { Call(F_FileBinWriteByte, {N(h), N(7)}); }).find("Error writing byte."),
              std::string::npos)
        << at;
    EXPECT_EQ(Call(F_FileBinSize, {N(h)}).val, 1) << at;
  }
  Call(F_FileBinClose, {N(h)});
  EXPECT_EQ(IoRoots::Read(t_.Root("save/big.bin")), std::string("\x01", 1));

  // The text writers go through the same write: one that would end past the
  // limit is refused whole.
  LoadSaveFile file;
  file.position = static_cast<int64_t>(kLoadSaveMaxFileSize) - 1;
  EXPECT_FALSE(LoadSave_fwrite("ab", 2, &file));
  EXPECT_EQ(LoadSave_WriteText(&file, "ab"), 0u);
  EXPECT_TRUE(file.data.empty());
  file.position = -1;
  EXPECT_FALSE(LoadSave_fwrite("a", 1, &file));
  // Seeking on from a huge position saturates instead of overflowing.
  file.position = INT64_MAX - 1;
  EXPECT_EQ(LoadSave_fseek(&file, INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(LoadSave_fseek(&file, INT64_MIN, 1), 0);
}

}  // namespace

namespace {

// A hard link planted in the save area to a file outside it: every writing
// open gives the save area's name a file of its own (empty for write, a copy
// for append and read-write), and the outside file keeps its bytes.
TEST_F(FileBuiltinsTest, WritesNeverReachAFileThroughAHardLink) {
  struct Case {
    const char* mode;
    Handler open;  // a text open, or null for the binary open with `bin_mode`
    int bin_mode;
    std::string want;  // the save area's file afterwards
  };
  const Case cases[] = {
      {"text write", F_FileTextOpenWrite, 0, "mine"},
      {"text append", F_FileTextOpenAppend, 0, "oldmine"},
      {"binary write", nullptr, 1, "m"},
      {"binary read-write", nullptr, 2, "mld"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string victim = t_.Root("outside/victim.txt");
    const std::string planted = t_.Root("save/planted.txt");
    std::filesystem::remove(planted);
    IoRoots::Write(victim, "old");
    std::filesystem::create_hard_link(victim, planted);
    if (c.open != nullptr) {
      const double h = Open(c.open, "planted.txt");
      ASSERT_GT(h, 0);
      Call(F_FileTextWriteString, {N(h), S("mine")});
      Call(F_FileTextClose, {N(h)});
    } else {
      const double h = Call(F_FileBinOpen, {S("planted.txt"), N(c.bin_mode)}).val;
      ASSERT_GT(h, 0);
      Call(F_FileBinWriteByte, {N(h), N('m')});
      Call(F_FileBinClose, {N(h)});
    }
    EXPECT_EQ(IoRoots::Read(victim), "old");
    EXPECT_EQ(IoRoots::Read(planted), c.want);
    EXPECT_EQ(std::filesystem::hard_link_count(victim), 1u);
  }
}

// What the toString of the text written does while file_text_write_string runs.
std::function<void()> g_fileTextAction;

void FileActingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_fileTextAction) g_fileTextAction();
  RValue_SetString(result, "text");
}

TEST_F(FileBuiltinsTest, WriteStringOfAStructWhoseTextClosesTheFile) {
  const double h = Open(F_FileTextOpenWrite, "closed.txt");
  ASSERT_EQ(h, 1);
  g_fileTextAction = [&] { Call(F_FileTextClose, {N(h)}); };
  const std::string raised = RaisedBy([&] { Call(F_FileTextWriteString, {N(h), StructWithToString(FileActingToString)}); });
  g_fileTextAction = nullptr;
  EXPECT_NE(raised.find("File not opened for writing."), std::string::npos) << raised;
  EXPECT_EQ(IoRoots::Read(t_.Root("save/closed.txt")), "");
}

// What the valueOf of a number argument does before it gives 0.
void FileActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_fileTextAction) g_fileTextAction();
  RValue_SetReal(result, 0);
}

// The name's toString opens another file of the same kind (taking the
// lowest free handle) or throws to a handler outside: the open takes its
// handle after the name was read, so both files keep their own handle, and
// one that threw opens nothing.
TEST_F(FileBuiltinsTest, OpensWhoseNameOpensAnotherFileOrThrows) {
  IoRoots::Write(t_.Root("save/text"), "line\n");
  struct Case {
    const char* label;
    Handler open;
    std::vector<double> after;  // the arguments after the name
    bool binary;
  };
  const Case cases[] = {
      {"file_bin_open", F_FileBinOpen, {1}, true},
      {"file_text_open_write", F_FileTextOpenWrite, {}, false},
      {"file_text_open_append", F_FileTextOpenAppend, {}, false},
      {"file_text_open_read", F_FileTextOpenRead, {}, false},
  };
  for (const Case& c : cases) {
    for (const bool throws : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (throws ? " throwing" : " opening"));
      File_ResetTables();
      double inner = -1;
      g_fileTextAction = [&] {
        if (throws) {
          vm::g_exception_state.handler_found = true;
        } else if (c.binary) {
          inner = Call(F_FileBinOpen, {S("inner.bin"), N(1)}).val;
        } else {
          inner = Open(F_FileTextOpenFromString, "inner");
        }
      };
      std::vector<RValue> args{StructWithToString(FileActingToString)};
      for (double n : c.after) args.push_back(N(n));
      const double outer = Call(c.open, args).val;
      g_fileTextAction = nullptr;
      const bool threw = Exception_HandlerFound();
      Exception_ResetState();
      if (throws) {
        EXPECT_TRUE(threw);
        EXPECT_EQ(outer, -1);
        // No handle was taken: the next open gets the first one.
        EXPECT_EQ(Open(F_FileTextOpenFromString, "next"), 1);
        EXPECT_EQ(Call(F_FileBinOpen, {S("next.bin"), N(1)}).val, 1);
        continue;
      }
      EXPECT_EQ(inner, 1);
      EXPECT_EQ(outer, 2);
      if (c.binary) {
        Call(F_FileBinWriteByte, {N(inner), N('i')});
        Call(F_FileBinWriteByte, {N(outer), N('o')});
        Call(F_FileBinClose, {N(inner)});
        Call(F_FileBinClose, {N(outer)});
        EXPECT_EQ(IoRoots::Read(t_.Root("save/inner.bin")), "i");
        EXPECT_EQ(IoRoots::Read(t_.Root("save/text")), "o");
      } else {
        EXPECT_EQ(Text(Call(F_FileTextReadString, {N(inner)})), "inner");
        Call(F_FileTextClose, {N(inner)});
        Call(F_FileTextClose, {N(outer)});
      }
      IoRoots::Write(t_.Root("save/text"), "line\n");
    }
  }
}

// A number argument's valueOf closes the file or throws to a handler
// outside: the built-in reads it before it looks the file up, so it finds
// the file closed (the usual refusal) or does nothing at all.
TEST_F(FileBuiltinsTest, NumbersThatCloseTheFileOrThrow) {
  struct Case {
    const char* label;
    Handler call;
    bool binary;
    const char* refusal;
  };
  const Case cases[] = {
      {"file_bin_seek", F_FileBinSeek, true, "File is not opened."},
      {"file_bin_write_byte", F_FileBinWriteByte, true, "File is not opened."},
      {"file_text_write_real", F_FileTextWriteReal, false, "File not opened for writing."},
  };
  for (const Case& c : cases) {
    for (const bool throws : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (throws ? " throwing" : " closing"));
      File_ResetTables();
      IoRoots::Write(t_.Root("save/n.bin"), "");
      const double h = c.binary ? Call(F_FileBinOpen, {S("n.bin"), N(2)}).val : Open(F_FileTextOpenWrite, "n.bin");
      ASSERT_EQ(h, 1);
      if (c.binary) {
        Call(F_FileBinWriteByte, {N(h), N('a')});
      } else {
        Call(F_FileTextWriteString, {N(h), S("a")});
      }
      g_fileTextAction = [&] {
        if (throws) {
          vm::g_exception_state.handler_found = true;
        } else {
          Call(c.binary ? F_FileBinClose : F_FileTextClose, {N(h)});
        }
      };
      const std::string raised = RaisedBy([&] { Call(c.call, {N(h), StructWithValueOf(FileActingValueOf)}); });
      g_fileTextAction = nullptr;
      Exception_ResetState();
      if (throws) {
        EXPECT_EQ(raised, "");
        if (c.binary) {
          EXPECT_EQ(Call(F_FileBinPosition, {N(h)}).val, 1);
        }
        Call(c.binary ? F_FileBinClose : F_FileTextClose, {N(h)});
      } else {
        EXPECT_NE(raised.find(c.refusal), std::string::npos) << raised;
      }
      EXPECT_EQ(IoRoots::Read(t_.Root("save/n.bin")), "a");
    }
  }
}

}  // namespace
