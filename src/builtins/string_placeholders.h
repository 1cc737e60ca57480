// Template expansion shared by string(), string_ext and the debug output
// built-ins: "{0}", "{1}", ... replaced by the texts of a list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "value/rvalue.h"

struct RefArray;

// Every placeholder "{i}" with i below texts.size() is replaced by texts[i]
// (any number of times); other braces stay as they are and inserted texts
// are never searched again. An empty list gives the template unchanged.
std::string String_ExpandPlaceholders(std::string_view tmpl, const std::vector<std::string>& texts);

// The texts (ZZGetString) of `count` values from `values` (an argument list)
// into *texts. A struct's toString is script code: false when one threw to a
// handler outside, and no value after it is read.
bool String_TextsOfValues(const RValue* values, int32_t count, std::vector<std::string>* texts);

// The texts of the elements of the array (null: none) into *texts, as many
// as it holds when the call starts. The storage and the length are read
// again at every step: a toString may grow, shrink or empty the array, and
// the texts then end at the first element no longer there. False when a
// toString threw to a handler outside (no element after it is read).
bool String_TextsOfElements(const RefArray* array, std::vector<std::string>* texts);
