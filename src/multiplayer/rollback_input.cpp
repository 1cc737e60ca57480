// Rollback input definitions, packing and decoding (see rollback_input.h).
#include "multiplayer/rollback_input.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/console.h"
#include "gfx/views.h"
#include "input/gamepad.h"
#include "input/gamepad_builtins.h"
#include "input/input_state.h"
#include "value/error.h"
#include "value/plain_struct.h"
#include "value/ref_array.h"
#include "value/script_object.h"
#include "vm/variable_names.h"
#include "world/room.h"

namespace {

// Turns keyboard, mouse and pad readings into a fixed-size block of bits per player, and turns
// such blocks back into structs for scripts. A definition has to come first, since its sorted
// entries fix the place of each code and its input_size fixes the block length that the storage
// setup uses. In a frame the local devices are packed into local_bits; once synced_inputs is
// filled it is split into per-player blocks, and decoding compares the current block with the
// previous one to find presses and releases. The bits carry no labels or codes, so packing and
// decoding must walk the same entries with the same widths.
constexpr int32_t kCodeMouseRoomX = 40960;
constexpr int32_t kCodeMouseRoomY = 40961;
constexpr int32_t kCodeMouseWindowX = 40962;
constexpr int32_t kCodeMouseWindowY = 40963;
constexpr int32_t kCodeWheelUp = 40964;
constexpr int32_t kCodeWheelDown = 40965;
constexpr int32_t kCodeTriggerLeft = 32775;
constexpr int32_t kCodeTriggerRight = 32776;
constexpr int32_t kCodeStickFirst = 32785;
constexpr int32_t kCodeStickLast = 32788;

// The number of halvings of v before it reaches 1, plus one.
int32_t BitCount(int32_t v) {
  int32_t n = 1;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}
// Each width comes from the largest number stored: 250 takes 7 halvings to reach 1, so 8 bits; 500
// takes 8, so 9 bits; 16000 takes 13, so 14 bits. A change to a scale in PackedValue needs the
// matching change here and in Rollback_DecodeInput.
const int32_t kTriggerBits = BitCount(250);
const int32_t kStickBits = BitCount(500);
const int32_t kWindowBits = BitCount(16000);

// The gap at 32775 and 32776 is the two triggers, which are packed as a range and not as one bit.
bool IsPadButton(int32_t code) { return (code >= 32769 && code <= 32774) || (code >= 32777 && code <= 32784); }
bool IsTrigger(int32_t code) { return code == kCodeTriggerLeft || code == kCodeTriggerRight; }
bool IsStick(int32_t code) { return code >= kCodeStickFirst && code <= kCodeStickLast; }
bool IsPadCode(int32_t code) { return IsPadButton(code) || IsTrigger(code) || IsStick(code); }

// The entries and input_size belong together: whoever replaces the entries calls SortAndSize with
// the sum of their widths.
RollbackInputDefinition g_definition;
std::map<int32_t, std::vector<RollbackInputEntry>> g_mock;
RollbackInputStorage g_storage;

// Calls a script builtin directly, with no self or other, for pad 0 and the given code. The result
// may come back as any number kind, so it is brought to a double here; a result of another kind
// counts as 0.
double CallPad(void (*handler)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*), int32_t code) {
  RValue args[2];
  RValue_SetReal(&args[0], 0.0);
  RValue_SetReal(&args[1], static_cast<double>(code));
  RValue result;
  RValue_SetReal(&result, 0.0);
  handler(&result, nullptr, nullptr, 2, args);
  const uint32_t kind = result.kind & KIND_MASK;
  if (kind == VALUE_REAL || kind == VALUE_BOOL) return result.val;
  if (kind == VALUE_INT32) return result.v32;
  if (kind == VALUE_INT64) return static_cast<double>(result.v64);
  return 0.0;
}

// The pad readings here all go to pad 0, so a pad in another slot alone does not count.
bool HasPad() { return Gamepad_GetCount() > 0 && Gamepad_GetPad(0) != nullptr; }

// The stick axis as packing reads it: gamepad_axis_value's reading, whose
// mapping of the axis constants inverts the vertical axes, with the pad's
// dead zone applied.
double StickValue(int32_t code) { return CallPad(F_GamepadAxisValue, code); }

// Converts both mouse coordinates in one call, for the mock inputs; PackedValue converts each axis
// by itself with the other at 0. Without a room the window position is given unchanged.
void RoomMouse(int32_t* rx, int32_t* ry) {
  const InputState& input = IO_State();
  *rx = input.window_mouse_x;
  *ry = input.window_mouse_y;
  if (Run_Room != nullptr) GR_Window_ToRoomPosition(input.window_mouse_x, input.window_mouse_y, rx, ry);
}

// Gives the number to pack for one code, read from the devices at the time of the call. Its ranges
// must fit the widths of Rollback_InputCodeBits. Codes 1 to 5 are tested first because they mean
// mouse buttons, though they lie inside the key range 0 to 255.
uint32_t PackedValue(int32_t code) {
  const InputState& input = IO_State();
  if (code >= 1 && code <= 5) return IO_MouseCheckDown(code, 0) != 0 ? 1u : 0u;
  if (code == 0 || (code >= 6 && code <= 255)) return IO_KeyDownRaw(code) != 0 ? 1u : 0u;
  if (IsPadButton(code)) {
    const GamepadDevice* pad = Gamepad_GetPad(0);
    const double v = CallPad(F_GamepadButtonValue, code);
    // The button's analogue value is held against the pad's own threshold, so a button pressed
    // part way counts as down once it reaches it.
    return pad != nullptr && v >= pad->button_threshold ? 1u : 0u;
  }
  if (IsTrigger(code)) {
    // The clamp keeps the result within 0 to 250, which fits the 8 bits; a trigger half pressed
    // gives 0.5 x 250 = 125, and decoding divides by 250 to get 0.5 again.
    const double v = std::clamp(CallPad(F_GamepadButtonValue, code), 0.0, 1.0);
    return static_cast<uint32_t>(std::trunc(v * 250.0));
  }
  if (IsStick(code)) {
    const double v = std::clamp(StickValue(code), -1.0, 1.0);
    // Moves -1..1 to 0..500 so that no sign has to be stored: -1 gives 0, 0 gives 250 and 1 gives
    // 500. Decoding 250 gives 250 / 500 x 2 - 1 = 0.
    return static_cast<uint32_t>(std::trunc((v + 1.0) * 500.0 * 0.5));
  }
  if (code == kCodeMouseRoomX || code == kCodeMouseRoomY) {
    int32_t rx = 0;
    int32_t ry = 0;
    if (Run_Room != nullptr) {
      // x of the window point (mouse x, 0), y of (0, mouse y).
      int32_t unused = 0;
      if (code == kCodeMouseRoomX) {
        GR_Window_ToRoomPosition(input.window_mouse_x, 0, &rx, &unused);
      } else {
        GR_Window_ToRoomPosition(0, input.window_mouse_y, &unused, &ry);
      }
    } else {
      rx = input.window_mouse_x;
      ry = input.window_mouse_y;
    }
    // A negative room coordinate keeps its bit pattern in the unsigned value; with the full 32
    // bits stored, the cast back to int32_t in decoding restores the sign.
    return static_cast<uint32_t>(code == kCodeMouseRoomX ? rx : ry);
  }
  if (code == kCodeMouseWindowX) return static_cast<uint32_t>(input.window_mouse_x);
  if (code == kCodeMouseWindowY) return static_cast<uint32_t>(input.window_mouse_y);
  if (code == kCodeWheelUp) return IO_GetWheelUp() != 0 ? 1u : 0u;
  if (code == kCodeWheelDown) return IO_GetWheelDown() != 0 ? 1u : 0u;
  // A code of no known group, such as the -1 of Rollback_NumberToCode, still takes its one bit and
  // packs as 0.
  return 0;
}

// Sorting by code makes the bit layout independent of the order in which the definition's map was
// walked. The size is rounded up to whole bytes: the 12 bits of the default definition give (12 +
// 7) / 8 = 2.
void SortAndSize(int32_t total_bits) {
  std::stable_sort(g_definition.entries.begin(), g_definition.entries.end(),
                   [](const RollbackInputEntry& a, const RollbackInputEntry& b) { return a.code < b.code; });
  g_definition.input_size = (total_bits + 7) / 8;
}

// The label -> value table of one decoding.
struct OnceTable {
  std::unordered_map<std::string, double> values;
  void Set(CScriptObject* out, const std::string& label, double value) {
    const auto found = values.find(label);
    // Several codes may share a label, and the first value other than 0 stays. With "up" bound to
    // 38 and 87, key 38 down and 87 up set 1 and then skip the 0; the other way round, the 0 is
    // replaced by 1.
    if (found != values.end() && found->second != 0.0) return;
    values[label] = value;
    out->SetMemberReal(label.c_str(), value);
  }
};

}  // namespace

RollbackInputDefinition& Rollback_InputDefinition() { return g_definition; }
std::map<int32_t, std::vector<RollbackInputEntry>>& Rollback_MockInputs() { return g_mock; }
RollbackInputStorage& Rollback_InputStorage() { return g_storage; }

int32_t Rollback_NumberToCode(double number) {
  // Truncating before the range test lets 2147483647.5 pass as 2147483647. A NaN fails both
  // comparisons and so ends as -1.
  const double t = std::trunc(number);
  return t > -2147483649.0 && t < 2147483648.0 ? static_cast<int32_t>(t) : -1;
}

// The one source of widths for the definition's total, packing and decoding. A width changed here
// moves the place of each entry sorted after it.
int32_t Rollback_InputCodeBits(int32_t code) {
  if (IsTrigger(code)) return kTriggerBits;
  if (IsStick(code)) return kStickBits;
  if (code == kCodeMouseRoomX || code == kCodeMouseRoomY) return 32;
  if (code == kCodeMouseWindowX || code == kCodeMouseWindowY) return kWindowBits;
  return 1;
}

// Sets bits but never clears them, so the block must be zeroed first. The position moves on by
// width, also across byte borders. Value 6 (binary 110) in 3 bits at position 0 sets bits 0 and 1,
// making the byte 3.
void Rollback_PutBits(uint8_t* block, int32_t* position, uint32_t value, int32_t width) {
  for (int32_t b = width - 1; b >= 0; --b) {
    const int32_t p = (*position)++;
    if (((value >> b) & 1u) != 0) block[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
  }
}

// The reverse of Rollback_PutBits: the bit met first ends up highest. Reading 3 bits at 0 from a
// byte of 3 gives 1, then 3, then 6. The position is passed by value, so the caller moves it on.
uint32_t Rollback_GetBits(const uint8_t* block, int32_t position, int32_t width) {
  uint32_t v = 0;
  for (int32_t b = 0; b < width; ++b) {
    const int32_t p = position + b;
    v = (v << 1) | ((block[p / 8] >> (p % 8)) & 1u);
  }
  return v;
}

void Rollback_DefineInput(CScriptObject* definition) {
  if (definition == nullptr || definition->m_slotMap == nullptr) {
    Error_Raise("Empty input definition.");
    return;
  }
  // The definition takes effect only whole: one refused part way keeps the
  // one before.
  std::vector<RollbackInputEntry> entries;
  int32_t total = 0;
  const CSlotMap* map = definition->m_slotMap;
  // The codes seen so far: a definition may hold very many of them.
  std::unordered_set<int32_t> seen;
  // Adds one entry and its width to the running total, which is also the size the console line
  // shows. A code may stand once in the whole definition, under whatever label; since numbers out
  // of range all become -1, two of them count as a duplicate.
  auto push = [&](const char* label, int32_t code) -> bool {
    if (!seen.insert(code).second) {
      Error_Raise("Input definition contains constant %d twice which is not allowed.", code);
      return false;
    }
    entries.push_back({label, code});
    total += Rollback_InputCodeBits(code);
    DebugOutputConsole.Output("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", label, code,
                              total);
    return true;
  };
  auto as_code = [](const RValue* v, int32_t* code) -> bool {
    const uint32_t kind = v->kind & KIND_MASK;
    if (kind == VALUE_REAL || kind == VALUE_BOOL) {
      *code = Rollback_NumberToCode(v->val);
      return true;
    }
    if (kind == VALUE_INT32) {
      *code = v->v32;
      return true;
    }
    if (kind == VALUE_INT64) {
      *code = v->v64 >= INT32_MIN && v->v64 <= INT32_MAX ? static_cast<int32_t>(v->v64) : -1;
      return true;
    }
    return false;
  };
  for (uint32_t i = 0; i < map->SlotCount(); ++i) {
    if (!map->IsUsedAt(i)) continue;
    const RValue* value = map->ValueAt(i);
    if (value == nullptr || (value->kind & KIND_MASK) == VALUE_UNSET) continue;
    const char* label = Variable_GetName(map->KeyAt(i));
    int32_t code = 0;
    if (as_code(value, &code)) {
      if (!push(label, code)) return;
      continue;
    }
    if ((value->kind & KIND_MASK) == VALUE_ARRAY && value->pRefArray != nullptr) {
      // An array binds several codes to one label, giving an entry per element; OnceTable joins
      // them again in decoding. An empty array adds nothing.
      RefArray* array = value->pRefArray;
      for (int32_t k = 0; k < array->length; ++k) {
        if (!as_code(array->pElements + k, &code)) {
          Error_Raise("Input definition with label %s is not a real value or array of reals.", label);
          return;
        }
        if (!push(label, code)) return;
      }
      continue;
    }
    Error_Raise("Input definition with label %s is not a real value or array of reals.", label);
    return;
  }
  g_definition.entries = std::move(entries);
  SortAndSize(total);
}

// Replaces the player's mock list once every member has been accepted; a refused definition leaves
// the earlier list. Unlike the input definition, it takes no arrays, allows the same code twice
// and keeps the map's order, since mock inputs are never packed.
void Rollback_DefineMockInput(int32_t player, CScriptObject* definition) {
  if (definition == nullptr || definition->m_slotMap == nullptr) {
    Error_Raise("Empty mock input definition for player_id %d.", player);
    return;
  }
  std::vector<RollbackInputEntry> list;
  const CSlotMap* map = definition->m_slotMap;
  for (uint32_t i = 0; i < map->SlotCount(); ++i) {
    if (!map->IsUsedAt(i)) continue;
    const RValue* value = map->ValueAt(i);
    if (value == nullptr || (value->kind & KIND_MASK) == VALUE_UNSET) continue;
    const uint32_t kind = value->kind & KIND_MASK;
    if (kind != VALUE_REAL && kind != VALUE_BOOL && kind != VALUE_INT32 && kind != VALUE_INT64) {
      Error_Raise("Mock definition contains non-real value.");
      return;
    }
    const double number = kind == VALUE_INT32 ? value->v32 : kind == VALUE_INT64 ? static_cast<double>(value->v64)
                                                                                  : value->val;
    const int32_t code = Rollback_NumberToCode(number);
    const char* label = Variable_GetName(map->KeyAt(i));
    DebugOutputConsole.Output("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n", label,
                              code, player);
    list.push_back({label, code});
  }
  g_mock[player] = std::move(list);
}

void Rollback_DefaultInput() {
  // A definition made by the game wins; the default fills in just when there are no entries.
  if (!g_definition.entries.empty()) return;
  static const RollbackInputEntry kDefault[] = {{"w", 87},     {"a", 65},  {"s", 83},    {"d", 68},
                                                {"z", 90},     {"x", 88},  {"c", 67},    {"space", 32},
                                                {"up", 38},    {"left", 37}, {"down", 40}, {"right", 39}};
  g_definition.entries.assign(std::begin(kDefault), std::end(kDefault));
  // Twelve keys of one bit each; a change to the table must change this number too.
  SortAndSize(12);
}

// Call this after the definition is settled, as every size comes from input_size. Blocks whose
// size already fits keep their contents, others start as zeros. The synced and last inputs are
// flat: player i begins at i x input_size, so with 2 bytes each, player 1 begins at byte 2.
void Rollback_SetupInputStorage(int32_t players) {
  if (players < 0) players = 0;
  const size_t size = static_cast<size_t>(g_definition.input_size);
  g_storage.player_count = players;
  if (g_storage.local_bits.size() != size) g_storage.local_bits.assign(size, 0);
  g_storage.current_inputs.resize(static_cast<size_t>(players));
  g_storage.previous_inputs.resize(static_cast<size_t>(players));
  for (auto* blocks : {&g_storage.current_inputs, &g_storage.previous_inputs}) {
    for (auto& block : *blocks) {
      if (block.size() != size) block.assign(size, 0);
    }
  }
  const size_t all = size * static_cast<size_t>(players);
  if (g_storage.last_inputs.size() != all) g_storage.last_inputs.assign(all, 0);
  if (g_storage.synced_inputs.size() != all) g_storage.synced_inputs.assign(all, 0);
}

// With player_count at 0, Rollback_TakeFrameInputs does nothing and Rollback_DecodeInput refuses
// every player until the storage is set up again. The definition is kept.
void Rollback_ClearInputStorage() {
  g_storage.current_inputs.clear();
  g_storage.previous_inputs.clear();
  g_storage.player_count = 0;
  g_mock.clear();
}

void Rollback_ResetInput() {
  g_definition = RollbackInputDefinition{};
  g_mock.clear();
  g_storage = RollbackInputStorage{};
}

const std::vector<uint8_t>& Rollback_PackLocalInput() {
  std::vector<uint8_t>& bits = g_storage.local_bits;
  // Zeroed on each call because Rollback_PutBits only adds bits; without this a released key would
  // stay down. The returned reference is to this same vector, so the next call overwrites it.
  bits.assign(static_cast<size_t>(g_definition.input_size), 0);
  int32_t p = 0;
  const bool pad = HasPad();
  for (const RollbackInputEntry& e : g_definition.entries) {
    const int32_t w = Rollback_InputCodeBits(e.code);
    if (p + w > static_cast<int32_t>(bits.size()) * 8) break;
    const uint32_t value = IsPadCode(e.code) && !pad ? 0u : PackedValue(e.code);
    // Shifting a 32-bit number by 32 is undefined, so the full-width room coordinates go round the
    // mask.
    const uint32_t masked = w >= 32 ? value : (value & ((1u << w) - 1u));
    Rollback_PutBits(bits.data(), &p, masked, w);
  }
  return bits;
}

// Run once for each delivery of synced_inputs: a second run on the same data makes previous equal
// to current, and the presses and releases of that frame are lost.
void Rollback_TakeFrameInputs() {
  const size_t size = static_cast<size_t>(g_definition.input_size);
  for (int32_t i = 0; i < g_storage.player_count; ++i) {
    const size_t at = static_cast<size_t>(i) * size;
    if (at + size > g_storage.synced_inputs.size() || at + size > g_storage.last_inputs.size()) break;
    auto& prev = g_storage.previous_inputs[static_cast<size_t>(i)];
    auto& cur = g_storage.current_inputs[static_cast<size_t>(i)];
    if (prev.size() != size) prev.assign(size, 0);
    if (cur.size() != size) cur.assign(size, 0);
    // With an empty definition the vectors may have no storage, and memcpy must not be given null
    // pointers even for 0 bytes.
    if (size > 0) {
      std::memcpy(prev.data(), g_storage.last_inputs.data() + at, size);
      std::memcpy(cur.data(), g_storage.synced_inputs.data() + at, size);
    }
  }
  // Must follow the loop, which still needs the inputs of the frame before as each player's
  // previous block.
  g_storage.last_inputs = g_storage.synced_inputs;
}

CScriptObject* Rollback_DecodeInput(int32_t player, bool sync_test) {
  RValue holder;
  CScriptObject* out = Struct_NewPlain(&holder);
  if (out == nullptr) return nullptr;
  if (player < 0 || player >= g_storage.player_count ||
      static_cast<size_t>(player) >= g_storage.current_inputs.size()) {
    Error_Raise("Input player_id %d is out of range.", player);
    return out;
  }
  const std::vector<uint8_t>& now = g_storage.current_inputs[static_cast<size_t>(player)];
  const std::vector<uint8_t>& before = g_storage.previous_inputs[static_cast<size_t>(player)];
  OnceTable once;
  int32_t p = 0;
  for (const RollbackInputEntry& e : g_definition.entries) {
    const int32_t w = Rollback_InputCodeBits(e.code);
    // Stops at the first entry that would run past the block, so the entries from there on get no
    // members in the struct.
    if (p + w > static_cast<int32_t>(now.size()) * 8) break;
    const uint32_t bits = Rollback_GetBits(now.data(), p, w);
    if (e.code >= kCodeMouseRoomX && e.code <= kCodeMouseWindowY) {
      once.Set(out, e.label, static_cast<double>(static_cast<float>(static_cast<int32_t>(bits))));
    } else if (IsTrigger(e.code)) {
      once.Set(out, e.label, static_cast<double>(static_cast<float>(bits) / 250.0f));
    } else if (IsStick(e.code)) {
      once.Set(out, e.label, static_cast<double>(static_cast<float>(bits) / 500.0f * 2.0f - 1.0f));
    } else {
      // Read at the same position in the block of the frame before. Bit 1 after 0 is a press, 0
      // after 1 a release; a previous block of another size counts as not held.
      const uint32_t was = before.size() == now.size() ? Rollback_GetBits(before.data(), p, w) : 0u;
      once.Set(out, e.label, bits != 0 ? 1.0 : 0.0);
      once.Set(out, e.label + "_pressed", bits != 0 && was == 0 ? 1.0 : 0.0);
      once.Set(out, e.label + "_released", bits == 0 && was != 0 ? 1.0 : 0.0);
    }
    p += w;
  }
  // Mock inputs are read live from this machine's devices and not from the synced bits. They are
  // written after the decoded values, so a mock label equal to a defined one replaces it.
  if (sync_test) {
    const auto mock = g_mock.find(player);
    if (mock != g_mock.end()) {
      const bool pad = HasPad();
      for (const RollbackInputEntry& e : mock->second) {
        const std::string& l = e.label;
        const int32_t c = e.code;
        if (c >= 1 && c <= 5) {
          out->SetMemberBool(l.c_str(), IO_MouseCheckDown(c, 0) != 0);
          out->SetMemberBool((l + "_pressed").c_str(), IO_MouseCheckPressed(c, 0) != 0);
          out->SetMemberBool((l + "_released").c_str(), IO_MouseCheckReleased(c, 0) != 0);
        } else if (IsPadButton(c)) {
          // Without a pad the member is left as decoding set it, or absent, instead of being set
          // to false.
          if (!pad) continue;
          out->SetMemberBool(l.c_str(), CallPad(F_GamepadButtonCheck, c) != 0.0);
          out->SetMemberBool((l + "_pressed").c_str(), CallPad(F_GamepadButtonCheckPressed, c) != 0.0);
          out->SetMemberBool((l + "_released").c_str(), CallPad(F_GamepadButtonCheckReleased, c) != 0.0);
        } else if (IsTrigger(c)) {
          if (pad) out->SetMemberReal(l.c_str(), CallPad(F_GamepadButtonValue, c));
        } else if (IsStick(c)) {
          if (pad) out->SetMemberReal(l.c_str(), StickValue(c));
        } else if (c == kCodeMouseRoomX || c == kCodeMouseRoomY) {
          int32_t rx = 0;
          int32_t ry = 0;
          RoomMouse(&rx, &ry);
          out->SetMemberReal(l.c_str(), c == kCodeMouseRoomX ? rx : ry);
        } else if (c == kCodeMouseWindowX || c == kCodeMouseWindowY) {
          const InputState& input = IO_State();
          out->SetMemberReal(l.c_str(), c == kCodeMouseWindowX ? input.window_mouse_x : input.window_mouse_y);
        } else {
          // Codes outside the key range, including the wheel codes and -1, set all three members
          // to false without asking the keyboard.
          const bool key = c >= 0 && c <= 255;
          out->SetMemberBool(l.c_str(), key && IO_KeyDownRaw(c) != 0);
          out->SetMemberBool((l + "_pressed").c_str(), key && IO_KeyPressedRaw(c) != 0);
          out->SetMemberBool((l + "_released").c_str(), key && IO_KeyReleasedRaw(c) != 0);
        }
      }
    }
  }
  return out;
}
