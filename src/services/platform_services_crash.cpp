// The crash report in place of a minidump, the unhandled-exception path and
// the run-time check handler.
#include <cstdio>

#include "core/console.h"
#include "core/memory_manager.h"
#include "services/engine_globals.h"
#include "services/engine_settings.h"
#include "services/platform_services.h"
#include "pal/crash_report.h"
#include "value/error.h"
#include "vm/interpreter.h"

namespace {

// The report folder: "-minidumpdir", else the save-area prefix; "" (the
// current folder) when neither is known yet.
std::string ReportFolder() {
  const EngineSettings& settings = Engine_Settings();
  // The command-line folder wins even when the save-area prefix is known.
  if (!settings.minidump_dir.empty()) return settings.minidump_dir;
  return Win32_GetSavePrePend();
}

}  // namespace

// "out" and "a1" give "out/a1.dmp", "out/" gives the same, and an empty or null folder gives
// "a1.dmp". A null id counts as empty.
std::string PlatformServices_CrashReportPath(const char* folder, const char* id) {
  std::string f = folder != nullptr ? folder : "";
  std::string name = std::string(id != nullptr ? id : "") + ".dmp";
  if (f.empty()) return name;
  if (f.back() == '/' || f.back() == '\\') return f + name;
  return f + '/' + name;
}

void Win32_InstallExceptionFilter() {
  const EngineSettings& settings = Engine_Settings();
  if (!settings.minidump) return;
  // Folder, id and path are fixed here from the current settings and save-area prefix, so both
  // should be known before this call.
  const std::string folder = ReportFolder();
  const std::string id = pal::CrashReport_NewId();
  const std::string path = PlatformServices_CrashReportPath(folder.c_str(), id.c_str());
  // A failed set-up is only logged; the start-up goes on without crash reports.
  if (!pal::CrashReport_Install(folder.c_str(), path.c_str(), id.c_str(), settings.minidump_full)) {
    DebugOutputConsole.Output("Crash reports could not be set up (%s)\n", path.c_str());
  }
}

std::string CreateMiniDump() {
  const std::string folder = ReportFolder();
  const std::string id = pal::CrashReport_NewId();
  const std::string path = PlatformServices_CrashReportPath(folder.c_str(), id.c_str());
  // Pushes out buffered console text first, so it is not lost if writing the report goes wrong.
  std::fflush(stdout);
  if (!pal::CrashReport_WriteNow(folder.c_str(), path.c_str(), id.c_str(), Engine_Settings().minidump_full, 0,
                                 nullptr)) {
    return std::string();
  }
  return path;
}

void Win32_ExceptionFilter(uint32_t code, const void* address) {
  std::printf("\n");
  std::printf("Exception detected during headless!\n");
  std::printf("ZAV stack frame is!\n");
  int32_t count = 0;
  // A null result means there are no lines to print; otherwise the array is handed back with its
  // count to be freed.
  if (char** lines = Error_BuildStackLines(&count, nullptr)) {
    for (int32_t i = 0; i < count; ++i) std::printf("%s\n", lines[i] != nullptr ? lines[i] : "");
    Error_FreeStackLines(lines, count);
  }
  const VMExecContext* context = VM_CurrentContext();
  // There may be no current script context, or one without a name; the line is then left out.
  if (context != nullptr && VM_CodeName(context) != nullptr && *VM_CodeName(context) != '\0') {
    std::printf("Failing function is\n%s", VM_CodeName(context));
  }
  // The script stack is flushed before the report is attempted, so it is visible even if that step
  // fails.
  std::fflush(stdout);
  if (Engine_Settings().minidump) CreateMiniDump();
  char text[128];
  // snprintf cuts the text at the buffer's size instead of writing past it.
  std::snprintf(text, sizeof text, "Exception happened code=%08x address=%p", code, address);
  DebugOutputConsole.Output("%s\n", text);
  Run_EndProcess(1);
}

void Win32_RuntimeCheckError(int32_t kind, const char* file, int32_t line, const char* module) {
  std::printf("Error type %d at %s line %d in %s", kind, file != nullptr ? file : "", line,
              module != nullptr ? module : "");
  // Flushed before the process ends, as the message has no line break that might push it out.
  std::fflush(stdout);
  Run_EndProcess(1);
}
