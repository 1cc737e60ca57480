// The video player's test world: the audio front end on the offline sound
// output (pumped by hand), a graphics device (the recording one, or GL on
// an off-screen context), a fake engine clock, the scripted media back end
// and the async notices collected as they are posted.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_world.h"
#include "core/console.h"
#include "core/timing.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "gfx/graphics.h"
#include "gfx/render_front.h"
#include "gfx/surfaces.h"
#include "io/buffer_table.h"
#include "pal/clock.h"
#include "pal/console_output.h"
#include "pal/gpu_device.h"
#include "pal/gpu_recording.h"
#include "pal/video_backend.h"
#include "services/async_event.h"
#include "support/console_collect.h"
#include "support/test_needs.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "video/video_convert.h"
#include "video/video_functions.h"
#include "video/video_player.h"

namespace video_test {

// A graphics device for the world: the recording one.
class RecordingDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_output_ = pal::InstallConsoleOutput(&out_);
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateRecording(); });
    GR_D3D_Init(0, 64, 48);
    // A fatal failure in SetUp keeps the test body from running without a device.
    ASSERT_TRUE(Graphics::HasDevice());
  }
  void TearDown() override {
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
    // The console output goes back last, so anything printed during the reset still reaches out_,
    // which is a member and must not stay installed after the fixture is gone.
    pal::InstallConsoleOutput(previous_output_);
  }

 private:
  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_output_ = nullptr;
};

// The OpenGL device on an off-screen context (Mesa's llvmpipe).
class GlDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_output_ = pal::InstallConsoleOutput(&out_);
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
    GR_D3D_Init(0, 64, 48);
    // Unlike the recording fixture, a missing OpenGL device is no failure here: the flag stays
    // false and each test decides what to do about it.
    has_gl_ = Graphics::HasDevice() && Graphics::GpuDevice()->Kind() == pal::GpuDeviceKind::kOpenGl;
  }
  void TearDown() override {
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
    pal::InstallConsoleOutput(previous_output_);
  }
  bool has_gl_ = false;

 private:
  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_output_ = nullptr;
};

// The fixture's base classes supply sound and the graphics device that the parameter selects; this
// layer adds the clock, the media back end and the notices. Tests drive it by hand: a built-in is
// called through Real, Open or Draw, then Step or Until lets the player advance and gathers what
// it posted.
template <class Device>
class VideoWorldOf : public AudioWorldOf<Device> {
 protected:
  void SetUp() override {
    AudioWorldOf<Device>::SetUp();
    Surfaces_Reset();
    Buffer_ResetTable();
    Timing_Shutdown();
    // The clock and the back end are installed by address and belong to this fixture, so the
    // previous ones are kept for TearDown to put back.
    previous_clock_ = pal::InstallClock(&engine_clock_);
    previous_backend_ = pal::Video_InstallBackend(&scripted_);
    // Notices still queued from before would otherwise be counted by this test's first Step.
    DropNotices();
    ConsoleCollected().clear();
    Console_SetOutputCallback(CollectConsoleLine);
  }
  void TearDown() override {
    // The player is shut down first, while the scripted back end and the fake clock it runs on are
    // still installed.
    VideoPlayer_Shutdown();
    // Forgets the surface and buffer numbers of the last drawn video, since both tables are reset
    // below.
    Video_DrawState() = VideoDrawState{};
    Console_SetOutputCallback(nullptr);
    pal::Video_InstallBackend(previous_backend_);
    pal::InstallClock(previous_clock_);
    Timing_Shutdown();
    DropNotices();
    Surfaces_Reset();
    Buffer_ResetTable();
    AudioWorldOf<Device>::TearDown();
  }

  // Each queued event refers to a ds_map by index and serial. Taking the events off the queue
  // without destroying those maps would leave the maps in the table.
  static void DropNotices() {
    for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) DS_MapDestroyIfSerial(d.map_index, d.map_serial);
  }

  // The draw phase's step, then the notices it and the session posted.
  void Step() {
    VideoPlayer_Update();
    for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) {
      if (d.subtype == kVideoAsyncSubtype) {
        // The lock covers the lookup and the reading of the entry, and is released at the end of
        // this block, before the map is destroyed below.
        DsLockGuard guard;
        if (CDsMap* m = DS_GetMap(d.map_index)) {
          RValue key;
          RValue_SetUndefined(&key);
          RValue_SetString(&key, "type");
          if (CDsMapEntry* e = m->Find(&key)) notices_.push_back(RValue_GetStringOrEmpty(&e->value));
          RValue_Free(&key);
        }
      }
      // Events of other subtypes are not recorded, but their maps are destroyed as well.
      DS_MapDestroyIfSerial(d.map_index, d.map_serial);
    }
  }
  // Steps until the condition holds (true), the engine clock moved by
  // `engine_us` and `audio_frames` of sound mixed between steps; false after
  // about ten seconds.
  bool Until(const std::function<bool()>& done, int64_t engine_us = 0, int audio_frames = 0) {
    // 5000 rounds of at least 2 ms make the ten seconds. The condition is tested after the step
    // and before the clock moves, so a condition that holds at once leaves the engine clock where
    // it was. The sleep is real time and does not move the fake clock.
    for (int i = 0; i < 5000; ++i) {
      Step();
      if (done()) return true;
      if (engine_us > 0) engine_clock_.Advance(engine_us);
      if (audio_frames > 0) this->Pump(audio_frames);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Counts over the whole test, since notices_ is not cleared between videos. To wait for a
  // further notice, a test adds one to the count it took before.
  int Count(const std::string& type) const {
    int n = 0;
    for (const std::string& t : notices_) n += t == type ? 1 : 0;
    return n;
  }
  std::function<bool()> Noticed(const std::string& type, int times = 1) {
    // The type is captured by value because the returned function outlives the argument. `times`
    // is a total since the start of the test, not a number of new notices.
    return [this, type, times] { return Count(type) >= times; };
  }

  // The built-ins, called as the interpreter calls them.
  using Handler = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);
  static double Real(Handler handler, std::vector<double> numbers = {}) {
    std::vector<RValue> args(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) RValue_SetReal(&args[i], numbers[i]);
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    // The number is read without a look at the result's kind, so it has a meaning only for
    // built-ins that return a number.
    const double value = result.val;
    RValue_Free(&result);
    return value;
  }
  // Real passes only numbers, so the path needs this helper. The result is dropped; whether the
  // open worked shows in VideoPlayer_Exists, the console lines or the notices.
  static void Open(const std::string& path) {
    RValue arg;
    RValue_SetUndefined(&arg);
    RValue_SetString(&arg, path.c_str());
    RValue result;
    RValue_SetUndefined(&result);
    F_VideoOpen(&result, nullptr, nullptr, 1, &arg);
    RValue_Free(&arg);
    RValue_Free(&result);
  }
  // video_draw's three numbers.
  static std::vector<double> Draw() {
    RValue result;
    RValue_SetUndefined(&result);
    F_VideoDraw(&result, nullptr, nullptr, 0, nullptr);
    std::vector<double> out;
    // A result that is no array gives an empty vector, which is why tests check for size 3 before
    // they index it. The values are copied out before the result is freed.
    if (RValue_GetKind(&result) == VALUE_ARRAY && result.pRefArray != nullptr) {
      for (int32_t i = 0; i < Array_Length(result.pRefArray); ++i)
        out.push_back(Array_ElementAt(result.pRefArray, i)->val);
    }
    RValue_Free(&result);
    return out;
  }
  static double Status() { return Real(F_VideoGetStatus); }

  pal::FakeClock engine_clock_;
  pal::ScriptedVideoBackend scripted_;
  std::vector<std::string> notices_;

 private:
  pal::Clock* previous_clock_ = nullptr;
  pal::VideoBackend* previous_backend_ = nullptr;
};

using VideoWorld = VideoWorldOf<RecordingDevice>;

// A folder of its own for the clips a test makes, removed afterwards.
class ClipFolder {
 public:
  ClipFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "video_clips_XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the string's own writable
    // buffer. When it fails, path_ stays empty.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ClipFolder() {
    std::error_code ec;
    // The error_code overload reports a failure without throwing, as an exception leaving a
    // destructor would end the program. An empty path_ means no folder was made.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other object still uses it.
  ClipFolder(const ClipFolder&) = delete;
  ClipFolder& operator=(const ClipFolder&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline bool HaveTool(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs ffmpeg quietly with the arguments; true when it made the file.
inline bool Ffmpeg(const std::string& arguments, const std::string& out) {
  // The arguments are pasted in unquoted so that the shell splits them into options. The output
  // path is in single quotes and must contain none itself.
  const std::string command = "ffmpeg -nostdin -loglevel error -y " + arguments + " '" + out + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(out);
}

// Returns what the command writes to standard output. Bytes are appended by count, so zeros
// survive and raw pictures can be read this way. The exit status is dropped and a failed start
// gives an empty string, so callers have to check the size.
inline std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

}  // namespace video_test
