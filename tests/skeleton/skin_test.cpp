// Skins: the skin-switch rule, addSkin, lookups and entry order, slots and
// skeleton values; the allocator hooks switched mid-run.
#include "core/memory_manager.h"
#include "skeleton_fixtures.h"

namespace skeleton_test {
namespace {

class SkinTest : public SkeletonTest {};

std::string shown(const skel::Skeleton& skeleton, const char* slot) {
  const skel::Attachment* a = skeleton.findSlot(slot)->attachment();
  return a ? std::string(a->name) : "-";
}

TEST_F(SkinTest, SetSkinRule) {
  AtlasPtr atlas = fixtureAtlas();
  DataPtr data = readSkeleton(atlas.get(), fixtureSkeletonText());
  ASSERT_TRUE(data);
  SkeletonPtr skeleton(skel::Skeleton::create(*data));
  // The setup pose: the default skin's attachments; "hand" has none there.
  EXPECT_EQ(shown(*skeleton, "body"), "body");
  EXPECT_EQ(shown(*skeleton, "arm"), "arm");
  EXPECT_EQ(shown(*skeleton, "hand"), "-");

  // No skin before: each slot takes the new skin's attachment named by its
  // setup attachment, where the skin has one.
  skeleton->setSkin("red");
  EXPECT_EQ(skeleton->skin(), data->findSkin("red"));
  EXPECT_EQ(shown(*skeleton, "body"), "body-red");
  EXPECT_EQ(shown(*skeleton, "hand"), "hand");
  EXPECT_EQ(shown(*skeleton, "arm"), "arm");  // red has no arm: kept

  // A skin before: slots showing the old skin's attachments take the new
  // skin's of the same name; "hand" (red's) has none in blue and stays;
  // "arm" showed the default skin's, not red's, so it stays too.
  skeleton->setSkin("blue");
  EXPECT_EQ(shown(*skeleton, "body"), "body-blue");
  EXPECT_EQ(shown(*skeleton, "hand"), "hand");
  EXPECT_EQ(shown(*skeleton, "arm"), "arm");
  EXPECT_EQ(skeleton->findSlot("arm")->attachment(), data->defaultSkin->getAttachment(1, "arm"));

  // Back to red: blue's body is replaced by red's.
  skeleton->setSkin("red");
  EXPECT_EQ(shown(*skeleton, "body"), "body-red");
  EXPECT_FALSE(skeleton->setSkin("green"));
  EXPECT_EQ(skeleton->skin(), data->findSkin("red"));

  // The setup pose with a skin set takes the skin's attachment first.
  skeleton->setSkin("blue");
  skeleton->setSlotsToSetupPose();
  EXPECT_EQ(shown(*skeleton, "body"), "body-blue");
  EXPECT_EQ(shown(*skeleton, "arm"), "arm");
  EXPECT_EQ(skeleton->findSlot("arm")->attachment(), data->findSkin("blue")->getAttachment(1, "arm"));
  EXPECT_TRUE(skeleton->setAttachment("body", ""));
  EXPECT_EQ(shown(*skeleton, "body"), "-");
  EXPECT_TRUE(skeleton->setAttachment("hitbox", "tip"));
  EXPECT_FALSE(skeleton->setAttachment("hitbox", "nothing"));
  EXPECT_FALSE(skeleton->setAttachment("nothing", "tip"));
}

TEST_F(SkinTest, AddSkinLookupAndEntryOrder) {
  AtlasPtr atlas = fixtureAtlas();
  DataPtr data = readSkeleton(atlas.get(), fixtureSkeletonText());
  ASSERT_TRUE(data);
  // The entries in file order.
  std::vector<std::string> order;
  for (auto& entry : data->defaultSkin->entries()) order.push_back(std::to_string(entry.slotIndex) + ":" + std::string(entry.name));
  EXPECT_EQ(order, (std::vector<std::string>{"0:body", "1:arm", "1:arm-linked", "2:hitbox", "2:tip", "3:clip"}));

  skel::Owned<skel::Skin> mix(skel::Skin::create("mix"));
  mix->addSkin(*data->findSkin("red"));
  mix->addSkin(*data->findSkin("blue"));
  mix->addSkin(*mix);  // itself: nothing
  order.clear();
  for (auto& entry : mix->entries()) order.push_back(std::to_string(entry.slotIndex) + ":" + std::string(entry.attachment->name));
  // blue's body replaced red's in its place; blue's arm came after.
  EXPECT_EQ(order, (std::vector<std::string>{"0:body-blue", "4:hand", "1:arm"}));
  EXPECT_EQ(mix->bones().size(), 1u);
  EXPECT_EQ(mix->getAttachment(0, "body"), data->findSkin("blue")->getAttachment(0, "body"));
  EXPECT_EQ(mix->getAttachment(0, "nothing"), nullptr);
  EXPECT_EQ(mix->getAttachment(99, "body"), nullptr);
  EXPECT_EQ(mix->getAttachment(-1, "body"), nullptr);

  // A made skin's bones turn on the skin-only bone.
  SkeletonPtr skeleton(skel::Skeleton::create(*data));
  EXPECT_FALSE(skeleton->findBone("hand")->active);
  skeleton->setSkin(mix.get());
  EXPECT_TRUE(skeleton->findBone("hand")->active);
  EXPECT_EQ(shown(*skeleton, "body"), "body-blue");
  skeleton->setSkin(nullptr);
  EXPECT_FALSE(skeleton->findBone("hand")->active);
  EXPECT_EQ(shown(*skeleton, "body"), "body-blue");  // slots keep what they show

  // An attachment handed to a skin is freed with it.
  skel::AtlasAttachmentLoader loader(atlas.get());
  skel::Attachment* custom = loader.createAttachment(mix.get(), skel::AttachmentType::Region, "custom", "hand");
  ASSERT_TRUE(custom);
  mix->setAttachment(4, "custom", custom);
  mix->adopt(custom);
  mix->adopt(custom);  // once only
  EXPECT_EQ(mix->getAttachment(4, "custom"), custom);
}

TEST_F(SkinTest, SlotAndSkeletonValues) {
  AtlasPtr atlas = fixtureAtlas();
  DataPtr data = readSkeleton(atlas.get(), fixtureSkeletonText());
  ASSERT_TRUE(data);
  SkeletonPtr skeleton(skel::Skeleton::create(*data));
  skel::Slot& arm = *skeleton->findSlot("arm");
  EXPECT_NEAR(arm.color.a, 192 / 255.0f, 1e-6);
  EXPECT_TRUE(arm.hasDarkColor);
  arm.color.r = 0.25f;
  skeleton->update(1.5f);
  EXPECT_FLOAT_EQ(arm.attachmentTime(), 1.5f);
  arm.setAttachment(skeleton->getAttachment(arm.data.index, "arm-linked"));
  EXPECT_FLOAT_EQ(arm.attachmentTime(), 0);
  skeleton->update(0.5f);
  EXPECT_FLOAT_EQ(arm.attachmentTime(), 0.5f);
  arm.setAttachmentTime(2);
  EXPECT_FLOAT_EQ(arm.attachmentTime(), 2);
  // A deform survives a switch between attachments that share deform keys.
  auto* mesh = skeleton->getAttachment(arm.data.index, "arm");
  arm.setAttachment(mesh);
  arm.deform.assign(16, 1.0f);
  arm.setAttachment(data->findSkin("blue")->getAttachment(arm.data.index, "arm"));  // linked, follows arm
  EXPECT_EQ(arm.deform.size(), 16u);
  arm.setAttachment(skeleton->getAttachment(arm.data.index, "arm-linked"));  // linked, own keys
  EXPECT_TRUE(arm.deform.empty());

  // Draw order starts as the slots' order and is reset by the setup pose.
  std::swap(skeleton->drawOrder[0], skeleton->drawOrder[4]);
  skeleton->setSlotsToSetupPose();
  EXPECT_EQ(skeleton->drawOrder[0], skeleton->slots[0].get());
  EXPECT_FLOAT_EQ(arm.color.r, 1);
  EXPECT_EQ(arm.attachment(), mesh);

  skel::Bone& hip = *skeleton->findBone("hip");
  hip.rotation = 33;
  skeleton->setBonesToSetupPose();
  EXPECT_FLOAT_EQ(hip.rotation, 90);
  EXPECT_EQ(skeleton->findBone("nothing"), nullptr);
  EXPECT_EQ(skeleton->rootBone(), skeleton->bones[0].get());
  skeleton->updateWorldTransform();
  float local = hip.worldToLocalRotation(hip.localToWorldRotation(20));
  EXPECT_NEAR(local, 20, 1e-3);
}

// Counts the blocks the runtime takes through the memory manager.
struct ManagedHooks {
  static inline int allocated = 0, freed = 0;
  static void* allocate(size_t size, const char* file, int line) {
    ++allocated;
    return MemoryManager::Alloc(size, file, line, false);
  }
  static void release(void* p) {
    ++freed;
    MemoryManager::Free(p);
  }
  static void* reallocate(void* p, size_t size) {
    if (!p) ++allocated;
    return MemoryManager::Realloc(p, size);
  }
};

TEST_F(SkinTest, AllocatorHooksSwitchedMidRun) {
  skel::AllocatorHooks before = skel::allocatorHooks();
  AtlasPtr atlas = fixtureAtlas();
  DataPtr data = readSkeleton(atlas.get(), fixtureSkeletonText());  // through malloc
  ASSERT_TRUE(data);
  ManagedHooks::allocated = ManagedHooks::freed = 0;
  skel::setAllocatorHooks({&ManagedHooks::allocate, &ManagedHooks::release, &ManagedHooks::reallocate});
  {
    SkeletonPtr skeleton(skel::Skeleton::create(*data));
    skeleton->setSkin("red");
    skeleton->updateWorldTransform();
    DataPtr second = readSkeleton(atlas.get(), fixtureSkeletonText());
    ASSERT_TRUE(second);
    EXPECT_GT(ManagedHooks::allocated, 50);
  }
  // Everything made after the switch went back through it.
  EXPECT_EQ(ManagedHooks::freed, ManagedHooks::allocated);
  int freedBefore = ManagedHooks::freed;
  // Blocks made before the switch go back to free(), not to the manager.
  data.reset();
  atlas.reset();
  EXPECT_EQ(ManagedHooks::freed, freedBefore);
  skel::setAllocatorHooks(before);
  EXPECT_EQ(skel::allocatorHooks().allocate, before.allocate);
}

}  // namespace
}  // namespace skeleton_test
