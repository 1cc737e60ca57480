/*
 * Writes the particle and embedded-image chunks into a DataWriter. WritePsem and WritePsys share
 * one list helper and supply only the field order of their records, while WriteEmbi stores its
 * pairs inline without an offset table. Nothing is returned: the bytes go out in call order, so
 * the order of the writer calls is the file layout.
 */
#include "gamekit/chunk_particles.h"

#include "gamekit/texture_pages.h"

namespace gamekit {

namespace {
// Runs over the items twice: first a reference per item, then the records those references point
// to. Two items give version, count 2 and two offsets, 16 bytes, before the first record.
template <typename T, typename F>
void WriteList(DataWriter& w, const char* id, const std::vector<T>& items, F&& record) {
  w.BeginChunk(id);
  w.U32(1);
  w.U32(static_cast<uint32_t>(items.size()));
  std::vector<std::string> labels;
  for (size_t i = 0; i < items.size(); ++i) {
    labels.push_back(w.NewLabel(id));
    w.Ref(labels.back());
  }
  for (size_t i = 0; i < items.size(); ++i) {
    // Padding comes before the label; the other way round the offset would point at the padding.
    w.Align(4);
    w.Label(labels[i]);
    record(items[i]);
  }
  w.EndChunk();
}
}  // namespace

void WriteEmbi(DataWriter& w, const std::vector<EmbeddedImageDesc>& images) {
  w.BeginChunk("EMBI");
  w.U32(1);
  w.U32(static_cast<uint32_t>(images.size()));
  for (const EmbeddedImageDesc& image : images) {
    w.StringRef(image.name);
    // Any negative entry writes 0, not just -1.
    if (image.page_entry < 0) w.U32(0); else w.Ref(TpagEntryLabel(static_cast<size_t>(image.page_entry)));
  }
  w.EndChunk();
}

void WritePsem(DataWriter& w, const std::vector<ParticleEmitterDesc>& emitters) {
  WriteList(w, "PSEM", emitters, [&](const ParticleEmitterDesc& e) {
    w.StringRef(e.name);
    w.U32(e.enabled ? 1 : 0);
    w.I32(e.mode);
    w.F32(e.number);
    w.U32(e.relative ? 1 : 0);
    w.F32(e.delay[0]);
    w.F32(e.delay[1]);
    w.I32(e.delay_unit);
    w.F32(e.interval[0]);
    w.F32(e.interval[1]);
    w.I32(e.interval_unit);
    w.I32(e.distribution);
    w.I32(e.region_shape);
    for (float v : e.region) w.F32(v);
    w.U32(0);
    w.I32(e.sprite);
    w.I32(e.shape);
    w.F32(e.first_image);
    w.U32(e.animate ? 1 : 0);
    w.U32(e.stretch ? 1 : 0);
    w.U32(e.random_image ? 1 : 0);
    for (uint32_t c : e.colours) w.U32(c);
    w.U32(e.additive ? 1 : 0);
    w.F32(e.life[0]);
    w.F32(e.life[1]);
    w.F32(e.scale[0]);
    w.F32(e.scale[1]);
    for (float v : e.size) w.F32(v);
    for (float v : e.speed) w.F32(v);
    w.F32(e.gravity[0]);
    w.F32(e.gravity[1]);
    for (float v : e.direction) w.F32(v);
    for (float v : e.orientation) w.F32(v);
    w.U32(e.orientation_relative ? 1 : 0);
    w.I32(e.death_type);
    w.I32(e.death_number);
    w.I32(e.step_type);
    w.I32(e.step_number);
  });
}

void WritePsys(DataWriter& w, const std::vector<ParticleSystemDesc>& systems) {
  WriteList(w, "PSYS", systems, [&](const ParticleSystemDesc& s) {
    if (s.name.empty()) w.U32(0); else w.StringRef(s.name);
    w.I32(s.xorigin);
    w.I32(s.yorigin);
    w.I32(s.draw_order);
    w.U32(s.global_space ? 1 : 0);
    // The count sizes the record: three emitters make 24 + 12 = 36 bytes.
    w.I32(static_cast<int32_t>(s.emitters.size()));
    for (int32_t e : s.emitters) w.I32(e);
  });
}

}  // namespace gamekit
