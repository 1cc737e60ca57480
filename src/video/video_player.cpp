#include "video/video_player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>

#include "audio/audio_facade.h"
#include "core/console.h"
#include "core/timing.h"
#include "ds/ds_native.h"
#include "pal/video_backend.h"
#include "services/async_event.h"
#include "video/video_audio.h"
#include "video/video_convert.h"
#include "video/video_functions.h"

namespace {

// How far the sound is decoded ahead of what plays.
constexpr int64_t kAudioAheadUs = 1000000;
// Video packets kept undecoded at most (the sound's read-ahead stops there).
constexpr int32_t kMaxPendingPackets = 512;
// Packets read in one turn of the decode thread at most.
constexpr int32_t kReadsPerTurn = 64;
// The longest the decode thread waits before it looks at the clock and
// the sound again (the sound's ring holds about 0.7 s).
constexpr std::chrono::milliseconds kTurnWait{10};
constexpr int64_t kDefaultFrameUs = 33333;
// A picture whose time lies this far past the presentation's end, or, when
// the end is unknown, this far ahead of the clock, is never waited for: the
// times of a damaged file can jump anywhere up to the end of the 64-bit
// range, and such a picture is dropped as one past the end of the video.
// Sound is dropped past the same bounds and more than kEndSlackUs before the
// start.
constexpr int64_t kEndSlackUs = 1000000;
constexpr int64_t kMaxPictureLeadUs = 60 * 1000000ll;
// The time of sound that carries none (the start of the 64-bit range, which
// no sound of the presentation has).
constexpr int64_t kUntimed = INT64_MIN;

void PostNotice(const char* type) { AsyncEvent_Post(DS_CreateMap(1, "type", 0.0, type), kVideoAsyncSubtype); }

// The media session: the source, its decode thread, the sound and the
// presentation clock.
class VideoSession {
 public:
  explicit VideoSession(std::unique_ptr<pal::VideoSource> source) : source_(std::move(source)) {}
  ~VideoSession() { Shutdown(); }
  VideoSession(const VideoSession&) = delete;
  VideoSession& operator=(const VideoSession&) = delete;

  void Begin() {
    thread_ = std::thread([this] { Run(); });
  }
  // Starts at the position, or from where it is.
  void Start(bool at_position, int64_t us) { Push({Command::kStart, at_position, us}); }
  void Pause() { Push({Command::kPause, false, 0}); }
  void Close() { Push({Command::kClose, false, 0}); }
  void Shutdown() {
    if (thread_.joinable()) {
      Push({Command::kQuit, false, 0});
      thread_.join();
    }
    audio_.Close();
  }
  // The presentation clock: the sound's position while the sound leads,
  // else the engine's microsecond clock.
  int64_t PositionUs() {
    std::lock_guard<std::mutex> hold(clock_lock_);
    if (audio_clock_) {
      int64_t us = 0;
      if (audio_.Position(&us)) return us;
      return clock_base_;
    }
    return EngineClockLocked();
  }
  VideoAudioOut& Audio() { return audio_; }

 private:
  struct Command {
    enum Kind { kStart, kPause, kClose, kQuit } kind;
    bool at_position;
    int64_t us;
  };

  void Push(const Command& command) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      commands_.push_back(command);
    }
    wake_.notify_one();
  }

  int64_t EngineClockLocked() const {
    return clock_running_ ? clock_base_ + (Timing_Microseconds() - clock_time_) : clock_base_;
  }
  void SetClock(int64_t position, bool running) {
    std::lock_guard<std::mutex> hold(clock_lock_);
    clock_base_ = position;
    clock_time_ = Timing_Microseconds();
    clock_running_ = running;
    audio_clock_ = source_->Info().has_audio;
  }
  void FreezeClock() {
    std::lock_guard<std::mutex> hold(clock_lock_);
    clock_base_ = EngineClockLocked();
    clock_running_ = false;
  }
  void RunClock() {
    std::lock_guard<std::mutex> hold(clock_lock_);
    clock_time_ = Timing_Microseconds();
    clock_running_ = true;
  }
  // The sound has run out: the engine's clock goes on from its position.
  void ClockToEngine() {
    std::lock_guard<std::mutex> hold(clock_lock_);
    if (!audio_clock_) return;
    int64_t us = clock_base_;
    audio_.Position(&us);
    audio_clock_ = false;
    clock_base_ = us;
    clock_time_ = Timing_Microseconds();
    clock_running_ = true;
  }

  // Waits for a command while idle; else takes one only if there is one.
  bool TakeCommand(Command* command, bool idle) {
    std::unique_lock<std::mutex> hold(lock_);
    if (idle) wake_.wait(hold, [this] { return !commands_.empty(); });
    if (commands_.empty()) return false;
    *command = commands_.front();
    commands_.pop_front();
    return true;
  }

  void Run();
  bool Handle(const Command& command);
  void Turn();
  void Fail() {
    failed_ = true;
    VideoPlayer_Invoke(kVideoEventError, kVideoStatusFailed, 0);
  }
  void Present(const pal::VideoPicture& picture);
  bool BeyondTheEnd(int64_t pts_us);
  bool OutsideThePresentation(int64_t pts_us) { return pts_us < -kEndSlackUs || BeyondTheEnd(pts_us); }

  std::unique_ptr<pal::VideoSource> source_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Command> commands_;
  VideoAudioOut audio_;

  std::mutex clock_lock_;
  int64_t clock_base_ = 0;
  int64_t clock_time_ = 0;
  bool clock_running_ = false;
  bool audio_clock_ = false;

  // The decode thread's own.
  bool running_ = false;
  bool started_ = false;
  bool failed_ = false;
  bool closed_ = false;
  bool ended_ = false;
  bool demux_end_ = false;
  bool need_data_ = true;
  bool have_picture_ = false;
  bool video_done_ = false;
  int64_t skip_until_ = -1;
  int64_t audio_skip_until_ = -1;
  int64_t last_pts_ = -1;
  int64_t frame_us_ = kDefaultFrameUs;
  pal::VideoPicture picture_;
  std::vector<float> pcm_;
};

struct VideoPlayer {
  std::unique_ptr<VideoSession> session;
  std::atomic<int32_t> state{kVideoCreated};
  int64_t duration = 0;
  std::atomic<bool> loop{false};
  double current_volume = -1.0;
  double requested_volume = 1.0;
  int32_t frame_height = 720;
  int32_t frame_width = 1280;
  int32_t source_stride = 2 * 1280;
  std::atomic<uint32_t> capabilities{0};
  std::unique_ptr<VideoFrameGrabber> grabber;
  std::atomic<int32_t> event_status{0};
};

std::unique_ptr<VideoPlayer> g_owner;
std::atomic<VideoPlayer*> g_player{nullptr};

std::mutex& FrameLock() {
  static std::mutex lock;
  return lock;
}

void VideoSession::Run() {
  const pal::VideoMediaInfo& info = source_->Info();
  VideoPlayer_Invoke(kVideoEventCapabilities, 0, info.can_seek ? kVideoCanSeek : 0);
  VideoPlayer_Invoke(kVideoEventTopologyStatus, 0, 0);
  for (;;) {
    Command command{};
    const bool idle = !running_ || failed_ || ended_ || closed_;
    if (TakeCommand(&command, idle)) {
      if (!Handle(command)) return;
      continue;
    }
    if (!idle) Turn();
  }
}

// False for the quit command.
bool VideoSession::Handle(const Command& command) {
  switch (command.kind) {
    case Command::kQuit:
      return false;
    case Command::kClose:
      running_ = false;
      audio_.Flush();
      closed_ = true;
      VideoPlayer_Invoke(kVideoEventClosed, 0, 0);
      return true;
    case Command::kPause:
      if (closed_ || failed_) return true;
      running_ = false;
      FreezeClock();
      audio_.Pause();
      VideoPlayer_Invoke(kVideoEventPaused, 0, 0);
      return true;
    case Command::kStart:
      break;
  }
  if (closed_ || failed_) return true;
  if (command.at_position) {
    if (!source_->Seek(command.us)) {
      DebugOutputConsole.Output("Error seeking video 0x%x\n", static_cast<unsigned>(kVideoStatusFailed));
      // A loop that cannot go back to the start ends the video.
      if (ended_) Fail();
      return true;
    }
    audio_.Flush();
    audio_.Resume();  // a seek from the paused state plays
    have_picture_ = false;
    demux_end_ = false;
    video_done_ = false;
    ended_ = false;
    need_data_ = true;
    skip_until_ = command.us;
    audio_skip_until_ = command.us;
    last_pts_ = -1;
    SetClock(command.us, true);
  } else if (!running_) {
    if (!started_) {
      SetClock(0, true);
    } else {
      RunClock();
    }
    audio_.Resume();
  }
  running_ = true;
  started_ = true;
  VideoPlayer_Invoke(kVideoEventStarted, 0, 0);
  return true;
}

void VideoSession::Turn() {
  const pal::VideoMediaInfo& info = source_->Info();
  audio_.Pump();
  for (int32_t reads = 0; !demux_end_ && reads < kReadsPerTurn && source_->PendingPackets() < kMaxPendingPackets &&
                          (need_data_ || (info.has_audio && audio_.BufferedUs() < kAudioAheadUs));
       ++reads) {
    pcm_.clear();
    int64_t pts = kUntimed;
    switch (source_->ReadPacket(&pcm_, &pts)) {
      case pal::VideoRead::kAudio: {
        // Samples without a time go on from where the sound is: the first
        // after a seek start at its position (they were once taken as
        // time 0 and dropped as lying before it, all of them).
        if (pts == kUntimed) pts = audio_skip_until_ >= 0 ? audio_skip_until_ : PositionUs();
        // Sound timed far outside the presentation is dropped as the
        // pictures are: the first samples after the start or a seek set the
        // clock's base, and such a time would take the clock out of the
        // video (or hold it there for hours).
        if (OutsideThePresentation(pts)) break;
        size_t frames = pcm_.size() / 2;
        size_t first = 0;
        if (audio_skip_until_ >= 0 && pts < audio_skip_until_ && info.audio_rate > 0) {
          // The frames before the seek's position, counted without
          // overflowing: the gap is exact as an unsigned number (pts lies
          // below it), and a gap whose frames would not fit 64 bits drops
          // the packet whole.
          const uint64_t gap = static_cast<uint64_t>(audio_skip_until_) - static_cast<uint64_t>(pts);
          const auto rate = static_cast<uint64_t>(info.audio_rate);
          const uint64_t drop = gap > UINT64_MAX / rate ? UINT64_MAX : gap * rate / 1000000;
          if (drop >= frames) break;
          first = drop;
          pts = audio_skip_until_;
        }
        audio_skip_until_ = -1;
        if (frames > first) audio_.Push(pcm_.data() + first * 2, frames - first, pts, info.audio_rate);
        break;
      }
      case pal::VideoRead::kVideo:
        need_data_ = false;
        break;
      case pal::VideoRead::kEnd:
        demux_end_ = true;
        break;
      case pal::VideoRead::kError:
        Fail();
        return;
    }
  }
  const bool sounding = audio_.Pump();
  // Without sound to come the engine's clock takes over.
  if (!sounding && (demux_end_ || source_->PendingPackets() >= kMaxPendingPackets)) ClockToEngine();

  if (!have_picture_ && !video_done_) {
    switch (source_->NextPicture(&picture_)) {
      case pal::VideoDecode::kPicture:
        // Before the seek's target (skip_until_ >= 0 and frame_us_ > 0: no
        // overflow).
        if (skip_until_ >= 0 && picture_.pts_us < skip_until_ - frame_us_ / 2) return;
        if (BeyondTheEnd(picture_.pts_us)) return;  // dropped: the video ends without it
        have_picture_ = true;
        break;
      case pal::VideoDecode::kNeedData:
        need_data_ = true;
        return;
      case pal::VideoDecode::kEnd:
        video_done_ = true;
        break;
      case pal::VideoDecode::kError:
        Fail();
        return;
    }
  }
  std::chrono::microseconds wait = kTurnWait;
  if (have_picture_) {
    const int64_t now = PositionUs();
    if (now >= picture_.pts_us) {
      Present(picture_);
      if (last_pts_ >= 0 && picture_.pts_us > last_pts_) frame_us_ = picture_.pts_us - last_pts_;
      last_pts_ = picture_.pts_us;
      have_picture_ = false;
      skip_until_ = -1;
      return;
    }
    wait = std::min<std::chrono::microseconds>(wait, std::chrono::microseconds(picture_.pts_us - now));
  } else if (video_done_) {
    // The end of the presentation: the last picture has had its time and
    // the sound has played out.
    if (!sounding && PositionUs() >= std::max<int64_t>(last_pts_, 0) + frame_us_) {
      ended_ = true;
      VideoPlayer_Invoke(kVideoEventEnded, 0, 0);
      return;
    }
  }
  std::unique_lock<std::mutex> hold(lock_);
  if (commands_.empty()) wake_.wait_for(hold, wait, [this] { return !commands_.empty(); });
}

// Whether a picture falls due past the presentation's end (its duration,
// with a second's slack) or, the duration unknown, more than
// kMaxPictureLeadUs after the clock.
bool VideoSession::BeyondTheEnd(int64_t pts_us) {
  const int64_t duration_100ns = source_->Info().duration_100ns;
  if (duration_100ns > 0) return pts_us > duration_100ns / 10 + kEndSlackUs;
  const int64_t now = PositionUs();
  int64_t limit = 0;
  if (__builtin_add_overflow(now, kMaxPictureLeadUs, &limit)) return false;
  return pts_us > limit;
}

void VideoSession::Present(const pal::VideoPicture& picture) {
  std::lock_guard<std::mutex> hold(FrameLock());
  VideoPlayer* p = g_player.load();
  if (p == nullptr || p->grabber == nullptr) return;
  if (picture.width != p->frame_width || picture.height != p->frame_height) return;
  const int32_t size = p->frame_height * p->frame_width * 4;
  VideoFrameGrabber& g = *p->grabber;
  if (size != g.frame_size) {
    g.frame.assign(static_cast<size_t>(size), 0);
    g.frame_size = size;
  }
  Video_ConvertPicture(picture, g.frame.data());
}

// Builds the session over the opened source and starts it: 0 or a failure
// status.
int32_t Load(VideoPlayer* p, const std::string& path) {
  if (p->grabber == nullptr) {
    std::lock_guard<std::mutex> hold(FrameLock());
    p->grabber = std::make_unique<VideoFrameGrabber>();
  }
  const int32_t rate = Audio_NoAudio() ? 0 : VideoAudioOut::DeviceRate();
  std::string error;
  std::unique_ptr<pal::VideoSource> source = pal::Video_Backend().Open(path, rate, &error);
  if (source == nullptr) return kVideoStatusFailed;
  const pal::VideoMediaInfo& info = source->Info();
  p->duration = info.duration_100ns;
  {
    std::lock_guard<std::mutex> hold(FrameLock());
    p->frame_width = info.width;
    p->frame_height = info.height;
  }
  p->source_stride = Video_SourceStride(info.width, info.h264);
  p->session = std::make_unique<VideoSession>(std::move(source));
  if (p->event_status.load() < 0) return p->event_status.load();
  p->state.exchange(kVideoStarting);
  p->session->Begin();
  p->session->Start(false, 0);
  return 0;
}

// Ends the session and forgets the player.
void DestroyPlayer() {
  if (g_owner == nullptr) return;
  if (g_owner->session != nullptr) g_owner->session->Shutdown();
  g_owner->session.reset();
  std::lock_guard<std::mutex> hold(FrameLock());
  g_player.store(nullptr);
  g_owner.reset();
}

}  // namespace

std::mutex& Video_FrameLock() { return FrameLock(); }

void VideoPlayer_Open(const std::string& path) {
  VideoPlayer* p = g_owner.get();
  if (p != nullptr && p->state.load() != kVideoShutDown) {
    DebugOutputConsole.Output("Please close video player before attempting to play a new one\n");
    return;
  }
  if (p == nullptr) {
    g_owner = std::make_unique<VideoPlayer>();
    p = g_owner.get();
    g_player.store(p);
  }
  p->current_volume = -1.0;
  p->requested_volume = 1.0;
  p->event_status.store(0);
  if (Load(p, path) != 0) {
    DebugOutputConsole.Output("Video player being freed\n");
    DestroyPlayer();
  }
}

void VideoPlayer_Invoke(int32_t type, int32_t status, uint32_t value) {
  VideoPlayer* p = g_player.load();
  if (p == nullptr) return;
  p->event_status.store(status);
  if (status < 0) {
    // A failed event closes the player: an open in progress fails with the
    // status, and a playing video ends with "video_end".
    int32_t s = p->state.load();
    while (s <= kVideoPaused && !p->state.compare_exchange_weak(s, kVideoCloseRequested)) {
    }
    return;
  }
  switch (type) {
    case kVideoEventStarted:
      p->state.exchange(kVideoPlaying);
      PostNotice("video_start");
      break;
    case kVideoEventPaused:
      p->state.exchange(kVideoPaused);
      break;
    case kVideoEventStopped:
      p->state.exchange(kVideoStopped);
      break;
    case kVideoEventClosed:
      p->state.exchange(kVideoClosed);
      break;
    case kVideoEventCapabilities:
      p->capabilities.store(value);
      break;
    case kVideoEventEnded:
      if (p->loop.load() && p->session != nullptr) {
        p->session->Start(true, 0);
      } else {
        p->state.exchange(kVideoCloseRequested);
      }
      break;
    case kVideoEventSinkInvalidated:
      p->state.exchange(kVideoCloseRequested);
      break;
    default:
      break;
  }
}

void VideoPlayer_Update() {
  VideoPlayer* p = g_owner.get();
  if (p == nullptr) return;
  if (p->requested_volume != p->current_volume) Video_SetVolume(p->requested_volume);
  if (p->state.load() == kVideoCloseRequested && p->session != nullptr) {
    p->state.exchange(kVideoClosing);
    p->session->Close();
  }
  if (p->state.load() == kVideoClosed) {
    p->state.exchange(kVideoShutDown);
    if (p->session != nullptr) p->session->Shutdown();
    p->session.reset();
    {
      std::lock_guard<std::mutex> hold(FrameLock());
      p->grabber.reset();
    }
    PostNotice("video_end");
  }
}

void Video_SetVolume(double volume) {
  VideoPlayer* p = g_owner.get();
  if (p == nullptr || volume == p->current_volume) return;
  p->requested_volume = volume;
  if (p->session == nullptr) return;
  // No sound yet: the next frame's step tries again.
  if (!p->session->Audio().Exists()) return;
  p->current_volume = volume;
  p->session->Audio().SetGain(static_cast<float>(volume));
}

void VideoPlayer_Shutdown() {
  DestroyPlayer();
  Video_ForgetDrawState();
}

bool VideoPlayer_Exists() { return g_owner != nullptr; }
bool VideoPlayer_HasSession() { return g_owner != nullptr && g_owner->session != nullptr; }
int32_t VideoPlayer_State() { return g_owner != nullptr ? g_owner->state.load() : -1; }

void VideoPlayer_Close() {
  if (!VideoPlayer_HasSession()) return;
  const int32_t s = g_owner->state.load();
  if (s == kVideoPlaying || s == kVideoPaused) g_owner->state.exchange(kVideoCloseRequested);
}

void VideoPlayer_Pause() {
  if (VideoPlayer_HasSession()) g_owner->session->Pause();
}

void VideoPlayer_Resume() {
  if (VideoPlayer_HasSession()) g_owner->session->Start(false, 0);
}

void VideoPlayer_SeekTo(double ms) {
  if (!VideoPlayer_HasSession()) return;
  if ((g_owner->capabilities.load() & kVideoCanSeek) == 0) {
    DebugOutputConsole.Output("Error seeking video (No capability)\n");
    return;
  }
  // In 100-ns units as an unsigned number: a negative or not-a-number
  // position is the start, a huge one the largest position.
  const double units = ms * 10000.0;
  uint64_t position = 0;
  if (units >= 9.2e18) {
    position = static_cast<uint64_t>(9.2e18);
  } else if (units > 0.0) {
    position = static_cast<uint64_t>(units);
  }
  g_owner->session->Start(true, static_cast<int64_t>(position / 10));
}

void VideoPlayer_EnableLoop(bool loop) {
  if (g_owner != nullptr) g_owner->loop.store(loop);
}

bool VideoPlayer_IsLooping() { return g_owner != nullptr && g_owner->loop.load(); }

double VideoPlayer_DurationMs() { return g_owner != nullptr ? static_cast<double>(g_owner->duration / 10000) : 0.0; }

double VideoPlayer_PositionMs() {
  if (!VideoPlayer_HasSession()) return 0.0;
  return static_cast<double>(g_owner->session->PositionUs() / 1000);
}

int32_t VideoPlayer_Status() {
  switch (VideoPlayer_State()) {
    case kVideoStarting:
      return 1;
    case kVideoPlaying:
      return 2;
    case kVideoPaused:
      return 3;
    default:
      return 0;
  }
}

double VideoPlayer_Volume() {
  if (!VideoPlayer_HasSession() || !g_owner->session->Audio().Exists()) return 1.0;
  return g_owner->session->Audio().Gain();
}

int32_t VideoPlayer_FrameWidth() { return g_owner != nullptr ? g_owner->frame_width : 0; }
int32_t VideoPlayer_FrameHeight() { return g_owner != nullptr ? g_owner->frame_height : 0; }
int32_t VideoPlayer_SourceStride() { return g_owner != nullptr ? g_owner->source_stride : 0; }

VideoFrameGrabber* VideoPlayer_GrabberLocked() {
  VideoPlayer* p = g_player.load();
  return p != nullptr ? p->grabber.get() : nullptr;
}
