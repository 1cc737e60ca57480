// The debug-view built-ins called as the interpreter calls them: references
// to a struct's variable and their paths, views, sections and widgets with
// their defaults, the drop-down forms, deletes, copy and paste of a section.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "debug/debug_overlay.h"
#include "overlay/debug_refs.h"
#include "overlay/debug_views.h"
#include "overlay/overlay_windows.h"
#include "pal/console_output.h"
#include "sprite/debug_view_rows.h"
#include "support/struct_values.h"
#include "support/value_makers.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/value_links.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

// Looks the built-in up by exact name among the registered rows, so a test reaches the handler
// that the interpreter's table holds. A name without a row gives null, which CallRow reports as a
// failure.
BuiltinHandler Handler(const char* name) {
  for (const BuiltinStandInRow& row : DebugViewFunctions_Rows())
    if (std::string(row.name) == name) return row.handler;
  return nullptr;
}

// Runs one built-in with null for both script objects. The arguments are taken by value, so a
// handler works on shallow copies in the vector. The result starts undefined, which is what the
// caller gets when the handler writes nothing or no handler was found.
RValue CallRow(const char* name, std::vector<RValue> args) {
  RValue result;
  RValue_SetUndefined(&result);
  BuiltinHandler h = Handler(name);
  // An EXPECT and not an ASSERT, because gtest's ASSERT macros need a function that returns void.
  // The null check on the call below is needed for that reason.
  EXPECT_NE(h, nullptr) << name;
  if (h != nullptr) h(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.empty() ? nullptr : args.data());
  // The texts made for the call are the call's; the other values are the test's.
  for (RValue& a : args)
    if ((a.kind & KIND_MASK) == VALUE_STRING) RValue_Free(&a);
  return result;
}

RValue Text(const char* s) {
  RValue v;
  RValue_SetUndefined(&v);
  RValue_SetString(&v, s);
  return v;
}

// Each test gets one struct, object_, with hp set to 7, and starts with no views and an empty
// visibility mask. The view list and the mask are global state, so they are reset on both sides of
// a test.
class DebugViewBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DebugViews_Reset();
    // Started at zero so that a test can compare the whole mask after a built-in has made a view.
    DebugOverlay_State().visible_mask = 0;
    // Member names resolve through the variable tables (a struct's toString is found by its name).
    Value_SetNameResolvers(Variable_SlotIdFromName, Variable_FindIdByName);
    RValue_NewStruct(&object_);
    SetMember("hp", 7.0);
  }
  // The views go first, while the struct that their references lead to still exists.
  void TearDown() override {
    DebugViews_Reset();
    DebugOverlay_State().visible_mask = 0;
    RValue_Free(&object_);
    Value_SetNameResolvers(nullptr, nullptr);
  }
  void SetMember(const char* name, double d) {
    RValue v;
    RValue_SetReal(&v, d);
    Variable_SetByIndex(object_.pObj, Variable_SlotIdFromName(name), ARRAY_INDEX_NONE, &v);
  }
  // Returns the number field without checking the kind, so it is meaningful just for a variable
  // that holds a real.
  double Member(const char* name) {
    RValue v;
    RValue_SetUndefined(&v);
    Variable_GetByIndex(object_.pObj, Variable_SlotIdFromName(name), ARRAY_INDEX_NONE, &v);
    return v.val;
  }
  // Makes a reference to a variable of object_ through the built-in itself. The struct is passed
  // as a plain copy of its value; CallRow frees text arguments alone, so object_ keeps its struct.
  RValue RefTo(const char* name) {
    RValue s = object_;
    return CallRow("ref_create", {s, Text(name)});
  }
  // Calls back() on the view and section lists, so at least one view with one section must exist;
  // calling a widget built-in first ensures that.
  DbgSection& LastSection() { return *DebugViews_Views().back()->sections.back(); }
  DbgWidget& LastWidget() { return *LastSection().widgets.back(); }

  RValue object_;
};

TEST_F(DebugViewBuiltinsTest, AReferenceReadsAndWritesItsVariableAndNamesItsWidgets) {
  const RValue r = RefTo("hp");
  ASSERT_EQ(r.kind & KIND_MASK, VALUE_REF);
  EXPECT_EQ(RValue_RefTag(&r), kRefTagDebugRef);
  // The value carries a tag and an index into the reference table, and the record behind it is
  // fetched by that index.
  DebugRef* ref = DebugRef_At(RValue_RefIndex(&r));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->name, "hp");
  RValue v;
  RValue_SetUndefined(&v);
  ASSERT_TRUE(DebugRef_Get(ref, &v));
  EXPECT_EQ(v.val, 7.0);
  RValue nine;
  RValue_SetReal(&nine, 9.0);
  // Writing through the reference must change the struct itself, so the result is read back from
  // the variable and not through the reference.
  EXPECT_TRUE(DebugRef_Set(ref, &nine));
  EXPECT_EQ(Member("hp"), 9.0);

  // No view exists yet, so this one call has to make a view, a section and the widget. Without a
  // label argument the widget takes the name of its reference.
  CallRow("dbg_slider", {r});
  ASSERT_EQ(DebugViews_Views().size(), 1u);
  EXPECT_EQ(DebugViews_Views()[0]->name, "Default");
  EXPECT_EQ(LastSection().name, "Default");
  EXPECT_EQ(LastWidget().label, "hp");
  // The default limits of the real slider are the smallest positive normal double and the largest
  // double, so the minimum is just above zero and not a large negative number.
  EXPECT_EQ(LastWidget().minimum, 2.2250738585072014e-308);
  EXPECT_EQ(LastWidget().maximum, 1.7976931348623157e308);
  // Making the view also turns on the overlay bit, 0x40000000, and the debug-view window's bit,
  // 0x100.
  EXPECT_EQ(DebugOverlay_State().visible_mask, 0x40000100u);
  CallRow("dbg_slider_int", {r});
  // The integer slider has other defaults: zero up to the largest int32.
  EXPECT_EQ(LastWidget().minimum, 0.0);
  EXPECT_EQ(LastWidget().maximum, 2147483647.0);
  CallRow("dbg_watch", {r, Text("Health")});
  EXPECT_EQ(LastWidget().label, "Health");
}

TEST_F(DebugViewBuiltinsTest, PathsThroughOtherReferences) {
  // A member of a struct held in a variable, an element of an array, and an
  // element chosen by another reference.
  RValue inner;
  RValue_NewStruct(&inner);
  RValue five;
  RValue_SetReal(&five, 5.0);
  Variable_SetByIndex(inner.pObj, Variable_SlotIdFromName("x"), ARRAY_INDEX_NONE, &five);
  Variable_SetByIndex(object_.pObj, Variable_SlotIdFromName("pos"), ARRAY_INDEX_NONE, &inner);
  const RValue pos = RefTo("pos");
  // With a reference as its first argument, ref_create extends that path by one step. The new
  // record keeps the name of the path's start, so it is called pos and not x.
  const RValue x = CallRow("ref_create", {pos, Text("x")});
  DebugRef* xr = DebugRef_At(RValue_RefIndex(&x));
  EXPECT_EQ(xr->name, "pos");
  RValue v;
  RValue_SetUndefined(&v);
  ASSERT_TRUE(DebugRef_Get(xr, &v));
  EXPECT_EQ(v.val, 5.0);

  RValue list;
  RValue_SetUndefined(&list);
  // Fills the array with 0, 10, 20 and 30, so the value read tells which element was chosen: 30
  // means index 3.
  for (int i = 0; i < 4; ++i) {
    RValue_SetReal(RValue_GetElementForWrite(&list, i), 10.0 * i);
  }
  Variable_SetByIndex(object_.pObj, Variable_SlotIdFromName("list"), ARRAY_INDEX_NONE, &list);
  const RValue lr = RefTo("list");
  const RValue third = CallRow("ref_create", {lr, Real(3)});
  ASSERT_TRUE(DebugRef_Get(DebugRef_At(RValue_RefIndex(&third)), &v));
  EXPECT_EQ(v.val, 30.0);
  SetMember("which", 1.0);
  const RValue which = RefTo("which");
  // The index is itself a reference here. It is stored as a reference and not resolved now: with
  // which at 1 the path gives 10, and after which becomes 2 the same record gives 20.
  const RValue chosen = CallRow("ref_create", {lr, which});
  DebugRef* cr = DebugRef_At(RValue_RefIndex(&chosen));
  ASSERT_TRUE(DebugRef_Get(cr, &v));
  EXPECT_EQ(v.val, 10.0);
  SetMember("which", 2.0);
  ASSERT_TRUE(DebugRef_Get(cr, &v));
  EXPECT_EQ(v.val, 20.0) << "the index reference is read at every access";
  // A root reference whose array index comes from a reference.
  const RValue rooted = CallRow("ref_create", {object_, Text("list"), which});
  ASSERT_TRUE(DebugRef_Get(DebugRef_At(RValue_RefIndex(&rooted)), &v));
  EXPECT_EQ(v.val, 20.0);
  RValue_Free(&inner);
  RValue_Free(&list);
}

TEST_F(DebugViewBuiltinsTest, AnIndexReferenceWithNoInt32ValueDoesNotEvaluate) {
  RValue list;
  RValue_SetUndefined(&list);
  for (int i = 0; i < 4; ++i) RValue_SetReal(RValue_GetElementForWrite(&list, i), 10.0 * i);
  Variable_SetByIndex(object_.pObj, Variable_SlotIdFromName("list"), ARRAY_INDEX_NONE, &list);
  const RValue lr = RefTo("list");
  // The variable which has not been given a value at this point; each case below writes it before
  // the path is evaluated.
  const RValue which = RefTo("which");
  const RValue chosen = CallRow("ref_create", {lr, which});
  DebugRef* element = DebugRef_At(RValue_RefIndex(&chosen));
  ASSERT_NE(element, nullptr);
  const int32_t which_slot = Variable_SlotIdFromName("which");
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The flag reads is the expected result of both the read and the write through the path; element
  // is compared just when the read succeeds.
  struct Case {
    const char* what;
    RValue index;
    bool reads;
    double element;
  };
  // A fraction is dropped, so 1.75 selects element 1. The value 2^31 is one more than the largest
  // int32. The low 32 bits of 2^32 are all zero, so an index cut down to 32 bits would wrongly
  // reach element 0. NaN, the infinities and the huge reals have no int32 value at all.
  const Case cases[] = {
      {"in range", Real(2.0), true, 20.0},
      {"fraction", Real(1.75), true, 10.0},
      {"int64 in range", Int64(3), true, 30.0},
      {"NaN", Real(std::nan("")), false, 0},
      {"+inf", Real(kInf), false, 0},
      {"-inf", Real(-kInf), false, 0},
      {"1e300", Real(1e300), false, 0},
      {"-1e300", Real(-1e300), false, 0},
      {"2^31", Real(2147483648.0), false, 0},
      {"int64 2^32 (not element 0)", Int64(int64_t{1} << 32), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RValue index = c.index;
    Variable_SetByIndex(object_.pObj, which_slot, ARRAY_INDEX_NONE, &index);
    RValue v;
    RValue_SetUndefined(&v);
    // The cases that succeed use the different elements 2, 1 and 3, because each of them then
    // overwrites its element with 90. A case added for an element already used would read 90
    // instead of the original number.
    ASSERT_EQ(DebugRef_Get(element, &v), c.reads);
    if (c.reads) {
      EXPECT_EQ(v.val, c.element);
    }
    RValue_Free(&v);
    RValue ninety;
    RValue_SetReal(&ninety, 90.0);
    EXPECT_EQ(DebugRef_Set(element, &ninety), c.reads) << "a write goes through the same index";
  }
  RValue_Free(&list);
}

// A script can make a path of any length (each reference the element of the
// one before); reading or writing a very long one must not exhaust the stack.
TEST_F(DebugViewBuiltinsTest, AVeryLongPathDoesNotEvaluate) {
  RValue list;
  RValue_SetUndefined(&list);
  RValue_SetReal(RValue_GetElementForWrite(&list, 0), 5.0);
  Variable_SetByIndex(object_.pObj, Variable_SlotIdFromName("list"), ARRAY_INDEX_NONE, &list);
  const RValue root = RefTo("list");
  const RValue first = CallRow("ref_create", {root, Real(0)});
  RValue v;
  RValue_SetUndefined(&v);
  ASSERT_TRUE(DebugRef_Get(DebugRef_At(RValue_RefIndex(&first)), &v));
  EXPECT_EQ(v.val, 5.0) << "a short path reads";
  // The records ref_create(previous) makes, each taking the whole value of
  // the one before (built here directly: the table's registration is not
  // what is tested).
  std::vector<DebugRef> chain(200000);
  // The chain starts at a path that was just shown to read 5, so a failure at its far end comes
  // from the length and not from a broken start.
  chain[0].base = DebugRef_At(RValue_RefIndex(&first));
  for (size_t i = 1; i < chain.size(); ++i) chain[i].base = &chain[i - 1];
  const DebugRef* deep = &chain.back();
  EXPECT_FALSE(DebugRef_Get(deep, &v));
  RValue six;
  RValue_SetReal(&six, 6.0);
  EXPECT_FALSE(DebugRef_Set(deep, &six));
  // As an index reference too.
  DebugRef indexed;
  // The base here is the short path to the array, so the long chain is reached through the index
  // alone. The limit has to hold on that branch as well.
  indexed.base = DebugRef_At(RValue_RefIndex(&root));
  indexed.index_ref = &chain.back();
  EXPECT_FALSE(DebugRef_Get(&indexed, &v));
  RValue_Free(&list);
}

TEST_F(DebugViewBuiltinsTest, WidgetsGoIntoTheLastViewsDefaultSection) {
  const RValue r = RefTo("hp");
  // With no view present the section makes the Default view to live in, which is why S is later
  // found in view 0.
  CallRow("dbg_section", {Text("S")});
  const RValue view = CallRow("dbg_view", {Text("V"), Bool(true)});
  ASSERT_EQ(view.kind & KIND_MASK, VALUE_PTR);
  // The new view V is now the last one and has no section, so the watch makes a Default section
  // there and does not join S in the older view.
  CallRow("dbg_watch", {r});
  ASSERT_EQ(DebugViews_Views().size(), 2u);
  const DbgView& v = *DebugViews_Views()[1];
  EXPECT_EQ(v.name, "V");
  EXPECT_EQ(v.x, -1);
  EXPECT_EQ(v.width, 500);
  ASSERT_EQ(v.sections.size(), 1u);
  EXPECT_EQ(v.sections[0]->name, "Default");
  EXPECT_EQ(DebugViews_Views()[0]->sections[0]->name, "S");
  // The handle is looked for among the living views. A second delete with the same pointer finds
  // nothing, and a number in place of a handle is ignored too.
  CallRow("dbg_view_delete", {view});
  EXPECT_EQ(DebugViews_Views().size(), 1u);
  CallRow("dbg_view_delete", {view});  // gone: nothing
  CallRow("dbg_view_delete", {Real(5)});
  EXPECT_EQ(DebugViews_Views().size(), 1u);
}

TEST_F(DebugViewBuiltinsTest, TheDropDownForms) {
  const RValue r = RefTo("hp");
  // An item without a number takes the one after its predecessor, counting from 0: Low is 0, Mid
  // states 5, so High becomes 6.
  CallRow("dbg_drop_down", {r, Text("Low,Mid:5,High")});
  EXPECT_EQ(LastWidget().names, (std::vector<std::string>{"Low", "Mid", "High"}));
  EXPECT_EQ(LastWidget().numbers, (std::vector<double>{0, 5, 6}));
  RValue values, names;
  RValue_SetUndefined(&values);
  RValue_SetUndefined(&names);
  for (int i = 0; i < 3; ++i) {
    RValue_SetReal(RValue_GetElementForWrite(&values, i), i + 1.0);
  }
  for (int i = 0; i < 2; ++i) {
    RValue_SetString(RValue_GetElementForWrite(&names, i), i == 0 ? "one" : "two");
  }
  // Three values meet two names, and the item list stops at the shorter array, so two items
  // remain.
  CallRow("dbg_drop_down", {r, values, names, Text("Pick")});
  EXPECT_TRUE(LastWidget().value_array);
  EXPECT_EQ(LastWidget().names, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(LastWidget().values.size(), 2u);
  EXPECT_EQ(LastWidget().label, "Pick");
  RValue_Free(&values);
  RValue_Free(&names);
}

TEST_F(DebugViewBuiltinsTest, CopyAndPasteOfASection) {
  const RValue r = RefTo("hp");
  CallRow("dbg_slider", {r, Real(0), Real(100)});
  CallRow("dbg_text", {Text("a fixed text")});
  CallRow("dbg_same_line", {});
  EXPECT_EQ(LastWidget().flags, kDbgFullWidth);
  // The copied text is a JSON object that maps each variable's name to its value, here hp to 7.
  const std::string copied = DbgSection_CopyText(&LastSection());
  EXPECT_EQ(copied.front(), '{');
  EXPECT_NE(copied.find("\"hp\":7"), std::string::npos) << copied;
  // Changed between the copy and the paste, so that the return to 7 can come from nothing but the
  // pasted text.
  SetMember("hp", 1.0);
  DbgSection_PasteText(&LastSection(), copied.c_str());
  EXPECT_EQ(Member("hp"), 7.0);
  // A key that matches no widget of the section, and then JSON whose outer value is an array, must
  // both leave hp as it is.
  DbgSection_PasteText(&LastSection(), "{\"mp\": 3}");
  DbgSection_PasteText(&LastSection(), "[7]");
  EXPECT_EQ(Member("hp"), 7.0);
}

TEST_F(DebugViewBuiltinsTest, ATextWithoutAReferenceShowsItsLabel) {
  // The first argument is a text and not a reference, so it becomes the label and the widget is
  // left with a null reference.
  CallRow("dbg_text", {Text("hello")});
  EXPECT_EQ(LastWidget().label, "hello");
  EXPECT_EQ(LastWidget().ref, nullptr);
  EXPECT_EQ(LastWidget().kind, DbgWidgetKind::kText);
}

TEST_F(DebugViewBuiltinsTest, AnUnknownHandleMakesNoWidgetAndIsReported) {
  pal::CapturingConsoleOutput out;
  // The previous console is kept and put back before the checks, because out is a local and must
  // not stay installed once the test ends.
  pal::ConsoleOutput* previous = pal::InstallConsoleOutput(&out);
  {
    ErrorSuppressScope quiet;
    RValue bad;
    // Builds a reference value with index 40 directly, without ref_create. The table is empty,
    // hence the maximum of 0 in the expected message.
    RValue_SetRef(&bad, kRefTagDebugRef, 40);
    CallRow("dbg_watch", {bad});
    CallRow("dbg_checkbox", {bad});
    RValue other;
    // A reference with a different tag. It is refused for its type before its index matters, and
    // the message names the type it found.
    RValue_SetRef(&other, 0x04000001u, 0);
    CallRow("dbg_slider", {other});
  }
  pal::InstallConsoleOutput(previous);
  EXPECT_TRUE(DebugViews_Views().empty());
  EXPECT_NE(out.Stdout().find("argument 1 invalid reference to (dbgref) - requested 40 max is 0"), std::string::npos)
      << out.Stdout();
  EXPECT_NE(out.Stdout().find("argument 1 incorrect type (instance) expecting a dbgref"), std::string::npos)
      << out.Stdout();
  // The reported errors leave the pending flag set, and it would otherwise carry over into later
  // tests.
  Error_SetPending(false);
}

// ---- texts whose toString runs code ----------------------------------------------------

// What the toString of a name or label does while the built-in reads it.
enum class TextAction { kNothing, kEmptyNames, kEmptyValues, kThrow };
// Globals, because the handler's signature has no place for test data. The pointers refer to
// locals of the test's loop and are valid just during the call.
TextAction g_text_action = TextAction::kNothing;
RValue* g_names = nullptr;
RValue* g_values = nullptr;

// Frees the elements while the length still covers them, then shrinks the array. The array object
// itself stays, so code that holds it sees the length drop to 0 in the middle of its work.
void Empty(RValue* array) {
  RefArray* a = array->pRefArray;
  for (int32_t i = 0; i < Array_Length(a); ++i) RValue_Free(Array_ElementAt(a, i));
  Array_Resize(a, 0);
}

// Carries out the chosen action and then returns a text in every case, even for kThrow. A script
// exception here is a flag and not a C++ throw, so control comes back to the built-in, which has
// to check the flag itself.
void ActingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  switch (g_text_action) {
    case TextAction::kNothing: break;
    case TextAction::kEmptyNames: Empty(g_names); break;
    case TextAction::kEmptyValues: Empty(g_values); break;
    // Thrown to a handler outside the built-in (the handler found).
    case TextAction::kThrow: vm::g_exception_state.handler_found = true; break;
  }
  RValue_SetString(result, "named");
}

// Views, sections and widgets made so far.
size_t Made() {
  size_t n = 0;
  for (const auto& v : DebugViews_Views()) {
    n += 1 + v->sections.size();
    for (const auto& s : v->sections) n += s->widgets.size();
  }
  return n;
}

TEST_F(DebugViewBuiltinsTest, ADropDownWhoseNameChangesItsArraysTakesTheItemsLeft) {
  const RValue r = RefTo("hp");
  struct Case {
    TextAction action;
    size_t items;  // SIZE_MAX: no widget
  };
  // The action runs while the first name is being read. Emptying either array leaves no complete
  // pair of name and value, so both item lists must end up empty; a throw must leave no widget.
  const Case cases[] = {{TextAction::kNothing, 2},
                        {TextAction::kEmptyNames, 0},
                        {TextAction::kEmptyValues, 0},
                        {TextAction::kThrow, SIZE_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    RValue values, names;
    RValue_SetUndefined(&values);
    RValue_SetUndefined(&names);
    for (int i = 0; i < 2; ++i) RValue_SetReal(RValue_GetElementForWrite(&values, i), i + 1.0);
    RValue named = StructWithToString(ActingToString);
    // The array gets its own copy of the struct, so the local value can be freed at once.
    RValue_Copy(RValue_GetElementForWrite(&names, 0), &named);
    RValue_Free(&named);
    RValue_SetString(RValue_GetElementForWrite(&names, 1), "two");
    g_names = &names;
    g_values = &values;
    g_text_action = c.action;
    // Widgets from earlier cases are still there, so the count is compared with its value just
    // before the call and not with zero.
    const size_t before = Made();
    CallRow("dbg_drop_down", {r, values, names});
    g_text_action = TextAction::kNothing;
    if (c.items == SIZE_MAX) {
      EXPECT_TRUE(Exception_HandlerFound());
      Exception_ResetState();
      EXPECT_EQ(Made(), before);
    } else {
      EXPECT_EQ(LastWidget().names.size(), c.items);
      EXPECT_EQ(LastWidget().values.size(), c.items);
    }
    RValue_Free(&values);
    RValue_Free(&names);
  }
}

TEST_F(DebugViewBuiltinsTest, ALabelThatThrowsMakesNothing) {
  const RValue r = RefTo("hp");
  struct Case {
    const char* name;
    std::vector<RValue> args;  // the label's place holds undefined
    size_t label;
  };
  const RValue none = [] {
    RValue v;
    RValue_SetUndefined(&v);
    return v;
  }();
  // Each row gives one built-in's argument list and the position of its label. The built-ins with
  // several forms appear with the label in different places, such as the text and the array-less
  // forms of the drop-down.
  const Case cases[] = {
      {"dbg_slider", {r, Real(0), Real(1), none}, 3},
      {"dbg_slider_int", {r, Real(0), Real(1), none}, 3},
      {"dbg_watch", {r, none}, 1},
      {"dbg_checkbox", {r, none}, 1},
      {"dbg_colour", {r, none}, 1},
      {"dbg_text_input", {r, none}, 1},
      {"dbg_text", {none}, 0},
      {"dbg_sprite", {r, r, none}, 2},
      {"dbg_drop_down", {r, Text("a,b"), none}, 2},
      {"dbg_drop_down", {r, none}, 1},
      {"dbg_button", {none, r}, 0},
      {"dbg_view", {none, Real(1)}, 0},
      {"dbg_section", {none}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RValue label = StructWithToString(ActingToString);
    std::vector<RValue> args = c.args;
    args[c.label] = label;
    g_text_action = TextAction::kThrow;
    const size_t before = Made();
    CallRow(c.name, args);
    g_text_action = TextAction::kNothing;
    EXPECT_TRUE(Exception_HandlerFound());
    Exception_ResetState();
    // No view exists during these cases, so the count also shows that no Default view or section
    // was made before the label had been read.
    EXPECT_EQ(Made(), before);
    RValue_Free(&label);
  }
}

// A reference argument whose valueOf makes the first references (the table
// grows from none) and names the one it made: the widget is made on it, with
// no invalid reference raised (the capacity was taken before the read).
TEST_F(DebugViewBuiltinsTest, AReferenceWhoseValueOfMakesItIsTaken) {
  // The case depends on an empty table, so that the first reference is made inside the call and
  // the table has to grow there.
  ASSERT_EQ(DebugRef_Capacity(), 0);
  for (const char* name : {"dbg_watch", "dbg_checkbox", "dbg_slider"}) {
    SCOPED_TRACE(name);
    DebugViews_Reset();
    // The action sets the number that valueOf reports, so the argument turns into the index of the
    // reference made a moment earlier.
    test_values::g_valueOfAction = [this] {
      const RValue made = RefTo("hp");
      test_values::g_valueOfNumber = RValue_RefIndex(&made);
    };
    pal::CapturingConsoleOutput out;
    pal::ConsoleOutput* previous = pal::InstallConsoleOutput(&out);
    {
      ErrorSuppressScope quiet;
      CallRow(name, {StructWithValueOf(test_values::ActingValueOf)});
    }
    pal::InstallConsoleOutput(previous);
    // The action captures this, so it must not outlive the test object.
    test_values::g_valueOfAction = nullptr;
    EXPECT_EQ(out.Stdout(), "");
    Error_SetPending(false);
    // One Default view, one Default section and one widget.
    ASSERT_EQ(Made(), 3u);
    EXPECT_EQ(LastWidget().label, "hp");
  }
}

}  // namespace
