// Registrar of the dialog, high-score, keyboard and mouse built-ins (46 rows,
// in registration order), their handlers, and the per-device mouse handlers
// that the platform family registers.
//
// Keyboard and mouse checks read the live state (input/input_state.h).
// Synthetic key presses go to the window procedure as key messages, so they
// take the path of a real key and reach the game at the next frame's poll;
// nothing is sent to the desktop. Num Lock is SDL's modifier state, toggled
// by keyboard_set_numlock only in the engine's view of it.
#include "interaction/interaction_functions.h"

#include <cmath>
#include <iterator>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/process_messages.h"
#include "debug/debugger.h"
#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "services/game_header.h"
#include "io/high_score_table.h"
#include "gfx/views.h"
#include "gfx/window_messages.h"
#include "input/dialogs.h"
#include "interaction/gestures.h"
#include "input/input_state.h"
#include "io/file_system.h"
#include "gfx/room_views.h"
#include "io/load_save.h"
#include "pal/desktop.h"
#include "pal/window_system.h"
#include "sprite/text_draw.h"
#include "sprite/text_layout.h"
#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "world/room.h"

namespace {

using pal::win::LParam;

constexpr int32_t kVkNumLock = 0x90;

// State shared by the handlers. The caption starts as the default name and is replaced by
// Interaction_InitFunctions.
struct InteractionState {
  std::string caption = kHeaderDefaultDisplayName;
  // keyboard_set_numlock's flips of SDL's Num Lock state.
  bool numlock_flipped = false;
  // Null means that keyboard_check_direct asks SdlKeyHeld.
  KeyHeldSource direct_source = nullptr;
};

// A function-local static, built at the first call, so it does not depend on the initialization
// order of other globals.
InteractionState& S() {
  static InteractionState state;
  return state;
}

// The text form of an argument (any value).
std::string TextForm(const RValue* value) {
  // The conversion hands back a buffer that the caller must free, so it is copied into a
  // std::string first. A null result becomes the empty string.
  char* text = RValue_ToNewText(value);
  std::string result = text != nullptr ? text : "";
  MemoryManager::Free(text);
  return result;
}

// When this returns false the handler returns at once, so whatever it stored in the result
// beforehand is what the script gets.
bool NeedArgs(const char* name, int32_t argc, const RValue* args, int32_t needed) {
  return Builtin_HasArgs(name, argc, args, needed);
}

// Both conditions must hold: major version 2 or more, and a zero low byte in the header's first
// word.
bool DebuggerEventsWanted() { return GameHeader().major_version >= 2 && (GameHeader().first_word & 0xFF) == 0; }

DialogRequest Request(DialogKind kind, std::string text) {
  DialogRequest request;
  request.kind = kind;
  request.caption = S().caption;
  request.text = std::move(text);
  return request;
}

// The key message lParam of a press (repeat count 1) and of a release
// (previous state down, transition up).
constexpr LParam kPressParam = 1;
// The value is 0xC0000001: bits 31 and 30 plus the repeat count 1. The shifts are made on an
// LParam, not on a plain int.
constexpr LParam kReleaseParam = (LParam{1} << 31) | (LParam{1} << 30) | 1;

// Calls the window procedure directly, so the message has been handled when this returns. Only the
// low byte of the code is sent: 0x141 arrives as 0x41.
void PostKey(int32_t vk, bool down) {
  Window_WndProc(down ? pal::win::WM_KEYDOWN : pal::win::WM_KEYUP, static_cast<pal::win::WParam>(vk & 0xFF),
                 down ? kPressParam : kReleaseParam);
}

// Fetches the list of held keys on each call and searches it. Keyboard_CheckDirect with key 1 can
// therefore fetch it up to 247 times, once for each code from 8 to 254.
bool SdlKeyHeld(int32_t vk) {
  for (const int32_t key : pal::Desktop_HeldVirtualKeys()) {
    if (key == vk) return true;
    // The generic shift, control and alt keys stand for either side.
    if ((vk == 16 && (key == 160 || key == 161)) || (vk == 17 && (key == 162 || key == 163)) ||
        (vk == 18 && (key == 164 || key == 165))) {
      return true;
    }
  }
  return false;
}

double FlagResult(bool on) { return on ? 1.0 : 0.0; }

// --- Dialogs -----------------------------------------------------------------

// A modal dialog tells the debugger ("Show modal dialog") and, while one is
// connected, keeps the link polled from the background while it blocks.
DialogAnswer RunModal(const DialogRequest& request) {
  if (DebuggerEventsWanted()) Debug_LogEvent(kDebugLogUser, "Show modal dialog");
  // Read once and remembered, so starting and stopping the background poll stay paired even if the
  // debugger link changes while the dialog is open.
  const bool connected = Debug_IsConnected();
  if (connected) Debug_StartBackgroundPoll();
  DialogAnswer answer;
  // An exception from the dialog must not leave the background poll running, so it is stopped
  // before the exception travels on.
  try {
    answer = Dialog_RunModal(request);
  } catch (...) {
    if (connected) Debug_StopBackgroundPoll();
    throw;
  }
  if (connected) Debug_StopBackgroundPoll();
  return answer;
}

void F_ShowMessage(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  (void)result;
  if (!NeedArgs("show_message", argc, args, 1)) return;
  RunModal(Request(DialogKind::kMessage, TextForm(&args[0])));
  // Input gathered around the dialog, such as the key or click that closed it, is dropped so that
  // the game does not react to it. The other modal handlers do the same.
  IO_Clear();
}

void F_ShowQuestion(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The result is set before the argument check, so a call with too few arguments yields 0, the
  // same as a "no".
  RValue_SetReal(result, 0.0);
  if (!NeedArgs("show_question", argc, args, 1)) return;
  const DialogAnswer answer = RunModal(Request(DialogKind::kQuestion, TextForm(&args[0])));
  RValue_SetReal(result, FlagResult(answer.ok));
  IO_Clear();
}

// Returns without waiting for the answer: the script gets the number AsyncDialog_Queue returns, or
// -1 when arguments are missing.
void F_ShowMessageAsync(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!NeedArgs("show_message_async", argc, args, 1)) return;
  RValue_SetReal(result, AsyncDialog_Queue(Request(DialogKind::kMessage, TextForm(&args[0]))));
  IO_Clear();
}

void F_ShowQuestionAsync(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!NeedArgs("show_question_async", argc, args, 1)) return;
  RValue_SetReal(result, AsyncDialog_Queue(Request(DialogKind::kQuestion, TextForm(&args[0]))));
  IO_Clear();
}

void F_ShowError(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!NeedArgs("show_error", argc, args, 2)) return;
  (void)ZZGetBool(args, 1);
  const std::string text = TextForm(&args[0]);
  // The debugger hears of it before the error unwinds the call.
  if (DebuggerEventsWanted()) Debug_LogEvent(kDebugLogUser, "Show error");
  // The text goes in as an argument of "%s", so a percent sign in the script's message is not read
  // as a format directive.
  Error_Raise("%s", text.c_str());
}

// Shows no dialog: it writes a console line and clears the input.
void F_ShowInfo(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  DebugOutputConsole.Output("show_info(str) not supported\n");
  IO_Clear();
}

void F_LoadInfo(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  DebugOutputConsole.Output("load_info(str) not supported\n");
  RValue_SetReal(result, 0.0);
}

// get_integer / get_string: the modal prompt.
bool RunPrompt(int32_t argc, RValue* args, const char* name, std::string* typed) {
  // False stands for both missing arguments and a cancelled prompt. In the first case *typed is
  // not written; in the second it holds whatever text the answer carried.
  if (!NeedArgs(name, argc, args, 2)) return false;
  DialogRequest request = Request(DialogKind::kPrompt, ZZGetString(args, 0));
  request.default_text = TextForm(&args[1]);
  const DialogAnswer answer = RunModal(request);
  IO_Clear();
  *typed = answer.text;
  return answer.ok;
}

void F_GetInteger(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  std::string typed;
  // Cancel leaves the result as it is.
  if (RunPrompt(argc, args, "get_integer", &typed)) RValue_SetReal(result, Dialog_LeadingNumber(typed.c_str()));
}

void F_GetString(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  std::string typed;
  // RunPrompt stores the answer's text even when the prompt was cancelled, so it is cleared here
  // to make a cancelled prompt return "".
  if (!RunPrompt(argc, args, "get_string", &typed)) typed.clear();
  RValue_SetString(result, typed.c_str());
}

// Both asynchronous prompts queue the same kind of request. The name serves only the argument
// check, and nothing here turns the answer into a number.
void QueuePrompt(RValue* result, int32_t argc, RValue* args, const char* name) {
  RValue_SetReal(result, -1.0);
  if (!NeedArgs(name, argc, args, 2)) return;
  const std::string prompt = ZZGetString(args, 0);
  const std::string default_text = TextForm(&args[1]);
  RValue_SetReal(result, AsyncDialog_QueueInputQuery(S().caption.c_str(), prompt.c_str(), default_text.c_str()));
}

void F_GetIntegerAsync(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  QueuePrompt(result, argc, args, "get_integer_async");
}

void F_GetStringAsync(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  QueuePrompt(result, argc, args, "get_string_async");
}

// The two arguments prefill the user name and the password. The request's message text is left
// empty.
void F_GetLoginAsync(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!NeedArgs("get_login_async", argc, args, 2)) return;
  DialogRequest request = Request(DialogKind::kLogin, std::string());
  request.default_text = ZZGetString(args, 0);
  request.default_password = ZZGetString(args, 1);
  RValue_SetReal(result, AsyncDialog_Queue(request));
}

// The file dialogs: filter, file name, then (the _ext forms) folder and title.
void FileDialog(RValue* result, int32_t argc, RValue* args, bool save, bool ext, const char* name) {
  RValue_SetString(result, "");
  if (!NeedArgs(name, argc, args, ext ? 4 : 2)) return;
  DialogRequest request;
  request.kind = save ? DialogKind::kSaveFile : DialogKind::kOpenFile;
  request.caption = S().caption;
  // An undefined filter is caught before ZZGetString reads it and becomes an empty one.
  request.filter = RValue_GetKind(&args[0]) == VALUE_UNDEFINED ? "" : ZZGetString(args, 0);
  request.default_text = ZZGetString(args, 1);
  if (ext) {
    request.folder = ZZGetString(args, 2);
    request.title = ZZGetString(args, 3);
  }
  const DialogAnswer answer = RunModal(request);
  // A cancelled dialog or an empty file name adds nothing to the allow lists and leaves the result
  // as "".
  if (answer.ok && !answer.text.empty()) {
    // The game may now read (or write) that one file outside its sandbox.
    AllowedPath_Add(save ? AllowList::kWrite : AllowList::kRead, answer.text.c_str(), false);
    RValue_SetString(result, answer.text.c_str());
  }
  IO_Clear();
}

// The two flags choose save over open and the four-argument form over the two-argument one. The
// name is passed on for the argument check.
void F_GetOpenFilename(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  FileDialog(result, argc, args, false, false, "get_open_filename");
}
void F_GetSaveFilename(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  FileDialog(result, argc, args, true, false, "get_save_filename");
}
void F_GetOpenFilenameExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  FileDialog(result, argc, args, false, true, "get_open_filename_ext");
}
void F_GetSaveFilenameExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  FileDialog(result, argc, args, true, true, "get_save_filename_ext");
}

// --- High scores ---------------------------------------------------------------

void F_HighscoreClear(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) { HighScore_Clear(); }

void F_HighscoreAdd(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!NeedArgs("highscore_add", argc, args, 2)) return;
  const std::string name = ZZGetString(args, 0);
  // The name was copied into a std::string above, so converting the second argument cannot affect
  // it.
  HighScore_Add(name.c_str(), ZZGetInt32(args, 1));
}

void F_HighscoreValue(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!NeedArgs("highscore_value", argc, args, 1)) return;
  RValue_SetReal(result, HighScore_GetScore(ZZGetInt32(args, 0)));
}

void F_HighscoreName(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetString(result, "");
  if (!NeedArgs("highscore_name", argc, args, 1)) return;
  RValue_SetString(result, HighScore_GetName(ZZGetInt32(args, 0)).c_str());
}

// Ten rows from (x1, y1), (y2 - y1) / 10 apart (truncated): each name at x1
// and its score right-aligned at x2, in the current font, colour and
// alignment.
void F_DrawHighscore(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!NeedArgs("draw_highscore", argc, args, 4)) return;
  // Held in 64 bits so that y2 - y1 and the row positions cannot overflow for extreme 32-bit
  // arguments.
  const int64_t x1 = ZZGetInt32(args, 0);
  const int64_t y1 = ZZGetInt32(args, 1);
  const int64_t x2 = ZZGetInt32(args, 2);
  const int64_t y2 = ZZGetInt32(args, 3);
  // With y1 = 0 and y2 = 205 the step is 20, so the rows start at 0, 20, 40 and so on. If y2 is
  // less than y1 the step is negative or 0, and a negative one makes the rows run upwards.
  const int64_t step = (y2 - y1) / 10;
  for (int32_t i = 0; i < kHighScoreEntries; ++i) {
    std::string name;
    int32_t score = 0;
    // Ranks count from 1 while the loop counts from 0.
    HighScore_GetEntry(i + 1, &name, &score);
    const auto y = static_cast<float>(y1 + i * step);
    Text_Draw(static_cast<float>(x1), y, name.c_str(), -1, -1);
    const std::string value = std::to_string(score);
    // Moves the start of the text left by its width: with x2 = 300 and a score 48 wide it is drawn
    // at 252, so under left alignment it ends at x2.
    Text_Draw(static_cast<float>(x2 - Text_Width(value.c_str(), -1)), y, value.c_str(), -1, -1);
  }
}

// --- Keyboard --------------------------------------------------------------------

void F_KeyboardGetNumlock(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, FlagResult(Keyboard_NumLockOn()));
}

void F_KeyboardSetNumlock(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!NeedArgs("keyboard_set_numlock", argc, args, 1)) return;
  const bool on = ZZGetBool(args, 0);
  // Nothing is sent when the wanted state already holds, so repeated calls do not produce extra
  // key messages.
  if (on == Keyboard_NumLockOn()) return;
  // Flips the engine's view, not the system's key. The flip persists, so a later change of the
  // real Num Lock state still toggles what scripts see.
  S().numlock_flipped = !S().numlock_flipped;
  // A full stroke is sent, down and then up, so that the simulated Num Lock key is not left held.
  PostKey(kVkNumLock, true);
  PostKey(kVkNumLock, false);
}

void F_KeyboardKeyPress(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!NeedArgs("keyboard_key_press", argc, args, 1)) return;
  // Sends just the down message. The matching up message is left to the script, through
  // keyboard_key_release.
  PostKey(ZZGetInt32(args, 0) & 0xFF, true);
}

void F_KeyboardKeyRelease(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!NeedArgs("keyboard_key_release", argc, args, 1)) return;
  PostKey(ZZGetInt32(args, 0) & 0xFF, false);
}

void F_KeyboardSetMap(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!NeedArgs("keyboard_set_map", argc, args, 2)) return;
  const int32_t key = ZZGetInt32(args, 0);
  const int32_t code = ZZGetInt32(args, 1);
  // A key outside the table is ignored. The code it maps to is passed on without a range check
  // here.
  if (key >= 0 && key < kKeyCount) IO_SetKeyMap(key, code);
}

void F_KeyboardGetMap(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!NeedArgs("keyboard_get_map", argc, args, 1)) return;
  const int32_t key = ZZGetInt32(args, 0);
  // A key outside the table is reported as mapped to itself: -5 gives -5.
  RValue_SetReal(result, key >= 0 && key < kKeyCount ? IO_GetKeyMap(key) : key);
}

void F_KeyboardUnsetMap(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) { IO_ResetKeyMap(); }

void F_KeyboardCheck(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!NeedArgs("keyboard_check", argc, args, 1)) return;
  // Held keys are reduced to 0 or 1 by the last argument, whereas the pressed and released checks
  // pass false and return the stored byte.
  RValue_SetReal(result, Keyboard_Check(IO_State().key_down, ZZGetInt32(args, 0), true));
}

void F_KeyboardCheckPressed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!NeedArgs("keyboard_check_pressed", argc, args, 1)) return;
  RValue_SetReal(result, Keyboard_Check(IO_State().key_pressed, ZZGetInt32(args, 0), false));
}

void F_KeyboardCheckReleased(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!NeedArgs("keyboard_check_released", argc, args, 1)) return;
  RValue_SetReal(result, Keyboard_Check(IO_State().key_released, ZZGetInt32(args, 0), false));
}

void F_KeyboardCheckDirect(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!NeedArgs("keyboard_check_direct", argc, args, 1)) return;
  // Picked at each call, so installing or removing a source takes effect at the next check.
  const KeyHeldSource source = S().direct_source != nullptr ? S().direct_source : SdlKeyHeld;
  RValue_SetReal(result, Keyboard_CheckDirect(ZZGetInt32(args, 0), source));
}

// --- Mouse -----------------------------------------------------------------------

void MouseCheck(RValue* result, int32_t argc, RValue* args, const char* name, bool per_device,
                const uint8_t (*flags)[kMouseButtonCount]) {
  RValue_SetReal(result, 0.0);
  if (!NeedArgs(name, argc, args, per_device ? 2 : 1)) return;
  // The per-device form takes the device first and the button second: arguments (2, 1) ask for
  // button 1 of device 2. The plain form takes just the button and reads device 0.
  const int32_t device = per_device ? ZZGetInt32(args, 0) : 0;
  const int32_t button = ZZGetInt32(args, per_device ? 1 : 0);
  RValue_SetReal(result, Mouse_CheckFlags(flags, button, device));
}

void F_MouseCheckButton(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  MouseCheck(result, argc, args, "mouse_check_button", false, IO_State().mouse_down);
}
void F_MouseCheckButtonPressed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  MouseCheck(result, argc, args, "mouse_check_button_pressed", false, IO_State().mouse_pressed);
}
void F_MouseCheckButtonReleased(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  MouseCheck(result, argc, args, "mouse_check_button_released", false, IO_State().mouse_released);
}

void F_MouseWheelUp(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // The stored wheel value can be any non-zero number; scripts get 1 or 0.
  RValue_SetReal(result, IO_GetWheelUp() != 0 ? 1.0 : 0.0);
}
void F_MouseWheelDown(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, IO_GetWheelDown() != 0 ? 1.0 : 0.0);
}

// Leaves the result as it was given. It lets a built-in keep its name and its place in the table
// without doing anything.
void F_Nothing(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {}

void F_KeyboardClear(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!NeedArgs("keyboard_clear", argc, args, 1)) return;
  const int32_t key = ZZGetInt32(args, 0);
  // Pending messages are handled before the clear, so input already waiting is wiped too instead
  // of showing up again afterwards. The same order is kept in mouse_clear and io_clear.
  ProcessMessages();
  if (key >= 0 && key < kKeyCount) IO_ClearKey(key);
}

void F_MouseClear(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!NeedArgs("mouse_clear", argc, args, 1)) return;
  const int32_t button = ZZGetInt32(args, 0);
  ProcessMessages();
  // -1 clears each button in turn, and 1 to kMouseButtonCount clears that one. Other numbers, 0
  // included, clear nothing, though the messages have been handled by then.
  if (button == -1) {
    for (int32_t b = 1; b <= kMouseButtonCount; ++b) IO_ClearMouseButton(b);
  } else if (button >= 1 && button <= kMouseButtonCount) {
    IO_ClearMouseButton(button);
  }
}

void F_IoClear(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  ProcessMessages();
  IO_Clear();
}

// Name, argument count and handler of each built-in. The order matters because indices follow it:
// a row inserted or moved here shifts the ones after it and those of later families.
constexpr BuiltinStandInRow kRows[] = {
    {"show_message", 1, F_ShowMessage},
    {"show_question", 1, F_ShowQuestion},
    {"show_message_async", 1, F_ShowMessageAsync},
    {"show_question_async", 1, F_ShowQuestionAsync},
    {"show_error", 2, F_ShowError},
    {"show_info", 0, F_ShowInfo},
    {"load_info", 1, F_LoadInfo},
    {"highscore_clear", 0, F_HighscoreClear},
    {"highscore_add", 2, F_HighscoreAdd},
    {"highscore_value", 1, F_HighscoreValue},
    {"highscore_name", 1, F_HighscoreName},
    {"draw_highscore", 4, F_DrawHighscore},
    {"get_integer", 2, F_GetInteger},
    {"get_integer_async", 2, F_GetIntegerAsync},
    {"get_string", 2, F_GetString},
    {"get_string_async", 2, F_GetStringAsync},
    {"get_login_async", 2, F_GetLoginAsync},
    {"get_open_filename", 2, F_GetOpenFilename},
    {"get_save_filename", 2, F_GetSaveFilename},
    {"get_open_filename_ext", 4, F_GetOpenFilenameExt},
    {"get_save_filename_ext", 4, F_GetSaveFilenameExt},
    {"keyboard_get_numlock", 0, F_KeyboardGetNumlock},
    {"keyboard_set_numlock", 1, F_KeyboardSetNumlock},
    {"keyboard_key_press", 1, F_KeyboardKeyPress},
    {"keyboard_key_release", 1, F_KeyboardKeyRelease},
    {"keyboard_set_map", 2, F_KeyboardSetMap},
    {"keyboard_get_map", 1, F_KeyboardGetMap},
    {"keyboard_unset_map", 0, F_KeyboardUnsetMap},
    {"keyboard_check", 1, F_KeyboardCheck},
    {"keyboard_check_pressed", 1, F_KeyboardCheckPressed},
    {"keyboard_check_released", 1, F_KeyboardCheckReleased},
    {"keyboard_check_direct", 1, F_KeyboardCheckDirect},
    {"mouse_check_button", 1, F_MouseCheckButton},
    {"mouse_check_button_pressed", 1, F_MouseCheckButtonPressed},
    {"mouse_check_button_released", 1, F_MouseCheckButtonReleased},
    {"mouse_wheel_up", 0, F_MouseWheelUp},
    {"mouse_wheel_down", 0, F_MouseWheelDown},
    {"keyboard_virtual_show", 4, F_Nothing},
    {"keyboard_virtual_hide", 0, F_Nothing},
    {"keyboard_virtual_status", 0, F_Nothing},
    {"keyboard_virtual_height", 0, F_Nothing},
    {"keyboard_clear", 1, F_KeyboardClear},
    {"mouse_clear", 1, F_MouseClear},
    {"io_clear", 0, F_IoClear},
    {"device_mouse_dbclick_enable", 0, F_Nothing},
    {"browser_input_capture", 1, F_Nothing},
};

// Catches a row added or dropped by accident; it cannot notice two rows that changed places.
static_assert(std::size(kRows) == 46);

}  // namespace

// --- Rules of the checks (shared with tests) ------------------------------------

int32_t Keyboard_Check(const uint8_t* flags, int32_t key, bool as_flag) {
  // 0 asks for "no key" and 1 for "any key", so these two codes are not looked up as keys.
  if (key == 0 || key == 1) {
    bool any = false;
    // Scans the whole table, codes 0 to 7 included, and counts an entry only when it is exactly 1.
    for (int32_t k = 0; k < kKeyCount; ++k) any = any || flags[k] == 1;
    // True when the question matches the finding. With nothing set, key 0 gives 1 and key 1 gives
    // 0; with something set it is the other way round.
    return (key == 1) == any ? 1 : 0;
  }
  if (key < 2 || key >= kKeyCount) return 0;
  if (as_flag) return flags[key] != 0 ? 1 : 0;
  return flags[key];
}

int32_t Keyboard_CheckDirect(int32_t key, KeyHeldSource held) {
  // Only 1 is special here: 0 is passed to the source like an ordinary code and does not mean "no
  // key". The source is called without a null check, so the caller must supply one.
  if (key == 1) {
    for (int32_t vk = 8; vk <= 254; ++vk) {
      if (held(vk)) return 1;
    }
    return 0;
  }
  if (key < 0 || key >= kKeyCount) return 0;
  return held(key) ? 1 : 0;
}

int32_t Mouse_CheckFlags(const uint8_t (*flags)[kMouseButtonCount], int32_t button, int32_t device) {
  const bool device_ok = device >= 0 && device < kMouseDeviceCount;
  if (button == 0 || button == -1) {
    // A device out of range counts as having no button set, so "none" (0) answers 1 and "any" (-1)
    // answers 0.
    if (!device_ok) return button == 0 ? 1 : 0;
    bool any = false;
    for (int32_t b = 0; b < kMouseButtonCount; ++b) any = any || flags[device][b] == 1;
    // As in Keyboard_Check, the comparison covers both questions: with a button set, -1 gives 1
    // and 0 gives 0.
    return (button == -1) == any ? 1 : 0;
  }
  if (button < 1 || button > kMouseButtonCount || !device_ok) return 0;
  // Scripts number buttons from 1 and the table from 0, so button 1 reads slot 0.
  return flags[device][button - 1];
}

bool Keyboard_NumLockOn() {
  const bool system_on = pal::Desktop_NumLockOn();
  // An exclusive or: with the system's Num Lock off and the flip set, this reports on; with both
  // set it reports off.
  return system_on != S().numlock_flipped;
}

// Passing null brings back SdlKeyHeld.
void Interaction_SetDirectKeySource(KeyHeldSource source) { S().direct_source = source; }

// Puts back the Num Lock flip and the key source, and leaves the dialog caption alone.
void Interaction_ResetForTests() {
  S().numlock_flipped = false;
  S().direct_source = nullptr;
}

// The reference is to the shared state, so a later Interaction_InitFunctions changes the string
// behind it.
const std::string& Interaction_DialogCaption() { return S().caption; }

// --- The per-device mouse built-ins -----------------------------------------------

void F_DeviceMouseCheckButton(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  MouseCheck(result, argc, args, "device_mouse_check_button", true, IO_State().mouse_down);
}
void F_DeviceMouseCheckButtonPressed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  MouseCheck(result, argc, args, "device_mouse_check_button_pressed", true, IO_State().mouse_pressed);
}
void F_DeviceMouseCheckButtonReleased(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  MouseCheck(result, argc, args, "device_mouse_check_button_released", true, IO_State().mouse_released);
}

namespace {

void DeviceMousePosition(RValue* result, int32_t argc, RValue* args, const char* name, bool want_x) {
  RValue_SetReal(result, 0.0);
  if (!NeedArgs(name, argc, args, 1)) return;
  const int32_t device = ZZGetInt32(args, 0);
  // The device indexes the position arrays below, so it is checked first. A number out of range
  // returns the 0 set above.
  if (device < 0 || device >= kMouseDeviceCount) return;
  int32_t x = IO_State().mouse_x[device], y = IO_State().mouse_y[device];
  // Both coordinates are converted whichever one is wanted, because the mapping takes a point. x
  // and y are local copies, so the input state is not altered. Without a current room the window
  // position is returned.
  if (Run_Room != nullptr) GR_Window_ToRoomPosition(x, y, &x, &y);
  RValue_SetReal(result, want_x ? x : y);
}

// Sets no default: with missing arguments or a device out of range the result stays as the caller
// passed it, unlike in DeviceMousePosition.
void DeviceMouseToGui(RValue* result, int32_t argc, RValue* args, const char* name, bool want_x) {
  if (!NeedArgs(name, argc, args, 1)) return;
  const int32_t device = ZZGetInt32(args, 0);
  if (device < 0 || device >= kMouseDeviceCount) return;
  const auto x = static_cast<float>(IO_State().mouse_x[device]);
  const auto y = static_cast<float>(IO_State().mouse_y[device]);
  const GUIInverseTransform& m = Display_GUIInverse();
  const float gui = want_x ? x * m.xscale + m.xoffset : y * m.yscale + m.yoffset;
  // Rounds down, not towards zero. With scale 0.5 and offset 0, x = 641 gives 320.5 and returns
  // 320, while -1 gives -0.5 and returns -1.
  RValue_SetReal(result, std::floor(static_cast<double>(gui)));
}

}  // namespace

void F_DeviceMouseXToGui(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DeviceMouseToGui(result, argc, args, "device_mouse_x_to_gui", true);
}
void F_DeviceMouseYToGui(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DeviceMouseToGui(result, argc, args, "device_mouse_y_to_gui", false);
}

void F_DeviceMouseX(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DeviceMousePosition(result, argc, args, "device_mouse_x", true);
}
void F_DeviceMouseY(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DeviceMousePosition(result, argc, args, "device_mouse_y", false);
}

int32_t Interaction_FunctionCount() {
  // 46 below major version 2 and 68 from it on. The condition has to stay the same as the one in
  // Interaction_InitFunctions, or the count no longer matches what is registered.
  return static_cast<int32_t>(std::size(kRows)) + (GameHeader().major_version >= 2 ? kGestureFunctionCount : 0);
}

void Interaction_InitFunctions() {
  // The dialogs carry the game's display name as their title.
  const std::string& name = GameHeader().display_name;
  // Runs at registration, so a dialog requested earlier carries the default name. Requests copy
  // the caption when they are made.
  S().caption = name.empty() ? kHeaderDefaultDisplayName : name;
  // All 46 rows are registered whatever the game's version, so the indices
  // of every later family hold; the gesture family comes after them for
  // games of major version 2 and up.
  BuiltinStandIn_AddRows<kRows>();
  if (GameHeader().major_version >= 2) Gesture_InitFunctions();
}
