// The game window as the X server sees it, for a window another X client may
// destroy (a desktop tool's "destroy window", `xdotool windowclose`): the
// window is gone without the window manager's close message, and every
// request that still names it (a swap's image upload, a title change, the
// destroy at the end) draws an X error. Xlib's default
// error handler prints it and exits the process, and the handler SDL installs
// at video init passes the error on to it.
//
// The watch installs an error handler of its own after SDL's and chains to
// it: an error whose resource is the watched window and that says the
// window (or drawable) does not exist marks the window gone and goes no
// further; once the window is gone, every error about it is dropped. Any
// other error goes to the handler that was there before. The window system
// reads the mark and the server's notice of the destruction (SDL's window
// manager event) and closes the window as the close button does.
//
// The same goes for a drag-and-drop source that is not there (it quit
// mid-drag, or the client that sent the drag messages made its id up): the
// watch notes the source windows the drag messages to the watched window
// name, before SDL handles them, and a BadWindow error about a noted source on
// SDL's display goes no further.
#pragma once

#include <cstdint>

union SDL_Event;
struct SDL_Window;

namespace pal {

// Installs the handler (after SDL_InitSubSystem(SDL_INIT_VIDEO), with SDL's
// X11 driver; nothing otherwise) and asks SDL for its window manager events.
// False when SDL's video driver is not X11.
bool X11WindowWatch_Install();
// Takes the handler out again if it is still the installed one, and SDL's
// window manager events (before SDL_QuitSubSystem, which puts back the
// handler from before SDL).
void X11WindowWatch_Uninstall();

// Watches this SDL window (one at a time): its X window id and display.
void X11WindowWatch_Begin(SDL_Window* window);
// Before SDL_DestroyWindow. SDL first hides a window it thinks shown and
// waits, without a time limit, for the server's notice that it is unmapped.
// A window destroyed with the window it was moved into (another client's)
// got no such notice and gets none now: for a gone window the notice is put
// in the queue here, where that wait finds it (SDL drops it otherwise, the
// window being unknown to it by then).
void X11WindowWatch_BeforeDestroy();
// After SDL_DestroyWindow: waits for the server's answer to every request
// sent so far (the errors of a gone window come back through the watch),
// then stops watching.
void X11WindowWatch_End();

// True once the watched window is known to be gone: an error said so, or
// the server's destroy notice came through SDL (see _NoteEvent).
bool X11WindowWatch_Gone();
// Asks the server whether the watched window is still there (a round trip;
// true without a watched window). SDL's show of a hidden window waits for
// the server's "mapped" notice without a time limit, which a gone window
// never sends: the show is asked first.
bool X11WindowWatch_StillThere();
// Looks at one SDL event: the server's destroy notice of the watched window
// marks it gone.
void X11WindowWatch_NoteEvent(const SDL_Event& event);

}  // namespace pal
