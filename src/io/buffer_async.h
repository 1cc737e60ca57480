// Asynchronous buffer saves and loads in groups. Requests are queued by
// script calls and done together by the asynchronous pass of the next frame
// (BufferAsync_Run is the group's tick), which then fires exactly one
// save/load event (subtype 72) per group whose async_load holds "id",
// "status" and "error". A save group named N writes each entry to N/name in
// the save area; requests made without a group go to the folder "default".
// Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/async_event.h"

// The subtype of the save/load event.
constexpr int32_t kAsyncSubtypeSaveLoad = 72;

struct BufferAsyncEntry {
  int32_t bufferIndex = -1;
  std::string fileName;       // as the script gave it
  std::vector<uint8_t> data;  // saves: the bytes to write
  int64_t size = 0;           // saves: bytes in data; loads: bytes to take (-1 all)
  int64_t offset = 0;         // saves: where the range started; loads: destination
  void* context = nullptr;
  bool done = false;          // a load entry marked done is skipped
};

class BufferAsyncGroup : public CAsyncEvent {
 public:
  BufferAsyncGroup(AsyncProcessCallback process, void* user_data);
  ~BufferAsyncGroup() override;

  std::vector<BufferAsyncEntry> m_entries;  // newest first
  std::string m_groupName;
  bool m_save = false;
  int32_t m_status = 1;  // 0 once any entry fails
  int32_t m_error = 0;
  bool m_endFlag = false;
  bool m_noName = false;
};

// Queue a save / load (async id, or -1: waiting in the open group, or
// refused after an error).
int32_t BufferAsync_QueueSave(int32_t buffer_index, const char* name, int64_t offset, int64_t size,
                              AsyncProcessCallback process, void* context, void* user_data, bool add_to_group,
                              const char* group_name);
int32_t BufferAsync_QueueLoad(int32_t buffer_index, const char* name, int64_t offset, int64_t size,
                              AsyncProcessCallback process, void* context, void* user_data, bool add_to_group,
                              const char* group_name);
// A new group over the entries, linked at the head of the async list; its id
// or -1. With reset_lists the queued save and load lists are emptied first.
int32_t BufferAsync_Dispatch(bool save, std::vector<BufferAsyncEntry> entries, const char* group_name,
                             bool end_flag, AsyncProcessCallback process, void* user_data, bool reset_lists);
// The tick of a group: does its file work and marks it complete.
void BufferAsync_Run(CAsyncEvent* record);
// The default completion: the map of "id", "status", "error"; subtype 72.
int32_t BufferAsync_Finish(CAsyncEvent* record, void* user_data, int32_t* map_index);
// True while buffer_async_group_begin has opened a group.
bool BufferAsync_GroupOpen();
// Closes the open group, empties the lists and the options (engine reset).
void BufferAsync_Reset();
// True when a path (as buffer_async_group_option("temprloc") gives it) lies
// in the save area, the temporary folder or the cache folder, with no ".."
// component.
bool BufferAsync_TempLocationAllowed(const char* path);
