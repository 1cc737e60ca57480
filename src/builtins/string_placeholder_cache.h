// The cache of placeholder texts "{0}", "{1}", ... used by the template
// expansion. It grows on demand to the longest list expanded so far and never
// shrinks while the engine runs; the engine's built-in shutdown (and tests)
// empty it with String_ResetPlaceholderCache.
#pragma once

#include <cstddef>

// Empties the cache (the texts are made again on the next expansion).
void String_ResetPlaceholderCache();
// The number of placeholder texts made so far.
size_t String_PlaceholderCacheSize();
