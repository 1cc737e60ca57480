// What the runtime error report reads of the layers above the interpreter:
// the running event (its headline names the event, its object, room or
// timeline) and the shader build being reported. The engine fills the
// record at start-up (Engine_InstallLayerHooks); until then, and for every
// entry left null, the defaults report a plain event of no object: type 0,
// no names ("<undefined>"), no shader.
#pragma once

#include <cstdint>

// Event types the headline lays out apart from the object events (the
// values of the world's current-event record).
enum : int32_t {
  ERROR_EVENT_SHADER = -1,        // a shader build error is being reported
  ERROR_EVENT_ROOM_CREATION = -2,  // a room's creation code runs
  ERROR_EVENT_TIMELINE = 100000,   // a timeline moment runs
};

// The running event as the headline reads it.
struct ErrorReportEvent {
  int32_t type = 0;           // -2, -1, 0-14 or 100000
  int32_t number = 0;         // subtype, or the timeline's moment time
  int32_t object_index = -1;  // the event's owner, or the timeline's index
  int32_t action_index = 0;
  int32_t room_index = -1;    // the room whose creation code runs
};

// The shader build a type -1 headline names.
struct ErrorReportShader {
  const char* shader_name = nullptr;  // null reads "<undefined>"
  bool fragment_stage = false;        // false: the vertex stage failed
};

struct ErrorReportHooks {
  ErrorReportEvent (*current_event)();
  ErrorReportShader (*current_shader)();
  // Names by index; each returns a text (never null) that stays valid until
  // the next call of the same entry.
  const char* (*object_name)(int32_t index);
  const char* (*room_name)(int32_t index);
  const char* (*timeline_name)(int32_t index);
  const char* (*key_name)(int32_t key);
  const char* (*mouse_event_name)(int32_t subtype);
  const char* (*other_event_name)(int32_t subtype);
  const char* (*async_event_name)(int32_t subtype);
};

// Takes the given entries; a null entry (or a null record) keeps or puts
// back its default.
void ErrorReport_InstallHooks(const ErrorReportHooks* hooks);
const ErrorReportHooks& ErrorReport_Hooks();
