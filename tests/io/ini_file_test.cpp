// INI files: the scanner's rules, order kept through a load and a save, the
// flush key, quoting, and the ini_* built-ins over the save area.
#include "io/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "io/file_builtins.h"
#include "io/io_roots_fixture.h"
#include "value/convert_test_support.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"
#include "support/struct_values.h"

namespace {

using io_test::IoRoots;

// The tests work at two levels: plain IniFile objects are filled by LoadText or WriteValue and
// checked through FindKey and Text, and the ini_* built-ins run with RValue arguments over the
// temporary folders of IoRoots. The built-ins share one current ini, so a test opens it, changes
// or reads it and then closes it, and the fixture drops whatever is still open. The last tests
// pass structs whose toString or valueOf runs g_iniTextAction, which closes the ini or marks a
// throw while the built-in is still converting its arguments.
const char kExample[] =
    "[a]\r\n"
    "x=1\r\n"
    "y = two words ;c\r\n"
    "[b]\r\n"
    "z=\"q;r\" junk\r\n";

// A missing key gives "(none)", so the case tables can state absence as plain text and an absent
// key stays distinct from one with an empty value.
std::string Value(const IniFile& ini, const char* s, const char* k) {
  const IniKey* key = ini.FindKey(s, k);
  return key != nullptr ? key->value : "(none)";
}

TEST(IniFileTest, ParsesTheExampleAndKeepsItsOrder) {
  IniFile ini;
  // The size is passed without the terminating zero, which would otherwise be scanned as part of
  // the text.
  ini.LoadText(kExample, sizeof kExample - 1);
  EXPECT_EQ(Value(ini, "a", "x"), "1");
  EXPECT_EQ(Value(ini, "a", "y"), "two words");
  EXPECT_EQ(Value(ini, "b", "z"), "q;r");
  // Saving normalises: every value gets quotes, while the comment after y and the junk after z's
  // closing quote are gone. The semicolon in q;r survives because it stood inside quotes when it
  // was read.
  const std::string written = "[a]\r\nx=\"1\"\r\ny=\"two words\"\r\n[b]\r\nz=\"q;r\"\r\n";
  EXPECT_EQ(ini.Text(), written);
  IniFile again;
  again.LoadText(written.data(), written.size());
  EXPECT_EQ(again.Text(), written);  // a load and a save keep the order
  // LF alone reads as CR LF does.
  std::string lf = kExample;
  for (size_t p; (p = lf.find('\r')) != std::string::npos;) lf.erase(p, 1);
  IniFile unix_ends;
  unix_ends.LoadText(lf.data(), lf.size());
  EXPECT_EQ(unix_ends.Text(), written);
}

TEST(IniFileTest, ScannerRules) {
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    const char* value;
  };
  // Each case loads a fresh IniFile and looks up one key. The value a=b=c shows that the first '='
  // splits the line, quotes keep outer spaces and ';', a leading UTF-8 byte order mark is skipped,
  // and spaces inside the brackets belong to the section name. The text with an empty k appears
  // twice, to show that k has no value and that the line after it still gives its own key.
  const Case cases[] = {
      {"k=v\n[s]\nk2=v2", "s", "k", "(none)"},  // keys before the first section are ignored
      {"[s]\nk=\nnext=1", "s", "k", "(none)"},  // the value would start on the next line
      {"[s]\nk=\nnext=1", "s", "next", "1"},
      {"[s]\nword\nk=1", "s", "word\nk", "1"},  // a line without '=' joins the next key
      {"[s]\nk=' a ;b '", "s", "k", " a ;b "},
      {"[s]\na=b=c", "s", "a", "b=c"},
      {"\xEF\xBB\xBF[s]\nk=1", "s", "k", "1"},
      {"[s]\nk=1 # note\n", "s", "k", "1"},
      {"[ s ]\nk=1", " s ", "k", "1"},
      {"[S]\nk=1", "s", "k", "(none)"},  // names compare by byte
  };
  for (const Case& c : cases) {
    IniFile ini;
    ini.LoadText(c.text, std::strlen(c.text));
    EXPECT_EQ(Value(ini, c.section, c.key), c.value) << c.text;
  }
}

TEST(IniFileTest, LaterDuplicatesWinAndGoFirst) {
  const char text[] = "[s]\nk=first\nk=second\n[s]\nj=1\n";
  IniFile ini;
  ini.LoadText(text, sizeof text - 1);
  EXPECT_EQ(Value(ini, "s", "j"), "1");  // the later section
  // Deletion takes the same duplicate that a lookup finds. The later [s], holding j, goes first,
  // which uncovers the earlier [s] with its two k lines.
  ASSERT_TRUE(ini.DeleteSection("s"));
  EXPECT_EQ(Value(ini, "s", "k"), "second");
  // This removes only k=second, so the next lookup falls back to k=first.
  ASSERT_TRUE(ini.DeleteKey("s", "k"));
  EXPECT_EQ(Value(ini, "s", "k"), "first");
  // A round trip does not change which one wins.
  const char keys[] = "[s]\nk=first\nk=second\n";
  IniFile twice;
  twice.LoadText(keys, sizeof keys - 1);
  const std::string saved = twice.Text();
  IniFile back;
  back.LoadText(saved.data(), saved.size());
  EXPECT_EQ(Value(back, "s", "k"), "second");
  EXPECT_EQ(back.Text(), saved);
}

TEST(IniFileTest, ValuesThatCannotReadBackAreRefused) {
  struct Case {
    const char* value;
    bool stored;
    const char* line;
  };
  // The writer picks the quote by content: double quotes normally, single quotes when the value
  // holds a double quote. A value with both kinds has no delimiter left, and a CR or LF cannot
  // stand inside a one-line value, so those are refused.
  const Case cases[] = {
      {"plain", true, "k=\"plain\"\r\n"},
      {"say \"hi\"", true, "k='say \"hi\"'\r\n"},
      {"it's", true, "k=\"it's\"\r\n"},
      {"both \" and '", false, nullptr},
      {"two\nlines", false, nullptr},
      {"cr\r", false, nullptr},
  };
  for (const Case& c : cases) {
    IniFile ini;
    EXPECT_EQ(ini.WriteValue("s", "k", c.value), c.stored) << c.value;
    if (!c.stored) {
      // A refused write must leave no key behind, not even an empty one.
      EXPECT_EQ(ini.FindKey("s", "k"), nullptr);
      continue;
    }
    const std::string text = ini.Text();
    EXPECT_EQ(text, std::string("[s]\r\n") + c.line);
    IniFile back;
    back.LoadText(text.data(), text.size());
    EXPECT_EQ(Value(back, "s", "k"), c.value);
  }
}

// A section or key name is stored only when the written file reads it back
// as the same name; the sections and keys written before it stay intact.
TEST(IniFileTest, NamesThatCannotReadBackAreRefused) {
  struct Case {
    const char* section;
    const char* key;
    bool stored;
  };
  // Refusal depends on where a byte stands. A key fails with '=' in it, with white space at either
  // end, or with '#', ';' or '[' as its first byte, yet a#b;c and a]b[c pass. An inner line feed
  // passes because a line without '=' joins the next key. A section name fails on ']', which would
  // end its header early, while '[' inside it is harmless.
  const Case cases[] = {
      {"s", "plain", true},        {"s", "", true},           {"", "k", true},
      {"s [x", "k", true},          {"s", "a]b[c", true},      {"s", "in ner", true},
      {"s", "a#b;c", true},        {"s", "two\nlines", true},
      {"s", "a=b", false},         {"s", "=", false},         {"s", " lead", false},
      {"s", "trail\t", false},     {"s", "#comment", false},  {"s", ";comment", false},
      {"s", "[header", false},     {"s", "end\n", false},     {"a]b", "k", false},
      {"]", "k", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " / " + c.key);
    IniFile ini;
    // The tested name is written between two known sections, so a header or key that reads back
    // wrongly would show up as damage to "first" or "last" too.
    ASSERT_TRUE(ini.WriteValue("first", "k", "1"));
    EXPECT_EQ(ini.WriteValue(c.section, c.key, "v"), c.stored);
    ASSERT_TRUE(ini.WriteValue("last", "k", "2"));
    const std::string text = ini.Text();
    IniFile back;
    back.LoadText(text.data(), text.size());
    EXPECT_EQ(Value(back, c.section, c.key), c.stored ? "v" : "(none)");
    EXPECT_EQ(Value(back, "first", "k"), "1");
    EXPECT_EQ(Value(back, "last", "k"), "2");
    // Writing the loaded copy again must give the same bytes, so a second save changes nothing.
    EXPECT_EQ(back.Text(), text);
  }
}

class IniBuiltinsTest : public value_test::ValueTest {
 protected:
  void TearDown() override {
    // The current ini is global and would leak into the next test. It is dropped before the value
    // subsystem is torn down, and t_ is destroyed only after TearDown, so the temporary roots are
    // still in force here.
    Ini_ResetCurrent();
    ValueTest::TearDown();
  }
  using Handler = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);
  // Passes every argument as a string and returns the result's text. The optional number is the
  // raw val field, so it means something only for a built-in that returns a number.
  std::string Call(Handler h, std::vector<std::string> texts, double* number = nullptr) {
    std::vector<RValue> args(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      RValue_SetUndefined(&args[i]);
      RValue_SetString(&args[i], texts[i].c_str());
    }
    RValue result;
    RValue_SetUndefined(&result);
    h(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    // Both the text and the number are copied out before the result is freed, since the text
    // belongs to the result.
    std::string out = RValue_GetStringOrEmpty(&result);
    if (number != nullptr) *number = result.val;
    RValue_Free(&result);
    for (RValue& a : args) RValue_Free(&a);
    return out;
  }
  IoRoots t_;
};

TEST_F(IniBuiltinsTest, FlushKeyWritesAtOnceAndCloseWritesChanges) {
  IoRoots::Write(t_.Root("game/conf.ini"), kExample);
  Call(F_IniOpen, {"conf.ini"});
  Call(F_IniWriteString, {"a", "x", "9"});
  // A write changes only the ini in memory; nothing reaches the save area until a flush or a
  // close.
  EXPECT_EQ(IoRoots::Read(t_.Root("save/conf.ini")), "(missing)");
  // These three texts together are a command: the file is written at once, and the expected text
  // shows that no such section or key is stored.
  Call(F_IniWriteString, {"SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"});
  const std::string flushed = "[a]\r\nx=\"9\"\r\ny=\"two words\"\r\n[b]\r\nz=\"q;r\"\r\n";
  EXPECT_EQ(IoRoots::Read(t_.Root("save/conf.ini")), flushed);
  EXPECT_EQ(IoRoots::Read(t_.Root("game/conf.ini")), kExample);
  Call(F_IniWriteString, {"b", "new", "1.5"});
  // Closing returns the full text as well as saving it. The second close below finds nothing open
  // and returns an empty text.
  EXPECT_EQ(Call(F_IniClose, {}), flushed + "new=\"1.5\"\r\n");
  EXPECT_EQ(IoRoots::Read(t_.Root("save/conf.ini")), flushed + "new=\"1.5\"\r\n");
  EXPECT_EQ(Call(F_IniClose, {}), "");
  // The save-area copy is read first from now on.
  Call(F_IniOpen, {"conf.ini"});
  // The game folder's copy still has x=1, so a 9 can only come from the save area.
  EXPECT_EQ(Call(F_IniReadString, {"a", "x", "d"}), "9");
  double n = 0;
  Call(F_IniReadReal, {"b", "new", "0"}, &n);
  EXPECT_EQ(n, 1.5);
  Call(F_IniKeyExists, {"a", "nope"}, &n);
  EXPECT_EQ(n, 0);
  Call(F_IniSectionExists, {"b"}, &n);
  EXPECT_EQ(n, 1);
}

// ini_write_real keeps six decimals of any number, however many digits come
// before the point: the text holds the whole number and reads back as it.
TEST_F(IniBuiltinsTest, WriteRealKeepsEveryDigit) {
  struct Case {
    double value;
    double back;        // ini_read_real afterwards
    size_t text_bytes;  // the length of the stored text
  };
  // The lengths follow from six decimals. 1.5 is stored as 1.500000, 8 bytes; 1e300 has 301
  // digits, a point and 6 decimals, 308 bytes; the lowest double has a minus sign and 309 digits,
  // 317 bytes. The tiny negative becomes -0.000000, where the ninth byte is the sign, as == treats
  // -0.0 and 0.0 alike. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal
  // is already ...992.
  const Case cases[] = {
      {1.5, 1.5, 8},
      {-0.0000004, -0.0, 9},
      {1e300, 1e300, 308},
      {-1.7976931348623157e308, -1.7976931348623157e308, 317},
      {9007199254740993.0, 9007199254740992.0, 23},
  };
  Call(F_IniOpenFromString, {""});
  for (const Case& c : cases) {
    RValue args[3];
    RValue_SetUndefined(&args[0]);
    RValue_SetString(&args[0], "s");
    RValue_SetUndefined(&args[1]);
    RValue_SetString(&args[1], "k");
    RValue_SetReal(&args[2], c.value);
    RValue result;
    RValue_SetUndefined(&result);
    F_IniWriteReal(&result, nullptr, nullptr, 3, args);
    const std::string text = Call(F_IniReadString, {"s", "k", ""});
    EXPECT_EQ(text.size(), c.text_bytes) << c.value;
    double back = 0;
    Call(F_IniReadReal, {"s", "k", "0"}, &back);
    EXPECT_EQ(back, c.back) << c.value;
    for (RValue& a : args) RValue_Free(&a);
  }
  Call(F_IniClose, {});
}

TEST_F(IniBuiltinsTest, FromStringIsNeverWrittenAndRefusedNamesReportFailure) {
  Call(F_IniOpenFromString, {"[s]\nk=1\n"});
  Call(F_IniWriteString, {"s", "k", "2"});
  EXPECT_EQ(Call(F_IniClose, {}), "[s]\r\nk=\"2\"\r\n");
  // The ini was changed before the close, so an empty save folder shows that text opened from a
  // string has no file to go back to.
  EXPECT_TRUE(std::filesystem::is_empty(t_.Root("save")));
  Call(F_IniOpen, {"../escape.ini"});
  Call(F_IniWriteString, {"s", "k", "v"});
  Call(F_IniClose, {});
  // Leaving the save area is reported as a write error, not raised from the open. The path checked
  // next is where ../escape.ini would land, beside the save folder.
  EXPECT_TRUE(Reported("Error writing INI file ../escape.ini"));
  EXPECT_FALSE(std::filesystem::exists(t_.Root("escape.ini")));
}

// What the toString of a struct argument does while an ini_* built-in runs.
std::function<void()> g_iniTextAction;

// The action runs in the middle of the built-in's argument conversion. A usable section name is
// still returned, so a refusal can come only from what the action did.
void IniActingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_iniTextAction) g_iniTextAction();
  RValue_SetString(result, "s");
}

void IniActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_iniTextAction) g_iniTextAction();
  RValue_SetReal(result, 2);
}

// The built-in with a struct as its first argument (whose text is "s") and
// the texts after it.
void CallIniWithStruct(BuiltinHandler h, std::vector<std::string> rest) {
  std::vector<RValue> args(rest.size() + 1);
  args[0] = StructWithToString(IniActingToString);
  for (size_t i = 0; i < rest.size(); ++i) {
    RValue_SetUndefined(&args[i + 1]);
    RValue_SetString(&args[i + 1], rest[i].c_str());
  }
  RValue result;
  RValue_SetUndefined(&result);
  h(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
  RValue_Free(&result);
  for (RValue& a : args) RValue_Free(&a);
}

void CloseTheIni() {
  RValue closed;
  RValue_SetUndefined(&closed);
  F_IniClose(&closed, nullptr, nullptr, 0, nullptr);
  RValue_Free(&closed);
}

// The ini is open when the built-in starts and closed by the time its first argument is text. The
// expected message therefore requires the open check to hold after the conversion; an ini looked
// up earlier would be stale.
TEST_F(IniBuiltinsTest, ATextArgumentThatClosesTheFileIsReported) {
  const char kRead[] = "Trying to read from undefined INI file";
  const char kChange[] = "Trying to change undefined INI file";
  struct Case {
    const char* name;
    Handler handler;
    std::vector<std::string> rest;  // the arguments after the section
    const char* refusal;
  };
  const Case cases[] = {
      {"ini_read_string", F_IniReadString, {"k", "d"}, kRead},
      {"ini_read_real", F_IniReadReal, {"k", "0"}, kRead},
      {"ini_key_exists", F_IniKeyExists, {"k"}, kRead},
      {"ini_section_exists", F_IniSectionExists, {}, kRead},
      {"ini_key_delete", F_IniKeyDelete, {"k"}, kChange},
      {"ini_section_delete", F_IniSectionDelete, {}, kChange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new ini, because the action closed the previous one.
    Call(F_IniOpenFromString, {"[s]\nk=1\n"});
    g_iniTextAction = CloseTheIni;
    const std::string raised = convert_test::RaisedBy([&] { CallIniWithStruct(c.handler, c.rest); });
    g_iniTextAction = nullptr;
    EXPECT_NE(raised.find(c.refusal), std::string::npos) << raised;
  }
}

TEST_F(IniBuiltinsTest, ATextArgumentThatThrowsChangesNothing) {
  struct Case {
    const char* name;
    Handler handler;
    std::vector<std::string> rest;  // the arguments after the section
  };
  const Case cases[] = {
      {"ini_write_string", F_IniWriteString, {"k", "2"}},
      {"ini_write_real", F_IniWriteReal, {"k", "2"}},
      {"ini_key_delete", F_IniKeyDelete, {"k"}},
      {"ini_section_delete", F_IniSectionDelete, {}},
      {"ini_open", F_IniOpen, {}},
      {"ini_open_from_string", F_IniOpenFromString, {}},
  };
  Call(F_IniOpenFromString, {"[s]\nk=1\n"});
  // An open and close without changes gives the baseline, already in the normalised form with
  // quotes and CR LF, so the later closes can be compared byte for byte.
  const std::string unchanged = Call(F_IniClose, {});
  // For the two open built-ins, the same check means that a throw in the argument must leave the
  // earlier ini open and not replace it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call(F_IniOpenFromString, {"[s]\nk=1\n"});
    // The toString throws to a handler outside the built-in (the handler found).
    g_iniTextAction = [] { vm::g_exception_state.handler_found = true; };
    CallIniWithStruct(c.handler, c.rest);
    g_iniTextAction = nullptr;
    EXPECT_TRUE(Exception_HandlerFound());
    // The pending throw is cleared before the close, so it does not carry over into that call or
    // the next case.
    Exception_ResetState();
    EXPECT_EQ(Call(F_IniClose, {}), unchanged);
  }
  // The number of ini_write_real, whose valueOf throws.
  Call(F_IniOpenFromString, {"[s]\nk=1\n"});
  g_iniTextAction = [] { vm::g_exception_state.handler_found = true; };
  std::vector<RValue> args(3);
  RValue_SetUndefined(&args[0]);
  RValue_SetString(&args[0], "s");
  RValue_SetUndefined(&args[1]);
  RValue_SetString(&args[1], "k");
  // Here section and key convert normally and only the last argument throws, so the write must
  // wait until all three are converted.
  args[2] = StructWithValueOf(IniActingValueOf);
  RValue result;
  RValue_SetUndefined(&result);
  F_IniWriteReal(&result, nullptr, nullptr, 3, args.data());
  for (RValue& a : args) RValue_Free(&a);
  g_iniTextAction = nullptr;
  EXPECT_TRUE(Exception_HandlerFound());
  Exception_ResetState();
  EXPECT_EQ(Call(F_IniClose, {}), unchanged);
}

}  // namespace
