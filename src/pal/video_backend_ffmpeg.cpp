// The video back end over libavformat, libavcodec, libswresample and
// libswscale (opened at the first open, pal/ffmpeg_library.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>

#include "pal/ffmpeg_library.h"
#include "pal/video_backend.h"

namespace pal {

namespace {

// The protocols a name may reach: files and plain or secure HTTP. The
// others (pipes, concatenations, sub-ranges of other files, ...) stay shut.
constexpr const char* kProtocols = "file,http,https,tcp,tls";
// Undecodable video packets in a row after which the stream counts as
// broken.
constexpr int32_t kMaxBadPackets = 64;

// The time base of every time this source hands out or takes in; av_rescale_q converts between it
// and a stream's own time base.
constexpr AVRational kMicroseconds{1, 1000000};
// A decoded audio frame whose samples last longer than this is skipped as a
// bad packet: a damaged or hostile rate or sample count (a rate of one sample
// a second, say) would resample into a block of gigabytes.
constexpr int64_t kMaxAudioFrameSeconds = 10;

// The array starts zeroed, so the text is terminated whatever av_strerror writes for a code it
// doesn't know.
std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  Avutil().av_strerror(code, text, sizeof(text));
  return text;
}

// Both formats have the same three-plane memory layout and differ in sample range, so either can
// be handed out without conversion.
bool PlanarFourTwoZero(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

// One open media file as a pull-style source. ReadPacket demuxes one packet of interest at a time:
// video packets are queued in pending_, audio packets are decoded and resampled at once.
// NextPicture feeds the queue to the video decoder and answers kNeedData when it runs dry, which
// asks the caller for another ReadPacket. Open must have succeeded before any of these is called,
// as they use the pointers it fills without checking them.
class FfmpegSource final : public VideoSource {
 public:
  explicit FfmpegSource(int32_t threads) : threads_(threads) {}
  // Also runs for a source whose Open failed halfway, so each pointer is tested before its
  // release.
  ~FfmpegSource() override {
    for (AVPacket* p : pending_) Avcodec().av_packet_free(&p);
    if (packet_ != nullptr) Avcodec().av_packet_free(&packet_);
    if (frame_ != nullptr) Avutil().av_frame_free(&frame_);
    if (audio_frame_ != nullptr) Avutil().av_frame_free(&audio_frame_);
    if (video_ != nullptr) Avcodec().avcodec_free_context(&video_);
    if (audio_ != nullptr) Avcodec().avcodec_free_context(&audio_);
    if (swr_ != nullptr) Swresample().swr_free(&swr_);
    if (sws_ != nullptr) Swscale().sws_freeContext(sws_);
    if (format_ != nullptr) Avformat().avformat_close_input(&format_);
  }
  // The raw pointers below are owned, so a copy would release them twice.
  FfmpegSource(const FfmpegSource&) = delete;
  FfmpegSource& operator=(const FfmpegSource&) = delete;

  bool Open(const std::string& path, int32_t audio_rate, std::string* error);

  const VideoMediaInfo& Info() const override { return info_; }
  VideoRead ReadPacket(std::vector<float>* audio, int64_t* audio_pts_us) override;
  VideoDecode NextPicture(VideoPicture* out) override;
  int32_t PendingPackets() const override { return static_cast<int32_t>(pending_.size()); }
  bool Seek(int64_t us) override;
  std::string LastError() const override { return error_; }

 private:
  bool OpenDecoder(int index, AVCodecContext** context, int threads, std::string* error);
  bool OpenAudio(int32_t audio_rate);
  void DecodeAudio(const AVPacket* packet, std::vector<float>* audio, int64_t* audio_pts_us);
  int64_t ToMicroseconds(int64_t pts, const AVStream* stream) const;

  int32_t threads_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  int video_index_ = -1;
  int audio_index_ = -1;
  SwrContext* swr_ = nullptr;
  SwsContext* sws_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* audio_frame_ = nullptr;
  // Owned video packets in demuxing order, not yet sent to the decoder.
  std::deque<AVPacket*> pending_;
  bool demux_ended_ = false;
  // Set once the decoder was told that no more packets follow; that may be sent only once until
  // the decoder is flushed.
  bool flushed_ = false;
  int32_t bad_packets_ = 0;
  // The container's start time. It is subtracted from each timestamp and added back in Seek, so
  // callers see a timeline that starts near 0.
  int64_t start_us_ = 0;
  // The time of the last picture given out, -1 before the first one and after a seek.
  int64_t last_pts_us_ = -1;
  // The step for pictures without a timestamp: 30 frames a second unless Open finds an average
  // rate.
  int64_t frame_us_ = 33333;
  // Backs plane[0] of converted pictures, so its content lasts only until the next conversion.
  std::vector<uint8_t> rgba_;
  VideoMediaInfo info_;
  std::string error_;
};

// Times in a damaged or hostile file can be anywhere in the 64-bit range:
// every sum and scale of them saturates instead of wrapping.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r = 0;
  // A sum overflows only when both operands have the same sign, so the sign of b alone tells which
  // end was passed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

int64_t SaturatingTimes(int64_t a, int64_t factor) {
  int64_t r = 0;
  // Operands of different signs overflow downwards, equal signs upwards.
  if (__builtin_mul_overflow(a, factor, &r)) return (a < 0) != (factor < 0) ? INT64_MIN : INT64_MAX;
  return r;
}

// Example: pts 90000 in a 1/90000 time base is 1000000 us; with a start time of 200000 us the
// result is 800000. INT64_MIN has no positive counterpart, so its negation is replaced by
// INT64_MAX.
int64_t FfmpegSource::ToMicroseconds(int64_t pts, const AVStream* stream) const {
  return SaturatingAdd(Avutil().av_rescale_q(pts, stream->time_base, kMicroseconds),
                       start_us_ == INT64_MIN ? INT64_MAX : -start_us_);
}

// On success the context belongs to the caller's member. On failure after the allocation it is
// freed, which also nulls the pointer, so the destructor won't free it again.
bool FfmpegSource::OpenDecoder(int index, AVCodecContext** context, int threads, std::string* error) {
  const AVCodecParameters* parameters = format_->streams[index]->codecpar;
  const AVCodec* codec = Avcodec().avcodec_find_decoder(parameters->codec_id);
  if (codec == nullptr) {
    *error = "no decoder for the stream";
    return false;
  }
  *context = Avcodec().avcodec_alloc_context3(codec);
  if (*context == nullptr) {
    *error = "out of memory";
    return false;
  }
  // Copies the container's codec data (size, extradata, sample format) into the context; this has
  // to come before avcodec_open2, which reads it.
  int r = Avcodec().avcodec_parameters_to_context(*context, parameters);
  if (r >= 0) {
    (*context)->thread_count = threads;
    r = Avcodec().avcodec_open2(*context, codec, nullptr);
  }
  if (r < 0) {
    *error = AvError(r);
    Avcodec().avcodec_free_context(context);
    return false;
  }
  return true;
}

// Prepares decoder, resampler and frame for interleaved stereo float at audio_rate. Failure isn't
// fatal: Open then carries on without sound, which is why the decoder's error text is dropped
// here.
bool FfmpegSource::OpenAudio(int32_t audio_rate) {
  std::string ignored;
  if (!OpenDecoder(audio_index_, &audio_, 1, &ignored)) return false;
  AVChannelLayout in{};
  // An unspecified order gives only a channel count, so the default layout for that count is used
  // instead, such as stereo for 2.
  if (audio_->ch_layout.nb_channels > 0 && audio_->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
    Avutil().av_channel_layout_copy(&in, &audio_->ch_layout);
  } else if (audio_->ch_layout.nb_channels > 0) {
    Avutil().av_channel_layout_default(&in, audio_->ch_layout.nb_channels);
  } else {
    return false;
  }
  AVChannelLayout out{};
  Avutil().av_channel_layout_default(&out, 2);
  int r = Swresample().swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_FLT, audio_rate, &in, audio_->sample_fmt,
                                           audio_->sample_rate, 0, nullptr);
  Avutil().av_channel_layout_uninit(&in);
  Avutil().av_channel_layout_uninit(&out);
  // The result is tested only after both layouts are released, so they are freed on either path.
  if (r < 0 || audio_->sample_rate <= 0 || Swresample().swr_init(swr_) < 0) return false;
  audio_frame_ = Avutil().av_frame_alloc();
  return audio_frame_ != nullptr;
}

bool FfmpegSource::Open(const std::string& path, int32_t audio_rate, std::string* error) {
  static std::once_flag quiet;
  // The log level is global to the library, so it is set once per process rather than per source.
  std::call_once(quiet, [] { Avutil().av_log_set_level(AV_LOG_QUIET); });
  AVDictionary* options = nullptr;
  Avutil().av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
  int r = Avformat().avformat_open_input(&format_, path.c_str(), nullptr, &options);
  // avformat_open_input leaves the options it didn't use in the dictionary, so it is freed on
  // success and failure alike.
  Avutil().av_dict_free(&options);
  if (r < 0) {
    *error = AvError(r);
    return false;
  }
  // A picture size the header already names is checked before any is
  // decoded.
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVCodecParameters* p = format_->streams[i]->codecpar;
    // A size of 0 x 0 means the header doesn't tell it yet; the check after the stream probing
    // covers that case.
    if (p->codec_type != AVMEDIA_TYPE_VIDEO || (p->width == 0 && p->height == 0)) continue;
    if (!Video_FrameSizeAccepted(p->width, p->height)) {
      *error = "frame size refused";
      return false;
    }
    break;
  }
  // Probing may decode frames to fill in missing parameters, hence the size check ahead of it.
  r = Avformat().avformat_find_stream_info(format_, nullptr);
  if (r < 0) {
    *error = AvError(r);
    return false;
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVStream* s = format_->streams[i];
    const AVMediaType type = s->codecpar->codec_type;
    // Takes the first video stream that isn't an attached picture: cover art is also listed as a
    // video stream but holds a single still.
    if (type == AVMEDIA_TYPE_VIDEO && video_index_ < 0 && (s->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      video_index_ = static_cast<int>(i);
    } else if (type == AVMEDIA_TYPE_AUDIO && audio_index_ < 0) {
      audio_index_ = static_cast<int>(i);
    }
  }
  if (video_index_ < 0) {
    *error = "no video stream";
    return false;
  }
  const AVStream* vs = format_->streams[video_index_];
  info_.width = vs->codecpar->width;
  info_.height = vs->codecpar->height;
  if (!Video_FrameSizeAccepted(info_.width, info_.height)) {
    char text[96];
    std::snprintf(text, sizeof(text), "frame size %d x %d refused", info_.width, info_.height);
    *error = text;
    return false;
  }
  info_.h264 = vs->codecpar->codec_id == AV_CODEC_ID_H264;
  if (!OpenDecoder(video_index_, &video_, threads_, error)) return false;
  start_us_ = format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0;
  if (vs->avg_frame_rate.num > 0 && vs->avg_frame_rate.den > 0) {
    // Example: 30000/1001 frames a second gives 1000000 * 1001 / 30000 = 33366 us. The lower bound
    // of 1 keeps time moving for rates above a million.
    frame_us_ = std::max<int64_t>(1, int64_t{1000000} * vs->avg_frame_rate.den / vs->avg_frame_rate.num);
  }
  if (audio_rate > 0 && audio_index_ >= 0 && OpenAudio(audio_rate)) {
    info_.has_audio = true;
    info_.audio_rate = audio_rate;
  } else {
    // No packet has stream index -1, so ReadPacket drops the audio packets from here on.
    audio_index_ = -1;
  }
  if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
    // The container's duration is in microseconds, and ten units of 100 ns make one: 2 s is
    // 2000000 * 10 = 20000000.
    info_.duration_100ns = SaturatingTimes(format_->duration, 10);
  } else if (vs->duration != AV_NOPTS_VALUE && vs->duration > 0) {
    const int64_t us = Avutil().av_rescale_q(vs->duration, vs->time_base, kMicroseconds);
    info_.duration_100ns = us > 0 ? SaturatingTimes(us, 10) : 0;
  }
  // Seeking needs byte-seekable input and a format that carries timestamps.
  info_.can_seek = format_->pb != nullptr && (format_->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0 &&
                   (format_->iformat->flags & AVFMT_NOTIMESTAMPS) == 0;
  packet_ = Avcodec().av_packet_alloc();
  frame_ = Avutil().av_frame_alloc();
  if (packet_ == nullptr || frame_ == nullptr) {
    *error = "out of memory";
    return false;
  }
  return true;
}

// Appends the packet's samples to audio, keeping what it already holds. The time is written only
// from the first accepted frame, and left untouched if that frame has none.
void FfmpegSource::DecodeAudio(const AVPacket* packet, std::vector<float>* audio, int64_t* audio_pts_us) {
  if (Avcodec().avcodec_send_packet(audio_, packet) < 0) return;  // a bad audio packet is skipped
  bool first = true;
  while (Avcodec().avcodec_receive_frame(audio_, audio_frame_) == 0) {
    const int in = audio_frame_->nb_samples;
    // At 48000 Hz the limit is 480000 samples. The 64-bit product can't overflow, and the test
    // bounds the buffer computed below.
    if (in > 0 && audio_->sample_rate > 0 && in <= int64_t{audio_->sample_rate} * kMaxAudioFrameSeconds) {
      if (first && audio_frame_->best_effort_timestamp != AV_NOPTS_VALUE) {
        *audio_pts_us = ToMicroseconds(audio_frame_->best_effort_timestamp, format_->streams[audio_index_]);
      }
      first = false;
      // Room in stereo pairs, with slack for samples the resampler still holds and for rounding:
      // 1024 samples from 44100 to 48000 Hz give 1114 + 256 = 1370 pairs.
      const int64_t room = int64_t{in} * info_.audio_rate / audio_->sample_rate + 256;
      const size_t at = audio->size();
      audio->resize(at + static_cast<size_t>(room) * 2);
      uint8_t* out = reinterpret_cast<uint8_t*>(audio->data() + at);
      const int got = Swresample().swr_convert(swr_, &out, static_cast<int>(room),
                                               const_cast<const uint8_t**>(audio_frame_->extended_data), in);
      // Trims the block to the pairs really written; a negative result, an error, removes it
      // entirely.
      audio->resize(at + static_cast<size_t>(std::max(got, 0)) * 2);
    }
    Avutil().av_frame_unref(audio_frame_);
  }
}

VideoRead FfmpegSource::ReadPacket(std::vector<float>* audio, int64_t* audio_pts_us) {
  // The end is remembered until a Seek clears it, so the demuxer isn't read again.
  if (demux_ended_) return VideoRead::kEnd;
  for (;;) {
    const int r = Avformat().av_read_frame(format_, packet_);
    if (r == AVERROR_EOF) {
      demux_ended_ = true;
      return VideoRead::kEnd;
    }
    if (r < 0) {
      error_ = AvError(r);
      return VideoRead::kError;
    }
    if (packet_->stream_index == video_index_) {
      AVPacket* kept = Avcodec().av_packet_alloc();
      if (kept == nullptr) {
        Avcodec().av_packet_unref(packet_);
        error_ = "out of memory";
        return VideoRead::kError;
      }
      // Moves the reference instead of copying the data and leaves packet_ blank for the next
      // read.
      Avcodec().av_packet_move_ref(kept, packet_);
      pending_.push_back(kept);
      return VideoRead::kVideo;
    }
    if (packet_->stream_index == audio_index_) {
      DecodeAudio(packet_, audio, audio_pts_us);
      Avcodec().av_packet_unref(packet_);
      return VideoRead::kAudio;
    }
    Avcodec().av_packet_unref(packet_);
  }
}

// Asks the decoder for a picture first and feeds it one packet only when it wants input, so a
// packet yielding several pictures loses none. The planes handed out point into frame_ or rgba_
// and stay valid only until the next call, which begins by releasing frame_.
VideoDecode FfmpegSource::NextPicture(VideoPicture* out) {
  for (;;) {
    Avutil().av_frame_unref(frame_);
    const int r = Avcodec().avcodec_receive_frame(video_, frame_);
    if (r == AVERROR_EOF) return VideoDecode::kEnd;
    if (r == AVERROR(EAGAIN)) {
      if (!pending_.empty()) {
        AVPacket* p = pending_.front();
        pending_.pop_front();
        const int s = Avcodec().avcodec_send_packet(video_, p);
        Avcodec().av_packet_free(&p);
        if (s < 0 && s != AVERROR(EAGAIN)) {
          // Up to 64 failures in a row are passed over; the 65th ends with an error. A decoded
          // picture resets the count.
          if (++bad_packets_ > kMaxBadPackets) {
            error_ = AvError(s);
            return VideoDecode::kError;
          }
        }
        continue;
      }
      if (demux_ended_ && !flushed_) {
        flushed_ = true;
        // A null packet starts draining: the decoder gives out the pictures it held back for
        // reordering, then reports AVERROR_EOF.
        Avcodec().avcodec_send_packet(video_, nullptr);
        continue;
      }
      return demux_ended_ ? VideoDecode::kEnd : VideoDecode::kNeedData;
    }
    if (r < 0) {
      error_ = AvError(r);
      return VideoDecode::kError;
    }
    bad_packets_ = 0;
    if (frame_->width <= 0 || frame_->height <= 0) {
      error_ = "empty picture";
      return VideoDecode::kError;
    }
    const int64_t pts = frame_->best_effort_timestamp;
    // Without a timestamp the picture follows the last one by a frame step, 1000000 becoming
    // 1033333 at the default step, or starts at 0.
    out->pts_us = pts != AV_NOPTS_VALUE ? ToMicroseconds(pts, format_->streams[video_index_])
                                        : (last_pts_us_ < 0 ? 0 : SaturatingAdd(last_pts_us_, frame_us_));
    last_pts_us_ = out->pts_us;
    out->width = info_.width;
    out->height = info_.height;
    // The fast path hands out the decoder's own planes without copying.
    if (PlanarFourTwoZero(frame_->format) && frame_->width == info_.width && frame_->height == info_.height) {
      out->rgba = false;
      for (int i = 0; i < 3; ++i) {
        out->plane[i] = frame_->data[i];
        out->stride[i] = frame_->linesize[i];
      }
      return VideoDecode::kPicture;
    }
    // Any other layout or size: one pass of the scaler to RGBA at the
    // stream's size, with the BT.601 coefficients.
    sws_ = Swscale().sws_getCachedContext(sws_, frame_->width, frame_->height,
                                          static_cast<AVPixelFormat>(frame_->format), info_.width, info_.height,
                                          AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (sws_ == nullptr) {
      error_ = "no conversion of the picture";
      return VideoDecode::kError;
    }
    const int* coefficients = Swscale().sws_getCoefficients(SWS_CS_ITU601);
    // The source range follows the frame, the output is full range; 0 and the two values of 1 <<
    // 16 (1.0 in 16.16 fixed point) leave brightness, contrast and saturation unchanged.
    Swscale().sws_setColorspaceDetails(sws_, coefficients, frame_->color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                                       coefficients, 1, 0, 1 << 16, 1 << 16);
    rgba_.resize(static_cast<size_t>(info_.width) * static_cast<size_t>(info_.height) * 4);
    uint8_t* dst[4] = {rgba_.data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {info_.width * 4, 0, 0, 0};
    Swscale().sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, dst_stride);
    out->rgba = true;
    out->plane[0] = rgba_.data();
    out->stride[0] = info_.width * 4;
    out->plane[1] = out->plane[2] = nullptr;
    return VideoDecode::kPicture;
  }
}

// Goes to a key frame at or before us, so the first pictures afterwards can be earlier than the
// time asked for.
bool FfmpegSource::Seek(int64_t us) {
  if (!info_.can_seek) return false;
  const AVStream* vs = format_->streams[video_index_];
  const int64_t target = Avutil().av_rescale_q(SaturatingAdd(us, start_us_), kMicroseconds, vs->time_base);
  const int r = Avformat().av_seek_frame(format_, video_index_, target, AVSEEK_FLAG_BACKWARD);
  if (r < 0) {
    error_ = AvError(r);
    return false;
  }
  // Drops the references to old frames and ends a drain, after which the decoder would otherwise
  // take no packets.
  Avcodec().avcodec_flush_buffers(video_);
  if (audio_ != nullptr) Avcodec().avcodec_flush_buffers(audio_);
  // Frees through a copy of each pointer, so the queue holds dangling pointers until the clear
  // that follows.
  for (AVPacket* p : pending_) Avcodec().av_packet_free(&p);
  pending_.clear();
  demux_ended_ = false;
  flushed_ = false;
  last_pts_us_ = -1;
  return true;
}

class FfmpegBackend final : public VideoBackend {
 public:
  explicit FfmpegBackend(int32_t threads) : threads_(threads) {}
  std::unique_ptr<VideoSource> Open(const std::string& path, int32_t audio_rate, std::string* error) override {
    auto source = std::make_unique<FfmpegSource>(threads_);
    // Returning null destroys the half-opened source, which releases whatever Open had acquired.
    if (!source->Open(path, audio_rate, error)) return nullptr;
    return source;
  }

 private:
  int32_t threads_;
};

}  // namespace

// The thread count applies to the video decoder of each source; audio decoders use one thread.
std::unique_ptr<VideoBackend> Video_CreateFfmpegBackend(int32_t decoder_threads) {
  return std::make_unique<FfmpegBackend>(decoder_threads);
}

}  // namespace pal
