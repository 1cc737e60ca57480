#include "gamekit/chunk_room.h"

namespace gamekit {
namespace {

// A list {count; refs} whose records are labelled <label><k>.
void ListHeader(DataWriter& w, const std::string& label, size_t count) {
  w.Label(label);
  w.U32(static_cast<uint32_t>(count));
  for (size_t k = 0; k < count; ++k) w.Ref(label + std::to_string(k));
}

void WriteRecord(DataWriter& w, const RoomDesc& r, const std::string& l) {
  w.Label(l);
  w.StringRef(r.name);                                            // 0
  if (r.caption.empty()) w.U32(0); else w.StringRef(r.caption);   // 4
  w.I32(r.width);                                                 // 8
  w.I32(r.height);                                                // 12
  w.I32(r.speed);                                                 // 16
  w.I32(r.persistent ? 1 : 0);                                    // 20
  w.U32(r.colour);                                                // 24
  w.I32(r.show_colour ? 1 : 0);                                   // 28
  w.I32(r.creation_code);                                         // 32
  w.U16(r.flags);                                                 // 36
  w.U16(static_cast<uint16_t>(r.format_version));                 // 38
  w.Ref(l + ":bg");                                               // 40
  w.Ref(l + ":views");                                            // 44
  w.Ref(l + ":inst");                                             // 48
  w.Ref(l + ":tiles");                                            // 52
  w.I32(r.physics_world ? 1 : 0);                                 // 56
  w.Zeros(16);                                                    // 60
  w.F32(r.gravity_x);                                             // 76
  w.F32(r.gravity_y);                                             // 80
  w.F32(r.pix_to_metres);                                         // 84
  if (r.format_version >= 2) w.Ref(l + ":layers"); else w.U32(0);     // 88
  if (r.format_version >= 3) w.Ref(l + ":sequences"); else w.U32(0);  // 92
}

void WriteLists(DataWriter& w, const RoomDesc& r, const std::string& l) {
  ListHeader(w, l + ":bg", r.backgrounds.size());
  for (size_t k = 0; k < r.backgrounds.size(); ++k) {
    const RoomBackgroundDesc& b = r.backgrounds[k];
    w.Label(l + ":bg" + std::to_string(k));
    w.I32(b.visible ? 1 : 0);
    w.I32(b.foreground ? 1 : 0);
    w.I32(b.index);
    w.I32(b.x);
    w.I32(b.y);
    w.I32(b.htiled ? 1 : 0);
    w.I32(b.vtiled ? 1 : 0);
    w.I32(b.hspeed);
    w.I32(b.vspeed);
    w.I32(b.stretch ? 1 : 0);
  }
  ListHeader(w, l + ":views", r.views.size());
  for (size_t k = 0; k < r.views.size(); ++k) {
    const RoomViewDesc& v = r.views[k];
    w.Label(l + ":views" + std::to_string(k));
    for (int32_t word : {v.enabled ? 1 : 0, v.xview, v.yview, v.wview, v.hview, v.xport, v.yport,
                         v.wport, v.hport, v.hborder, v.vborder, v.hspeed, v.vspeed, v.object}) {
      w.I32(word);
    }
  }
  ListHeader(w, l + ":inst", r.instances.size());
  for (size_t k = 0; k < r.instances.size(); ++k) {
    const RoomInstanceDesc& in = r.instances[k];
    w.Label(l + ":inst" + std::to_string(k));
    w.I32(in.x);
    w.I32(in.y);
    w.I32(in.object_index);
    w.I32(in.instance_id);
    w.I32(in.creation_code);
    w.F32(in.xscale);
    w.F32(in.yscale);
    w.F32(in.image_speed);
    w.I32(in.image_index);
    w.U32(in.colour);
    w.F32(in.angle);
    w.I32(in.pre_creation_code);
  }
  ListHeader(w, l + ":tiles", r.tiles.size());
  for (size_t k = 0; k < r.tiles.size(); ++k) {
    const RoomTileDesc& t = r.tiles[k];
    w.Label(l + ":tiles" + std::to_string(k));
    for (int32_t word : {t.x, t.y, t.background, t.xo, t.yo, t.w, t.h, t.depth, t.id}) w.I32(word);
    w.F32(t.xscale);
    w.F32(t.yscale);
    w.U32(t.colour);
  }
  // The layer and sequence data of the newer formats: empty lists.
  if (r.format_version >= 2) {
    w.Label(l + ":layers");
    w.U32(0);
  }
  if (r.format_version >= 3) {
    w.Label(l + ":sequences");
    w.U32(0);
  }
}

}  // namespace

void WriteRoom(DataWriter& w, const std::vector<RoomDesc>& rooms) {
  w.BeginChunk("ROOM");
  w.U32(static_cast<uint32_t>(rooms.size()));
  std::vector<std::string> labels;
  for (const RoomDesc& r : rooms) {
    if (r.empty_slot) {
      labels.emplace_back();
      w.U32(0);
      continue;
    }
    labels.push_back(w.NewLabel("room"));
    w.Ref(labels.back());
  }
  for (size_t i = 0; i < rooms.size(); ++i) {
    if (rooms[i].empty_slot) continue;
    WriteRecord(w, rooms[i], labels[i]);
    WriteLists(w, rooms[i], labels[i]);
  }
  w.EndChunk();
}

}  // namespace gamekit
