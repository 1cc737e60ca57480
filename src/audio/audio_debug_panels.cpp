// The audio panels of the debug overlay: the sync-group panel (the group
// chosen with audio_sync_group_debug: its buffers, progress and tracks) and
// the source panel (every AL source that is not in its initial state).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/audio_facade.h"
#include "audio/audio_front.h"
#include "audio/ogg_audio.h"
#include "debug/debug_overlay.h"

namespace {

// The attribute lets the compiler check the arguments from the sixth on against the format in the
// fifth.
void Text(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Text longer than 511 characters is cut off, as vsnprintf keeps room for the terminator.
void Text(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  DebugOverlay_DrawTextOutlined(x, y, outline, colour, line);
}

float LineHeight() { return DebugOverlay_LineHeight(); }

float TextWidth(const char* text) {
  float w = 0.0f;
  // The cast to uint8_t keeps bytes above 127 from reaching the glyph lookup as negative numbers
  // where char is signed.
  for (const char* c = text; *c != 0; ++c) w += static_cast<float>(DebugOverlay_GlyphWidth(static_cast<uint8_t>(*c)));
  return w;
}

}  // namespace

void Audio_DrawSyncDebugInfo() {
  if (Audio_NoAudio()) return;
  COggAudio& ogg = OggAudio();
  // The rows are allocated here and lent to GetSyncGroupDebugInfo through info.rows, so the vector
  // must outlive the drawing below.
  std::vector<SOggSyncGroup::DebugRow> rows(static_cast<size_t>(ogg.GetSyncGroupDebugTrackCount()));
  SOggSyncGroup::DebugInfo info{};
  info.rows = rows.empty() ? nullptr : rows.data();
  constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;
  // A nonzero return leaves no group to describe, so only the slot count is shown.
  if (ogg.GetSyncGroupDebugInfo(&info) != 0) {
    Text(10.0f, 100.0f, kBlack, kWhite, "Audio Sync Count %d", info.slotCount);
    return;
  }
  Text(10.0f, 100.0f, kBlack, kWhite, "Audio Sync Count %d Debug %d, %d channels, %d fails", info.slotCount,
       info.group, info.trackCount, info.underruns);
  const float line = LineHeight();
  float y = 100.0f + 2.0f * line;
  for (int32_t j = 0; j < info.queued; ++j) {
    // Boxes are 100 wide with a gap of 5, so the third starts at 10 + 210 = 220. The thin marker
    // goes in the first box only: a progress of 0.25 puts it at x = 35.
    DebugOverlay_DrawRect(10.0f + 105.0f * static_cast<float>(j), y, 100.0f, line, kWhite);
    if (j == 0) DebugOverlay_DrawRect(10.0f + info.bufferProgress * 100.0f, y, 1.0f, line, 0xFF0000FFu);
  }
  Text(10.0f, y, kBlack, kWhite, "%d buffers queued", info.queued);
  y += 2.0f * line;
  // The track count and the row allocation come from separate calls, so the smaller one bounds the
  // loop and keeps it inside rows.
  const int32_t shown = std::min<int32_t>(info.trackCount, static_cast<int32_t>(rows.size()));
  for (int32_t i = 0; i < shown; ++i) {
    const SOggSyncGroup::DebugRow& row = rows[static_cast<size_t>(i)];
    uint32_t colour = row.muted != 0 ? 0xFF00FF00u : 0xFF0000FFu;
    // The state of the group's source overrides the muted colour, so in states 0, 2 and 3 the rows
    // share one colour.
    if (info.sourceState == 0) colour = 0xFF00FFFFu;
    if (info.sourceState == 2) colour = 0xFFFF0000u;
    if (info.sourceState == 3) colour = 0xFFFF00FFu;
    Text(10.0f, y, kBlack, colour, "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)", row.track,
         row.name, static_cast<long long>(row.totalFrames), row.channels, row.rate,
         static_cast<long long>(row.trackLength), static_cast<long long>(info.decodedPosition));
    y += line;
  }
}

void Audio_DrawDebugInfo() {
  if (Audio_NoAudio()) return;
  const int32_t count = Audio_CountActiveSources();
  if (count <= 0) return;
  std::vector<ActiveSourceInfo> sources(static_cast<size_t>(count));
  Audio_GetActiveSources(sources.data());
  constexpr uint32_t kOutline = 0x0FF00000u, kWhite = 0xFFFFFFFFu;
  const float line = LineHeight();
  Text(10.0f, 100.0f, kOutline, kWhite, "Audio Debug!");
  Text(10.0f, 100.0f + line, kOutline, kWhite, "Active Sources");
  // Column widths are measured in Ms to follow the overlay's font. If an M is 10 wide, the numbers
  // start at 10, 40, 70, 100 and 130, the buffer name at 180, the position at 340 and the queue
  // boxes at 420.
  const float w3 = TextWidth("MMM"), w5 = TextWidth("MMMMM"), w8 = TextWidth("MMMMMMMM");
  float y = 100.0f + 2.0f * line;
  for (size_t k = 0; k < sources.size(); ++k) {
    const ActiveSourceInfo& s = sources[k];
    uint32_t colour = 0;
    switch (s.state) {
      case 1: colour = 0xFFFFFFFFu; break;
      case 2: colour = 0xFF00FFFFu; break;
      case 3: colour = 0xFF0000FFu; break;
      default: continue;  // initial: no row, no gap
    }
    float x = 10.0f;
    Text(x, y, kOutline, colour, "%d", s.id);
    Text(x + w3, y, kOutline, colour, "%d", s.bufferId);
    Text(x + 2.0f * w3, y, kOutline, colour, "%d", s.processed);
    Text(x + 3.0f * w3, y, kOutline, colour, "%d", s.queued);
    Text(x + 4.0f * w3, y, kOutline, colour, "%d", s.gain);
    x += 4.0f * w3 + w5;
    Text(x, y, kOutline, colour, "%-10s", s.bufferName);
    x += 2.0f * w8;
    Text(x, y, kOutline, colour, "%08x", s.position);
    x += w8;
    for (int32_t b = 0; b < s.queued; ++b) {
      DebugOverlay_DrawRect(x, y, 100.0f, line, colour);
      Text(x + 40.0f, y, 0, 0xFFFF0000u, "%d", s.bufferId);
      // Only the first source in the list gets a progress marker, repeated in each of its queued
      // boxes.
      if (k == 0) DebugOverlay_DrawRect(x + s.fraction * 100.0f, y, 1.0f, line, 0xFFFF0000u);
      x += 105.0f;
    }
    y += line;
  }
}

// Hands the overlay both draw functions. Each returns at once when audio is off, so installing
// them doesn't depend on audio being available.
void Audio_InstallDebugPanels() {
  DebugOverlayAudioPanels panels;
  panels.syncGroups = Audio_DrawSyncDebugInfo;
  panels.sources = Audio_DrawDebugInfo;
  DebugOverlay_InstallAudioPanels(panels);
}
