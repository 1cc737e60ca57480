/*
 * Turns the process's arguments into one line of text, cuts that line into tokens and applies the
 * tokens that name options to the engine settings and to switches kept in other subsystems. The
 * text, the last token and the parameter list sit in one shared state that the tokenizer writes
 * and the parser reads back. The parser hands each matching option a cursor into the text, so an
 * option that needs a value pulls the next token itself and the main loop carries on behind it.
 * The text has to be set before parsing, and options take effect strictly from left to right.
 */
#include "engine/command_line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/file_helpers.h"
#include "core/timing.h"
#include "services/engine_globals.h"
#include "services/engine_settings.h"
#include "services/game_paths.h"
#include "value/error.h"
#include "value/gc.h"
#include "vm/interpreter.h"

namespace {

// The token buffer is one byte larger than the longest token kept, which leaves room for the
// terminator.
struct CommandLineState {
  std::string text;
  char token[kCommandLineTokenMax + 1] = {};
  std::vector<std::string> parameters;
};

// The state is built on the first call, so code that runs during static initialisation can already
// use it.
CommandLineState& State() {
  static CommandLineState state;
  return state;
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// pass for a separator, while as unsigned it is 195 and stays in the token.
bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 32; }

// The standard decimal conversion: leading blanks and a sign are taken, the
// digits up to the first other byte are the number, no digits give 0. Values
// beyond the 32-bit range are held at its ends.
int32_t DecimalNumber(const char* text) {
  errno = 0;
  // For example "12px" gives 12, "abc" gives 0 and "99999999999" is held at 2147483647.
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The parse in progress: the text and the position of the next token.
struct Parse {
  const char* text;
  size_t position;

  // The next token as an option's argument ("" at the end of the text).
  std::string Argument() {
    // Moving the shared position past the argument keeps the main loop from reading it as an
    // option: in "-game -trace" the word "-trace" becomes the file name. The argument still enters
    // the parameter list like any other token.
    position = CommandLine_NextToken(position, text);
    return CommandLine_Token();
  }
};

using OptionHandler = void (*)(Parse& parse, EngineSettings& settings);

struct Option {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything and work through
  // their two parameters.
  OptionHandler apply;
};

// Leaves the cursor alone, so a word that follows such an option is looked up as an option of its
// own.
void NoEffect(Parse&, EngineSettings&) {}
// Reads the value and throws it away; without this the value would be matched against the option
// table.
void TakeArgument(Parse& parse, EngineSettings&) { parse.Argument(); }

void Debug(Parse&, EngineSettings& s) {
  // Depends on the order of options: "-game x -debug" leaves debug mode off, because the game file
  // is already in the settings by then.
  if (CommandLine_GameFileKnown()) return;
  s.debug_mode = true;
  s.physics_assert_hook = true;
  // The masks are assigned, not combined, so they replace bits set earlier, while a later
  // "-audiodebug" adds its bits to the first one.
  s.debug_category_mask = kDebugCategoriesDebugMode;
  s.debug_category_mask_secondary = kDebugCategoriesDebugMode;
}

void Trace(Parse&, EngineSettings& s) {
  s.trace = true;
  VM_SetTrace(true);
}

void NoErrors(Parse&, EngineSettings& s) {
  s.no_errors = true;
  Error_SetShowDialogs(false);
}

void Minidump(Parse&, EngineSettings& s) {
  s.minidump = true;
  s.minidump_full = false;
}

void FullMinidump(Parse&, EngineSettings& s) {
  s.minidump = true;
  s.minidump_full = true;
}

void OutputDebugString(Parse&, EngineSettings& s) {
  s.output_debug_string = true;
  Console_SetDebuggerStringOutput(true);
}

// Shares record_file with "-playback"; if both are given, the later name stays and both flags are
// set.
void Record(Parse& p, EngineSettings& s) {
  s.record_file = p.Argument();
  s.recording = true;
}

void Playback(Parse& p, EngineSettings& s) {
  s.record_file = p.Argument();
  s.playback = true;
}

void Output(Parse& p, EngineSettings& s) {
  s.output_log = p.Argument();
  // The name is cleared when the console reports failure, so a name left in the settings means the
  // log was accepted.
  if (!Console_SetOutputFile(s.output_log.c_str())) s.output_log.clear();
}

void DebugOutput(Parse& p, EngineSettings& s) {
  s.debug_output_log = p.Argument();
  if (!Console_SetDebugOutputFile(s.debug_output_log.c_str())) s.debug_output_log.clear();
}

// Also asks for the small minidump; a "-fullminidump" further right still switches to the full
// one.
void Headless(Parse&, EngineSettings& s) {
  s.headless = true;
  s.minidump = true;
  s.minidump_full = false;
  Run_Headless = true;
  GC_SetEnabled(false);
}

void ProfileDump(Parse& p, EngineSettings& s) {
  // Takes two tokens, the file first and then the number: "-profiledump out.txt 30" stores
  // "out.txt" and 30. If the text ends after the file name, the number is 0.
  s.profile_dump_file = p.Argument();
  s.profile_dump_number = DecimalNumber(p.Argument().c_str());
}

void SleepMargin(Parse& p, EngineSettings& s) {
  int32_t margin = DecimalNumber(p.Argument().c_str());
  // A negative margin would make a precise sleep wait longer than asked.
  if (margin < 0) margin = 0;
  s.sleep_margin = margin;
  s.sleep_margin_set = true;
  Timing_SetSleepMargin(margin);
}

void Monitor(Parse& p, EngineSettings& s) {
  std::string value = p.Argument();
  if (value == "span") {
    s.monitor_mode = MonitorMode::kSpan;
  } else if (value == "main") {
    s.monitor_mode = MonitorMode::kMain;
  } else {
    // Every other word lands here, so "2" selects index 2 and a word without leading digits
    // selects index 0.
    s.monitor_mode = MonitorMode::kIndex;
    s.monitor_index = DecimalNumber(value.c_str());
  }
}

// Tested in this order; the first whose name equals the token applies.
constexpr Option kOptions[] = {
    {"-debug", Debug},
    {"-trace", Trace},
    {"-vmtrace", [](Parse&, EngineSettings& s) { s.vm_trace = true; }},
    {"-ext", [](Parse&, EngineSettings& s) { s.extension_calls_skipped = true; }},
    {"-noerrors", NoErrors},
    {"-oldexec", [](Parse&, EngineSettings& s) { s.new_execution_path = false; }},
    {"-noaudio", [](Parse&, EngineSettings& s) { s.no_audio = true; }},
    {"-inawindow", [](Parse&, EngineSettings& s) { s.in_a_window = true; }},
    {"-minidump", Minidump},
    {"-fullminidump", FullMinidump},
    {"-outputdebugstring", OutputDebugString},
    {"-minidumpdir", [](Parse& p, EngineSettings& s) { s.minidump_dir = p.Argument(); }},
    {"-game", [](Parse& p, EngineSettings& s) { s.game_file = p.Argument(); }},
    {"-exit", [](Parse& p, EngineSettings& s) { s.exit_game = p.Argument(); }},
    {"-dir", TakeArgument},
    {"-zzdebugpath", TakeArgument},
    {"-record", Record},
    {"-steam", [](Parse&, EngineSettings& s) { s.steam = true; }},
    {"-software", NoEffect},
    {"-intel", NoEffect},
    {"-audiodebug", [](Parse&, EngineSettings& s) { s.debug_category_mask |= kDebugCategoriesAudio; }},
    {"-networkdebug", [](Parse&, EngineSettings& s) { s.network_debug = true; }},
    {"-vanillaGFX", NoEffect},
    {"-playback", Playback},
    {"-output", Output},
    {"-debugoutput", DebugOutput},
    {"-headless", Headless},
    {"-profiledump", ProfileDump},
    {"-sleepmargin", SleepMargin},
    {"-multivb", [](Parse&, EngineSettings& s) { s.vertex_buffer_method_locked = true; }},
    {"-novb", [](Parse&, EngineSettings& s) { s.vertex_buffer_method_locked = true; }},
    {"-compresstextures", NoEffect},
    {"-manualvsync", [](Parse&, EngineSettings& s) { s.manual_vsync = true; }},
    {"-nodirectinput", [](Parse&, EngineSettings& s) { s.no_direct_input = true; }},
    {"-runTest", NoEffect},
    {"-nosteamrestart", NoEffect},
    {"-wallpaper", [](Parse&, EngineSettings& s) { s.wallpaper = true; }},
    {"-monitor", Monitor},
};
// Adding or removing a table row stops the build until this number is changed with it.
static_assert(sizeof kOptions / sizeof kOptions[0] == 38);

}  // namespace

void CommandLine_SetText(const char* text) { State().text = text != nullptr ? text : ""; }

// The pointer refers to the stored text and goes stale once the text is set again or reset.
const char* CommandLine_Text() { return State().text.c_str(); }

// For example the arguments run, a b and an empty one become: run "a b" "". Joined this way,
// NextToken splits the text back into the same three tokens. A null entry counts as an empty
// argument.
std::string CommandLine_FromArguments(int argc, const char* const* argv) {
  std::string text;
  if (argv == nullptr) return text;
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i] != nullptr ? argv[i] : "";
    // An empty argument needs its quotes, since bare it would leave only spaces and vanish as a
    // token.
    bool quote = *argument == '\0';
    for (const char* c = argument; *c != '\0'; ++c) quote = quote || IsSeparator(*c);
    if (i > 0) text += ' ';
    if (quote) text += '"';
    for (const char* c = argument; *c != '\0'; ++c) {
      // A quote copied into the text would switch the tokenizer's in-quotes state and shift the
      // borders of the tokens after it.
      if (*c != '"') text += *c;
    }
    if (quote) text += '"';
  }
  return text;
}

// Worked example: in -game "a b.win" -debug, a call at position 0 yields -game and returns 6. The
// next yields a b.win, whose blank is kept by the quotes, and returns 16, where -debug starts.
size_t CommandLine_NextToken(size_t position, const char* text) {
  CommandLineState& state = State();
  state.token[0] = '\0';
  if (text == nullptr || text[position] == '\0') return position;
  while (text[position] != '\0' && IsSeparator(text[position])) ++position;
  if (text[position] == '\0') return position;

  size_t length = 0;
  bool quoted = false;
  while (text[position] != '\0') {
    char c = text[position++];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && IsSeparator(c)) {
      // The separator that ends the token has already been consumed, so the returned position lies
      // behind it.
      break;
    } else if (length < kCommandLineTokenMax) {
      // Bytes past the buffer's size are read and dropped.
      state.token[length++] = c;
    }
  }
  state.token[length] = '\0';
  // A pair of quotes with nothing inside arrives here with length 0 and is listed as an empty
  // parameter, unlike the end of the text, which returns earlier.
  if (state.parameters.size() < static_cast<size_t>(kCommandLineMaxParameters)) {
    state.parameters.emplace_back(state.token, length);
  }
  return position;
}

const char* CommandLine_Token() { return State().token; }

int32_t CommandLine_ParameterCount() { return static_cast<int32_t>(State().parameters.size()); }

const char* CommandLine_Parameter(int32_t index) {
  const std::vector<std::string>& parameters = State().parameters;
  if (index < 0 || static_cast<size_t>(index) >= parameters.size()) return nullptr;
  // The pointer belongs to the list; parsing again, reading more tokens or a reset can invalidate
  // it.
  return parameters[static_cast<size_t>(index)].c_str();
}

bool CommandLine_GameFileKnown() {
  if (!Engine_Settings().game_file.empty()) return true;
  const char* program = Win32_GetModulePath();
  if (program == nullptr || *program == '\0') return false;
  std::string beside(program);
  size_t slash = beside.find_last_of("/\\");
  // Keeps the last slash, so "C:/games/run.exe" leads to "C:/games/data.win". A path without a
  // slash gives the bare name, which is looked up in the current directory.
  beside = slash == std::string::npos ? std::string() : beside.substr(0, slash + 1);
  beside += "data.win";
  return File_Exists(beside.c_str());
}

// Only the settings assigned at the top start afresh; others, such as game_file, headless and the
// log names, keep their value from an earlier parse unless an option sets them again.
void Vesker_ParseCommandLine() {
  EngineSettings& settings = Engine_Settings();
  settings.new_execution_path = true;
  settings.debug_mode = false;
  settings.physics_assert_hook = false;
  settings.extension_calls_skipped = false;
  settings.recording = false;
  settings.playback = false;
  settings.no_audio = false;
  settings.in_a_window = false;
  settings.debug_category_mask = 0;
  settings.debug_category_mask_secondary = 0;

  CommandLineState& state = State();
  if (state.text.empty()) return;
  state.parameters.clear();

  // The text is copied: an option's effect never changes what is parsed.
  const std::string text = state.text;
  Parse parse{text.c_str(), 0};
  // Each round consumes at least one byte, a separator or part of a token, so the loop reaches the
  // terminator.
  while (parse.text[parse.position] != '\0') {
    parse.position = CommandLine_NextToken(parse.position, parse.text);
    const char* token = CommandLine_Token();
    // The token is empty after trailing blanks or for a quoted empty argument; neither can name an
    // option.
    if (*token == '\0') continue;
    for (const Option& option : kOptions) {
      if (std::strcmp(option.name, token) == 0) {
        option.apply(parse, settings);
        // Leaving the loop here is required: token points into the shared buffer, which an option
        // that reads an argument has just overwritten.
        break;
      }
    }
  }
  // "-headless" holds for every cycle of the process (the restart text of
  // Vesker_PrepareRestart names only the next game); the switches kept
  // elsewhere may have been reset since the first cycle.
  if (settings.headless) {
    Run_Headless = true;
    GC_SetEnabled(false);
  }
}

void CommandLine_Reset() {
  CommandLineState& state = State();
  state.text.clear();
  state.token[0] = '\0';
  state.parameters.clear();
}
