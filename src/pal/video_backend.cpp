/*
 * Holds the process-wide choice of video back end and supplies a scripted one whose sources
 * compute pictures and sound instead of decoding them. A scripted source moves a counter through
 * its pictures: a read hands out the due picture's sound first, the next read queues the picture
 * itself, and NextPicture later paints the oldest queued one into plane buffers that the source
 * reuses. Seeking moves the counter and empties the queue. The installed pointer is atomic, but a
 * source's own state has no lock.
 */
#include "pal/video_backend.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>

namespace pal {

bool Video_FrameSizeAccepted(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return false;
  // Bounding each side first keeps the product below from overflowing: at most 2^28 * 2^28 * 4 =
  // 2^58, which fits in 64 bits.
  if (width > kVideoMaxFrameBytes || height > kVideoMaxFrameBytes) return false;
  return width * height * 4 <= kVideoMaxFrameBytes;
}

namespace {

std::atomic<VideoBackend*> g_installed{nullptr};

VideoBackend& FfmpegBackend() {
  static const std::unique_ptr<VideoBackend> backend = Video_CreateFfmpegBackend();
  return *backend;
}

// ------------------------------------------------------------ the scripted one

class ScriptedSource final : public VideoSource {
 public:
  ScriptedSource(const ScriptedVideo& video, int32_t audio_rate) : video_(video) {
    info_.width = video.width;
    info_.height = video.height;
    info_.h264 = video.h264;
    info_.has_audio = video.audio && audio_rate > 0;
    info_.audio_rate = info_.has_audio ? audio_rate : 0;
    info_.duration_100ns =
        video.duration_known ? static_cast<int64_t>(video.frames) * 10000000 / std::max(1, video.fps) : 0;
    info_.can_seek = video.can_seek;
    const size_t luma = static_cast<size_t>(video.width) * static_cast<size_t>(video.height);
    // Chroma sides round up so an odd edge still has a sample: a width of 5 gives 3.
    const int32_t cw = (video.width + 1) / 2;
    const int32_t ch = (video.height + 1) / 2;
    y_.resize(luma);
    u_.resize(static_cast<size_t>(cw) * static_cast<size_t>(ch));
    v_.resize(u_.size());
  }

  const VideoMediaInfo& Info() const override { return info_; }

  VideoRead ReadPacket(std::vector<float>* audio, int64_t* audio_pts_us) override {
    if (next_ >= video_.frames) return VideoRead::kEnd;
    // The counter does not advance here, so further reads fail too until a Seek moves it. The
    // failing picture's sound is not handed out either.
    if (next_ == video_.fail_at_frame) {
      error_ = "scripted failure";
      return VideoRead::kError;
    }
    if (info_.has_audio && audio_for_ != next_) {
      audio_for_ = next_;
      // Both bounds come from the same formula, so packets join without gap or overlap even when
      // the rate does not divide evenly: at 44100 Hz and 24 fps, picture 0 covers samples 0 to
      // 1836 and picture 1 covers 1837 to 3674.
      const int64_t first = static_cast<int64_t>(next_) * info_.audio_rate / video_.fps;
      const int64_t last = static_cast<int64_t>(next_ + 1) * info_.audio_rate / video_.fps;
      if (!video_.audio_untimed) *audio_pts_us = first * 1000000 / info_.audio_rate;
      // This runs after the untimed check, so a scripted jump sets a time even on untimed sound.
      if (video_.audio_jump_at_frame >= 0 && next_ >= video_.audio_jump_at_frame) *audio_pts_us = video_.audio_jump_to_us;
      for (int64_t i = first; i < last; ++i) {
        const double t = static_cast<double>(i) / info_.audio_rate;
        const auto s = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * video_.tone_hz * t));
        audio->push_back(s);
        audio->push_back(s);
      }
      return VideoRead::kAudio;
    }
    ++next_;
    ++pending_;
    return VideoRead::kVideo;
  }

  VideoDecode NextPicture(VideoPicture* out) override {
    if (pending_ == 0) return next_ >= video_.frames ? VideoDecode::kEnd : VideoDecode::kNeedData;
    // The oldest queued picture: with 5 read and 2 pending, this is picture 3.
    const int32_t index = next_ - pending_;
    --pending_;
    // The colour steps with the picture: Y 16..235, U and V about the middle.
    std::fill(y_.begin(), y_.end(), static_cast<uint8_t>(16 + (index * 7) % 220));
    std::fill(u_.begin(), u_.end(), static_cast<uint8_t>(128 + (index % 5) * 10));
    std::fill(v_.begin(), v_.end(), static_cast<uint8_t>(128 - (index % 3) * 10));
    out->pts_us = static_cast<int64_t>(index) * 1000000 / video_.fps;
    if (video_.jump_at_frame >= 0 && index >= video_.jump_at_frame) {
      const int64_t step = static_cast<int64_t>(index - video_.jump_at_frame) * 1000000 / video_.fps;
      if (__builtin_add_overflow(video_.jump_to_us, step, &out->pts_us)) out->pts_us = INT64_MAX;
    }
    out->width = video_.width;
    out->height = video_.height;
    out->rgba = false;
    out->plane[0] = y_.data();
    out->plane[1] = u_.data();
    out->plane[2] = v_.data();
    out->stride[0] = video_.width;
    out->stride[1] = (video_.width + 1) / 2;
    out->stride[2] = (video_.width + 1) / 2;
    return VideoDecode::kPicture;
  }

  int32_t PendingPackets() const override { return pending_; }

  bool Seek(int64_t us) override {
    if (!video_.can_seek) return false;
    // In floating point: a far position times the rate passes the 64-bit range.
    const double at = static_cast<double>(us) * static_cast<double>(video_.fps) / 1000000.0;
    // The clamp comes before the cast, since converting an out-of-range double to an integer is
    // undefined. A seek at or past the end lands on the picture count, so the next read gives
    // kEnd.
    const int64_t frame = at <= 0.0 ? 0 : (at >= static_cast<double>(video_.frames) ? video_.frames : static_cast<int64_t>(at));
    next_ = static_cast<int32_t>(frame);
    pending_ = 0;
    // Forgetting the last sound lets the landing picture's sound be handed out again, even if it
    // already was.
    audio_for_ = -1;
    return true;
  }

  std::string LastError() const override { return error_; }

 private:
  ScriptedVideo video_;
  VideoMediaInfo info_;
  int32_t next_ = 0;        // pictures read from the "container"
  int32_t pending_ = 0;     // read and not yet decoded
  int32_t audio_for_ = -1;  // the picture whose audio was handed out
  std::vector<uint8_t> y_, u_, v_;
  std::string error_;
};

}  // namespace

VideoBackend& Video_Backend() {
  VideoBackend* installed = g_installed.load();
  return installed != nullptr ? *installed : FfmpegBackend();
}

// Returns the back end installed before, or null if there was none, so a caller can put it back
// later.
VideoBackend* Video_InstallBackend(VideoBackend* backend) { return g_installed.exchange(backend); }

void ScriptedVideoBackend::Add(const std::string& path, const ScriptedVideo& video) {
  media_.emplace_back(path, video);
}

std::unique_ptr<VideoSource> ScriptedVideoBackend::Open(const std::string& path, int32_t audio_rate,
                                                        std::string* error) {
  ++opens_;
  // The first match decides, so adding a path twice leaves the earlier medium in use.
  for (const auto& [name, video] : media_) {
    if (name != path) continue;
    if (video.fail_open) {
      *error = "scripted open failure";
      return nullptr;
    }
    // A source divides by fps for its times and sample ranges, so zero must be refused here.
    if (!Video_FrameSizeAccepted(video.width, video.height) || video.fps <= 0) {
      *error = "frame size refused";
      return nullptr;
    }
    return std::make_unique<ScriptedSource>(video, audio_rate);
  }
  *error = "no such medium";
  return nullptr;
}

}  // namespace pal
