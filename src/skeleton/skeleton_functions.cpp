// The skeleton_* and draw_skeleton* built-ins: the animation, attachment,
// skin, bone and slot built-ins of the calling instance's skeleton state,
// the skeleton draws and the data lists of a skeleton sprite.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/held_integer.h"
#include "core/timing.h"
#include "ds/ds_list.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "skeleton/skeleton_draw.h"
#include "skeleton/runtime/skin.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/skeleton_skin.h"
#include "skeleton/skeleton_sprite.h"
#include "sprite/graphic_functions.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "gfx/primitives.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/query_results.h"

namespace {

using Args = RValue*;

// Declared ahead because F_FindSlot fills a list before the list helpers are defined.
void AddName(int32_t list, const char* text);

// The instance-context family: the calling instance (raising the context
// error when the caller is none) and its skeleton state, or null.
CInstance* Caller(CScriptObject* self) {
  CInstance* instance = Query_AsInstance(self);
  // If this returns, the null instance is passed on. StateOf accepts it, so handlers can go
  // straight from Caller to StateOf and test just the state.
  if (instance == nullptr) Builtin_RequireInstance(self);
  return instance;
}
CSkeletonInstance* StateOf(CInstance* instance) {
  return instance != nullptr ? instance->GetSkeletonInstance() : nullptr;
}

// A skeleton sprite's data by sprite index (argument), or null.
CSprite* SkeletonSpriteArg(const RValue* args, int32_t index) {
  CSprite* sprite = Sprite_Get(ZZGetInt32(args, index));
  // All three conditions hold for a sprite returned from here, so callers use sprite->skeleton
  // without testing it again.
  return sprite != nullptr && sprite->type == SPRITE_TYPE_SKELETON && sprite->skeleton != nullptr ? sprite : nullptr;
}

// The skeleton sprite of argument 0 again after the text arguments [first,
// last] were read: the toString of a struct (or of one inside an array) is
// script code, which may have deleted the sprite or changed its skeleton, or
// thrown to a handler outside (then nullptr).
CSprite* SkeletonSpriteAfterTexts(CSprite* sprite, const RValue* args, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; ++i) {
    // One argument that may have run code is enough to look the sprite up again from argument 0.
    // If none did, the pointer already held is still good.
    if (DS_TextMayHaveRunCode(&args[i])) return Exception_HandlerFound() ? nullptr : SkeletonSpriteArg(args, 0);
  }
  return sprite;
}

void SetString(RValue* result, const std::string& text) { RValue_SetString(result, text.c_str()); }

// The result is set last, once the array is filled. If the array cannot be made or resized, the
// result keeps what it had.
void SetRealArray(RValue* result, const std::vector<double>& values) {
  RefArray* array = Array_Create();
  if (array == nullptr) return;
  if (!values.empty() && !Array_Resize(array, static_cast<int32_t>(values.size()))) return;
  for (size_t i = 0; i < values.size(); ++i) RValue_SetReal(Array_ElementAt(array, static_cast<int32_t>(i)), values[i]);
  RValue_SetArray(result, array);
}

// Prints the warning itself, so callers just skip a null. A null name is looked up as an empty
// one, and null data counts as not found.
const skel::Animation* FindAnimation(const skel::SkeletonData* data, const char* name) {
  const skel::Animation* a = data != nullptr ? data->findAnimation(name != nullptr ? name : "") : nullptr;
  if (a == nullptr) DebugOutputConsole.Output("WARNING: Could not find animation \"%s\"\n", name != nullptr ? name : "");
  return a;
}

// ---- animation (the calling instance) --------------------------------------------

void F_AnimationSet(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  // Answers 0 when the argument or the skeleton state is missing and 1 otherwise, whatever
  // SetAnimation reports.
  CInstance* instance = Caller(self);
  RValue_SetReal(result, 0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const char* name = ZZGetString(args, 0);
  // Looping is the default when the second argument is left out.
  const bool loop = argc < 2 ? true : ZZGetBool(args, 1);
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr) return;
  // When SetAnimation returns false, the instance's image_index and the frame of track 0 are both
  // put to 0, so that the two agree. The instance cannot be null here, since the state came from
  // it.
  if (!state->SetAnimation(name, 0, loop, instance)) {
    instance->image_index = 0;
    state->SetTrackFrame(0, 0);
  }
  RValue_SetReal(result, 1);
}

void F_AnimationSetExt(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  // Differs from F_AnimationSet in taking a track and in answering -1, not 0, when an argument or
  // the state is missing.
  CInstance* instance = Caller(self);
  RValue_SetReal(result, -1);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const char* name = ZZGetString(args, 0);
  const int32_t track = ZZGetInt32(args, 1);
  const bool loop = argc >= 3 ? ZZGetBool(args, 2) : true;
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr) return;
  // image_index goes with track 0, so a change on another track must leave it and the frame of
  // track 0 alone.
  if (!state->SetAnimation(name, track, loop, instance) && track == 0) {
    instance->image_index = 0;
    state->SetTrackFrame(0, 0);
  }
  RValue_SetReal(result, 1);
}

void F_AnimationGet(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  RValue_SetString(result, nullptr);
  // Serves both skeleton_animation_get and skeleton_animation_get_ext: one argument is the track,
  // any other count means track 0. A negative track gives an empty text without asking the state.
  const int32_t track = argc == 1 ? ZZGetInt32(args, 0) : 0;
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr) return;
  SetString(result, track < 0 ? "" : state->GetTrackAnimationName(track));
}

void F_AnimationClear(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  // The answer is 0 whether or not a track was cleared.
  RValue_SetReal(result, 0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t track = ZZGetInt32(args, 0);
  if (CSkeletonInstance* state = StateOf(instance)) state->ClearTrack(track);
}

void F_AnimationMix(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  RValue_SetReal(result, -1);
  if (!Builtin_HasArgs(argc, args, 3)) return;
  // The first name is copied before the second is read: reading an argument may run a struct's
  // toString, and the copy does not depend on what that does.
  const std::string from = ZZGetString(args, 0);
  const std::string to = ZZGetString(args, 1);
  const float duration = ZZGetFloat(args, 2);
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr) return;
  state->SetMix(from.c_str(), to.c_str(), duration);
  // 1 says that the mix was passed to the state, not that both animations exist.
  RValue_SetReal(result, 1);
}

void F_AnimationGetDuration(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  RValue_SetReal(result, 0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const char* name = ZZGetString(args, 0);
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr) return;
  // An unknown animation leaves the answer at 0, after the warning from FindAnimation.
  if (const skel::Animation* a = FindAnimation(state->Data(), name)) RValue_SetReal(result, a->duration());
}

void F_AnimationGetFrames(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  RValue_SetReal(result, 0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const char* name = ZZGetString(args, 0);
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr) return;
  // Rounds to the nearest whole frame: 1.25 seconds at a track rate of 30 is 37.5, and adding 0.5
  // before truncating gives 38. The rate is the skeleton's track rate, while PositionFrames counts
  // at the game's.
  if (const skel::Animation* a = FindAnimation(state->Data(), name))
    RValue_SetReal(result, std::trunc(static_cast<float>(Skeleton_TrackRate()) * a->duration() + 0.5f));
}

void F_AnimationGetFrame(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  // -1 stands for a missing argument or state.
  RValue_SetReal(result, -1);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t track = ZZGetInt32(args, 0);
  if (CSkeletonInstance* state = StateOf(instance)) RValue_SetReal(result, state->GetTrackFrame(track));
}

void F_AnimationSetFrame(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  // The answer stays 0 even when the frame was set, so a script cannot tell from it whether there
  // was a state.
  RValue_SetReal(result, 0);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const float frame = ZZGetFloat(args, 1);
  const int32_t track = ZZGetInt32(args, 0);
  if (CSkeletonInstance* state = StateOf(instance)) state->SetTrackFrame(track, frame);
}

// The frame count of a track at the current frame rate; -1 for a bad track.
int32_t PositionFrames(CSkeletonInstance* state, int32_t track) {
  skel::AnimationState* s = state->State();
  // The range test has to come before getCurrent, since the track number comes straight from the
  // script.
  if (s == nullptr || track < 0 || track >= s->trackCount()) return -1;
  const skel::TrackEntry* e = s->getCurrent(track);
  if (e == nullptr) return -1;
  // An entry without an animation counts 0 frames, while an empty track gives -1. Both callers
  // stop at 0 or less, so neither value is ever divided by.
  if (e->animation == nullptr) return 0;
  // At 50 frames a second, an animation of 2 seconds has 100 frames. At a rate of 0 the inner
  // quotient is infinite and the count comes out as 0, which the callers treat as nothing to do.
  const auto fps = static_cast<float>(Timing_GetFPS());
  // Past an int32 of frames the count stays at the largest one.
  return Held_Int32(e->animation->duration() / (1.0f / fps));
}

void F_AnimationGetPosition(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  RValue_SetReal(result, -1);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t track = ZZGetInt32(args, 0);
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr) return;
  const int32_t frames = PositionFrames(state, track);
  // Leaves the answer at -1 for a bad or empty track, and keeps the division below away from zero.
  if (frames <= 0) return;
  // A frame of NaN (a track set to a NaN or infinite frame) counts as 0.
  const int32_t frame = Held_Int32(state->GetTrackFrame(track));
  // Frame 30 of 120 gives 0.25. Both sides are made double first, as an integer division would
  // give 0 there. A frame past either end of the animation is held to 0 or 1.
  RValue_SetReal(result, std::clamp(static_cast<double>(frame) / static_cast<double>(frames), 0.0, 1.0));
}

void F_AnimationSetPosition(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  RValue_SetReal(result, 0);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t track = ZZGetInt32(args, 0);
  float position = ZZGetFloat(args, 1);
  // Keeps the fraction and brings it into one turn: 1.25 becomes 0.25 and -0.25 becomes 0.75. A
  // position of exactly 1 becomes 0, the start and not the end. An infinity minus itself is NaN,
  // which then follows the NaN path below.
  if (!std::isnan(position)) {
    position -= std::trunc(position);
    if (position < 0) position += 1;
  }
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr) return;
  const int32_t frames = PositionFrames(state, track);
  if (frames <= 0) return;
  // A NaN position (NaN or an infinity given) puts the track on frame 0.
  int32_t frame = Held_Int32(static_cast<double>(frames) * static_cast<double>(position));
  if (frame < 0) frame = 0;
  // Needed for a tiny negative position: adding 1 to it can round to exactly 1, which with 120
  // frames would ask for frame 120 when the last is 119.
  if (frame >= frames) frame = frames - 1;
  state->SetTrackFrame(track, static_cast<float>(frame));
}

// A track's flag of the calling instance's state (false without one).
template <bool (CSkeletonInstance::*Flag)(int32_t) const>
void F_AnimationTrackFlag(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  RValue_SetBool(result, false);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t track = ZZGetInt32(args, 0);
  // Flag is fixed at compile time, so each use in kRows is a function of its own with the plain
  // built-in signature, and one body serves both the looping and the finished query.
  if (CSkeletonInstance* state = StateOf(instance)) RValue_SetBool(result, (state->*Flag)(track));
}

void F_AnimationGetEventFrames(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  std::vector<double> frames;
  CSkeletonInstance* state = StateOf(instance);
  // Every miss from here on ends with an empty list, so one place below turns it into the answer.
  if (state != nullptr && Builtin_HasArgs(argc, args, 2)) {
    const std::string event = ZZGetString(args, 1);
    const std::string animation = ZZGetString(args, 0);
    // A struct's toString (script code) may have released the state, or
    // thrown to a handler outside.
    if (DS_TextMayHaveRunCode(&args[0]) || DS_TextMayHaveRunCode(&args[1])) {
      // The state is fetched again and not reused, since the pointer from before the texts were
      // read may be gone. The instance's own pointer is kept.
      state = Exception_HandlerFound() ? nullptr : StateOf(instance);
    }
    const skel::Animation* a = state != nullptr ? FindAnimation(state->Data(), animation.c_str()) : nullptr;
    if (a != nullptr) {
      // Three separate warnings follow: no timelines at all, no event timeline, and no event of
      // that name.
      const skel::EventTimeline* timeline = a->eventTimeline();
      if (a->timelines().empty()) {
        DebugOutputConsole.Output("WARNING: Animation \"%s\" has no timelines\n", animation.c_str());
      } else if (timeline == nullptr) {
        DebugOutputConsole.Output("WARNING: Could not find any events in animation \"%s\"\n", animation.c_str());
      } else {
        const auto rate = static_cast<double>(Skeleton_TrackRate());
        // Each matching event adds one frame, in timeline order, so a repeated event appears
        // several times. The frame is not rounded: at a rate of 30, an event at 0.51 seconds gives
        // 15.3. Events without data are passed over.
        for (const skel::Event& e : timeline->events())
          if (e.data != nullptr && std::string_view(e.data->name) == event) frames.push_back(rate * e.time);
        if (frames.empty())
          DebugOutputConsole.Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n",
                                    event.c_str(), animation.c_str());
      }
    }
  }
  // Scripts get an array in each case: a single -1 means that nothing was found.
  if (frames.empty()) frames.push_back(-1);
  SetRealArray(result, frames);
}

void F_GetMinMax(RValue* result, CScriptObject* self, CScriptObject*, int32_t, Args) {
  CInstance* instance = Caller(self);
  // Holds left, top, right and bottom as x0, y0, x1, y1. Without a state, or when GetBoundsBox
  // returns false, the four zeros are the answer.
  std::vector<double> box = {0, 0, 0, 0};
  if (CSkeletonInstance* state = StateOf(instance)) {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (state->GetBoundsBox(&x0, &y0, &x1, &y1)) box = {x0, y0, x1, y1};
  }
  SetRealArray(result, box);
}

void F_GetNumBounds(RValue* result, CScriptObject* self, CScriptObject*, int32_t, Args) {
  CInstance* instance = Caller(self);
  // 0 covers both a skeleton without bounds and an instance without a skeleton state.
  RValue_SetReal(result, 0);
  if (CSkeletonInstance* state = StateOf(instance)) RValue_SetReal(result, state->GetNumBounds());
}

// Answers a flat array: the number of points, the name, then x and y of each point. A box of 4
// points gives 10 elements, and a miss gives [0, ""].
void F_GetBounds(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  std::string name;
  std::vector<float> points;
  bool found = false;
  // The state is tested here before the argument is read, then fetched afresh below once the
  // argument's own code has had its chance to run.
  if (StateOf(instance) != nullptr && Builtin_HasArgs(argc, args, 1)) {
    // The index is read before the state is used: a struct's valueOf may let
    // the state go, or throw to a handler outside.
    const int32_t index = ZZGetInt32(args, 0);
    // Leaves without setting a result, because a handler outside takes over from here.
    if (Query_NumberMayHaveRunCode(&args[0]) && Exception_HandlerFound()) return;
    CSkeletonInstance* state = StateOf(instance);
    found = state != nullptr && state->GetBound(index, &name, &points);
  }
  RefArray* array = Array_Create();
  if (array == nullptr) return;
  // points holds two floats per point, so half its size is the count.
  const size_t count = found ? points.size() / 2 : 0;
  if (!Array_Resize(array, static_cast<int32_t>(2 + (found ? 2 * count : 0)))) return;
  RValue_SetReal(Array_ElementAt(array, 0), static_cast<double>(count));
  RValue_SetString(Array_ElementAt(array, 1), found ? name.c_str() : "");
  for (size_t i = 0; found && i < 2 * count; ++i)
    RValue_SetReal(Array_ElementAt(array, static_cast<int32_t>(2 + i)), points[i]);
  RValue_SetArray(result, array);
}

// The slots whose attachment holds the point, topmost first (by the sign
// of S = (y2 - y1)(px - x1) - (x2 - x1)(py - y1) along each edge).
std::vector<std::string> SlotsAt(skel::Skeleton& skeleton, float px, float py) {
  // For the edge from (0, 0) to (10, 0), the point (5, 5) gives -50 and (5, -5) gives 50. A point
  // exactly on the edge gives 0, which the strict tests below count as outside.
  auto side = [px, py](float x1, float y1, float x2, float y2) { return (y2 - y1) * (px - x1) - (x2 - x1) * (py - y1); };
  std::vector<std::string> found;
  std::vector<float> world;
  // Goes from the back to the front as the skeleton is drawn. Attachments of other kinds than the
  // three handled here cannot be hit.
  for (skel::Slot* slot : skeleton.drawOrder) {
    skel::Attachment* a = slot->attachment();
    if (a == nullptr) continue;
    bool inside = false;
    if (a->type() == skel::AttachmentType::Region) {
      world.resize(8);
      // Stride 2 packs the four corners as x, y pairs. The point has to be on the negative side of
      // all four edges.
      static_cast<skel::RegionAttachment*>(a)->computeWorldVertices(*slot, world.data(), 0, 2);
      inside = true;
      for (int k = 0; k < 4 && inside; ++k) {
        const int m = (k + 1) % 4;
        inside = side(world[2 * k], world[2 * k + 1], world[2 * m], world[2 * m + 1]) < 0;
      }
    } else if (a->type() == skel::AttachmentType::BoundingBox) {
      auto* box = static_cast<skel::BoundingBoxAttachment*>(a);
      world.resize(static_cast<size_t>(box->worldVerticesLength));
      box->computeWorldVertices(*slot, 0, box->worldVerticesLength, world.data(), 0, 2);
      const size_t n = world.size() / 2;
      // With no points the edge loop would not run and would leave inside true, so short outlines
      // are turned away first. Two points cannot match either, as the edge there and the edge back
      // have opposite signs.
      inside = n >= 2;
      for (size_t k = 0; k < n && inside; ++k) {
        const size_t m = (k + 1) % n;
        // The sign is the opposite of the one used for regions and meshes, so a box counts when
        // its points run the other way round. Changing how boxes are ordered would mean changing
        // this test too.
        inside = side(world[2 * k], world[2 * k + 1], world[2 * m], world[2 * m + 1]) > 0;
      }
    } else if (a->type() == skel::AttachmentType::Mesh || a->type() == skel::AttachmentType::LinkedMesh) {
      auto* mesh = static_cast<skel::MeshAttachment*>(a);
      world.resize(static_cast<size_t>(mesh->worldVerticesLength));
      mesh->computeWorldVertices(*slot, 0, mesh->worldVerticesLength, world.data(), 0, 2);
      const size_t vertices = world.size() / 2;
      // One triangle holding the point is enough, so the loop stops at the first. An incomplete
      // group of indices at the end is left out.
      for (size_t t = 0; t + 2 < mesh->triangles.size() && !inside; t += 3) {
        const size_t i0 = mesh->triangles[t], i1 = mesh->triangles[t + 1], i2 = mesh->triangles[t + 2];
        // An index beyond the vertices would read past world, so its triangle is skipped.
        if (i0 >= vertices || i1 >= vertices || i2 >= vertices) continue;
        inside = side(world[2 * i0], world[2 * i0 + 1], world[2 * i1], world[2 * i1 + 1]) < 0 &&
                 side(world[2 * i1], world[2 * i1 + 1], world[2 * i2], world[2 * i2 + 1]) < 0 &&
                 side(world[2 * i2], world[2 * i2 + 1], world[2 * i0], world[2 * i0 + 1]) < 0;
      }
    }
    if (inside) found.emplace_back(slot->data.name.c_str());
  }
  // Drawn last means on top, so reversing puts the topmost slot first.
  std::reverse(found.begin(), found.end());
  return found;
}

// skeleton_find_slot(x, y, list)
void F_FindSlot(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  // The answer is an empty array on every path that can make one: the names go to the list
  // argument, not to the result.
  RefArray* none = Array_Create();
  if (none != nullptr) RValue_SetArray(result, none);
  if (!Builtin_HasArgs(argc, args, 3)) return;
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr || state->Skeleton() == nullptr) return;
  // Checked before anything is changed, so a bad list stops the call without posing the skeleton.
  if (Query_ListArg(&args[2]) == nullptr) return;
  const int32_t list = ZZGetInt32(args, 2);
  const float py = ZZGetFloat(args, 1), px = ZZGetFloat(args, 0);
  // A struct's valueOf among the numbers may have let the state go, changed
  // the sprite, or thrown to a handler outside.
  for (int32_t i = 0; i < 3; ++i) {
    // All three numbers have been read by now, so one fresh look at the state covers whatever any
    // of them did. That is why the loop breaks after the first hit.
    if (!Query_NumberMayHaveRunCode(&args[i])) continue;
    if (Exception_HandlerFound()) return;
    state = StateOf(instance);
    if (state == nullptr || state->Skeleton() == nullptr) return;
    break;
  }
  // The sprite is looked up after the numbers were read, so a change of sprite_index made by them
  // is seen.
  const CSprite* sprite = Sprite_Get(instance->sprite_index);
  if (sprite == nullptr || sprite->type != SPRITE_TYPE_SKELETON) return;
  skel::setYDown(true);
  float frames = 0;
  if (const skel::TrackEntry* e = state->State()->getCurrent(0); e != nullptr && e->animation != nullptr) {
    // Speed type 1 counts frames at the game's rate, any other type at the sprite's own
    // playbackSpeed. A speed of 0 makes the frame count 0, and the wrap below is then skipped.
    const float speed = sprite->playbackSpeedType == 1 ? static_cast<float>(Timing_GetFPS()) : sprite->playbackSpeed;
    frames = e->animation->duration() / (1.0f / speed);
  }
  float frame = instance->GetImageIndex();
  // Wraps both ways: with 20 frames, 25 becomes 5 and -3 becomes 17. The inner fmod keeps the sign
  // of the frame, which is why frames is added before the second one.
  if (frames > 0 && (frame < 0 || frame >= frames)) frame = std::fmod(std::fmod(frame, frames) + frames, frames);
  // The update's events may let the state go: it stays for the search.
  const SkeletonUseHold hold;
  // Poses the skeleton at the instance's place, scale and angle, so that the world vertices can be
  // compared with the point given.
  state->Update(frame, instance->x, instance->y, instance->image_xscale, instance->image_yscale,
                instance->image_angle, instance, sprite);
  state->Skeleton()->updateWorldTransform();
  {
    // The braces release the lock before AddName takes it for each name. The list is looked up by
    // its index at this point because the update's events may have deleted it.
    DsLockGuard guard;
    if (CDsList* l = DS_Lists().Get(list)) l->Clear();
  }
  // By now the list has been emptied, so a point that hits nothing leaves it empty. The early
  // returns above leave its old contents in place.
  for (const std::string& name : SlotsAt(*state->Skeleton(), px, py)) AddName(list, name.c_str());
}

void F_CollisionDrawSet(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  RValue_SetReal(result, -1);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr) return;
  // Kept in the state, so it lasts until set again. SkeletonDraw_Sprite reads it after drawing the
  // owner's skeleton.
  state->drawCollision = ZZGetBool(args, 0);
  RValue_SetReal(result, 1);
}

// ---- skins, attachments, bones, slots ------------------------------------------------

void F_SkinSet(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  RValue_SetReal(result, -1);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr) return;
  // A skin object is put on, and the answer stays -1.
  if (CSkeletonSkin* skin = SkeletonSkin_FromValue(&args[0])) {
    state->SetSkinObject(skin);
    return;
  }
  // Reached when the argument is not a skin object. The answer is 1 once the name is handed over,
  // with no word on whether such a skin exists.
  const std::string name = ZZGetString(args, 0);
  state->SetSkin(name.c_str());
  RValue_SetReal(result, 1);
}

// skeleton_skin_create(name, skin names): a skin object combining the named
// skins of the instance's skeleton data (not put on).
void F_SkinCreate(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const std::string name = ZZGetString(args, 0);
  // The kind is masked first, as the field can carry more than the type.
  if ((args[1].kind & KIND_MASK) != VALUE_ARRAY) {
    Error_Raise("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array", RValue_KindName(&args[1]));
    return;
  }
  // The names are copied out of the array before any skin is built, so the array is not needed
  // afterwards.
  std::vector<std::string> names;
  RefArray* array = args[1].pRefArray;
  const int32_t count = array != nullptr ? Array_Length(array) : 0;
  for (int32_t i = 0; i < count; ++i) {
    const RValue* element = Array_ElementAt(array, i);
    if (element != nullptr && (element->kind & KIND_MASK) == VALUE_STRING) {
      names.emplace_back(RValue_GetStringOrEmpty(element));
      continue;
    }
    // The loop does not leave at a wrong element: should Error_Raise return, the next ones are
    // checked too, and the names that were texts are still used.
    Error_Raise("skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String", i,
                element != nullptr ? RValue_KindName(element) : "undefined");
  }
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr || state->Data() == nullptr) return;
  const skel::SkeletonData& data = *state->Data();
  // Until the object below is made, this function owns the skin and has to dispose of it on
  // failure.
  skel::Skin* skin = skel::Skin::create(name);
  if (skin == nullptr) return;
  for (const std::string& n : names) {
    // Parts go in by the order of the array. A name without a skin costs a console line and
    // nothing more, so the new skin may end up empty.
    if (const skel::Skin* part = data.findSkin(n))
      skin->addSkin(*part);
    else
      DebugOutputConsole.Output("Skin %s not found in skeleton\n", n.c_str());
  }
  // The object takes the skin together with the data it came from. If it cannot be allocated, the
  // skin has no owner and is disposed of here.
  auto* object = new (std::nothrow) CSkeletonSkin(skin, &data);
  if (object == nullptr) {
    skel::Skin::dispose(skin);
    return;
  }
  RValue_SetObject(result, object);
}

void F_SkinGet(RValue* result, CScriptObject* self, CScriptObject*, int32_t, Args) {
  CInstance* instance = Caller(self);
  // An instance without a skeleton state answers with this empty text.
  RValue_SetString(result, "");
  if (CSkeletonInstance* state = StateOf(instance)) SetString(result, state->GetSkinName());
}

void F_AttachmentSet(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  RValue_SetReal(result, -1);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const std::string slot = ZZGetString(args, 0);
  // A real as the attachment (-1 in scripts) empties the slot.
  const bool none = args[1].kind == VALUE_REAL || args[1].kind == VALUE_UNDEFINED;
  // A real or undefined is turned into the empty name without being read as text, so a script's -1
  // does not become the name "-1".
  const std::string attachment = none ? "" : ZZGetString(args, 1);
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr) return;
  state->SetAttachment(slot.c_str(), attachment.c_str());
  // Set without looking at the outcome, so an unknown slot or attachment also answers 1.
  RValue_SetReal(result, 1);
}

void F_AttachmentGet(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  RValue_SetString(result, "");
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const std::string slot = ZZGetString(args, 0);
  // The slot name was copied first, and the state is fetched after that read, so it is the state
  // as any script code left it.
  if (CSkeletonInstance* state = StateOf(instance)) SetString(result, state->GetAttachment(slot.c_str()));
}

using BoneCall = bool (*)(CSkeletonInstance*, const char*, int32_t, float);

// 1 found, 0 not found (bone or map), -1 without skeleton state.
void BoneHandler(RValue* result, CScriptObject* self, int32_t argc, Args args, BoneCall call) {
  // The four bone built-ins share the argument reading and the answers here and differ just in
  // call. The map is passed on as a number for the state to find.
  CInstance* instance = Caller(self);
  RValue_SetReal(result, -1);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const std::string bone = ZZGetString(args, 0);
  const int32_t map = ZZGetInt32(args, 1);
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr) return;
  // The instance's angle goes to every call, though the two data calls ignore it. Here instance
  // cannot be null, since a state was found through it.
  RValue_SetReal(result, call(state, bone.c_str(), map, instance->image_angle) ? 1 : 0);
}

skel::Slot* SlotOf(CSkeletonInstance* state, const std::string& name) {
  // Gives null for a missing state, skeleton or slot alike, so callers need a single test.
  return state != nullptr && state->Skeleton() != nullptr ? state->Skeleton()->findSlot(name) : nullptr;
}

// Within 0..1; NaN (a slot colour a script or an animation curve made so)
// as 0, since it has no byte.
float Clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// skeleton_slot_colour_set(slot, colour, alpha)
void F_SlotColourSet(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  RValue_SetReal(result, -1);
  if (!Builtin_HasArgs(argc, args, 3)) return;
  const std::string slot = ZZGetString(args, 0);
  // Red is the low byte: 0x0080FF sets r to 1, g to 128/255 and b to 0.
  const auto colour = static_cast<uint32_t>(ZZGetInt32(args, 1));
  const float alpha = ZZGetFloat(args, 2);
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr) return;
  // Set before the slot is looked up, so an unknown slot still answers 1 and -1 is left for a
  // missing argument or state.
  RValue_SetReal(result, 1);
  skel::Slot* s = SlotOf(state, slot);
  if (s == nullptr) return;
  s->color.r = Clamp01(static_cast<float>(colour & 0xFFu) / 255.0f);
  s->color.g = Clamp01(static_cast<float>((colour >> 8) & 0xFFu) / 255.0f);
  s->color.b = Clamp01(static_cast<float>((colour >> 16) & 0xFFu) / 255.0f);
  // Alpha comes from the script as it is, so this clamp does real work: 2 becomes 1 and NaN
  // becomes 0.
  s->color.a = Clamp01(alpha);
}

void F_SlotColourGet(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  RValue_SetReal(result, -1);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const std::string slot = ZZGetString(args, 0);
  const skel::Slot* s = SlotOf(StateOf(instance), slot);
  if (s == nullptr) return;
  // Truncates and does not round: 0.5 becomes 127. Clamping first keeps the cast within a byte.
  const auto byte = [](float v) { return static_cast<uint32_t>(Clamp01(v) * 255.0f); };
  // The top byte is always 0xFF, so a red slot answers 0xFF0000FF, which is 4278190335. Being
  // unsigned before it is made a double, a found colour cannot be mistaken for -1.
  RValue_SetReal(result, static_cast<double>(0xFF000000u | (byte(s->color.b) << 16) | (byte(s->color.g) << 8) |
                                             byte(s->color.r)));
}

void F_SlotAlphaGet(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  // A missing slot or state answers 1 here, not -1 as for the colour. A slot's alpha is given as
  // stored, without clamping.
  RValue_SetReal(result, 1);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const std::string slot = ZZGetString(args, 0);
  if (const skel::Slot* s = SlotOf(StateOf(instance), slot)) RValue_SetReal(result, s->color.a);
}

void F_BoneDataGet(RValue* r, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  // A lambda without captures converts to the plain function pointer that BoneHandler takes. The
  // unnamed float is the instance's angle, which the data calls have no use for.
  BoneHandler(r, self, argc, args, [](CSkeletonInstance* s, const char* b, int32_t m, float) {
    return s->GetBoneData(b, m);
  });
}
void F_BoneDataSet(RValue* r, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  BoneHandler(r, self, argc, args, [](CSkeletonInstance* s, const char* b, int32_t m, float) {
    return s->SetBoneData(b, m);
  });
}
void F_BoneStateGet(RValue* r, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  // Unlike the data calls, the state calls are given the instance's angle.
  BoneHandler(r, self, argc, args, [](CSkeletonInstance* s, const char* b, int32_t m, float a) {
    return s->GetBoneState(b, m, a);
  });
}
void F_BoneStateSet(RValue* r, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  BoneHandler(r, self, argc, args, [](CSkeletonInstance* s, const char* b, int32_t m, float a) {
    return s->SetBoneState(b, m, a);
  });
}

// skeleton_attachment_create[_colour|_color] and _replace[...]: (name,
// sprite, frame, xorigin, yorigin, xscale, yscale, angle[, colour, alpha]).
void CreateHandler(RValue* result, CScriptObject* self, int32_t argc, Args args, bool coloured, bool replace) {
  CInstance* instance = Caller(self);
  RValue_SetReal(result, -1);
  // The plain forms need 8 arguments and the coloured ones 10, because arguments 8 and 9 are read
  // just when coloured is true.
  if (!Builtin_HasArgs(argc, args, coloured ? 10 : 8)) return;
  const CSprite* sprite = Sprite_Get(ZZGetInt32(args, 1));
  const int32_t frame = ZZGetInt32(args, 2);
  // A missing sprite or a negative frame ends the call with -1 and no message. The wrong kind of
  // sprite below does get one.
  if (sprite == nullptr || frame < 0) return;
  if (sprite->type != SPRITE_TYPE_BITMAP) {
    OutputConsole.Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                         sprite->name != nullptr ? sprite->name : "");
    return;
  }
  const float angle = ZZGetFloat(args, 7), ys = ZZGetFloat(args, 6), xs = ZZGetFloat(args, 5);
  const float yo = ZZGetFloat(args, 4), xo = ZZGetFloat(args, 3);
  // Copied, since the name is still needed after argument 1 may be read again below.
  const std::string name = ZZGetString(args, 0);
  // A struct's toString (script code) may have deleted or changed the
  // sprite, or thrown to a handler outside.
  if (DS_TextMayHaveRunCode(&args[0])) {
    if (Exception_HandlerFound()) return;
    // The pointer from above may be stale after script code, so the sprite is fetched again and
    // its kind tested again.
    sprite = Sprite_Get(ZZGetInt32(args, 1));
    if (sprite == nullptr || sprite->type != SPRITE_TYPE_BITMAP) return;
  }
  // White at full alpha is the neutral tint that the plain forms use.
  const uint32_t colour = coloured ? static_cast<uint32_t>(ZZGetInt32(args, 8)) : 0xFFFFFFu;
  const float alpha = coloured ? ZZGetFloat(args, 9) : 1.0f;
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr) return;
  // The answer turns to 1 just when the state reports success. A refusal keeps the -1.
  if (state->CreateSpriteAttachment(name.c_str(), sprite, frame, xo, yo, xs, ys, angle, colour, alpha, replace))
    RValue_SetReal(result, 1);
}

// The four built-ins below differ in their two flags alone, coloured and then replace.
void F_AttachmentCreate(RValue* r, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CreateHandler(r, self, argc, args, false, false);
}
void F_AttachmentCreateColour(RValue* r, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CreateHandler(r, self, argc, args, true, false);
}
void F_AttachmentReplace(RValue* r, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CreateHandler(r, self, argc, args, false, true);
}
void F_AttachmentReplaceColour(RValue* r, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CreateHandler(r, self, argc, args, true, true);
}

void F_AttachmentDestroy(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  // The answer is undefined on all paths, and a name that does not exist shows up as a console
  // line.
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const std::string name = ZZGetString(args, 0);
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr) return;
  if (!state->DestroyAttachment(name.c_str()))
    DebugOutputConsole.Output("skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n",
                              name.c_str());
}

void F_AttachmentExists(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  // Gives three answers: undefined without an argument or a state, otherwise true or false.
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const std::string name = ZZGetString(args, 0);
  if (CSkeletonInstance* state = StateOf(instance)) RValue_SetBool(result, state->HasCustomAttachment(name.c_str()));
}

// ---- drawing ------------------------------------------------------------------------

// draw_skeleton(sprite, animation, skin, frame, x, y, xscale, yscale, angle, colour, alpha)
void F_DrawSkeleton(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  RValue_SetReal(result, 0);
  if (!Builtin_HasArgs(argc, args, 11)) return;
  // The sprite is tested before the texts are read, so a bad sprite ends the call before any
  // toString runs.
  CSprite* sprite = SkeletonSpriteArg(args, 0);
  if (sprite == nullptr) return;
  // Both texts are copied because they are used after many more arguments have been read.
  const std::string animation = ZZGetString(args, 1);
  const std::string skin = ZZGetString(args, 2);
  sprite = SkeletonSpriteAfterTexts(sprite, args, 1, 2);
  if (sprite == nullptr) return;
  const float frame = ZZGetFloat(args, 3), x = ZZGetFloat(args, 4), y = ZZGetFloat(args, 5);
  const float xs = ZZGetFloat(args, 6), ys = ZZGetFloat(args, 7), angle = ZZGetFloat(args, 8);
  const auto colour = static_cast<uint32_t>(ZZGetInt32(args, 9));
  const float alpha = ZZGetFloat(args, 10);
  // Does not go through Caller, so the draw also works with no calling instance and raises no
  // error.
  CInstance* instance = Query_AsInstance(self);
  // The caller's own state is used if it shows this very sprite. In that case the animation and
  // skin drawn stay on the instance. Otherwise null makes SkeletonDraw_Pose use a temporary state.
  CSkeletonInstance* state =
      instance != nullptr && Sprite_Get(instance->sprite_index) == sprite ? instance->GetSkeletonInstance() : nullptr;
  // An empty name is none: the animation playing (or the first) and the
  // default skin.
  SkeletonDraw_Pose(*sprite->skeleton, animation.empty() ? nullptr : animation.c_str(),
                    skin.empty() ? nullptr : skin.c_str(), frame, x, y, xs, ys, angle, colour, alpha, state);
}

// draw_skeleton_time(sprite, animation, skin, time, x, y, xscale, yscale, angle, colour, alpha)
void F_DrawSkeletonTime(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  // Takes no state from any instance: SkeletonDraw_AtTime makes one for each call, so the draw
  // leaves the caller's animation as it was.
  RValue_SetReal(result, 0);
  if (!Builtin_HasArgs(argc, args, 11)) return;
  CSprite* sprite = SkeletonSpriteArg(args, 0);
  if (sprite == nullptr) return;
  const std::string animation = ZZGetString(args, 1);
  const std::string skin = ZZGetString(args, 2);
  // The second look covers arguments 1 and 2, the two read as text. Without it the skeleton passed
  // below could be one that script code has let go.
  sprite = SkeletonSpriteAfterTexts(sprite, args, 1, 2);
  if (sprite == nullptr) return;
  const float time = ZZGetFloat(args, 3), x = ZZGetFloat(args, 4), y = ZZGetFloat(args, 5);
  const float xs = ZZGetFloat(args, 6), ys = ZZGetFloat(args, 7), angle = ZZGetFloat(args, 8);
  const auto colour = static_cast<uint32_t>(ZZGetInt32(args, 9));
  const float alpha = ZZGetFloat(args, 10);
  SkeletonDraw_AtTime(*sprite->skeleton, animation.empty() ? nullptr : animation.c_str(),
                      skin.empty() ? nullptr : skin.c_str(), time, x, y, xs, ys, angle, colour, alpha);
}

// draw_skeleton_instance(instance, animation, skin, frame, x, y, xscale,
// yscale, angle, colour, alpha): a copy of the instance's state drawn
// (registered with 4 arguments; a call passing fewer than the 11 it reads
// is refused).
void F_DrawSkeletonInstance(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  // Stays -1 on every path, including a draw that succeeded.
  RValue_SetReal(result, -1);
  if (!Builtin_HasArgs(argc, args, 11)) return;
  const int32_t id = ZZGetInt32(args, 0);
  CSkeletonInstance* state = nullptr;
  CSprite* sprite = nullptr;
  // The instance's state and skeleton sprite; false (after a line for a
  // missing instance or state) when there is none.
  const auto find = [&] {
    // A negative id is taken as missing without a lookup.
    CInstance* instance = id >= 0 ? Instance_FindByID(id) : nullptr;
    if (instance == nullptr) {
      DebugOutputConsole.Output("skeleton_draw_instance: could not find specified instance %d\n", id);
      return false;
    }
    state = instance->GetSkeletonInstance();
    if (state == nullptr) {
      DebugOutputConsole.Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
      return false;
    }
    sprite = Sprite_Get(instance->sprite_index);
    // The one failure without a message: the instance has a state, but its sprite is no longer a
    // skeleton sprite.
    return sprite != nullptr && sprite->type == SPRITE_TYPE_SKELETON && sprite->skeleton != nullptr;
  };
  if (!find()) return;
  const float alpha = ZZGetFloat(args, 10);
  const auto colour = static_cast<uint32_t>(ZZGetInt32(args, 9));
  const float angle = ZZGetFloat(args, 8), ys = ZZGetFloat(args, 7), xs = ZZGetFloat(args, 6);
  const float y = ZZGetFloat(args, 5), x = ZZGetFloat(args, 4), frame = ZZGetFloat(args, 3);
  // The texts are read last, after all numbers, so the check below comes right after the code they
  // may run.
  const std::string skin = ZZGetString(args, 2);
  const std::string animation = ZZGetString(args, 1);
  // The toString of a struct (or of one inside an array) is script code: it
  // may have let the state or the sprite go, or thrown to a handler outside.
  if (DS_TextMayHaveRunCode(&args[1]) || DS_TextMayHaveRunCode(&args[2])) {
    // find writes state and sprite through its captures, so a second call refreshes both pointers.
    if (Exception_HandlerFound() || !find()) return;
  }
  skel::setYDown(true);
  // The copy's events may let the instance's state or the sprite's skeleton
  // go: both stay until the draw ends (the hold outlives the copy).
  const SkeletonUseHold hold;
  // Made without skeleton data because CopyFrom fills it. Drawing from a copy means the animation,
  // skin and pose set below do not touch the instance.
  CSkeletonInstance copy(nullptr);
  copy.CopyFrom(*state);
  copy.SetAnimation(animation.c_str(), 0, true, nullptr);
  // An empty skin name is turned into null for the default skin, while the animation name above is
  // passed on even when empty.
  copy.SetSkin(skin.empty() ? nullptr : skin.c_str());
  copy.Update(frame, x, y, xs, ys, angle, nullptr, nullptr);
  // The copy shows what the instance's slots show.
  if (copy.Skeleton() != nullptr && state->Skeleton() != nullptr) {
    // Has to follow Update, since the skin and the animation set on the copy may have changed its
    // attachments. A slot that shows nothing on the instance is emptied by the null name.
    for (const auto& slot : state->Skeleton()->slots) {
      const skel::Attachment* shown = slot->attachment();
      copy.SetAttachment(slot->data.name.c_str(), shown != nullptr ? shown->name.c_str() : nullptr);
    }
    // The instance's sprite supplies the clipper and the premultiplied flag, the copy supplies the
    // pose.
    SkeletonDraw_Skeleton(*sprite->skeleton, *copy.Skeleton(), colour, alpha, angle, copy.Skeleton()->x,
                          copy.Skeleton()->y);
  }
}

// draw_skeleton_collision(sprite, animation, frame, x, y, xscale, yscale, angle, colour)
void F_DrawSkeletonCollision(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  RValue_SetReal(result, 0);
  if (!Builtin_HasArgs(argc, args, 9)) return;
  CSprite* sprite = SkeletonSpriteArg(args, 0);
  if (sprite == nullptr) return;
  const std::string animation = ZZGetString(args, 1);
  sprite = SkeletonSpriteAfterTexts(sprite, args, 1, 1);
  if (sprite == nullptr) return;
  const float frame = ZZGetFloat(args, 2), x = ZZGetFloat(args, 3), y = ZZGetFloat(args, 4);
  const float xs = ZZGetFloat(args, 5), ys = ZZGetFloat(args, 6), angle = ZZGetFloat(args, 7);
  // The outline is drawn in the current draw colour, so that colour is swapped for the argument
  // and put back afterwards.
  const uint32_t before = GR_Draw_GetColour();
  GR_Draw_SetColour(static_cast<uint32_t>(ZZGetInt32(args, 8)));
  SkeletonDraw_Collision(*sprite->skeleton, animation.empty() ? nullptr : animation.c_str(), frame, x, y, xs, ys,
                         angle, sprite);
  GR_Draw_SetColour(before);
}

void F_EnableBlendModes(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  RValue_SetReal(result, 0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // One switch for the whole program, not for the calling instance: it affects every skeleton
  // drawn from then on.
  Skeleton_SetBlendModesEnabled(ZZGetBool(args, 0));
}

void F_GetEnableBlendModes(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) {
  RValue_SetBool(result, Skeleton_BlendModesEnabled());
}

// ---- data lists (sprite, list) ---------------------------------------------------------

using NameList = void (*)(const skel::SkeletonData&, int32_t list);

// Checks the sprite and the list for all the list built-ins, then lets fill do the appending.
// Nothing is cleared first, so names are added after whatever the list holds, unlike in
// skeleton_find_slot. The name is used in the console line.
void ListHandler(RValue* result, int32_t argc, Args args, const char* name, NameList fill) {
  RValue_SetReal(result, 0);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  CSprite* sprite = Sprite_Get(ZZGetInt32(args, 0));
  if (sprite == nullptr || sprite->type != SPRITE_TYPE_SKELETON || sprite->skeleton == nullptr ||
      sprite->skeleton->Data() == nullptr) {
    DebugOutputConsole.Output("%s: Sprite is not a Skeleton\n", name);
    return;
  }
  // Runs after the sprite test, so with both arguments bad the sprite's message is the one
  // printed.
  if (Query_ListArg(&args[1]) == nullptr) return;
  fill(*sprite->skeleton->Data(), ZZGetInt32(args, 1));
}

void AddName(int32_t list, const char* text) {
  // The lock is taken and the list looked up for each name, so no pointer to the list is kept
  // between two names. If the list is gone, the name is dropped.
  DsLockGuard guard;
  if (CDsList* l = DS_Lists().Get(list)) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text);
    l->Add(&v);
    RValue_Free(&v);
  }
}

void F_AnimationList(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  // The lambda captures nothing, so it fits NameList. Names are appended in the order in which the
  // data holds them.
  ListHandler(r, argc, args, "skeleton_animation_list", [](const skel::SkeletonData& d, int32_t list) {
    for (const auto& a : d.animations) AddName(list, a->name().c_str());
  });
}
void F_SkinList(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  ListHandler(r, argc, args, "skeleton_skin_list", [](const skel::SkeletonData& d, int32_t list) {
    for (const auto& s : d.skins) AddName(list, s->name().c_str());
  });
}
void F_BoneList(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  ListHandler(r, argc, args, "skeleton_bone_list", [](const skel::SkeletonData& d, int32_t list) {
    for (const auto& b : d.bones) AddName(list, b->name.c_str());
  });
}
void F_SlotList(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  ListHandler(r, argc, args, "skeleton_slot_list", [](const skel::SkeletonData& d, int32_t list) {
    for (const auto& s : d.slots) AddName(list, s->name.c_str());
  });
}

// Per slot a new ds_map {"name", "bone", "attachment" ("(none)" when it has
// none)} appended to the list as its index.
void AddSlotMap(int32_t list, const char* slot, const char* bone, const char* attachment) {
  // The 3 counts the entries, each written as a key, a number and a text, and must change if an
  // entry is added. A null and an empty attachment name both become "(none)".
  const int32_t map = DS_CreateMap(3, "name", 0.0, slot, "bone", 0.0, bone, "attachment", 0.0,
                                   attachment != nullptr && *attachment != '\0' ? attachment : "(none)");
  // The map joins the list by its index, so a script reads each element as a map.
  DS_ListAddMap(list, map);
}

void F_SlotData(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  // Reads the skeleton data, so the attachment is the one the slot is set up with and not what an
  // instance shows now. A slot without bone data gets an empty bone name.
  ListHandler(r, argc, args, "skeleton_slot_data", [](const skel::SkeletonData& d, int32_t list) {
    for (const auto& s : d.slots)
      AddSlotMap(list, s->name.c_str(), s->boneData != nullptr ? s->boneData->name.c_str() : "",
                 s->attachmentName.c_str());
  });
}

// skeleton_slot_data_instance(list): the instance's slots as they are now.
void F_SlotDataInstance(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, Args args) {
  CInstance* instance = Caller(self);
  RValue_SetReal(result, 0);
  // Takes the list as its single argument, so it cannot use ListHandler, which expects a sprite
  // first.
  if (!Builtin_HasArgs(argc, args, 1)) return;
  CSkeletonInstance* state = StateOf(instance);
  if (state == nullptr || state->Skeleton() == nullptr) return;
  if (Query_ListArg(&args[0]) == nullptr) return;
  const int32_t list = ZZGetInt32(args, 0);
  // Goes through slots and not drawOrder, so the order of the maps does not follow the order of
  // drawing.
  for (const auto& slot : state->Skeleton()->slots) {
    const skel::Attachment* shown = slot->attachment();
    AddSlotMap(list, slot->data.name.c_str(), slot->bone.data.name.c_str(),
               shown != nullptr ? shown->name.c_str() : nullptr);
  }
}

// Each row gives the script name, an argument count and the handler. The handlers test for their
// own minimum, which can differ: skeleton_skin_set is listed with 2 and asks for 1. Both spellings
// of colour lead to the same handler, so a change reaches both.
constexpr BuiltinStandInRow kRows[] = {
    {"skeleton_animation_set", 1, F_AnimationSet},
    {"skeleton_animation_get", 0, F_AnimationGet},
    {"skeleton_animation_mix", 3, F_AnimationMix},
    {"skeleton_animation_set_ext", 2, F_AnimationSetExt},
    {"skeleton_animation_get_ext", 1, F_AnimationGet},
    {"skeleton_animation_get_duration", 1, F_AnimationGetDuration},
    {"skeleton_animation_get_frames", 1, F_AnimationGetFrames},
    {"skeleton_animation_clear", 1, F_AnimationClear},
    {"skeleton_skin_set", 2, F_SkinSet},
    {"skeleton_skin_get", 2, F_SkinGet},
    {"skeleton_skin_create", 2, F_SkinCreate},
    {"skeleton_attachment_set", 2, F_AttachmentSet},
    {"skeleton_attachment_get", 2, F_AttachmentGet},
    {"skeleton_attachment_create", 8, F_AttachmentCreate},
    {"skeleton_attachment_create_colour", 10, F_AttachmentCreateColour},
    {"skeleton_attachment_create_color", 10, F_AttachmentCreateColour},
    {"skeleton_attachment_replace", 8, F_AttachmentReplace},
    {"skeleton_attachment_replace_colour", 10, F_AttachmentReplaceColour},
    {"skeleton_attachment_replace_color", 10, F_AttachmentReplaceColour},
    {"skeleton_attachment_destroy", 1, F_AttachmentDestroy},
    {"skeleton_attachment_exists", 1, F_AttachmentExists},
    {"skeleton_collision_draw_set", 1, F_CollisionDrawSet},
    {"skeleton_bone_data_get", 2, F_BoneDataGet},
    {"skeleton_bone_data_set", 2, F_BoneDataSet},
    {"skeleton_bone_state_get", 2, F_BoneStateGet},
    {"skeleton_bone_state_set", 2, F_BoneStateSet},
    {"draw_skeleton", 11, F_DrawSkeleton},
    {"draw_skeleton_time", 11, F_DrawSkeletonTime},
    {"draw_skeleton_instance", 4, F_DrawSkeletonInstance},
    {"draw_skeleton_collision", 9, F_DrawSkeletonCollision},
    {"draw_enable_skeleton_blendmodes", 1, F_EnableBlendModes},
    {"draw_get_enable_skeleton_blendmodes", 0, F_GetEnableBlendModes},
    {"skeleton_animation_list", 2, F_AnimationList},
    {"skeleton_skin_list", 2, F_SkinList},
    {"skeleton_bone_list", 2, F_BoneList},
    {"skeleton_slot_list", 2, F_SlotList},
    {"skeleton_slot_data", 2, F_SlotData},
    {"skeleton_slot_data_instance", 1, F_SlotDataInstance},
    {"skeleton_slot_colour_set", 3, F_SlotColourSet},
    {"skeleton_slot_color_set", 3, F_SlotColourSet},
    {"skeleton_slot_colour_get", 1, F_SlotColourGet},
    {"skeleton_slot_color_get", 1, F_SlotColourGet},
    {"skeleton_slot_alpha_get", 1, F_SlotAlphaGet},
    {"skeleton_animation_get_frame", 1, F_AnimationGetFrame},
    {"skeleton_animation_set_frame", 2, F_AnimationSetFrame},
    {"skeleton_animation_is_looping", 1, F_AnimationTrackFlag<&CSkeletonInstance::IsTrackLooping>},
    {"skeleton_animation_is_finished", 1, F_AnimationTrackFlag<&CSkeletonInstance::IsTrackFinished>},
    {"skeleton_animation_get_position", 1, F_AnimationGetPosition},
    {"skeleton_animation_set_position", 2, F_AnimationSetPosition},
    {"skeleton_animation_get_event_frames", 2, F_AnimationGetEventFrames},
    {"skeleton_get_minmax", 0, F_GetMinMax},
    {"skeleton_get_num_bounds", 0, F_GetNumBounds},
    {"skeleton_get_bounds", 1, F_GetBounds},
    {"skeleton_find_slot", 3, F_FindSlot},
};

}  // namespace

// The table is passed as a template argument here and below, so both functions work from the same
// rows, and a new built-in needs just a new row.
void SkeletonFunctions_AppendRows(std::vector<BuiltinStandInRow>& out) {
  BuiltinStandIn_AppendRows<kRows>(out);
}
std::span<const BuiltinStandInRow> SkeletonFunctions_Rows() { return BuiltinStandIn_RowsInMemory<kRows>(); }
