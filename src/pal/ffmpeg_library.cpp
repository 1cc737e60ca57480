/*
 * Keeps one function-local static table per FFmpeg library, so concurrent first calls still fill
 * it once. The number ending each soname is the major version and must match the headers compiled
 * against, since struct layouts can change between majors.
 */
#include "pal/ffmpeg_library.h"

namespace pal {

const AvutilEntries& Avutil() {
  static const AvutilEntries table = PAL_SYSTEM_LOAD(AvutilEntries, PAL_AVUTIL_ENTRIES, "libavutil.so.57");
  return table;
}

const AvcodecEntries& Avcodec() {
  static const AvcodecEntries table = PAL_SYSTEM_LOAD(AvcodecEntries, PAL_AVCODEC_ENTRIES, "libavcodec.so.59");
  return table;
}

const AvformatEntries& Avformat() {
  static const AvformatEntries table = PAL_SYSTEM_LOAD(AvformatEntries, PAL_AVFORMAT_ENTRIES, "libavformat.so.59");
  return table;
}

const SwresampleEntries& Swresample() {
  static const SwresampleEntries table =
      PAL_SYSTEM_LOAD(SwresampleEntries, PAL_SWRESAMPLE_ENTRIES, "libswresample.so.4");
  return table;
}

const SwscaleEntries& Swscale() {
  static const SwscaleEntries table = PAL_SYSTEM_LOAD(SwscaleEntries, PAL_SWSCALE_ENTRIES, "libswscale.so.6");
  return table;
}

}  // namespace pal
