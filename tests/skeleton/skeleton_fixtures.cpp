/*
 * Renders loaded skeleton data as one plain text: a header line, then a line for each bone, slot,
 * constraint, skin, skin entry and event, in the order their containers hold them. The helpers
 * append to the string stream that describe owns, and describe returns its contents at the end.
 * References to other objects are written as names or flags instead of addresses, so two separate
 * loads of the same data can give equal text. Floats keep six significant digits, so smaller
 * differences do not show.
 */
#include "skeleton_fixtures.h"

#include "skeleton/runtime/skin.h"

namespace skeleton_test {
namespace {

// Six significant digits hide the float's widening to double: 0.1f prints as 0.1, and 1234567 as
// 1.23457e+06. The value takes few characters, so the buffer suffices for short keys; a long key
// would be cut by snprintf, value first.
void put(std::ostringstream& out, const char* key, float v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, " %s=%.6g", key, double(v));
  out << buffer;
}

// Only the first channel carries the key; opaque red reads " color=1 =0 =0 =1".
void putColor(std::ostringstream& out, const char* key, const skel::Color& c) {
  put(out, key, c.r);
  put(out, "", c.g);
  put(out, "", c.b);
  put(out, "", c.a);
}

// Takes float and integer lists alike, since each element goes through double. The comma follows
// every element: {1, 2} gives [1,2,] and an empty list [].
template <class T>
void putList(std::ostringstream& out, const char* key, const T& list) {
  out << " " << key << "=[";
  for (auto v : list) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g,", double(v));
    out << buffer;
  }
  out << "]";
}

// The casts are unchecked, so type() must match the real class. Region and Point return early
// because what follows treats the attachment as a VertexAttachment; another type without vertices
// needs its own branch before that cast. A vertex type with no branch of its own prints just the
// shared part.
void describeAttachment(std::ostringstream& out, const skel::Attachment& a) {
  using skel::AttachmentType;
  out << " name=" << a.name << " type=" << int(a.type());
  if (a.type() == AttachmentType::Region) {
    auto& r = static_cast<const skel::RegionAttachment&>(a);
    out << " path=" << r.path;
    put(out, "x", r.x), put(out, "y", r.y), put(out, "rot", r.rotation), put(out, "sx", r.scaleX);
    put(out, "sy", r.scaleY), put(out, "w", r.width), put(out, "h", r.height);
    putColor(out, "color", r.color);
    putList(out, "offset", r.offset);
    putList(out, "uvs", r.uvs);
    return;
  }
  if (a.type() == AttachmentType::Point) {
    auto& p = static_cast<const skel::PointAttachment&>(a);
    put(out, "x", p.x), put(out, "y", p.y), put(out, "rot", p.rotation);
    return;
  }
  auto& v = static_cast<const skel::VertexAttachment&>(a);
  putList(out, "bones", v.bones);
  putList(out, "vertices", v.vertices);
  // An identity test: 1 when the attachment is its own timeline attachment, 0 when the pointer is
  // null or leads elsewhere.
  out << " worldLength=" << v.worldVerticesLength << " ownTimeline=" << (v.timelineAttachment == &v);
  if (a.type() == AttachmentType::Mesh) {
    auto& m = static_cast<const skel::MeshAttachment&>(a);
    out << " path=" << m.path << " parent=" << (m.parentMesh ? m.parentMesh->name.c_str() : "-");
    putList(out, "regionUVs", m.regionUVs);
    putList(out, "uvs", m.uvs);
    putList(out, "triangles", m.triangles);
    out << " hull=" << m.hullLength;
    put(out, "w", m.width), put(out, "h", m.height);
  } else if (a.type() == AttachmentType::Clipping) {
    auto& c = static_cast<const skel::ClippingAttachment&>(a);
    out << " end=" << (c.endSlot ? c.endSlot->name.c_str() : "-");
  } else if (a.type() == AttachmentType::Path) {
    auto& p = static_cast<const skel::PathAttachment&>(a);
    out << " closed=" << p.closed << " constant=" << p.constantSpeed;
    putList(out, "lengths", p.lengths);
  }
}

}  // namespace

// A bone's parent may be null and prints as "-", but a slot's bone and a constraint's target are
// dereferenced unchecked and must be set.
std::string describe(const skel::SkeletonData& data) {
  std::ostringstream out;
  out << "version=" << data.version << " hash=" << data.hash << " images=" << data.imagesPath;
  put(out, "x", data.x), put(out, "y", data.y), put(out, "w", data.width), put(out, "h", data.height);
  out << "\n";
  for (auto& b : data.bones) {
    out << "bone " << b->index << " " << b->name << " parent=" << (b->parent ? b->parent->name.c_str() : "-");
    put(out, "len", b->length), put(out, "x", b->x), put(out, "y", b->y), put(out, "rot", b->rotation);
    put(out, "sx", b->scaleX), put(out, "sy", b->scaleY), put(out, "shx", b->shearX), put(out, "shy", b->shearY);
    out << " inherit=" << int(b->inherit) << " skin=" << b->skinRequired;
    putColor(out, "color", b->color);
    out << "\n";
  }
  for (auto& s : data.slots) {
    out << "slot " << s->index << " " << s->name << " bone=" << s->boneData->name << " attachment=" << s->attachmentName
        << " blend=" << int(s->blendMode) << " dark=" << s->hasDarkColor;
    putColor(out, "color", s->color);
    // Written even when dark=0, so the unused colour's value is part of the text too.
    putColor(out, "darkColor", s->darkColor);
    out << "\n";
  }
  for (auto& c : data.ikConstraints) {
    out << "ik " << c->name << " order=" << c->order << " target=" << c->target->name << " bend=" << c->bendDirection;
    for (auto* b : c->bones) out << " " << b->name;
    put(out, "mix", c->mix), put(out, "soft", c->softness);
    out << " " << c->compress << c->stretch << c->uniform << "\n";
  }
  for (auto& c : data.transformConstraints) {
    out << "transform " << c->name << " order=" << c->order << " target=" << c->target->name;
    for (auto* b : c->bones) out << " " << b->name;
    put(out, "r", c->offsetRotation), put(out, "x", c->offsetX), put(out, "y", c->offsetY);
    put(out, "mixR", c->mixRotate), put(out, "mixX", c->mixX), put(out, "mixY", c->mixY);
    put(out, "mixSX", c->mixScaleX), put(out, "mixSY", c->mixScaleY), put(out, "mixShY", c->mixShearY);
    out << " " << c->local << c->relative << "\n";
  }
  for (auto& c : data.pathConstraints) {
    // The three modes run together as digits: 1, 0 and 2 read "102".
    out << "path " << c->name << " target=" << c->target->name << " " << int(c->positionMode) << int(c->spacingMode)
        << int(c->rotateMode);
    put(out, "pos", c->position), put(out, "space", c->spacing), put(out, "mixR", c->mixRotate);
    out << "\n";
  }
  for (auto& skin : data.skins) {
    // The default skin is told by pointer, not by its name.
    out << "skin " << skin->name() << (skin.get() == data.defaultSkin ? " (default)" : "");
    for (auto* b : skin->bones()) out << " bone:" << b->name;
    for (auto* c : skin->constraints()) out << " constraint:" << c->name;
    out << "\n";
    for (auto& entry : skin->entries()) {
      // slotIndex must be a valid position in data.slots. The entry's name is printed apart from
      // the attachment's own, as the two are separate fields.
      out << "  " << skin->name() << ":" << data.slots[size_t(entry.slotIndex)]->name << "/" << entry.name << ":";
      describeAttachment(out, *entry.attachment);
      out << "\n";
    }
  }
  for (auto& e : data.events) {
    out << "event " << e->name << " int=" << e->intValue;
    put(out, "float", e->floatValue);
    // The bar closes the string, so an empty value or trailing spaces stay visible.
    out << " string=" << e->stringValue << "|\n";
  }
  return out.str();
}

}  // namespace skeleton_test
