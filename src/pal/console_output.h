// Where the consoles' text finally goes: the process's standard output and the
// "debugger output".
//
// Linux has no system-wide debugger message channel. Its substitute here is
// standard error: a debugger, a terminal or a launcher that captures the
// program's streams shows it beside standard output, and it is unbuffered, so
// a line is out before a crash.
//
// The standard outlet is installed by default and is usable before main and
// after static destruction has begun: it has no state and is never torn down
// (the interface has no virtual destructor for that reason; outlets are never
// deleted through it). Tests install a CapturingConsoleOutput.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>

namespace pal {

class ConsoleOutput {
 public:
  // printf-style output straight to standard output, uncut.
  virtual void Print(const char* format, va_list args) = 0;
  // Writes the bytes to standard output as they are.
  virtual void Write(const char* text, size_t length) = 0;
  virtual void Flush() = 0;
  // The debugger output (see above).
  virtual void WriteDebugger(const char* text) = 0;

 protected:
  ~ConsoleOutput() = default;
};

// The process's stdout and stderr through stdio (each call is one locked
// stdio operation, so lines from several threads do not mix inside a call).
class StdioConsoleOutput final : public ConsoleOutput {
 public:
  constexpr StdioConsoleOutput() = default;
  void Print(const char* format, va_list args) override;
  void Write(const char* text, size_t length) override;
  void Flush() override;
  void WriteDebugger(const char* text) override;
};

// Keeps everything written to it, for tests. Safe to use from several threads.
class CapturingConsoleOutput final : public ConsoleOutput {
 public:
  CapturingConsoleOutput() = default;
  ~CapturingConsoleOutput() = default;
  void Print(const char* format, va_list args) override;
  void Write(const char* text, size_t length) override;
  void Flush() override;
  void WriteDebugger(const char* text) override;

  std::string Stdout() const;
  std::string Debugger() const;
  int Flushes() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::string stdout_;
  std::string debugger_;
  int flushes_ = 0;
};

// The installed outlet (the standard one unless another is installed).
ConsoleOutput& GetConsoleOutput();
// Installs an outlet; null restores the standard one. Returns the previous
// one (null for the standard one). The caller keeps ownership and must
// restore the previous outlet before destroying its own.
ConsoleOutput* InstallConsoleOutput(ConsoleOutput* output);

}  // namespace pal
