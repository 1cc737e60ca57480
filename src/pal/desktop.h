// The desktop services the interaction built-ins and platform services use:
// message boxes with buttons, the clipboard, the display's pixels per inch,
// the keyboard state SDL keeps, the operating system's name and release, the
// network interfaces, and running programs from an argument vector (never
// through a shell), either reading back their standard output or detached.
//
// The SDL parts (message box, clipboard, DPI, keyboard) are in
// desktop_sdl.cpp; the POSIX parts (uname, getifaddrs, programs) in
// desktop.cpp. Everything runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pal/process.h"

namespace pal {

// --- Message boxes ----------------------------------------------------------

struct DesktopButton {
  std::string label;
  int32_t id = 0;               // what Desktop_ShowMessageBox reports when pressed
  bool return_default = false;  // the button Return presses
  bool escape_default = false;  // the button Escape presses
};

// Shows an information box (caption, text, buttons; with left_to_right the
// buttons are laid out in the order given) and waits until it is closed.
// False when the box could not be shown; otherwise *pressed holds the id of
// the button pressed (left as it is when the box was closed without one).
bool Desktop_ShowMessageBox(const std::string& caption, const std::string& text,
                            const std::vector<DesktopButton>& buttons, bool left_to_right, int32_t* pressed);

// --- SDL's video and what depends on it --------------------------------------

// Whether SDL's video subsystem is up (the clipboard and the displays are
// reachable only then).
bool Desktop_VideoRunning();

// The desktop's clipboard (SDL's video must run).
bool Desktop_ClipboardHasText();
// The clipboard's text; empty when it holds none.
std::string Desktop_ClipboardText();
void Desktop_SetClipboardText(const char* text);

// Pixels per inch of the display (SDL's index), horizontally and vertically;
// false when the display does not say.
bool Desktop_DisplayDpi(int32_t display, float* horizontal, float* vertical);

// --- Keyboard ---------------------------------------------------------------

// The virtual key of every key SDL's keyboard state holds down now, in
// scancode order (0 for a key of no virtual key).
std::vector<int32_t> Desktop_HeldVirtualKeys();
// Whether Num Lock is on in SDL's modifier state.
bool Desktop_NumLockOn();

// --- Operating system -------------------------------------------------------

struct DesktopOsInfo {
  std::string name;     // "Linux"
  std::string release;  // the kernel release, e.g. "6.1.0-18-amd64"
  std::string version;  // the kernel build's version text
};
// uname's answer; false when it fails.
bool Desktop_OsInfo(DesktopOsInfo* out);

// --- Network ----------------------------------------------------------------

struct DesktopNetworkInterface {
  std::string name;
  bool up = false;
  bool running = false;
  bool loopback = false;
  int32_t family = 0;  // the address's family (the system's AF_ number), 0 without an address
};
// One entry per interface address of getifaddrs; empty when it fails.
std::vector<DesktopNetworkInterface> Desktop_NetworkInterfaces();
// Whether an address family is IPv4 or IPv6.
bool Desktop_IsInternetFamily(int32_t family);

// --- Programs ---------------------------------------------------------------

// Runs the program of the argument vector (argv[0] searched along PATH), its
// standard error on /dev/null, and waits for its end. Its standard output
// goes into *output (all of it is read; at most keep_max bytes are kept).
// Returns the exit status; -1 when it could not be started, ended by a
// signal, or could not be waited for (and for an empty vector).
int Desktop_RunProgram(const std::vector<std::string>& argv, std::string* output, size_t keep_max);

// The same start without waiting: 0 with the child's id in *pid and the read
// end of its standard output, non-blocking, in *fd; otherwise the system
// error, and nothing is left open.
int Desktop_StartCapturing(const std::vector<std::string>& argv, ProcessId* pid, int* fd);
// Reads what the pipe holds now (at most 64 KiB a call) onto *output, kept up
// to keep_max bytes; false once the output has ended (or the read failed).
bool Desktop_ReadAvailable(int fd, std::string* output, size_t keep_max);
void Desktop_ClosePipe(int fd);
// Whether the child has ended, without waiting; then *exit_code holds its
// exit status (-1 after a signal, or when it could not be waited for).
bool Desktop_ProgramEnded(ProcessId pid, int* exit_code);
// Ends a child still running (SIGTERM) and collects it.
void Desktop_EndProgram(ProcessId pid);

// Starts the program of the argument vector (argv[0] searched along PATH)
// with this process's standard streams, and collects its end in the
// background. 0 after a start, else the system error.
int Desktop_StartDetached(const std::vector<std::string>& argv);

}  // namespace pal
