// Sequence element built-ins, and the two related queries of instance
// elements and of the sequences playing in a room.
#include "core/console.h"
#include "layer/element_builtin_support.h"
#include "layer/layer_builtins.h"
#include "layer/element_builtins.h"
#include "sequence/sequence_argument.h"
#include "sequence/sequence_instance.h"
#include "world/room.h"

using namespace element_builtins;

namespace {

// Passed with the instance id to RValue_SetRef, so layer_instance_get_instance answers with a
// tagged reference, not a plain number.
constexpr uint32_t kRefTagInstance = 0x04000001u;
// The override bits are ORed into the element's m_overrideMask by the setters below and are not
// cleared in these built-ins. Position and scale have one bit for both axes, so setting only x
// marks y as overridden too.
constexpr uint64_t kOverrideAngle = 0x100u;
constexpr uint64_t kOverridePosition = 0x4000u;
constexpr uint64_t kOverrideScale = 0x8000u;
// Bit 36 lies beyond 32 bits, so the shift has to start from a 64-bit one; shifting a plain int
// that far would be undefined.
constexpr uint64_t kOverrideHeadPosition = uint64_t{1} << 36;

// The element's sequence instance: its index must name a live entry.
SequenceInstance* InstanceOf(const CLayerSequenceElement* e) {
  // Accepts a null element, so callers can pass the outcome of a lookup straight in and test only
  // the instance.
  return e != nullptr ? SequenceInstance_Get(e->m_instanceIndex) : nullptr;
}

// The value of a setter (argument 1), read before its element is looked up:
// reading a struct as a number runs its valueOf, script code that may
// destroy the element or its instance, or throw to a handler outside (then
// false: the setter stops).
bool ReadValue(const RValue* args, float* value) {
  *value = ZZGetFloat(args, 1);
  // A pending handler matters only for an object argument, since only a struct's valueOf runs
  // script here. For other kinds the check is skipped and the value is used.
  return RValue_GetKind(&args[1]) != VALUE_OBJECT || !Exception_HandlerFound();
}

// The transform setters: a warning for a missing element.
template <typename Apply>
void TransformSet(RValue* result, int32_t argc, RValue* args, const char* name, uint64_t bit, Apply apply) {
  // The result stays -1 on every path, success included, so a script can't tell from it whether
  // the value was set.
  SetReal(result, -1.0);
  if (!CountIs(argc, 2, name)) return;
  float value = 0.0f;
  if (!ReadValue(args, &value)) return;
  auto* e = FindElement<CLayerSequenceElement>(args);
  if (e == nullptr) {
    DebugOutputConsole.Output("%s() - invalid sequence element specified", name);
    return;
  }
  // Value and mask bit change together, after the last early return; a call that stops earlier
  // leaves the element untouched.
  apply(e, value);
  e->m_overrideMask |= bit;
}

// Reads a field of the element itself, so no sequence instance is needed. A missing element leaves
// -1 without a warning, which looks the same as a stored value of -1.
template <typename Get>
void ElementGet(RValue* result, int32_t argc, RValue* args, const char* name, Get get) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, name)) return;
  if (auto* e = FindElement<CLayerSequenceElement>(args)) SetReal(result, get(e));
}

// Built-ins over the element's instance; silent when there is none.
template <typename Act>
void InstanceAct(RValue* result, int32_t argc, RValue* args, const char* name, int32_t wanted, double first, Act act) {
  // `first` is the answer when the argument count is wrong or no instance is found. A getter's
  // `act` overwrites it; the actions leave it in place.
  SetReal(result, first);
  if (!CountIs(argc, wanted, name)) return;
  auto* e = FindElement<CLayerSequenceElement>(args);
  if (SequenceInstance* instance = InstanceOf(e)) act(e, instance);
}

// InstanceAct for the setters of a value (argument 1), read first (ReadValue).
template <typename Act>
void InstanceSet(RValue* result, int32_t argc, RValue* args, const char* name, Act act) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 2, name)) return;
  float value = 0.0f;
  if (!ReadValue(args, &value)) return;
  auto* e = FindElement<CLayerSequenceElement>(args);
  // A missing element and an element without a live instance both end here with no message, unlike
  // the transform setters, which warn.
  if (SequenceInstance* instance = InstanceOf(e)) act(e, instance, value);
}

}  // namespace

LAYER_ELEMENT_BUILTIN(LayerInstanceGetInstance) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, "layer_instance_get_instance")) return;
  // Two failure values: -1 remains after a wrong argument count, -4 when the count is right but no
  // instance element is found.
  SetReal(result, -4.0);
  if (auto* e = FindElement<CLayerInstanceElement>(args)) RValue_SetRef(result, kRefTagInstance, e->m_instanceId);
}

// Each argument is resolved before the element is allocated, so a bad layer, position or sequence
// returns -1 with nothing to undo. The element is filled in before it is inserted, and it is
// activated only when the target room is the running one; in another room it is just placed.
LAYER_ELEMENT_BUILTIN(LayerSequenceCreate) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 4, "layer_sequence_create")) return;
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = Layer_FindLayerArg(room, args, 0);
  if (layer == nullptr) {
    Error_Raise("layer_sequence_create() - could not find specified layer in current room");
    return;
  }
  // The position is read first and the layer found again after it: a
  // struct's valueOf may destroy the layer or throw to a handler outside.
  const int32_t layer_id = layer->m_id;
  const auto x = static_cast<float>(ZZGetReal(args, 1));
  const auto y = static_cast<float>(ZZGetReal(args, 2));
  if ((layer = LayerAfterNumbers(room, layer, layer_id, args, 1, 2)) == nullptr) {
    // A null layer has two causes. If a handler was found, script has already thrown and a second
    // error must not be raised over it; otherwise the layer really is gone and that is reported.
    if (!Exception_HandlerFound()) {
      Error_Raise("layer_sequence_create() - could not find specified layer in current room");
    }
    return;
  }
  const Sequence* sequence = Sequence_FromArgument(&args[3]);
  // The element stores only the index, so the index must lead back to this same object. A sequence
  // object carrying index 5 while entry 5 holds another sequence, or none, is refused; otherwise
  // the element would play the wrong one.
  if (sequence == nullptr || Sequence_Get(sequence->index) != sequence) {
    Error_Raise("layer_sequence_create() - couldn't find specified sequence\n");
    return;
  }
  CLayerSequenceElement* e = Layer_NewSequenceElement();
  if (e == nullptr) return;
  e->m_x = x;
  e->m_y = y;
  e->m_sequenceIndex = sequence->index;
  // Kept in a local because the result is set after activation, when `e` may already be freed.
  const int32_t id = Layer_NewElementId();
  e->m_id = id;
  Layer_InsertElement(room, layer, e, false);
  // The sequence's create member runs here and may destroy the element.
  if (room == Run_Room) Layer_ActivateElement(room, layer, e);
  // Uses the saved id, not the element. If the create member destroyed the element, the script
  // still receives the id, which then no longer finds it.
  SetReal(result, id);
}

LAYER_ELEMENT_BUILTIN(LayerSequenceDestroy) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, "layer_sequence_destroy")) return;
  // Read once as a number and reused for the final removal, so an argument that is a struct does
  // not run its valueOf a second time.
  const int32_t id = ZZGetInt32(args, 0);
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  CLayerElement* element = Layer_FindElementById(room, id);
  if (element == nullptr) return;
  if (element->m_type == eLayerElementType_Sequence) {
    // Once: a destroy member that destroys its own element again (still
    // found while the member runs) would recurse without end.
    SequenceInstance* instance = InstanceOf(static_cast<CLayerSequenceElement*>(element));
    // The flag is set before the event runs, so a nested destroy call from inside the member skips
    // the event and goes straight to the removal.
    if (instance != nullptr && !instance->destroying) {
      instance->destroying = true;
      SequenceInstance_RunEvent(instance, 1);
    }
  }
  // The event may have changed the room's last element: find it again.
  DestroyElementById(room, id);
}

LAYER_ELEMENT_BUILTIN(LayerSequenceExists) {
  SetReal(result, 0.0);
  if (!CountIs(argc, 2, "layer_sequence_exists")) return;
  CLayer* layer = Layer_FindLayerArg(Layer_GetTargetRoom(), args, 0);
  if (layer == nullptr) return;
  const CLayerElement* e = Layer_FindElementInLayerById(layer, ZZGetInt32(args, 1));
  // Both conditions count: an id found in the layer but belonging to another kind of element gives
  // 0, as does a sequence element that sits in a different layer.
  if (e != nullptr && e->m_type == eLayerElementType_Sequence) SetReal(result, 1.0);
}

LAYER_ELEMENT_BUILTIN(LayerSequenceX) {
  TransformSet(result, argc, args, "layer_sequence_x", kOverridePosition,
               [](CLayerSequenceElement* e, float v) { e->m_x = v; });
}
LAYER_ELEMENT_BUILTIN(LayerSequenceY) {
  TransformSet(result, argc, args, "layer_sequence_y", kOverridePosition,
               [](CLayerSequenceElement* e, float v) { e->m_y = v; });
}
LAYER_ELEMENT_BUILTIN(LayerSequenceAngle) {
  TransformSet(result, argc, args, "layer_sequence_angle", kOverrideAngle,
               [](CLayerSequenceElement* e, float v) { e->m_angle = v; });
}
LAYER_ELEMENT_BUILTIN(LayerSequenceXScale) {
  TransformSet(result, argc, args, "layer_sequence_xscale", kOverrideScale,
               [](CLayerSequenceElement* e, float v) { e->m_xScale = v; });
}
LAYER_ELEMENT_BUILTIN(LayerSequenceYScale) {
  TransformSet(result, argc, args, "layer_sequence_yscale", kOverrideScale,
               [](CLayerSequenceElement* e, float v) { e->m_yScale = v; });
}

LAYER_ELEMENT_BUILTIN(LayerSequenceHeadPos) {
  InstanceSet(result, argc, args, "layer_sequence_headpos",
              [](CLayerSequenceElement* e, SequenceInstance* instance, float value) {
                // Written as a negated comparison so that NaN, for which every comparison is
                // false, also becomes 0.
                if (!(value > 0.0f)) value = 0.0f;
                // The upper limit applies only when the instance's sequence can be found: with a
                // length of 60, a value of 75 becomes 60. Without a sequence only the lower limit
                // holds.
                if (const Sequence* s = SequenceInstance_Sequence(instance)) {
                  if (value >= s->length) value = s->length;
                }
                // When both heads already stand at the value, nothing is written and the override
                // bit is not set either.
                if (instance->headPosition == value && instance->lastHeadPosition == value) return;
                instance->headPosition = value;
                // Moved along with the head, so that the jump leaves no distance between the
                // previous and the current position.
                instance->lastHeadPosition = value;
                e->m_overrideMask |= kOverrideHeadPosition;
              });
}

LAYER_ELEMENT_BUILTIN(LayerSequenceHeadDir) {
  InstanceSet(result, argc, args, "layer_sequence_headdir",
              [](CLayerSequenceElement*, SequenceInstance* instance, float value) {
                // Only the sign counts: 5 gives 1 and -0.2 gives -1. Zero and NaN match neither
                // test and keep the current direction.
                if (value > 0.0f) instance->headDirection = 1.0f;
                if (value < 0.0f) instance->headDirection = -1.0f;
              });
}

LAYER_ELEMENT_BUILTIN(LayerSequencePause) {
  InstanceAct(result, argc, args, "layer_sequence_pause", 1, -1.0,
              [](CLayerSequenceElement*, SequenceInstance* instance) { SequenceInstance_Pause(instance); });
}

LAYER_ELEMENT_BUILTIN(LayerSequencePlay) {
  InstanceAct(result, argc, args, "layer_sequence_play", 1, -1.0,
              [](CLayerSequenceElement*, SequenceInstance* instance) {
                SequenceInstance_Play(instance);
                // An instance that has not finished continues from its present head; only a
                // finished one is rewound below.
                if (!instance->finished) return;
                if (instance->headDirection < 0.0f) {
                  if (const Sequence* s = SequenceInstance_Sequence(instance)) {
                    // A backward run restarts one frame before the end: a length of 60 puts the
                    // head at 59. If the sequence can't be found the head stays where it is, yet
                    // the finished flag is still cleared.
                    instance->headPosition = s->length - 1.0f;
                    instance->lastHeadPosition = instance->headPosition;
                  }
                } else {
                  instance->headPosition = 0.0f;
                  instance->lastHeadPosition = 0.0f;
                }
                instance->finished = 0;
              });
}

LAYER_ELEMENT_BUILTIN(LayerSequenceSpeedScale) {
  InstanceSet(result, argc, args, "layer_sequence_speedscale",
              [](CLayerSequenceElement*, SequenceInstance* instance, float value) { instance->speedScale = value; });
}

LAYER_ELEMENT_BUILTIN(LayerSequenceGetX) {
  // The float is widened to double, so a position set as 0.1 reads back as about 0.1000000015.
  ElementGet(result, argc, args, "layer_sequence_get_x", [](const CLayerSequenceElement* e) { return double(e->m_x); });
}
LAYER_ELEMENT_BUILTIN(LayerSequenceGetY) {
  ElementGet(result, argc, args, "layer_sequence_get_y", [](const CLayerSequenceElement* e) { return double(e->m_y); });
}
LAYER_ELEMENT_BUILTIN(LayerSequenceGetAngle) {
  ElementGet(result, argc, args, "layer_sequence_get_angle",
             [](const CLayerSequenceElement* e) { return double(e->m_angle); });
}
LAYER_ELEMENT_BUILTIN(LayerSequenceGetXScale) {
  ElementGet(result, argc, args, "layer_sequence_get_xscale",
             [](const CLayerSequenceElement* e) { return double(e->m_xScale); });
}
LAYER_ELEMENT_BUILTIN(LayerSequenceGetYScale) {
  ElementGet(result, argc, args, "layer_sequence_get_yscale",
             [](const CLayerSequenceElement* e) { return double(e->m_yScale); });
}

LAYER_ELEMENT_BUILTIN(LayerSequenceGetHeadPos) {
  // The head lives on the instance, not on the element, so an element whose instance is not live
  // answers -1 even though its x and y can be read.
  InstanceAct(result, argc, args, "layer_sequence_get_headpos", 1, -1.0,
              [result](CLayerSequenceElement*, SequenceInstance* i) { SetReal(result, i->headPosition); });
}
LAYER_ELEMENT_BUILTIN(LayerSequenceGetHeadDir) {
  // The fallback here is 1, a forward direction, because -1 is a real answer meaning backward. A
  // missing element therefore reads as playing forward.
  InstanceAct(result, argc, args, "layer_sequence_get_headdir", 1, 1.0,
              [result](CLayerSequenceElement*, SequenceInstance* i) { SetReal(result, i->headDirection); });
}

LAYER_ELEMENT_BUILTIN(LayerSequenceGetSequence) {
  InstanceAct(result, argc, args, "layer_sequence_get_sequence", 1, -1.0,
              [result](CLayerSequenceElement*, SequenceInstance* i) {
                // The instance may exist while its sequence can't be found; the result then stays
                // -1.
                if (Sequence* s = SequenceInstance_Sequence(i)) RValue_SetObject(result, s);
              });
}
LAYER_ELEMENT_BUILTIN(LayerSequenceGetInstance) {
  InstanceAct(result, argc, args, "layer_sequence_get_instance", 1, -1.0,
              [result](CLayerSequenceElement*, SequenceInstance* i) { RValue_SetObject(result, i); });
}

LAYER_ELEMENT_BUILTIN(LayerSequenceIsPaused) {
  // Three answers are possible: 1 paused, 0 not paused, -1 no instance or a wrong argument count.
  InstanceAct(result, argc, args, "layer_sequence_is_paused", 1, -1.0,
              [result](CLayerSequenceElement*, SequenceInstance* i) { SetReal(result, i->paused ? 1.0 : 0.0); });
}
LAYER_ELEMENT_BUILTIN(LayerSequenceIsFinished) {
  InstanceAct(result, argc, args, "layer_sequence_is_finished", 1, -1.0,
              [result](CLayerSequenceElement*, SequenceInstance* i) { SetReal(result, i->finished ? 1.0 : 0.0); });
}
LAYER_ELEMENT_BUILTIN(LayerSequenceGetSpeedScale) {
  InstanceAct(result, argc, args, "layer_sequence_get_speedscale", 1, -1.0,
              [result](CLayerSequenceElement*, SequenceInstance* i) { SetReal(result, i->speedScale); });
}
LAYER_ELEMENT_BUILTIN(LayerSequenceGetLength) {
  InstanceAct(result, argc, args, "layer_sequence_get_length", 1, -1.0,
              [result](CLayerSequenceElement*, SequenceInstance* i) {
                if (const Sequence* s = SequenceInstance_Sequence(i)) SetReal(result, s->length);
              });
}

LAYER_ELEMENT_BUILTIN(SequenceInstanceExists) {
  RValue_SetBool(result, false);
  if (!CountIs(argc, 1, "sequence_instance_exists")) return;
  // Read before the room is fetched, since a struct's valueOf may run script; nothing in the loop
  // below reads an argument again.
  const int32_t sequence = ZZGetInt32(args, 0);
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  const CRoomLayers* r = Room_Layers(room);
  // Walks the room's list of sequence element ids and stops at the first match. An id that no
  // longer finds an element, or finds one of another kind, is passed over.
  for (int32_t i = 0; i < r->sequenceElementCount; ++i) {
    CLayerElement* e = Layer_FindElementById(room, r->sequenceElementIds[i]);
    if (e == nullptr || e->m_type != eLayerElementType_Sequence) continue;
    // Compares the index stored on the element, so an element counts even when it has no live
    // instance, for example in a target room that is not running.
    if (static_cast<CLayerSequenceElement*>(e)->m_sequenceIndex == sequence) {
      RValue_SetBool(result, true);
      return;
    }
  }
}
