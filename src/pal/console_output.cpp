/*
 * Carries console text to its final outlet: the standard one passes it to stdio, the capturing one
 * appends it to strings under a mutex. Callers fetch the current outlet through an atomic pointer,
 * where null stands for the standard one.
 */
#include "pal/console_output.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace pal {

namespace {
// Constant initialisation means no static constructor elsewhere can run before this object is
// ready.
constinit StdioConsoleOutput g_stdio_output;
// The installed outlet; null means the standard one.
constinit std::atomic<ConsoleOutput*> g_output{nullptr};
}  // namespace

void StdioConsoleOutput::Print(const char* format, va_list args) { std::vfprintf(stdout, format, args); }

void StdioConsoleOutput::Write(const char* text, size_t length) {
  if (length) std::fwrite(text, 1, length, stdout);
}

void StdioConsoleOutput::Flush() { std::fflush(stdout); }

void StdioConsoleOutput::WriteDebugger(const char* text) { std::fputs(text, stderr); }

void CapturingConsoleOutput::Print(const char* format, va_list args) {
  // A va_list can be walked only once, so the measuring pass uses a copy and leaves `args` for the
  // real one.
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // Negative means a formatting error, zero an empty result; neither adds text.
  if (length <= 0) return;
  // The extra byte holds vsnprintf's terminator and is cut off afterwards: "abc" measures 3, needs
  // 4 and is stored as 3.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  // Taken only after formatting, so other threads wait just for the append.
  std::lock_guard<std::mutex> hold(lock_);
  stdout_ += text;
}

void CapturingConsoleOutput::Write(const char* text, size_t length) {
  std::lock_guard<std::mutex> hold(lock_);
  stdout_.append(text, length);
}

void CapturingConsoleOutput::Flush() {
  std::lock_guard<std::mutex> hold(lock_);
  ++flushes_;
}

void CapturingConsoleOutput::WriteDebugger(const char* text) {
  std::lock_guard<std::mutex> hold(lock_);
  debugger_ += text;
}

std::string CapturingConsoleOutput::Stdout() const {
  std::lock_guard<std::mutex> hold(lock_);
  return stdout_;
}

std::string CapturingConsoleOutput::Debugger() const {
  std::lock_guard<std::mutex> hold(lock_);
  return debugger_;
}

int CapturingConsoleOutput::Flushes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return flushes_;
}

void CapturingConsoleOutput::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  stdout_.clear();
  debugger_.clear();
  flushes_ = 0;
}

ConsoleOutput& GetConsoleOutput() {
  ConsoleOutput* output = g_output.load(std::memory_order_acquire);
  return output ? *output : g_stdio_output;
}

ConsoleOutput* InstallConsoleOutput(ConsoleOutput* output) {
  // Handing in the standard outlet itself stores null, keeping one representation for it.
  return g_output.exchange(output == &g_stdio_output ? nullptr : output, std::memory_order_acq_rel);
}

}  // namespace pal
