/*
 * Finds an object that repeats a key by scanning the raw text once, without building values. A
 * stack holds one frame per open object or array, and strings in key position are collected in the
 * top frame. Keys are compared when their object closes, so a nested object is checked before the
 * one around it.
 */
#include "skeleton/runtime/json_checks.h"

#include <algorithm>

namespace skel {
namespace {

// text is a view into the scanned buffer; offset is that of the opening quote.
struct Key {
  std::string_view text;
  size_t offset;
};

struct Frame {
  bool object;
  bool expectKey;
  Vector<Key> keys;
};

bool duplicateIn(Vector<Key>& keys, size_t& offset, String& key) {
  if (keys.size() < 2) return false;
  // Sorting puts equal keys side by side, so comparing neighbours is enough. The larger offset is
  // reported: 7 for {"a":1,"a":2}.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.text < b.text; });
  for (size_t i = 1; i < keys.size(); ++i)
    if (keys[i].text == keys[i - 1].text) {
      offset = std::max(keys[i].offset, keys[i - 1].offset);
      key.assign(keys[i].text.substr(0, 100));
      return true;
    }
  return false;
}

}  // namespace

bool findDuplicateKey(const char* text, size_t length, size_t& offset, String& key) {
  Vector<Frame> stack;
  size_t i = 0;
  while (i < length) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      size_t start = i + 1, j = start;
      while (j < length && text[j] != c) j += text[j] == '\\' ? 2 : 1;
      // An escape skips two characters and can step past the end of the text.
      if (j > length) j = length;
      if (!stack.empty() && stack.back().object && stack.back().expectKey) {
        stack.back().keys.push_back({std::string_view(text + start, j - start), i});
        // The next string is a value until a comma asks for a key again, so {"a":"a"} records one
        // key.
        stack.back().expectKey = false;
      }
      i = j + 1;
      continue;
    }
    // Comments are skipped whole, so quotes, braces and commas inside them do not disturb the
    // stack.
    if (c == '/' && i + 1 < length && text[i + 1] == '/') {
      while (i < length && text[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < length && text[i + 1] == '*') {
      i += 2;
      while (i + 1 < length && !(text[i] == '*' && text[i + 1] == '/')) ++i;
      i += 2;
      continue;
    }
    switch (c) {
      case '{': stack.push_back({true, true, {}}); break;
      case '[': stack.push_back({false, false, {}}); break;
      case '}':
      case ']':
        if (!stack.empty()) {
          if (stack.back().object && duplicateIn(stack.back().keys, offset, key)) return true;
          stack.pop_back();
        }
        break;
      case ',':
        if (!stack.empty() && stack.back().object) stack.back().expectKey = true;
        break;
      default: break;
    }
    ++i;
  }
  return false;
}

}  // namespace skel
