// The "Log" window (UI title "console"): the overlay's log text and a
// command line with completion and history.
#include <imgui.h>

#include <cstring>
#include <string>

#include "debug/debug_overlay.h"
#include "overlay/console.h"
#include "overlay/overlay_log.h"
#include "overlay/overlay_windows.h"

namespace {

// The ConsoleLine is the state shared by Draw, the input callback and the popup. It is public
// because the free callback function and LogWindow_Line reach into it.
class LogWindow : public DebugWindow {
 public:
  LogWindow() : DebugWindow("Log", kDebugOverlayLog) {}
  void Draw() override;
  ConsoleLine line;

 private:
  bool DrawCompletionPopup(ImVec2 pos, ImVec2 size);
};

// Hands the console line's cursor back to the input field with an empty selection, and takes the
// length up to the terminating zero. ImGui takes up a callback's changes to the text when BufDirty
// is set.
void Resync(ImGuiInputTextCallbackData* data, const ConsoleLine& line) {
  data->BufTextLen = static_cast<int>(std::strlen(data->Buf));
  data->CursorPos = line.cursor;
  data->SelectionStart = data->SelectionEnd = line.cursor;
  data->BufDirty = true;
}

int InputCallback(ImGuiInputTextCallbackData* data) {
  auto* window = static_cast<LogWindow*>(data->UserData);
  ConsoleLine& line = window->line;
  // The caret is copied first, since the console calls below get nothing but the line.
  line.cursor = data->CursorPos;
  switch (data->EventFlag) {
    case ImGuiInputTextFlags_CallbackCompletion:
      Console_UpdateCompletion(&line);
      break;
    case ImGuiInputTextFlags_CallbackHistory: {
      const bool up = data->EventKey == ImGuiKey_UpArrow;
      if (line.popup_open) {
        const auto n = static_cast<int32_t>(line.candidates.size());
        if (n > 0) {
          // Wraps at both ends: with three candidates, up from 0 goes to 2 and down from 2 goes to
          // 0. From -1 (no highlight) up gives 2 and down gives 0.
          line.highlighted = up ? (line.highlighted - 1 < 0 ? n - 1 : line.highlighted - 1)
                                : (line.highlighted + 1) % n;
        }
        line.popup_scroll = true;
      } else {
        Console_History(&line, up);
        Resync(data, line);
      }
      break;
    }
    // Runs every frame while the field is active. A candidate chosen in the popup or with Enter is
    // applied here, because ImGui keeps its own copy of an active field's text and takes changes
    // through the callback.
    case ImGuiInputTextFlags_CallbackAlways:
      if (line.popup_open) {
        if (line.chosen < 0) {
          Console_UpdateCompletion(&line);
        } else {
          Console_ApplyChosen(&line);
          Resync(data, line);
        }
      }
      break;
    default:
      break;
  }
  return 0;
}

void LogWindow::Draw() {
  ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
  bool focused = false;
  bool was_open = false;
  if (ImGui::Begin("console", &open)) {
    was_open = true;
    const ImGuiStyle& style = ImGui::GetStyle();
    // Height kept free below the scrolling text. With padding 3, font size 13 and spacing 4 it is
    // 6 + 13 + 8 = 27; passed as a negative height, it means "fill all but 27".
    const float footer = 2.0f * style.FramePadding.y + ImGui::GetFontSize() + 2.0f * style.ItemSpacing.y;
    ImGui::BeginChild("scrolling", ImVec2(0.0f, -footer), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 1.0f));
    const std::string text = DebugOverlay_LogText();
    // Drawn unformatted, so percent signs in log lines are not read as format codes.
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
    // Has to come after the text and before EndChild, so that it scrolls the child to the end of
    // what was just drawn. The flag is cleared after one use, which leaves the user free to scroll
    // up.
    if (line.scroll_to_bottom) ImGui::SetScrollHereY(1.0f);
    line.scroll_to_bottom = false;
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::Separator();
    // SetKeyboardFocusHere acts on the next widget, so this must stay directly ahead of the input
    // field.
    if (ImGui::IsWindowAppearing() || line.reclaim_focus) {
      ImGui::SetKeyboardFocusHere();
      line.reclaim_focus = false;
    }
    // A negative width leaves that much room on the right for the two buttons: with spacing 8 it
    // is 96 + 120 = 216.
    ImGui::PushItemWidth(-12.0f * style.ItemSpacing.x - 120.0f);
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCompletion |
                                ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackAlways;
    if (line.popup_open) flags |= ImGuiInputTextFlags_AlwaysOverwrite;
    // The last argument comes back as UserData, which the callback casts to LogWindow*, so it must
    // stay a LogWindow pointer.
    const bool entered = ImGui::InputText("##Console", line.buffer, sizeof line.buffer, flags, InputCallback, this);
    ImGui::PopItemWidth();
    // The rectangle is that of the last item, so it is read before the buttons are added.
    const ImVec2 input_min = ImGui::GetItemRectMin();
    const ImVec2 input_max = ImGui::GetItemRectMax();
    // With the popup open, Enter takes the highlighted candidate instead of submitting. With no
    // highlight, chosen stays -1 and nothing is applied.
    if (entered) {
      if (line.popup_open)
        line.chosen = line.highlighted;
      else
        Console_Submit(&line);
    }
    // Enter deactivates the field, and the callback that applies the choice runs only while it is
    // active. The offset -1 means the item just drawn.
    if (line.chosen >= 0) ImGui::SetKeyboardFocusHere(-1);
    // Keyboard focus returns to the command line when nothing in the window is active. A frame
    // with a mouse click is left out, so that the clicked widget can take it.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !ImGui::IsAnyItemActive() &&
        !ImGui::IsMouseClicked(0)) {
      if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        line.popup_open = false;
        line.chosen = line.highlighted = -1;
        line.buffer[0] = 0;
      }
      ImGui::SetKeyboardFocusHere(-1);
    }
    const ImVec2 popup_pos(input_min.x, input_max.y);
    const ImVec2 popup_size(input_max.x - input_min.x - 60.0f,
                            4.0f * (2.0f * style.FramePadding.y + ImGui::GetFontSize() + style.ItemSpacing.y));
    ImGui::SameLine();
    if (ImGui::Button("Clear")) DebugOverlay_ClearLog();
    ImGui::SameLine();
    if (ImGui::Button("Copy")) ImGui::LogToClipboard();
    StoreCollapsed();
    focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootWindow);
    ImGui::End();
    // The popup is a window of its own, so it is drawn after End. It closes once neither window
    // has focus; asking the popup too lets a click on a candidate through.
    if (line.popup_open) {
      const bool popup_focused = DrawCompletionPopup(popup_pos, popup_size);
      if (!focused && !popup_focused) line.popup_open = false;
    }
    return;
  }
  // Begin returns false for a collapsed window, so the collapsed bit is recorded here as well.
  // ImGui wants End whatever Begin returned.
  StoreCollapsed();
  ImGui::End();
  (void)was_open;
}

// Lists the candidates below the input field and returns whether the popup has focus. A click just
// sets chosen; the text changes when the input callback next runs.
bool LogWindow::DrawCompletionPopup(ImVec2 pos, ImVec2 size) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::SetNextWindowPos(pos, ImGuiCond_Always, ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_HorizontalScrollbar |
                                 ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
  ImGui::Begin("input_popup", nullptr, flags);
  ImGui::PushAllowKeyboardFocus(false);
  for (int32_t i = 0; i < static_cast<int32_t>(line.candidates.size()); ++i) {
    // The index serves as ID, so two candidates with the same text remain separate items.
    ImGui::PushID(i);
    const bool selected = i == line.highlighted;
    if (selected) ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1.0f, 0.0f, 0.0f, 1.0f));
    if (ImGui::Selectable(line.candidates[static_cast<size_t>(i)], selected)) line.chosen = i;
    if (selected) {
      ImGui::PopStyleColor();
      // Scrolls only after an arrow key moved the highlight. Doing it every frame would pull the
      // list back while the user scrolls with the mouse.
      if (line.popup_scroll) {
        ImGui::SetScrollHereY(0.5f);
        line.popup_scroll = false;
      }
    }
    ImGui::PopID();
  }
  ImGui::PopAllowKeyboardFocus();
  const bool focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootWindow);
  ImGui::End();
  ImGui::PopStyleVar();
  return focused;
}

}  // namespace

// Gives null for a null pointer and for a window of another type.
ConsoleLine* LogWindow_Line(DebugWindow* window) {
  auto* log = dynamic_cast<LogWindow*>(window);
  return log != nullptr ? &log->line : nullptr;
}

std::unique_ptr<DebugWindow> LogWindow_Create() { return std::make_unique<LogWindow>(); }
