// The animation tests' fixture: fixtures/animated.json, written by hand,
// the same file as a description that python3's json module writes out, and
// helpers that pose a skeleton and describe the pose.
#pragma once

#include "skeleton/runtime/animation.h"
#include "skeleton/runtime/animation_state.h"
#include "skeleton/runtime/skeleton_math.h"
#include "skeleton_fixtures.h"

namespace skeleton_test {

// fixtures/animated.json: bones root, spin (rotation 10), move (x 5, y 6,
// scale x 2, shear 1, -1), m1 (x 100), m2 (below m1, x 50), target; slots
// body (region, red), arm (a mesh weighted on m1 and m2), light (with a dark
// colour), rail; an IK, a transform and a path constraint that do nothing
// in the setup pose; events hit and step; and the animations the tests use.
inline const std::string& animatedSkeletonText() {
  // The file is read on the first call and kept in a function-local static, so later calls hand
  // out the same string and the returned reference stays valid until the program ends.
  static const std::string text = readFile(std::string(ENGINE_TEST_SOURCE_DIR) + "/fixtures/animated.json");
  return text;
}

inline const char kPythonAnimated[] = R"PY(
import json, sys
def keys(*ks): return [dict((k, float(v) if isinstance(v, int) and not isinstance(v, bool) else v) for k, v in key.items()) for key in ks]
def rot(*pairs): return {"rotate": [dict(time=float(t), value=float(v)) for t, v in pairs]}
doc = {
 "skeleton": {"spine": "4.1.20", "hash": "animated-1"},
 "bones": [{"name": "root"}, {"name": "spin", "parent": "root", "rotation": 1e1},
           {"name": "move", "parent": "root", "x": 5.0, "y": 6.0, "scaleX": 2.0, "shearX": 1.0, "shearY": -1.0},
           {"name": "m1", "parent": "root", "x": 1e2}, {"name": "m2", "parent": "m1", "x": 5e1},
           {"name": "target", "parent": "root", "x": 3e1, "y": 4e1}],
 "slots": [{"name": "body", "bone": "move", "attachment": "body", "color": "FF0000FF"},
           {"name": "arm", "bone": "m1", "attachment": "arm"},
           {"name": "light", "bone": "root", "color": "80808080", "dark": "000000"},
           {"name": "rail", "bone": "root"}],
 "ik": [{"name": "reach", "bones": ["m2"], "target": "target", "mix": 0.0}],
 "transform": [{"name": "follow", "bones": ["spin"], "target": "target", "mixRotate": 0.0, "mixX": 0.0,
                "mixScaleX": 0.0, "mixShearY": 0.0}],
 "path": [{"name": "ride", "bones": ["move"], "target": "rail", "position": 1e-1, "spacing": 2.0,
           "mixRotate": 0.0, "mixX": 0.0}],
 "skins": [{"name": "default", "attachments": {
    "body": {"body": {"width": 4e1, "height": 2e1}, "body-blue": {"width": 4e1, "height": 2e1}},
    "arm": {"arm": {"type": "mesh", "uvs": [0.0, 0.0, 1.0, 0.0, 1.0, 1.0], "triangles": [0, 1, 2], "hull": 3,
                    "vertices": [1.0, 3.0, 0.0, 0.0, 1.0, 2.0, 3.0, 1e1, 0.0, 5e-1, 4.0, 5.0, 0.0, 5e-1,
                                 1.0, 4.0, 0.0, 1e1, 1.0]}}}}],
 "events": {"hit": {"int": 1.0, "float": 5e-1, "string": "th\u00fcd"}, "step": {}},
 "animations": {
  "turn": {"bones": {"spin": rot((0, 0), (1, 90))}},
  "turn-stepped": {"bones": {"spin": {"rotate": [{"time": 0.0, "value": 0.0, "curve": "stepped"},
                                                 {"time": 1.0, "value": 9e1}]}}},
  "turn-bezier": {"bones": {"spin": {"rotate": [{"value": 0.0, "curve": [2e-1, 1e1, 6e-1, 9.5e1]},
                                                {"time": 1.0, "value": 9e1}]}}},
  "left": {"bones": {"spin": rot((0, 160))}},
  "right": {"bones": {"spin": rot((0, -180))}},
  "move": {"bones": {"move": {
     "translatex": keys({"time": 0, "value": 0}, {"time": 2, "value": 20}),
     "translatey": keys({"time": 1, "value": -8}),
     "scalex": keys({"value": 1}, {"time": 2, "value": 3}),
     "scaley": keys({"value": 1}, {"time": 2, "value": 0.5}),
     "shearx": keys({"value": 0}, {"time": 2, "value": 30}),
     "sheary": keys({"time": 0, "value": 10})}}},
  "move-joined": {"bones": {"move": {
     "translate": [{"x": 0.0, "y": 0.0, "curve": [5e-1, 5.0, 1.5, 1.5e1, 5e-1, -2.0, 1.5, -6.0]},
                   {"time": 2.0, "x": 2e1, "y": -8.0}],
     "scale": [{"x": 1.0, "y": 1.0}, {"time": 2.0, "x": 3.0, "y": 5e-1}],
     "shear": [{"x": 0.0, "y": 1e1}, {"time": 2.0, "x": 3e1, "y": 1e1}]}}},
  "nudge": {"bones": {"move": {"translatex": [{"time": 0.0, "value": 1e1}]}}},
  "colors": {"slots": {
     "body": {"rgba": [{"time": 0.0, "color": "FF000080"}, {"time": 1.0, "color": "00FF00FF"}]},
     "light": {"rgba2": [{"light": "FFFFFFFF", "dark": "000000"}, {"time": 1.0, "light": "00000000", "dark": "FF8040"}]},
     "arm": {"rgb": [{"color": "0000FF"}, {"time": 1.0, "color": "FFFFFF"}],
             "alpha": [{"value": 1.0}, {"time": 1.0, "value": 0.0}]},
     "rail": {"rgb2": [{"light": "FF0000", "dark": "00FF00"}, {"time": 1.0, "light": "0000FF", "dark": "FF0000"}]}}},
  "swap": {"slots": {"body": {"attachment": [{"time": 5e-1, "name": "body-blue"}, {"time": 1.0, "name": None}]}},
           "drawOrder": [{"time": 5e-1, "offsets": [{"slot": "body", "offset": 2.0}]}, {"time": 1.0}]},
  "bend": {"attachments": {"default": {"arm": {"arm": {"deform": [
     {"time": 0.0}, {"time": 1.0, "offset": 2.0, "vertices": [4.0, 6.0, 8.0]}]}}}}},
  "events": {"bones": {"spin": rot((0, 0), (1, 0))},
             "events": [{"time": 2.5e-1, "name": "hit"},
                        {"time": 5e-1, "name": "step", "int": 7.0, "float": 2.5, "string": "left"},
                        {"time": 5e-1, "name": "hit", "string": "again"},
                        {"time": 1.0, "name": "step"}]},
  "constraints": {
     "ik": {"reach": [{"mix": 1.0, "bendPositive": False}, {"time": 1.0, "mix": 0.0, "softness": 4.0}]},
     "transform": {"follow": [{"mixRotate": 2e-1, "mixX": 4e-1, "mixScaleX": 6e-1, "mixShearY": 8e-1},
                              {"time": 1.0, "mixRotate": 1.0}]},
     "path": {"ride": {"position": [{"value": 0.0}, {"time": 1.0, "value": 1.0}],
                       "spacing": [{"value": 4.0}], "mix": [{"mixRotate": 1.0, "mixX": 5e-1}]}}},
  "still": {}}}
with open(sys.argv[1], "w") as out:
    json.dump(doc, out, sort_keys=True, indent=2, ensure_ascii=True)
)PY";

// The data of animated.json read against the fixture atlas; kept for the
// whole test program.
struct Animated {
  // The data is read with this atlas, so the atlas is declared first: it exists before the
  // constructor body runs, and members are destroyed in reverse order, which lets the data go
  // before it.
  AtlasPtr atlas = fixtureAtlas();
  DataPtr data;
  // A failed read leaves data null and records the reader's message as a test failure. ADD_FAILURE
  // does not stop the test, so a user of this struct has to check data before dereferencing it.
  Animated() {
    std::string error;
    data = readSkeleton(atlas.get(), animatedSkeletonText(), &error);
    if (!data) ADD_FAILURE() << error;
  }
  // Hands out a reference into data rather than a copy, so two lookups of one name give the same
  // address and tests can compare animation pointers. An unknown name is recorded as a failure,
  // and the empty animation is returned so that the caller still has a valid reference to go on
  // with. Needs data to be non-null.
  const skel::Animation& animation(const char* name) const {
    const skel::Animation* a = data->findAnimation(name);
    if (!a) {
      ADD_FAILURE() << "no animation " << name;
      return skel::Animation::empty();
    }
    return *a;
  }
};

// Five significant digits hide float rounding noise, so 0.1f prints as 0.1. Negative zero compares
// equal to 0 and is replaced by plain 0.0; otherwise it would print as -0 and make two equal poses
// differ as text. The longest results, such as -1.2346e+38, fit the buffer easily.
inline std::string fmt(float v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.5g", double(v) == 0 ? 0.0 : double(v));
  return buffer;
}

// Everything an animation changes, one line per bone, slot and constraint.
inline std::string poseText(const skel::Skeleton& s) {
  // The pose becomes one string, so two poses can be compared with a single equality check and a
  // mismatch shows up as a differing line. It only reads fields, so the animation has to be
  // applied to the skeleton beforehand.
  std::string out;
  for (auto& b : s.bones)
    out += "bone " + std::string(b->data.name) + " " + fmt(b->x) + " " + fmt(b->y) + " " + fmt(b->rotation) + " " +
           fmt(b->scaleX) + " " + fmt(b->scaleY) + " " + fmt(b->shearX) + " " + fmt(b->shearY) + "\n";
  for (auto& slot : s.slots) {
    const skel::Color &c = slot->color, &d = slot->darkColor;
    // A slot without an attachment prints "-" in the name's place, which keeps the number of
    // fields the same and makes a hidden attachment visible in the text.
    out += "slot " + std::string(slot->data.name) + " " +
           (slot->attachment() ? slot->attachment()->name.c_str() : "-") + " " + fmt(c.r) + " " + fmt(c.g) + " " +
           fmt(c.b) + " " + fmt(c.a) + " dark " + fmt(d.r) + " " + fmt(d.g) + " " + fmt(d.b) + " deform";
    // An empty deform leaves the line ending in the word "deform", so a slot that was never
    // deformed differs from one whose offsets are all zero.
    for (float v : slot->deform) out += " " + fmt(v);
    out += "\n";
  }
  out += "order";
  // Follows drawOrder, not slots. The setup order is body arm light rail; in "swap" at 0.5 body
  // moves by 2 places, which gives arm light body rail.
  for (skel::Slot* slot : s.drawOrder) out += " " + std::string(slot->data.name);
  out += "\n";
  // Constraint lines carry no name and are told apart by their position in the list. The last two
  // flags are printed without a space between them, so both off reads 00.
  for (auto& c : s.ikConstraints)
    out += "ik " + fmt(c->mix) + " " + fmt(c->softness) + " " + std::to_string(c->bendDirection) + " " +
           std::to_string(c->compress) + std::to_string(c->stretch) + "\n";
  for (auto& c : s.transformConstraints)
    out += "transform " + fmt(c->mixRotate) + " " + fmt(c->mixX) + " " + fmt(c->mixY) + " " + fmt(c->mixScaleX) + " " +
           fmt(c->mixScaleY) + " " + fmt(c->mixShearY) + "\n";
  // x and y mixes are printed separately, although the fixture's keys give only mixX, so a value
  // that should carry over to mixY shows in the text.
  for (auto& c : s.pathConstraints)
    out += "path " + fmt(c->position) + " " + fmt(c->spacing) + " " + fmt(c->mixRotate) + " " + fmt(c->mixX) + " " +
           fmt(c->mixY) + "\n";
  return out;
}

}  // namespace skeleton_test
