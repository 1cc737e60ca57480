// The media decoder behind video playback: a back end opens a file as a
// source of one video stream (and at most one audio stream) and hands out,
// packet by packet, the audio as interleaved stereo float samples at the
// rate asked for and the video as decoded pictures. The program uses the
// FFmpeg back end (libavformat demuxes, libavcodec decodes the first video
// and the first audio stream, libswresample resamples); tests install the
// scripted one, whose media is a description the test writes.
//
// A source is used by one thread at a time (the player's decode thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pal {

// What the player learns at the open.
struct VideoMediaInfo {
  int32_t width = 0;
  int32_t height = 0;
  bool h264 = false;           // the video stream is H.264
  bool has_audio = false;      // an audio stream is decoded
  int32_t audio_rate = 0;      // frames a second of the samples handed out
  int64_t duration_100ns = 0;  // the presentation's duration, 0 when unknown
  bool can_seek = false;       // seekable input with timestamps
};

// One decoded picture, valid until the next call on its source: 8-bit
// planar 4:2:0 (planes Y, U, V with their strides, limited-range BT.601),
// or rows of RGBA bytes in plane 0 when the decoder gave another layout.
struct VideoPicture {
  int64_t pts_us = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool rgba = false;
  const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  int32_t stride[3] = {0, 0, 0};
};

enum class VideoRead { kAudio, kVideo, kEnd, kError };
enum class VideoDecode { kPicture, kNeedData, kEnd, kError };

// The largest picture a source accepts: its RGBA form stays within 256 MB.
constexpr int64_t kVideoMaxFrameBytes = int64_t{256} * 1024 * 1024;
// Whether a picture of that size is accepted (both sides positive, RGBA
// size within the limit).
bool Video_FrameSizeAccepted(int64_t width, int64_t height);

class VideoSource {
 public:
  virtual ~VideoSource() = default;
  virtual const VideoMediaInfo& Info() const = 0;
  // Reads the next packet of the container. An audio packet is decoded at
  // once: its samples are appended to `audio` (stereo float at
  // Info().audio_rate) and *audio_pts_us is the time of the first (left as
  // it is when the samples carry no time). A video
  // packet is kept for NextPicture. kEnd once the container is exhausted.
  virtual VideoRead ReadPacket(std::vector<float>* audio, int64_t* audio_pts_us) = 0;
  // The next picture decoded from the kept video packets: kNeedData when
  // they are used up before the container's end, kEnd after the last
  // picture.
  virtual VideoDecode NextPicture(VideoPicture* out) = 0;
  // Video packets kept and not yet decoded.
  virtual int32_t PendingPackets() const = 0;
  // Repositions at `us` microseconds from the start: the decoders'
  // buffers are flushed and the kept packets dropped. False when refused.
  virtual bool Seek(int64_t us) = 0;
  // The text of the last failure.
  virtual std::string LastError() const = 0;
};

class VideoBackend {
 public:
  virtual ~VideoBackend() = default;
  // Opens the media, its audio resampled to `audio_rate` (0: the audio
  // stream is not decoded). Null on failure, with the reason in *error:
  // the file does not open, holds no video stream, or its pictures are
  // empty or larger than the limit.
  virtual std::unique_ptr<VideoSource> Open(const std::string& path, int32_t audio_rate, std::string* error) = 0;
};

// The installed back end; the FFmpeg one when none is installed.
VideoBackend& Video_Backend();
// Installs a back end (the caller keeps it); null restores the FFmpeg one.
VideoBackend* Video_InstallBackend(VideoBackend* backend);

// libavformat and libavcodec, opened at the first use. `decoder_threads`
// is the video decoder's thread count.
std::unique_ptr<VideoBackend> Video_CreateFfmpegBackend(int32_t decoder_threads = 2);

// A scripted medium: `frames` pictures of width x height at `fps`, each of
// one colour (Y, U, V) that steps with the picture number, and with
// `audio` a stereo sine of `tone_hz`. A failure can be scripted at the
// open or at a picture.
struct ScriptedVideo {
  int32_t width = 64;
  int32_t height = 32;
  int32_t frames = 30;
  int32_t fps = 30;
  bool h264 = false;
  bool audio = false;
  double tone_hz = 440.0;
  bool can_seek = true;
  bool fail_open = false;
  int32_t fail_at_frame = -1;  // ReadPacket fails when this picture is due
  // From this picture on the times jump to jump_to_us (then step on from
  // there, held at the 64-bit range's end), as in a damaged file.
  int32_t jump_at_frame = -1;
  int64_t jump_to_us = 0;
  bool duration_known = true;  // else Info().duration_100ns is 0
  // From the sound of this picture on the sound's times are audio_jump_to_us
  // (the same for every packet), as in a damaged file.
  int32_t audio_jump_at_frame = -1;
  int64_t audio_jump_to_us = 0;
  bool audio_untimed = false;  // the sound's packets carry no time
};

class ScriptedVideoBackend final : public VideoBackend {
 public:
  // The medium a path opens as; a path without one fails to open.
  void Add(const std::string& path, const ScriptedVideo& video);
  std::unique_ptr<VideoSource> Open(const std::string& path, int32_t audio_rate, std::string* error) override;
  int32_t Opens() const { return opens_; }

 private:
  std::vector<std::pair<std::string, ScriptedVideo>> media_;
  int32_t opens_ = 0;
};

}  // namespace pal
