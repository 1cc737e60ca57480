// The "Audio" window: a waveform plot per captured mixer output and a table
// of the audio sources.
#include <imgui.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <vector>

#include "al/mixer.h"
#include "audio/audio_front.h"
#include "debug/debug_overlay.h"
#include "overlay/audio_window.h"
#include "overlay/overlay_windows.h"
#include "overlay/plot.h"

namespace {

// One range is shared by every plot in the window, so all mixes and channels are drawn to the same
// scale.
AudioPlotRange g_range;

// Only this object's address travels through the plot call, so the object and the log entry it
// points at must outlive that call.
struct SampleSource {
  const MixLogEntry* entry;
  int32_t channel;
};

PlotPoint GetSample(int32_t k, void* user) {
  const auto* s = static_cast<const SampleSource*>(user);
  return {static_cast<float>(k), AudioWindow_GetSample(k, *s->entry, s->channel, &g_range)};
}

class AudioWindow : public DebugWindow {
 public:
  AudioWindow() : DebugWindow("Audio", kDebugOverlayAudio) { AudioWindow_ResetRange(); }
  void Draw() override;
};

void AudioWindow::Draw() {
  ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_Once);
  if (ImGui::Begin("Audio", &open)) {
    ImGui::BeginChild("##Audio");
    int32_t high = 0;
    const std::vector<MixLogEntry> log = Mixer_MixLog(&high);
    for (size_t i = 0; i < log.size(); ++i) {
      const MixLogEntry& e = log[i];
      // Skipped entries keep their index, so the headers may run mix0, mix2.
      if (e.out == nullptr) continue;
      char label[32];
      std::snprintf(label, sizeof label, "mix%d", static_cast<int>(i));
      if (!ImGui::CollapsingHeader(label, ImGuiTreeNodeFlags_DefaultOpen)) continue;
      char id[32];
      std::snprintf(id, sizeof id, "##mix%d", static_cast<int>(i));
      // The limits passed are what earlier reads left in g_range; the samples read below widen it
      // for later plots.
      if (Plot_Begin(id, -1.0f, 200.0f, 0.0, static_cast<double>(e.frames), g_range.min, g_range.max,
                     ImGui::GetColorU32(ImGuiCol_FrameBg), ImGui::GetColorU32(ImGuiCol_WindowBg))) {
        for (int32_t c = 0; c < e.channels; ++c) {
          char name[16];
          std::snprintf(name, sizeof name, "ch%d", static_cast<int>(c));
          SampleSource source{&e, c};
          Plot_LineGetter(name, GetSample, &source, e.frames, Plot_AutoColour(c), 0.0f);
        }
        Plot_End();
      }
    }
    const std::vector<AudioSourceRow> rows = AudioWindow_Rows();
    // The column count, the setup calls, the cell loop and AudioSourceRow::cells must all agree on
    // seven. EndTable is due only when BeginTable returned true.
    if (ImGui::BeginTable("##AudioTable", 7, 0)) {
      const ImGuiTableColumnFlags fixed = ImGuiTableColumnFlags_WidthFixed;
      ImGui::TableSetupColumn("source", fixed, 50.0f);
      ImGui::TableSetupColumn("buffer", fixed, 50.0f);
      ImGui::TableSetupColumn("numProcessed", fixed, 50.0f);
      ImGui::TableSetupColumn("numQueued", fixed, 50.0f);
      ImGui::TableSetupColumn("gain", fixed, 50.0f);
      ImGui::TableSetupColumn("name", fixed);
      ImGui::TableSetupColumn("pos", fixed, 100.0f);
      ImGui::TableHeadersRow();
      for (const AudioSourceRow& r : rows) {
        ImGui::TableNextRow();
        const ImVec4 colour = ImGui::ColorConvertU32ToFloat4(r.colour);
        for (int32_t c = 0; c < 7; ++c) {
          ImGui::TableNextColumn();
          // The text goes through "%s" so that a percent sign in a buffer name is printed as it
          // is.
          ImGui::TextColored(colour, "%s", r.cells[c].c_str());
        }
      }
      ImGui::EndTable();
    }
    ImGui::EndChild();
  }
  // Dear ImGui wants End after every Begin, even one that returned false, so this stays outside
  // the if. StoreCollapsed runs while the window is still current.
  StoreCollapsed();
  ImGui::End();
}

}  // namespace

void AudioWindow_ResetRange() { g_range = AudioPlotRange{}; }
const AudioPlotRange& AudioWindow_Range() { return g_range; }

// Samples are interleaved, which gives the offset formula below. With 2 channels, 16-bit samples
// and 4 frames, k 3 of channel 1 lies at (3 * 2 + 1) * 2 = 14, inside the 16 bytes; k 4 of channel
// 0 gives 16 and reads as 0.
float AudioWindow_GetSample(int32_t k, const MixLogEntry& e, int32_t channel, AudioPlotRange* range) {
  float y = 0.0f;
  const int64_t bytes = e.bytesPerSample;
  const int64_t offset = (static_cast<int64_t>(k) * e.channels + channel) * bytes;
  const int64_t total = bytes * static_cast<int64_t>(e.frames) * e.channels;
  if (e.out != nullptr && offset >= 0 && offset < total && (bytes == 2 || bytes == 4)) {
    const auto* p = static_cast<const uint8_t*>(e.out) + offset;
    if (bytes == 2) {
      int16_t s = 0;
      // memcpy works whatever the alignment of p; -32768 becomes -1.0 and 32767 just under 1.0.
      std::memcpy(&s, p, 2);
      y = static_cast<float>(s) / 32768.0f;
    } else {
      std::memcpy(&y, p, 4);
    }
  }
  // The 0 given for a missing sample widens the range too. A first sample of 0 sets min to 0 and
  // leaves max at its tiny positive start, which already puts the limits in order.
  if (range != nullptr) {
    if (y < range->min) range->min = y;
    if (y > range->max) range->max = y;
  }
  return y;
}

std::vector<AudioSourceRow> AudioWindow_Rows() {
  std::vector<AudioSourceRow> rows;
  const int32_t n = Audio_CountActiveSources();
  if (n <= 0) return rows;
  std::vector<ActiveSourceInfo> info(static_cast<size_t>(n));
  Audio_GetActiveSources(info.data());
  for (const ActiveSourceInfo& s : info) {
    uint32_t colour = 0;
    // Colours are packed with red in the lowest byte, ImGui's default: state 1 is white, 2 yellow
    // and 3 red.
    switch (s.state) {
      case 1: colour = 0xFFFFFFFFu; break;
      case 2: colour = 0xff00ffffu; break;
      case 3: colour = 0xff0000ffu; break;
      default: continue;  // the initial state gets no row
    }
    AudioSourceRow r;
    r.state = s.state;
    r.colour = colour;
    // One scratch buffer serves all the cells because each assignment copies it into a string;
    // longer names are cut at 63 characters. The cell order must follow the column headings in
    // Draw.
    char cell[64];
    std::snprintf(cell, sizeof cell, "%d", s.id);
    r.cells[0] = cell;
    std::snprintf(cell, sizeof cell, "%d", s.bufferId);
    r.cells[1] = cell;
    std::snprintf(cell, sizeof cell, "%d", s.processed);
    r.cells[2] = cell;
    std::snprintf(cell, sizeof cell, "%d", s.queued);
    r.cells[3] = cell;
    std::snprintf(cell, sizeof cell, "%d", s.gain);
    r.cells[4] = cell;
    std::snprintf(cell, sizeof cell, "%-10s", s.bufferName != nullptr ? s.bufferName : "none");
    r.cells[5] = cell;
    std::snprintf(cell, sizeof cell, "%08x", static_cast<unsigned>(s.position));
    r.cells[6] = cell;
    rows.push_back(std::move(r));
  }
  return rows;
}

std::unique_ptr<DebugWindow> AudioWindow_Create() { return std::make_unique<AudioWindow>(); }
