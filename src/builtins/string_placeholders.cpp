// Template expansion: "{i}" replaced by the i-th text of a list.
#include "builtins/string_placeholders.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "builtins/string_placeholder_cache.h"
#include "core/utf8.h"
#include "value/arg_getters.h"
#include "value/exception.h"
#include "value/ref_array.h"

namespace {

// Owner of the placeholder texts; one per process, guarded by its lock.
struct PlaceholderCache {
  std::recursive_mutex lock;
  std::vector<std::string> texts;

  // Makes the texts up to index count - 1 (under the lock).
  void EnsureLocked(size_t count) {
    if (texts.size() >= count) return;
    texts.reserve(count);
    char buffer[32];
    for (size_t i = texts.size(); i < count; ++i) {
      const int n = std::snprintf(buffer, sizeof buffer, "{%zu}", i);
      texts.emplace_back(buffer, static_cast<size_t>(n));
    }
  }
};

PlaceholderCache& Cache() {
  static PlaceholderCache cache;
  return cache;
}


// The index of the placeholder that starts at `pos`, or -1. Tries the cached
// texts "{0}" .. "{k-1}" and takes the first that matches over its own
// length. A placeholder text is '{', the decimal digits of its index without
// leading zeros and '}', so only one entry can match: the one named by the
// digits read here, which is then compared with its cached text.
long MatchAt(std::string_view text, size_t pos, const std::vector<std::string>& cache,
             size_t k) {
  if (text[pos] != '{') return -1;
  size_t i = pos + 1;
  size_t index = 0;
  const size_t first = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    index = index * 10 + static_cast<size_t>(text[i] - '0');
    if (index >= k) return -1;  // also stops overflow on long digit runs
    ++i;
  }
  if (i == first || i >= text.size() || text[i] != '}') return -1;
  const std::string& candidate = cache[index];
  if (text.compare(pos, candidate.size(), candidate) != 0) return -1;  // e.g. "{01}"
  return static_cast<long>(index);
}

}  // namespace

void String_ResetPlaceholderCache() {
  PlaceholderCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> guard(cache.lock);
  std::vector<std::string>().swap(cache.texts);
}

size_t String_PlaceholderCacheSize() {
  PlaceholderCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> guard(cache.lock);
  return cache.texts.size();
}

std::string String_ExpandPlaceholders(std::string_view tmpl,
                                      const std::vector<std::string>& texts) {
  if (tmpl.empty()) return std::string();
  if (texts.empty()) return std::string(tmpl);

  PlaceholderCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> guard(cache.lock);
  const size_t k = texts.size();
  cache.EnsureLocked(k);

  std::string out;
  out.reserve(tmpl.size());
  size_t cursor = 0;
  size_t mark = 0;
  // The positions considered are the start and every '{' reached by walking
  // whole code points; inserted texts go to `out` and are never searched.
  while (cursor < tmpl.size()) {
    const long index = MatchAt(tmpl, cursor, cache.texts, k);
    if (index >= 0) {
      out.append(tmpl, mark, cursor - mark);
      out.append(texts[static_cast<size_t>(index)]);
      cursor += cache.texts[static_cast<size_t>(index)].size();
      mark = cursor;
    } else {
      cursor += UTF8_StepAt(tmpl, cursor);
    }
    while (cursor < tmpl.size() && tmpl[cursor] != '{') cursor += UTF8_StepAt(tmpl, cursor);
  }
  out.append(tmpl, mark, std::string_view::npos);
  return out;
}

bool String_TextsOfValues(const RValue* values, int32_t count, std::vector<std::string>* texts) {
  if (values == nullptr || count <= 0) return true;
  texts->reserve(texts->size() + static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    texts->emplace_back(ZZGetString(values, i));
    if (Exception_HandlerFound()) return false;
  }
  return true;
}

bool String_TextsOfElements(const RefArray* array, std::vector<std::string>* texts) {
  const int32_t count = array != nullptr && array->pElements != nullptr ? array->length : 0;
  for (int32_t i = 0; i < count; ++i) {
    if (array->pElements == nullptr || i >= array->length) break;
    texts->emplace_back(ZZGetString(array->pElements, i));
    if (Exception_HandlerFound()) return false;
  }
  return true;
}
