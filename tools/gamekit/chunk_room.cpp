/*
 * Writes the ROOM chunk: an offset table over the rooms, then for each room a fixed record
 * followed by the lists it points to. References are written before their targets exist and are
 * tied to them by label text. A room's label is the prefix of its lists' labels, a list's label
 * the prefix of its records', and layers nest the same way. The functions that write a reference
 * and those that place its label must therefore build the same string and test the same format
 * version.
 */
#include "gamekit/chunk_room.h"

namespace gamekit {
namespace {

// A list {count; refs} whose records are labelled <label><k>.
void ListHeader(DataWriter& w, const std::string& label, size_t count) {
  // The records are not written here. The caller must place a label for each k below count,
  // spelled the same way, or a reference is left without a target. With label "R:inst" and count 2
  // the references go to "R:inst0" and "R:inst1". An empty list is still labelled and holds just
  // its zero count, so references to it resolve.
  w.Label(label);
  w.U32(static_cast<uint32_t>(count));
  for (size_t k = 0; k < count; ++k) w.Ref(label + std::to_string(k));
}

// A text offset, 0 for "".
void TextRef(DataWriter& w, const std::string& text) {
  if (text.empty()) {
    w.U32(0);
  } else {
    w.StringRef(text);
  }
}

// Writes the four lists an assets layer points to, each as a header and then its records in index
// order. The names hang off the layer's own label, so "R:layers0:tiles0" cannot clash with the
// room's legacy tile "R:tiles0".
void WriteAssetLists(DataWriter& w, const RoomLayerDesc& layer, const std::string& l) {
  ListHeader(w, l + ":tiles", layer.tiles.size());
  for (size_t k = 0; k < layer.tiles.size(); ++k) {
    const RoomLayerTileDesc& t = layer.tiles[k];
    w.Label(l + ":tiles" + std::to_string(k));
    for (int32_t word : {t.x, t.y, t.sprite, t.source_x, t.source_y, t.width, t.height, t.depth, t.id}) {
      w.I32(word);
    }
    w.F32(t.xscale);
    w.F32(t.yscale);
    w.U32(t.colour);
  }
  ListHeader(w, l + ":sprites", layer.sprites.size());
  for (size_t k = 0; k < layer.sprites.size(); ++k) {
    const RoomLayerSpriteDesc& s = layer.sprites[k];
    w.Label(l + ":sprites" + std::to_string(k));
    TextRef(w, s.name);
    w.I32(s.sprite);
    w.I32(s.x);
    w.I32(s.y);
    w.F32(s.xscale);
    w.F32(s.yscale);
    w.U32(s.colour);
    w.F32(s.anim_speed);
    w.I32(s.speed_type);
    w.F32(s.frame);
    w.F32(s.angle);
  }
  ListHeader(w, l + ":sequences", layer.sequences.size());
  for (size_t k = 0; k < layer.sequences.size(); ++k) {
    const RoomLayerSequenceDesc& s = layer.sequences[k];
    w.Label(l + ":sequences" + std::to_string(k));
    TextRef(w, s.name);
    w.I32(s.sequence);
    w.I32(s.x);
    w.I32(s.y);
    w.F32(s.xscale);
    w.F32(s.yscale);
    w.U32(s.colour);
    w.F32(s.anim_speed);
    w.I32(s.speed_type);
    w.F32(s.head_position);
    w.F32(s.angle);
  }
  ListHeader(w, l + ":particles", layer.particles.size());
  for (size_t k = 0; k < layer.particles.size(); ++k) {
    const RoomLayerParticleDesc& p = layer.particles[k];
    w.Label(l + ":particles" + std::to_string(k));
    TextRef(w, p.name);
    w.I32(p.asset);
    w.I32(p.x);
    w.I32(p.y);
    w.F32(p.xscale);
    w.F32(p.yscale);
    w.U32(p.colour);
    w.F32(p.angle);
  }
}

// Writes one layer record, common fields first and then the data its type selects. The label l
// must be the one the layer list's header referred to. The type data has no offset of its own: its
// place follows from the property count, so two properties put it at 0x30 + 24 = 0x48.
void WriteLayer(DataWriter& w, const RoomLayerDesc& layer, const std::string& l) {
  w.Label(l);
  TextRef(w, layer.name);                       // 0x00
  w.I32(layer.id);                              // 0x04
  w.I32(layer.type);                            // 0x08
  w.I32(layer.depth);                           // 0x0C
  w.F32(layer.x_offset);                        // 0x10
  w.F32(layer.y_offset);                        // 0x14
  w.F32(layer.h_speed);                         // 0x18
  w.F32(layer.v_speed);                         // 0x1C
  w.I32(layer.visible ? 1 : 0);                 // 0x20
  w.I32(layer.effect_enabled ? 1 : 0);          // 0x24
  TextRef(w, layer.effect_name);                // 0x28
  w.U32(static_cast<uint32_t>(layer.properties.size()));  // 0x2C
  for (const RoomEffectPropertyDesc& p : layer.properties) {
    w.I32(p.kind);
    TextRef(w, p.name);
    // An empty value still gets a string reference unless no_value is set, so "present but empty"
    // and "absent" stay distinct. Names have no such distinction: an empty one is written as 0.
    if (p.no_value) w.U32(0); else w.StringRef(p.value);
  }
  // Only the part matching the type is written; whatever else the description holds for other
  // types is ignored without an error.
  switch (layer.type) {
    case kLayerBackground: {
      const RoomLayerBackgroundDesc& b = layer.background;
      w.I32(b.visible ? 1 : 0);
      w.I32(b.foreground ? 1 : 0);
      w.I32(b.sprite);
      w.I32(b.htiled ? 1 : 0);
      w.I32(b.vtiled ? 1 : 0);
      w.I32(b.stretch ? 1 : 0);
      w.U32(b.colour);
      w.F32(b.first_frame);
      w.F32(b.anim_speed);
      w.I32(b.speed_type);
      break;
    }
    case kLayerInstances:
      w.U32(static_cast<uint32_t>(layer.instance_ids.size()));
      for (int32_t id : layer.instance_ids) w.I32(id);
      break;
    case kLayerAssets:
      // These four offsets end the layer record proper, and the lists follow at once. Without
      // properties they fill 0x30 to 0x3F, so the tile list starts at 0x40.
      w.Ref(l + ":tiles");
      w.Ref(l + ":sprites");
      w.Ref(l + ":sequences");
      w.Ref(l + ":particles");
      WriteAssetLists(w, layer, l);
      break;
    case kLayerTilemap:
      w.I32(layer.tilemap.tile_set);
      w.I32(layer.tilemap.width);
      w.I32(layer.tilemap.height);
      // The loop follows the vector's size, not width x height. A full 4 x 3 map writes 12 words,
      // 48 bytes, after its three header words.
      for (uint32_t word : layer.tilemap.tiles) w.U32(word);
      break;
    default:  // effect layers and unknown types: no type data
      break;
  }
}

// Writes the fixed 96-byte part of a room. The numbers at the right are byte offsets from the
// label, so adding, dropping or resizing a field shifts all that follow it. The list references
// are resolved by WriteLists, which has to be called with the same label.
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
  // The two 16-bit fields share one word, which keeps the references after them on 4-byte steps.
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
  // The version tests here must match those in WriteLists. Format 1 writes 0 in both slots, format
  // 2 only in the second, because the labels are not placed for those versions.
  if (r.format_version >= 2) w.Ref(l + ":layers"); else w.U32(0);     // 88
  if (r.format_version >= 3) w.Ref(l + ":sequences"); else w.U32(0);  // 92
}

// Places the lists WriteRecord referred to, in the order of their references. The first four are
// written for every format, even when empty, since their references are unconditional.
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
    // The flag is turned into 0 or 1 first because a braced list needs a single element type. The
    // 14 words make a 56-byte record.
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
  // The layer list of the newer formats, then the sequence list.
  if (r.format_version >= 2) {
    ListHeader(w, l + ":layers", r.layers.size());
    for (size_t k = 0; k < r.layers.size(); ++k) {
      WriteLayer(w, r.layers[k], l + ":layers" + std::to_string(k));
    }
  } else if (!r.layers.empty()) {
    // Rejected because format 1 has no slot to reach the layers by, so they would vanish from the
    // output. The room's record and first four lists are already in the writer by then, and
    // EndChunk is not reached.
    throw WriterError("room '" + r.name + "' has layers but room format 1 holds none");
  }
  // Below format 3 a sequence list is ignored rather than rejected. The ids are stored inline
  // after the count, without record offsets.
  if (r.format_version >= 3) {
    w.Label(l + ":sequences");
    w.U32(static_cast<uint32_t>(r.sequence_list.size()));
    for (int32_t id : r.sequence_list) w.I32(id);
  }
}

}  // namespace

void WriteRoom(DataWriter& w, const std::vector<RoomDesc>& rooms) {
  w.BeginChunk("ROOM");
  w.U32(static_cast<uint32_t>(rooms.size()));
  std::vector<std::string> labels;
  for (const RoomDesc& r : rooms) {
    if (r.empty_slot) {
      // The blank entry keeps labels in step with rooms, as the second loop uses one index for
      // both. Later rooms also keep their index in the offset table.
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
