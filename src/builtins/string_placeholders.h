// Template expansion shared by string(), string_ext and the debug output
// built-ins: "{0}", "{1}", ... replaced by the texts of a list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Every placeholder "{i}" with i below texts.size() is replaced by texts[i]
// (any number of times); other braces stay as they are and inserted texts
// are never searched again. An empty list gives the template unchanged.
std::string String_ExpandPlaceholders(std::string_view tmpl, const std::vector<std::string>& texts);
