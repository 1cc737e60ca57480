/*
 * Builds the data objects that keyframes carry and ties each to its script class. Construction has
 * two steps: the base constructor binds the shared class, then the derived one binds again with
 * its own prototype and property table; the moment kind stops after the first step.
 * SequenceKeyframeData_New leads from a kind number to the matching class. Data that refers to a
 * curve or a sequence looks up the table slot on each use and compares it with the object a script
 * gave, while Mark keeps both reachable for the garbage collector.
 */
#include "sequence/keyframe_data.h"

#include "sequence/anim_curve.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_structs.h"
#include "value/class_binding.h"
#include "value/gc.h"

namespace {

// One prototype per class; the base and the moment kind share theirs.
CScriptObject* s_base = nullptr;
CScriptObject* s_graphic = nullptr;
CScriptObject* s_audio = nullptr;
CScriptObject* s_real = nullptr;
CScriptObject* s_colour = nullptr;
CScriptObject* s_bool = nullptr;
CScriptObject* s_string = nullptr;
CScriptObject* s_sequence = nullptr;
CScriptObject* s_spriteFrames = nullptr;
CScriptObject* s_instance = nullptr;
CScriptObject* s_messageEvent = nullptr;
CScriptObject* s_text = nullptr;
CScriptObject* s_particle = nullptr;

// The base's binding has "channel" alone; each kind's its own table.
void Bind(SequenceKeyframeData* obj, CScriptObject** cache, const char* name, const char* prototype) {
  int32_t count = 0;
  // The cache address tells which constructor is calling. While the base constructor runs, kind
  // already holds the final number, such as 3 for a real keyframe, so asking by kind would fetch
  // the derived table too early; 0 asks for the base's.
  const ClassPropertyRecord* records = SequenceStructs_KeyframeDataProperties(cache == &s_base ? 0 : obj->kind, &count);
  CScriptObject::BindClass(obj, cache, name, prototype, records, count);
}

void MarkCurve(const KeyframeCurveRef& ref) {
  // The slot's curve and the held curve are pushed separately, because a curve that has lost its
  // slot is still held here although TableCurve answers null for it.
  if (AnimationCurve* table = ref.TableCurve()) GC_PushMark(table, false);
  if (ref.curve != nullptr) GC_PushMark(ref.curve, false);
}

}  // namespace

AnimationCurve* KeyframeCurveRef::TableCurve() const {
  AnimationCurve* in_slot = AnimCurve_Get(curveIndex);
  // If index 5 was given with curve A, and A is destroyed and slot 5 now holds B, B differs from A
  // and the answer is null. With embedded set, or no curve kept, the index alone decides.
  if (embedded == 0 && curve != nullptr && in_slot != curve) return nullptr;
  return in_slot;
}

// The kinds have a gap, 8 to 12, so a range test from 1 to 18 would not do. This list and the one
// in SequenceKeyframeData_New must agree when a kind is added.
bool SequenceKeyframeKind_IsValid(int32_t kind) {
  switch (kind) {
    case eSKK_Graphic: case eSKK_Audio: case eSKK_Real: case eSKK_Colour: case eSKK_Bool: case eSKK_String:
    case eSKK_Sequence: case eSKK_SpriteFrames: case eSKK_Instance: case eSKK_MessageEvent: case eSKK_Moment:
    case eSKK_Text: case eSKK_Particle:
      return true;
    default:
      return false;
  }
}

SequenceKeyframeData::SequenceKeyframeData(int32_t k) : SequenceObject(kObjectKind_SequenceKeyframeData), kind(k) {
  Bind(this, &s_base, "SequenceKeyframeData", "SequenceKeyframeDataPrototype");
}

SequenceGraphicKeyframeData::SequenceGraphicKeyframeData() : SequenceKeyframeData(kKind) {
  Bind(this, &s_graphic, "SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype");
}
SequenceAudioKeyframeData::SequenceAudioKeyframeData() : SequenceKeyframeData(kKind) {
  Bind(this, &s_audio, "SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype");
}
SequenceRealKeyframeData::SequenceRealKeyframeData() : SequenceKeyframeData(kKind) {
  Bind(this, &s_real, "SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype");
}
SequenceColourKeyframeData::SequenceColourKeyframeData() : SequenceKeyframeData(kKind) {
  Bind(this, &s_colour, "SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype");
}
SequenceBoolKeyframeData::SequenceBoolKeyframeData() : SequenceKeyframeData(kKind) {
  Bind(this, &s_bool, "SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype");
}
SequenceStringKeyframeData::SequenceStringKeyframeData() : SequenceKeyframeData(kKind) {
  Bind(this, &s_string, "SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype");
}
SequenceSequenceKeyframeData::SequenceSequenceKeyframeData() : SequenceKeyframeData(kKind) {
  Bind(this, &s_sequence, "SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype");
}
SequenceSpriteFramesKeyframeData::SequenceSpriteFramesKeyframeData() : SequenceKeyframeData(kKind) {
  Bind(this, &s_spriteFrames, "SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype");
}
SequenceInstanceKeyframeData::SequenceInstanceKeyframeData() : SequenceKeyframeData(kKind) {
  Bind(this, &s_instance, "SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype");
}
SequenceMessageEventKeyframeData::SequenceMessageEventKeyframeData() : SequenceKeyframeData(kKind) {
  Bind(this, &s_messageEvent, "SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype");
}
SequenceMomentKeyframeData::SequenceMomentKeyframeData() : SequenceKeyframeData(kKind) {
  // The base's class and prototype; the member "event" holds -1 until the
  // game's events are bound.
  SetMemberReal("event", -1.0);
}
SequenceTextKeyframeData::SequenceTextKeyframeData() : SequenceKeyframeData(kKind) {
  Bind(this, &s_text, "SequenceTextKeyframeData", "SequenceTextKeyframeDataPrototype");
}
SequenceParticleKeyframeData::SequenceParticleKeyframeData() : SequenceKeyframeData(kKind) {
  Bind(this, &s_particle, "SequenceParticleKeyframeData", "SequenceParticleKeyframeDataPrototype");
}

bool SequenceRealKeyframeData::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  // When the base Mark answers false, the curve is not pushed and the false is passed on to the
  // caller.
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  MarkCurve(curve);
  return true;
}

bool SequenceColourKeyframeData::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  MarkCurve(curve);
  return true;
}

bool SequenceSequenceKeyframeData::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  if (Sequence* s = Nested()) GC_PushMark(s, false);
  // Nested answers null once the slot holds another sequence, so given needs its own push; without
  // it the pointer kept for the comparison could dangle.
  if (given != nullptr) GC_PushMark(given, false);
  return true;
}

Sequence* SequenceSequenceKeyframeData::Nested() const {
  Sequence* in_slot = Sequence_Get(sequence);
  // The identity test applies when a script gave the sequence itself; with given null, whichever
  // sequence is in the slot is accepted.
  return given != nullptr && in_slot != given ? nullptr : in_slot;
}

SequenceKeyframeData* SequenceKeyframeData_New(int32_t kind) {
  switch (kind) {
    case eSKK_Graphic: return new SequenceGraphicKeyframeData();
    case eSKK_Audio: return new SequenceAudioKeyframeData();
    case eSKK_Real: return new SequenceRealKeyframeData();
    case eSKK_Colour: return new SequenceColourKeyframeData();
    case eSKK_Bool: return new SequenceBoolKeyframeData();
    case eSKK_String: return new SequenceStringKeyframeData();
    case eSKK_Sequence: return new SequenceSequenceKeyframeData();
    case eSKK_SpriteFrames: return new SequenceSpriteFramesKeyframeData();
    case eSKK_Instance: return new SequenceInstanceKeyframeData();
    case eSKK_MessageEvent: return new SequenceMessageEventKeyframeData();
    case eSKK_Moment: return new SequenceMomentKeyframeData();
    case eSKK_Text: return new SequenceTextKeyframeData();
    case eSKK_Particle: return new SequenceParticleKeyframeData();
    default: return nullptr;
  }
}
