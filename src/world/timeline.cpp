/*
 * Keeps the timelines in one table addressed by index, where a null line marks a slot without a
 * timeline. Loading builds a whole table from the TMLN chunk and then swaps it in; scripts can add
 * and delete timelines afterwards. A timeline is two parallel lists, moment times in ascending
 * order and one tagged 64-bit entry for each time, and the lookups rely on that order. The
 * timeline owns the events in its entries, so dropping a line or the whole table frees them.
 */
#include "world/timeline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/memory_manager.h"
#include "services/game_data_reader.h"
#include "services/game_load_error.h"
#include "world/event_current.h"
#include "world/object_def.h"
#include "world/world_chunk_read.h"

namespace {

// Text() picks the pointer anew on each call, because a short `owned` string may live inside the
// object and move with it when the names vector grows.
struct TimeLineName {
  const char* text = nullptr;  // into the file image, or `owned`
  std::string owned;
  bool allocated = false;
  const char* Text() const { return allocated ? owned.c_str() : text; }
};

struct TimeLineTable {
  std::vector<std::unique_ptr<CTimeLine>> lines;
  std::vector<TimeLineName> names;  // parallel to lines
};
TimeLineTable g_timelines;

}  // namespace

// ---- CTimeLine -------------------------------------------------------------------

CTimeLine::~CTimeLine() { Clear(); }

// An entry is 0 (nothing), odd (a script index shifted left by one) or the address of an owned
// CEvent. Objects from new are aligned, so their addresses are even and only they reach the
// delete.
void CTimeLine::FreeEntry(uint64_t entry) {
  if (entry != 0 && (entry & 1) == 0) delete reinterpret_cast<CEvent*>(static_cast<uintptr_t>(entry));
}

int32_t CTimeLine::GetMomentTime(int32_t index) const {
  return (index >= 0 && index < GetMomentCount()) ? m_times[static_cast<size_t>(index)] : 0;
}

uint64_t CTimeLine::GetMomentEvent(int32_t index) const {
  return (index >= 0 && index < GetMomentCount()) ? m_entries[static_cast<size_t>(index)] : 0;
}

// Binary search, valid only while m_times is ascending; -1 when no moment has exactly this time.
int32_t CTimeLine::FindMoment(int32_t time) const {
  auto it = std::lower_bound(m_times.begin(), m_times.end(), time);
  return (it != m_times.end() && *it == time) ? static_cast<int32_t>(it - m_times.begin()) : -1;
}

// With times 10 and 20, position 10.5 gives 1, and 20.5 gives 2, the count, meaning none is left.
int32_t CTimeLine::FirstMomentAtOrAfter(double position) const {
  const int32_t count = GetMomentCount();
  for (int32_t i = 0; i < count; ++i) {
    if (static_cast<double>(m_times[static_cast<size_t>(i)]) >= position) return i;
  }
  return count;
}

int32_t CTimeLine::LastMomentAtOrBefore(double position) const {
  for (int32_t i = GetMomentCount() - 1; i >= 0; --i) {
    if (static_cast<double>(m_times[static_cast<size_t>(i)]) <= position) return i;
  }
  return -1;
}

void CTimeLine::AddScript(int32_t time, int32_t script_index) {
  // The cast through uint32_t stops a negative index from spreading its sign into the upper half.
  // Script 5 is stored as 11.
  const uint64_t entry = (static_cast<uint64_t>(static_cast<uint32_t>(script_index)) << 1) | 1u;
  const int32_t found = FindMoment(time);
  if (found >= 0) {
    FreeEntry(m_entries[static_cast<size_t>(found)]);
    m_entries[static_cast<size_t>(found)] = entry;
    return;
  }
  // Both lists get the insertion at the same place, which keeps them parallel and the times
  // sorted.
  const size_t at = static_cast<size_t>(std::lower_bound(m_times.begin(), m_times.end(), time) - m_times.begin());
  m_times.insert(m_times.begin() + static_cast<std::ptrdiff_t>(at), time);
  m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(at), entry);
}

// Takes ownership of `event`. Nothing is sorted here, so the caller must append in strictly
// ascending time.
void CTimeLine::AppendEvent(int32_t time, CEvent* event) {
  m_times.push_back(time);
  m_entries.push_back(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(event)));
}

// Removes the moment altogether, so later moments move down one index.
void CTimeLine::ClearMoment(int32_t time) {
  const int32_t found = FindMoment(time);
  if (found < 0) return;
  FreeEntry(m_entries[static_cast<size_t>(found)]);
  m_entries.erase(m_entries.begin() + found);
  m_times.erase(m_times.begin() + found);
}

// Unlike ClearMoment, this keeps the moment count: later moments shift down, the last entry
// becomes 0 and the last time stays. Emptying 20 in 10, 20, 30 leaves 10, 30, 30, and a search for
// 30 finds the first, which holds the event.
void CTimeLine::EmptyMoment(int32_t time) {
  const size_t count = m_times.size();
  if (count == 0) return;
  size_t k = static_cast<size_t>(std::lower_bound(m_times.begin(), m_times.end(), time) - m_times.begin());
  if (k == count) k = count - 1;
  if (m_times[k] != time) return;
  FreeEntry(m_entries[k]);
  for (size_t i = k; i + 1 < count; ++i) {
    m_entries[i] = m_entries[i + 1];
    m_times[i] = m_times[i + 1];
  }
  m_entries[count - 1] = 0;
}

void CTimeLine::Clear() {
  for (uint64_t entry : m_entries) FreeEntry(entry);
  m_entries.clear();
  m_times.clear();
}

// ---- The table ---------------------------------------------------------------------

void TimeLine_Init() { g_timelines = TimeLineTable{}; }

void TimeLine_FreeAll() { g_timelines = TimeLineTable{}; }

bool TimeLine_Load(uint32_t data_offset, uint32_t size) {
  static const char kWhat[] = "TMLN";
  GameDataWordList list;
  if (!GameData_CheckListChunk(kWhat, data_offset, size, false, 8, &list)) return false;
  // Filled locally, so a failed load leaves the current table untouched.
  TimeLineTable table;
  table.lines.resize(list.count);
  table.names.resize(list.count);
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t record = GameData_ListWord(list, i);
    // The slot stays null, so later timelines keep their indices.
    if (record == 0) continue;
    uint32_t name_ref = 0;
    int32_t moments = 0;
    const char* name = nullptr;
    if (!world_chunk::ReadU32(kWhat, record, &name_ref) || !GameData_ReadString(kWhat, name_ref, &name) ||
        !world_chunk::ReadS32(kWhat, uint64_t{record} + 4, &moments)) {
      return false;
    }
    // The upper limit is tested first and keeps 8 + 8 * moments, at most 2^29 + 8, within 32 bits.
    if (moments < 0 || moments > (1 << 26) || !GameData_CheckRecord(kWhat, record, 8u + 8u * static_cast<uint32_t>(moments), false)) {
      GameLoad_Error("TMLN: timeline %u has a moment table outside the file", i);
      return false;
    }
    auto line = std::make_unique<CTimeLine>();
    int32_t previous = 0;
    for (int32_t m = 0; m < moments; ++m) {
      int32_t time = 0;
      uint32_t actions = 0;
      const uint64_t at = uint64_t{record} + 8 + 8 * static_cast<uint64_t>(m);
      if (!world_chunk::ReadS32(kWhat, at, &time) || !world_chunk::ReadU32(kWhat, at + 4, &actions)) return false;
      // Equal times are refused too, since a lookup could reach only one of them. The first moment
      // has no predecessor and may be negative.
      if (m > 0 && time <= previous) {
        GameLoad_Error("TMLN: timeline %u has moment times out of order", i);
        return false;
      }
      previous = time;
      CCode* code = nullptr;
      if (!world_chunk::ReadActionCode(kWhat, actions, &code)) return false;
      // The line owns the event from here, so a failure at a later moment frees it along with the
      // line.
      line->AppendEvent(time, new CEvent(code, 0));
    }
    table.lines[i] = std::move(line);
    table.names[i].text = name;
  }
  g_timelines = std::move(table);
  return true;
}

void TimeLine_Prepare() {
  for (size_t i = 0; i < g_timelines.lines.size(); ++i) {
    const CTimeLine* line = g_timelines.lines[i].get();
    if (!line) continue;
    EventCurrent& current = Event_Current();
    current.object_index = static_cast<int32_t>(i);
    current.type = EVENT_TIMELINE;
    for (int32_t m = 0; m < line->GetMomentCount(); ++m) current.number = line->GetMomentTime(m);
  }
}

// Counts slots, null ones included; TimeLine_CountLive leaves those out.
int32_t TimeLine_Count() { return static_cast<int32_t>(g_timelines.lines.size()); }

int32_t TimeLine_CountLive() {
  int32_t live = 0;
  for (const auto& line : g_timelines.lines) live += line ? 1 : 0;
  return live;
}

bool TimeLine_Exists(int32_t index) { return TimeLine_Get(index) != nullptr; }

CTimeLine* TimeLine_Get(int32_t index) {
  if (index < 0 || index >= TimeLine_Count()) return nullptr;
  return g_timelines.lines[static_cast<size_t>(index)].get();
}

// The pointer may dangle once the table changes, so copy the text to keep it.
const char* TimeLine_GetName(int32_t index) {
  if (!TimeLine_Exists(index)) return "<undefined>";
  const char* name = g_timelines.names[static_cast<size_t>(index)].Text();
  return name ? name : "<undefined>";
}

int32_t TimeLine_Find(const char* name) {
  if (!name) return -1;
  for (size_t i = 0; i < g_timelines.names.size(); ++i) {
    const char* text = g_timelines.names[i].Text();
    if (g_timelines.lines[i] && text && std::strcmp(text, name) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

void TimeLine_ListIndices(std::vector<int32_t>* out) {
  for (size_t i = 0; i < g_timelines.lines.size(); ++i) {
    if (g_timelines.lines[i]) out->push_back(static_cast<int32_t>(i));
  }
}

int32_t TimeLine_Add() {
  const int32_t index = TimeLine_Count();
  char name[48];
  std::snprintf(name, sizeof(name), "__newtimeline%d", index);
  TimeLineName entry;
  entry.owned = name;
  entry.allocated = true;
  g_timelines.names.push_back(std::move(entry));
  g_timelines.lines.push_back(std::make_unique<CTimeLine>());
  return index;
}

// The table keeps its size: later timelines move down one index and a null slot is added at the
// end. Deleting 1 from A, B, C leaves A, C, null, so stored indices above the deleted one no
// longer match.
bool TimeLine_Delete(int32_t index) {
  if (!TimeLine_Exists(index)) return false;
  auto& lines = g_timelines.lines;
  auto& names = g_timelines.names;
  lines.erase(lines.begin() + index);
  lines.emplace_back();
  names.erase(names.begin() + index);
  names.emplace_back();
  return true;
}

// Grows the table with null slots up to `index`; a timeline already there is replaced by an empty
// one.
void Timeline_SetNameForTests(int32_t index, const char* name) {
  if (index < 0) return;
  if (index >= TimeLine_Count()) {
    g_timelines.lines.resize(static_cast<size_t>(index) + 1);
    g_timelines.names.resize(static_cast<size_t>(index) + 1);
  }
  g_timelines.lines[static_cast<size_t>(index)] = std::make_unique<CTimeLine>();
  TimeLineName& entry = g_timelines.names[static_cast<size_t>(index)];
  entry.owned = name ? name : "";
  entry.allocated = true;
}
