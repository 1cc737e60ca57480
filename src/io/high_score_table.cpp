/*
 * Holds one process-wide table of names and scores, edits it in memory and converts it to and from
 * the bytes of its file. HighScore_Load passes the bytes it reads to HighScore_Decode, and
 * HighScore_Save writes what HighScore_Encode builds; both end with the changed flag cleared.
 * HighScore_Add is the one function that raises the flag. HighScore_SetEntry and HighScore_Clear
 * leave it as it was, and HighScore_SaveIfChanged goes by the flag alone.
 */
#include "io/high_score_table.h"

#include <cstring>

#include "core/file_open.h"
#include "core/memory_manager.h"
#include "io/load_save.h"

namespace {

constexpr const char kDefaultName[] = "<nobody>";
constexpr uint8_t kMagic[4] = {'H', 'I', 'S', 'C'};
constexpr uint8_t kPadding = 0xF0;
// The most name bytes an entry of the file may hold: a name cut to
// kHighScoreNameMaxChars characters of up to four UTF-8 bytes each, so that
// every name the table keeps is read back.
constexpr int32_t kLongestName = kHighScoreNameMaxChars * 4;

// The name's first kHighScoreNameMaxChars characters (UTF-8: a character's
// continuation bytes stay with it).
std::string CutName(const char* name) {
  std::string out;
  if (name == nullptr) return out;
  int32_t chars = 0;
  const char* p = name;
  while (*p != '\0') {
    // A continuation byte has the form 10xxxxxx, so it passes uncounted. The limit is tested at
    // the next lead byte, which lets the last kept character keep all its bytes: for C3 A9, C3
    // counts and A9 follows it.
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
      if (chars == kHighScoreNameMaxChars) break;
      ++chars;
    }
    ++p;
  }
  out.assign(name, static_cast<size_t>(p - name));
  return out;
}

struct HighScoreEntry {
  std::string name = kDefaultName;
  int32_t score = 0;
};

struct HighScoreState {
  bool changed = false;
  HighScoreEntry entries[kHighScoreEntries];
};

HighScoreState& State() {
  static HighScoreState state;
  return state;
}

bool InRange(int32_t place) { return place >= 1 && place <= kHighScoreEntries; }

// Bytes of padding after a name of n bytes.
size_t PaddingOf(size_t n) { return (4 - n % 4) % 4; }

int32_t ReadS32(const uint8_t* at) {
  uint32_t v = 0;
  // Taking the highest byte first makes the result independent of the host's byte order and of
  // alignment. The copy below keeps the bit pattern, so FF FF FF FF becomes -1.
  for (int i = 3; i >= 0; --i) v = (v << 8) | at[i];
  int32_t out;
  std::memcpy(&out, &v, 4);
  return out;
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void SetU32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool HighScore_Decode(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size < 8 || std::memcmp(bytes, kMagic, 4) != 0) return false;
  const uint32_t recorded = static_cast<uint32_t>(ReadS32(bytes + 4));
  // A recorded size below the bytes given is accepted, and the loop below is bounded by size, not
  // by recorded.
  if (recorded > size) return false;
  HighScoreState& s = State();
  size_t at = 8;
  for (HighScoreEntry& entry : s.entries) {
    // The position cannot pass size: it starts at 8 with size at least 8, and each advance is
    // checked first. The unsigned subtraction therefore cannot wrap.
    if (size - at < 4) break;
    const int32_t length = ReadS32(bytes + at);
    at += 4;
    const size_t left = size - at;
    // A length that is negative, too long, or runs past the bytes read
    // (its name, padding and score must all be there) ends the reading.
    if (length < 0 || length > kLongestName ||
        static_cast<size_t>(length) + PaddingOf(static_cast<size_t>(length)) + 4 > left) {
      // The score is left as it was; only the name is cleared.
      entry.name.clear();
      break;
    }
    const size_t n = static_cast<size_t>(length);
    entry.name.assign(reinterpret_cast<const char*>(bytes + at), n);
    at += n + PaddingOf(n);
    // The length check already counted these four bytes: a name of 5 needs 5 + 3 + 4 = 12 bytes
    // left.
    entry.score = ReadS32(bytes + at);
    at += 4;
  }
  return true;
}

std::vector<uint8_t> HighScore_Encode() {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  PutU32(&out, 0);  // the size, written last
  for (const HighScoreEntry& entry : State().entries) {
    const size_t n = entry.name.size();
    PutU32(&out, static_cast<uint32_t>(n));
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    out.insert(out.end(), PaddingOf(n), kPadding);
    PutU32(&out, static_cast<uint32_t>(entry.score));
  }
  // The size includes the 8 header bytes. A fresh table gives 8 + 10 * (4 + 8 + 0 + 4) = 168.
  SetU32(&out, 4, static_cast<uint32_t>(out.size()));
  return out;
}

void HighScore_Load(const char* file_name) {
  char* path = LoadSave_MapToSaveArea(file_name);
  size_t size = 0;
  char* data = path != nullptr && *path != '\0' ? LoadSave_ReadFile(path, &size) : nullptr;
  MemoryManager::Free(path);
  if (data != nullptr) HighScore_Decode(reinterpret_cast<const uint8_t*>(data), size);
  MemoryManager::Free(data);
  // Decoding does not touch the flag, so it is cleared here, also when the load failed and the old
  // entries stay.
  State().changed = false;
}

void HighScore_Save(const char* file_name) {
  const std::vector<uint8_t> bytes = HighScore_Encode();
  // LoadSave_WriteFile maps the name and creates the missing folders.
  if (file_name != nullptr && *file_name != '\0') LoadSave_WriteFile(file_name, bytes.data(), bytes.size());
  State().changed = false;
}

void HighScore_SaveIfChanged(const char* file_name) {
  if (State().changed) HighScore_Save(file_name);
}

bool HighScore_Changed() { return State().changed; }

// Assigning the whole state resets the flag together with the entries.
void HighScore_Reset() { State() = HighScoreState{}; }

void HighScore_Clear() {
  for (HighScoreEntry& e : State().entries) e = HighScoreEntry{};
}

void HighScore_Add(const char* name, int32_t score) {
  HighScoreState& s = State();
  // With scores 90, 70, 70, 0 a new 70 stops at index 3. A fresh table holds zeros, so a score of
  // 0 or less is not added to it.
  int32_t i = 0;
  while (i < kHighScoreEntries && s.entries[i].score >= score) ++i;
  if (i == kHighScoreEntries) return;
  // Moving from the bottom up copies each entry before it is overwritten; the last one drops out.
  for (int32_t j = kHighScoreEntries - 1; j > i; --j) s.entries[j] = s.entries[j - 1];
  s.entries[i].name = CutName(name);
  s.entries[i].score = score;
  s.changed = true;
}

bool HighScore_GetEntry(int32_t place, std::string* name, int32_t* score) {
  if (!InRange(place)) return false;
  const HighScoreEntry& e = State().entries[place - 1];
  if (name != nullptr) *name = e.name;
  if (score != nullptr) *score = e.score;
  return true;
}

std::string HighScore_GetName(int32_t place) {
  return InRange(place) ? State().entries[place - 1].name : std::string();
}

int32_t HighScore_GetScore(int32_t place) { return InRange(place) ? State().entries[place - 1].score : 0; }

// The other places do not move, so the scores may stop being in descending order. HighScore_Add
// still inserts at the first lower score it meets.
void HighScore_SetEntry(int32_t place, const char* name, int32_t score) {
  if (!InRange(place)) return;
  HighScoreEntry& e = State().entries[place - 1];
  e.name = CutName(name);
  e.score = score;
}
