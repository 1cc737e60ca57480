/*
 * Turns lists of asset descriptions into data-file chunks. The writers with record tables share
 * one pattern: a count, then a table of references to labels not yet placed, then the records,
 * each placing its label so that the table entry leads to it. Where a description can be an empty
 * slot, the table holds 0 and no record follows, so later assets keep their index. Input order is
 * kept throughout, because an asset's position in the list is its index.
 */
#include "gamekit/chunk_assets.h"

#include <algorithm>

namespace gamekit {

void WriteObjt(DataWriter& w, const std::vector<ObjectDesc>& objects, uint8_t version) {
  constexpr uint32_t kEventTypes = 15;
  w.BeginChunk("OBJT");
  w.U32(static_cast<uint32_t>(objects.size()));
  std::vector<std::string> labels;
  for (size_t i = 0; i < objects.size(); ++i) {
    // A label is made for empty slots too, so that labels[i] always belongs to objects[i].
    labels.push_back(w.NewLabel("obj"));
    if (objects[i].empty_slot) w.U32(0); else w.Ref(labels.back());
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    const ObjectDesc& o = objects[i];
    if (o.empty_slot) continue;
    const std::string& l = labels[i];
    w.Label(l);
    if (o.name.empty()) w.U32(0); else w.StringRef(o.name);
    w.I32(o.sprite);
    w.U32(o.visible ? 1 : 0);
    w.U32(o.managed ? 1 : 0);
    w.U32(o.solid ? 1 : 0);
    w.I32(o.depth);
    w.U32(o.persistent ? 1 : 0);
    w.I32(o.parent);
    w.I32(o.mask);
    if (version >= 6) {
      const ObjectPhysicsDesc& p = o.physics;
      // The record stores the number of pairs, size / 2. With 5 floats it would say 2 pairs while
      // 5 values followed, and everything after them would be misplaced.
      if (p.points.size() % 2 != 0) throw WriterError("gamekit OBJT: physics points come in x, y pairs");
      w.U32(p.uses_physics ? 1 : 0);
      w.U32(p.sensor ? 1 : 0);
      w.I32(p.shape);
      w.F32(p.density);
      w.F32(p.restitution);
      w.I32(p.group);
      w.F32(p.linear_damping);
      w.F32(p.angular_damping);
      w.I32(static_cast<int32_t>(p.points.size() / 2));
      // These three words sit between the point count and the points, so the points cannot be
      // written together with their count.
      if (version >= 9) {
        w.F32(p.friction);
        w.U32(p.awake ? 1 : 0);
        w.U32(p.kinematic ? 1 : 0);
      }
      for (float v : p.points) w.F32(v);
    }
    // The event table: one list per event type.
    w.U32(kEventTypes);
    // All event types get a list, even an empty one, since the position in this table is the event
    // type.
    for (uint32_t t = 0; t < kEventTypes; ++t) w.Ref(l + ":t" + std::to_string(t));
    // Events are gathered by type but keep their given order within it. The second event of type 3
    // is labelled l:t3:e1 and its action l:t3:a1, where l is the object's label; the k-th event
    // and k-th action thus pair up.
    for (uint32_t t = 0; t < kEventTypes; ++t) {
      std::vector<const ObjectEventDesc*> list;
      for (const ObjectEventDesc& e : o.events) {
        if (e.type == t) list.push_back(&e);
      }
      const std::string tl = l + ":t" + std::to_string(t);
      w.Label(tl);
      w.U32(static_cast<uint32_t>(list.size()));
      for (size_t k = 0; k < list.size(); ++k) w.Ref(tl + ":e" + std::to_string(k));
      for (size_t k = 0; k < list.size(); ++k) {
        w.Label(tl + ":e" + std::to_string(k));
        w.U32(list[k]->subtype);
        w.U32(1);
        w.Ref(tl + ":a" + std::to_string(k));
        // The action record: 16 words, word 8 the code index.
        w.Label(tl + ":a" + std::to_string(k));
        for (int word = 0; word < 16; ++word) w.I32(word == 8 ? list[k]->code_index : 0);
      }
    }
  }
  // The loop over types above matches only 0 to 14, so an event of type 15 would otherwise vanish
  // without a word. Events of empty slots are checked as well.
  for (const ObjectDesc& o : objects) {
    for (const ObjectEventDesc& e : o.events) {
      if (e.type >= kEventTypes) throw WriterError("gamekit OBJT: event type out of range");
    }
  }
  w.EndChunk();
}

void WriteTmln(DataWriter& w, const std::vector<TimelineDesc>& timelines) {
  w.BeginChunk("TMLN");
  w.U32(static_cast<uint32_t>(timelines.size()));
  std::vector<std::string> labels;
  for (const TimelineDesc& t : timelines) {
    labels.push_back(w.NewLabel("tl"));
    if (t.empty_slot) w.U32(0); else w.Ref(labels.back());
  }
  for (size_t i = 0; i < timelines.size(); ++i) {
    const TimelineDesc& t = timelines[i];
    if (t.empty_slot) continue;
    const std::string& l = labels[i];
    w.Label(l);
    w.StringRef(t.name);
    w.U32(static_cast<uint32_t>(t.moments.size()));
    // The times and action list references form one table, so all of it has to be written before
    // the first action list.
    for (size_t m = 0; m < t.moments.size(); ++m) {
      w.I32(t.moments[m].time);
      w.Ref(l + ":m" + std::to_string(m));
    }
    for (size_t m = 0; m < t.moments.size(); ++m) {
      const std::string ml = l + ":m" + std::to_string(m);
      w.Label(ml);
      w.U32(1);
      w.Ref(ml + ":a");
      w.Label(ml + ":a");
      for (int word = 0; word < 16; ++word) w.I32(word == 8 ? t.moments[m].code_index : 0);
    }
  }
  w.EndChunk();
}

void WritePath(DataWriter& w, const std::vector<PathDesc>& paths) {
  w.BeginChunk("PATH");
  w.U32(static_cast<uint32_t>(paths.size()));
  std::vector<std::string> labels;
  for (const PathDesc& p : paths) {
    labels.push_back(w.NewLabel("path"));
    if (p.empty_slot) w.U32(0); else w.Ref(labels.back());
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    const PathDesc& p = paths[i];
    if (p.empty_slot) continue;
    w.Label(labels[i]);
    w.StringRef(p.name);
    w.I32(p.kind);
    w.U32(p.closed ? 1 : 0);
    w.I32(p.precision);
    w.U32(static_cast<uint32_t>(p.points.size()));
    for (const PathPointDesc& point : p.points) {
      w.F32(point.x);
      w.F32(point.y);
      w.F32(point.speed);
    }
  }
  w.EndChunk();
}

void WriteFeds(DataWriter& w, const std::vector<EffectDefDesc>& effects) {
  w.BeginChunk("FEDS");
  w.U32(1);
  w.U32(static_cast<uint32_t>(effects.size()));
  std::vector<std::string> labels;
  for (const EffectDefDesc& e : effects) {
    labels.push_back(w.NewLabel("effect"));
    if (e.empty_slot) w.U32(0); else w.Ref(labels.back());
  }
  for (size_t i = 0; i < effects.size(); ++i) {
    if (effects[i].empty_slot) continue;
    w.Label(labels[i]);
    w.StringRef(effects[i].name);
    w.StringRef(effects[i].json);
  }
  w.EndChunk();
}

void WriteEmptyList(DataWriter& w, const char* id) {
  w.BeginChunk(id);
  w.U32(0);
  w.EndChunk();
}

// Has no empty slots: a texture without an image still gets a full record, with data size and data
// reference 0. Image bytes come after all the records, so the records stay together whatever the
// size of the images.
void WriteTxtr(DataWriter& w, const std::vector<TextureDesc>& textures) {
  w.BeginChunk("TXTR");
  w.U32(static_cast<uint32_t>(textures.size()));
  std::vector<std::string> labels;
  for (size_t i = 0; i < textures.size(); ++i) {
    labels.push_back(w.NewLabel("txtr"));
    w.Ref(labels.back());
  }
  for (size_t i = 0; i < textures.size(); ++i) {
    const TextureDesc& t = textures[i];
    w.Label(labels[i]);
    w.U32(t.flags);
    w.U32(t.mips);
    w.U32(static_cast<uint32_t>(t.image.size()));
    w.U32(t.width);
    w.U32(t.height);
    w.U32(t.group_index);
    if (t.image.empty()) w.U32(0); else w.Ref(labels[i] + ":data");
  }
  for (size_t i = 0; i < textures.size(); ++i) {
    if (textures[i].image.empty()) continue;
    // The padding goes in before the label is placed, so the reference leads to the first image
    // byte and not to the padding.
    w.Align(16);
    w.Label(labels[i] + ":data");
    w.Raw(textures[i].image);
  }
  w.EndChunk();
}

// The name list is completed before anything is written, because its count precedes it. With names
// {a} and an asset tagged {b, a}, the list becomes {a, b}, while the asset's own record keeps the
// order b, a.
void WriteTags(DataWriter& w, const TagsDesc& tags) {
  std::vector<std::string> names = tags.names;
  for (const TaggedAssetDesc& a : tags.assets) {
    for (const std::string& t : a.tags) {
      if (std::find(names.begin(), names.end(), t) == names.end()) names.push_back(t);
    }
  }
  w.BeginChunk("TAGS");
  w.I32(tags.version);
  w.U32(static_cast<uint32_t>(names.size()));
  for (const std::string& name : names) w.StringRef(name);
  w.U32(static_cast<uint32_t>(tags.assets.size()));
  std::vector<std::string> labels;
  for (size_t i = 0; i < tags.assets.size(); ++i) {
    labels.push_back(w.NewLabel("tagged"));
    w.Ref(labels.back());
  }
  for (size_t i = 0; i < tags.assets.size(); ++i) {
    const TaggedAssetDesc& a = tags.assets[i];
    w.Label(labels[i]);
    // Type 1 with index 5 gives 0x01000005. The mask keeps a negative index from spilling into the
    // type byte: -1 becomes 0xFFFFFF there.
    w.U32((static_cast<uint32_t>(a.type) << 24) | (static_cast<uint32_t>(a.index) & 0xFFFFFFu));
    w.U32(static_cast<uint32_t>(a.tags.size()));
    for (const std::string& t : a.tags) w.StringRef(t);
  }
  w.EndChunk();
}

}  // namespace gamekit
