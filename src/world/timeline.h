// Timelines: moments (a time in steps and the code to run when an instance's
// timeline position passes it), from the TMLN chunk or made at run time.
//
// Invariants:
// - Moment times are ascending, each time at most once, except that a
//   slot emptied by EmptyMoment at the end repeats the time before it; the
//   entries array runs parallel to them.
// - An entry is a CEvent pointer the timeline owns, or a script reference
//   (script index << 1) | 1, recognised by bit 0. 0 is an empty entry.
// - Timeline indices are positions in the table: deleting a timeline moves
//   every later one down.
#pragma once

#include <cstdint>
#include <vector>

struct CEvent;

class CTimeLine {
 public:
  CTimeLine() = default;
  virtual ~CTimeLine();
  CTimeLine(const CTimeLine&) = delete;
  CTimeLine& operator=(const CTimeLine&) = delete;

  int32_t GetMomentCount() const { return static_cast<int32_t>(m_entries.size()); }
  // 0 out of range.
  int32_t GetMomentTime(int32_t index) const;
  uint64_t GetMomentEvent(int32_t index) const;
  int32_t FindMoment(int32_t time) const;
  // The first index whose time is >= position (the count beyond the last).
  int32_t FirstMomentAtOrAfter(double position) const;
  // The last index whose time is <= position; -1 before the first.
  int32_t LastMomentAtOrBefore(double position) const;
  void AddScript(int32_t time, int32_t script_index);
  // Appends a moment holding an event (the loader: times come ascending).
  void AppendEvent(int32_t time, CEvent* event);
  void ClearMoment(int32_t time);
  // The moment at exactly that time loses its entry and the later moments
  // move down one place, the moment count kept: the last slot repeats the
  // last remaining time with an empty entry (which playing skips).
  void EmptyMoment(int32_t time);
  void Clear();

 private:
  static void FreeEntry(uint64_t entry);
  std::vector<uint64_t> m_entries;
  std::vector<int32_t> m_times;
};

void TimeLine_Init();
// Reads the TMLN chunk; false after GameLoad_Error for corrupt data.
bool TimeLine_Load(uint32_t data_offset, uint32_t size);
// Sets the current-event record to each moment of each timeline in turn
// (nothing runs).
void TimeLine_Prepare();
int32_t TimeLine_Count();
int32_t TimeLine_CountLive();
// The same count under the name the resource counts use.
inline int32_t Timeline_Count() { return TimeLine_CountLive(); }
bool TimeLine_Exists(int32_t index);
CTimeLine* TimeLine_Get(int32_t index);
// "<undefined>" when the timeline does not exist.
const char* TimeLine_GetName(int32_t index);
int32_t TimeLine_Find(const char* name);
void TimeLine_ListIndices(std::vector<int32_t>* out);
int32_t TimeLine_Add();
bool TimeLine_Delete(int32_t index);
void TimeLine_FreeAll();

// Test helper: an empty timeline named `name` at `index` (slots before it
// made empty when missing).
void Timeline_SetNameForTests(int32_t index, const char* name);
