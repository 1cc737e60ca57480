// The engine's diagnostic consoles. Every line is printf-style; a console fans
// it out to standard output, the "-output"/"-debugoutput" log files, the
// debugger output, the 32 KB capture the debugger link collects and the debug
// overlay's callback.
//
// Three console objects exist, constructed before any other code runs and
// never destroyed (a line written from a static destructor or an exit
// handler still works):
//   OutputConsole       writes to the "-output" log (memory report, debug
//                       server messages, ...);
//   DebugOutputConsole  the general console of the "Error:" and "Warning:"
//                       lines; writes to the "-debugoutput" log;
//   TraceConsole        start-up traces: a console that writes nothing unless
//                       "-debugoutput" is given, which makes it write like
//                       DebugOutputConsole.
//
// The output switches are the console's own (ConsoleSettings below), set once
// at start-up by the command line and engine initialisation and reset by
// Console_Reset for tests.
//
// Any thread may write. The line buffer is local to the call; the capture and
// the log files are written under one lock, so lines of several threads never
// corrupt the capture or mix inside a line of a log file. Standard output gets
// each line in one stdio call.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

class ConsoleBase {
 public:
  virtual constexpr ~ConsoleBase() = default;
  virtual bool IsAvailable() = 0;
  virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

class DebugConsole : public ConsoleBase {
 public:
  // debug_log: false writes to the "-output" log, true to the "-debugoutput" log.
  explicit constexpr DebugConsole(bool debug_log) : debug_log_(debug_log) {}
  bool IsAvailable() override { return true; }
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  // The same with the arguments in a va_list (the list is not consumed).
  void OutputV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  bool WritesDebugLog() const { return debug_log_; }

 private:
  bool debug_log_;
};

class NullConsole : public ConsoleBase {
 public:
  constexpr NullConsole() = default;
  bool IsAvailable() override { return true; }
  void Output(const char*, ...) override __attribute__((format(printf, 2, 3))) {}
};

// The output console ("-output" log).
extern DebugConsole& OutputConsole;
// The general console of "Error:" and "Warning:" lines ("-debugoutput" log).
extern DebugConsole& DebugOutputConsole;
// Start-up traces: a NullConsole until "-debugoutput" turns it into a
// DebugConsole of the "-debugoutput" log. Changed only at start-up.
extern ConsoleBase* TraceConsole;

// The routine the debug overlay installs; receives each line's text.
using ConsoleOutputCallback = void (*)(const char* text);

// The output switches. The file names are written only through the setters
// below (under the console lock); the flags may be read from any thread.
struct ConsoleSettings {
  static constexpr size_t kFileNameSize = 1024;

  char output_file[kFileNameSize] = {};        // "-output"
  std::atomic<bool> output_on{false};
  char debug_output_file[kFileNameSize] = {};  // "-debugoutput"
  std::atomic<bool> debug_output_on{false};
  // "-outputdebugstring": every line also goes to the debugger output.
  std::atomic<bool> debugger_string_on{false};
  // Set by engine initialisation when the debug server started and the timing
  // flag is clear.
  std::atomic<bool> capture_on{false};
  std::atomic<ConsoleOutputCallback> callback{nullptr};
  // The game data's timing flag (the engine's TimingFlag): while it is set,
  // standard output gets the formatted line (at most 4095 bytes) with its
  // CR LF and LF CR pairs collapsed to LF; while it is clear, the format is
  // printed to standard output straight and uncut.
  std::atomic<bool> timing_flag{false};
};
extern ConsoleSettings Console_Settings;

// "-output NAME": the file name and its on flag. Null or empty switches the
// log off; a name of kFileNameSize bytes or more is refused (false, log off).
bool Console_SetOutputFile(const char* name);
// "-debugoutput NAME": as above for the second log; switching it on also
// makes TraceConsole a DebugConsole of this log (and off, a NullConsole).
bool Console_SetDebugOutputFile(const char* name);
void Console_SetDebuggerStringOutput(bool on);
void Console_SetCaptureOn(bool on);
void Console_SetOutputCallback(ConsoleOutputCallback callback);
void Console_SetTimingFlag(bool on);

// Every switch off, no file names, no callback, the capture freed and
// TraceConsole a NullConsole again.
void Console_Reset();

// The capture: 0x8000 bytes, allocated zero-filled on first use, always
// NUL-terminated. Appends the text when the used length plus the text's
// length stays below 0x7FFF; otherwise the text is dropped (later, shorter
// texts may still fit). Output calls this while capture is on; the debugger
// link may call it on its own.
constexpr uint32_t kConsoleCaptureSize = 0x8000;
constexpr uint32_t kConsoleCaptureLimit = 0x7FFF;
void Console_CaptureAppend(const char* text);
// Hands the capture to the debugger link and empties it: `send` receives the
// text and the used length + 1 (without a capture: an empty text and 1).
// `send` runs under the console lock and must not write to a console.
using ConsoleCaptureSender = void (*)(void* user, const char* text, uint32_t length_plus_one);
void Console_CaptureCollect(ConsoleCaptureSender send, void* user);
// The used length of the capture (0 without one).
uint32_t Console_CaptureUsed();

// The form of a line that standard output gets while the timing flag is set:
// every CR LF pair and every LF CR pair becomes one LF. Writes at most
// `size` - 1 bytes and a NUL; returns the length written.
size_t Console_CollapseLineBreaks(const char* text, char* out, size_t size);
