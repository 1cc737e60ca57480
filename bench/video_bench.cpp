// Video playback against FFmpeg alone, in the same run.
//
// BM_PlayFlatOut: a 10 s 1280 x 720 H.264 clip (made by ffmpeg from its
// testsrc2 source) played flat out, no picture waiting for its time: the
// engine's side reads it through the video back end, converts every
// picture to RGBA in one pass into the frame, copies the frame into the
// transfer buffer and uploads it into the video surface on the GL device
// (llvmpipe), as video_draw does; the reference decodes the same clip with
// libavformat and libavcodec (same decoder, same thread count) and converts
// every picture to RGBA with sws_scale. The sides alternate in five rounds
// (pairs); the figures are medians:
//   engine_ms, reference_ms   time per play of the clip
//   ratio                     median of the pairs' engine / reference
//                             (target: at most 2.0)
// The engine's side runs the back end in the bench's thread, one picture
// after another, so no picture waits for the presentation clock.
//
// BM_ConvertOnly: the one-pass conversion alone against sws_scale to RGBA
// on the same decoded pictures (the first 60 of the clip, decoded once),
// alternating in seven pairs (target: at most 1.5).
//
// Figures (Release tree, GCC, shared 15-core machine at load 13-20, three
// runs): play flat out engine 888-1001 ms, reference 708-777 ms, ratio
// 1.25-1.35; conversion engine 24.0-24.6 ms, sws_scale 23.0-24.7 ms for 60
// pictures, ratio 0.99-1.04 (the conversion's AVX2 path).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/render_front.h"
#include "gfx/surfaces.h"
#include "io/buffer_table.h"
#include "pal/ffmpeg_library.h"
#include "pal/gpu_device.h"
#include "pal/video_backend.h"
#include "value/buffer.h"
#include "video/video_convert.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr int32_t kThreads = 2;

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const std::string& ClipPath() {
  static const std::string path = [] {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "video_bench";
    std::filesystem::create_directories(dir);
    const std::string out = (dir / "clip.mp4").string();
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 -c:v libx264 "
        "-preset veryfast -pix_fmt yuv420p '" +
        out + "'";
    return std::system(make.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

void RemoveClip() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / "video_bench", ignored);
}

// The GL device with the video surface and its transfer buffer.
struct Screen {
  Screen() {
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
    GR_D3D_Init(0, 64, 64);
    ok = Graphics::HasDevice() && Graphics::GpuDevice()->Kind() == pal::GpuDeviceKind::kOpenGl;
    if (!ok) return;
    GR_D3D_StartFrame();
    surface = GR_Surface_Create(kWidth, kHeight, -1, 6);
    buffer = Buffer_Create(int64_t{kWidth} * kHeight * 4, 0, 1);
  }
  ~Screen() {
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
  }
  bool ok = false;
  int32_t surface = -1;
  int32_t buffer = -1;
};

// The engine's side: back end, one-pass conversion, upload. Returns the
// pictures played.
int PlayEngine(pal::VideoBackend& backend, Screen& screen, std::vector<uint8_t>& frame) {
  std::string error;
  std::unique_ptr<pal::VideoSource> source = backend.Open(ClipPath(), 0, &error);
  if (source == nullptr) return 0;
  IBuffer* buffer = Buffer_Get(screen.buffer);
  std::vector<float> audio;
  int pictures = 0;
  for (;;) {
    pal::VideoPicture picture;
    const pal::VideoDecode d = source->NextPicture(&picture);
    if (d == pal::VideoDecode::kPicture) {
      Video_ConvertPicture(picture, frame.data());
      std::memcpy(buffer->DataPtr(), frame.data(), frame.size());
      buffer->SetSurface(screen.surface, 0);
      ++pictures;
      continue;
    }
    if (d != pal::VideoDecode::kNeedData) break;
    int64_t pts = 0;
    if (source->ReadPacket(&audio, &pts) == pal::VideoRead::kError) break;
  }
  Graphics::Flush();
  return pictures;
}

// FFmpeg alone: demux, decode, sws_scale to RGBA.
int PlayReference(std::vector<uint8_t>& frame) {
  AVFormatContext* format = nullptr;
  if (pal::Avformat().avformat_open_input(&format, ClipPath().c_str(), nullptr, nullptr) < 0) return 0;
  pal::Avformat().avformat_find_stream_info(format, nullptr);
  int index = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) index = static_cast<int>(i);
  const AVCodec* codec = pal::Avcodec().avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
  AVCodecContext* context = pal::Avcodec().avcodec_alloc_context3(codec);
  pal::Avcodec().avcodec_parameters_to_context(context, format->streams[index]->codecpar);
  context->thread_count = kThreads;
  pal::Avcodec().avcodec_open2(context, codec, nullptr);
  AVPacket* packet = pal::Avcodec().av_packet_alloc();
  AVFrame* picture = pal::Avutil().av_frame_alloc();
  SwsContext* sws = nullptr;
  uint8_t* dst[4] = {frame.data(), nullptr, nullptr, nullptr};
  int dst_stride[4] = {kWidth * 4, 0, 0, 0};
  int pictures = 0;
  const auto drain = [&] {
    while (pal::Avcodec().avcodec_receive_frame(context, picture) == 0) {
      sws = pal::Swscale().sws_getCachedContext(sws, picture->width, picture->height,
                                                static_cast<AVPixelFormat>(picture->format), kWidth, kHeight,
                                                AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
      pal::Swscale().sws_scale(sws, picture->data, picture->linesize, 0, picture->height, dst, dst_stride);
      ++pictures;
    }
  };
  while (pal::Avformat().av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index) {
      pal::Avcodec().avcodec_send_packet(context, packet);
      drain();
    }
    pal::Avcodec().av_packet_unref(packet);
  }
  pal::Avcodec().avcodec_send_packet(context, nullptr);
  drain();
  pal::Swscale().sws_freeContext(sws);
  pal::Avutil().av_frame_free(&picture);
  pal::Avcodec().av_packet_free(&packet);
  pal::Avcodec().avcodec_free_context(&context);
  pal::Avformat().avformat_close_input(&format);
  return pictures;
}

void BM_PlayFlatOut(benchmark::State& state) {
  if (ClipPath().empty()) {
    state.SkipWithError("ffmpeg made no clip");
    return;
  }
  Screen screen;
  if (!screen.ok) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  std::unique_ptr<pal::VideoBackend> backend = pal::Video_CreateFfmpegBackend(kThreads);
  std::vector<uint8_t> frame(size_t{kWidth} * kHeight * 4);
  std::vector<double> engine, reference, ratios;
  int engine_pictures = 0, reference_pictures = 0;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      const Clock::time_point a = Clock::now();
      engine_pictures = PlayEngine(*backend, screen, frame);
      const Clock::time_point b = Clock::now();
      reference_pictures = PlayReference(frame);
      const Clock::time_point c = Clock::now();
      engine.push_back(Ms(b - a));
      reference.push_back(Ms(c - b));
      ratios.push_back(engine.back() / reference.back());
    }
  }
  state.counters["engine_ms"] = Median(engine);
  state.counters["reference_ms"] = Median(reference);
  state.counters["ratio"] = Median(ratios);
  state.counters["engine_pictures"] = engine_pictures;
  state.counters["reference_pictures"] = reference_pictures;
}
BENCHMARK(BM_PlayFlatOut)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ConvertOnly(benchmark::State& state) {
  if (ClipPath().empty()) {
    state.SkipWithError("ffmpeg made no clip");
    return;
  }
  // The first 60 pictures, decoded once and kept as planes.
  std::unique_ptr<pal::VideoBackend> backend = pal::Video_CreateFfmpegBackend(kThreads);
  std::string error;
  std::unique_ptr<pal::VideoSource> source = backend->Open(ClipPath(), 0, &error);
  if (source == nullptr) {
    state.SkipWithError("the clip did not open");
    return;
  }
  struct Planes {
    std::vector<uint8_t> y, u, v;
  };
  std::vector<Planes> kept;
  std::vector<float> audio;
  while (kept.size() < 60) {
    pal::VideoPicture p;
    const pal::VideoDecode d = source->NextPicture(&p);
    if (d == pal::VideoDecode::kPicture && !p.rgba) {
      Planes planes;
      for (int32_t row = 0; row < kHeight; ++row)
        planes.y.insert(planes.y.end(), p.plane[0] + row * p.stride[0], p.plane[0] + row * p.stride[0] + kWidth);
      for (int32_t row = 0; row < kHeight / 2; ++row) {
        planes.u.insert(planes.u.end(), p.plane[1] + row * p.stride[1], p.plane[1] + row * p.stride[1] + kWidth / 2);
        planes.v.insert(planes.v.end(), p.plane[2] + row * p.stride[2], p.plane[2] + row * p.stride[2] + kWidth / 2);
      }
      kept.push_back(std::move(planes));
      continue;
    }
    if (d != pal::VideoDecode::kNeedData) break;
    int64_t pts = 0;
    if (source->ReadPacket(&audio, &pts) == pal::VideoRead::kError) break;
  }
  std::vector<uint8_t> frame(size_t{kWidth} * kHeight * 4);
  SwsContext* sws = pal::Swscale().sws_getCachedContext(nullptr, kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight,
                                                        AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  std::vector<double> ours, theirs, ratios;
  for (auto _ : state) {
    for (int round = 0; round < 7; ++round) {
      const Clock::time_point a = Clock::now();
      for (const Planes& planes : kept) {
        pal::VideoPicture p;
        p.width = kWidth;
        p.height = kHeight;
        p.plane[0] = planes.y.data();
        p.plane[1] = planes.u.data();
        p.plane[2] = planes.v.data();
        p.stride[0] = kWidth;
        p.stride[1] = p.stride[2] = kWidth / 2;
        Video_ConvertPicture(p, frame.data());
      }
      const Clock::time_point b = Clock::now();
      for (const Planes& planes : kept) {
        const uint8_t* src[4] = {planes.y.data(), planes.u.data(), planes.v.data(), nullptr};
        const int src_stride[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
        uint8_t* dst[4] = {frame.data(), nullptr, nullptr, nullptr};
        const int dst_stride[4] = {kWidth * 4, 0, 0, 0};
        pal::Swscale().sws_scale(sws, src, src_stride, 0, kHeight, dst, dst_stride);
      }
      const Clock::time_point c = Clock::now();
      ours.push_back(Ms(b - a));
      theirs.push_back(Ms(c - b));
      ratios.push_back(ours.back() / theirs.back());
    }
  }
  pal::Swscale().sws_freeContext(sws);
  state.counters["engine_ms"] = Median(ours);
  state.counters["reference_ms"] = Median(theirs);
  state.counters["ratio"] = Median(ratios);
  state.counters["pictures"] = static_cast<double>(kept.size());
  RemoveClip();
}
BENCHMARK(BM_ConvertOnly)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
