// The network fuzz target's body over its seeds and a fixed run of random
// and mutated inputs, so every build under the sanitizers exercises the
// readers of received bytes (the libFuzzer run itself is scripts/test's).
#include <gtest/gtest.h>

#include <random>

#include "../fuzz/net_framing_fuzz.cpp"

namespace {

TEST(NetFramingFuzzSmoke, SeedsAndRandomInputs) {
  LLVMFuzzerInitialize(nullptr, nullptr);
  std::mt19937 rng(1234);
  std::vector<std::vector<uint8_t>> seeds;
  auto framed = [](const std::string& p) {
    std::vector<uint8_t> v(12 + p.size());
    Packet_WriteHeader(v.data(), static_cast<uint32_t>(p.size()));
    std::memcpy(v.data() + 12, p.data(), p.size());
    return v;
  };
  for (uint8_t mode = 0; mode < 6; ++mode) {
    std::vector<uint8_t> s = {mode, 0x10};
    auto f = framed("hello world");
    s.insert(s.end(), f.begin(), f.end());
    seeds.push_back(s);
  }
  std::vector<uint8_t> hs = {4};
  hs.insert(hs.end(), kGreetingText, kGreetingText + kGreetingSize);
  uint8_t confirmation[kConfirmationSize];
  Handshake_WriteConfirmation(confirmation);
  hs.insert(hs.end(), confirmation, confirmation + kConfirmationSize);
  seeds.push_back(hs);
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  for (int i = 0; i < 4000; ++i) {
    std::vector<uint8_t> input = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 3) {
        case 0:
          if (!input.empty()) input[rng() % input.size()] = static_cast<uint8_t>(rng());
          break;
        case 1:
          input.insert(input.begin() + static_cast<long>(rng() % (input.size() + 1)), static_cast<uint8_t>(rng()));
          break;
        default:
          if (input.size() > 1) input.erase(input.begin() + static_cast<long>(rng() % input.size()));
      }
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  Network_SetClock(nullptr);
  Network_Settings() = NetworkSettings{};
  SUCCEED();
}

}  // namespace
