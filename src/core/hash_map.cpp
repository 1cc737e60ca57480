/*
 * Hands out stamps from one process-wide atomic counter, starting at 1.
 */
#include "core/hash_map.h"

#include <atomic>

namespace hash_map_detail {

uint64_t NewStamp() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace hash_map_detail
