// The media decoding libraries' entry points the video back end calls,
// opened at the first video opened (see system_library.h): a run that plays
// no video loads none of the five libraries.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "pal/system_library.h"

// clang-format off
#define PAL_AVUTIL_ENTRIES(X) \
  X(av_frame_alloc) \
  X(av_frame_free) \
  X(av_frame_unref) \
  X(av_log_set_level) \
  X(av_strerror) \
  X(av_dict_set) \
  X(av_dict_free) \
  X(av_rescale_q) \
  X(av_channel_layout_default) \
  X(av_channel_layout_copy) \
  X(av_channel_layout_uninit)
#define PAL_AVCODEC_ENTRIES(X) \
  X(avcodec_find_decoder) \
  X(avcodec_alloc_context3) \
  X(avcodec_free_context) \
  X(avcodec_parameters_to_context) \
  X(avcodec_open2) \
  X(avcodec_send_packet) \
  X(avcodec_receive_frame) \
  X(avcodec_flush_buffers) \
  X(av_packet_alloc) \
  X(av_packet_free) \
  X(av_packet_unref) \
  X(av_packet_move_ref)
#define PAL_AVFORMAT_ENTRIES(X) \
  X(avformat_open_input) \
  X(avformat_find_stream_info) \
  X(avformat_close_input) \
  X(av_read_frame) \
  X(av_seek_frame)
#define PAL_SWRESAMPLE_ENTRIES(X) \
  X(swr_alloc_set_opts2) \
  X(swr_init) \
  X(swr_convert) \
  X(swr_free)
#define PAL_SWSCALE_ENTRIES(X) \
  X(sws_getCachedContext) \
  X(sws_scale) \
  X(sws_freeContext) \
  X(sws_setColorspaceDetails) \
  X(sws_getCoefficients)
// clang-format on

namespace pal {

struct AvutilEntries {
  PAL_AVUTIL_ENTRIES(PAL_SYSTEM_ENTRY)
};
struct AvcodecEntries {
  PAL_AVCODEC_ENTRIES(PAL_SYSTEM_ENTRY)
};
struct AvformatEntries {
  PAL_AVFORMAT_ENTRIES(PAL_SYSTEM_ENTRY)
};
struct SwresampleEntries {
  PAL_SWRESAMPLE_ENTRIES(PAL_SYSTEM_ENTRY)
};
struct SwscaleEntries {
  PAL_SWSCALE_ENTRIES(PAL_SYSTEM_ENTRY)
};

// Each table, its library opened and the table filled on the first call.
const AvutilEntries& Avutil();
const AvcodecEntries& Avcodec();
const AvformatEntries& Avformat();
const SwresampleEntries& Swresample();
const SwscaleEntries& Swscale();

}  // namespace pal
