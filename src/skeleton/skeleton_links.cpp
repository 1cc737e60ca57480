// The skeleton calls the lower folders declare (sprite/skeleton_calls.h,
// world/instance_skeleton.h, Skeleton_ComputeSize and Skeleton_ComputeBounds
// of sprite/sprite.h), defined over the skeleton sprite and instance
// classes.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/held_integer.h"
#include "core/job_manager.h"
#include "gfx/texture_load_manager.h"
#include "skeleton/skeleton_draw.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/skeleton_skin.h"
#include "skeleton/skeleton_sprite.h"
#include "sprite/skeleton_calls.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "world/instance.h"
#include "world/instance_skeleton.h"

// ---- what is let go while in use ------------------------------------------------------

namespace {

// The record all holds share: a count of the living SkeletonUseHold objects, and two lists that
// own what was let go meanwhile.
struct LetGo {
  int32_t holds = 0;
  std::vector<CSkeletonInstance*> states;
  std::vector<CSkeletonSprite*> skeletons;
};

LetGo& Kept() {
  static auto* kept = new LetGo();
  return *kept;
}

}  // namespace

SkeletonUseHold::SkeletonUseHold() { ++Kept().holds; }

SkeletonUseHold::~SkeletonUseHold() {
  LetGo& kept = Kept();
  // An inner hold only lowers the count: with two alive, the first to end takes 2 to 1 and
  // returns, and the second finds 1 and does the freeing.
  if (kept.holds > 1) {
    --kept.holds;
    return;
  }
  // Still held while freeing: what the frees let go in turn waits for the
  // next round.
  while (!kept.states.empty() || !kept.skeletons.empty()) {
    // The lists move into locals because a delete may push onto the shared ones, which would upset
    // a loop running over them. The clear() calls below make sure the next round starts empty.
    const std::vector<CSkeletonInstance*> states = std::move(kept.states);
    const std::vector<CSkeletonSprite*> skeletons = std::move(kept.skeletons);
    kept.states.clear();
    kept.skeletons.clear();
    // The states first: they pose the skeletons' data.
    for (CSkeletonInstance* state : states) delete state;
    for (CSkeletonSprite* skeleton : skeletons) delete skeleton;
  }
  // Lowered only once both lists are empty. Had it dropped earlier, a SkeletonState_Destroy called
  // from one of the deletes would have freed at once instead of queueing for the next round.
  --kept.holds;
}

// ---- sprites ------------------------------------------------------------------------

CSkeletonSprite* SkeletonSprite_LoadFromChunk(const CSprite* sprite, const uint8_t* json, uint32_t json_length,
                                              const uint8_t* atlas, uint32_t atlas_length, const uint8_t* pages,
                                              uint32_t page_count) {
  auto skeleton = std::make_unique<CSkeletonSprite>();
  if (!skeleton->LoadFromData(json, json_length, atlas, atlas_length, pages, page_count, sprite)) return nullptr;
  return skeleton.release();
}

CSkeletonSprite* SkeletonSprite_LoadFromFiles(const char* file_name) {
  auto skeleton = std::make_unique<CSkeletonSprite>();
  if (!skeleton->LoadFromFiles(file_name)) return nullptr;
  return skeleton.release();
}

void SkeletonSprite_Free(CSkeletonSprite* skeleton) {
  if (skeleton == nullptr) return;
  // No instance goes on posing data that is going: its next use makes a
  // state of what its sprite holds then.
  InstanceSkeletons_ReleaseMadeFrom(skeleton);
  // Nor is a skin object of its skins put on again.
  SkeletonSkins_ForgetData(skeleton->Data());
  // The two steps above run at once even under a hold, and both come before the delete since they
  // still need the skeleton and its data. Only the delete waits.
  if (Kept().holds > 0) {
    Kept().skeletons.push_back(skeleton);
    return;
  }
  delete skeleton;
}

// On failure the request is left untouched. On success it takes the skeleton over, and its
// pageNames and pages point into arrays the skeleton gives out, which must be neither freed nor
// resized meanwhile.
bool SkeletonSprite_StartRequest(SpriteLoadRequest* request, const char* file_name) {
  if (request == nullptr) return false;
  auto skeleton = std::make_unique<CSkeletonSprite>();
  if (!skeleton->LoadFromFilesDeferred(file_name)) return false;
  request->pageNames = skeleton->PagePaths().data();
  request->pages = skeleton->PageRecords().data();
  request->pageCount = static_cast<int32_t>(skeleton->PagePaths().size());
  request->skeleton = skeleton.release();
  return true;
}

void SkeletonSprite_CreateRequestPages(SpriteLoadRequest* request) {
  if (request == nullptr || request->skeleton == nullptr) return;
  request->skeleton->CreatePageTextures(request->pageData, request->pageSizes, request->pagePixels,
                                        request->pageWidths, request->pageHeights);
}

namespace {

// Moves a request on once nothing of it is pending; else the job comes
// again.
void AfterPages(void* user, JobFunction self, int32_t next) {
  TextureLoadManager* manager = TextureLoadManager_Get();
  if (manager == nullptr) return;
  // The job carries the request's id in the pointer itself, not an address. The request is looked
  // up again under the lock on each run, so one that has gone in the meantime just ends the job.
  const auto id = static_cast<int32_t>(reinterpret_cast<intptr_t>(user));
  bool again = false;
  {
    TextureLoadLock guard(manager);
    SpriteLoadRequest* r = manager->FindSpriteRequest(id);
    if (r == nullptr) return;
    if (r->pending.load() > 0) {
      again = true;
    } else {
      // A next of 0 lets the request choose: a prefetch goes on to decoding its pages, any other
      // straight to creation.
      r->state.exchange(next != 0 ? next : (r->prefetch ? kSprReqDecodePages : kSprReqCreate));
    }
  }
  // Queued after the lock's scope has closed. On -1 no job is coming to move the request on, so it
  // is marked failed, after a fresh lookup because it may have gone while unlocked.
  if (again && g_JobManager != nullptr && g_JobManager->AddTask(self, user, -1, nullptr, 0, false) == -1) {
    TextureLoadLock guard(manager);
    if (SpriteLoadRequest* r = manager->FindSpriteRequest(id)) r->state.exchange(kSprReqQueueFailed);
  }
}

}  // namespace

void SkeletonSprite_PagesReadJob(void* user) { AfterPages(user, SkeletonSprite_PagesReadJob, 0); }
void SkeletonSprite_PagesDecodedJob(void* user) { AfterPages(user, SkeletonSprite_PagesDecodedJob, kSprReqCreate); }

void SkeletonSprite_Draw(const CSprite* sprite, double frame, float x, float y, float xscale, float yscale,
                         float angle, uint32_t colour, double alpha) {
  if (sprite == nullptr || sprite->skeleton == nullptr) return;
  SkeletonDraw_Sprite(sprite, *sprite->skeleton, static_cast<float>(frame), x, y, xscale, yscale, angle, colour,
                      static_cast<float>(alpha));
}

int32_t SkeletonSprite_PageCount(const CSkeletonSprite* skeleton) {
  return skeleton != nullptr ? skeleton->GetAtlasPageCount() : 0;
}

int32_t SkeletonSprite_PageTexture(const CSkeletonSprite* skeleton, int32_t page) {
  return skeleton != nullptr ? skeleton->GetAtlasPageTexture(page) : -1;
}

int32_t SkeletonSprite_FirstAnimationFrames(const CSkeletonSprite* skeleton) {
  if (skeleton == nullptr || skeleton->Data() == nullptr || skeleton->Data()->animations.empty()) return 0;
  // Frames are the track rate times the duration, plus a half for rounding: at a rate of 30, a
  // duration of 1.25 gives 37.5 + 0.5 = 38.
  const float duration = skeleton->Data()->animations.front()->duration();
  // An animation of more frames than an int32 counts the largest.
  return Held_Int32(static_cast<float>(Skeleton_TrackRate()) * duration + 0.5f);
}

float SkeletonSprite_FirstAnimationDuration(const CSkeletonSprite* skeleton) {
  if (skeleton == nullptr || skeleton->Data() == nullptr || skeleton->Data()->animations.empty()) return 0;
  return skeleton->Data()->animations.front()->duration();
}

std::string SkeletonSprite_LastError() { return Skeleton_LastError(); }

namespace {

// The setup pose of the default skin with the first animation at its start.
bool SetupBounds(CSkeletonSprite* skeleton, float* min_x, float* min_y, float* max_x, float* max_y) {
  if (skeleton == nullptr || skeleton->Data() == nullptr) return false;
  skel::setYDown(true);
  const SkeletonUseHold hold;  // before the state: it goes first
  CSkeletonInstance state(skeleton);
  skel::Skeleton* s = state.Skeleton();
  if (s == nullptr) return false;
  // Posed at the origin with scale 1 and angle 0, so the box is relative to the skeleton's own
  // origin.
  state.Update(0, 0, 0, 1, 1, 0, nullptr, nullptr);
  s->updateWorldTransform();
  // Only region and mesh attachments count towards the box. A skeleton whose slots hold none gives
  // false and leaves the four outputs unwritten.
  bool any = false;
  std::vector<float> world;
  for (skel::Slot* slot : s->drawOrder) {
    skel::Attachment* a = slot->attachment();
    if (a == nullptr) continue;
    size_t n = 0;
    if (a->type() == skel::AttachmentType::Region) {
      world.resize(8);
      static_cast<skel::RegionAttachment*>(a)->computeWorldVertices(*slot, world.data(), 0, 2);
      n = 8;
    } else if (a->type() == skel::AttachmentType::Mesh || a->type() == skel::AttachmentType::LinkedMesh) {
      auto* m = static_cast<skel::MeshAttachment*>(a);
      // worldVerticesLength counts floats, not vertices, so a mesh of 5 vertices needs 10.
      world.resize(static_cast<size_t>(m->worldVerticesLength));
      m->computeWorldVertices(*slot, 0, m->worldVerticesLength, world.data(), 0, 2);
      n = world.size();
    } else {
      continue;
    }
    for (size_t i = 0; i + 1 < n; i += 2) {
      // The first vertex seeds all four sides, so the origin is not drawn into the box: vertices
      // (10, 5) and (14, 9) give 10 to 14 and 5 to 9, not a box from 0.
      if (!any) {
        *min_x = *max_x = world[i];
        *min_y = *max_y = world[i + 1];
        any = true;
      }
      *min_x = std::min(*min_x, world[i]);
      *max_x = std::max(*max_x, world[i]);
      *min_y = std::min(*min_y, world[i + 1]);
      *max_y = std::max(*max_y, world[i + 1]);
    }
  }
  return any;
}

}  // namespace

bool Skeleton_ComputeSize(CSkeletonSprite* skeleton, int32_t* width, int32_t* height) {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (!SetupBounds(skeleton, &x0, &y0, &x1, &y1)) return false;
  // A skeleton file may place its attachments anywhere a float reaches: an
  // extent that is no number or that passes the int32 range has no size.
  const float w = std::ceil(x1 - x0);
  // Rounded up so that a partly covered pixel counts: x from -3.5 to 6.75 is 10.25 wide and gives
  // 11.
  const float h = std::ceil(y1 - y0);
  // 2^31, the first float past the range.
  constexpr float kPast = 2147483648.0f;
  // Written as a negated range check because every comparison of this kind with a NaN is false,
  // which lands it here; an infinite extent fails against kPast. The casts below would be
  // undefined for either.
  if (!(w >= 0.0f && w < kPast && h >= 0.0f && h < kPast)) return false;
  if (width != nullptr) *width = static_cast<int32_t>(w);
  if (height != nullptr) *height = static_cast<int32_t>(h);
  return true;
}

bool Skeleton_ComputeBounds(CSkeletonSprite* skeleton, SpriteBox* bounds) {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (bounds == nullptr || !SetupBounds(skeleton, &x0, &y0, &x1, &y1)) return false;
  *bounds = SpriteBox{x0, y0, x1, y1};
  return true;
}

// ---- instances ----------------------------------------------------------------------

CSkeletonInstance* SkeletonState_Create(const CSprite* sprite) {
  if (sprite == nullptr || sprite->skeleton == nullptr) return nullptr;
  return new CSkeletonInstance(sprite->skeleton);
}

void SkeletonState_Destroy(CSkeletonInstance* state) {
  if (state == nullptr) return;
  // A caller further up may still be posing this state, so under a hold it is only queued and
  // stays usable until the last hold ends.
  if (Kept().holds > 0) {
    Kept().states.push_back(state);
    return;
  }
  delete state;
}

// Compares the data rather than the sprite objects. Two sides without data do not match, as null
// data on the state's side already gives false.
bool SkeletonState_MadeFrom(const CSkeletonInstance* state, const CSkeletonSprite* skeleton) {
  return state != nullptr && skeleton != nullptr && state->Data() != nullptr && state->Data() == skeleton->Data();
}

CSkeletonInstance* SkeletonState_Copy(const CSkeletonInstance* other) {
  if (other == nullptr || other->Data() == nullptr) return nullptr;
  auto* copy = new CSkeletonInstance(nullptr);
  copy->CopyFrom(*other);
  return copy;
}

float SkeletonState_FrameCount(const CSkeletonInstance* state, const CSprite* sprite) {
  return state != nullptr ? state->GetTrackDurationFrames(0, sprite) : 0.0f;
}

namespace {

// Poses the state as the instance shows it (no events: no instance given).
void Pose(CSkeletonInstance* state, CInstance* instance) {
  // Uses the collision frame and the sprite the instance has at this moment. The state stays in
  // this pose afterwards.
  state->Update(instance->GetCollisionFrame(), instance->x, instance->y, instance->image_xscale,
                instance->image_yscale, instance->image_angle, nullptr, Sprite_Get(instance->sprite_index));
}

}  // namespace

bool SkeletonState_GetMinMax(CSkeletonInstance* state, CInstance* instance, SpriteBox* box) {
  // Declared first so that it outlives the pose and the reading of the bounds: a state let go in
  // between is queued, not deleted under this call.
  const SkeletonUseHold hold;
  if (state == nullptr || instance == nullptr || box == nullptr) return false;
  Pose(state, instance);
  // The polygons follow from the pose, so this has to come after Pose. Without a bounding polygon
  // the caller's box is left as it was.
  state->UpdateBounds();
  if (!state->HasBounds()) return false;
  const skel::SkeletonBounds& b = *state->Bounds();
  *box = SpriteBox{b.minX, b.minY, b.maxX, b.maxY};
  return true;
}

bool SkeletonState_CollidePoint(CSkeletonInstance* state, CInstance* instance, float x, float y) {
  const SkeletonUseHold hold;
  if (state == nullptr || instance == nullptr) return false;
  Pose(state, instance);
  return state->CollidePoint(x, y);
}

bool SkeletonState_CollideRectangle(CSkeletonInstance* state, CInstance* instance, float x1, float y1, float x2,
                                    float y2) {
  const SkeletonUseHold hold;
  if (state == nullptr || instance == nullptr) return false;
  Pose(state, instance);
  return state->CollideRectangle(x1, y1, x2, y2);
}

bool SkeletonState_CollideEllipse(CSkeletonInstance* state, CInstance* instance, float x1, float y1, float x2,
                                  float y2) {
  const SkeletonUseHold hold;
  if (state == nullptr || instance == nullptr) return false;
  Pose(state, instance);
  return state->CollideEllipse(x1, y1, x2, y2);
}

bool SkeletonState_CollideLine(CSkeletonInstance* state, CInstance* instance, float x1, float y1, float x2,
                               float y2) {
  const SkeletonUseHold hold;
  if (state == nullptr || instance == nullptr) return false;
  Pose(state, instance);
  return state->CollideLine(x1, y1, x2, y2);
}

bool SkeletonState_CollideSkeleton(CSkeletonInstance* state, CInstance* instance, CSkeletonInstance* other,
                                   CInstance* other_instance) {
  const SkeletonUseHold hold;
  if (state == nullptr || instance == nullptr || other == nullptr || other_instance == nullptr) return false;
  // Both are posed before the test, each for its own instance. The two states must be separate
  // objects, or the second pose would replace the first.
  Pose(state, instance);
  Pose(other, other_instance);
  return state->CollideSkeleton(*other);
}
