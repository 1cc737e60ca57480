// The game's own debug views: views (each a UI window) hold sections
// (collapsing headers) that hold widgets bound to debug references. The
// "DebugView" window draws every view; a section copies its widgets' values
// to the clipboard as one JSON object and pastes them back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "value/rvalue.h"

struct DebugRef;
struct json_object;

constexpr int32_t kDbgFullWidth = 1;  // flag: the widget spans the row

class DbgElement {
 public:
  DbgElement();
  virtual ~DbgElement() = default;
  DbgElement(const DbgElement&) = delete;
  DbgElement& operator=(const DbgElement&) = delete;
  virtual void Draw() = 0;
  virtual bool Serialise(json_object*) { return false; }
  virtual bool Deserialise(const char*, json_object*) { return false; }
  int32_t flags = 0;
  int32_t id = 0;
  int32_t column_mask = 1;
  // Deleted (or in a deleted view) while the views were drawn: kept until
  // the draw ends, drawn no further.
  bool gone = false;
};

enum class DbgWidgetKind {
  kSlider, kSliderInt, kDropDown, kWatch, kText, kSprite, kTextInput, kCheckbox, kColour, kButton, kSameLine
};

class DbgWidget : public DbgElement {
 public:
  DbgWidget(DbgWidgetKind kind, const char* label, DebugRef* ref);
  void Draw() override;
  bool Serialise(json_object* object) override;
  bool Deserialise(const char* key, json_object* value) override;

  DbgWidgetKind kind;
  std::string label;
  bool has_label = false;
  DebugRef* ref = nullptr;
  // Slider ranges.
  double minimum = 0.0, maximum = 0.0;
  // Drop-down: names and their values (numbers in the list form, any
  // values in the array form).
  std::vector<std::string> names;
  std::vector<double> numbers;
  std::vector<RValue> values;  // the array form (owned copies)
  bool value_array = false;
  // Sprite: the frame's reference.
  DebugRef* frame_ref = nullptr;
  // Text input.
  char edit[1024] = {};
  // Button.
  int32_t width = 150, height = 25;
  ~DbgWidget() override;

 private:
  void DrawControl(bool available, RValue* value);
};

class DbgSection : public DbgElement {
 public:
  explicit DbgSection(const char* name) : name(name != nullptr ? name : "") {}
  void Draw() override;
  std::string name;
  std::vector<std::unique_ptr<DbgWidget>> widgets;
};

class DbgView : public DbgElement {
 public:
  DbgView(const char* name, bool open, int32_t x, int32_t y, int32_t width, int32_t height)
      : name(name != nullptr ? name : ""), open(open), x(x), y(y), width(width), height(height) {}
  void Draw() override;
  std::string name;
  bool open = true;
  bool collapsed = false;
  int32_t x = -1, y = -1, width = 500, height = 400;
  std::vector<std::unique_ptr<DbgSection>> sections;
};

// Each of these shows the UI and the DebugView window (0x40000100).
DbgView* DebugViews_CreateView(const char* name, bool open, int32_t x, int32_t y, int32_t width, int32_t height);
// Into the last view ("Default" made first when there is none).
DbgSection* DebugViews_CreateSection(const char* name);
// Into the last section of the last view (made "Default" as needed).
DbgWidget* DebugViews_AddElement(std::unique_ptr<DbgWidget> widget);
bool DebugViews_DeleteView(const void* view);
bool DebugViews_DeleteSection(const void* section);
const std::vector<std::unique_ptr<DbgView>>& DebugViews_Views();

// The drop-down's list text: items separated by ",", each "name" or
// "name:value"; an item without a value takes the previous one's + 1.
void DbgDropDown_ParseList(const char* text, std::vector<std::string>* names, std::vector<double>* values);
// The item a value shows (the first whose value equals it; 0 when none).
int32_t DbgDropDown_Current(const std::vector<double>& values, double value);
// The section's widgets as one JSON object's text ("null" when none made).
std::string DbgSection_CopyText(DbgSection* section);
// Offers every key of a JSON object's text to every widget; anything else
// changes nothing.
void DbgSection_PasteText(DbgSection* section, const char* text);
void DbgSection_CopyToClipboard(DbgSection* section);
void DbgSection_PasteFromClipboard(DbgSection* section);
// The colour editor's write-back: the components back into a number.
double DbgColour_Pack(const float rgba[4]);
// Whether a button's value can be called.
bool DbgButton_Callable(const RValue* value);
// A text cut to fit `size` bytes with its terminator at a whole UTF-8 character.
void DbgCopyTextCut(char* out, size_t size, const char* text);

// Font files whose glyphs the next UI frame adds (newest first). A file
// FreeType cannot open as a face is refused with a console line.
bool DebugOverlay_QueueFontGlyphs(std::vector<uint8_t> data, int32_t pixel_size, int32_t range_kind);
int32_t DebugOverlay_QueuedFontCount();
