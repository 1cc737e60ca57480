// Background and sprite element built-ins, and the activation of the
// instances on one layer.
#include "layer/element_builtins.h"

#include <strings.h>

#include <cmath>

#include "core/console.h"
#include "core/memory_manager.h"
#include "layer/element_builtin_support.h"
#include "layer/layer_builtins.h"
#include "sprite/sprite_sequence_calls.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/exception.h"
#include "world/instance.h"
#include "world/instance_activation.h"
#include "world/pending_instance_work.h"
#include "world/room.h"

using namespace element_builtins;

namespace element_builtins {

// The element is found by id alone with no type test, so layer_background_destroy and
// layer_sprite_destroy each take away whatever kind of element carries the id. An id that the room
// does not know is ignored.
void DestroyElementById(CRoom* room, int32_t id) {
  CLayerElement* element = Layer_FindElementById(room, id);
  if (element == nullptr) return;
  // The owning layer is read before the removal, because the element must not be touched once
  // Layer_RemoveElement has had it.
  CLayer* layer = element->m_layer;
  Layer_RemoveElement(room, layer, element, false);
  // The count is tested after the removal, so taking the last element from a dynamic layer takes
  // the layer too. A layer that is not dynamic stays behind empty.
  if (layer != nullptr && layer->m_dynamic && layer->m_elements.count == 0) Layer_Destroy(room, layer->m_id);
}

}  // namespace element_builtins

namespace {

// Compares without regard to case. A null name matches nothing, not even another null, so unnamed
// elements are passed over in a search.
bool SameName(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

// A value outside [0, count) becomes its floating remainder by the count
// (made positive); a count of 0 or less leaves it.
float WrapFloat(float value, int32_t count) {
  // This also keeps fmod from dividing by zero when the sprite is missing and its frame count is
  // given as 0.
  if (count <= 0) return value;
  const float n = static_cast<float>(count);
  // A value already in range goes back bit for bit, without passing through the arithmetic below.
  if (value >= 0.0f && value < n) return value;
  float r = std::fmod(value, n);
  // fmod keeps the sign of the value: -1 by a count of 4 gives -1, and adding 4 makes it 3. For
  // 9.5 by 4 the remainder is 1.5 and needs no correction.
  if (r < 0.0f) r += n;
  // A tiny negative remainder can round up to the count itself when n is added: -1e-9f + 4.0f is
  // 4.0f. It becomes 0 so that the result stays below the count.
  if (r >= n) r = 0.0f;
  return r;
}

// A missing sprite counts as 0 frames, which makes WrapFloat return its value unchanged.
int32_t SpriteFrameCount(int32_t sprite) {
  const CSprite* s = Sprite_Get(sprite);
  return s != nullptr ? s->frameCount : 0;
}

// The sprite-frames track at the head of a sprite's embedded sequence: the
// keyframe count, and a keyframe's key and length.
struct SpriteFramesTrack {
  // Borrowed from the sprite by SpriteFrames_HeadTrack and not owned here, so a track is good only
  // as long as the sprite keeps its sequence.
  const Sequence* sequence = nullptr;
  int32_t keyframes = 0;
  // The position on the sequence's time line where keyframe k starts. The call delivers start and
  // length together; the length is dropped here.
  float Key(int32_t k) const {
    float start = 0.0f, span = 0.0f;
    SpriteSequence_FramesKey(sequence, k, &start, &span);
    return start;
  }
  // The length of keyframe k, with 1 as the starting value where Key uses 0. LayerSpriteIndex
  // multiplies the fractional part of the index by it.
  float Length(int32_t k) const {
    float start = 0.0f, span = 1.0f;
    SpriteSequence_FramesKey(sequence, k, &start, &span);
    return span;
  }
};
// Fills the track only on success; on false it keeps its defaults. True does not promise a
// keyframe, since the key count is copied as it comes, so the caller tests for more than 0 before
// it wraps by it.
bool SpriteFrames_HeadTrack(int32_t sprite, SpriteFramesTrack* out) {
  const CSprite* s = Sprite_Get(sprite);
  if (s == nullptr || s->sequence == nullptr) return false;
  SpriteSequenceInfo info;
  SpriteSequence_GetInfo(s->sequence, &info);
  if (!info.framesTrack) return false;
  out->sequence = s->sequence;
  out->keyframes = info.keyCount;
  return true;
}

// ---- Backgrounds -------------------------------------------------------------------

LayerBackgroundDesc* BackgroundOf(const RValue* args) {
  // Null stands for two cases, no such background element and an element without a description.
  // The getters answer both with their fallback.
  auto* e = FindElement<CLayerBackgroundElement>(args);
  return e != nullptr ? e->m_background : nullptr;
}

// The setters read their value (argument 1) before they store it. Reading a
// struct as a number runs its valueOf, script code that may destroy the
// element and its description, or throw to a handler outside: the element is
// then found again by its id, and the call ends when it went or a handler
// waits.
template <typename Read, typename Store>
void BackgroundSet(RValue* result, int32_t argc, RValue* args, const char* name, Read read, Store store) {
  // This is the final result too: nothing later changes it, so a setter returns -1 whether it
  // stored or not.
  SetReal(result, -1.0);
  if (!CountIs(argc, 2, name)) return;
  CRoom* room = nullptr;
  auto* e = FindElement<CLayerBackgroundElement>(args, &room);
  if (e == nullptr || e->m_background == nullptr) return;
  // Kept apart from the element, because after the read below e may point to an element that no
  // longer exists.
  const int32_t id = e->m_id;
  // read gets only the arguments, never the element, so no pointer into the description is held
  // while script code may run.
  const auto value = read(args);
  // Other kinds of value skip the second lookup and store through the pointer found first.
  if (RValue_GetKind(&args[1]) == VALUE_OBJECT) {
    if (Exception_HandlerFound()) return;
    CLayerElement* again = Layer_FindElementById(room, id);
    // The type is tested again before the cast, as the result of this lookup comes without one.
    if (again == nullptr || again->m_type != eLayerElementType_Background) return;
    e = static_cast<CLayerBackgroundElement*>(again);
    if (e->m_background == nullptr) return;
  }
  // Reached only with an element that was found, or found again, after the last point where script
  // code could run.
  store(e->m_background, value);
}

// A getter has three outcomes: -1 for a wrong argument count, the fallback when no described
// background element has the id, and otherwise the field. A script can't tell a fallback from a
// stored value that equals it.
template <typename Get>
void BackgroundGet(RValue* result, int32_t argc, RValue* args, const char* name, double fallback, Get get) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, name)) return;
  SetReal(result, fallback);
  if (LayerBackgroundDesc* d = BackgroundOf(args)) SetReal(result, get(d));
}

// ---- Sprites -----------------------------------------------------------------------

template <typename Apply>
void SpriteSet(RValue* result, int32_t argc, RValue* args, const char* name, Apply apply) {
  // Stays the result in every case, as in BackgroundSet. The apply function reads argument 1
  // itself, so that argument is not read at all when no sprite element has the id.
  SetReal(result, -1.0);
  if (!CountIs(argc, 2, name)) return;
  if (auto* e = FindElement<CLayerSpriteElement>(args)) apply(e, args);
}

// The same three outcomes as BackgroundGet, but the value comes from the element itself, since
// sprite elements carry their fields directly and have no separate description.
template <typename Get>
void SpriteGet(RValue* result, int32_t argc, RValue* args, const char* name, double fallback, Get get) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, name)) return;
  SetReal(result, fallback);
  if (auto* e = FindElement<CLayerSpriteElement>(args)) SetReal(result, get(e));
}

// The layer of argument 0 in the target room.
CLayer* LayerOf(const RValue* args, CRoom** out_room) {
  CRoom* room = Layer_GetTargetRoom();
  *out_room = room;
  // The room has been handed out by now, so the caller gets it even when the layer is not found.
  return Layer_FindLayerArg(room, args, 0);
}

// layer_*_exists: the first element of the layer with the id decides.
void ElementExists(RValue* result, int32_t argc, RValue* args, const char* name, int32_t type) {
  SetReal(result, 0.0);
  if (!CountIs(argc, 2, name)) return;
  CRoom* room = nullptr;
  CLayer* layer = LayerOf(args, &room);
  if (layer == nullptr) return;
  // The search stays within this one layer: the id of an element that stands on another layer of
  // the room gives 0.
  const CLayerElement* e = Layer_FindElementInLayerById(layer, ZZGetInt32(args, 1));
  if (e != nullptr && e->m_type == type) SetReal(result, 1.0);
}

// The first element of the layer with the name decides: its id when it has
// the type, else -1.
int32_t NamedElementId(const CLayer* layer, const char* name, int32_t type) {
  for (const CLayerElement* e = layer->m_elements.first; e != nullptr; e = e->m_next) {
    // The search ends at the first match even if the type is wrong. With a sprite element "Sky"
    // ahead of a background "sky", asking for the background gives -1, although one of that name
    // follows.
    if (SameName(e->m_name, name)) return e->m_type == type ? e->m_id : -1;
  }
  return -1;
}

// Id, insertion and (in the current room) activation of a new element.
int32_t AddCreatedElement(CRoom* room, CLayer* layer, CLayerElement* element) {
  // The id is set before the insertion, so the element already carries it when it enters the layer
  // and when it is activated.
  element->m_id = Layer_NewElementId();
  Layer_InsertElement(room, layer, element, false);
  // The target room need not be the running one. In another room the element is only inserted.
  if (room == Run_Room) Layer_ActivateElement(room, layer, element);
  return element->m_id;
}

// An instance element can stand without an instance. Both activation loops skip such elements, and
// after this test they may use m_instance without a null check.
bool IsBoundInstance(const CLayerElement* e) {
  return e->m_type == eLayerElementType_Instance && static_cast<const CLayerInstanceElement*>(e)->m_instance != nullptr;
}

// Both loops change an instance through here, so that the state is set before the instance is
// queued.
void QueueActivationChange(CInstance* instance, bool deactivated) {
  instance->SetDeactivated(deactivated);  // marks the snapshots stale when it changed
  Instance_QueueActivation(instance);
}

}  // namespace

// ---- Background elements ----------------------------------------------------------

LAYER_ELEMENT_BUILTIN(LayerBackgroundGetId) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, "layer_background_get_id")) return;
  CRoom* room = nullptr;
  CLayer* layer = LayerOf(args, &room);
  // Without a name there is nothing to search for, and the result stays -1.
  if (layer == nullptr || layer->m_name == nullptr) return;
  // The element looked for is the one that bears the layer's own name, case ignored. A background
  // under a different name is not found this way, even if it is the only element of the layer.
  SetReal(result, NamedElementId(layer, layer->m_name, eLayerElementType_Background));
}

LAYER_ELEMENT_BUILTIN(LayerBackgroundExists) {
  // Argument 0 names the layer and argument 1 is the element's id.
  ElementExists(result, argc, args, "layer_background_exists", eLayerElementType_Background);
}

LAYER_ELEMENT_BUILTIN(LayerBackgroundCreate) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 2, "layer_background_create")) return;
  CRoom* room = nullptr;
  CLayer* layer = LayerOf(args, &room);
  if (layer == nullptr) {
    Error_Raise("layer_background_create() - could not find specified layer in current room");
    return;
  }
  // Saved while the layer is known to exist, since the number read next may run script code that
  // destroys it.
  const int32_t layer_id = layer->m_id;
  const int32_t sprite = ZZGetInt32(args, 1);
  if ((layer = LayerAfterNumbers(room, layer, layer_id, args, 1, 1)) == nullptr) {
    // Null has two causes. When a handler is waiting for a thrown exception the call just ends;
    // the error is raised only when the layer itself has gone.
    if (!Exception_HandlerFound()) {
      Error_Raise("layer_background_create() - could not find specified layer in current room");
    }
    return;
  }
  auto* desc = static_cast<LayerBackgroundDesc*>(
      MemoryManager::Alloc(sizeof(LayerBackgroundDesc), __FILE__, __LINE__, true));
  // A failed allocation, here or of the element below, ends the call quietly with -1.
  if (desc == nullptr) return;
  CLayerBackgroundElement* e = Layer_NewBackgroundElement();
  if (e == nullptr) {
    // The description belongs to no element yet, so it has to be freed here or it would leak.
    MemoryManager::Free(desc);
    return;
  }
  desc->visible = 1;
  // Stored without a check that a sprite of this index exists; SpriteFrameCount copes with one
  // that does not.
  desc->spriteIndex = sprite;
  desc->xScale = 1.0f;
  desc->yScale = 1.0f;
  desc->blend = 0xFFFFFFFFu;
  desc->alpha = 1.0f;
  desc->imageSpeed = 1.0f;
  // Attached before the insertion, so that the element is complete when the layer, and in the
  // running room the activation, gets it.
  e->m_background = desc;
  SetReal(result, AddCreatedElement(room, layer, e));
}

LAYER_ELEMENT_BUILTIN(LayerBackgroundDestroy) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, "layer_background_destroy")) return;
  const int32_t id = ZZGetInt32(args, 0);
  // The result is -1 whether an element was destroyed or not, so a script learns nothing from it
  // about success.
  if (CRoom* room = Layer_GetTargetRoom()) DestroyElementById(room, id);
}

LAYER_ELEMENT_BUILTIN(LayerBackgroundVisible) {
  // Flags are normalised to 1 or 0 before they are stored; the same goes for the tiling and
  // stretch setters.
  BackgroundSet(result, argc, args, "layer_background_visible",
                [](const RValue* a) { return ZZGetBool(a, 1) ? 1 : 0; },
                [](LayerBackgroundDesc* d, auto v) { d->visible = v; });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundHTiled) {
  BackgroundSet(result, argc, args, "layer_background_htiled",
                [](const RValue* a) { return ZZGetBool(a, 1) ? 1 : 0; },
                [](LayerBackgroundDesc* d, auto v) { d->hTiled = v; });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundVTiled) {
  BackgroundSet(result, argc, args, "layer_background_vtiled",
                [](const RValue* a) { return ZZGetBool(a, 1) ? 1 : 0; },
                [](LayerBackgroundDesc* d, auto v) { d->vTiled = v; });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundStretch) {
  BackgroundSet(result, argc, args, "layer_background_stretch",
                [](const RValue* a) { return ZZGetBool(a, 1) ? 1 : 0; },
                [](LayerBackgroundDesc* d, auto v) { d->stretch = v; });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundXScale) {
  // The scale is stored as given, with no limit, so zero and negative values reach the
  // description.
  BackgroundSet(result, argc, args, "layer_background_xscale",
                [](const RValue* a) { return ZZGetFloat(a, 1); },
                [](LayerBackgroundDesc* d, auto v) { d->xScale = v; });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundYScale) {
  BackgroundSet(result, argc, args, "layer_background_yscale",
                [](const RValue* a) { return ZZGetFloat(a, 1); },
                [](LayerBackgroundDesc* d, auto v) { d->yScale = v; });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundBlend) {
  // The colour is read as a signed number and reinterpreted as 32 unsigned bits: -1 is stored as
  // 0xFFFFFFFF, the same value a new background starts with.
  BackgroundSet(result, argc, args, "layer_background_blend",
                [](const RValue* a) { return static_cast<uint32_t>(ZZGetInt32(a, 1)); },
                [](LayerBackgroundDesc* d, auto v) { d->blend = v; });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundAlpha) {
  // There is no clamping to the range 0 to 1 here.
  BackgroundSet(result, argc, args, "layer_background_alpha",
                [](const RValue* a) { return ZZGetFloat(a, 1); },
                [](LayerBackgroundDesc* d, auto v) { d->alpha = v; });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundSpeed) {
  BackgroundSet(result, argc, args, "layer_background_speed",
                [](const RValue* a) { return ZZGetFloat(a, 1); },
                [](LayerBackgroundDesc* d, auto v) { d->imageSpeed = v; });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundSprite) {
  // Only the sprite changes. The frame index keeps its value and is not wrapped to the new
  // sprite's frame count.
  BackgroundSet(result, argc, args, "layer_background_sprite",
                [](const RValue* a) { return ZZGetInt32(a, 1); },
                [](LayerBackgroundDesc* d, auto v) { d->spriteIndex = v; });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundIndex) {
  // The value is wrapped by the frame count of the sprite the background has at the time of
  // storing, so a script that changes both should set the sprite first. With 4 frames, 5.5 is
  // stored as 1.5 and -1 as 3; with a missing sprite the value is stored as it is.
  BackgroundSet(result, argc, args, "layer_background_index", [](const RValue* a) { return ZZGetFloat(a, 1); },
                [](LayerBackgroundDesc* d, float v) { d->imageIndex = WrapFloat(v, SpriteFrameCount(d->spriteIndex)); });
}

LAYER_ELEMENT_BUILTIN(LayerBackgroundGetVisible) {
  // A missing background reports as visible, in line with the default of a new one.
  BackgroundGet(result, argc, args, "layer_background_get_visible", 1.0,
                [](const LayerBackgroundDesc* d) { return d->visible ? 1.0 : 0.0; });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetSprite) {
  // -1 is returned for a missing element, but also when -1 was stored as the sprite.
  BackgroundGet(result, argc, args, "layer_background_get_sprite", -1.0,
                [](const LayerBackgroundDesc* d) { return double(d->spriteIndex); });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetHTiled) {
  BackgroundGet(result, argc, args, "layer_background_get_htiled", 0.0,
                [](const LayerBackgroundDesc* d) { return d->hTiled ? 1.0 : 0.0; });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetVTiled) {
  BackgroundGet(result, argc, args, "layer_background_get_vtiled", 0.0,
                [](const LayerBackgroundDesc* d) { return d->vTiled ? 1.0 : 0.0; });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetStretch) {
  BackgroundGet(result, argc, args, "layer_background_get_stretch", 0.0,
                [](const LayerBackgroundDesc* d) { return d->stretch ? 1.0 : 0.0; });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetXScale) {
  // The scale getters fall back to 1, the neutral scale, where most other number getters fall back
  // to 0.
  BackgroundGet(result, argc, args, "layer_background_get_xscale", 1.0,
                [](const LayerBackgroundDesc* d) { return double(d->xScale); });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetYScale) {
  BackgroundGet(result, argc, args, "layer_background_get_yscale", 1.0,
                [](const LayerBackgroundDesc* d) { return double(d->yScale); });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetBlend) {
  BackgroundGet(result, argc, args, "layer_background_get_blend", 0.0,
                [](const LayerBackgroundDesc* d) { return double(d->blend); });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetAlpha) {
  BackgroundGet(result, argc, args, "layer_background_get_alpha", 0.0,
                [](const LayerBackgroundDesc* d) { return double(d->alpha); });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetIndex) {
  // The fallback is -1 because 0 is a real frame index. A stored index is returned with its
  // fraction.
  BackgroundGet(result, argc, args, "layer_background_get_index", -1.0,
                [](const LayerBackgroundDesc* d) { return double(d->imageIndex); });
}
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetSpeed) {
  BackgroundGet(result, argc, args, "layer_background_get_speed", 0.0,
                [](const LayerBackgroundDesc* d) { return double(d->imageSpeed); });
}

// ---- Sprite elements --------------------------------------------------------------

LAYER_ELEMENT_BUILTIN(LayerSpriteGetId) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 2, "layer_sprite_get_id")) return;
  CRoom* room = nullptr;
  CLayer* layer = LayerOf(args, &room);
  if (layer == nullptr) return;
  const char* name = ZZGetString(args, 1);
  if (name == nullptr) return;
  // Unlike layer_background_get_id, the name comes from the script, not from the layer. The first
  // element with that name still decides, so another type under it gives -1.
  SetReal(result, NamedElementId(layer, name, eLayerElementType_Sprite));
}

LAYER_ELEMENT_BUILTIN(LayerSpriteExists) {
  ElementExists(result, argc, args, "layer_sprite_exists", eLayerElementType_Sprite);
}

LAYER_ELEMENT_BUILTIN(LayerSpriteCreate) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 4, "layer_sprite_create")) return;
  CRoom* room = nullptr;
  CLayer* layer = LayerOf(args, &room);
  if (layer == nullptr) {
    Error_Raise("layer_sprite_create() - could not find specified layer in current room\n");
    return;
  }
  const int32_t layer_id = layer->m_id;
  // The sprite is read ahead of x and y. When several of these arguments are structs, their
  // valueOf calls run in that order: argument 3, then 1, then 2.
  const int32_t sprite = ZZGetInt32(args, 3);
  const float x = ZZGetFloat(args, 1);
  const float y = ZZGetFloat(args, 2);
  // One check after all three reads is enough, because the layer is not used between them. The
  // range 1 to 3 covers each argument that could have run script code.
  if ((layer = LayerAfterNumbers(room, layer, layer_id, args, 1, 3)) == nullptr) {
    if (!Exception_HandlerFound()) {
      Error_Raise("layer_sprite_create() - could not find specified layer in current room\n");
    }
    return;
  }
  CLayerSpriteElement* e = Layer_NewSpriteElement();
  if (e == nullptr) return;
  // Sprite, x and y are the only fields set here; the others keep what Layer_NewSpriteElement gave
  // them.
  e->m_spriteIndex = sprite;
  e->m_x = x;
  e->m_y = y;
  SetReal(result, AddCreatedElement(room, layer, e));
}

LAYER_ELEMENT_BUILTIN(LayerSpriteDestroy) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, "layer_sprite_destroy")) return;
  const int32_t id = ZZGetInt32(args, 0);
  if (CRoom* room = Layer_GetTargetRoom()) DestroyElementById(room, id);
}

LAYER_ELEMENT_BUILTIN(LayerSpriteChange) {
  // The image index and the head position stay as they were for the former sprite.
  SpriteSet(result, argc, args, "layer_sprite_change",
            [](CLayerSpriteElement* e, RValue* a) { e->m_spriteIndex = ZZGetInt32(a, 1); });
}

LAYER_ELEMENT_BUILTIN(LayerSpriteIndex) {
  // This setter returns 0 where the other sprite setters return -1, one reason it does not go
  // through SpriteSet.
  SetReal(result, 0.0);
  if (!CountIs(argc, 2, "layer_sprite_index")) return;
  auto* e = FindElement<CLayerSpriteElement>(args);
  if (e == nullptr) return;
  const float value = ZZGetFloat(args, 1);
  SpriteFramesTrack track;
  // A sprite whose sequence has a frames track needs both the index and the matching place on the
  // time line. The key count is tested because WrapFloat leaves a value alone for a count of 0,
  // and there would be no keyframe to look up.
  if (SpriteFrames_HeadTrack(e->m_spriteIndex, &track) && track.keyframes > 0) {
    // Wrapped by the number of keyframes, which need not equal the sprite's frame count.
    const float wrapped = WrapFloat(value, track.keyframes);
    // The wrapped value is not negative, so cutting off the fraction gives the keyframe the index
    // falls in.
    int32_t k = static_cast<int32_t>(wrapped);
    // Holds k to the last keyframe, so the lookups below never ask for one past the end.
    if (k >= track.keyframes) k = track.keyframes - 1;
    e->m_imageIndex = wrapped;
    // The whole part picks the keyframe and the fraction goes that far into its length. With keys
    // 0, 2, 5 and lengths 2, 3, 1, a value of 4.5 wraps to 1.5; k is 1 and the head lands on 2 +
    // 0.5 * 3 = 3.5.
    e->m_headPosition = track.Key(k) + (wrapped - std::floor(wrapped)) * track.Length(k);
  } else {
    // Without such a track the value is stored unwrapped, even beyond the frame count, and the
    // head position is not touched.
    e->m_imageIndex = value;
  }
}

LAYER_ELEMENT_BUILTIN(LayerSpriteSpeed) {
  // Only the rate is stored; the current index and head position stay where they are.
  SpriteSet(result, argc, args, "layer_sprite_speed",
            [](CLayerSpriteElement* e, RValue* a) { e->m_imageSpeed = ZZGetFloat(a, 1); });
}
LAYER_ELEMENT_BUILTIN(LayerSpriteXScale) {
  SpriteSet(result, argc, args, "layer_sprite_xscale",
            [](CLayerSpriteElement* e, RValue* a) { e->m_xScale = ZZGetFloat(a, 1); });
}
LAYER_ELEMENT_BUILTIN(LayerSpriteYScale) {
  SpriteSet(result, argc, args, "layer_sprite_yscale",
            [](CLayerSpriteElement* e, RValue* a) { e->m_yScale = ZZGetFloat(a, 1); });
}
LAYER_ELEMENT_BUILTIN(LayerSpriteAngle) {
  SpriteSet(result, argc, args, "layer_sprite_angle",
            [](CLayerSpriteElement* e, RValue* a) { e->m_angle = ZZGetFloat(a, 1); });
}
LAYER_ELEMENT_BUILTIN(LayerSpriteBlend) {
  // The same reinterpretation of a signed number as in layer_background_blend.
  SpriteSet(result, argc, args, "layer_sprite_blend",
            [](CLayerSpriteElement* e, RValue* a) { e->m_blend = static_cast<uint32_t>(ZZGetInt32(a, 1)); });
}
LAYER_ELEMENT_BUILTIN(LayerSpriteAlpha) {
  SpriteSet(result, argc, args, "layer_sprite_alpha",
            [](CLayerSpriteElement* e, RValue* a) { e->m_alpha = ZZGetFloat(a, 1); });
}
LAYER_ELEMENT_BUILTIN(LayerSpriteX) {
  SpriteSet(result, argc, args, "layer_sprite_x", [](CLayerSpriteElement* e, RValue* a) { e->m_x = ZZGetFloat(a, 1); });
}
LAYER_ELEMENT_BUILTIN(LayerSpriteY) {
  SpriteSet(result, argc, args, "layer_sprite_y", [](CLayerSpriteElement* e, RValue* a) { e->m_y = ZZGetFloat(a, 1); });
}

LAYER_ELEMENT_BUILTIN(LayerSpriteGetSprite) {
  SpriteGet(result, argc, args, "layer_sprite_get_sprite", -1.0,
            [](const CLayerSpriteElement* e) { return double(e->m_spriteIndex); });
}
LAYER_ELEMENT_BUILTIN(LayerSpriteGetIndex) {
  // Gives the index as stored, thus already wrapped when the sprite has a frames track: after
  // setting 4.5 on 3 keyframes this returns 1.5.
  SpriteGet(result, argc, args, "layer_sprite_get_index", -1.0,
            [](const CLayerSpriteElement* e) { return double(e->m_imageIndex); });
}
LAYER_ELEMENT_BUILTIN(LayerSpriteGetSpeed) {
  SpriteGet(result, argc, args, "layer_sprite_get_speed", 0.0,
            [](const CLayerSpriteElement* e) { return double(e->m_imageSpeed); });
}
LAYER_ELEMENT_BUILTIN(LayerSpriteGetXScale) {
  SpriteGet(result, argc, args, "layer_sprite_get_xscale", 1.0,
            [](const CLayerSpriteElement* e) { return double(e->m_xScale); });
}
LAYER_ELEMENT_BUILTIN(LayerSpriteGetYScale) {
  SpriteGet(result, argc, args, "layer_sprite_get_yscale", 1.0,
            [](const CLayerSpriteElement* e) { return double(e->m_yScale); });
}
LAYER_ELEMENT_BUILTIN(LayerSpriteGetAngle) {
  SpriteGet(result, argc, args, "layer_sprite_get_angle", 0.0,
            [](const CLayerSpriteElement* e) { return double(e->m_angle); });
}
LAYER_ELEMENT_BUILTIN(LayerSpriteGetBlend) {
  SpriteGet(result, argc, args, "layer_sprite_get_blend", 0.0,
            [](const CLayerSpriteElement* e) { return double(e->m_blend); });
}
LAYER_ELEMENT_BUILTIN(LayerSpriteGetAlpha) {
  SpriteGet(result, argc, args, "layer_sprite_get_alpha", 0.0,
            [](const CLayerSpriteElement* e) { return double(e->m_alpha); });
}
LAYER_ELEMENT_BUILTIN(LayerSpriteGetX) {
  SpriteGet(result, argc, args, "layer_sprite_get_x", 0.0, [](const CLayerSpriteElement* e) { return double(e->m_x); });
}
LAYER_ELEMENT_BUILTIN(LayerSpriteGetY) {
  SpriteGet(result, argc, args, "layer_sprite_get_y", 0.0, [](const CLayerSpriteElement* e) { return double(e->m_y); });
}

// ---- Instances on a layer ---------------------------------------------------------

LAYER_ELEMENT_BUILTIN(InstanceActivateLayer) {
  SetReal(result, 0.0);
  if (!CountIs(argc, 1, "instance_activate_layer")) return;
  CRoom* room = nullptr;
  CLayer* layer = LayerOf(args, &room);
  if (layer == nullptr) return;
  // From the tail: the deactivated instances stand last.
  for (CLayerElement* e = layer->m_elements.last; e != nullptr; e = e->m_prev) {
    // Other elements may stand between the instances and say nothing about the order, so they are
    // skipped and do not end the walk.
    if (!IsBoundInstance(e)) continue;
    CInstance* instance = static_cast<CLayerInstanceElement*>(e)->m_instance;
    // The first active instance ends the walk. With A and B active and C and D deactivated behind
    // them, D and C are handled and the loop stops at B. The early exit is right only while the
    // deactivated instances stay grouped at the tail.
    if ((instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) == 0) break;
    // Marks the bounding box as out of date, which the deactivation below has no need to do.
    instance->MarkBBoxDirty();
    QueueActivationChange(instance, false);
  }
}

LAYER_ELEMENT_BUILTIN(InstanceDeactivateLayer) {
  SetReal(result, 0.0);
  if (!CountIs(argc, 1, "instance_deactivate_layer")) return;
  CRoom* room = nullptr;
  CLayer* layer = LayerOf(args, &room);
  if (layer == nullptr) return;
  // The mirror of the activation walk: active instances stand first, so it runs from the head. The
  // next element is read after the instance was queued, so queueing must leave this element linked
  // in its place.
  for (CLayerElement* e = layer->m_elements.first; e != nullptr; e = e->m_next) {
    if (!IsBoundInstance(e)) continue;
    CInstance* instance = static_cast<CLayerInstanceElement*>(e)->m_instance;
    // From here to the tail the instances are already deactivated, so none of them is queued a
    // second time.
    if (instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) break;
    QueueActivationChange(instance, true);
  }
}
