/*
 * Keeps an ordered list of debug views, whose sections own widgets, and draws them with Dear ImGui
 * on each pass of the DebugView window. New sections and widgets join the last view or section, so
 * the order of calls decides where they land. Drawing reads a widget's value through its DebugRef,
 * shows a control and writes an edit back through the same reference. Deletion during a draw marks
 * elements as gone and parks them until the pass ends. Fonts take a separate path: they are
 * checked, queued and later merged into ImGui's atlas in one build.
 */
#include "overlay/debug_views.h"

#include <imgui.h>
#include <json-c/json.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "debug/debug_overlay.h"
#include "ds/ds_value.h"
#include "gfx/texture_table.h"
#include "interaction/platform_services.h"
#include "overlay/debug_refs.h"
#include "overlay/overlay_windows.h"
#include "overlay/ui_backend.h"
#include "services/async_event.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/builtin_table.h"
#include "value/convert.h"
#include "value/ref_string.h"
#include "vm/calls.h"
#include "vm/script.h"

namespace {

// Counts on across DebugViews_Reset, so an element made afterwards gets a fresh ImGui ID and does
// not inherit the open or active state of an old one.
int32_t g_next_id = 0;
constexpr uint32_t kShowViews = (1u << 30) | kDebugOverlayDebugView;
// JSON pasted from outside is parsed no deeper than this.
constexpr int kPasteDepth = 16;

// A font that passed the FreeType check and waits for DebugOverlay_BuildQueuedFonts. There a
// pixel_size of 0 or less becomes 13, and a range_kind outside 0 to 7 selects the default glyphs.
struct FontRequest {
  std::vector<uint8_t> data;
  int32_t pixel_size = 8;
  int32_t range_kind = -1;
};

struct Views {
  std::vector<std::unique_ptr<DbgView>> views;
  std::vector<FontRequest> fonts;  // newest last
  // A widget's text may run script code (a struct's toString) that deletes
  // or makes views and sections while they are drawn: the draw walks copies
  // of the lists, and what is deleted meanwhile waits here for its end.
  int32_t drawing = 0;
  // Holds views and sections alike through their base class, whose virtual destructor lets each be
  // freed whole from here.
  std::vector<std::unique_ptr<DbgElement>> deleted;
};
// Built on first use, so it does not depend on the order in which static objects are initialised.
Views& V() {
  static Views views;
  return views;
}

void Show() { DebugOverlay_State().visible_mask |= kShowViews; }

// The draw of every view; what was deleted during it is freed at its end.
class DrawPass {
 public:
  // A count rather than a flag: should one pass start inside another, the inner one's end leaves 1
  // and frees nothing that the outer one still walks.
  DrawPass() { ++V().drawing; }
  ~DrawPass() {
    if (--V().drawing == 0) V().deleted.clear();
  }
  DrawPass(const DrawPass&) = delete;
  DrawPass& operator=(const DrawPass&) = delete;
};

// The raw pointers survive changes to the source list, because each element lives on the heap and
// Discard holds back deleted ones during a draw. An element added after the copy is not visited by
// the loop walking it.
template <typename T>
std::vector<T*> Listed(const std::vector<std::unique_ptr<T>>& list) {
  std::vector<T*> out;
  out.reserve(list.size());
  for (const auto& e : list) out.push_back(e.get());
  return out;
}

// Frees the element at once, or at the draw's end while one runs.
template <typename T>
void Discard(std::unique_ptr<T> element) {
  // Outside a draw the parameter keeps ownership and destroys the element on return.
  if (V().drawing > 0) V().deleted.push_back(std::move(element));
}

// With no view yet, makes one that is open and has -1, -1 as its position, which leaves the
// placing to ImGui.
DbgView* LastView() {
  Views& v = V();
  if (v.views.empty()) v.views.push_back(std::make_unique<DbgView>("Default", true, -1, -1, 500, 400));
  return v.views.back().get();
}

// The converted text is a new buffer that must go back to MemoryManager, hence the copy before the
// free. A null result becomes an empty string. The conversion may run script code, so take no
// pointers into script-owned data across this call.
std::string TextOf(const RValue* v) {
  char* text = RValue_ToNewText(v);
  std::string out = text != nullptr ? text : "";
  MemoryManager::Free(text);
  return out;
}

void SetNumber(DebugRef* ref, double d) {
  RValue v;
  RValue_SetReal(&v, d);
  DebugRef_Set(ref, &v);
}

// The UI library's standard glyph sets by the request's kind.
const ImWchar* Ranges(int32_t kind) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  switch (kind) {
    case 0: {
      // Basic Latin, Latin-1 and Greek and Coptic (the UI library has no set of its own for it).
      static const ImWchar kGreek[] = {0x0020, 0x00FF, 0x0370, 0x03FF, 0};
      return kGreek;
    }
    case 1: return atlas->GetGlyphRangesKorean();
    case 2: return atlas->GetGlyphRangesJapanese();
    case 3: return atlas->GetGlyphRangesChineseFull();
    case 4: return atlas->GetGlyphRangesChineseSimplifiedCommon();
    case 5: return atlas->GetGlyphRangesCyrillic();
    case 6: return atlas->GetGlyphRangesThai();
    case 7: return atlas->GetGlyphRangesVietnamese();
    default: return atlas->GetGlyphRangesDefault();
  }
}

}  // namespace

// Writes at most size bytes including the terminator; with size 0 it writes nothing at all.
// Example: "ab€" is 5 bytes, so size 4 starts at n = 3, which is inside the euro sign; n steps
// back to 2 and the result is "ab".
void DbgCopyTextCut(char* out, size_t size, const char* text) {
  if (size == 0) return;
  size_t n = std::strlen(text);
  if (n >= size) {
    n = size - 1;
    // Back to the start of the character that does not fit whole.
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, text, n);
  out[n] = 0;
}

DbgElement::DbgElement() : id(g_next_id++) {}

// An explicit text wins over the reference's name, and an empty text still counts as a label. With
// neither, has_label stays false and the label column is left blank. The reference is borrowed:
// the destructor frees the array values but not ref.
DbgWidget::DbgWidget(DbgWidgetKind kind, const char* text, DebugRef* ref) : kind(kind), ref(ref) {
  if (text != nullptr) {
    label = text;
    has_label = true;
  } else if (ref != nullptr) {
    label = ref->name;
    has_label = true;
  }
  // Full-width kinds draw in a single column; the others get a label column and a control column.
  // DbgSection::Draw switches layout on this flag.
  switch (kind) {
    case DbgWidgetKind::kText:
    case DbgWidgetKind::kButton:
    case DbgWidgetKind::kSameLine: flags = kDbgFullWidth; break;
    default: flags = 0;
  }
}

DbgWidget::~DbgWidget() {
  for (RValue& v : values) RValue_Free(&v);
}

// Numbers below 100000 are looked up as built-in functions and those from 100000 up as scripts:
// 100003 means script 3, which must exist. A script reference is mapped to the same numbering
// first, so one range check serves both forms.
bool DbgButton_Callable(const RValue* value) {
  const uint32_t k = value->kind & KIND_MASK;
  if (k == VALUE_OBJECT) return VM_IsCallable(value);
  int64_t n = 0;
  if (k == VALUE_REAL || k == VALUE_BOOL) {
    // NaN and numbers past every index call nothing (and have no integer).
    if (!(value->val > -1.0 && value->val < 4294967296.0)) return false;
    // The cast drops the fraction, so -0.5 passes the check above and becomes 0.
    n = static_cast<int64_t>(value->val);
  } else if (k == VALUE_INT32)
    n = value->v32;
  else if (k == VALUE_INT64)
    n = value->v64;
  else if (k == VALUE_REF && RValue_RefTag(value) == kRefTagScript)
    n = 100000 + RValue_RefIndex(value);
  else
    return false;
  if (n >= 0 && n < BuiltinFunction_Count()) return true;
  return n >= 100000 && n < 100000 + static_cast<int64_t>(Script_Count()) &&
         Script_Get(static_cast<int32_t>(n - 100000)) != nullptr;
}

// Red goes into the lowest byte and the fourth component into the highest. Fractions are cut, not
// rounded: {1, 0.5, 0, 0} gives bytes 255, 127, 0, 0 and so 0x7FFF = 32767.
double DbgColour_Pack(const float rgba[4]) {
  uint32_t c[4];
  for (int i = 0; i < 4; ++i) {
    const float f = std::clamp(rgba[i] * 255.0f, 0.0f, 255.0f);
    c[i] = static_cast<uint32_t>(f);
  }
  return static_cast<double>((c[3] << 24) | (c[2] << 16) | (c[1] << 8) | c[0]);
}

void DbgWidget::DrawControl(bool available, RValue* value) {
  char id[40];
  // The widget's address serves as the ImGui ID; text after ## is not shown, so the control has no
  // label of its own.
  std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
  ImGui::BeginDisabled(!available);
  switch (kind) {
    case DbgWidgetKind::kSlider: {
      auto v = static_cast<float>(available ? RValue_ToReal(value) : 0.0);
      if (ImGui::SliderFloat(id, &v, static_cast<float>(minimum), static_cast<float>(maximum), "%.3f"))
        SetNumber(ref, static_cast<double>(v));
      break;
    }
    case DbgWidgetKind::kSliderInt: {
      int v = available ? RValue_ToInt32(value) : 0;
      if (ImGui::SliderInt(id, &v, static_cast<int>(minimum), static_cast<int>(maximum), "%d"))
        SetNumber(ref, static_cast<double>(v));
      break;
    }
    case DbgWidgetKind::kDropDown: {
      int current = 0;
      if (available) {
        if (value_array) {
          for (size_t i = 0; i < values.size(); ++i) {
            // The array form can hold values of different types, so it uses the script comparison
            // with its precision, while the list form compares plain doubles. In both the first
            // match wins, and no match shows item 0.
            if (RValue_Compare(&values[i], value, DS_GetPrecision()) == 0) {
              current = static_cast<int>(i);
              break;
            }
          }
        } else {
          current = DbgDropDown_Current(numbers, RValue_ToReal(value));
        }
      }
      std::vector<const char*> items;
      for (const std::string& n : names) items.push_back(n.c_str());
      // The 4 limits the height of the open list to about four items; longer lists scroll.
      if (ImGui::Combo(id, &current, items.data(), static_cast<int>(items.size()), 4) && current >= 0) {
        if (value_array && static_cast<size_t>(current) < values.size()) {
          RValue copy;
          RValue_SetUndefined(&copy);
          RValue_Copy(&copy, &values[static_cast<size_t>(current)]);
          DebugRef_Set(ref, &copy);
          RValue_Free(&copy);
        } else if (static_cast<size_t>(current) < numbers.size()) {
          SetNumber(ref, numbers[static_cast<size_t>(current)]);
        }
      }
      break;
    }
    case DbgWidgetKind::kWatch:
      ImGui::TextUnformatted(available ? TextOf(value).c_str() : "Unable to evaluate");
      break;
    case DbgWidgetKind::kTextInput: {
      // Refilled from the reference each frame. While the field is being typed in, ImGui works on
      // its own buffer, so the refill does not undo the typing.
      DbgCopyTextCut(edit, sizeof edit, available ? TextOf(value).c_str() : "");
      if (ImGui::InputText(id, edit, sizeof edit)) {
        RValue s;
        RValue_SetUndefined(&s);
        RValue_SetString(&s, edit);
        DebugRef_Set(ref, &s);
        RValue_Free(&s);
      }
      break;
    }
    case DbgWidgetKind::kCheckbox: {
      bool state = available && RValue_ToBool(value);
      if (ImGui::Checkbox(id, &state)) {
        RValue b;
        RValue_SetBool(&b, state);
        DebugRef_Set(ref, &b);
      }
      break;
    }
    case DbgWidgetKind::kColour: {
      const uint32_t c = available ? static_cast<uint32_t>(RValue_ToInt32(value)) : 0xFFFFFFFFu;
      float rgba[4] = {static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                       static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>((c >> 24) & 0xFF) / 255.0f};
      // NoAlpha keeps the user off the fourth component, so the top byte packed here comes from
      // the value that was read.
      if (ImGui::ColorEdit4(id, rgba, ImGuiColorEditFlags_NoAlpha)) SetNumber(ref, DbgColour_Pack(rgba));
      break;
    }
    case DbgWidgetKind::kSprite: {
      RValue frame_value;
      RValue_SetUndefined(&frame_value);
      if (available && DebugRef_Get(frame_ref, &frame_value)) {
        // Both numbers are read before the sprite is taken: reading a struct
        // runs its valueOf, which may delete the sprite.
        const int32_t index = RValue_ToInt32(value);
        const int32_t frame_number = RValue_ToInt32(&frame_value);
        CSprite* sprite = Sprite_Get(index);
        if (sprite != nullptr && sprite->frameCount > 0) {
          // A negative frame wraps into the frame range.
          int32_t frame = frame_number % sprite->frameCount;
          if (frame < 0) frame += sprite->frameCount;
          ImGui::Text("%s - frame %d/%d", sprite->name != nullptr ? sprite->name : "", frame, sprite->frameCount);
          const ImVec2 start = ImGui::GetCursorPos();
          if (static_cast<size_t>(frame) < sprite->tpes.size() && sprite->tpes[static_cast<size_t>(frame)] != nullptr) {
            const TPE& e = *sprite->tpes[static_cast<size_t>(frame)];
            if (Texture* t = GR_Texture_Get(e.texture)) {
              // The texture page holds a trimmed image, so it is shifted by its offset inside the
              // sprite. The UVs come from page pixels multiplied by the size of one texel.
              ImGui::SetCursorPos(ImVec2(start.x + e.targetX, start.y + e.targetY));
              const ImVec2 uv0(static_cast<float>(e.srcX) * t->texelWidth, static_cast<float>(e.srcY) * t->texelHeight);
              const ImVec2 uv1(static_cast<float>(e.srcX + e.targetW) * t->texelWidth,
                               static_cast<float>(e.srcY + e.targetH) * t->texelHeight);
              ImGui::Image(static_cast<ImTextureID>(t->backend), ImVec2(e.targetW, e.targetH), uv0, uv1);
            }
          }
          // Moves the cursor by the sprite's full size, so the row takes the same room whether the
          // frame is trimmed, large or has no image.
          ImGui::SetCursorPos(ImVec2(start.x + static_cast<float>(sprite->width), start.y + static_cast<float>(sprite->height)));
        }
      }
      RValue_Free(&frame_value);
      break;
    }
    default:
      break;
  }
  ImGui::EndDisabled();
}

// Reads the reference once and uses that one value for the whole widget, then frees it on the
// single way out. Any new early return would have to free it too.
void DbgWidget::Draw() {
  RValue value;
  RValue_SetUndefined(&value);
  const bool available = ref != nullptr && DebugRef_Get(ref, &value);
  switch (kind) {
    case DbgWidgetKind::kText:
      if (ref != nullptr)
        ImGui::TextUnformatted(available ? TextOf(&value).c_str() : "Unable to evaluate");
      else
        ImGui::TextUnformatted(label.c_str());
      break;
    case DbgWidgetKind::kButton: {
      const bool callable = available && DbgButton_Callable(&value);
      ImGui::BeginDisabled(!callable);
      if (ImGui::Button(label.c_str(), ImVec2(static_cast<float>(width), static_cast<float>(height))) && callable)
        AsyncEvent_QueueCallback(&value);
      ImGui::EndDisabled();
      break;
    }
    case DbgWidgetKind::kSameLine:
      ImGui::SameLine(0.0f, -1.0f);
      break;
    default:
      if (has_label) ImGui::TextUnformatted(label.c_str());
      // The two NextColumn calls keep the pair in step: the first moves from label to control, the
      // second to the label cell of the next row. It is called even without a label.
      ImGui::NextColumn();
      DrawControl(available, &value);
      ImGui::NextColumn();
      break;
  }
  RValue_Free(&value);
}

bool DbgWidget::Serialise(json_object* object) {
  switch (kind) {
    case DbgWidgetKind::kSlider:
    case DbgWidgetKind::kSliderInt:
    case DbgWidgetKind::kDropDown:
    case DbgWidgetKind::kTextInput:
    case DbgWidgetKind::kCheckbox:
    case DbgWidgetKind::kColour: return DebugRef_Serialise(ref, object);
    case DbgWidgetKind::kSprite: {
      // Both results are stored before they are combined; writing the calls directly around ||
      // would skip the frame whenever the image reference succeeded.
      const bool a = DebugRef_Serialise(ref, object);
      const bool b = DebugRef_Serialise(frame_ref, object);
      return a || b;
    }
    default: return false;
  }
}

bool DbgWidget::Deserialise(const char* key, json_object* value) {
  switch (kind) {
    case DbgWidgetKind::kSlider:
    case DbgWidgetKind::kSliderInt:
    case DbgWidgetKind::kDropDown:
    case DbgWidgetKind::kTextInput:
    case DbgWidgetKind::kCheckbox:
    case DbgWidgetKind::kColour: return DebugRef_Deserialise(ref, key, value);
    case DbgWidgetKind::kSprite: {
      const bool a = DebugRef_Deserialise(ref, key, value);
      const bool b = DebugRef_Deserialise(frame_ref, key, value);
      return a || b;
    }
    default: return false;
  }
}

// The Copy and Paste buttons share the header's line and work while the section is collapsed. Each
// is 60 wide, and the offsets 122 and 60 from the right edge leave a gap of 2.
void DbgSection::Draw() {
  const bool header = ImGui::CollapsingHeader(name.c_str(), ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_AllowItemOverlap);
  const float right = ImGui::GetWindowContentRegionMax().x;
  ImGui::SameLine(right - 122.0f);
  if (ImGui::Button("Copy##foo", ImVec2(60.0f, 20.0f))) DbgSection_CopyToClipboard(this);
  ImGui::SameLine(right - 60.0f);
  if (ImGui::Button("Paste##foo", ImVec2(60.0f, 20.0f))) DbgSection_PasteFromClipboard(this);
  if (!header) return;
  // A section starts in one column, as if a full-width widget had come before. A slider (flags 0)
  // then differs from 1 and opens two columns, a second slider changes nothing, and a text widget
  // closes them again.
  int32_t previous = kDbgFullWidth;
  bool two_columns = false;
  for (DbgWidget* w : Listed(widgets)) {
    // A paste or an earlier widget may have deleted this section or its view. Leaving by break
    // still reaches the closing Columns(1).
    if (gone) break;
    ImGui::PushID(w->id);
    if (((w->flags ^ previous) & column_mask) != 0) {
      if ((w->flags & kDbgFullWidth) != 0) {
        if (two_columns) ImGui::Columns(1);
        two_columns = false;
      } else {
        if (two_columns) ImGui::Columns(1);
        ImGui::Columns(2, nullptr, true);
        two_columns = true;
      }
    }
    previous = w->flags;
    w->Draw();
    ImGui::PopID();
  }
  if (two_columns) ImGui::Columns(1);
}

// Position and size are applied once, so the user can move and resize the window afterwards. The
// collapsed state is forced each frame from the field, and read back after drawing to pick up the
// user's click.
void DbgView::Draw() {
  if (!open) return;
  if (!(x == -1 && y == -1)) ImGui::SetNextWindowPos(ImVec2(static_cast<float>(x), static_cast<float>(y)), ImGuiCond_Once);
  ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width), static_cast<float>(height)), ImGuiCond_Once);
  ImGui::SetNextWindowCollapsed(collapsed, ImGuiCond_Always);
  if (ImGui::Begin(name.c_str(), &open, 0)) {
    ImGui::BeginChild("##Sections");
    for (DbgSection* s : Listed(sections)) {
      if (gone) break;
      if (s->gone) continue;
      ImGui::PushID(s->id);
      s->Draw();
      ImGui::PopID();
    }
    // EndChild pairs with BeginChild even after a break, and End below must run whatever Begin
    // returned, or ImGui's window stack is left unbalanced.
    ImGui::EndChild();
  }
  collapsed = ImGui::IsWindowCollapsed();
  ImGui::End();
}

// The list owns the view; the returned pointer lasts until the view is deleted or DebugViews_Reset
// runs.
DbgView* DebugViews_CreateView(const char* name, bool open, int32_t x, int32_t y, int32_t width, int32_t height) {
  V().views.push_back(std::make_unique<DbgView>(name, open, x, y, width, height));
  Show();
  return V().views.back().get();
}

DbgSection* DebugViews_CreateSection(const char* name) {
  DbgView* view = LastView();
  view->sections.push_back(std::make_unique<DbgSection>(name));
  Show();
  return view->sections.back().get();
}

DbgWidget* DebugViews_AddElement(std::unique_ptr<DbgWidget> widget) {
  DbgView* view = LastView();
  if (view->sections.empty()) view->sections.push_back(std::make_unique<DbgSection>("Default"));
  DbgSection* section = view->sections.back().get();
  section->widgets.push_back(std::move(widget));
  Show();
  return section->widgets.back().get();
}

// The argument is compared and not dereferenced, so an unknown pointer simply gives false.
bool DebugViews_DeleteView(const void* view) {
  auto& views = V().views;
  for (auto it = views.begin(); it != views.end(); ++it) {
    if (it->get() == view) {
      std::unique_ptr<DbgView> taken = std::move(*it);
      views.erase(it);
      taken->gone = true;
      // The section's own loop tests its own flag, so deleting a view has to mark its sections as
      // well, or the one being drawn would carry on.
      for (auto& s : taken->sections) s->gone = true;
      Discard(std::move(taken));
      return true;
    }
  }
  return false;
}

bool DebugViews_DeleteSection(const void* section) {
  for (auto& v : V().views) {
    for (auto it = v->sections.begin(); it != v->sections.end(); ++it) {
      if (it->get() == section) {
        std::unique_ptr<DbgSection> taken = std::move(*it);
        v->sections.erase(it);
        taken->gone = true;
        Discard(std::move(taken));
        return true;
      }
    }
  }
  return false;
}

const std::vector<std::unique_ptr<DbgView>>& DebugViews_Views() { return V().views; }

// "red,green:5,blue" gives 0, 5 and 6. A null text gives empty lists, but an empty text gives one
// item with an empty name and value 0, as the loop adds an item before it looks for the end.
void DbgDropDown_ParseList(const char* text, std::vector<std::string>* names, std::vector<double>* values) {
  names->clear();
  values->clear();
  if (text == nullptr) return;
  int64_t next = 0;
  const char* p = text;
  while (true) {
    const char* end = std::strchr(p, ',');
    std::string item = end != nullptr ? std::string(p, static_cast<size_t>(end - p)) : std::string(p);
    const size_t colon = item.find(':');
    int64_t value = next;
    if (colon != std::string::npos) {
      // Read before the name is cut at the colon, since the cut removes the digits. A part without
      // digits reads as 0.
      value = std::atoi(item.c_str() + colon + 1);
      item.resize(colon);
    }
    names->push_back(item);
    values->push_back(static_cast<double>(value));
    // Held in 64 bits, so counting on from the largest int does not overflow.
    next = value + 1;
    if (end == nullptr) break;
    p = end + 1;
  }
}

int32_t DbgDropDown_Current(const std::vector<double>& values, double value) {
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] == value) return static_cast<int32_t>(i);
  return 0;
}

std::string DbgSection_CopyText(DbgSection* section) {
  json_object* object = json_object_new_object();
  if (object == nullptr) return "null";
  for (DbgWidget* w : Listed(section->widgets)) w->Serialise(object);
  // The text belongs to the JSON object, so it is copied into the string before the object is
  // released.
  std::string text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY);
  json_object_put(object);
  return text;
}

// The whole text is parsed and checked before any widget is touched, so an incomplete object such
// as {"a":1 is dropped without a partial paste.
void DbgSection_PasteText(DbgSection* section, const char* text) {
  if (text == nullptr) return;
  json_tokener* tok = json_tokener_new_ex(kPasteDepth);
  if (tok == nullptr) return;
  json_object* tree = json_tokener_parse_ex(tok, text, static_cast<int>(std::strlen(text)));
  const bool ok = json_tokener_get_error(tok) == json_tokener_success;
  json_tokener_free(tok);
  if (!ok || tree == nullptr || !json_object_is_type(tree, json_type_object)) {
    json_object_put(tree);
    return;
  }
  json_object_object_foreach(tree, key, value) {
    for (DbgWidget* w : Listed(section->widgets)) w->Deserialise(key, value);
  }
  json_object_put(tree);
}

void DbgSection_CopyToClipboard(DbgSection* section) { Clipboard_SetText(DbgSection_CopyText(section).c_str()); }

void DbgSection_PasteFromClipboard(DbgSection* section) {
  if (!Clipboard_HasText()) return;
  const std::string text = Clipboard_GetText();
  DbgSection_PasteText(section, text.c_str());
}

// Takes over the data, which stays in place until the face is closed because FreeType reads from
// it directly. A refused font is not queued.
bool DebugOverlay_QueueFontGlyphs(std::vector<uint8_t> data, int32_t pixel_size, int32_t range_kind) {
  // The UI's font loader trusts the file: only a file FreeType opens as a
  // face is handed on.
  FT_Library library = nullptr;
  bool face_ok = false;
  if (!data.empty() && FT_Init_FreeType(&library) == 0) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, data.data(), static_cast<FT_Long>(data.size()), 0, &face) == 0) {
      // A face whose glyph table lies past the file's end is refused too.
      face_ok = face->num_glyphs > 0 && FT_Load_Glyph(face, static_cast<FT_UInt>(face->num_glyphs - 1), FT_LOAD_DEFAULT) == 0;
      FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
  }
  if (!face_ok) {
    DebugOutputConsole.Output("dbg_add_font_glyphs: the file is not a font that can be read\n");
    return false;
  }
  V().fonts.push_back({std::move(data), pixel_size, range_kind});
  return true;
}

int32_t DebugOverlay_QueuedFontCount() { return static_cast<int32_t>(V().fonts.size()); }

// Must run outside an ImGui frame, as the atlas is locked while one is under way. Without an ImGui
// context the queued fonts are dropped.
void DebugOverlay_BuildQueuedFonts() {
  Views& v = V();
  if (v.fonts.empty() || ImGui::GetCurrentContext() == nullptr) {
    v.fonts.clear();
    return;
  }
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // Merging needs a font already in the atlas to merge into.
  if (atlas->Fonts.empty()) atlas->AddFontDefault();
  // For a character found in several merged fonts ImGui keeps the one added first, so walking
  // backwards lets the newest request win over older ones.
  for (auto it = v.fonts.rbegin(); it != v.fonts.rend(); ++it) {
    ImFontConfig cfg;
    cfg.MergeMode = true;
    cfg.OversampleH = 3;
    cfg.OversampleV = 1;
    cfg.GlyphMaxAdvanceX = FLT_MAX;
    cfg.RasterizerMultiply = 1.0f;
    cfg.EllipsisChar = static_cast<ImWchar>(-1);
    // The atlas keeps (and frees) its own copy of the data.
    void* copy = IM_ALLOC(it->data.size());
    std::memcpy(copy, it->data.data(), it->data.size());
    const float size = it->pixel_size > 0 ? static_cast<float>(it->pixel_size) : 13.0f;
    atlas->AddFontFromMemoryTTF(copy, static_cast<int>(it->data.size()), size, &cfg, Ranges(it->range_kind));
  }
  v.fonts.clear();
  atlas->Build();
  // The build moved glyphs about in the atlas, so the old texture no longer fits the new
  // coordinates and is replaced.
  ImGui_ImplKZGfx_InvalidateDeviceObjects();
  ImGui_ImplKZGfx_CreateFontsTexture();
}

void DebugViews_DrawViewsMenu() {
  // Closing a view leaves it in the list, so it can be reopened from here.
  for (auto& view : V().views) {
    if (ImGui::MenuItem(view->name.c_str(), nullptr, view->open)) view->open = !view->open;
  }
}

// The views go before the references, because their widgets hold raw pointers to them.
void DebugViews_Reset() {
  V().views.clear();
  V().fonts.clear();
  DebugRef_Reset();
}

namespace {

class DebugViewWindow : public DebugWindow {
 public:
  DebugViewWindow() : DebugWindow("DebugView", kDebugOverlayDebugView) {}
  void Draw() override {
    // Must stand before the list is copied and live until the loop ends: it is what keeps the
    // copied pointers valid.
    const DrawPass pass;
    for (DbgView* view : Listed(V().views)) {
      if (!view->gone) view->Draw();
    }
  }
};

}  // namespace

std::unique_ptr<DebugWindow> DebugViewWindow_Create() { return std::make_unique<DebugViewWindow>(); }
