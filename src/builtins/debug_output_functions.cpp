// show_debug_message, show_debug_message_ext and the debug overlay switches
// (see debug_output_functions.h; debug_event is in debug_event.cpp).
#include "builtins/debug_output_functions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/string_placeholders.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "debug/debug_overlay.h"
#include "debug/debugger.h"
#include "services/game_header.h"
#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "value/ref_string.h"

namespace {

void PrintText(const char* text) {
  const size_t length = std::strlen(text);
  if (length <= kDebugMessageLine) {
    OutputConsole.Output("%s\n", text);
  } else {
    // Subtracting 1 keeps the last part from being empty: 2046 bytes give one piece and a rest of
    // 1023, not two pieces and nothing. With 1025 bytes there is one piece and a rest of 2.
    const size_t pieces = (length - 1) / kDebugMessagePiece;
    for (size_t i = 0; i < pieces; ++i) {
      OutputConsole.Output("%.*s", static_cast<int>(kDebugMessagePiece), text + i * kDebugMessagePiece);
    }
    OutputConsole.Output("%s\n", text + pieces * kDebugMessagePiece);
  }
  // The debugger receives the text whole, whatever pieces the console got.
  if (DebugMessage_GateOpen()) Debug_LogEvent(kDebugLogUser, "%s", text);
}

// The template expanded with the texts (nothing is printed when a struct's
// toString threw to a handler outside).
void PrintExpanded(const RValue* tmpl, const std::vector<std::string>& texts) {
  // The template must be a string value, since its string record is read without a check; both
  // callers test the kind first.
  const std::string expanded = String_ExpandPlaceholders(RefString_Text(tmpl->pRefString), texts);
  PrintText(expanded.c_str());
}

// An undefined argument counts as left out, so a script can skip one overlay setting and still
// give a later one.
bool IsGiven(const RValue* args, int32_t argc, int32_t index) {
  return index < argc && RValue_GetKind(args[index]) != VALUE_UNDEFINED;
}

}  // namespace

bool DebugMessage_GateOpen() {
  const GameHeaderData& header = GameHeader();
  return header.major_version >= 2 && header.debugger_quiet == 0;
}

void DebugMessage_Print(const RValue* value) {
  if (RValue_GetKind(value) == VALUE_STRING) {
    PrintText(RefString_Text(value->pRefString));
    return;
  }
  // The converted text is a new allocation owned here, so it is freed after printing; a null one
  // prints as an empty line.
  char* converted = RValue_ToNewText(value);
  PrintText(converted != nullptr ? converted : "");
  MemoryManager::Free(converted);
}

void F_ShowDebugMessage(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Without a value an empty line is written.
  if (argc < 1 || args == nullptr) {
    PrintText("");
    return;
  }
  // Placeholders are expanded only when further values follow the string. A lone string is printed
  // as it stands, braces included.
  if (args[0].kind == VALUE_STRING && argc >= 2) {
    std::vector<std::string> texts;
    if (String_TextsOfValues(args + 1, argc - 1, &texts)) PrintExpanded(&args[0], texts);
  } else {
    DebugMessage_Print(&args[0]);
  }
}

void F_ShowDebugMessageExt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("show_debug_message_ext", argc, args, 2)) return;
  if (RValue_GetKind(args[0]) != VALUE_STRING) {
    Error_Raise("string_build_ext :: argument 0 is not a string");
    return;
  }
  if (RValue_GetKind(args[1]) != VALUE_ARRAY) {
    Error_Raise("string_build_ext :: argument 1 is not an array");
    return;
  }
  std::vector<std::string> texts;
  // Both kinds were checked above because the array record and the template's string record are
  // read directly from the values.
  if (String_TextsOfElements(args[1].pRefArray, &texts)) PrintExpanded(&args[0], texts);
}

void F_ShowDebugOverlay(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("show_debug_overlay", argc, args, 1)) return;
  DebugOverlayState& overlay = DebugOverlay_State();
  constexpr uint32_t kShownFps = kDebugOverlayShown | kDebugOverlayFps;
  if (ZZGetBool(args, 0)) {
    // Opening shows the frame rate part but starts it collapsed; a second argument of false
    // expands it below.
    overlay.visible_mask |= kShownFps;
    overlay.collapsed_mask |= kShownFps;
  } else {
    // Only the shown bit is cleared, so the bits of the individual parts survive until the overlay
    // is opened again.
    overlay.visible_mask &= ~kDebugOverlayShown;
  }
  if (IsGiven(args, argc, 1)) {
    if (ZZGetBool(args, 1)) {
      // Handled after the first argument so that it overrides the collapsed state set by opening.
      // It applies even when the overlay is being hidden.
      overlay.collapsed_mask |= kShownFps;
    } else {
      overlay.collapsed_mask &= ~kDebugOverlayFps;
    }
  }
  // A NaN scale or alpha is ignored: the overlay's drawing needs a number.
  if (IsGiven(args, argc, 2)) {
    const double scale = ZZGetReal(args, 2);
    // Out-of-range values are moved to the nearest limit: a scale of 10 becomes 4 and 0.1 becomes
    // 0.5.
    if (!std::isnan(scale)) overlay.scale = static_cast<float>(std::clamp(scale, 0.5, 4.0));
  }
  if (IsGiven(args, argc, 3)) {
    const double alpha = ZZGetReal(args, 3);
    if (!std::isnan(alpha)) overlay.alpha = static_cast<float>(std::clamp(alpha, 0.0, 1.0));
  }
}

void F_IsDebugOverlayOpen(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // Tests the bit shared by the overlay and the log, so it is also true when only F_ShowDebugLog
  // opened it.
  RValue_SetBool(result, (DebugOverlay_State().visible_mask & kDebugOverlayShown) != 0);
}

void F_ShowDebugLog(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("show_debug_log", argc, args, 1)) return;
  constexpr uint32_t kShownLog = kDebugOverlayShown | kDebugOverlayLog;
  DebugOverlayState& overlay = DebugOverlay_State();
  if (ZZGetBool(args, 0)) {
    overlay.visible_mask |= kShownLog;
  } else {
    // Clears the shared shown bit along with the log's own, so hiding the log closes the overlay
    // too, even one opened by F_ShowDebugOverlay.
    overlay.visible_mask &= ~kShownLog;
  }
}
