// Attachments: what a slot shows (an image region, a mesh, a bounding or
// clipping polygon, a path, a point) and their world vertices.
#pragma once

#include "skeleton/runtime/skeleton_data.h"

namespace skel {

struct AtlasRegion;
class Atlas;
class Bone;
class Slot;

enum class AttachmentType {
  Region = 0,
  BoundingBox = 1,
  Mesh = 2,
  LinkedMesh = 3,
  Path = 4,
  Point = 5,
  Clipping = 6
};

class Attachment {
 public:
  virtual ~Attachment() = default;
  AttachmentType type() const { return type_; }
  String name;

 protected:
  explicit Attachment(AttachmentType type, std::string_view n) : type_(type) { name.assign(n); }

 private:
  AttachmentType type_;
};

class RegionAttachment : public Attachment {
 public:
  explicit RegionAttachment(std::string_view name) : Attachment(AttachmentType::Region, name) {}
  // The local corner offsets from x, y, scale, rotation, size and the
  // region's stripped whitespace. Call after changing any of them.
  void updateOffset();
  // The texture coordinates of the corners from the region (a rotated
  // region turns them).
  void setRegion(AtlasRegion* region);
  // Four corners (bottom left, top left, top right, bottom right), x and y
  // at worldVertices[offset + i * stride].
  void computeWorldVertices(const Bone& bone, float* worldVertices, int offset, int stride) const;
  void computeWorldVertices(const Slot& slot, float* worldVertices, int offset, int stride) const;

  String path;
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 32, height = 32;
  Color color;
  AtlasRegion* region = nullptr;
  void* rendererObject = nullptr;  // the region's page texture
  float offset[8] = {};  // local corners, as the world vertices
  float uvs[8] = {};
};

class VertexAttachment : public Attachment {
 public:
  // Transforms `count` floats of the world vertices starting at float
  // `start` into worldVertices[offset], one x, y pair every `stride` floats.
  // The slot's deform replaces the local vertices when it has the right
  // length. Weighted vertices sum the bones' transforms.
  void computeWorldVertices(const Slot& slot, int start, int count, float* worldVertices, int offset,
                            int stride) const;
  bool weighted() const { return !bones.empty(); }

  int id;  // unique per attachment made in the process
  // Weighted: for each vertex, the bone count n then n bone indices;
  // vertices holds x, y, weight per bone. Unweighted: bones is empty and
  // vertices holds x, y per vertex.
  Vector<int> bones;
  Vector<float> vertices;
  int worldVerticesLength = 0;  // floats of world vertices (2 per vertex)
  // The attachment whose deform keys this one follows (itself, or a linked
  // mesh's parent).
  VertexAttachment* timelineAttachment = this;

 protected:
  VertexAttachment(AttachmentType type, std::string_view name);
};

class MeshAttachment : public VertexAttachment {
 public:
  explicit MeshAttachment(std::string_view name) : VertexAttachment(AttachmentType::Mesh, name) {}
  // Texture coordinates of the vertices from regionUVs and the region (a
  // rotated region turns them).
  void updateUVs();
  // Makes this a linked mesh of parent: its vertices, UVs, triangles and
  // hull are the parent's.
  void setParentMesh(MeshAttachment* parent);

  String path;
  Color color;
  AtlasRegion* region = nullptr;
  void* rendererObject = nullptr;
  Vector<float> regionUVs;  // 0..1 within the region
  Vector<float> uvs;        // within the page
  Vector<uint16_t> triangles;
  int hullLength = 0;
  Vector<uint16_t> edges;
  float width = 0, height = 0;
  MeshAttachment* parentMesh = nullptr;
};

class BoundingBoxAttachment : public VertexAttachment {
 public:
  explicit BoundingBoxAttachment(std::string_view name) : VertexAttachment(AttachmentType::BoundingBox, name) {}
  Color color{0.38f, 0.94f, 0, 1};
};

class PathAttachment : public VertexAttachment {
 public:
  explicit PathAttachment(std::string_view name) : VertexAttachment(AttachmentType::Path, name) {}
  bool closed = false, constantSpeed = true;
  Vector<float> lengths;  // running length at the end of each curve
  Color color{1, 0.5f, 0, 1};
};

class PointAttachment : public Attachment {
 public:
  explicit PointAttachment(std::string_view name) : Attachment(AttachmentType::Point, name) {}
  void computeWorldPosition(const Bone& bone, float& ox, float& oy) const;
  float computeWorldRotation(const Bone& bone) const;
  float x = 0, y = 0, rotation = 0;
  Color color{0.94f, 0.94f, 0, 1};
};

class ClippingAttachment : public VertexAttachment {
 public:
  explicit ClippingAttachment(std::string_view name) : VertexAttachment(AttachmentType::Clipping, name) {}
  SlotData* endSlot = nullptr;  // clipping stops after this slot; null: at the end
  Color color{0.81f, 0.81f, 0.81f, 1};
};

// Makes attachments for the reader (and for the host's own ones): regions and
// meshes find their image in the atlas by path.
class AttachmentLoader {
 public:
  virtual ~AttachmentLoader() = default;
  // Null with error() set when the attachment cannot be made.
  virtual Attachment* createAttachment(Skin* skin, AttachmentType type, std::string_view name,
                                       std::string_view path) = 0;
  const String& error() const { return error_; }

 protected:
  String error_;
};

class AtlasAttachmentLoader : public AttachmentLoader {
 public:
  explicit AtlasAttachmentLoader(Atlas* atlas) : atlas_(atlas) {}
  // Regions and meshes whose path the atlas lacks give null and an error.
  Attachment* createAttachment(Skin* skin, AttachmentType type, std::string_view name,
                               std::string_view path) override;

 private:
  Atlas* atlas_;
};

}  // namespace skel
