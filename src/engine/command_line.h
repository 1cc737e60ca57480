// The command line: the text the process was started with, its tokenizer,
// the parameter list that parameter_count/parameter_string read, and the
// parser that turns the options into the settings record (engine_settings.h).
//
// The text is one UTF-8 line as the system would hand it over: tokens are
// separated by bytes of value 32 or less outside double quotes; a double
// quote switches the in-quotes state and is dropped, wherever it stands.
// There is no escape, so a token can never hold a double quote itself.
//
// Limits: a token keeps at most kCommandLineTokenMax bytes (the rest of a
// longer token is read and dropped, so it still counts as one token); the
// parameter list keeps the first kCommandLineMaxParameters tokens, and later
// tokens are still parsed as options but not listed.
//
// Main-thread data, reset with CommandLine_Reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kCommandLineTokenMax = 4095;       // bytes, without the terminator
constexpr int32_t kCommandLineMaxParameters = 100;  // entries of the parameter list

// ---- The command-line text ----

// Replaces the text the next Vesker_ParseCommandLine reads (null: none).
// Start-up sets it from the process arguments; Vesker_PrepareRestart
// replaces it for an in-process restart.
void CommandLine_SetText(const char* text);
// The current text ("" when none was set).
const char* CommandLine_Text();

// Builds a command-line text from an argument vector: every argument is
// separated by one space; an argument that is empty or holds a byte of value
// 32 or less is written in double quotes. Double quotes inside an argument
// cannot be expressed in the text and are dropped.
std::string CommandLine_FromArguments(int argc, const char* const* argv);

// ---- Tokenizer and parameter list ----

// Reads the token that starts at or after `position` in `text` into the
// token buffer, appends a copy to the parameter list (while it has room) and
// returns the position after the last byte read. At the end of the text (or
// with no text) the buffer is left empty, nothing is listed and the position
// is returned unchanged or at the end.
size_t CommandLine_NextToken(size_t position, const char* text);
// The token buffer: the last token read ("" after the end of the text).
const char* CommandLine_Token();

// The parameter list (parameter_count / parameter_string).
int32_t CommandLine_ParameterCount();
// The parameter at `index`; null outside 0 .. count - 1.
const char* CommandLine_Parameter(int32_t index);

// ---- The parser ----

// Resets the per-parse settings (new execution path on; debug mode, "-ext",
// recording, playback, "-noaudio", "-inawindow" off; the debug category
// masks 0) and, when the text is not empty, empties the parameter list and
// applies every option of the text in order (first match of the option
// table, whole token, case-sensitive; unknown tokens only stay listed). An
// option's argument is the next token (empty at the end of the text);
// numbers are read with the standard decimal conversion (0 for no number).
//
// Besides the settings record, the parser sets the switches other subsystems
// keep: Run_Headless, the interpreter's trace, the error dialog switch, the
// console's "-output"/"-debugoutput" logs and debugger-string output, the
// sleep margin, and (headless) the collector off.
void Vesker_ParseCommandLine();

// Whether a game data file is known: "-game" was given earlier in this
// parse, or a "data.win" lies beside the program. "-debug" acts only when
// none is known.
bool CommandLine_GameFileKnown();

// Empties the text and the parameter list (tests; the central reset). The
// settings record has its own reset (EngineSettings_Reset).
void CommandLine_Reset();
