// The engine's diagnostic consoles. Every line is printf-style; a console fans
// it out to standard output, the log files, the debugger capture and the
// overlay callback.
#pragma once

#include <cstdarg>

class ConsoleBase {
 public:
  virtual ~ConsoleBase() = default;
  virtual bool IsAvailable() = 0;
  virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

class DebugConsole : public ConsoleBase {
 public:
  explicit constexpr DebugConsole(bool debug_log) : debug_log_(debug_log) {}
  bool IsAvailable() override { return true; }
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void OutputV(const char* format, va_list args);

 private:
  bool debug_log_;
};

class NullConsole : public ConsoleBase {
 public:
  bool IsAvailable() override { return true; }
  void Output(const char*, ...) override {}
};

// The output console ("-output" log): memory report, server messages.
extern DebugConsole OutputConsole;
// The general console of "Error:" and "Warning:" lines ("-debugoutput" log).
extern DebugConsole DebugOutputConsole;
// Start-up traces: writes nothing unless "-debugoutput" is given.
extern ConsoleBase* TraceConsole;
