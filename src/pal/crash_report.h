// The crash report: fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// are handled on an alternate stack (so a stack overflow is reported too) by
// a handler that writes a text report and ends the process with exit code 1.
//
// The handler only uses async-signal-safe calls: everything it needs (the
// report's path, its id, the folder) is worked out at installation.
//
// Messages (the engine's names for them):
//   standard output: "\nException detected during headless!\n",
//     "ZAV stack frame is!\n", "Minidump created.\n",
//     "Minidump filepath is %s.\n", or "CreateFile %s failed. Error: %u \n";
//   standard error: "CreateMiniDump called...\n", "minidump - %s\n",
//     "Exception happened code=%08x address=%p\n" (code: the signal number).
#pragma once

#include <cstdint>
#include <string>

namespace pal {

// A new random id "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" (lower-case hex).
std::string CrashReport_NewId();

// Installs (or re-aims) the handler: reports go to `report_path` (made
// absolute against the current folder now), `folder` is created first when
// not empty, `id` names the report in the messages; `full` adds the memory
// map. Paths longer than 1,023 bytes are refused (false).
bool CrashReport_Install(const char* folder, const char* report_path, const char* id, bool full);
bool CrashReport_Installed();
// The report path the handler would write (absolute), "" when not installed.
std::string CrashReport_Path();

// Writes a report now, from normal code (no signal): the same text with
// signal 0 and the given code and address. Creates `folder` when not empty.
// Prints the messages above except the "Exception happened" line; true when
// the file was written.
bool CrashReport_WriteNow(const char* folder, const char* report_path, const char* id, bool full,
                          uint32_t code, const void* address);

}  // namespace pal
