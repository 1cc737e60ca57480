/*
 * Turns the JSON text of a skeleton into a SkeletonData that the caller owns. The text is first
 * parsed with json-c and checked for trailing text and duplicate keys, then a Reader walks the
 * tree section by section. The order of sections matters: bones, slots, constraints and skins go
 * into name indexes as they are read, and later sections resolve their references through those.
 * Linked meshes are queued while skins are read and resolved once the skins are complete. A failed
 * check ends the whole read, and the caller gets null with the text in error_.
 */
#include "skeleton/runtime/skeleton_json.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "skeleton/runtime/animation.h"
#include "skeleton/runtime/animation_json.h"
#include "skeleton/runtime/atlas.h"
#include "skeleton/runtime/json_checks.h"
#include "skeleton/runtime/json_values.h"

namespace skel {
namespace {

// The most vertices a mesh or polygon may have (triangle indices are 16-bit).
constexpr int64_t kMaxVertices = 65535;
// The most bones or slots a file may have.
constexpr size_t kMaxItems = 65535;
// The nesting the reader accepts (the format needs 6).
constexpr int kMaxDepth = 64;

// A linked mesh still waiting for its parent, which may sit in a skin further down the file. The
// pointers are borrowed; where is a copy of the JSON path, so that a failure found later still
// names the right place.
struct PendingLink {
  MeshAttachment* mesh;
  Skin* skin;  // the skin the linked mesh is in
  int slotIndex;
  String parentSkin;  // empty: the default skin
  String parent;
  bool inheritTimelines;
  String where;
};

// Holds the state of one read. The indexes and links_ point into data_ without owning anything.
// Code after a fail() counts on it not returning, which is why the results of bone() and slot()
// are used unchecked.
class Reader : public JsonValues {
 public:
  Reader(AttachmentLoader* loader, float scale) : loader_(loader), scale_(scale) {}

  // Names are looked up through indexes so that large files read in
  // linear time.
  BoneData* findBone(std::string_view name) {
    auto it = boneIndex_.find(name);
    return it == boneIndex_.end() ? nullptr : it->second;
  }
  SlotData* findSlot(std::string_view name) {
    auto it = slotIndex_.find(name);
    return it == slotIndex_.end() ? nullptr : it->second;
  }
  // For references that must resolve: an unknown name ends the read here instead of giving null as
  // findBone does.
  BoneData* bone(std::string_view name) {
    BoneData* b = findBone(name);
    if (!b) fail("unknown bone", name);
    return b;
  }
  SlotData* slot(std::string_view name) {
    SlotData* s = findSlot(name);
    if (!s) fail("unknown slot", name);
    return s;
  }

  // ---- sections ----

  void readVersion(json_object* root) {
    json_object* skeleton = objectMember(root, "skeleton");
    // A JsonPlace adds a step to path_ for its own lifetime, so a failure in this scope names the
    // member. Its scope should therefore cover just the reading of that member.
    JsonPlace p(path_, "skeleton");
    const char* version = skeleton ? getString(skeleton, "spine") : nullptr;
    // A missing "skeleton" object also ends here, so the reads below can use it without a null
    // test.
    if (!version) fail("the file gives no format version; versions 4.0 and 4.1 are read");
    std::string_view v(version);
    // The fourth character must be a dot when there is one: "4.1" and "4.1.20" pass, "4.10" does
    // not. v[3] is looked at only after the first three characters matched and the size is not 3,
    // so it exists.
    bool known = (v.substr(0, 3) == "4.0" || v.substr(0, 3) == "4.1") && (v.size() == 3 || v[3] == '.');
    if (!known) fail("format version not read (versions 4.0 and 4.1 are)", v);
    data_->version = version;
    if (const char* hash = getString(skeleton, "hash")) data_->hash = hash;
    if (const char* images = getString(skeleton, "images")) data_->imagesPath = images;
    if (const char* audio = getString(skeleton, "audio")) data_->audioPath = audio;
    // These four stay in file units; scale_ is not applied to them.
    data_->x = getFloat(skeleton, "x", 0);
    data_->y = getFloat(skeleton, "y", 0);
    data_->width = getFloat(skeleton, "width", 0);
    data_->height = getFloat(skeleton, "height", 0);
  }

  Inherit readInherit(json_object* object) {
    const char* mode = getString(object, "inherit");
    const char* key = "inherit";
    // The assignment to key sits inside the call so that, if the mode is unknown, the failure
    // names the member it was really read from. With neither member present the bone inherits
    // normally.
    if (!mode) mode = getString(object, key = "transform");
    if (!mode) return Inherit::Normal;
    static const std::pair<const char*, Inherit> kModes[] = {
        {"normal", Inherit::Normal},
        {"onlyTranslation", Inherit::OnlyTranslation},
        {"noRotationOrReflection", Inherit::NoRotationOrReflection},
        {"noScale", Inherit::NoScale},
        {"noScaleOrReflection", Inherit::NoScaleOrReflection}};
    for (auto& [name, value] : kModes)
      if (std::strcmp(mode, name) == 0) return value;
    JsonPlace p(path_, key);
    fail("unknown inherit mode", mode);
  }

  // A parent is looked up among the bones read so far, so a bone cannot name itself or a later
  // one. This gives the parents-first order of the list and makes every parent chain end, which
  // checkTarget's walk depends on.
  void readBones(json_object* root) {
    forEach(arrayMember(root, "bones"), "bones", [&](json_object* b, size_t i) {
      requireObject(b, "not an object");
      std::string_view name = requireString(b, "name");
      if (findBone(name)) fail("duplicate bone name", name);
      if (i >= kMaxItems) fail("too many bones");
      auto bone = makeOwned<BoneData>();
      bone->index = int(i);
      bone->name.assign(name);
      if (const char* parent = getString(b, "parent")) {
        bone->parent = findBone(parent);
        if (!bone->parent) {
          // Only chooses the clearer message. The scan of the remaining bones runs at most once
          // per file, since either branch ends the read, so it does not spoil the linear reading
          // time.
          if (laterBone(root, i, parent)) fail("parent comes after the bone", parent);
          fail("unknown parent bone", parent);
        }
      }
      // Distances take the scale, angles and factors do not: with scale_ 0.5, an x of 20 becomes
      // 10 while a rotation of 20 stays 20.
      bone->length = getFloat(b, "length", 0) * scale_;
      bone->x = getFloat(b, "x", 0) * scale_;
      bone->y = getFloat(b, "y", 0) * scale_;
      bone->rotation = getFloat(b, "rotation", 0);
      bone->scaleX = getFloat(b, "scaleX", 1);
      bone->scaleY = getFloat(b, "scaleY", 1);
      bone->shearX = getFloat(b, "shearX", 0);
      bone->shearY = getFloat(b, "shearY", 0);
      bone->inherit = readInherit(b);
      bone->skinRequired = getBool(b, "skin", false);
      bone->color = getColor(b, "color", bone->color);
      // The key is a view of the bone's own name, so that string must not change while the index
      // is in use. Moving the owner into the list leaves the BoneData where it is, but it empties
      // the local variable, so this has to come before the push_back.
      boneIndex_.emplace(std::string_view(bone->name), bone.get());
      data_->bones.push_back(std::move(bone));
    });
  }

  // Looks past bone number from for the name. Those entries have not been checked yet, so each
  // must prove to be an object with a string name before it is compared. A bone naming itself is
  // not found here and is reported as an unknown parent.
  bool laterBone(json_object* root, size_t from, const char* name) {
    json_object* bones = member(root, "bones");
    size_t n = json_object_array_length(bones);
    for (size_t j = from + 1; j < n; ++j) {
      json_object* other = json_object_array_get_idx(bones, j);
      json_object* otherName = nullptr;
      if (json_object_is_type(other, json_type_object) && json_object_object_get_ex(other, "name", &otherName) &&
          json_object_is_type(otherName, json_type_string) &&
          std::strcmp(json_object_get_string(otherName), name) == 0)
        return true;
    }
    return false;
  }

  void readSlots(json_object* root) {
    forEach(arrayMember(root, "slots"), "slots", [&](json_object* s, size_t i) {
      requireObject(s, "not an object");
      std::string_view name = requireString(s, "name");
      if (findSlot(name)) fail("duplicate slot name", name);
      if (i >= kMaxItems) fail("too many slots");
      auto slot = makeOwned<SlotData>();
      slot->index = int(i);
      slot->name.assign(name);
      {
        // The braces end this place before the next member is read; otherwise a bad color would be
        // reported under "bone".
        JsonPlace p(path_, "bone");
        slot->boneData = bone(requireString(s, "bone"));
      }
      slot->color = getColor(s, "color", slot->color);
      // The member's presence is what turns the dark color on. Its alpha is set to 1 whatever the
      // file says.
      if (getString(s, "dark")) {
        slot->darkColor = getColor(s, "dark", slot->darkColor);
        slot->darkColor.a = 1;
        slot->hasDarkColor = true;
      }
      // Kept as a name only: the skins are read later, so there is nothing to check it against
      // yet.
      if (const char* attachment = getString(s, "attachment")) slot->attachmentName = attachment;
      if (const char* blend = getString(s, "blend")) {
        static const std::pair<const char*, BlendMode> kModes[] = {{"normal", BlendMode::Normal},
                                                                   {"additive", BlendMode::Additive},
                                                                   {"multiply", BlendMode::Multiply},
                                                                   {"screen", BlendMode::Screen}};
        bool found = false;
        for (auto& [modeName, mode] : kModes)
          if (std::strcmp(blend, modeName) == 0) slot->blendMode = mode, found = true;
        if (!found) {
          JsonPlace p(path_, "blend");
          fail("unknown blend mode", blend);
        }
      }
      slotIndex_.emplace(std::string_view(slot->name), slot.get());
      data_->slots.push_back(std::move(slot));
    });
  }

  // Reads the part common to the three constraint kinds. It leaves marks_ set for this
  // constraint's bones, so checkTarget must run before constraintHead is called for the next one.
  void constraintHead(json_object* c, ConstraintData& data) {
    requireObject(c, "not an object");
    std::string_view name = requireString(c, "name");
    // The kinds share one index, so an IK and a path constraint cannot have the same name either.
    if (constraintIndex_.count(name)) fail("duplicate constraint name", name);
    data.name.assign(name);
    // The object is not in data_ yet, but only its owner moves later, so both this pointer and the
    // view of its name stay good.
    constraintIndex_.emplace(std::string_view(data.name), &data);
    data.order = getInt(c, "order", 0, -1000000, 1000000);
    data.skinRequired = getBool(c, "skin", false);
    json_object* bones = arrayMember(c, "bones");
    // Clears the previous constraint's marks and gives one flag per bone, reached by
    // BoneData::index. Without the reset, bones of earlier constraints would count as listed
    // twice.
    marks_.assign(data_->bones.size(), false);
    forEach(bones, "bones", [&](json_object* b, size_t) {
      if (!json_object_is_type(b, json_type_string)) fail("not a bone name");
      BoneData* boneData = bone(json_object_get_string(b));
      if (marks_[size_t(boneData->index)]) fail("bone listed twice", boneData->name);
      marks_[size_t(boneData->index)] = true;
      data.bones.push_back(boneData);
    });
    if (data.bones.empty()) fail("constraint has no bones");
  }

  // A target moved by its own constrained bones (it is one of them or below
  // one) would make the update order a cycle. marks_ holds the constraint's
  // bones (constraintHead).
  void checkTarget(const ConstraintData&, const BoneData* target) {
    // Climbs from the target to its root. If a constraint moves bone 2 and the target is bone 3, a
    // child of 2, the walk meets the mark on 2 and fails. A target above the constrained bones
    // passes, since their marks are not on its way up.
    for (const BoneData* b = target; b; b = b->parent)
      if (marks_[size_t(b->index)]) fail("constraint target depends on its own bones", target->name);
  }

  void readIk(json_object* root) {
    forEach(arrayMember(root, "ik"), "ik", [&](json_object* c, size_t) {
      auto ik = makeOwned<IkConstraintData>();
      constraintHead(c, *ik);
      // constraintHead has already refused an empty list, so one or two bones remain. For two, the
      // parent must be the direct one; a grandparent and grandchild are refused.
      if (ik->bones.size() > 2) fail("an IK constraint takes one or two bones");
      if (ik->bones.size() == 2 && ik->bones[1]->parent != ik->bones[0])
        fail("the second IK bone is not a child of the first", ik->bones[1]->name);
      {
        JsonPlace p(path_, "target");
        ik->target = bone(requireString(c, "target"));
      }
      checkTarget(*ik, ik->target);
      ik->mix = getFloat(c, "mix", 1);
      // Softness is a distance and takes the scale; mix is a proportion and does not.
      ik->softness = getFloat(c, "softness", 0) * scale_;
      ik->bendDirection = getBool(c, "bendPositive", true) ? 1 : -1;
      ik->compress = getBool(c, "compress", false);
      ik->stretch = getBool(c, "stretch", false);
      ik->uniform = getBool(c, "uniform", false);
      data_->ikConstraints.push_back(std::move(ik));
    });
  }

  void readTransform(json_object* root) {
    forEach(arrayMember(root, "transform"), "transform", [&](json_object* c, size_t) {
      auto t = makeOwned<TransformConstraintData>();
      constraintHead(c, *t);
      {
        JsonPlace p(path_, "target");
        t->target = bone(requireString(c, "target"));
      }
      checkTarget(*t, t->target);
      t->local = getBool(c, "local", false);
      t->relative = getBool(c, "relative", false);
      t->offsetRotation = getFloat(c, "rotation", 0);
      t->offsetX = getFloat(c, "x", 0) * scale_;
      t->offsetY = getFloat(c, "y", 0) * scale_;
      // The scale offsets are amounts with a neutral value of 0, not factors, so they default to 0
      // and are not multiplied by scale_.
      t->offsetScaleX = getFloat(c, "scaleX", 0);
      t->offsetScaleY = getFloat(c, "scaleY", 0);
      t->offsetShearY = getFloat(c, "shearY", 0);
      t->mixRotate = getFloat(c, "mixRotate", 1);
      t->mixX = getFloat(c, "mixX", 1);
      // A missing y mix follows its x mix, so the x value has to be read first: "mixX": 0.5 alone
      // gives 0.5 for both. The scale mixes below work the same way.
      t->mixY = getFloat(c, "mixY", t->mixX);
      t->mixScaleX = getFloat(c, "mixScaleX", 1);
      t->mixScaleY = getFloat(c, "mixScaleY", t->mixScaleX);
      t->mixShearY = getFloat(c, "mixShearY", 1);
      data_->transformConstraints.push_back(std::move(t));
    });
  }

  // Maps a member's text through a table whose size is deduced from the argument. A missing member
  // gives the fallback; a present but unknown one is a failure, so a misspelt mode does not
  // silently become the default.
  template <class E, size_t N>
  E readEnum(json_object* c, const char* key, E fallback, const std::pair<const char*, E> (&names)[N]) {
    const char* s = getString(c, key);
    if (!s) return fallback;
    for (auto& [name, value] : names)
      if (std::strcmp(s, name) == 0) return value;
    JsonPlace p(path_, key);
    fail("unknown mode", s);
  }

  void readPath(json_object* root) {
    forEach(arrayMember(root, "path"), "path", [&](json_object* c, size_t) {
      auto pc = makeOwned<PathConstraintData>();
      constraintHead(c, *pc);
      {
        JsonPlace p(path_, "target");
        pc->target = slot(requireString(c, "target"));
      }
      // The target is a slot, so the cycle check is made on the bone that carries it.
      checkTarget(*pc, pc->target->boneData);
      static const std::pair<const char*, PositionMode> kPosition[] = {{"fixed", PositionMode::Fixed},
                                                                       {"percent", PositionMode::Percent}};
      static const std::pair<const char*, SpacingMode> kSpacing[] = {{"length", SpacingMode::Length},
                                                                     {"fixed", SpacingMode::Fixed},
                                                                     {"percent", SpacingMode::Percent},
                                                                     {"proportional", SpacingMode::Proportional}};
      static const std::pair<const char*, RotateMode> kRotate[] = {
          {"tangent", RotateMode::Tangent}, {"chain", RotateMode::Chain}, {"chainScale", RotateMode::ChainScale}};
      pc->positionMode = readEnum(c, "positionMode", PositionMode::Percent, kPosition);
      pc->spacingMode = readEnum(c, "spacingMode", SpacingMode::Length, kSpacing);
      pc->rotateMode = readEnum(c, "rotateMode", RotateMode::Tangent, kRotate);
      pc->offsetRotation = getFloat(c, "rotation", 0);
      pc->position = getFloat(c, "position", 0);
      // Needs the mode read above. With scale_ 0.5, a Fixed position of 100 becomes 50, while a
      // Percent position of 0.25 is a share of the path and stays as it is.
      if (pc->positionMode == PositionMode::Fixed) pc->position *= scale_;
      pc->spacing = getFloat(c, "spacing", 0);
      // Length and Fixed spacing are distances; Percent and Proportional are not scaled.
      if (pc->spacingMode == SpacingMode::Length || pc->spacingMode == SpacingMode::Fixed) pc->spacing *= scale_;
      pc->mixRotate = getFloat(c, "mixRotate", 1);
      pc->mixX = getFloat(c, "mixX", 1);
      pc->mixY = getFloat(c, "mixY", pc->mixX);
      data_->pathConstraints.push_back(std::move(pc));
    });
  }

  // The numbers of an array, each finite.
  void floats(json_object* array, const char* key, Vector<float>& out, float factor = 1) {
    size_t n = json_object_array_length(array);
    // Whatever out held is replaced; it ends with exactly one float per array element.
    out.resize(n);
    for (size_t i = 0; i < n; ++i) out[i] = float(number(json_object_array_get_idx(array, i), key)) * factor;
  }

  // Handles both vertex layouts, telling them apart by length alone. For 4 vertices, 8 numbers are
  // plain x, y pairs and a weighted list has at least 20, so the two cannot be confused. With a
  // vertex count of 0 only an empty array passes.
  void readVertices(json_object* a, VertexAttachment& attachment, int64_t vertexCount) {
    json_object* array = arrayMember(a, "vertices");
    JsonPlace p(path_, "vertices");
    if (!array) fail("missing");
    if (vertexCount < 0 || vertexCount > kMaxVertices) fail("vertex count out of range");
    Vector<float> values;
    // Read without the scale, because in the weighted layout counts, bone indices and weights
    // share the array with the positions and must not be multiplied.
    floats(array, "vertices", values);
    // Two floats per vertex in either layout, since weighted vertices also come down to one x, y
    // pair each.
    attachment.worldVerticesLength = int(vertexCount * 2);
    if (int64_t(values.size()) == vertexCount * 2) {
      attachment.vertices = std::move(values);
      for (float& v : attachment.vertices) v *= scale_;
      return;
    }
    // Weighted: per vertex a bone count, then bone index, x, y, weight (at
    // least 5 floats a vertex).
    if (int64_t(values.size()) < vertexCount * 5) fail("the vertices do not match the vertex count");
    size_t boneCount = data_->bones.size();
    int64_t vertices = 0;
    for (size_t i = 0; i < values.size();) {
      float count = values[i++];
      // The range is tested while the value is still a float, so the conversion to size_t below
      // gets only a whole number from 1 to the number of bones.
      if (count != std::floor(count) || count < 1 || double(count) > double(boneCount))
        fail("weighted vertices: bad bone count");
      size_t n = size_t(count);
      // i is at most the size here, so the subtraction cannot wrap. The check covers all n groups
      // of four at once, which lets the inner loop read without further tests.
      if (values.size() - i < n * 4) fail("weighted vertices run past the array");
      // The counts and indices go to bones, the numbers to vertices. With scale_ 1, the vertex 2,
      // 0, 10, 0, 0.25, 3, 5, 5, 0.75 adds 2, 0, 3 to bones and 10, 0, 0.25, 5, 5, 0.75 to
      // vertices.
      attachment.bones.push_back(int(n));
      for (size_t j = 0; j < n; ++j) {
        float index = values[i];
        if (index != std::floor(index) || index < 0 || double(index) >= double(boneCount))
          fail("weighted vertices name a missing bone");
        attachment.bones.push_back(int(index));
        attachment.vertices.push_back(values[i + 1] * scale_);
        attachment.vertices.push_back(values[i + 2] * scale_);
        attachment.vertices.push_back(values[i + 3]);
        i += 4;
      }
      // One vertex too many is enough to know the count is wrong; the test after the loop then
      // fails, as it does when the array ends too early.
      if (++vertices > vertexCount) break;
    }
    if (vertices != vertexCount) fail("the vertices do not match the vertex count");
  }

  // Makes one attachment and fills it by type. key is the name in the skin's map: a missing "name"
  // falls back to it, and a missing "path" falls back to the resulting name. The returned pointer
  // is not for the caller to free, because the skin has adopted the attachment.
  Attachment* readAttachment(json_object* a, Skin* skin, int slotIndex, std::string_view key) {
    requireObject(a, "not an object");
    const char* nameField = getString(a, "name");
    std::string_view name = nameField ? std::string_view(nameField) : key;
    const char* typeName = getString(a, "type");
    static const std::pair<const char*, AttachmentType> kTypes[] = {
        {"region", AttachmentType::Region},   {"boundingbox", AttachmentType::BoundingBox},
        {"mesh", AttachmentType::Mesh},       {"linkedmesh", AttachmentType::LinkedMesh},
        {"path", AttachmentType::Path},       {"point", AttachmentType::Point},
        {"clipping", AttachmentType::Clipping}};
    AttachmentType type = AttachmentType::Region;
    if (typeName) {
      bool found = false;
      for (auto& [n, t] : kTypes)
        if (std::strcmp(typeName, n) == 0) type = t, found = true;
      if (!found) {
        JsonPlace p(path_, "type");
        fail("unknown attachment type", typeName);
      }
    }
    const char* pathField = getString(a, "path");
    std::string_view path = pathField ? std::string_view(pathField) : name;
    Attachment* made = loader_->createAttachment(skin, type, name, path);
    if (!made) fail(loader_->error().empty() ? String("the attachment could not be made") : loader_->error());
    // Owned from here on, so that a failure in the fields below frees it.
    Owned<Attachment> attachment(made);
    // The casts below are unchecked and rely on this test. A linked mesh is an ordinary
    // MeshAttachment, so the loader must report Mesh for it.
    if (attachment->type() != (type == AttachmentType::LinkedMesh ? AttachmentType::Mesh : type))
      fail("the attachment loader made the wrong type");
    switch (type) {
      case AttachmentType::Region: {
        auto& r = static_cast<RegionAttachment&>(*attachment);
        r.path.assign(path);
        r.x = getFloat(a, "x", 0) * scale_;
        r.y = getFloat(a, "y", 0) * scale_;
        r.scaleX = getFloat(a, "scaleX", 1);
        r.scaleY = getFloat(a, "scaleY", 1);
        r.rotation = getFloat(a, "rotation", 0);
        // The default size is in file units too: with scale_ 0.5, a region without a width gets
        // 16.
        r.width = getFloat(a, "width", 32) * scale_;
        r.height = getFloat(a, "height", 32) * scale_;
        r.color = getColor(a, "color", r.color);
        // Called after the fields above are set, so that what it works out is based on the scaled
        // values.
        r.updateOffset();
        break;
      }
      case AttachmentType::BoundingBox: {
        auto& b = static_cast<BoundingBoxAttachment&>(*attachment);
        readVertices(a, b, getInt(a, "vertexCount", 0, 0, kMaxVertices));
        b.color = getColor(a, "color", b.color);
        break;
      }
      case AttachmentType::Mesh:
      case AttachmentType::LinkedMesh: {
        auto& m = static_cast<MeshAttachment&>(*attachment);
        m.path.assign(path);
        m.color = getColor(a, "color", m.color);
        m.width = getFloat(a, "width", 0) * scale_;
        m.height = getFloat(a, "height", 0) * scale_;
        if (type == AttachmentType::LinkedMesh) {
          // path_ is copied now, while it still leads to this attachment; by the time the link is
          // resolved it has moved on.
          PendingLink link{&m, skin, slotIndex, String(), String(), true, path_};
          if (const char* s = getString(a, "skin")) link.parentSkin = s;
          {
            JsonPlace p(path_, "parent");
            link.parent.assign(requireString(a, "parent"));
          }
          // "timelines" wins over "deform", and with neither the mesh shares its parent's
          // timelines.
          link.inheritTimelines = getBool(a, "timelines", getBool(a, "deform", true));
          links_.push_back(std::move(link));
          // Leaves before the geometry: a linked mesh needs no uvs, vertices or triangles in the
          // file, and resolveLinks gives it a parent mesh instead.
          break;
        }
        json_object* uvs = arrayMember(a, "uvs");
        json_object* triangles = arrayMember(a, "triangles");
        {
          JsonPlace p(path_, "uvs");
          if (!uvs) fail("missing");
          floats(uvs, "uvs", m.regionUVs);
          if (m.regionUVs.size() % 2 != 0) fail("odd number of coordinates");
        }
        // A mesh has no vertex count of its own in the file. It comes from the uvs, so 8
        // coordinates mean 4 vertices, and the vertices and triangles are then checked against it.
        // The uvs therefore have to be read first.
        int64_t vertexCount = int64_t(m.regionUVs.size() / 2);
        readVertices(a, m, vertexCount);
        {
          JsonPlace p(path_, "triangles");
          if (!triangles) fail("missing");
          readIndices(triangles, m.triangles, vertexCount);
          if (m.triangles.size() % 3 != 0) fail("not a whole number of triangles");
        }
        // The file counts hull vertices, the mesh counts their coordinates: a hull of 4 is stored
        // as 8.
        m.hullLength = getInt(a, "hull", 0, 0, vertexCount) * 2;
        if (json_object* edges = arrayMember(a, "edges")) {
          JsonPlace p(path_, "edges");
          readIndices(edges, m.edges, vertexCount * 2);
        }
        m.updateUVs();
        break;
      }
      case AttachmentType::Path: {
        auto& p = static_cast<PathAttachment&>(*attachment);
        p.closed = getBool(a, "closed", false);
        p.constantSpeed = getBool(a, "constantSpeed", true);
        int vertexCount = getInt(a, "vertexCount", 0, 0, kMaxVertices);
        readVertices(a, p, vertexCount);
        if (json_object* lengths = arrayMember(a, "lengths")) {
          JsonPlace here(path_, "lengths");
          floats(lengths, "lengths", p.lengths, scale_);
          // A curve takes three vertices, so a path of 12 vertices needs 4 lengths. They are
          // distances and were scaled as they were read.
          if (int64_t(p.lengths.size()) != vertexCount / 3) fail("one length per curve expected");
        }
        p.color = getColor(a, "color", p.color);
        break;
      }
      case AttachmentType::Point: {
        auto& p = static_cast<PointAttachment&>(*attachment);
        p.x = getFloat(a, "x", 0) * scale_;
        p.y = getFloat(a, "y", 0) * scale_;
        p.rotation = getFloat(a, "rotation", 0);
        p.color = getColor(a, "color", p.color);
        break;
      }
      case AttachmentType::Clipping: {
        auto& c = static_cast<ClippingAttachment&>(*attachment);
        if (const char* end = getString(a, "end")) {
          JsonPlace p(path_, "end");
          // The slots are complete before skins are read, so the end slot may be any slot in the
          // file, earlier or later in the draw order.
          c.endSlot = slot(end);
        }
        readVertices(a, c, getInt(a, "vertexCount", 0, 0, kMaxVertices));
        c.color = getColor(a, "color", c.color);
        break;
      }
    }
    // The skin takes the attachment over first, and only then does the local owner let go, so
    // there is no moment without an owner.
    skin->adopt(attachment.get());
    return attachment.release();
  }

  // Reads whole numbers from 0 up to, but not including, limit: with a limit of 4, index 3 passes
  // and 4 fails.
  void readIndices(json_object* array, Vector<uint16_t>& out, int64_t limit) {
    size_t n = json_object_array_length(array);
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
      double v = number(json_object_array_get_idx(array, i), "index");
      if (v != std::floor(v) || v < 0 || v >= double(limit)) fail("index reaches past the vertices");
      out[i] = uint16_t(v);
    }
  }

  void readSkins(json_object* root) {
    json_object* skins = member(root, "skins");
    // Tested before arrayMember so that this older layout gets a message of its own.
    if (skins && json_object_is_type(skins, json_type_object))
      fail("skins are an object: files of format 3 are not read");
    forEach(arrayMember(root, "skins"), "skins", [&](json_object* s, size_t) {
      requireObject(s, "not an object");
      std::string_view name = requireString(s, "name");
      if (skinIndex_.count(name)) fail("duplicate skin name", name);
      data_->skins.push_back(makeOwned<Skin>(name));
      // The skin is owned by data_ before it is filled. The pointer stays good as the list grows,
      // since only the owners move.
      Skin* skin = data_->skins.back().get();
      skinIndex_.emplace(std::string_view(skin->name()), skin);
      // Only a skin with exactly this name becomes the default; without one defaultSkin stays
      // null, and linked meshes must then name their parent's skin.
      if (name == "default") data_->defaultSkin = skin;
      forEach(arrayMember(s, "bones"), "bones", [&](json_object* b, size_t) {
        if (!json_object_is_type(b, json_type_string)) fail("not a bone name");
        skin->addBone(bone(json_object_get_string(b)));
      });
      auto constraints = [&](const char* key, auto find) {
        forEach(arrayMember(s, key), key, [&](json_object* c, size_t) {
          if (!json_object_is_type(c, json_type_string)) fail("not a constraint name");
          ConstraintData* found = find(json_object_get_string(c));
          if (!found) fail("unknown constraint", json_object_get_string(c));
          skin->addConstraint(found);
        });
      };
      // A name that exists but belongs to another kind gives null, so a path constraint listed
      // under "ik" is reported as unknown.
      auto ofKind = [&](const char* n, ConstraintKind kind) -> ConstraintData* {
        auto it = constraintIndex_.find(n);
        return it != constraintIndex_.end() && it->second->kind == kind ? it->second : nullptr;
      };
      constraints("ik", [&](const char* n) { return ofKind(n, ConstraintKind::Ik); });
      constraints("transform", [&](const char* n) { return ofKind(n, ConstraintKind::Transform); });
      constraints("path", [&](const char* n) { return ofKind(n, ConstraintKind::Path); });
      json_object* attachments = objectMember(s, "attachments");
      // Returns from the lambda only: this skin is finished and reading goes on with the next one.
      if (!attachments) return;
      JsonPlace p(path_, "attachments");
      json_object_object_foreach(attachments, slotName, slotMap) {
        JsonPlace ps(path_, slotName);
        SlotData* slotData = findSlot(slotName);
        if (!slotData) fail("unknown slot", slotName);
        requireObject(slotMap, "not an object");
        json_object_object_foreach(slotMap, attachmentName, attachment) {
          JsonPlace pa(path_, attachmentName);
          Attachment* made = readAttachment(attachment, skin, slotData->index, attachmentName);
          // Filed under the map's key, even when the attachment's own "name" differs. Linked
          // meshes look up their parent in the skin by slot and name, so the key is what counts
          // there.
          skin->setAttachment(slotData->index, attachmentName, made);
        }
      }
    });
  }

  // The parent of a pending linked mesh, or a failure.
  MeshAttachment* parentOf(PendingLink& link) {
    // An empty parentSkin means the default skin, which may itself be missing; both that and an
    // unknown name arrive at the null test below.
    Skin* skin = data_->defaultSkin;
    if (!link.parentSkin.empty()) {
      auto it = skinIndex_.find(std::string_view(link.parentSkin));
      skin = it == skinIndex_.end() ? nullptr : it->second;
    }
    if (!skin) {
      // The skins section is long finished, so the saved place is put back before failing.
      path_ = link.where;
      fail("linked mesh: unknown skin", link.parentSkin);
    }
    Attachment* parent = skin->getAttachment(link.slotIndex, link.parent);
    // Linked meshes have type Mesh as well, so the parent found here may itself still be waiting;
    // resolveLinks handles that.
    if (!parent || parent->type() != AttachmentType::Mesh) {
      path_ = link.where;
      fail("linked mesh: parent mesh missing", link.parent);
    }
    return static_cast<MeshAttachment*>(parent);
  }

  // A linked mesh may name another linked mesh: each is resolved after its
  // parent, following the chain; a chain that comes back to itself is a
  // cycle.
  void resolveLinks() {
    std::unordered_map<const MeshAttachment*, size_t, std::hash<const MeshAttachment*>,
                       std::equal_to<const MeshAttachment*>, Allocator<std::pair<const MeshAttachment* const, size_t>>>
        pending;
    // Leads from a mesh back to its link, which tells whether a parent is itself a linked mesh.
    for (size_t i = 0; i < links_.size(); ++i) pending.emplace(links_[i].mesh, i);
    Vector<uint8_t> state(links_.size(), 0);  // 0 waiting, 1 on the chain, 2 done
    Vector<size_t> chain;
    for (size_t first = 0; first < links_.size(); ++first) {
      // Already resolved as part of an earlier chain. Each link is put on a chain only once, so
      // the work stays proportional to the number of links.
      if (state[first] == 2) continue;
      chain.clear();
      size_t at = first;
      // Climbs until the parent is an ordinary mesh or already resolved. If A links to B and B to
      // the plain mesh M, the chain becomes A, B and stops at M. Each step marks a waiting link,
      // so the loop ends; meeting a marked one again means a cycle.
      while (true) {
        state[at] = 1;
        chain.push_back(at);
        MeshAttachment* parent = parentOf(links_[at]);
        auto it = pending.find(parent);
        if (it == pending.end() || state[it->second] == 2) break;
        if (state[it->second] == 1) {
          path_ = links_[at].where;
          fail("linked meshes name each other in a cycle");
        }
        at = it->second;
      }
      // The last of the chain has a resolved parent; resolve back to the first.
      for (size_t k = chain.size(); k-- > 0;) {
        // k runs from the last index down to 0, so for the chain A, B it is B that is resolved
        // first, and A then finds a finished parent.
        PendingLink& link = links_[chain[k]];
        MeshAttachment* parent = parentOf(link);
        link.mesh->setParentMesh(parent);
        // Takes the parent's timelineAttachment, not the parent itself. When A and B both inherit,
        // A ends up with the same one as M. This works only because the parent was resolved
        // before. Without inheriting, the mesh stands for itself.
        link.mesh->timelineAttachment = link.inheritTimelines ? parent->timelineAttachment : link.mesh;
        link.mesh->updateUVs();
        state[chain[k]] = 2;
      }
    }
  }

  // Events are an object keyed by name, unlike the sections above, so the name is the key and not
  // a member.
  void readEvents(json_object* root) {
    json_object* events = objectMember(root, "events");
    if (!events) return;
    JsonPlace p(path_, "events");
    json_object_object_foreach(events, name, e) {
      JsonPlace pe(path_, name);
      requireObject(e, "not an object");
      auto event = makeOwned<EventData>();
      event->name = name;
      event->intValue = getInt(e, "int", 0, INT32_MIN, INT32_MAX);
      event->floatValue = getFloat(e, "float", 0);
      if (const char* s = getString(e, "string")) event->stringValue = s;
      // Volume and balance are looked at only with an audio path; without one they keep their
      // defaults even if the file gives them.
      if (const char* s = getString(e, "audio")) {
        event->audioPath = s;
        event->volume = getFloat(e, "volume", 1);
        event->balance = getFloat(e, "balance", 0);
      }
      data_->events.push_back(std::move(event));
    }
  }

  SkeletonData* read(json_object* root) {
    data_ = makeOwned<SkeletonData>();
    if (!json_object_is_type(root, json_type_object)) fail("the skeleton file is not a JSON object");
    readVersion(root);
    readBones(root);
    readSlots(root);
    readIk(root);
    readTransform(root);
    readPath(root);
    readSkins(root);
    // Has to wait for the last skin, since a parent may be in any of them. The animations are read
    // last, when the parts they can refer to are in place.
    resolveLinks();
    readEvents(root);
    readAnimations(root, *data_, scale_);
    // Ownership is given up only after a complete read; a failure above leaves data_ to be freed
    // with the Reader.
    return data_.release();
  }

 private:
  // Borrowed from the SkeletonJson, which must keep it alive during the read.
  AttachmentLoader* loader_;
  float scale_;
  Owned<SkeletonData> data_;
  Vector<PendingLink> links_;
  std::unordered_map<std::string_view, BoneData*, std::hash<std::string_view>, std::equal_to<std::string_view>,
                     Allocator<std::pair<const std::string_view, BoneData*>>>
      boneIndex_;
  std::unordered_map<std::string_view, SlotData*, std::hash<std::string_view>, std::equal_to<std::string_view>,
                     Allocator<std::pair<const std::string_view, SlotData*>>>
      slotIndex_;
  std::unordered_map<std::string_view, ConstraintData*, std::hash<std::string_view>, std::equal_to<std::string_view>,
                     Allocator<std::pair<const std::string_view, ConstraintData*>>>
      constraintIndex_;
  std::unordered_map<std::string_view, Skin*, std::hash<std::string_view>, std::equal_to<std::string_view>,
                     Allocator<std::pair<const std::string_view, Skin*>>>
      skinIndex_;
  Vector<bool> marks_;  // per bone, for the constraint being read
};

String where(const char* text, size_t offset) {
  int line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') ++line, column = 1;
    else ++column;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "line %d, column %d: ", line, column);
  return String(buffer);
}

}  // namespace

// loader_ is the pointer used for reading and ownLoader_ only keeps the loader alive. It is set in
// the body, when ownLoader_ is certain to exist whatever the order of the members.
SkeletonJson::SkeletonJson(Atlas* atlas)
    : loader_(nullptr), ownLoader_(makeOwned<AtlasAttachmentLoader>(atlas)) {
  loader_ = ownLoader_.get();
}

// The loader stays the caller's and must outlive its use here; ownLoader_ is left empty.
SkeletonJson::SkeletonJson(AttachmentLoader* loader) : loader_(loader) {}

SkeletonJson::~SkeletonJson() = default;

// Gives the data, to be freed with SkeletonData::dispose, or null with the reason in error_.
// Running out of memory is not turned into an error text: std::bad_alloc passes through to the
// caller.
SkeletonData* SkeletonJson::readSkeletonData(const char* json, size_t length) {
  error_.clear();
  // A null pointer is read as an empty text, which then fails as an unfinished document.
  if (!json) json = "", length = 0;
  const void* nul = std::memchr(json, '\0', length);
  // The text ends at the first NUL, so a length that includes the terminator is accepted, and the
  // parser and the checks below agree on where the end is.
  if (nul) length = size_t(static_cast<const char*>(nul) - json);
  auto failWith = [&](String text) -> SkeletonData* {
    error_ = std::move(text);
    reportError(error_.c_str());
    return nullptr;
  };
  // json-c takes the length as an int, so a larger one would not survive the cast below.
  if (length > size_t(INT32_MAX)) return failWith("the skeleton file is too large");
  // A scale of 0 would collapse every distance to a point; a negative one is let through.
  if (!std::isfinite(scale) || scale == 0) return failWith("the reader's scale is not a finite non-zero number");

  json_tokener* tok = json_tokener_new_ex(kMaxDepth);
  if (!tok) throw std::bad_alloc();
  json_object* root = json_tokener_parse_ex(tok, json, int(length));
  json_tokener_error status = json_tokener_get_error(tok);
  // The status and the end position must be taken before the tokener is freed.
  size_t end = json_tokener_get_parse_end(tok);
  json_tokener_free(tok);
  if (!root) {
    String text = where(json, std::min(end, length));
    text += status == json_tokener_continue ? "the text ends inside a value" : json_tokener_error_desc(status);
    return failWith(std::move(text));
  }
  // Gives the tree back on each way out, exceptions included. It is declared before the Reader and
  // so outlives it, which matters because the Reader works with strings that belong to the tree.
  struct Release {
    json_object* o;
    ~Release() { json_object_put(o); }
  } release{root};
  // The parser stops after the first complete value, so what follows must be checked here: spaces
  // and line breaks pass, a second value does not.
  for (size_t i = end; i < length; ++i) {
    char c = json[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      String text = where(json, i);
      text += "text after the end of the document";
      return failWith(std::move(text));
    }
  }
  size_t duplicateAt = 0;
  String duplicateKey;
  // json-c keeps only the last of several members with the same key, so the tree no longer shows a
  // duplicate; the text itself has to be searched.
  if (findDuplicateKey(json, length, duplicateAt, duplicateKey)) {
    String text = where(json, duplicateAt);
    text += "duplicate key \"";
    text += duplicateKey;
    text += "\"";
    return failWith(std::move(text));
  }
  try {
    // A new Reader for each call, so no names or pending links carry over from an earlier file.
    Reader reader(loader_, scale);
    return reader.read(root);
  } catch (JsonReadError& e) {
    return failWith(std::move(e.text));
  }
}

}  // namespace skel
