// Assembly listings that several tests and benchmarks run.
#pragma once

#include <cstdint>
#include <string>

namespace gamekit {

// The typed loop compiled scripts use to count a local from 0 to `limit`
// (push, compare, bf, add, pop into the local); returns the local.
inline std::string CountingLoopListing(int32_t limit) {
  return R"(
          push.i.e 0
          conv.i.v
          pop.v.v local.i
    top:  push.l.v i
          push.i )" +
         std::to_string(limit) + R"(
          set.i.v lt
          bf done
          push.l.v i
          push.i.e 1
          add.i.v
          pop.v.v local.i
          b top
    done: push.l.v i
          ret.v
)";
}

}  // namespace gamekit
