// The debug-view built-ins: ref_create, dbg_view and dbg_section with their
// deletes, the widgets, and dbg_add_font_glyphs. The drawing registrar
// (sprite/graphic_functions.cpp) lists the rows.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "io/load_save.h"
#include "overlay/debug_refs.h"
#include "overlay/debug_views.h"
#include "sprite/debug_view_rows.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/value_links.h"
#include "vm/calls.h"
#include "vm/instances.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

// Refs with these two tags pass F_RefCreate without the handle error and go on to Owner, which
// looks up an instance for them.
constexpr uint32_t kRefTagInstance = 0x04000001u;
constexpr uint32_t kRefTagObject = 0x01000000u;

bool Given(int32_t argc, int32_t n) { return argc > n; }
bool IsRef(const RValue& v) { return (v.kind & KIND_MASK) == VALUE_REF; }
bool IsKind(const RValue& v, uint32_t kind) { return (v.kind & KIND_MASK) == kind; }

// The reference argument: its index (-1 for a ref of another tag), with the
// two argument errors; `usable` when below the used count. The capacity is
// taken once the argument is read: a struct's valueOf may make references.
int32_t RefArgument(RValue* args, int32_t index, bool* usable) {
  const int32_t handle = ZZGetRefIndexIn(
      args, index, kRefTagDebugRef, [] { return RefTable{DebugRef_Capacity(), nullptr}; }, false, false);
  // The tag matters only when the argument is a ref. The getter is given the capacity as its limit
  // but `usable` needs the count: with 3 references in a table of 15, handle 7 is below the
  // capacity and still not usable.
  const int32_t h = IsRef(args[index]) && RValue_RefTag(&args[index]) != kRefTagDebugRef ? -1 : handle;
  *usable = h >= 0 && h < DebugRef_Count();
  return h;
}

const char* OptionalLabel(RValue* args, int32_t argc, int32_t n) { return Given(argc, n) ? ZZGetString(args, n) : nullptr; }

// Reading the text of a struct or array (a label, a name) runs its toString:
// one that threw to a handler outside the built-in leaves it making nothing.
bool TextThrew() { return Exception_HandlerFound(); }

// The handle is resolved to its DebugRef here, once, so callers check that it is usable first.
std::unique_ptr<DbgWidget> Widget(DbgWidgetKind kind, const char* label, int32_t handle) {
  return std::make_unique<DbgWidget>(kind, label, DebugRef_At(handle));
}

// The limits and the label are read before the reference is judged, so their conversions run even
// when no slider is made.
void Slider(RValue* args, int32_t argc, bool integer) {
  bool usable = false;
  const int32_t h = RefArgument(args, 0, &usable);
  double minimum = Given(argc, 1) ? ZZGetReal(args, 1) : 2.2250738585072014e-308;
  double maximum = Given(argc, 2) ? ZZGetReal(args, 2) : 1.7976931348623157e308;
  const char* label = OptionalLabel(args, argc, 3);
  if (!usable || TextThrew()) return;
  if (integer) {
    // Casting a double outside the int32 range is undefined, so the ends are clamped first: the
    // default maximum becomes 2147483647, 3.9 becomes 3 and NaN becomes 0.
    const auto to_int = [](double d) {
      if (!(d == d)) return 0;
      if (d >= 2147483647.0) return INT32_MAX;
      if (d <= -2147483648.0) return INT32_MIN;
      return static_cast<int32_t>(d);
    };
    minimum = to_int(minimum);
    maximum = to_int(maximum);
  }
  auto w = Widget(integer ? DbgWidgetKind::kSliderInt : DbgWidgetKind::kSlider, label, h);
  w->minimum = minimum;
  w->maximum = maximum;
  DebugViews_AddElement(std::move(w));
}

// With stop_early, a negative handle returns before the label is read, so a struct label's
// toString does not run. A handle that is merely past the count, such as 7 of 3, still has its
// label read and then makes nothing.
void SimpleWidget(RValue* args, int32_t argc, DbgWidgetKind kind, bool stop_early) {
  bool usable = false;
  const int32_t h = RefArgument(args, 0, &usable);
  if (stop_early && h < 0) return;
  const char* label = OptionalLabel(args, argc, 1);
  if (!usable || TextThrew()) return;
  DebugViews_AddElement(Widget(kind, label, h));
}

// The object a target argument names: a struct itself, else the first
// active instance of an instance id, object index or special target.
CScriptObject* Owner(RValue* arg, CScriptObject* self, CScriptObject* other) {
  if (IsKind(*arg, VALUE_OBJECT)) return arg->pObj;
  const int32_t target = ZZGetInt32(arg, 0);
  InstanceIterator it;
  InstanceIterator_Init(&it, target, self, other, false);
  // The iterator is not advanced, so an object with many instances gives just its first.
  // F_RefCreate reports a null owner as an error.
  return InstanceIterator_Current(&it);
}

}  // namespace

// Takes two forms. When the first argument is a debug reference, the new one extends its path by
// an element, a member or a computed index. Otherwise the first argument names an owner, and the
// second gives the variable, by name or by slot, for a new root. Either way the result is a ref
// holding the new table index.
void F_RefCreate(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  if (argc < 1) return;
  if (IsRef(args[0])) {
    const uint32_t tag = RValue_RefTag(&args[0]);
    if (tag == kRefTagDebugRef) {
      const int32_t parent = RValue_RefIndex(&args[0]);
      // The parent is checked before anything is created, since a null base would turn the new
      // entry into a root without an object.
      if (DebugRef_At(parent) == nullptr) {
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", "ref_create", 1, "dbgref",
                    parent, DebugRef_Capacity());
        return;
      }
      int32_t handle = -1;
      if (argc == 1) {
        handle = DebugRef_CreateElement(parent, ARRAY_INDEX_NONE);
      } else if (IsRef(args[1])) {
        if (RValue_RefTag(&args[1]) != kRefTagDebugRef) {
          Error_Raise("argument 1 invalid handle, expecting dbgref got %s", Ref_TypeName(RValue_RefTag(&args[1])));
          return;
        }
        handle = DebugRef_CreateIndexed(parent, RValue_RefIndex(&args[1]));
      } else if (IsKind(args[1], VALUE_STRING)) {
        // A string as the second argument picks a member of the parent's value, with an optional
        // element of that member as the third.
        const int32_t slot = Variable_SlotIdFromName(ZZGetString(args, 1));
        const int32_t index = Given(argc, 2) ? ZZGetInt32(args, 2) : ARRAY_INDEX_NONE;
        handle = DebugRef_CreateMember(parent, slot, index);
      } else {
        // A number picks an element, and a third argument replaces it: (r, 2) gives element 2, (r,
        // 2, 5) gives element 5, and (r, 2, -1) gives ARRAY_INDEX_NONE.
        int32_t index = ZZGetInt32(args, 1);
        if (Given(argc, 2)) {
          index = ZZGetInt32(args, 2);
          if (index < 0) index = ARRAY_INDEX_NONE;
        }
        handle = DebugRef_CreateElement(parent, index);
      }
      RValue_SetRef(result, kRefTagDebugRef, handle);
      return;
    }
    if (tag != kRefTagInstance && tag != kRefTagObject)
      Error_Raise("argument 0 invalid handle, expecting dbgref got %s", Ref_TypeName(tag));
  }
  CScriptObject* owner = Owner(&args[0], self, other);
  int32_t slot = -1;
  const char* name = nullptr;
  if (Given(argc, 1) && IsKind(args[1], VALUE_STRING)) {
    name = ZZGetString(args, 1);
    slot = Variable_SlotIdFromName(name);
  } else if (Given(argc, 1)) {
    // A slot number is turned back into a name because the reference carries one, used as its JSON
    // key. With no second argument the name stays null, which DebugRef_Create stores as an empty
    // string.
    slot = ZZGetInt32(args, 1);
    name = Variable_GetName(slot);
  }
  if (owner == nullptr) {
    Error_Raise("Unable to create a ref");
    return;
  }
  int32_t handle = -1;
  // A debug reference as the third argument is kept as a link and evaluated on each access, so the
  // element follows that variable. A number is fixed at this point.
  if (Given(argc, 2) && IsRef(args[2]) && RValue_RefTag(&args[2]) == kRefTagDebugRef)
    handle = DebugRef_CreateWithIndexRef(name, owner, slot, RValue_RefIndex(&args[2]));
  else
    handle = DebugRef_Create(name, owner, slot, Given(argc, 2) ? ZZGetInt32(args, 2) : ARRAY_INDEX_NONE);
  RValue_SetRef(result, kRefTagDebugRef, handle);
}

void F_DbgView(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  const char* name = ZZGetString(args, 0);
  // Tested before the view is created, so a name whose toString threw leaves no view behind. The
  // remaining arguments are then not read either.
  if (TextThrew()) return;
  const bool visible = Given(argc, 1) && ZZGetBool(args, 1);
  const int32_t x = Given(argc, 2) ? ZZGetInt32(args, 2) : -1;
  const int32_t y = Given(argc, 3) ? ZZGetInt32(args, 3) : -1;
  const int32_t w = Given(argc, 4) ? ZZGetInt32(args, 4) : 500;
  const int32_t h = Given(argc, 5) ? ZZGetInt32(args, 5) : 400;
  // The pointer returned here is the kind of value dbg_view_delete expects; dbg_section and
  // dbg_section_delete pair up in the same way.
  RValue_SetPtr(result, DebugViews_CreateView(name, visible, x, y, w, h));
}

void F_DbgSection(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  const char* name = ZZGetString(args, 0);
  if (TextThrew()) return;
  RValue_SetPtr(result, DebugViews_CreateSection(name));
}

void F_DbgViewDelete(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // A value of another kind is ignored without an error.
  if (argc >= 1 && IsKind(args[0], VALUE_PTR)) DebugViews_DeleteView(args[0].ptr);
}

void F_DbgSectionDelete(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc >= 1 && IsKind(args[0], VALUE_PTR)) DebugViews_DeleteSection(args[0].ptr);
}

void F_DbgSlider(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc >= 1) Slider(args, argc, false);
}
void F_DbgSliderInt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc >= 1) Slider(args, argc, true);
}
void F_DbgWatch(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc >= 1) SimpleWidget(args, argc, DbgWidgetKind::kWatch, false);
}
void F_DbgCheckbox(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc >= 1) SimpleWidget(args, argc, DbgWidgetKind::kCheckbox, true);
}
void F_DbgColour(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc >= 1) SimpleWidget(args, argc, DbgWidgetKind::kColour, true);
}
void F_DbgTextInput(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc >= 1) SimpleWidget(args, argc, DbgWidgetKind::kTextInput, true);
}

// A debug reference gives text tied to a variable, and other values are turned into fixed text
// once, now. A ref of another tag takes the first branch too, so it makes no widget and is not
// shown as text.
void F_DbgText(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  if (IsRef(args[0])) {
    bool usable = false;
    const int32_t h = RefArgument(args, 0, &usable);
    if (!usable) return;
    DebugViews_AddElement(Widget(DbgWidgetKind::kText, nullptr, h));
    return;
  }
  const char* text = ZZGetString(args, 0);
  if (TextThrew()) return;
  DebugViews_AddElement(std::make_unique<DbgWidget>(DbgWidgetKind::kText, text, nullptr));
}

void F_DbgSprite(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 2) return;
  bool sprite_ok = false, frame_ok = false;
  const int32_t s = RefArgument(args, 0, &sprite_ok);
  const int32_t f = RefArgument(args, 1, &frame_ok);
  const char* label = OptionalLabel(args, argc, 2);
  // Both references must be usable; the sprite's goes in as the widget's main reference and the
  // frame's in frame_ref.
  if (!sprite_ok || !frame_ok || TextThrew()) return;
  auto w = Widget(DbgWidgetKind::kSprite, label, s);
  w->frame_ref = DebugRef_At(f);
  DebugViews_AddElement(std::move(w));
}

// The second argument is an array of values or a list in one string. With arrays, the third may
// hold the names, which moves the label to the fourth: (r, [1, 2], ["a", "b"], "Pick"). In (r, [1,
// 2], "Pick") the third is the label and the values serve as their own names.
void F_DbgDropDown(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 2) return;
  bool usable = false;
  const int32_t h = RefArgument(args, 0, &usable);
  const bool values_array = IsKind(args[1], VALUE_ARRAY);
  const char* label = nullptr;
  if (Given(argc, 2) && !IsKind(args[2], VALUE_ARRAY))
    label = ZZGetString(args, 2);
  else if (Given(argc, 3))
    label = ZZGetString(args, 3);
  if (h < 0 || !usable || TextThrew()) return;
  auto w = Widget(DbgWidgetKind::kDropDown, label, h);
  if (values_array) {
    RefArray* values = args[1].pRefArray;
    RefArray* names = Given(argc, 2) && IsKind(args[2], VALUE_ARRAY) ? args[2].pRefArray : values;
    w->value_array = true;
    // A name's toString may resize or empty either array: both lengths are
    // read again for every item, and the name is read from a copy.
    const auto items = [&] {
      // The shorter array decides: 3 values with 2 names give 2 items. A null array gives none.
      return values != nullptr && names != nullptr ? std::min(Array_Length(values), Array_Length(names)) : 0;
    };
    for (int32_t i = 0; i < items(); ++i) {
      RValue name;
      RValue_SetUndefined(&name);
      RValue_Copy(&name, Array_ElementAt(names, i));
      // The text goes into a std::string because the pointer may belong to `name`, which is freed
      // on the next line.
      std::string text = ZZGetString(&name, 0);
      RValue_Free(&name);
      // The widget has not been added yet, so returning here discards it with the items gathered
      // so far.
      if (TextThrew()) return;
      // The toString just run may have shortened the arrays to i items or fewer, and reading
      // values at i would then be out of range. Items already gathered are kept.
      if (i >= items()) break;
      RValue copy;
      RValue_SetUndefined(&copy);
      RValue_Copy(&copy, Array_ElementAt(values, i));
      // `copy` is not freed here: the counted reference it holds passes to the widget's list, so a
      // free would release a value the widget still uses.
      w->values.push_back(copy);
      w->names.push_back(std::move(text));
    }
  } else {
    const char* list = ZZGetString(args, 1);
    if (TextThrew()) return;
    DbgDropDown_ParseList(list, &w->names, &w->numbers);
  }
  DebugViews_AddElement(std::move(w));
}

// A button reaches its action through a debug reference, like the other widgets. A function passed
// directly is therefore first stored in a hidden global, and a reference to that global is made; a
// debug reference is used as it is.
void F_DbgButton(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 2) return;
  static int32_t hidden = 0;
  int32_t h = -1;
  if (IsKind(args[1], VALUE_OBJECT)) {
    if (!VM_IsCallable(&args[1])) {
      Error_Raise("argument 1 needs to be function");
      return;
    }
    // The counter is static and only goes up, so each function gets its own variable (@@DbgRef0@@,
    // @@DbgRef1@@) and a later button does not overwrite an earlier one's function.
    char name[32];
    std::snprintf(name, sizeof name, "@@DbgRef%d@@", hidden++);
    const int32_t slot = Variable_SlotIdFromName(name);
    CScriptObject* global = Value_GlobalObject();
    // This strong link matters because DebugRef_Create holds only the global object, weakly, and
    // not the function.
    Variable_SetByIndex(global, slot, ARRAY_INDEX_NONE, &args[1]);
    h = DebugRef_Create(name, global, slot, ARRAY_INDEX_NONE);
  } else if (IsRef(args[1])) {
    bool usable = false;
    h = RefArgument(args, 1, &usable);
    if (!usable) h = -1;
  }
  const char* label = ZZGetString(args, 0);
  if (TextThrew()) return;
  const int32_t width = Given(argc, 2) ? ZZGetInt32(args, 2) : 150;
  const int32_t height = Given(argc, 3) ? ZZGetInt32(args, 3) : 25;
  // Read for its conversion alone; the value is dropped.
  if (Given(argc, 4)) (void)ZZGetInt32(args, 4);
  // h is still -1 when the second argument was neither an object nor a usable debug reference, and
  // then no button is made.
  if (h < 0 || h >= DebugRef_Count()) return;
  auto w = Widget(DbgWidgetKind::kButton, label, h);
  w->width = width;
  w->height = height;
  DebugViews_AddElement(std::move(w));
}

void F_DbgSameLine(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  DebugViews_AddElement(std::make_unique<DbgWidget>(DbgWidgetKind::kSameLine, nullptr, nullptr));
}

// Looks in the save area first and in the bundle second, so a saved file takes the place of a
// bundled one of the same name. When neither opens, the call ends without an error.
void F_DbgAddFontGlyphs(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  const char* file = ZZGetString(args, 0);
  const int32_t size = Given(argc, 1) ? ZZGetInt32(args, 1) : 8;
  const int32_t range = Given(argc, 2) ? ZZGetInt32(args, 2) : -1;
  std::string path = LoadSave_SavePath(file);
  std::ifstream in;
  if (!path.empty()) in.open(path, std::ios::binary);
  if (!in.is_open()) {
    path = LoadSave_BundlePath(file);
    // The same stream can be used again: a successful open clears the fail state left by the first
    // attempt.
    if (!path.empty()) in.open(path, std::ios::binary);
  }
  if (!in.is_open()) return;
  // The extra parentheses round the first iterator stop the line from being parsed as a function
  // declaration.
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return;
  DebugOverlay_QueueFontGlyphs(std::move(data), size, range);
}

namespace {

// The number is the argument count, with -1 on the functions that take optional arguments; those
// test argc themselves. Both spellings of dbg_colour share one function.
constexpr BuiltinStandInRow kRows[] = {
    {"ref_create", -1, F_RefCreate},
    {"dbg_view", -1, F_DbgView},
    {"dbg_section", 1, F_DbgSection},
    {"dbg_slider", -1, F_DbgSlider},
    {"dbg_drop_down", -1, F_DbgDropDown},
    {"dbg_watch", -1, F_DbgWatch},
    {"dbg_same_line", 0, F_DbgSameLine},
    {"dbg_button", -1, F_DbgButton},
    {"dbg_text_input", -1, F_DbgTextInput},
    {"dbg_checkbox", -1, F_DbgCheckbox},
    {"dbg_colour", -1, F_DbgColour},
    {"dbg_color", -1, F_DbgColour},
    {"dbg_text", 1, F_DbgText},
    {"dbg_sprite", -1, F_DbgSprite},
    {"dbg_view_delete", 1, F_DbgViewDelete},
    {"dbg_section_delete", 1, F_DbgSectionDelete},
    {"dbg_slider_int", -1, F_DbgSliderInt},
    {"dbg_add_font_glyphs", -1, F_DbgAddFontGlyphs},
};

}  // namespace

// The rows are passed as a template argument, so kRows must stay a constexpr array with static
// storage. A new built-in needs only a row there, as both functions below read the same table.
void DebugViewFunctions_AppendRows(std::vector<BuiltinStandInRow>& out) {
  BuiltinStandIn_AppendRows<kRows>(out);
}
std::span<const BuiltinStandInRow> DebugViewFunctions_Rows() { return BuiltinStandIn_RowsInMemory<kRows>(); }
