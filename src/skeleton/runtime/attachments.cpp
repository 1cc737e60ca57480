/*
 * Works out where attachments lie on their atlas page and in the world. The loader finds an atlas
 * region by path and makes the attachment; texture coordinates then come from the region, and
 * world positions from the bones. A region attachment bakes its own position, rotation and scale
 * into local corners in updateOffset, so computeWorldVertices only applies the bone and shows
 * stale corners until updateOffset is called again. Vertex attachments keep raw vertices and blend
 * in the slot's deform and bone weights on each call.
 */
#include "skeleton/runtime/attachments.h"

#include <atomic>
#include <cmath>

#include "skeleton/runtime/atlas.h"
#include "skeleton/runtime/skeleton.h"

namespace skel {
namespace {

constexpr float kDegRad = 3.14159265358979323846f / 180.0f;

std::atomic<int> g_nextVertexAttachmentId{1};

// Maps a point of a region's stripped image (pixels from its top left) to
// page pixels. A region packed at 90 degrees is stored turned a quarter turn
// counter-clockwise (its top edge runs up the packed rectangle's left side),
// 180 upside down, 270 a quarter turn clockwise.
void imageToPage(const AtlasRegion& r, float ix, float iy, float& px, float& py) {
  // With x = 100, y = 50, w = 30, h = 10 at 90 degrees, the image's top left (0, 0) lands at (100,
  // 80) and its top right (30, 0) at (100, 50).
  float w = float(r.width), h = float(r.height);
  switch (r.degrees) {
    case 90: px = float(r.x) + iy, py = float(r.y) + w - ix; break;
    case 180: px = float(r.x) + w - ix, py = float(r.y) + h - iy; break;
    case 270: px = float(r.x) + h - iy, py = float(r.y) + ix; break;
    default: px = float(r.x) + ix, py = float(r.y) + iy; break;
  }
}

void pageUV(const AtlasRegion& r, float ix, float iy, float* uv) {
  float px, py;
  imageToPage(r, ix, iy, px, py);
  // Without a page or a page size the divisor is 1, which avoids a division by zero and leaves the
  // result in pixels.
  float pw = r.page && r.page->width > 0 ? float(r.page->width) : 1.0f;
  float ph = r.page && r.page->height > 0 ? float(r.page->height) : 1.0f;
  uv[0] = px / pw;
  uv[1] = py / ph;
}

}  // namespace

// Copies the page's rendererObject as it is now, so the page hook must have set it before; a later
// change is not picked up. The corner offsets also depend on the region, so call updateOffset
// afterwards.
void RegionAttachment::setRegion(AtlasRegion* r) {
  region = r;
  rendererObject = r && r->page ? r->page->rendererObject : nullptr;
  if (!r) {
    // Without a region the corners take the whole texture.
    const float whole[8] = {0, 1, 0, 0, 1, 0, 1, 1};
    for (int i = 0; i < 8; ++i) uvs[i] = whole[i];
    return;
  }
  float w = float(r->width), h = float(r->height);
  const float corners[8] = {0, h, 0, 0, w, 0, w, h};  // bottom left, top left, top right, bottom right
  for (int i = 0; i < 4; ++i) pageUV(*r, corners[2 * i], corners[2 * i + 1], uvs + 2 * i);
}

void RegionAttachment::updateOffset() {
  // These defaults stand for an image with nothing stripped: it fills the whole box, as when there
  // is no region or no original size.
  float regionWidth = width, regionHeight = height, originalWidth = width, originalHeight = height;
  float stripX = 0, stripY = 0;
  if (region && region->originalWidth > 0 && region->originalHeight > 0) {
    regionWidth = float(region->width);
    regionHeight = float(region->height);
    originalWidth = float(region->originalWidth);
    originalHeight = float(region->originalHeight);
    stripX = region->offsetX;
    stripY = region->offsetY;
  }
  // The stripped image inside the attachment's box, in skeleton units.
  float unitX = width / originalWidth * scaleX, unitY = height / originalHeight * scaleY;
  float x1 = -width / 2 * scaleX + stripX * unitX;
  float y1 = -height / 2 * scaleY + stripY * unitY;
  float x2 = x1 + regionWidth * unitX;
  float y2 = y1 + regionHeight * unitY;
  float cos = std::cos(rotation * kDegRad), sin = std::sin(rotation * kDegRad);
  // The corner order must match the one in setRegion, or the image would appear turned or
  // mirrored.
  const float local[8] = {x1, y1, x1, y2, x2, y2, x2, y1};
  for (int i = 0; i < 4; ++i) {
    float lx = local[2 * i], ly = local[2 * i + 1];
    // Scale is already in the corners, so the order is scale, rotate, then move.
    offset[2 * i] = x + cos * lx - sin * ly;
    offset[2 * i + 1] = y + sin * lx + cos * ly;
  }
}

void RegionAttachment::computeWorldVertices(const Bone& bone, float* out, int start, int stride) const {
  for (int i = 0; i < 4; ++i) {
    float lx = offset[2 * i], ly = offset[2 * i + 1];
    // Only two floats are written per corner; a larger stride leaves room between them for other
    // vertex data.
    float* w = out + start + i * stride;
    w[0] = lx * bone.a + ly * bone.b + bone.worldX;
    w[1] = lx * bone.c + ly * bone.d + bone.worldY;
  }
}

// Uses only the slot's bone; the slot's deform has no effect on a region.
void RegionAttachment::computeWorldVertices(const Slot& slot, float* out, int start, int stride) const {
  computeWorldVertices(slot.bone, out, start, stride);
}

// The shared counter is atomic, so attachments made on different threads still get different ids.
VertexAttachment::VertexAttachment(AttachmentType type, std::string_view name)
    : Attachment(type, name), id(g_nextVertexAttachmentId.fetch_add(1)) {}

void VertexAttachment::computeWorldVertices(const Slot& slot, int start, int count, float* out, int offset,
                                            int stride) const {
  if (start < 0 || count <= 0 || start >= worldVerticesLength) return;
  // Moves back to the x of a pair, then count is cut to what is left. With 8 floats, start 3 and
  // count 10 become start 2 and count 6, which is three vertices. An odd count loses its last half
  // pair.
  start &= ~1;
  if (count > worldVerticesLength - start) count = worldVerticesLength - start;
  int end = offset + (count >> 1) * stride;
  const Vector<float>& deform = slot.deform;
  if (bones.empty()) {
    // Here deform holds complete positions that stand in for the vertices. A length that does not
    // match means it is ignored.
    const float* v = deform.size() == vertices.size() ? deform.data() : vertices.data();
    const Bone& bone = slot.bone;
    float a = bone.a, b = bone.b, c = bone.c, d = bone.d, x = bone.worldX, y = bone.worldY;
    for (int i = start, w = offset; w < end; i += 2, w += stride) {
      float vx = v[i], vy = v[i + 1];
      out[w] = vx * a + vy * b + x;
      out[w + 1] = vx * c + vy * d + y;
    }
    return;
  }
  // Walk to the first wanted vertex: bones holds a count then that many
  // indices per vertex; vertices and deform hold a triple and a pair per
  // bone.
  size_t bi = 0, vi = 0;
  // Vertices can have different bone counts, so the position has to be walked to. With bones {2,
  // 0, 1, 1, 3}, skipping one vertex leaves bi at 3 and vi at 2.
  for (int i = 0; i < start; i += 2) {
    int n = bones[bi];
    bi += size_t(n) + 1;
    vi += size_t(n);
  }
  const Vector<Owned<Bone>>& skeletonBones = slot.bone.skeleton.bones;
  size_t pairs = vertices.size() / 3;
  // For weighted vertices deform holds offsets to add, one x, y pair per bone influence, unlike
  // the full positions of the unweighted case.
  const float* df = deform.size() == pairs * 2 ? deform.data() : nullptr;
  for (int w = offset; w < end; w += stride) {
    float wx = 0, wy = 0;
    int n = bones[bi++];
    for (int j = 0; j < n; ++j, ++vi) {
      const Bone& bone = *skeletonBones[size_t(bones[bi++])];
      float vx = vertices[vi * 3], vy = vertices[vi * 3 + 1], weight = vertices[vi * 3 + 2];
      if (df) vx += df[vi * 2], vy += df[vi * 2 + 1];
      // The sum is not divided by the total weight, so a vertex's weights must add up to 1 or it
      // is pulled toward or away from the origin.
      wx += (vx * bone.a + vy * bone.b + bone.worldX) * weight;
      wy += (vx * bone.c + vy * bone.d + bone.worldY) * weight;
    }
    out[w] = wx;
    out[w + 1] = wy;
  }
}

void MeshAttachment::updateUVs() {
  // Sized first because pageUV writes through a pointer into uvs.
  uvs.resize(regionUVs.size());
  if (!region) {
    uvs = regionUVs;
    return;
  }
  const AtlasRegion& r = *region;
  float originalWidth = float(r.originalWidth > 0 ? r.originalWidth : r.width);
  float originalHeight = float(r.originalHeight > 0 ? r.originalHeight : r.height);
  // The mesh's coordinates span the unstripped image: take away the margin
  // stripped at the left and the top.
  float topMargin = originalHeight - float(r.height) - r.offsetY;
  for (size_t i = 0; i + 1 < regionUVs.size(); i += 2) {
    float ix = regionUVs[i] * originalWidth - r.offsetX;
    float iy = regionUVs[i + 1] * originalHeight - topMargin;
    pageUV(r, ix, iy, &uvs[i]);
  }
}

// Copies the data, so later changes to the parent are not followed. The region, uvs and
// timelineAttachment stay as they were: call updateUVs afterwards, since regionUVs has changed. A
// null parent only clears the link.
void MeshAttachment::setParentMesh(MeshAttachment* parent) {
  parentMesh = parent;
  if (!parent) return;
  bones = parent->bones;
  vertices = parent->vertices;
  worldVerticesLength = parent->worldVerticesLength;
  regionUVs = parent->regionUVs;
  triangles = parent->triangles;
  hullLength = parent->hullLength;
  edges = parent->edges;
  width = parent->width;
  height = parent->height;
}

void PointAttachment::computeWorldPosition(const Bone& bone, float& ox, float& oy) const {
  ox = x * bone.a + y * bone.b + bone.worldX;
  oy = x * bone.c + y * bone.d + bone.worldY;
}

float PointAttachment::computeWorldRotation(const Bone& bone) const {
  float cos = std::cos(rotation * kDegRad), sin = std::sin(rotation * kDegRad);
  // Turns a direction, not a point, so the bone's position is left out. With rotation 0 and a bone
  // with a = 0, c = 1, the direction is (0, 1) and the result 90 degrees.
  float x = cos * bone.a + sin * bone.b, y = cos * bone.c + sin * bone.d;
  return std::atan2(y, x) / kDegRad;
}

Attachment* AtlasAttachmentLoader::createAttachment(Skin*, AttachmentType type, std::string_view name,
                                                    std::string_view path) {
  // Clears the last failure, so error() speaks of this call only.
  error_.clear();
  auto missing = [&](const char* kind) -> Attachment* {
    error_ = "region not found in atlas: ";
    error_.append(path);
    error_ += " (";
    error_ += kind;
    error_ += " attachment ";
    error_.append(name);
    error_ += ")";
    return nullptr;
  };
  switch (type) {
    case AttachmentType::Region: {
      AtlasRegion* region = atlas_ ? atlas_->findRegion(path) : nullptr;
      if (!region) return missing("region");
      // Only the name, path and region data are set. The caller fills in size and placement and
      // then calls updateOffset.
      auto* attachment = create<RegionAttachment>(name);
      attachment->path.assign(path);
      attachment->setRegion(region);
      return attachment;
    }
    case AttachmentType::Mesh:
    case AttachmentType::LinkedMesh: {
      AtlasRegion* region = atlas_ ? atlas_->findRegion(path) : nullptr;
      if (!region) return missing("mesh");
      // A linked mesh is made as a plain mesh, so its type() is Mesh; the caller links it with
      // setParentMesh. Its uvs stay empty until updateUVs is called.
      auto* attachment = create<MeshAttachment>(name);
      attachment->path.assign(path);
      attachment->region = region;
      attachment->rendererObject = region->page ? region->page->rendererObject : nullptr;
      return attachment;
    }
    case AttachmentType::BoundingBox: return create<BoundingBoxAttachment>(name);
    case AttachmentType::Path: return create<PathAttachment>(name);
    case AttachmentType::Point: return create<PointAttachment>(name);
    case AttachmentType::Clipping: return create<ClippingAttachment>(name);
  }
  // Reached only by a value outside the enumerators, such as a number cast to the type.
  error_ = "unknown attachment type";
  return nullptr;
}

}  // namespace skel
