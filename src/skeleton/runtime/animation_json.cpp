/*
 * Turns the "animations" object of a skeleton's JSON into Animation objects appended to the
 * skeleton data. A reader first indexes the bones, slots, constraints and events by name, then
 * takes each animation section by section, and the sections append their timelines to one shared
 * list. Keys with curves are read in two passes over the same array, frames first and curves
 * second, because a Bezier needs the next frame in place. Names are resolved against the skeleton
 * data, skins included, so all of that must be loaded before the animations. The code after a
 * failed check relies on fail not returning.
 */
#include "skeleton/runtime/animation_json.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "skeleton/runtime/animation.h"
#include "skeleton/runtime/attachments.h"
#include "skeleton/runtime/json_values.h"
#include "skeleton/runtime/skin.h"

namespace skel {
namespace {

// The most keys a timeline may have.
constexpr size_t kMaxKeys = size_t(1) << 30;
// The most values all deform and draw-order keys of a file may hold
// together (256 MiB of floats).
constexpr size_t kMaxExpanded = size_t(1) << 26;

// The keys are views, not copies: they point into the names held by the skeleton data, so those
// names must not change or go away while a map is in use.
template <class T>
using NameMap = std::unordered_map<std::string_view, T, std::hash<std::string_view>, std::equal_to<std::string_view>,
                                   Allocator<std::pair<const std::string_view, T>>>;

class AnimationReader : public JsonValues {
 public:
  // Bones and slots map to their own stored index, constraints to their position in their array,
  // and events to a pointer. emplace keeps the entry already there, so of two equal names the
  // first wins.
  AnimationReader(SkeletonData& data, float scale) : data_(data), scale_(scale) {
    for (auto& b : data.bones) bones_.emplace(std::string_view(b->name), b->index);
    for (auto& s : data.slots) slots_.emplace(std::string_view(s->name), s->index);
    for (size_t i = 0; i < data.ikConstraints.size(); ++i) ik_.emplace(data.ikConstraints[i]->name, int(i));
    for (size_t i = 0; i < data.transformConstraints.size(); ++i)
      transform_.emplace(data.transformConstraints[i]->name, int(i));
    for (size_t i = 0; i < data.pathConstraints.size(); ++i) path_c_.emplace(data.pathConstraints[i]->name, int(i));
    for (auto& e : data.events) events_.emplace(std::string_view(e->name), e.get());
  }

  void read(json_object* root) {
    json_object* animations = objectMember(root, "animations");
    if (!animations) return;
    JsonPlace p(path_, "animations");
    json_object_object_foreach(animations, name, map) {
      JsonPlace pa(path_, name);
      requireObject(map, "not an object");
      Vector<Owned<Timeline>> timelines;
      readBones(map, timelines);
      readSlots(map, timelines);
      readIk(map, timelines);
      readTransform(map, timelines);
      readPath(map, timelines);
      readDeforms(map, timelines);
      readDrawOrder(map, timelines);
      readEvents(map, timelines);
      // The animation lasts as long as its longest timeline: last keys at 0.5 and 1.2 give 1.2.
      // With no timelines it stays 0. The last key's time is a timeline's greatest because keys()
      // refuses times that go back.
      float duration = 0;
      for (auto& t : timelines) duration = std::max(duration, t->duration());
      // Appended one at a time, so the animations read before a failure are already in data.
      data_.animations.push_back(makeOwned<Animation>(name, std::move(timelines), duration));
    }
  }

 private:
  template <class T>
  int lookup(const NameMap<T>& map, std::string_view name, const char* what) {
    // The iterator is used right after the check, so an unknown name must end in fail.
    auto it = map.find(name);
    if (it == map.end()) fail(what, name);
    return int(it->second);
  }

  // The keys of a timeline: an array of objects, times never going back.
  // Calls f(key, frame, time) for each.
  template <class F>
  int keys(json_object* array, const char* name, F&& f) {
    if (!json_object_is_type(array, json_type_array)) {
      JsonPlace p(path_, name);
      fail("not an array");
    }
    float last = 0;
    size_t length = json_object_array_length(array);
    // Checked before the cast below: 2^30 keys still fit in an int, which is what frame numbers
    // are.
    if (length > kMaxKeys) {
      JsonPlace p(path_, name);
      fail("too many keys");
    }
    int count = int(length);
    forEach(array, name, [&](json_object* key, size_t i) {
      requireObject(key, "not an object");
      // A key without a time is at 0, so the first key may leave it out, while a later one may do
      // so only if the keys before it are at 0 too.
      float time = getFloat(key, "time", 0);
      if (time < 0) fail("key time before 0");
      // Equal times pass; only a step back fails.
      if (i > 0 && time < last) fail("key time goes backwards");
      last = time;
      f(key, int(i), time);
    });
    return count;
  }

  // The curves of a curve timeline's keys (after every frame is set):
  // "stepped", or per value the two Bezier control points (time, value).
  // progress: the values run from 0 to 1 from each key to the next (deform
  // keys), stored above the key's number.
  void curves(json_object* array, const char* name, CurveTimeline& t, const float* scales, bool progress = false) {
    int n = t.valueCount();
    forEach(array, name, [&](json_object* key, size_t i) {
      // A key without a curve, like one marked "linear", leaves the timeline's curve for that
      // frame as it was created.
      json_object* curve = member(key, "curve");
      if (!curve) return;
      JsonPlace p(path_, "curve");
      if (json_object_is_type(curve, json_type_string)) {
        const char* s = json_object_get_string(curve);
        if (std::strcmp(s, "stepped") == 0)
          t.setStepped(int(i));
        else if (std::strcmp(s, "linear") != 0)
          fail("unknown curve", s);
        return;
      }
      if (!json_object_is_type(curve, json_type_array)) fail("not a curve");
      // One array carries the curves of every value, four numbers each, so an rgba key needs 16.
      if (json_object_array_length(curve) != size_t(n) * 4) fail("curve array has the wrong length");
      for (int v = 0; v < n; ++v) {
        float c[4];
        // Value v takes the numbers from v * 4 on, as time, value, time, value: for v = 2 they are
        // 8 to 11.
        for (int k = 0; k < 4; ++k) c[k] = float(number(json_object_array_get_idx(curve, size_t(v * 4 + k)), "curve"));
        // Only the value halves, c[1] and c[3], are scaled and shifted; the times stay as read.
        // With progress, a control value of 0.25 on key 3 becomes 3.25, matching the way a deform
        // timeline counts from key to key.
        float s = scales ? scales[v] : 1, base = progress ? float(i) : 0;
        t.setBezier(int(i), v, c[0], c[1] * s + base, c[2], c[3] * s + base);
      }
    });
  }

  // A curve timeline whose key values come from values(key, out).
  template <class T, class V>
  void curveTimeline(json_object* array, const char* name, Owned<T> timeline, const float* scales, V&& values,
                     Vector<Owned<Timeline>>& out) {
    // Room for the widest user, light and dark colour with seven values. The array is shared by
    // all keys, so the callback must write every value its timeline has, or the previous key's
    // number would carry over.
    float v[8] = {};
    keys(array, name, [&](json_object* key, int frame, float time) {
      values(key, v);
      timeline->setFrame(frame, time, v);
    });
    // A separate pass, since setBezier reads the frame after its own, which is not there yet while
    // the keys are being set.
    curves(array, name, *timeline, scales);
    out.push_back(std::move(timeline));
  }

  // Each entry of an object section named by a bone, slot or constraint:
  // f(name, value, index), the name looked up in names.
  template <class M, class F>
  void eachNamed(json_object* map, const char* section, const M& names, const char* unknown, F&& f) {
    // A missing section is skipped. In a present one the name is looked up before f runs, so an
    // unknown bone, slot or constraint fails even when its key array is empty.
    json_object* object = objectMember(map, section);
    if (!object) return;
    JsonPlace p(path_, section);
    json_object_object_foreach(object, name, value) {
      JsonPlace pn(path_, name);
      f(name, value, lookup(names, name, unknown));
    }
  }

  // An empty key array makes no timeline.
  static bool noKeys(json_object* array) {
    // A value that is not an array gives false on purpose: it goes on to keys(), which reports it
    // with its place in the file.
    return json_object_is_type(array, json_type_array) && json_object_array_length(array) == 0;
  }

  // The size a timeline is created with, needed before keys() has checked the array. What is not
  // an array counts as 0 and a huge one is capped so the cast fits; keys() then fails on both
  // before it sets a frame.
  int frames(json_object* array) {
    return json_object_is_type(array, json_type_array) ? int(std::min(json_object_array_length(array), kMaxKeys))
                                                       : 0;
  }

  // Deform and draw-order keys each hold a whole array (of vertices, of
  // slots): a small file could ask for a great deal of memory, so all of
  // them together are held to a budget, counted before they are made.
  void spend(size_t values) {
    // Compared by subtraction so that the sum cannot overflow. expanded_ never passes
    // kMaxExpanded, so the difference cannot wrap either.
    if (values > kMaxExpanded - expanded_) fail("the deform and draw-order keys are too large");
    expanded_ += values;
  }

  void readBones(json_object* map, Vector<Owned<Timeline>>& out) {
    eachNamed(map, "bones", bones_, "unknown bone", [&](const char*, json_object* timelines, int bone) {
      requireObject(timelines, "not an object");
      json_object_object_foreach(timelines, kind, array) {
        struct Kind {
          const char* name;
          BoneProperty property;
          const char* x;
          const char* y;
          float fallback;
          bool scaled;
        };
        // The fallback is what a missing field reads as, the value that leaves the setup pose
        // unchanged: 1 for scale, which multiplies, and 0 for the rest, which add. Only
        // translations are lengths, so only they are scaled. A null y marks a kind with a single
        // number, stored under "value".
        static const Kind kKinds[] = {{"rotate", BoneProperty::Rotate, "value", nullptr, 0, false},
                                      {"translate", BoneProperty::Translate, "x", "y", 0, true},
                                      {"translatex", BoneProperty::TranslateX, "value", nullptr, 0, true},
                                      {"translatey", BoneProperty::TranslateY, "value", nullptr, 0, true},
                                      {"scale", BoneProperty::Scale, "x", "y", 1, false},
                                      {"scalex", BoneProperty::ScaleX, "value", nullptr, 1, false},
                                      {"scaley", BoneProperty::ScaleY, "value", nullptr, 1, false},
                                      {"shear", BoneProperty::Shear, "x", "y", 0, false},
                                      {"shearx", BoneProperty::ShearX, "value", nullptr, 0, false},
                                      {"sheary", BoneProperty::ShearY, "value", nullptr, 0, false}};
        const Kind* k = nullptr;
        for (const Kind& candidate : kKinds)
          if (std::strcmp(kind, candidate.name) == 0) k = &candidate;
        if (!k) {
          JsonPlace pk(path_, kind);
          fail("unknown bone timeline");
        }
        if (noKeys(array)) continue;
        // The same factor goes to the key values and, through scales, to the Bezier control
        // values, which must be in the same unit. At a scale of 0.5 a key's x of 40 becomes 20,
        // and a control value of 30 becomes 15.
        float s = k->scaled ? scale_ : 1;
        const float scales[2] = {s, s};
        curveTimeline(
            array, kind, makeOwned<BoneTimeline>(frames(array), k->property, bone), scales,
            [&](json_object* key, float* v) {
              v[0] = getFloat(key, k->x, k->fallback) * s;
              if (k->y) v[1] = getFloat(key, k->y, k->fallback) * s;
            },
            out);
      }
    });
  }

  // The text must have exactly the given number of digits, so "ff8000" passes for 6 and fails for
  // 8. Only the length is checked here; getColor does the parsing, and its fallback is not needed
  // because a missing text has already failed.
  Color requireColor(json_object* key, const char* name, size_t digits) {
    const char* text = getString(key, name);
    JsonPlace p(path_, name);
    if (!text) fail("missing");
    if (std::strlen(text) != digits) fail("not a colour", text);
    return getColor(key, name, Color());
  }

  // An attachment key names a slot but no skin, so one skin holding that name at the slot is
  // enough.
  bool someSkinHas(int slot, std::string_view name) {
    for (auto& skin : data_.skins)
      if (skin->getAttachment(slot, name)) return true;
    return false;
  }

  void readSlots(json_object* map, Vector<Owned<Timeline>>& out) {
    eachNamed(map, "slots", slots_, "unknown slot", [&](const char*, json_object* timelines, int slot) {
      requireObject(timelines, "not an object");
      json_object_object_foreach(timelines, kind, array) {
        int n = frames(array);
        if (noKeys(array)) continue;
        if (std::strcmp(kind, "attachment") == 0) {
          auto t = makeOwned<AttachmentTimeline>(n, slot);
          keys(array, kind, [&](json_object* key, int frame, float time) {
            // A key without a name is valid and is stored as the empty name, which clears the
            // slot.
            const char* name = getString(key, "name");
            if (name && !someSkinHas(slot, name)) {
              JsonPlace pn(path_, "name");
              fail("unknown attachment", name);
            }
            t->setFrame(frame, time, name ? name : "");
          });
          out.push_back(std::move(t));
          continue;
        }
        struct Kind {
          const char* name;
          ColorProperty property;
        };
        static const Kind kKinds[] = {{"rgba", ColorProperty::Rgba},
                                      {"rgb", ColorProperty::Rgb},
                                      {"alpha", ColorProperty::Alpha},
                                      {"rgba2", ColorProperty::Rgba2},
                                      {"rgb2", ColorProperty::Rgb2}};
        const Kind* k = nullptr;
        for (const Kind& candidate : kKinds)
          if (std::strcmp(kind, candidate.name) == 0) k = &candidate;
        if (!k) {
          JsonPlace pk(path_, kind);
          fail("unknown slot timeline");
        }
        ColorProperty property = k->property;
        curveTimeline(
            array, kind, makeOwned<ColorTimeline>(n, property, slot), nullptr,
            [&](json_object* key, float* v) {
              // The order in which v is filled is also the order of the four-number groups in the
              // key's curve array.
              switch (property) {
                case ColorProperty::Rgba: {
                  Color c = requireColor(key, "color", 8);
                  v[0] = c.r, v[1] = c.g, v[2] = c.b, v[3] = c.a;
                  break;
                }
                case ColorProperty::Rgb: {
                  Color c = requireColor(key, "color", 6);
                  v[0] = c.r, v[1] = c.g, v[2] = c.b;
                  break;
                }
                // Alpha alone is a plain number instead of hex text, and a key without it reads as
                // 0, fully transparent.
                case ColorProperty::Alpha: v[0] = getFloat(key, "value", 0); break;
                case ColorProperty::Rgba2: {
                  // The dark colour has no alpha of its own, hence 6 digits and seven values in
                  // all.
                  Color l = requireColor(key, "light", 8), d = requireColor(key, "dark", 6);
                  v[0] = l.r, v[1] = l.g, v[2] = l.b, v[3] = l.a, v[4] = d.r, v[5] = d.g, v[6] = d.b;
                  break;
                }
                case ColorProperty::Rgb2: {
                  Color l = requireColor(key, "light", 6), d = requireColor(key, "dark", 6);
                  v[0] = l.r, v[1] = l.g, v[2] = l.b, v[3] = d.r, v[4] = d.g, v[5] = d.b;
                  break;
                }
              }
            },
            out);
      }
    });
  }

  void readIk(json_object* map, Vector<Owned<Timeline>>& out) {
    eachNamed(map, "ik", ik_, "unknown IK constraint", [&](const char* name, json_object* array, int index) {
      int n = frames(array);
      if (noKeys(array)) return;
      // Built by hand instead of through curveTimeline, because this setFrame also takes the bend
      // direction and the two switches, which have no curve.
      auto t = makeOwned<IkConstraintTimeline>(n, index);
      keys(array, name, [&](json_object* key, int frame, float time) {
        t->setFrame(frame, time, getFloat(key, "mix", 1), getFloat(key, "softness", 0) * scale_,
                    getBool(key, "bendPositive", true) ? 1 : -1, getBool(key, "compress", false),
                    getBool(key, "stretch", false));
      });
      // Mix is a ratio and stays as it is; softness is a length, so its control values are scaled
      // just as the key values are above.
      const float scales[2] = {1, scale_};
      curves(array, name, *t, scales);
      out.push_back(std::move(t));
    });
  }

  void readTransform(json_object* map, Vector<Owned<Timeline>>& out) {
    eachNamed(map, "transform", transform_, "unknown transform constraint",
              [&](const char* name, json_object* array, int index) {
                int n = frames(array);
                if (noKeys(array)) return;
                curveTimeline(
                    array, name, makeOwned<TransformConstraintTimeline>(n, index), nullptr,
                    [&](json_object* key, float* v) {
                      v[0] = getFloat(key, "mixRotate", 1);
                      v[1] = getFloat(key, "mixX", 1);
                      // Falls back to this key's own mixX, not to 1: a key with only mixX 0.3 gets
                      // 0.3 for both. mixScaleY follows mixScaleX in the same way, so x must be
                      // read before y.
                      v[2] = getFloat(key, "mixY", v[1]);
                      v[3] = getFloat(key, "mixScaleX", 1);
                      v[4] = getFloat(key, "mixScaleY", v[3]);
                      v[5] = getFloat(key, "mixShearY", 1);
                    },
                    out);
              });
  }

  void readPath(json_object* map, Vector<Owned<Timeline>>& out) {
    eachNamed(map, "path", path_c_, "unknown path constraint", [&](const char*, json_object* timelines, int index) {
      const PathConstraintData& c = *data_.pathConstraints[size_t(index)];
      requireObject(timelines, "not an object");
      json_object_object_foreach(timelines, kind, array) {
        int n = frames(array);
        if (noKeys(array)) continue;
        if (std::strcmp(kind, "position") == 0 || std::strcmp(kind, "spacing") == 0) {
          bool position = kind[0] == 'p';
          // The constraint's mode decides whether the number is a length. A position is one only
          // in Fixed mode, a spacing in Length or Fixed mode; in other modes the value is left
          // unscaled. The constraint's modes must therefore be set before its timelines are read.
          bool scaled = position ? c.positionMode == PositionMode::Fixed
                                 : c.spacingMode == SpacingMode::Length || c.spacingMode == SpacingMode::Fixed;
          float s = scaled ? scale_ : 1;
          curveTimeline(
              array, kind,
              makeOwned<PathConstraintTimeline>(n, position ? PathProperty::Position : PathProperty::Spacing, index),
              &s, [&](json_object* key, float* v) { v[0] = getFloat(key, "value", 0) * s; }, out);
        } else if (std::strcmp(kind, "mix") == 0) {
          curveTimeline(
              array, kind, makeOwned<PathConstraintTimeline>(n, PathProperty::Mix, index), nullptr,
              [&](json_object* key, float* v) {
                v[0] = getFloat(key, "mixRotate", 1);
                v[1] = getFloat(key, "mixX", 1);
                v[2] = getFloat(key, "mixY", v[1]);
              },
              out);
        } else {
          JsonPlace pk(path_, kind);
          fail("unknown path timeline");
        }
      }
    });
  }

  void readDeform(json_object* array, const char* name, Skin& skin, int slot, const char* attachmentName,
                  Vector<Owned<Timeline>>& out) {
    Attachment* a = skin.getAttachment(slot, attachmentName);
    if (!a) fail("unknown attachment", attachmentName);
    // The types let through are the ones the cast below treats as VertexAttachment; a type added
    // here must derive from it.
    switch (a->type()) {
      case AttachmentType::Mesh:
      case AttachmentType::LinkedMesh:
      case AttachmentType::BoundingBox:
      case AttachmentType::Path:
      case AttachmentType::Clipping: break;
      default: fail("not a vertex attachment", attachmentName);
    }
    auto* vertex = static_cast<VertexAttachment*>(a);
    bool weighted = vertex->weighted();
    // Weighted vertices are stored in groups of three floats, and a deform holds two for each
    // group: 36 floats give 24. Unweighted ones match one to one.
    size_t length = weighted ? vertex->vertices.size() / 3 * 2 : vertex->vertices.size();
    int n = frames(array);
    if (noKeys(array)) return;
    // Charged before anything is allocated, and for whole arrays: 100 keys on a 500-float
    // attachment cost 50000, however few numbers each key lists.
    spend(size_t(n) * length);
    auto t = makeOwned<DeformTimeline>(n, slot, vertex);
    keys(array, name, [&](json_object* key, int frame, float time) {
      // Starts at zero, so whatever the key does not list is not moved, and a key without
      // "vertices" is the undeformed shape.
      Vector<float> vertices(length, 0.0f);
      if (json_object* values = arrayMember(key, "vertices")) {
        JsonPlace pv(path_, "vertices");
        // The offset counts floats, not vertices. The check below compares the count with the room
        // left, so nothing is added that could overflow: with length 8 and offset 6, at most 2
        // values fit.
        int64_t offset = getInt(key, "offset", 0, 0, INT32_MAX);
        size_t count = json_object_array_length(values);
        if (size_t(offset) > length || count > length - size_t(offset))
          fail("deform vertices run past the attachment's vertices");
        for (size_t i = 0; i < count; ++i)
          vertices[size_t(offset) + i] = float(number(json_object_array_get_idx(values, i), "vertices")) * scale_;
      }
      // The file gives differences, but unweighted keys are kept as absolute positions. A setup
      // value of 10 with a listed 3 at a scale of 0.5 is stored as 11.5. Weighted keys stay
      // offsets.
      if (!weighted)
        for (size_t i = 0; i < length; ++i) vertices[i] += vertex->vertices[i];
      t->setFrame(frame, time, std::move(vertices));
    });
    curves(array, name, *t, nullptr, true);
    out.push_back(std::move(t));
  }

  // "attachments" (skin, slot, attachment, then "deform" keys), or the
  // older "deform" (skin, slot, attachment, keys).
  void readDeforms(json_object* map, Vector<Owned<Timeline>>& out) {
    for (const char* section : {"attachments", "deform"}) {
      json_object* skins = objectMember(map, section);
      if (!skins) continue;
      // The first letter tells the two sections apart; the newer one has one more level, the
      // timeline kind, below the attachment. If both are present, both are read.
      bool nested = section[0] == 'a';
      JsonPlace p(path_, section);
      json_object_object_foreach(skins, skinName, slots) {
        JsonPlace ps(path_, skinName);
        Skin* skin = data_.findSkin(skinName);
        if (!skin) fail("unknown skin", skinName);
        requireObject(slots, "not an object");
        json_object_object_foreach(slots, slotName, attachments) {
          JsonPlace pl(path_, slotName);
          int slot = lookup(slots_, slotName, "unknown slot");
          requireObject(attachments, "not an object");
          json_object_object_foreach(attachments, attachmentName, value) {
            JsonPlace pa(path_, attachmentName);
            if (!nested) {
              readDeform(value, attachmentName, *skin, slot, attachmentName, out);
              continue;
            }
            requireObject(value, "not an object");
            json_object_object_foreach(value, kind, array) {
              // Of the kinds found here only "deform" makes a timeline; "sequence" is accepted but
              // passed over, and anything else fails.
              if (std::strcmp(kind, "deform") == 0) {
                JsonPlace pk(path_, kind);
                readDeform(array, "deform", *skin, slot, attachmentName, out);
              } else if (std::strcmp(kind, "sequence") != 0) {
                JsonPlace pk(path_, kind);
                fail("unknown attachment timeline");
              }
            }
          }
        }
      }
    }
  }

  void readDrawOrder(json_object* map, Vector<Owned<Timeline>>& out) {
    const char* name = "drawOrder";
    json_object* array = arrayMember(map, name);
    // Tries the all-lowercase spelling when the first is absent. name is changed along with it, so
    // that errors show the key that was looked up.
    if (!array) array = arrayMember(map, name = "draworder");
    if (!array || json_object_array_length(array) == 0) return;
    size_t slotCount = data_.slots.size();
    spend(size_t(frames(array)) * slotCount);
    auto t = makeOwned<DrawOrderTimeline>(frames(array), int(slotCount));
    Vector<int> unchanged;
    keys(array, name, [&](json_object* key, int frame, float time) {
      json_object* offsets = arrayMember(key, "offsets");
      // No offsets means the setup order, which the timeline stores as an empty array.
      if (!offsets) {
        t->setFrame(frame, time, Vector<int>());
        return;
      }
      JsonPlace po(path_, "offsets");
      // Draw position to slot index, with -1 for a position still free.
      Vector<int> order(slotCount, -1);
      unchanged.assign(slotCount, 0);
      // original walks the slots in setup order; those passed over without an offset are collected
      // in unchanged, and kept counts them. With four slots and slot 0 moved by +2, order[2] is 0
      // and unchanged holds 1, 2, 3; filling the gaps from the back gives 1, 2, 0, 3.
      size_t original = 0, kept = 0;
      forEach(offsets, "offsets", [&](json_object* o, size_t) {
        requireObject(o, "not an object");
        std::string_view slotName;
        {
          JsonPlace pl(path_, "slot");
          slotName = requireString(o, "slot");
        }
        size_t slot = size_t(lookup(slots_, slotName, "unknown slot"));
        // Entries must come in rising slot order. original already stands one past the last slot
        // handled, so a repeated slot fails here as well as an earlier one.
        if (slot < original) fail("slot listed out of order or twice", slotName);
        while (original != slot) unchanged[kept++] = int(original++);
        int64_t offset = getInt(o, "offset", 0, -int64_t(INT32_MAX), INT32_MAX);
        // The offset is relative to the slot's setup position. The sum is done in 64 bits, so even
        // the largest offset cannot overflow before the range check, which also refuses a position
        // already taken.
        int64_t to = int64_t(original) + offset;
        if (to < 0 || to >= int64_t(slotCount) || order[size_t(to)] != -1) fail("draw-order offset outside the slots");
        order[size_t(to)] = int(original++);
      });
      while (original < slotCount) unchanged[kept++] = int(original++);
      // Each slot is either placed or in unchanged, so there are exactly as many free positions as
      // kept slots, and kept reaches 0 with the last gap. Going backwards on both sides keeps the
      // unmoved slots in their relative order.
      for (size_t i = slotCount; i-- > 0;)
        if (order[i] == -1) order[i] = unchanged[--kept];
      t->setFrame(frame, time, std::move(order));
    });
    out.push_back(std::move(t));
  }

  void readEvents(json_object* map, Vector<Owned<Timeline>>& out) {
    json_object* array = arrayMember(map, "events");
    if (!array || json_object_array_length(array) == 0) return;
    auto t = makeOwned<EventTimeline>(frames(array));
    keys(array, "events", [&](json_object* key, int frame, float time) {
      std::string_view name;
      {
        JsonPlace pn(path_, "name");
        name = requireString(key, "name");
      }
      auto it = events_.find(name);
      if (it == events_.end()) fail("unknown event", name);
      const EventData& data = *it->second;
      Event e;
      // The event keeps a pointer into the skeleton data, which must outlive the animation. Values
      // the key leaves out are taken from there.
      e.data = &data;
      e.time = time;
      e.intValue = getInt(key, "int", data.intValue, INT32_MIN, INT32_MAX);
      e.floatValue = getFloat(key, "float", data.floatValue);
      const char* s = getString(key, "string");
      e.stringValue = s ? String(s) : data.stringValue;
      // Volume and balance are read only for events with audio; for the others they keep the
      // defaults of 1 and 0.
      if (!data.audioPath.empty()) {
        e.volume = getFloat(key, "volume", data.volume);
        e.balance = getFloat(key, "balance", data.balance);
      }
      t->setFrame(frame, std::move(e));
    });
    out.push_back(std::move(t));
  }

  SkeletonData& data_;
  float scale_;
  // path_c_ holds the path constraints; path_ is the inherited trail of JSON places used in error
  // messages.
  NameMap<int> bones_, slots_, ik_, transform_, path_c_;
  NameMap<const EventData*> events_;
  // Never reset between animations: one reader handles the whole file, so the budget covers all of
  // them together.
  size_t expanded_ = 0;
};

}  // namespace

// The scale multiplies lengths only, such as translations, softness and deform vertices; times,
// angles, colours and mixes are kept as read.
void readAnimations(json_object* root, SkeletonData& data, float scale) {
  AnimationReader reader(data, scale);
  reader.read(root);
}

}  // namespace skel
