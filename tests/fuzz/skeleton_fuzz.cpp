// The skeleton runtime's readers under libFuzzer: atlas text and skeleton
// files. An input holding "\n---\n" is an atlas, then a skeleton file read
// against it; any other input goes to both readers whole, the skeleton file
// with a loader that needs no atlas. Data that reads is posed and drawn
// (world vertices, bounds, clipping) in every skin, and its animations are
// applied at several times and weights and played through an animation
// state with mixes on two tracks, so whatever the readers accept is safe to
// use.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "skeleton/runtime/animation.h"
#include "skeleton/runtime/animation_state.h"
#include "skeleton/runtime/atlas.h"
#include "skeleton/runtime/bounds.h"
#include "skeleton/runtime/clipping.h"
#include "skeleton/runtime/skeleton.h"
#include "skeleton/runtime/skeleton_json.h"

namespace {

// Makes every attachment without looking anything up.
class PlainLoader : public skel::AttachmentLoader {
 public:
  skel::Attachment* createAttachment(skel::Skin*, skel::AttachmentType type, std::string_view name,
                                     std::string_view path) override {
    switch (type) {
      case skel::AttachmentType::Region: {
        auto* r = skel::create<skel::RegionAttachment>(name);
        r->path.assign(path);
        return r;
      }
      case skel::AttachmentType::Mesh:
      case skel::AttachmentType::LinkedMesh: return skel::create<skel::MeshAttachment>(name);
      default: {
        skel::AtlasAttachmentLoader none(nullptr);
        return none.createAttachment(nullptr, type, name, path);
      }
    }
  }
};

void pose(skel::SkeletonData& data) {
  skel::Skeleton* skeleton = skel::Skeleton::create(data);
  skel::SkeletonBounds bounds;
  skel::SkeletonClipping clipper;
  skel::PodArray<float> world;
  for (size_t s = 0; s <= data.skins.size(); ++s) {
    if (s < data.skins.size()) skeleton->setSkin(data.skins[s].get());
    skeleton->setToSetupPose();
    skeleton->updateWorldTransform();
    bounds.update(*skeleton, true);
    bounds.containsPoint(1, 2);
    bounds.intersectsSegment(-5, -5, 5, 5);
    for (skel::Slot* slot : skeleton->drawOrder) {
      skel::Attachment* a = slot->attachment();
      if (!a || !slot->bone.active) {
        clipper.clipEnd(*slot);
        continue;
      }
      switch (a->type()) {
        case skel::AttachmentType::Region: {
          auto* r = static_cast<skel::RegionAttachment*>(a);
          world.resize(8);
          r->computeWorldVertices(*slot, world.data(), 0, 2);
          static const uint16_t quad[6] = {0, 1, 2, 2, 3, 0};
          if (clipper.isClipping()) clipper.clipTriangles(world.data(), 4, quad, 6, r->uvs, 2);
          break;
        }
        case skel::AttachmentType::Mesh: {
          auto* m = static_cast<skel::MeshAttachment*>(a);
          world.resize(size_t(m->worldVerticesLength));
          m->computeWorldVertices(*slot, 0, m->worldVerticesLength, world.data(), 0, 2);
          if (clipper.isClipping() && m->uvs.size() == size_t(m->worldVerticesLength))
            clipper.clipTriangles(world.data(), size_t(m->worldVerticesLength / 2), m->triangles.data(),
                                  m->triangles.size(), m->uvs.data(), 2);
          break;
        }
        case skel::AttachmentType::Clipping:
          clipper.clipStart(*slot, *static_cast<skel::ClippingAttachment*>(a));
          break;
        default: break;
      }
      clipper.clipEnd(*slot);
    }
    clipper.clipEnd();
  }
  skel::Skeleton::dispose(skeleton);
}

void animate(skel::SkeletonData& data) {
  skel::Skeleton* skeleton = skel::Skeleton::create(data);
  if (!data.skins.empty()) skeleton->setSkin(data.skins.back().get());
  const skel::MixBlend blends[] = {skel::MixBlend::Setup, skel::MixBlend::First, skel::MixBlend::Replace,
                                   skel::MixBlend::Add};
  for (auto& animation : data.animations) {
    float d = animation->duration();
    const float times[] = {0, d * 0.5f, d, d * 2 + 0.3f};
    for (size_t i = 0; i < 4; ++i) {
      animation->apply(*skeleton, times[i], i == 3 ? 0.3f : 1.0f, blends[i]);
      skeleton->updateWorldTransform();
    }
  }
  // Every animation in turn on track 0, mixing, with the next one added on
  // track 1 and the empty animation between.
  skel::AnimationStateData stateData(data);
  stateData.defaultMix = 0.2f;
  skel::AnimationState state(stateData);
  int heard = 0;
  state.rendererObject = &heard;
  state.listener = [](skel::AnimationState& s, skel::EventType, skel::TrackEntry&, const skel::Event*) {
    ++*static_cast<int*>(s.rendererObject);
  };
  size_t n = data.animations.size();
  for (size_t i = 0; i < n && i < 8; ++i) {
    state.setAnimation(0, data.animations[i].get(), i % 2 == 0);
    if (skel::TrackEntry* e = state.setAnimation(1, data.animations[(i + 1) % n].get(), true)) e->additive = i % 3 == 0;
    for (float dt : {0.0f, 0.1f, 0.15f, 1.0f}) {
      state.update(dt);
      state.apply(*skeleton);
      skeleton->updateWorldTransform();
    }
    state.setAnimation(0, &skel::Animation::empty(), false);
  }
  state.clearTracks();
  state.apply(*skeleton);
  skel::Skeleton::dispose(skeleton);
}

void readSkeleton(skel::SkeletonJson& reader, std::string_view text) {
  if (skel::SkeletonData* data = reader.readSkeletonData(text)) {
    pose(*data);
    animate(*data);
    skel::SkeletonData::dispose(data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  size_t split = input.find("\n---\n");
  if (split != std::string_view::npos) {
    std::string_view atlasText = input.substr(0, split), json = input.substr(split + 5);
    skel::Atlas* atlas = skel::Atlas::create(atlasText.data(), atlasText.size(), "", nullptr);
    if (atlas) {
      skel::SkeletonJson reader(atlas);
      readSkeleton(reader, json);
      skel::Atlas::dispose(atlas);
    }
    return 0;
  }
  if (skel::Atlas* atlas = skel::Atlas::create(input.data(), input.size(), "dir", nullptr)) skel::Atlas::dispose(atlas);
  PlainLoader loader;
  skel::SkeletonJson reader(&loader);
  readSkeleton(reader, input);
  return 0;
}
