// The Log window's command line: splitting a line into words, reading a
// word as a value, running a command, completion over the game's names and
// the line history.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/rvalue.h"

// Splits the line in place (whitespace separates words; double quotes keep
// whitespace inside a word and are dropped from a word they enclose).
std::vector<char*> Console_Tokenise(char* line);
// One word as a value: "global", an asset's name, true/false, a number,
// else a string. The caller frees the value.
void Console_ParseArgument(RValue* out, const char* token);
// Runs a command: a built-in or script called through script_execute, or a
// built-in variable's value; the result or error goes to the console.
void Console_Execute(const std::vector<char*>& tokens);
// Every name containing the word, names that begin with it first, shorter
// first, then by bytes.
void Console_BuildCompletions(const char* word, std::vector<const char*>* out);
bool Console_CompareCompletions(const char* word, const char* a, const char* b);

// The command line's state as the window keeps it (exposed for tests).
struct ConsoleLine {
  char buffer[1024] = {};
  int32_t cursor = 0;
  bool popup_open = false;
  int32_t chosen = -1;
  int32_t highlighted = -1;
  int32_t last_word_length = -1;
  bool reclaim_focus = true;
  bool scroll_to_bottom = true;
  bool popup_scroll = false;
  std::vector<const char*> candidates;
  std::vector<std::string> history;  // oldest first
  int32_t history_cursor = -1;       // -1: none
};
// Tab: completes the word before the cursor (a word of the last completed
// length does nothing more).
void Console_UpdateCompletion(ConsoleLine* line);
// Up (true) or Down with the pop-up closed: the line becomes a history
// entry; nothing without history.
void Console_History(ConsoleLine* line, bool up);
// Puts the chosen candidate in place of the word before the cursor.
void Console_ApplyChosen(ConsoleLine* line);
// Enter: runs the line (a line of words only is remembered).
void Console_Submit(ConsoleLine* line);
