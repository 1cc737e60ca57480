// The diff report of two rollback game states: where their bytes first
// differ, the frames and lengths, then instance by instance every built-in
// field, variable, array element, struct member and curve value that
// differs, each on one line with a dotted path. The first state is "orig"
// (or "base"), the second "rollback".
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/console.h"
#include "multiplayer/rollback_callbacks.h"
#include "multiplayer/rollback_deserialize.h"
#include "sequence/anim_curve.h"
#include "sequence/sequence_object.h"
#include "value/error.h"
#include "value/method.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "vm/variable_names.h"
#include "world/instance.h"
#include "world/object_def.h"

namespace {

// A bool's stored number as the int the report prints; a value past the int
// range (a damaged state) prints as the nearest end, NaN as 0.
int32_t BoolWord(double v) {
  // NaN is the only value unequal to itself. It has to be caught first because both range tests
  // are false for it, and casting NaN to an integer is undefined.
  if (!(v == v)) return 0;
  // The ends are clamped before the cast because converting an out-of-range double to int32_t is
  // undefined. In range the cast truncates toward zero, so 1.0 prints as 1 and 0.5 as 0.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Walks two states side by side and prints a line wherever they part. The leaf methods Int,
// Unsigned, Float, Long and Text print only on a difference; Maps, Values, Arrays, Objects,
// Channels and Points recurse and extend the path on the way down. A member bar of a struct held
// in variable foo is reported as "varMap.foo.varMap.bar", and the third element of an array there
// as "varMap.foo[2]". The visited set and the depth counter belong to the object and are shared by
// the whole walk.
class RollbackDiff {
 public:
  // The name is kept as a bare pointer, so the caller's string must outlive its use here.
  RollbackDiff(int32_t index, const char* name) : index_(index), name_(name) {}

  void Int(const char* field, int32_t a, int32_t b) {
    if (a != b) Out().Output("Instance %d (%s) diff in %s: %d %d\n", index_, name_, field, a, b);
  }
  void Unsigned(const char* field, uint32_t a, uint32_t b) {
    if (a != b) Out().Output("Instance %d (%s) diff in %s: %u %u\n", index_, name_, field, a, b);
  }
  void Float(const char* field, float a, float b) {
    // NaN is unequal to everything, itself included, so a field that is NaN in both states is
    // still reported. Zero and negative zero compare equal and are not.
    if (a != b || std::isnan(a) || std::isnan(b)) {
      Out().Output("Instance %d (%s) diff in %s: %f %f\n", index_, name_, field, static_cast<double>(a),
                   static_cast<double>(b));
    }
  }
  void Long(const char* field, uint64_t a, uint64_t b) {
    if (a != b) {
      Out().Output("Instance %d (%s) diff in %s: %lu %lu\n", index_, name_, field, static_cast<unsigned long>(a),
                   static_cast<unsigned long>(b));
    }
  }
  void Text(const char* field, const char* a, const char* b) {
    // A null string counts as empty, so null against "" is no difference. The same substitution is
    // made for printing, as %s must not be given null.
    if (std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") != 0) {
      Out().Output("Instance %d (%s) diff in %s: %s %s\n", index_, name_, field, a != nullptr ? a : "",
                   b != nullptr ? b : "");
    }
  }

  // Pairs the used slots of both maps in slot order, not by looking keys up. Both maps must be
  // non-null; the callers check that.
  void Maps(const std::string& name, const CSlotMap* a, const CSlotMap* b) {
    uint32_t ia = 0;
    uint32_t ib = 0;
    const uint32_t na = a->SlotCount();
    const uint32_t nb = b->SlotCount();
    for (;;) {
      while (ia < na && !a->IsUsedAt(ia)) ++ia;
      while (ib < nb && !b->IsUsedAt(ib)) ++ib;
      const bool more_a = ia < na;
      const bool more_b = ib < nb;
      if (!more_a || !more_b) {
        // Both maps running out together is the normal end. If only one has a slot left, its
        // position plus one is printed and 0 for the other: with slots 0 and 3 used in the
        // original and only slot 0 in the rollback, the line shows 4 and 0.
        if (more_a != more_b) {
          Out().Output("Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n",
                       index_, more_a ? ia + 1 : 0u, more_b ? ib + 1 : 0u);
        }
        return;
      }
      const int32_t ka = a->KeyAt(ia);
      const int32_t kb = b->KeyAt(ib);
      // The path takes its name from the original's key. When the keys differ, the line below
      // prints both ids after that one name.
      const std::string path = name + "." + Variable_GetName(ka);
      // Values under different variable ids are not compared with each other. Both sides still
      // step on, so one extra entry in the middle of a map shifts the pairs after it and those are
      // reported as differing ids too.
      if (ka != kb) {
        Out().Output("Instance %d (%s) diff in variable ids %s: %d %d\n", index_, name_, path.c_str(), ka, kb);
      } else {
        Values(path, a->ValueAt(ia), b->ValueAt(ib));
      }
      ++ia;
      ++ib;
    }
  }

  void Values(const std::string& path, const RValue* a, const RValue* b) {
    // The whole kind word is compared here, including bits outside KIND_MASK. A difference only in
    // those bits is reported and the values are still compared below.
    if (a->kind != b->kind) {
      Out().Output("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", index_, name_, path.c_str(),
                   static_cast<int32_t>(a->kind), static_cast<int32_t>(b->kind));
    }
    // Shared and cyclic structures: the objects the values refer to.
    const void* key_a = RefKey(a);
    const void* key_b = RefKey(b);
    // insert().second is false when the key was already in the set, so this both marks the object
    // as visited and tells whether it was visited before. Values without a key, such as numbers
    // and strings, are never counted as seen.
    const bool seen_a = key_a != nullptr && !seen_.insert(key_a).second;
    const bool seen_b = key_b != nullptr && !seen_.insert(key_b).second;
    // Both objects have been met before, so going on would repeat lines or, for a struct that
    // holds itself, never end.
    if (seen_a && seen_b) return;
    // Only one side was met before, so the two states share objects differently. An example is two
    // variables holding one array in the original but two separate arrays in the rollback, which
    // prints 1 and 0.
    if (seen_a != seen_b) {
      Out().Output("Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance seens: %u\n",
                   index_, name_, seen_a ? 1u : 0u, seen_b ? 1u : 0u);
      return;
    }
    // The switch below reads both values by the original's kind, so the masked kinds must agree or
    // the wrong union member of the other value would be read. The difference itself has been
    // printed above.
    if ((a->kind & KIND_MASK) != (b->kind & KIND_MASK)) return;
    // Bounds the recursion for deeply nested data that has no cycle. Values nested beyond the
    // limit are left out of the report without a line.
    if (depth_ > kMaxDepth) return;
    ++depth_;
    const char* p = path.c_str();
    switch (a->kind & KIND_MASK) {
      case VALUE_REAL:
        // Reals are narrowed to float before the comparison, so 16777216.0 and 16777217.0 count as
        // equal.
        Float(p, static_cast<float>(a->val), static_cast<float>(b->val));
        break;
      case VALUE_STRING:
        Text(p, a->pRefString != nullptr ? a->pRefString->text : nullptr,
             b->pRefString != nullptr ? b->pRefString->text : nullptr);
        break;
      case VALUE_ARRAY:
        Arrays(path, a->pRefArray, b->pRefArray);
        break;
      case VALUE_PTR:
      case VALUE_INT64:
      case VALUE_REF:
        Long(p, static_cast<uint64_t>(a->v64), static_cast<uint64_t>(b->v64));
        break;
      // These kinds carry no payload to compare; equal kinds are enough.
      case VALUE_UNDEFINED:
      case VALUE_NULL:
        break;
      case VALUE_OBJECT:
        Objects(path, a->pObj, b->pObj);
        break;
      case VALUE_INT32:
        Int(p, a->v32, b->v32);
        break;
      case VALUE_BOOL:
        Int(p, BoolWord(a->val), BoolWord(b->val));
        break;
      default:
        Error_Raise("Type unknown\n");
        break;
    }
    // Matches the increment before the switch. Every case has to leave through break, since a
    // return inside the switch would leave the counter too high for the rest of the report.
    --depth_;
  }

  // Two null arrays are equal, and one null array is reported as 1 against 0. Elements are
  // compared only when the lengths match, which keeps the shared index within both arrays.
  void Arrays(const std::string& path, const RefArray* a, const RefArray* b) {
    if (a == nullptr && b == nullptr) return;
    if (a == nullptr || b == nullptr) {
      Out().Output("Instance %d (%s) diff in %s arrays: %d %d\n", index_, name_, path.c_str(), a != nullptr ? 1 : 0,
                   b != nullptr ? 1 : 0);
      return;
    }
    if (a->length != b->length) {
      Out().Output("Instance %d (%s) diff in %s array lengths: %d %d\n", index_, name_, path.c_str(), a->length,
                   b->length);
      return;
    }
    for (int32_t i = 0; i < a->length; ++i) {
      Values(path + "[" + std::to_string(i) + "]", a->pElements + i, b->pElements + i);
    }
  }

  // Name, type, iterations and point count are all reported under the channel's own path, so such
  // a line tells which channel differs but not which of its fields.
  void Channels(const std::string& path, const AnimationCurveChannel* a, const AnimationCurveChannel* b) {
    if (a == nullptr || b == nullptr) return;
    Text(path.c_str(), a->name.c_str(), b->name.c_str());
    Int(path.c_str(), a->type, b->type);
    Int(path.c_str(), a->iterations, b->iterations);
    const int32_t na = static_cast<int32_t>(a->points.size());
    const int32_t nb = static_cast<int32_t>(b->points.size());
    Int(path.c_str(), na, nb);
    // The loop indexes both point lists with one counter, so it may run only when the counts are
    // equal.
    if (na != nb) return;
    for (int32_t i = 0; i < na; ++i) Points(path + ".points[" + std::to_string(i) + "]", a->points[i], b->points[i]);
  }

  // The six coordinates share one path; only the printed numbers tell them apart.
  void Points(const std::string& path, const CurvePoint* a, const CurvePoint* b) {
    if (a == nullptr || b == nullptr) return;
    const char* p = path.c_str();
    Float(p, a->posx, b->posx);
    Float(p, a->value, b->value);
    Float(p, a->beforeX, b->beforeX);
    Float(p, a->beforeY, b->beforeY);
    Float(p, a->afterX, b->afterX);
    Float(p, a->afterY, b->afterY);
  }

  // Compares what is particular to the object's kind first, then the variable map that any kind
  // may have. It is reached through Values, and also directly for the bound self of a method.
  void Objects(const std::string& path, CScriptObject* a, CScriptObject* b) {
    if (a == nullptr && b == nullptr) return;
    if (a == nullptr || b == nullptr) {
      Out().Output("Instance %d (%s) diff in %s ojbs: %d %d\n", index_, name_, path.c_str(), a != nullptr ? 1 : 0,
                   b != nullptr ? 1 : 0);
      return;
    }
    // The casts below are chosen by the original's kind and applied to both objects, so different
    // kinds must stop here.
    if (a->m_objectKind != b->m_objectKind) {
      Out().Output("Instance %d (%s) diff in %s kind: %u %u\n", index_, name_, path.c_str(),
                   static_cast<uint32_t>(a->m_objectKind), static_cast<uint32_t>(b->m_objectKind));
      return;
    }
    switch (a->m_objectKind) {
      case OBJECT_KIND_METHOD: {
        // The bound selves as temporaries outside the visited set.
        RValue sa;
        RValue sb;
        BoundSelf(a, &sa);
        BoundSelf(b, &sb);
        // An unbound method gives undefined, a method bound to an instance gives the instance's id
        // as a real, and another self gives the object. A method bound to instance 100005 in one
        // state and unbound in the other is therefore reported as a difference in kind.
        if (sa.kind != sb.kind) {
          Out().Output("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", index_, name_, path.c_str(),
                       static_cast<int32_t>(sa.kind), static_cast<int32_t>(sb.kind));
        } else if ((sa.kind & KIND_MASK) == VALUE_REAL) {
          Float(path.c_str(), static_cast<float>(sa.val), static_cast<float>(sb.val));
        } else if ((sa.kind & KIND_MASK) == VALUE_OBJECT) {
          Objects(path, sa.pObj, sb.pObj);
        }
        break;
      }
      case kObjectKind_AnimationCurve: {
        const auto* ca = static_cast<const AnimationCurve*>(a);
        const auto* cb = static_cast<const AnimationCurve*>(b);
        Text(path.c_str(), ca->name.c_str(), cb->name.c_str());
        const int32_t na = static_cast<int32_t>(ca->channels.size());
        const int32_t nb = static_cast<int32_t>(cb->channels.size());
        Int(path.c_str(), na, nb);
        Int(path.c_str(), ca->fromDataFile, cb->fromDataFile);
        // Channels are paired by index, so they are gone through only when both curves have
        // equally many. The count difference was already reported above.
        if (na == nb) {
          for (int32_t i = 0; i < na; ++i) {
            Channels(path + ".channels[" + std::to_string(i) + "]", ca->channels[i], cb->channels[i]);
          }
        }
        break;
      }
      case kObjectKind_AnimationCurveChannel:
        Channels(path, static_cast<const AnimationCurveChannel*>(a), static_cast<const AnimationCurveChannel*>(b));
        break;
      case kObjectKind_CurvePoint:
        Points(path, static_cast<const CurvePoint*>(a), static_cast<const CurvePoint*>(b));
        break;
      // Plain structs and other kinds have no fields of their own compared here; their content is
      // covered by the variable maps below.
      default:
        break;
    }
    // Runs for every kind, so members stored on a method or a curve are compared as well. If just
    // one object has a map, only its presence is reported.
    if (a->m_slotMap != nullptr && b->m_slotMap != nullptr) {
      Maps(path + ".varMap", a->m_slotMap, b->m_slotMap);
    } else if (a->m_slotMap != nullptr || b->m_slotMap != nullptr) {
      Out().Output("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", index_, name_, path.c_str(),
                   a->m_slotMap != nullptr ? 1u : 0u, b->m_slotMap != nullptr ? 1u : 0u);
    }
  }

  // Gives the identity under which a value enters the visited set: the owner pointer of an array,
  // the object itself for an object. Null means the value is not tracked.
  static const void* RefKey(const RValue* v) {
    const uint32_t kind = v->kind & KIND_MASK;
    if (kind == VALUE_ARRAY) return v->pRefArray != nullptr ? static_cast<const void*>(v->pRefArray->pOwner) : nullptr;
    if (kind == VALUE_OBJECT) return v->pObj;
    return nullptr;
  }

  // Reduces a method's bound self to a value that can be compared across the states. An instance
  // becomes its id, because the same instance lies at different addresses in the two states and
  // its own fields are compared elsewhere.
  static void BoundSelf(CScriptObject* method_object, RValue* out) {
    RValue_SetUndefined(out);
    const CMethod* method = Method_From(method_object);
    CScriptObject* self = method != nullptr ? method->BoundSelf() : nullptr;
    if (self == nullptr) return;
    if (self->m_objectKind == OBJECT_KIND_INSTANCE) {
      RValue_SetReal(out, static_cast<double>(static_cast<CInstance*>(self)->m_id));
    } else {
      RValue_SetObject(out, self);
    }
  }

  // Moves the report on to the next instance. The visited set is deliberately not touched, so an
  // object shared by several instances is compared once, under the first instance that reaches it.
  void SetInstance(int32_t index, const char* name) {
    index_ = index;
    name_ = name;
  }

 private:
  static ConsoleBase& Out() { return DebugOutputConsole; }
  static constexpr int32_t kMaxDepth = 512;
  int32_t index_;
  const char* name_;
  int32_t depth_ = 0;
  std::unordered_set<const void*> seen_;
};

// Neither instance may be null. The two are taken as a pair by their position in the lists; the
// object name comes from the original, and a differing object index shows up as a field line of
// its own.
void CompareInstances(RollbackDiff& d, int32_t index, CInstance* a, CInstance* b) {
  const char* name = Object_Exists(a->m_objectIndex) ? Object_GetName(a->m_objectIndex) : "<undefined>";
  d.SetInstance(index, name != nullptr ? name : "<undefined>");
  d.Unsigned("m_Instflags", a->m_instanceFlags, b->m_instanceFlags);
  d.Int("i_objectindex", a->m_objectIndex, b->m_objectIndex);
  d.Int("i_spriteindex", a->sprite_index, b->sprite_index);
  d.Float("i_sequencePos", a->m_sequenceHeadPosition, b->m_sequenceHeadPosition);
  d.Float("i_lastSequencePos", a->m_sequenceHeadPositionPrevious, b->m_sequenceHeadPositionPrevious);
  d.Float("i_sequenceDir", a->m_imageSpeedMultiplier, b->m_imageSpeedMultiplier);
  d.Float("i_imageindex", a->image_index, b->image_index);
  d.Float("i_imagespeed", a->image_speed, b->image_speed);
  d.Float("i_imagescalex", a->image_xscale, b->image_xscale);
  d.Float("i_imagescaley", a->image_yscale, b->image_yscale);
  d.Float("i_imageangle", a->image_angle, b->image_angle);
  d.Float("i_imagealpha", a->image_alpha, b->image_alpha);
  d.Unsigned("i_imageblend", a->image_blend, b->image_blend);
  d.Int("i_maskindex", a->mask_index, b->mask_index);
  d.Float("i_depth", a->depth, b->depth);
  d.Float("i_x", a->x, b->x);
  d.Float("i_y", a->y, b->y);
  d.Float("i_xstart", a->xstart, b->xstart);
  d.Float("i_ystart", a->ystart, b->ystart);
  d.Float("i_xprevious", a->xprevious, b->xprevious);
  d.Float("i_yprevious", a->yprevious, b->yprevious);
  d.Float("i_direction", a->direction, b->direction);
  d.Float("i_speed", a->speed, b->speed);
  d.Float("i_friction", a->friction, b->friction);
  d.Float("i_gravitydir", a->gravity_direction, b->gravity_direction);
  d.Float("i_gravity", a->gravity, b->gravity);
  d.Float("i_hspeed", a->hspeed, b->hspeed);
  d.Float("i_vspeed", a->vspeed, b->vspeed);
  d.Float("i_bbox.left", a->bbox_left, b->bbox_left);
  d.Float("i_bbox.right", a->bbox_right, b->bbox_right);
  d.Float("i_bbox.top", a->bbox_top, b->bbox_top);
  d.Float("i_bbox.bottom", a->bbox_bottom, b->bbox_bottom);
  d.Int("persistent", a->IsPersistent() ? 1 : 0, b->IsPersistent() ? 1 : 0);
  // All twelve alarms are printed under the same label, so a line shows the two values but not the
  // alarm's index.
  for (int k = 0; k < 12; ++k) d.Int("timer[]", a->alarm[k], b->alarm[k]);
  const PathTimelineState* pa = a->GetPathTimelineState();
  const PathTimelineState* pb = b->GetPathTimelineState();
  // The path and timeline block may be absent from an instance. Its fields are compared only when
  // both have one, and a block on one side only is reported by presence.
  if (pa != nullptr && pb != nullptr) {
    d.Int("pPath->i_pathindex", pa->pathIndex, pb->pathIndex);
    d.Float("pPath->i_pathposition", pa->pathPosition, pb->pathPosition);
    d.Float("pPath->i_pathpositionprevious", pa->pathPositionPrevious, pb->pathPositionPrevious);
    d.Float("pPath->i_pathspeed", pa->pathSpeed, pb->pathSpeed);
    d.Float("pPath->i_pathscale", pa->pathScale, pb->pathScale);
    d.Float("pPath->i_pathorientation", pa->pathOrientation, pb->pathOrientation);
    d.Int("pPath->i_pathend", pa->pathEndAction, pb->pathEndAction);
    d.Float("pPath->i_pathxstart", pa->pathXStart, pb->pathXStart);
    d.Float("pPath->i_pathystart", pa->pathYStart, pb->pathYStart);
    d.Int("pPath->i_timelineindex", pa->timelineIndex, pb->timelineIndex);
    d.Float("pPath->i_timelineprevposition", pa->timelinePositionPrevious, pb->timelinePositionPrevious);
    d.Float("pPath->i_timelineposition", pa->timelinePosition, pb->timelinePosition);
    d.Float("pPath->i_timelinespeed", pa->timelineSpeed, pb->timelineSpeed);
  } else if (pa != nullptr || pb != nullptr) {
    DebugOutputConsole.Output("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", index,
                              pa != nullptr ? 1 : 0, pb != nullptr ? 1 : 0);
  }
  d.Int("m_nMouseOver", a->m_mouseOver, b->m_mouseOver);
  d.Float("i_lastImageNumber", a->m_lastFrameCount, b->m_lastFrameCount);
  // The root of the variable walk; paths printed from here on start with "varMap".
  if (a->m_slotMap != nullptr && b->m_slotMap != nullptr) {
    d.Maps("varMap", a->m_slotMap, b->m_slotMap);
  } else if (a->m_slotMap != nullptr || b->m_slotMap != nullptr) {
    DebugOutputConsole.Output("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n", index,
                              a->m_slotMap != nullptr ? 1u : 0u, b->m_slotMap != nullptr ? 1u : 0u);
  }
}

}  // namespace

// Writes the report to the debug console and changes neither buffer. Both buffers are read in the
// same order, the frame number, one 32-bit value, then the instances, and this order must follow
// the layout in which the states were written.
void Rollback_DiffStates(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size) {
  ConsoleBase& c = DebugOutputConsole;
  c.Output("============= Diff =============\n");
  const size_t shorter = a_size < b_size ? a_size : b_size;
  size_t i = 0;
  while (i < shorter && a[i] == b[i]) ++i;
  // Without a difference in the common part this prints the shorter length: two identical states
  // of 100 bytes give 100.
  c.Output("Diff at byte position %d\n", static_cast<int32_t>(i));
  RollbackReader ra(a, a_size);
  RollbackReader rb(b, b_size);
  const uint64_t fa = ra.U64();
  const uint64_t fb = rb.U64();
  (void)ra.S32();
  (void)rb.S32();
  if (fa != fb) {
    c.Output("Diff in current frame: base: %llu rollback: %llu\n", static_cast<unsigned long long>(fa),
             static_cast<unsigned long long>(fb));
  }
  if (a_size != b_size) {
    c.Output("Diff in state len: base: %d rollback: %d\n", static_cast<int32_t>(a_size), static_cast<int32_t>(b_size));
  }
  // These lists own the detached instances and outlive the RollbackDiff below, so the raw pointers
  // in its visited set stay valid for the whole comparison.
  std::vector<std::unique_ptr<CInstance>> ia;
  std::vector<std::unique_ptr<CInstance>> ib;
  // A failed read is reported but does not end the report; the comparison goes on with whatever
  // the lists then hold.
  if (!Rollback_ReadInstancesDetached(ra, &ia)) c.Output("Couldn't deserialize orig instances\n");
  if (!Rollback_ReadInstancesDetached(rb, &ib)) c.Output("Couldn't deserialize rollback instances\n");
  // Instances are paired by position. With unequal counts the pairs would not correspond, so only
  // the counts are printed.
  if (ia.size() != ib.size()) {
    c.Output("Diff in number of instances: %d != %d\n", static_cast<int32_t>(ia.size()), static_cast<int32_t>(ib.size()));
  } else {
    // One object serves all the instances, so its visited set covers the states as a whole.
    RollbackDiff diff(0, "");
    for (size_t j = 0; j < ia.size(); ++j) CompareInstances(diff, static_cast<int32_t>(j), ia[j].get(), ib[j].get());
  }
  c.Output("=========== End Diff ===========\n");
}
