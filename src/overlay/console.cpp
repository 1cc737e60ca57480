/*
 * Turns a typed line into a call, and edits that line with completion and history. Console_Submit
 * splits a copy of the line with Console_Tokenise and passes the tokens to Console_Execute, which
 * converts the arguments through Console_ParseArgument and runs a function or script, or prints a
 * built-in variable. Console_UpdateCompletion gathers names for the word before the cursor, and
 * Console_ApplyChosen puts the chosen one in its place. The editing state lives in the caller's
 * ConsoleLine, whose cursor must stay a valid index into its buffer.
 */
#include "overlay/console.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "asset/asset_lookup.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "value/builtin_table.h"
#include "value/convert.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/value_links.h"
#include "vm/builtin_variables.h"
#include "vm/function_numbers.h"
#include "vm/script.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/object_def.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The value's text form (a memory-manager text freed here).
std::string TextOf(const RValue* v) {
  char* text = RValue_ToNewText(v);
  std::string out = text != nullptr ? text : "";
  MemoryManager::Free(text);
  return out;
}

bool Member(CScriptObject* object, const char* name, RValue* out) {
  const int32_t id = Variable_SlotIdFromName(name);
  return object != nullptr && Variable_GetByIndex(object, id, ARRAY_INDEX_NONE, out);
}

// An exception object prints its message and then its stack trace, one element to a line; a thrown
// string prints as it is, and other kinds leave only the prefix.
void PrintException(const RValue& value) {
  std::string text = "ERROR : ";
  if ((value.kind & KIND_MASK) == VALUE_OBJECT) {
    RValue message;
    // Made undefined first, so that the free below has a valid value even when the member is
    // missing.
    RValue_SetUndefined(&message);
    if (Member(value.pObj, "message", &message) && (message.kind & KIND_MASK) == VALUE_STRING)
      text += TextOf(&message);
    RValue_Free(&message);
    text += "\n";
    RValue trace;
    RValue_SetUndefined(&trace);
    if (Member(value.pObj, "stacktrace", &trace) && (trace.kind & KIND_MASK) == VALUE_ARRAY && trace.pRefArray != nullptr) {
      const int32_t n = Array_Length(trace.pRefArray);
      for (int32_t i = 0; i < n; ++i) {
        RValue element;
        RValue_SetUndefined(&element);
        if (RValue_GetElement(&element, &trace, nullptr, i, false, false) &&
            (element.kind & KIND_MASK) == VALUE_STRING)
          text += TextOf(&element);
        RValue_Free(&element);
        text += "\n";
      }
    }
    RValue_Free(&trace);
  } else if ((value.kind & KIND_MASK) == VALUE_STRING) {
    text += TextOf(&value) + "\n";
  }
  DebugOutputConsole.Output("%s\n", text.c_str());
}

void AddIfContains(const char* name, const char* word, std::vector<const char*>* out) {
  if (name != nullptr && std::strstr(name, word) != nullptr) out->push_back(name);
}

// The word before the cursor: from the last blank before it (or the start).
int32_t WordStart(const ConsoleLine& line) {
  // In "foo ba" with the cursor at 6 the result is 4; a blank right before the cursor gives the
  // cursor itself, an empty word.
  int32_t start = line.cursor;
  while (start > 0 && !IsBlank(line.buffer[start - 1])) --start;
  return start;
}

void ReplaceLine(ConsoleLine* line, const std::string& text) {
  const size_t n = std::min(text.size(), sizeof line->buffer - 1);
  std::memcpy(line->buffer, text.data(), n);
  line->buffer[n] = 0;
  line->cursor = static_cast<int32_t>(n);
}

}  // namespace

// Cuts the line in place: the tokens point into it, so it must be writable and outlive them. The
// line a "b c" d gives the tokens a, b c and d. An unclosed quote takes the rest of the line.
std::vector<char*> Console_Tokenise(char* line) {
  std::vector<char*> tokens;
  if (line == nullptr) return tokens;
  char* p = line;
  while (*p != 0) {
    while (*p != 0 && IsBlank(*p)) ++p;
    if (*p == 0) break;
    char* start = p;
    bool quoted = false;
    while (*p != 0 && (quoted || !IsBlank(*p))) {
      if (*p == '"') quoted = !quoted;
      ++p;
    }
    // Noted before the blank is overwritten: at the real end of the line p must not step past the
    // terminator.
    const bool more = *p != 0;
    if (more) *p = 0;
    const size_t len = std::strlen(start);
    // Quotes are stripped only from a token that both begins and ends with one; x"y z" keeps its
    // quotes.
    if (len >= 2 && start[0] == '"' && start[len - 1] == '"') {
      start[len - 1] = 0;
      ++start;
    }
    tokens.push_back(start);
    if (more) ++p;
  }
  return tokens;
}

void Console_ParseArgument(RValue* out, const char* token) {
  RValue_SetUndefined(out);
  if (token == nullptr) return;
  if (std::strcmp(token, "global") == 0) {
    RValue_SetObject(out, Value_GlobalObject());
    return;
  }
  // Asset names win over true, false and numbers; a token that is none of these becomes a string.
  if (Asset_RefFromName(token, out)) return;
  RValue_SetUndefined(out);
  if (std::strcmp(token, "true") == 0) {
    RValue_SetBool(out, true);
    return;
  }
  if (std::strcmp(token, "false") == 0) {
    RValue_SetBool(out, false);
    return;
  }
  double number = 0.0;
  if (String_ParseNumber(token, &number)) {
    RValue_SetReal(out, number);
    return;
  }
  RValue_SetString(out, token);
}

void Console_Execute(const std::vector<char*>& tokens) {
  if (tokens.empty()) return;
  const char* name = tokens[0];
  // Functions are tried first, then scripts, and a built-in variable only when neither has the
  // name, so a function hides a script of the same name.
  int32_t number = -1;
  if (!Function_FindIndex(name, &number)) {
    const int32_t script = Script_FindId(name);
    number = script >= 0 ? script : -1;
  }
  if (number < 0) {
    const int32_t var = Variable_BuiltIn_Find(name);
    const BuiltInVariable* row = Variable_BuiltIn_Row(var);
    if (row != nullptr && row->getter != nullptr) {
      RValue value;
      RValue_SetUndefined(&value);
      try {
        row->getter(Variable_BuiltIn_Self(Value_GlobalObject()), 0, &value);
        DebugOutputConsole.Output("%s\n", TextOf(&value).c_str());
      } catch (const ZZKZLException& e) {
        PrintException(e.value);
      } catch (...) {
        DebugOutputConsole.Output("ERROR : unhandled exception\n");
      }
      RValue_Free(&value);
    } else {
      DebugOutputConsole.Output("ERROR : unknown command \"%s\"\n", name);
    }
    return;
  }
  const int32_t execute = BuiltinFunction_Find("script_execute");
  const BuiltinFunction* record = BuiltinFunction_Record(execute);
  if (record == nullptr || record->handler == nullptr) {
    DebugOutputConsole.Output("ERROR : unknown command \"%s\"\n", "script_execute");
    return;
  }
  std::vector<RValue> args(tokens.size());
  // Functions and scripts both run through script_execute, which takes the number as argument 0
  // and the typed arguments after it: the line foo x y passes three values.
  RValue_SetReal(&args[0], static_cast<double>(number));
  for (size_t i = 1; i < tokens.size(); ++i) Console_ParseArgument(&args[i], tokens[i]);
  RValue result;
  RValue_SetUndefined(&result);
  CScriptObject* global = Value_GlobalObject();
  try {
    BuiltinRunningScope running(record);
    record->handler(&result, global, global, static_cast<int32_t>(args.size()), args.data());
    DebugOutputConsole.Output("%s\n", TextOf(&result).c_str());
  } catch (const ZZKZLException& e) {
    PrintException(e.value);
  } catch (...) {
    DebugOutputConsole.Output("ERROR : unhandled exception\n");
  }
  // Reached after a normal return and after either catch, so the result and the arguments are
  // freed in all three cases.
  RValue_Free(&result);
  for (RValue& a : args) RValue_Free(&a);
}

// Names beginning with the word come first, then shorter ones, then strcmp order: for "dr", "draw"
// precedes "drop_it", and both precede "a_dr". Equal names compare false both ways, as std::sort
// requires.
bool Console_CompareCompletions(const char* word, const char* a, const char* b) {
  const size_t n = std::strlen(word);
  const bool pa = std::strncmp(a, word, n) == 0;
  const bool pb = std::strncmp(b, word, n) == 0;
  if (pa != pb) return pa;
  const size_t la = std::strlen(a), lb = std::strlen(b);
  if (la != lb) return la < lb;
  return std::strcmp(a, b) < 0;
}

// The candidates are the name pointers the tables return, not copies, so they are good only while
// those names stay in place. The match is case-sensitive and may lie anywhere in the name.
void Console_BuildCompletions(const char* word, std::vector<const char*>* out) {
  out->clear();
  if (word == nullptr) return;
  const int32_t functions = BuiltinFunction_Count();
  for (int32_t i = 0; i < functions; ++i) {
    const BuiltinFunction* f = BuiltinFunction_Record(i);
    // Names with '@' as first or second character are left out; the test for an empty name keeps
    // name[1] from being read past the terminator.
    if (f == nullptr || f->name == nullptr || f->name[0] == '@' || (f->name[0] != 0 && f->name[1] == '@')) continue;
    AddIfContains(f->name, word, out);
  }
  const int32_t vars = Variable_BuiltIn_Count();
  for (int32_t i = 0; i < vars; ++i) {
    const BuiltInVariable* row = Variable_BuiltIn_Row(i);
    if (row != nullptr) AddIfContains(row->name, word, out);
  }
  const int32_t objects = Object_GetCount();
  for (int32_t i = 0; i < objects; ++i) {
    if (Object_Exists(i)) AddIfContains(Object_GetName(i), word, out);
  }
  std::sort(out->begin(), out->end(),
            [word](const char* a, const char* b) { return Console_CompareCompletions(word, a, b); });
}

// Completion starts at two characters. Only a change of the word's length rebuilds the list, so
// repeated calls on an unchanged word do no work and do not reopen a closed popup.
void Console_UpdateCompletion(ConsoleLine* line) {
  const int32_t start = WordStart(*line);
  const int32_t length = line->cursor - start;
  if (length < 2) return;
  if (length == line->last_word_length) return;
  line->last_word_length = length;
  const std::string word(line->buffer + start, static_cast<size_t>(length));
  Console_BuildCompletions(word.c_str(), &line->candidates);
  if (!line->candidates.empty()) {
    line->popup_open = true;
    line->highlighted = 0;
    line->reclaim_focus = true;
  }
}

void Console_History(ConsoleLine* line, bool up) {
  const auto n = static_cast<int32_t>(line->history.size());
  if (n == 0) return;
  // Without a current entry, either direction starts at the newest. With three entries, repeated
  // up gives 2, 1, 0 and then 2 again.
  if (line->history_cursor < 0) {
    line->history_cursor = n - 1;
  } else if (up) {
    line->history_cursor = line->history_cursor == 0 ? n - 1 : line->history_cursor - 1;
  } else {
    line->history_cursor = line->history_cursor == n - 1 ? 0 : line->history_cursor + 1;
  }
  ReplaceLine(line, line->history[static_cast<size_t>(line->history_cursor)]);
}

void Console_ApplyChosen(ConsoleLine* line) {
  if (line->chosen >= 0 && line->chosen < static_cast<int32_t>(line->candidates.size())) {
    const int32_t start = WordStart(*line);
    std::string text(line->buffer, static_cast<size_t>(start));
    text += line->candidates[static_cast<size_t>(line->chosen)];
    // ReplaceLine leaves the cursor at the end of the line, so the place right after the inserted
    // name is kept here and restored. With "ab cd ef", cursor 5 and candidate "cdxy", the line
    // becomes "ab cdxy ef" and the cursor 7.
    const size_t after = text.size();
    text += line->buffer + line->cursor;
    ReplaceLine(line, text);
    line->cursor = static_cast<int32_t>(std::min(after, sizeof line->buffer - 1));
  }
  line->popup_open = false;
  line->chosen = -1;
  line->highlighted = -1;
}

void Console_Submit(ConsoleLine* line) {
  line->scroll_to_bottom = true;
  std::string copy = line->buffer;
  // The tokeniser writes terminators into its input, so it gets a buffer of its own, which must
  // live until Console_Execute returns; copy stays whole for the history and the echo.
  std::vector<char> work(copy.begin(), copy.end());
  work.push_back(0);
  const std::vector<char*> tokens = Console_Tokenise(work.data());
  if (!tokens.empty()) {
    line->history.push_back(copy);
    DebugOutputConsole.Output(">%s\n", copy.c_str());
    Console_Execute(tokens);
  }
  // A blank line is cleared as well, but leaves no history entry and no echo.
  line->buffer[0] = 0;
  line->cursor = 0;
  line->reclaim_focus = true;
  line->history_cursor = -1;
  line->popup_open = false;
  line->highlighted = -1;
}
