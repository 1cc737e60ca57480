// The bytecode check's quick pass against its full check: damaged copies of
// sound entries (bit flips, byte changes, words moved, branch offsets and
// type fields changed) are given to both; an entry the quick pass finds
// sound must be one the full check passes, and the check as the loader
// calls it gives the full check's verdict, offset and message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gamekit/assembler.h"
#include "vm/bytecode_check.h"
#include "vm/bytecode_check_internal.h"

namespace {

// Variables are named ids from 100000 on, strings numbered as met.
class Names : public gamekit::AsmContext {
 public:
  int32_t VariableId(const std::string& name) override { return 100000 + Index(variables_, name); }
  int32_t StringIndex(const std::string& text) override { return Index(strings_, text); }

 private:
  static int32_t Index(std::map<std::string, int32_t>& table, const std::string& key) {
    return table.emplace(key, static_cast<int32_t>(table.size())).first->second;
  }
  std::map<std::string, int32_t> variables_;
  std::map<std::string, int32_t> strings_;
};

vm::BytecodeLimits Limits() {
  vm::BytecodeLimits limits;
  limits.strings = 8;
  limits.builtin_functions = 40;
  limits.scripts = 4;
  limits.builtin_variables = 30;
  limits.globals = 50;
  limits.named_variables = 6;
  return limits;
}

std::string CompiledBlocks(int blocks) {
  std::string s;
  for (int b = 0; b < blocks; ++b) {
    const std::string l = "l" + std::to_string(b);
    s += "push.v self.x\npush.i.e 1\nadd.i.v\npop.v.v self.x\n";
    s += "push.v self.x\npush.i 100\nset.i.v lt\nbf " + l + "\n";
    s += "push.s \"step\"\nconv.s.v\ncall.i 7 1\npopz.v\n";
    s += l + ":\n";
    s += "push.d 0.5\nconv.d.v\npush.v self.y\nmul.v.v\npop.v.v self.y\n";
  }
  return s + "exit.i\n";
}

struct Sound {
  const char* what;
  std::string listing;
  const char* entry_label;  // null: offset 0
  bool quick;               // the quick pass settles it
};

std::vector<Sound> SoundEntries() {
  return {
      {"compiled blocks", CompiledBlocks(6), nullptr, true},
      {"a loop between empty stacks",
       "push.i.e 0\npop.v.i self.i\ntop:\npush.v self.i\npush.i.e 10\nset.i.v lt\nbf done\n"
       "push.v self.i\npush.i.e 1\nadd.i.v\npop.v.v self.i\nb top\ndone:\nexit.i\n",
       nullptr, true},
      {"joins of constants and items",
       "push.i.e 1\nbf a\npush.i.e 2\nb c\na:\npush.i.e 3\nc:\npop.v.i self.z\n"
       "push.d 1.5\npush.i.e 1\nbt d\nconv.d.v\npopz.v\nb e\nd:\npopz.d\ne:\nexit.i\n",
       nullptr, true},
      {"code before the entry and past an exit",
       "push.i.e 4\npopz.i\nb past\nstart:\npush.l 7\npopz.l\nexit.i\npast:\npush.d 2.5\n"
       "popz.d\nb start\nret.i\n",
       "start", true},
      {"calls, arrays and a return",
       "push.v self.x\npush.v self.y\ncall.i 3 2\npush.i.e 2\npop.v.v self.a[]\n"
       "push.i.e 0\npush.v self.a[]\nret.v\n",
       nullptr, true},
      {"a with-block",
       "push.i.e -1\npushenv done\nbody:\npush.v self.x\npopz.v\ndone:\npopenv body\n"
       "exit.i\n",
       nullptr, false},
      {"a scope from the stack and a swap",
       "push.i.e 3\npush.v stack.x\npopz.v\npush.i.e 1\npush.i.e 2\ndup.i swap 1 "
       "1\npopz.i\npopz.i\n"
       "exit.i\n",
       nullptr, false},
      {"a loop holding items", "push.i.e 5\ntop:\npush.i.e 1\nbt top\npopz.i\nexit.i\n", nullptr,
       false},
  };
}

struct Entry {
  std::string what;
  std::vector<uint8_t> bytes;
  uint32_t entry = 0;
};

Entry Assembled(const Sound& sound) {
  Names names;
  const gamekit::AsmResult code = gamekit::Assemble(sound.listing, names);
  Entry e;
  e.what = sound.what;
  e.bytes.resize(code.words.size() * 4);
  std::memcpy(e.bytes.data(), code.words.data(), e.bytes.size());
  if (sound.entry_label != nullptr) e.entry = static_cast<uint32_t>(code.Label(sound.entry_label));
  return e;
}

// One damaged copy: what was done, for the failure message.
std::string Mutate(std::vector<uint8_t>& bytes, std::mt19937& rng) {
  const size_t words = bytes.size() / 4;
  const uint32_t kind = rng() % 6;
  const size_t at = rng() % bytes.size();
  const size_t word = rng() % words;
  const uint32_t value = rng();
  uint32_t w = 0;
  std::memcpy(&w, bytes.data() + word * 4, 4);
  switch (kind) {
    case 0:
      bytes[at] ^= static_cast<uint8_t>(1u << (value % 8));
      return "bit flip at " + std::to_string(at);
    case 1:
      bytes[at] = static_cast<uint8_t>(value);
      return "byte " + std::to_string(at) + " = " + std::to_string(value & 0xFF);
    case 2: {  // a word copied over another
      const size_t from = value % words;
      std::memcpy(bytes.data() + word * 4, bytes.data() + from * 4, 4);
      return "word " + std::to_string(from) + " over word " + std::to_string(word);
    }
    case 3:  // a type field
      w = (w & ~(0xFu << (value % 2 == 0 ? 16 : 20))) | ((value >> 8) & 0xFu)
                                                            << (value % 2 == 0 ? 16 : 20);
      break;
    case 4:  // a branch offset or an immediate a little off
      w = (w & 0xFF800000u) | ((w + (value % 2 == 0 ? 1u : 0x7FFFFFu)) & 0x7FFFFFu);
      break;
    default:  // the low half (immediate, argument count, scope)
      w = (w & 0xFFFF0000u) | (value & 0xFFFFu);
      break;
  }
  std::memcpy(bytes.data() + word * 4, &w, 4);
  return "word " + std::to_string(word) + " = " + std::to_string(w);
}

TEST(BytecodeCheckAgreement, SoundEntriesPassAndTheQuickPassTakesTheCommonOnes) {
  const vm::BytecodeLimits limits = Limits();
  for (const Sound& sound : SoundEntries()) {
    SCOPED_TRACE(sound.what);
    const Entry e = Assembled(sound);
    vm::BytecodeFault fault;
    EXPECT_TRUE(vm::bytecode_check::CheckFull(e.bytes.data(), static_cast<uint32_t>(e.bytes.size()),
                                              e.entry, limits, &fault))
        << fault.message;
    EXPECT_EQ(vm::bytecode_check::CheckQuick(e.bytes.data(), static_cast<uint32_t>(e.bytes.size()),
                                             e.entry, limits),
              sound.quick);
  }
}

// Entries the quick pass must leave alone: an entry offset inside a word,
// one past the end; each gets the full check's refusal. (Code past the
// walk's bound is refused at load: BytecodeCheckTest.TheWalkIsBounded.)
TEST(BytecodeCheckAgreement, HostileEntriesGetTheFullChecksRefusal) {
  struct Case {
    const char* what;
    const char* listing;
    uint32_t entry;
    const char* message;
  };
  const Case cases[] = {
      {"entry inside a word", "push.i.e 1\npopz.i\nexit.i\n", 2, "not an instruction start"},
      {"entry past the end", "exit.i\n", 8, "not an instruction start"},
  };
  const vm::BytecodeLimits limits = Limits();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Names names;
    const gamekit::AsmResult code = gamekit::Assemble(c.listing, names);
    const auto* bytes = reinterpret_cast<const uint8_t*>(code.words.data());
    const auto length = static_cast<uint32_t>(code.words.size() * 4);
    EXPECT_FALSE(vm::bytecode_check::CheckQuick(bytes, length, c.entry, limits));
    vm::BytecodeFault fault;
    EXPECT_FALSE(vm::Bytecode_Check(bytes, length, c.entry, limits, &fault));
    EXPECT_NE(std::string(fault.message).find(c.message), std::string::npos) << fault.message;
  }
}

// The quick pass keeps what it learnt of each word between entries: a word
// where one entry has an instruction start (walked with nothing on the
// stack) is no target for a jump back of a later entry, inside whose
// instruction it lies, however many entries come between.
TEST(BytecodeCheckAgreement, AJumpBackIntoAnInstructionIsRefusedAfterAnyEntry) {
  const vm::BytecodeLimits limits = Limits();
  Names names;
  // Offset 8: an instruction start with an empty stack.
  const gamekit::AsmResult before = gamekit::Assemble("push.i.e 1\npopz.i\nexit.i\n", names);
  // Offset 8 lies inside push.d; the branch at 16 goes back to it.
  const gamekit::AsmResult after = gamekit::Assemble("push.d 0.5\npopz.d\nb -2\n", names);
  ASSERT_EQ(after.words.size(), 5u);
  const auto* first = reinterpret_cast<const uint8_t*>(before.words.data());
  const auto* second = reinterpret_cast<const uint8_t*>(after.words.data());
  vm::BytecodeFault full;
  ASSERT_FALSE(vm::bytecode_check::CheckFull(second, 20, 0, limits, &full));
  ASSERT_TRUE(vm::bytecode_check::CheckQuick(first, 12, 0, limits));
  // Past the count of entries after which the pass starts its marks afresh.
  for (int i = 0; i < 5000; ++i) {
    ASSERT_FALSE(vm::bytecode_check::CheckQuick(second, 20, 0, limits)) << i;
    vm::BytecodeFault loaded;
    ASSERT_FALSE(vm::Bytecode_Check(second, 20, 0, limits, &loaded)) << i;
    ASSERT_STREQ(loaded.message, full.message) << i;
  }
}

TEST(BytecodeCheckAgreement, DamagedEntriesGetTheFullChecksVerdict) {
  const vm::BytecodeLimits limits = Limits();
  std::mt19937 rng(53);
  int quick_passed = 0;
  int refused = 0;
  for (const Sound& sound : SoundEntries()) {
    const Entry e = Assembled(sound);
    for (int i = 0; i < 4000; ++i) {
      std::vector<uint8_t> bytes = e.bytes;
      const std::string what = Mutate(bytes, rng);
      const std::string again = Mutate(bytes, rng);  // sometimes a second change
      const auto length = static_cast<uint32_t>(bytes.size());
      vm::BytecodeFault full;
      const bool full_ok =
          vm::bytecode_check::CheckFull(bytes.data(), length, e.entry, limits, &full);
      const bool quick_ok = vm::bytecode_check::CheckQuick(bytes.data(), length, e.entry, limits);
      vm::BytecodeFault loaded;
      const bool loaded_ok = vm::Bytecode_Check(bytes.data(), length, e.entry, limits, &loaded);
      if (quick_ok) ++quick_passed;
      if (!full_ok) ++refused;
      ASSERT_TRUE(!quick_ok || full_ok)
          << e.what << ", " << what << ", " << again << ": the full check says " << full.message;
      ASSERT_EQ(loaded_ok, full_ok) << e.what << ", " << what << ", " << again;
      if (!full_ok) {
        ASSERT_EQ(loaded.offset, full.offset) << e.what << ", " << what << ", " << again;
        ASSERT_STREQ(loaded.message, full.message) << e.what << ", " << what << ", " << again;
      }
    }
  }
  // Both ways were taken often enough to mean something.
  EXPECT_GT(quick_passed, 1000);
  EXPECT_GT(refused, 1000);
}

}  // namespace
