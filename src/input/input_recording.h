// Capturing a game's input frame by frame and feeding it back later.
//
// The input recorder (InputRecorder) records chosen parts of the live mouse
// and keyboard state of every frame into a growing buffer of the buffer
// table, saves it as one zlib stream through the save-area file writer, and
// plays such a file back by overwriting the live state each frame. A
// recording also carries the random generator's state from its start, and
// loading one restores it, so a replayed run draws the same numbers.
//
// Recording layout (all values little-endian, no gaps):
//   header: s32 version (20817), u32 seed, u32 index, 16 x u32 state words,
//           s32 reserved (0), s32 frame count, s32 flags, string header text
//   frames, back to back, every value an s32 (byte flags as 0 or 1):
//     per pointer slot (10 with flags bit 1, else 1 with bit 0, else none):
//       x, y, last button, button, for buttons 1-5: down, released, pressed,
//       wheel up, wheel down                                  (21 values)
//     with flags bit 2, the keyboard: last key, current key, for keys
//       0-255: down, released, pressed, then any-key pressed, released, down
//                                                             (773 values)
//
// The raw frame log ("-record FILE" / "-playback FILE" on the command line)
// writes or reads an image of the live state after every frame's input step:
// kRawFrameSize bytes a frame, no header, laid out as RawFrameLog_Encode
// says. While it plays back, live input is not read at all.
//
// Everything here runs on the main thread; messages go to the debug output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct InputState;

constexpr int32_t kInputRecordingVersion = 20817;

// Recording flags.
constexpr int32_t kRecordOnePointer = 1;    // mouse device 0
constexpr int32_t kRecordTenPointers = 2;   // devices 0-9; wins over bit 0
constexpr int32_t kRecordKeyboard = 4;

// Values a frame holds per pointer slot and for the keyboard.
constexpr int32_t kRecordPointerValues = 21;
constexpr int32_t kRecordKeyboardValues = 773;

struct InputRecorder {
  char* header_text = nullptr;  // memory-manager copy from the last load; null: none
  int32_t record_buffer = -1;   // buffer-table index of the recording in progress
  int32_t play_buffer = -1;     // buffer-table index of the loaded recording
  int32_t frame_count = 0;      // frames recorded, or read from a loaded recording
  int32_t frame_count_offset = 0;  // header position of the frame count
  int32_t play_data_size = 0;   // decompressed size of the loaded recording
  int32_t flags = 0;
  bool playing = false;
  bool recording = false;
};

// The one recorder.
InputRecorder& InputRecorder_State();

void InputRecorder_StartRecording(int32_t flags);
// False when nothing was written (no recording, or the data did not
// compress or write).
bool InputRecorder_SaveRecording(const char* name);
// False when the file could not be read, did not decompress, or its version
// is not kInputRecordingVersion.
bool InputRecorder_LoadPlayback(const char* name);
void InputRecorder_StartPlayback();
// IO_UpdateFrame's recorder step: RecordFrame while recording, otherwise
// PlayFrame while playing.
void InputRecorder_RecordFrame();
void InputRecorder_PlayFrame();
// Clears the playing flag and posts the stop event (async system event,
// "type" = "ReplayPlaybackStopped").
void InputRecorder_StopPlayback();
void InputRecorder_StopRecording();
bool InputRecorder_IsRecording();
bool InputRecorder_IsPlaying();
// Frees the buffers and the header text; back to idle (engine reset, tests).
void InputRecorder_Reset();

// What the frame's input step does besides the live poll, a bit each; the
// recorder's and the raw frame log's functions keep it as their modes
// change. 0 (neither records nor plays): the frame tests this one byte.
namespace input {
enum : uint8_t {
  kFrameRawPlayback = 1,
  kFrameRawRecord = 2,
  kFrameRecorderRecords = 4,
  kFrameRecorderPlays = 8,
};
extern constinit uint8_t g_frame_steps;
}  // namespace input

// ---- Raw frame log ------------------------------------------------------

constexpr size_t kRawFrameSize = 5146;

// Opens the log (playback: "rb", else "w+b", unbuffered) under the name as
// given, without save-area mapping; a log already open is closed first.
// False when it cannot be opened (then it is never read or written, but a
// playback log still keeps live input out).
bool RawFrameLog_Open(const char* path, bool playback);
// Opens the log the command line asked for ("-playback" wins over
// "-record"); nothing when it asked for none.
void RawFrameLog_OpenFromCommandLine();
void RawFrameLog_Close();
// The run plays the log back (live input is ignored for the whole run, even
// when the file failed to open or has ended).
bool RawFrameLog_IsPlayingBack();
bool RawFrameLog_IsRecording();
// IO_UpdateFrame's raw steps: the next frame read into the live state
// (nothing once the log has ended), and this frame written and flushed.
void RawFrameLog_PlayFrame();
void RawFrameLog_RecordFrame();
// The frame image of a state, and a state from an image (the fields the
// image does not hold are left as they are).
void RawFrameLog_Encode(const InputState& state, uint8_t out[kRawFrameSize]);
void RawFrameLog_Decode(const uint8_t in[kRawFrameSize], InputState& state);
// The open file, or null.
std::FILE* RawFrameLog_File();
