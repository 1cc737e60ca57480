// string_split and string_split_ext: a text cut into an array of pieces at
// one delimiter or at the first matching one of several.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "builtins/array_walk.h"
#include "builtins/string_format_functions.h"
#include "builtins/string_placeholders.h"
#include "core/utf8.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"

namespace {

constexpr double kDefaultMaxSplits = 2147483647.0;

// The options after the text and the delimiter(s).
struct SplitOptions {
  bool removeEmpty = false;
  double maxSplits = kDefaultMaxSplits;
};

SplitOptions ReadOptions(int32_t argc, const RValue* args) {
  SplitOptions options;
  if (argc > 2) options.removeEmpty = ZZGetBool(args, 2);
  if (argc > 3) options.maxSplits = ZZGetReal(args, 3);
  return options;
}


// Collects the pieces of a scan.
class Pieces {
 public:
  Pieces(std::string_view text, const SplitOptions& options) : text_(text), options_(options) {}

  // The piece from the last split to `end`; the next piece starts at `next`.
  // False when the scan must stop (the maximum number of splits is reached).
  bool Split(size_t end, size_t next) {
    Add(last_, end);
    last_ = next;
    ++splits_;
    return static_cast<double>(splits_) < options_.maxSplits;
  }
  // The rest after the last split.
  void Finish() { Add(last_, text_.size()); }

  const std::vector<std::string_view>& List() const { return pieces_; }

 private:
  void Add(size_t begin, size_t end) {
    if (begin == end && options_.removeEmpty) return;
    pieces_.push_back(text_.substr(begin, end - begin));
  }

  std::string_view text_;
  SplitOptions options_;
  size_t last_ = 0;
  int64_t splits_ = 0;
  std::vector<std::string_view> pieces_;
};

// The result array: the pieces written from the last down to element 0, so
// the storage is sized once.
void StorePieces(RValue* result, const std::vector<std::string_view>& pieces) {
  RefArray* array = ArrayWalk_NewArray(result);
  if (array == nullptr || pieces.empty()) return;
  if (pieces.size() > 0x7FFFFFFFu || !Array_Resize(array, static_cast<int32_t>(pieces.size()))) {
    return;
  }
  for (size_t i = pieces.size(); i-- > 0;) {
    RValue* slot = Array_ElementAt(array, static_cast<int32_t>(i));
    slot->flags = 0;
    RValue_InitString(slot, std::string(pieces[i]).c_str());
  }
}

// The single-element result: the first argument as it was passed.
void StoreWhole(RValue* result, RValue* args, CScriptObject* self) {
  if (ArrayWalk_NewArray(result) == nullptr) return;
  Array_SetElement(result, &args[0], self, 0);
}

}  // namespace

void F_StringSplit(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc,
                   RValue* args) {
  if (!Builtin_HasArgs("string_split", argc, args, 2)) return;
  // Copies: the getters' texts may share the frame pool. A toString or
  // valueOf that threw to a handler outside ends the call: no more script
  // code runs and no result is made.
  const std::string text = ZZGetString(args, 0);
  if (Exception_HandlerFound()) return;
  const std::string delimiter = ZZGetString(args, 1);
  if (Exception_HandlerFound()) return;
  const SplitOptions options = ReadOptions(argc, args);
  if (Exception_HandlerFound()) return;
  if (options.maxSplits <= 0.0) {
    StoreWhole(result, args, self);
    return;
  }
  if (delimiter.empty()) {
    StoreWhole(result, args, self);
    return;
  }

  const std::string_view t(text);
  Pieces pieces(t, options);
  const size_t n = delimiter.size();
  size_t p = 0;
  while (p + n <= t.size()) {
    if (std::memcmp(t.data() + p, delimiter.data(), n) == 0) {
      if (!pieces.Split(p, p + n)) break;
      p += n;
    } else {
      p += UTF8_StepAt(t, p);
    }
  }
  pieces.Finish();
  StorePieces(result, pieces.List());
}

void F_StringSplitExt(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc,
                      RValue* args) {
  if (!Builtin_HasArgs("string_split_ext", argc, args, 2)) return;
  if (RValue_GetKind(&args[1]) != VALUE_ARRAY) {
    Error_Raise("string_split_ext :: argument 1 is not an array");
    ArrayWalk_NewArray(result);
    return;
  }
  const std::string text = ZZGetString(args, 0);
  if (Exception_HandlerFound()) return;
  // The elements' texts (a toString may change the array; it ends the call
  // when it threw to a handler outside); empty delimiters match nothing.
  std::vector<std::string> delimiters;
  if (!String_TextsOfElements(args[1].pRefArray, &delimiters)) return;
  std::erase_if(delimiters, [](const std::string& d) { return d.empty(); });
  const SplitOptions options = ReadOptions(argc, args);
  if (Exception_HandlerFound()) return;
  if (options.maxSplits <= 0.0) {
    StoreWhole(result, args, self);
    return;
  }

  const std::string_view t(text);
  Pieces pieces(t, options);
  size_t p = 0;
  for (;;) {
    bool fits = false;
    size_t matched = 0;
    for (const std::string& d : delimiters) {
      if (p + d.size() > t.size()) continue;
      fits = true;
      if (std::memcmp(t.data() + p, d.data(), d.size()) == 0) {
        matched = d.size();
        break;
      }
    }
    if (!fits) break;
    if (matched > 0) {
      if (!pieces.Split(p, p + matched)) break;
      p += matched;
    } else {
      p += UTF8_StepAt(t, p);
    }
  }
  pieces.Finish();
  StorePieces(result, pieces.List());
}
