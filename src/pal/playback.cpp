/*
 * Holds the installed back end and implements the offline one, which renders on request. Open
 * gives the stream to the caller but remembers it as current, and Render calls its fill routine on
 * the calling thread while it is started and not lost. The OfflinePlayback must outlive its
 * streams, whose destructor reaches back into it.
 */
#include "pal/playback.h"

#include <atomic>
#include <cstring>

namespace pal {

namespace {

std::atomic<PlaybackBackend*> g_backend{nullptr};

}  // namespace

PlaybackBackend* Playback_Backend() { return g_backend.load(std::memory_order_acquire); }

void Playback_Install(PlaybackBackend* backend) { g_backend.store(backend, std::memory_order_release); }

class OfflineStream final : public PlaybackStream {
 public:
  OfflineStream(OfflinePlayback* owner, PlaybackFormat format, PlaybackFill fill, void* user)
      : owner_(owner), format_(format), fill_(fill), user_(user) {}
  ~OfflineStream() override {
    // A later Open may have made another stream current, and that one must stay in place.
    if (owner_->current_ == this) owner_->current_ = nullptr;
  }
  PlaybackFormat Format() const override { return format_; }
  void Start() override { started_ = true; }
  void Stop() override { started_ = false; }
  bool Lost() override { return lost_; }

  OfflinePlayback* owner_;
  PlaybackFormat format_;
  PlaybackFill fill_;
  void* user_;
  bool started_ = false;
  bool lost_ = false;
};

std::unique_ptr<PlaybackStream> OfflinePlayback::Open(PlaybackFill fill, void* user) {
  if (fail_open_ || fill == nullptr) return nullptr;
  ++opens_;
  auto stream = std::make_unique<OfflineStream>(this, format_, fill, user);
  current_ = stream.get();
  return stream;
}

bool OfflinePlayback::Render(int frames) {
  if (current_ == nullptr || !current_->started_ || current_->lost_ || frames <= 0) return false;
  // The stream's own format counts, since SetFormat affects later opens only. With 32-bit stereo,
  // 480 frames take 480 * 8 = 3840 bytes.
  const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(current_->format_.FrameBytes());
  const size_t at = output_.size();
  output_.resize(at + bytes);
  current_->fill_(current_->user_, output_.data() + at, frames);
  return true;
}

void OfflinePlayback::LoseDevice() {
  if (current_ != nullptr) current_->lost_ = true;
}

}  // namespace pal
