// The input recorder (record, save, load, play back, the random generator's
// state, refusals) and the raw frame log of "-record" / "-playback".
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/random.h"
#include "ds/ds_families.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "services/async_event.h"
#include "services/engine_settings.h"
#include "input/input_recording.h"
#include "input/input_state.h"
#include "interaction/virtual_keys.h"
#include "io/buffer_table.h"
#include "io/io_roots_fixture.h"
#include "value/ref_string.h"

namespace recording_test {

// The console callback is a plain function with no user argument, so the captured text has to live
// where both it and the tests can reach it. The local static is built on first use and lasts for
// the whole run, which is why the fixture must clear it before each test.
std::string& RecorderOutput() {
  static std::string text;
  return text;
}
// Appends, so several messages of one step add up in order. Tests that compare the whole text
// clear it first; a null text counts as an empty one.
void CollectRecorderOutput(const char* text) { RecorderOutput() += text != nullptr ? text : ""; }

// A state whose every recorded field depends on n, so two frames differ in
// each of them.
InputState RecordedFrame(int32_t n) {
  // The multipliers and remainders make neighbouring devices, buttons and keys differ as well, so
  // a value stored in the wrong slot shows up. For n = 1, device 2 gets x = 102, y = -52, button 3
  // and last button 5.
  InputState s;
  for (int32_t d = 0; d < kMouseDeviceCount; ++d) {
    s.mouse_x[d] = 100 * n + d;
    s.mouse_y[d] = -(50 * n + d);
    s.mouse_button[d] = (n + d) % 6;
    s.mouse_last_button[d] = (n + 2 * d) % 6;
    for (int32_t b = 0; b < kMouseButtonCount; ++b) {
      s.mouse_down[d][b] = static_cast<uint8_t>((n + d + b) % 2);
      s.mouse_pressed[d][b] = static_cast<uint8_t>((n + d + b) % 3 == 0);
      s.mouse_released[d][b] = static_cast<uint8_t>((n + d * b) % 4 == 1);
    }
    s.wheel_up[d] = static_cast<uint8_t>((n + d) % 2);
    s.wheel_down[d] = static_cast<uint8_t>((n + d) % 2 == 0);
  }
  s.last_key = 30 + n;
  s.current_key = 60 + n;
  for (int32_t k = 0; k < kKeyCount; ++k) {
    s.key_down[k] = static_cast<uint8_t>((k + n) % 3 == 0);
    s.key_pressed[k] = static_cast<uint8_t>((k * n) % 5 == 1);
    s.key_released[k] = static_cast<uint8_t>((k + 2 * n) % 7 == 2);
  }
  s.any_key_pressed = static_cast<uint8_t>(n % 2);
  s.any_key_released = static_cast<uint8_t>((n + 1) % 2);
  s.any_key_down = 1;
  return s;
}

// What the live poll would have left: values no recording holds.
InputState PollLeftover() {
  // Frames 1 to 3 of RecordedFrame stay far from these values: their buttons run from 0 to 5 and
  // never reach 9, and their last keys are 31 to 33, not 222. A field still holding one of these
  // was therefore not overwritten by playback.
  InputState s;
  for (int32_t d = 0; d < kMouseDeviceCount; ++d) {
    s.mouse_x[d] = 7777;
    s.mouse_y[d] = 8888;
    s.mouse_button[d] = 9;
    s.mouse_last_button[d] = 9;
  }
  s.last_key = 222;
  s.current_key = 223;
  s.key_down[1] = 1;
  return s;
}

// Uses EXPECT and not ASSERT throughout, so one wrong device reports all its differing fields at
// once. The trace adds the frame and the device, since the comparisons run inside nested loops.
void ExpectPointer(const InputState& got, const InputState& want, int32_t d, const std::string& where) {
  SCOPED_TRACE(where + ", device " + std::to_string(d));
  EXPECT_EQ(got.mouse_x[d], want.mouse_x[d]);
  EXPECT_EQ(got.mouse_y[d], want.mouse_y[d]);
  EXPECT_EQ(got.mouse_button[d], want.mouse_button[d]);
  EXPECT_EQ(got.mouse_last_button[d], want.mouse_last_button[d]);
  for (int32_t b = 0; b < kMouseButtonCount; ++b) {
    EXPECT_EQ(got.mouse_down[d][b], want.mouse_down[d][b]) << "button " << b;
    EXPECT_EQ(got.mouse_pressed[d][b], want.mouse_pressed[d][b]) << "button " << b;
    EXPECT_EQ(got.mouse_released[d][b], want.mouse_released[d][b]) << "button " << b;
  }
  EXPECT_EQ(got.wheel_up[d], want.wheel_up[d]);
  EXPECT_EQ(got.wheel_down[d], want.wheel_down[d]);
}

// The any-key flags are the recorder's only: the raw frame log leaves them.
void ExpectKeyboard(const InputState& got, const InputState& want, const std::string& where,
                    bool any_key_flags = true) {
  SCOPED_TRACE(where);
  EXPECT_EQ(got.last_key, want.last_key);
  EXPECT_EQ(got.current_key, want.current_key);
  // The key arrays hold one byte per key, so kKeyCount is also their size in bytes. A failure says
  // only that some key differs, not which one.
  EXPECT_EQ(0, std::memcmp(got.key_down, want.key_down, kKeyCount));
  EXPECT_EQ(0, std::memcmp(got.key_pressed, want.key_pressed, kKeyCount));
  EXPECT_EQ(0, std::memcmp(got.key_released, want.key_released, kKeyCount));
  if (!any_key_flags) return;
  EXPECT_EQ(got.any_key_pressed, want.any_key_pressed);
  EXPECT_EQ(got.any_key_released, want.any_key_released);
  EXPECT_EQ(got.any_key_down, want.any_key_down);
}

// Taken before and after an operation, two snapshots show whether the generator was touched. Their
// layout is the 16 state words in bytes 0 to 63, then the index at 64 and the seed at 68.
std::vector<uint8_t> RandomSnapshot() {
  std::vector<uint8_t> record(kRandomSnapshotSize);
  Random_SaveState(record.data());
  return record;
}

// The result is capped at 1 MiB. Damaged data or a larger result gives an empty vector, so a
// caller must check the size before it reads at fixed offsets.
std::vector<uint8_t> Inflate(const std::string& packed) {
  std::vector<uint8_t> out(1 << 20);
  uLongf size = out.size();
  if (uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(packed.data()), packed.size()) != Z_OK) return {};
  out.resize(size);
  return out;
}

// compressBound gives the worst-case size, so the output cannot run out of room even for bytes
// that do not shrink. The string is then cut to the length zlib reports; without that, trailing
// zeros would end up in the file.
std::string Deflate(const std::vector<uint8_t>& bytes) {
  std::string out(compressBound(bytes.size()), '\0');
  uLongf size = out.size();
  compress(reinterpret_cast<Bytef*>(out.data()), &size, bytes.data(), bytes.size());
  out.resize(size);
  return out;
}

// Puts the low byte first whatever the host's byte order. The shifts are done unsigned so that a
// set top bit does not overflow a signed value: 51 51 00 00 in hex reads as 20817, FE FF FF FF as
// -2. The caller guarantees four bytes from `at` on.
int32_t S32At(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return static_cast<int32_t>(u);
}
void PutS32At(std::vector<uint8_t>& bytes, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// The bytes of a recording header of our own making: version, generator
// fields, reserved, frame count, flags and text, then `frame_bytes` zeros.
std::vector<uint8_t> HeaderBytes(int32_t version, int32_t frames, int32_t flags, const std::string& text,
                                 size_t frame_bytes) {
  // The fixed part is 88 bytes: version at 0, seed at 4, index at 8, 16 state words from 12 to 75,
  // a reserved value at 76, frame count at 80 and flags at 84. The reserved value keeps the zero
  // it gets here. The text starts at 88, and frames start right after its zero byte.
  std::vector<uint8_t> bytes(88, 0);
  PutS32At(bytes, 0, version);
  PutS32At(bytes, 4, 4242);  // seed
  PutS32At(bytes, 8, 3);     // index
  for (int i = 0; i < 16; ++i) PutS32At(bytes, 12 + 4 * i, 1000 + i);
  PutS32At(bytes, 80, frames);
  PutS32At(bytes, 84, flags);
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
  // The frame count and the bytes really present are separate arguments, so a test can announce
  // more frames than it supplies. One keyboard frame takes 3092 bytes.
  bytes.insert(bytes.end(), frame_bytes, 0);
  return bytes;
}

// The "type" text of each posted event map, the maps destroyed.
std::vector<std::string> TakeStopEvents() {
  // Taking the events also empties the queue, so a second call returns only what was posted since.
  // A test can thus check that nothing came before the end and one event came after it.
  std::vector<std::string> types;
  for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) {
    EXPECT_EQ(d.subtype, kAsyncSubtypeSystem);
    {
      // The inner braces release the lock before the map is destroyed below. The entry found
      // points into the map, so its text is copied out while the lock is held and the map still
      // exists.
      DsLockGuard lock;
      CDsMap* map = DS_GetMap(d.map_index);
      if (map != nullptr) {
        RValue key;
        RValue_SetUndefined(&key);
        RValue_SetString(&key, "type");
        const CDsMapEntry* found = map->Find(&key);
        RValue_Free(&key);
        // A map without the key yields "(none)", so a comparison fails with a readable text. An
        // index without a map adds nothing, and the count comes out short.
        types.push_back(found != nullptr ? RValue_GetStringOrEmpty(&found->value) : "(none)");
      }
    }
    DS_MapDestroyAt(d.map_index);
  }
  return types;
}

// Recorder, input state, random generator and console callback are all process-wide, so the
// fixture puts each back to its start before and after every test.
class InputRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InputRecorder_Reset();
    IO_State() = InputState{};
    Random_Reset();
    RecorderOutput().clear();
    Console_SetOutputCallback(CollectRecorderOutput);
  }
  void TearDown() override {
    Console_SetOutputCallback(nullptr);
    InputRecorder_Reset();
    // Drains the events a test left behind, which also destroys their maps. Otherwise the next
    // test would count them as its own.
    TakeStopEvents();
    IO_State() = InputState{};
    Random_Reset();
  }

  // The recorder is given names relative to the save area, while the tests read and write the same
  // files directly and need the full path.
  std::string SavePath(const std::string& name) { return roots_.Root("save") + "/" + name; }

  // Records the frames 1..n under the flags and saves them; the three
  // numbers drawn right after the start.
  std::vector<uint32_t> RecordAndSave(int32_t flags, int32_t n, const std::string& name) {
    // The start is when the generator's state is captured for the header. The three numbers are
    // drawn after it, so a playback that restores that state must produce the same three again;
    // numbers drawn earlier would not come back.
    InputRecorder_StartRecording(flags);
    std::vector<uint32_t> drawn;
    for (int i = 0; i < 3; ++i) drawn.push_back(Random_NextUInt32());
    for (int32_t f = 1; f <= n; ++f) {
      IO_State() = RecordedFrame(f);
      InputRecorder_RecordFrame();
    }
    // Saves without stopping the recording first. With n = 0 the file holds only the header and
    // its text.
    EXPECT_TRUE(InputRecorder_SaveRecording(name.c_str()));
    return drawn;
  }

  io_test::IoRoots roots_;
};

TEST_F(InputRecorderTest, PlaybackReproducesTheRecordedPartsAndTheRandomNumbers) {
  struct Case {
    int32_t flags;
    int32_t pointer_slots;
    bool keyboard;
  };
  // Flag 1 records device 0 alone, flag 2 all ten devices, and 2 wins when both are set. Flag 4
  // adds the keyboard. Flag 8 changes nothing in what is played back, but it must still come back
  // unchanged in the loaded flags.
  const Case cases[] = {{0, 0, false}, {1, 1, false}, {2, 10, false}, {3, 10, false},
                        {4, 0, true},  {5, 1, true},  {7, 10, true},  {8 | 4, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags));
    InputRecorder_Reset();
    Random_SetSeed(77);
    // Five draws move the generator away from its freshly seeded position. Restoring the seed
    // alone would then give other numbers, so the index and state words have to be restored too.
    for (int i = 0; i < 5; ++i) Random_NextUInt32();
    const std::vector<uint32_t> drawn = RecordAndSave(c.flags, 3, "runs/rec.bin");
    ASSERT_TRUE(std::filesystem::exists(SavePath("runs/rec.bin")));

    // Another seed puts the generator somewhere else, so equal numbers can only come from the
    // load.
    Random_SetSeed(999);
    RecorderOutput().clear();
    ASSERT_TRUE(InputRecorder_LoadPlayback("runs/rec.bin"));
    EXPECT_NE(RecorderOutput().find("Found input playback of 3 frames \n"), std::string::npos) << RecorderOutput();
    EXPECT_EQ(InputRecorder_State().frame_count, 3);
    EXPECT_EQ(InputRecorder_State().flags, c.flags);
    std::vector<uint32_t> replayed;
    // Drawn before StartPlayback, which shows that loading the file is what restores the
    // generator.
    for (int i = 0; i < 3; ++i) replayed.push_back(Random_NextUInt32());
    EXPECT_EQ(replayed, drawn);

    InputRecorder_StartPlayback();
    ASSERT_TRUE(InputRecorder_IsPlaying());
    // With flags 0 or 8 a frame would take no bytes, so the buffer ends at once and the first
    // PlayFrame already stops. The end is found from the data, not from the frame count, which
    // still says 3 for the flags 0 case.
    const int32_t frames = c.pointer_slots == 0 && !c.keyboard ? 0 : 3;
    for (int32_t f = 1; f <= frames; ++f) {
      const std::string where = "frame " + std::to_string(f);
      IO_State() = PollLeftover();
      InputRecorder_PlayFrame();
      // Playing the last frame does not stop the playback yet; only the next call finds the buffer
      // used up.
      ASSERT_TRUE(InputRecorder_IsPlaying()) << where;
      const InputState want = RecordedFrame(f);
      const InputState left = PollLeftover();
      for (int32_t d = 0; d < kMouseDeviceCount; ++d) {
        // Devices and keys outside the recorded parts must keep the live values, so these are
        // compared with the leftovers and not skipped.
        ExpectPointer(IO_State(), d < c.pointer_slots ? want : left, d, where);
      }
      ExpectKeyboard(IO_State(), c.keyboard ? want : left, where);
    }
    EXPECT_TRUE(TakeStopEvents().empty());
    // The frame after the last: the live state stays, playback stops with
    // its event.
    IO_State() = PollLeftover();
    InputRecorder_PlayFrame();
    EXPECT_FALSE(InputRecorder_IsPlaying());
    ExpectKeyboard(IO_State(), PollLeftover(), "after the end");
    EXPECT_EQ(TakeStopEvents(), std::vector<std::string>{"ReplayPlaybackStopped"});
    EXPECT_NE(RecorderOutput().find("Ending playback as we have reached the end of the buffer"), std::string::npos);
  }
}

// Checks the bytes in the file rather than a round trip: a change made to both save and load alike
// would pass the playback test but break recordings already on disk.
TEST_F(InputRecorderTest, TheFileIsOneZlibStreamOfHeaderAndFrames) {
  Random_SetSeed(31337);
  Random_NextUInt32();
  // Must be taken before the recording starts, because RecordAndSave draws three numbers right
  // after it and moves the generator on.
  const std::vector<uint8_t> random = RandomSnapshot();
  RecordAndSave(3, 2, "layout.bin");
  const std::vector<uint8_t> bytes = Inflate(io_test::IoRoots::Read(SavePath("layout.bin")));
  // Ten pointer slots of 21 values (not eleven) a frame, no keyboard; the
  // absent header text is the one-byte text 4.
  ASSERT_EQ(bytes.size(), 88u + 2u + 2u * 10u * 84u);
  EXPECT_EQ(S32At(bytes, 0), 20817);
  // The header does not keep the snapshot's order: it has seed, index, words, while the snapshot
  // has words, index, seed. Hence the crossed offsets, 68 to 4, 64 to 8 and 0 to 12.
  EXPECT_EQ(0, std::memcmp(bytes.data() + 4, random.data() + 68, 4));   // seed
  EXPECT_EQ(0, std::memcmp(bytes.data() + 8, random.data() + 64, 4));   // index
  EXPECT_EQ(0, std::memcmp(bytes.data() + 12, random.data(), 64));      // state words
  EXPECT_EQ(S32At(bytes, 76), 0);
  EXPECT_EQ(S32At(bytes, 80), 2);
  EXPECT_EQ(S32At(bytes, 84), 3);
  EXPECT_EQ(bytes[88], 4);
  EXPECT_EQ(bytes[89], 0);
  // The first values of the first frame: device 0's x, y, last button.
  const InputState first = RecordedFrame(1);
  EXPECT_EQ(S32At(bytes, 90), first.mouse_x[0]);
  EXPECT_EQ(S32At(bytes, 94), first.mouse_y[0]);
  EXPECT_EQ(S32At(bytes, 98), first.mouse_last_button[0]);
  // Slots follow each other without gaps. One slot is 21 values of 4 bytes, 84 in all, so device 1
  // starts at 90 + 84 = 174.
  EXPECT_EQ(S32At(bytes, 90 + 84), first.mouse_x[1]);

  // A second recording counts only its own frames.
  RecordAndSave(4, 1, "second.bin");
  const std::vector<uint8_t> second = Inflate(io_test::IoRoots::Read(SavePath("second.bin")));
  // The text is again one byte and its zero, so frames start at 90. A keyboard frame is 773
  // values: two key codes, three arrays of 256 keys and three any-key flags, each stored as four
  // bytes, 3092 in all.
  ASSERT_EQ(second.size(), 90u + 773u * 4u);
  EXPECT_EQ(S32At(second, 80), 1);
  // A save that succeeds gives the recording buffer up. Without this the next start would be
  // refused because a buffer is already set.
  EXPECT_EQ(InputRecorder_State().record_buffer, -1);
}

TEST_F(InputRecorderTest, TheHeaderTextOfALoadedRecordingGoesIntoTheNextOne) {
  // The text outlives the load and is written again by the next save, as long as no reset comes
  // between. Its 7 characters and the zero byte make the 8 bytes expected after the header below.
  roots_.Write(SavePath("texted.bin"), Deflate(HeaderBytes(20817, 0, 0, "level 3", 0)));
  ASSERT_TRUE(InputRecorder_LoadPlayback("texted.bin"));
  ASSERT_NE(InputRecorder_State().header_text, nullptr);
  EXPECT_STREQ(InputRecorder_State().header_text, "level 3");
  RecordAndSave(0, 0, "next.bin");
  const std::vector<uint8_t> bytes = Inflate(io_test::IoRoots::Read(SavePath("next.bin")));
  ASSERT_EQ(bytes.size(), 88u + 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 88)), "level 3");
}

TEST_F(InputRecorderTest, TheBundleCopyIsReadBeforeTheSaveAreaOne) {
  // Only the frame count tells the two copies apart, 5 in the save area and 9 in the bundle.
  // Neither holds any frame data, and the load accepts them all the same: it does not check the
  // count against the bytes present.
  roots_.Write(SavePath("both.bin"), Deflate(HeaderBytes(20817, 5, 0, "", 0)));
  roots_.Write(roots_.Root("game") + "/both.bin", Deflate(HeaderBytes(20817, 9, 0, "", 0)));
  ASSERT_TRUE(InputRecorder_LoadPlayback("both.bin"));
  EXPECT_EQ(InputRecorder_State().frame_count, 9);
}

TEST_F(InputRecorderTest, ARecordingOfAnotherVersionIsRefused) {
  RecordAndSave(4, 2, "good.bin");
  ASSERT_TRUE(InputRecorder_LoadPlayback("good.bin"));
  // A copy by value, so the refused load cannot change what the state is compared with.
  const InputRecorder before = InputRecorder_State();
  // Every header field differs from the good recording's: 7 frames against 2, flags 1 against 4,
  // seed 4242 against the generator's 5. Whatever a load took over before it checked the version
  // would show in one of the comparisons below.
  roots_.Write(SavePath("old.bin"), Deflate(HeaderBytes(20816, 7, 1, "", 84 * 7)));
  Random_SetSeed(5);
  const std::vector<uint8_t> random = RandomSnapshot();
  RecorderOutput().clear();

  EXPECT_FALSE(InputRecorder_LoadPlayback("old.bin"));
  EXPECT_EQ(RecorderOutput(), "Version mismatch in input playback 20816 to 20817 \n");
  EXPECT_EQ(RandomSnapshot(), random);
  EXPECT_EQ(InputRecorder_State().frame_count, before.frame_count);
  EXPECT_EQ(InputRecorder_State().flags, before.flags);
  EXPECT_EQ(InputRecorder_State().play_buffer, before.play_buffer);
  EXPECT_EQ(InputRecorder_State().play_data_size, before.play_data_size);
  // The earlier recording still plays.
  InputRecorder_StartPlayback();
  IO_State() = PollLeftover();
  InputRecorder_PlayFrame();
  ExpectKeyboard(IO_State(), RecordedFrame(1), "first frame");
}

TEST_F(InputRecorderTest, DamagedFilesAreRefusedAndChangeNothing) {
  std::vector<uint8_t> unterminated = HeaderBytes(20817, 1, 4, "abc", 0);
  unterminated.pop_back();  // the text's zero byte
  std::vector<uint8_t> cut = HeaderBytes(20817, 1, 4, "", 0);
  // Forty bytes end inside the generator's state words, after the seventh of 16. A load that
  // restored them as it read would leave the generator half changed.
  cut.resize(40);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not a zlib stream", "this is not compressed at all"},
      {"an empty file", ""},
      {"a header cut short", Deflate(cut)},
      {"a header text without its end", Deflate(unterminated)},
      {"a zlib stream cut short", Deflate(HeaderBytes(20817, 1, 4, "", 3092)).substr(0, 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InputRecorder_Reset();
    roots_.Write(SavePath("bad.bin"), c.bytes);
    // Seeded afresh for each case, so the snapshot is a known state that differs from the seed
    // 4242 in the damaged headers.
    Random_SetSeed(11);
    const std::vector<uint8_t> random = RandomSnapshot();
    EXPECT_FALSE(InputRecorder_LoadPlayback("bad.bin"));
    EXPECT_EQ(RandomSnapshot(), random);
    EXPECT_EQ(InputRecorder_State().play_buffer, -1);
    EXPECT_EQ(InputRecorder_State().frame_count, 0);
    EXPECT_EQ(InputRecorder_State().header_text, nullptr);
  }
}

TEST_F(InputRecorderTest, AFrameCutShortEndsThePlayback) {
  // Two keyboard frames announced, one and a half present.
  roots_.Write(SavePath("short.bin"), Deflate(HeaderBytes(20817, 2, 4, "", 3092 + 1500)));
  ASSERT_TRUE(InputRecorder_LoadPlayback("short.bin"));
  InputRecorder_StartPlayback();
  IO_State() = PollLeftover();
  InputRecorder_PlayFrame();
  EXPECT_TRUE(InputRecorder_IsPlaying());
  // The frame data is all zeros, so a last key of 0 instead of 222 proves the first frame was
  // applied.
  EXPECT_EQ(IO_State().last_key, 0);
  IO_State() = PollLeftover();
  InputRecorder_PlayFrame();
  EXPECT_FALSE(InputRecorder_IsPlaying());
  // The 1500 bytes of the second frame would cover its key codes, yet the live value stays: a
  // frame is applied whole or not at all.
  EXPECT_EQ(IO_State().last_key, 222);
  EXPECT_EQ(TakeStopEvents().size(), 1u);
}

// The playback buffer sits in the script's buffer table: a script can
// delete it, and a new buffer of its own may take the index. Frames are
// read only within the buffer that holds the index now.
TEST_F(InputRecorderTest, APlaybackBufferReplacedByAScriptsBufferIsNotReadPastItsEnd) {
  roots_.Write(SavePath("two.bin"), Deflate(HeaderBytes(20817, 2, 4, "", 2 * 3092)));
  ASSERT_TRUE(InputRecorder_LoadPlayback("two.bin"));
  const int32_t index = InputRecorder_State().play_buffer;
  Buffer_Free(index);
  // Sixteen bytes are fewer than the 3092 of a keyboard frame, so a read that trusted the loaded
  // size would run past the end. The test depends on the table handing the freed index out again,
  // hence the ASSERT.
  ASSERT_EQ(Buffer_Create(16, BUFFER_KIND_FIXED, 1), index) << "the script's buffer takes the freed index";
  InputRecorder_StartPlayback();
  IO_State() = PollLeftover();
  InputRecorder_PlayFrame();
  EXPECT_FALSE(InputRecorder_IsPlaying());
  EXPECT_EQ(TakeStopEvents().size(), 1u);
  Buffer_Free(index);
}

// The recorder's buffers sit in the script's buffer table too: a script can
// delete one and a buffer of its own take the index. The recorder then
// neither writes frames into the script's buffer nor frees it, whether it
// records a frame, saves, loads another recording or is reset, and a new
// recording can start.
TEST_F(InputRecorderTest, AScriptsBufferAtTheRecordersOldIndexIsNeverWrittenOrFreed) {
  roots_.Write(SavePath("one.bin"), Deflate(HeaderBytes(20817, 1, 4, "", 3092)));
  const std::vector<uint8_t> mine = {1, 2, 3, 4, 5, 6, 7, 8};
  // Takes the recorder's buffer away as a script's buffer_delete would and
  // puts a script buffer of known bytes at the freed index.
  auto replace = [&mine](int32_t index) {
    EXPECT_TRUE(Buffer_Free(index));
    EXPECT_EQ(Buffer_Create(static_cast<int64_t>(mine.size()), BUFFER_KIND_GROW, 1), index)
        << "the script's buffer takes the freed index";
    IBuffer* b = Buffer_Get(index);
    // Writing also moves the position to 8. The check of Tell later catches a write or a seek that
    // left the bytes themselves as they were.
    b->WriteArray(BUFFER_TYPE_U8, mine.data(), static_cast<int64_t>(mine.size()));
    return b;
  };
  const struct {
    const char* what;
    bool record;  // the recording's buffer, else the playback's
    std::function<void()> action;
  } cases[] = {
      {"a frame recorded, then the save", true,
       [] {
         IO_State() = RecordedFrame(1);
         InputRecorder_RecordFrame();
         EXPECT_FALSE(InputRecorder_SaveRecording("lost.bin"));
       }},
      {"the recorder reset while recording", true, [] { InputRecorder_Reset(); }},
      {"another recording loaded", false, [] { EXPECT_TRUE(InputRecorder_LoadPlayback("one.bin")); }},
      {"the recorder reset with a loaded recording", false, [] { InputRecorder_Reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InputRecorder_Reset();
    if (c.record) {
      InputRecorder_StartRecording(4);
    } else {
      ASSERT_TRUE(InputRecorder_LoadPlayback("one.bin"));
    }
    const int32_t index = c.record ? InputRecorder_State().record_buffer : InputRecorder_State().play_buffer;
    ASSERT_NE(index, -1);
    IBuffer* script = replace(index);
    c.action();
    // Comes first and as an ASSERT, since the checks after it read through the pointer, which
    // would dangle if the buffer had been freed.
    ASSERT_EQ(Buffer_Get(index), script) << "the script's buffer is not freed";
    EXPECT_EQ(script->UsedBytes(), mine) << "nor written";
    EXPECT_EQ(script->Tell(), mine.size());
    Buffer_Free(index);
  }
  EXPECT_FALSE(std::filesystem::exists(SavePath("lost.bin")));

  // A kept recording buffer that a script deleted does not stop the next
  // recording.
  InputRecorder_Reset();
  InputRecorder_StartRecording(4);
  InputRecorder_StopRecording();
  // Stopping keeps the buffer for a later save, and while that buffer lives a new recording is
  // refused. Once a script has replaced it, the new recording must start without a message and in
  // a buffer of its own.
  IBuffer* script = replace(InputRecorder_State().record_buffer);
  RecorderOutput().clear();
  InputRecorder_StartRecording(4);
  EXPECT_EQ(RecorderOutput(), "");
  EXPECT_TRUE(InputRecorder_IsRecording());
  EXPECT_NE(Buffer_Get(InputRecorder_State().record_buffer), script);
  IO_State() = RecordedFrame(2);
  InputRecorder_RecordFrame();
  EXPECT_EQ(script->UsedBytes(), mine);
  EXPECT_TRUE(InputRecorder_SaveRecording("kept.bin"));
  EXPECT_EQ(Inflate(io_test::IoRoots::Read(SavePath("kept.bin"))).size(), 88u + 2u + 773u * 4u);
  // The recorder's state now names its new buffer, and the index of the script's one was not kept.
  // It is therefore looked up by address through the whole table.
  for (int32_t i = 0; i < Buffer_TableCount(); ++i) {
    if (Buffer_Get(i) == script) Buffer_Free(i);
  }
}

// Starting needs no loaded file: the recorder counts as playing, and each frame prints its message
// and changes nothing else. It does not stop by itself and posts no event, unlike a playback that
// reaches its end.
TEST_F(InputRecorderTest, AMissingFileStillStartsPlaybackWithoutABuffer) {
  EXPECT_FALSE(InputRecorder_LoadPlayback("nowhere.bin"));
  InputRecorder_StartPlayback();
  EXPECT_TRUE(InputRecorder_IsPlaying());
  InputRecorder_PlayFrame();
  InputRecorder_PlayFrame();
  EXPECT_EQ(RecorderOutput(),
            "Unable to load file unable to playback input nowhere.bin\n"
            "Unable to find PlayBuffer, can't playback frame\n"
            "Unable to find PlayBuffer, can't playback frame\n");
  EXPECT_TRUE(TakeStopEvents().empty());
}

TEST_F(InputRecorderTest, OperationsOutOfTurnAreRefusedWithTheirMessage) {
  roots_.Write(SavePath("ok.bin"), Deflate(HeaderBytes(20817, 1, 4, "", 3092)));
  const std::function<void()> recording = [] { InputRecorder_StartRecording(4); };
  const std::function<void()> playing = [] {
    InputRecorder_LoadPlayback("ok.bin");
    InputRecorder_StartPlayback();
  };
  // A stopped but unsaved recording: it is no longer recording, but its buffer is still set. That
  // is a different refusal from recording twice.
  const std::function<void()> stopped = [] {
    InputRecorder_StartRecording(4);
    InputRecorder_StopRecording();
  };
  const std::function<void()> idle = [] {};
  const struct {
    const char* what;
    std::function<void()> before;
    std::function<void()> action;
    const char* message;
  } cases[] = {
      {"record while playing", playing, recording, "Input already playing back, can't record\n"},
      {"record while recording", recording, recording, "Input already recording, can't record\n"},
      {"record over a kept buffer", stopped, recording, "Record buffer already set, can't record\n"},
      {"play while recording", recording, [] { InputRecorder_StartPlayback(); },
       "Input already recording, can't playback\n"},
      {"play while playing", playing, [] { InputRecorder_StartPlayback(); }, "Input already playing back\n"},
      {"record a frame when idle", idle, [] { InputRecorder_RecordFrame(); }, "Not recording, can't record frame\n"},
      {"save with nothing recorded", idle, [] { InputRecorder_SaveRecording("x.bin"); },
       "Unable to find RecordBuffer, can't save recording\n"},
      {"play a frame while recording", recording, [] { InputRecorder_PlayFrame(); },
       "Recording, can't playback frame\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InputRecorder_Reset();
    c.before();
    // Taken after the setup step, so it holds the state the refused call found. The output is
    // cleared here too, so the exact comparison below allows one message and nothing printed by
    // the setup.
    const InputRecorder before = InputRecorder_State();
    RecorderOutput().clear();
    c.action();
    EXPECT_EQ(RecorderOutput(), c.message);
    EXPECT_EQ(InputRecorder_State().recording, before.recording);
    EXPECT_EQ(InputRecorder_State().playing, before.playing);
    EXPECT_EQ(InputRecorder_State().record_buffer, before.record_buffer);
    EXPECT_EQ(InputRecorder_State().play_buffer, before.play_buffer);
    EXPECT_EQ(InputRecorder_State().frame_count, before.frame_count);
  }
  EXPECT_FALSE(std::filesystem::exists(SavePath("x.bin")));
}

// The frame update's order: the recorder takes the frame after the virtual
// keys have injected theirs, and a played-back keyboard replaces what the
// live poll brought in.
TEST_F(InputRecorderTest, TheFrameUpdateRecordsTheVirtualKeysAndPlaybackReplacesLiveKeys) {
  IO_Init();
  VirtualKey_Add(0, 0, 10, 10, 70);
  // The touch at 5, 5 lies within the virtual key's area, so the update turns it into a press of
  // key 70. No real key is involved, and the recording contains the press only if it is taken
  // after that step.
  IO_GameTouchSlots()[0] = TouchSlot{kTouchJustPressed, 5, 5, 0, 1};
  InputRecorder_StartRecording(kRecordKeyboard);
  IO_UpdateFrame();
  EXPECT_EQ(IO_State().key_pressed[70], 1);
  ASSERT_TRUE(InputRecorder_SaveRecording("touched.bin"));

  IO_Init();
  // The first poll after start-up takes the pending state from the live
  // one: a frame first, then the key.
  IO_UpdateFrame();
  ASSERT_TRUE(InputRecorder_LoadPlayback("touched.bin"));
  InputRecorder_StartPlayback();
  // Key 71 is pressed live and not released during the test. While the recorded frame plays it
  // must not show, and once playback is over it must be down again.
  IO_OnKeyDown(71, false);
  IO_UpdateFrame();
  EXPECT_EQ(IO_State().key_pressed[70], 1);
  EXPECT_EQ(IO_State().key_pressed[71], 0);
  // The played keyboard replaces the live one rather than being merged with it: the recording has
  // key 71 up, so it reads as up although it is held.
  EXPECT_EQ(IO_State().key_down[71], 0);
  EXPECT_EQ(IO_State().current_key, 0);
  // The recording's end: the live keyboard is back the frame after.
  IO_UpdateFrame();
  EXPECT_FALSE(InputRecorder_IsPlaying());
  EXPECT_EQ(TakeStopEvents().size(), 1u);
  IO_UpdateFrame();
  EXPECT_EQ(IO_State().key_down[71], 1);
  EXPECT_EQ(IO_State().key_pressed[70], 0);
  // The pending key goes with the state.
  IO_Init();
  IO_Shutdown();
}

// ---- Raw frame log ---------------------------------------------------------

class RawFrameLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The open log is process-wide like the input state, so it is closed before and after each
    // test. Closing also has to come before the file is removed in TearDown.
    RawFrameLog_Close();
    IO_State() = InputState{};
  }
  void TearDown() override {
    RawFrameLog_Close();
    IO_State() = InputState{};
    EngineSettings_Reset();
    std::remove(path_.c_str());
  }
  // All tests of this fixture use the same path, so each one has to leave it closed and removed
  // for the next.
  std::string path_ = std::string(ENGINE_TEST_DATA_DIR) + "/raw_frames.log";
};

TEST_F(RawFrameLogTest, EachFieldLandsAtItsOffset) {
  // The layout is packed, with no padding for alignment: screen mouse x sits at 5130 right after
  // the ten wheel-down bytes from 5120. Values are stored low byte first, so 1920, hex 780,
  // becomes 80 07 00 00. Buttons are laid out by device, five each: device 1, button 2 is 4960 + 1
  // * 5 + 2.
  const struct {
    const char* field;
    std::function<void(InputState&)> set;
    size_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"last character", [](InputState& s) { s.last_char = 0x11223344; }, 0, {0x44, 0x33, 0x22, 0x11}},
      {"keyboard string [0]", [](InputState& s) { s.keyboard_string[0] = 0x1F600; }, 4, {0x00, 0xF6, 0x01, 0}},
      {"keyboard string [1023]", [](InputState& s) { s.keyboard_string[1023] = 0x41; }, 4 + 4092, {0x41, 0, 0, 0}},
      {"last key", [](InputState& s) { s.last_key = 37; }, 4104, {37, 0, 0, 0}},
      {"current key", [](InputState& s) { s.current_key = -2; }, 4108, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"key down [5]", [](InputState& s) { s.key_down[5] = 1; }, 4112 + 5, {1}},
      {"key released [255]", [](InputState& s) { s.key_released[255] = 1; }, 4368 + 255, {1}},
      {"key pressed [9]", [](InputState& s) { s.key_pressed[9] = 1; }, 4624 + 9, {1}},
      {"mouse last button [2]", [](InputState& s) { s.mouse_last_button[2] = 3; }, 4880 + 8, {3, 0, 0, 0}},
      {"mouse button [9]", [](InputState& s) { s.mouse_button[9] = 5; }, 4920 + 36, {5, 0, 0, 0}},
      {"mouse down [1][2]", [](InputState& s) { s.mouse_down[1][2] = 1; }, 4960 + 7, {1}},
      {"mouse released [9][4]", [](InputState& s) { s.mouse_released[9][4] = 1; }, 5010 + 49, {1}},
      {"mouse pressed [0][0]", [](InputState& s) { s.mouse_pressed[0][0] = 1; }, 5060, {1}},
      {"wheel up [3]", [](InputState& s) { s.wheel_up[3] = 1; }, 5113, {1}},
      {"wheel down [9]", [](InputState& s) { s.wheel_down[9] = 1; }, 5129, {1}},
      {"screen mouse x", [](InputState& s) { s.screen_mouse_x = 1920; }, 5130, {0x80, 0x07, 0, 0}},
      {"screen mouse y", [](InputState& s) { s.screen_mouse_y = 1080; }, 5134, {0x38, 0x04, 0, 0}},
      {"window mouse x", [](InputState& s) { s.window_mouse_x = 640; }, 5138, {0x80, 0x02, 0, 0}},
      {"window mouse y", [](InputState& s) { s.window_mouse_y = 479; }, 5142, {0xDF, 0x01, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    InputState s;
    c.set(s);
    // Filled with AA, not zero, so a byte the encoder skips is found. The whole frame is compared,
    // which also catches a field written to a second place.
    std::vector<uint8_t> frame(kRawFrameSize, 0xAA);
    RawFrameLog_Encode(s, frame.data());
    std::vector<uint8_t> want(kRawFrameSize, 0);
    std::copy(c.bytes.begin(), c.bytes.end(), want.begin() + static_cast<std::ptrdiff_t>(c.offset));
    ASSERT_EQ(frame, want);
    // And back: the field returns, the rest of a decoded state is clear.
    InputState back;
    RawFrameLog_Decode(frame.data(), back);
    std::vector<uint8_t> again(kRawFrameSize);
    // Encoding the decoded state again compares every logged field in one go, without listing
    // them.
    RawFrameLog_Encode(back, again.data());
    EXPECT_EQ(again, want);
  }
}

TEST_F(RawFrameLogTest, DecodingLeavesWhatTheLogDoesNotHold) {
  InputState s = RecordedFrame(2);
  s.key_map[65] = 66;
  s.lock_delta_x = 12;
  std::vector<uint8_t> frame(kRawFrameSize, 0);
  // As 7 is odd, a byte is zero only where i is a multiple of 256. The four bytes of the string's
  // last character are therefore not all zero in the log, and the terminator check at the end
  // means something.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  RawFrameLog_Decode(frame.data(), s);
  const InputState untouched = RecordedFrame(2);
  for (int32_t d = 0; d < kMouseDeviceCount; ++d) {
    EXPECT_EQ(s.mouse_x[d], untouched.mouse_x[d]);
    EXPECT_EQ(s.mouse_y[d], untouched.mouse_y[d]);
  }
  EXPECT_EQ(s.key_map[65], 66);
  EXPECT_EQ(s.lock_delta_x, 12);
  EXPECT_EQ(s.any_key_pressed, untouched.any_key_pressed);
  EXPECT_EQ(s.any_key_released, untouched.any_key_released);
  // The string keeps its terminator whatever the log held there.
  EXPECT_EQ(s.keyboard_string[kKeyStringMax], 0u);
}

TEST_F(RawFrameLogTest, RecordedFramesPlayBackInOrderAndThenNothing) {
  ASSERT_TRUE(RawFrameLog_Open(path_.c_str(), false));
  EXPECT_TRUE(RawFrameLog_IsRecording());
  for (int32_t f = 1; f <= 3; ++f) {
    IO_State() = RecordedFrame(f);
    // RecordedFrame leaves the window position alone, so it is set here. The raw log holds it,
    // while it has no mouse_x or mouse_y.
    IO_State().window_mouse_x = 10 * f;
    RawFrameLog_RecordFrame();
    // Flushed every frame: the file already holds it.
    EXPECT_EQ(std::filesystem::file_size(path_), f * kRawFrameSize);
  }
  RawFrameLog_Close();
  EXPECT_FALSE(RawFrameLog_IsRecording());

  ASSERT_TRUE(RawFrameLog_Open(path_.c_str(), true));
  EXPECT_TRUE(RawFrameLog_IsPlayingBack());
  for (int32_t f = 1; f <= 3; ++f) {
    IO_State() = PollLeftover();
    RawFrameLog_PlayFrame();
    ExpectKeyboard(IO_State(), RecordedFrame(f), "frame " + std::to_string(f), false);
    // Recorded frames have this flag at 1 and the leftover state has 0, so a 0 here shows that
    // playback did not derive or overwrite it.
    EXPECT_EQ(IO_State().any_key_down, PollLeftover().any_key_down);
    EXPECT_EQ(IO_State().window_mouse_x, 10 * f);
    EXPECT_EQ(IO_State().mouse_button[4], RecordedFrame(f).mouse_button[4]);
  }
  IO_State() = PollLeftover();
  RawFrameLog_PlayFrame();
  ExpectKeyboard(IO_State(), PollLeftover(), "past the end");
  // Running out of frames does not end the mode, unlike the recorder, which stops and posts an
  // event. Further calls just leave the input as it is.
  EXPECT_TRUE(RawFrameLog_IsPlayingBack());
}

TEST_F(RawFrameLogTest, APartFrameAtTheEndIsNotApplied) {
  std::vector<uint8_t> frame(kRawFrameSize);
  RawFrameLog_Encode(RecordedFrame(1), frame.data());
  // One whole frame and 100 bytes of a second. The first call must still apply the whole one, and
  // only the second call meets the shortage.
  frame.resize(kRawFrameSize + 100, 0x01);
  {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(frame.data(), 1, frame.size(), f);
    std::fclose(f);
  }
  ASSERT_TRUE(RawFrameLog_Open(path_.c_str(), true));
  RawFrameLog_PlayFrame();
  EXPECT_EQ(IO_State().last_key, RecordedFrame(1).last_key);
  IO_State() = PollLeftover();
  RawFrameLog_PlayFrame();
  ExpectKeyboard(IO_State(), PollLeftover(), "the part frame");
}

TEST_F(RawFrameLogTest, TheCommandLineChoosesTheMode) {
  const struct {
    const char* what;
    bool record;
    bool playback;
    bool file_exists;
    bool playing_back;
    bool recording;
    bool open;
  } cases[] = {
      {"-record", true, false, false, false, true, true},
      {"-playback", false, true, true, true, false, true},
      {"both: playback wins", true, true, true, true, false, true},
      {"-playback of a missing file keeps live input out", false, true, false, true, false, false},
      {"neither", false, false, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawFrameLog_Close();
    // Removes what the previous case left, because a "-record" case creates the file and the
    // missing-file case depends on its absence.
    std::remove(path_.c_str());
    // An empty file is enough, as only the opening is tested and no frame is read.
    if (c.file_exists) std::fclose(std::fopen(path_.c_str(), "wb"));
    EngineSettings& settings = Engine_Settings();
    settings.record_file = path_;
    settings.recording = c.record;
    settings.playback = c.playback;
    RawFrameLog_OpenFromCommandLine();
    EXPECT_EQ(RawFrameLog_IsPlayingBack(), c.playing_back);
    EXPECT_EQ(RawFrameLog_IsRecording(), c.recording);
    EXPECT_EQ(RawFrameLog_File() != nullptr, c.open);
    if (c.playback) {
      EXPECT_FALSE(settings.recording);
    }
  }
}

}  // namespace recording_test
