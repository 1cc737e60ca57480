// The skeleton runtime tests' fixtures: a small atlas and skeleton file
// written by hand, the same skeleton as a description that python3's json
// module writes out, and helpers shared by the test files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>

#include "skeleton/runtime/atlas.h"
#include "skeleton/runtime/skeleton.h"
#include "skeleton/runtime/skeleton_json.h"

namespace skeleton_test {

// The atlas and skeleton files of fixtures/ (also the skeleton fuzz
// target's seeds).
//
// fixture.atlas: one page of 256 x 128. "arm" and "body-blue" are packed
// turned a quarter turn; "hand" had whitespace stripped (16 x 16 kept of
// 20 x 22).
//
// fixture.json: bones root, hip, arm, hand (skin-only), aim; a region, a
// weighted mesh, linked meshes, a bounding box, a point and a clipping
// polygon; skins default, red and blue; two events.
inline std::string readFile(const std::string& path);
inline const std::string& fixtureAtlasText() {
  static const std::string text = readFile(std::string(ENGINE_TEST_SOURCE_DIR) + "/fixtures/fixture.atlas");
  return text;
}
inline const std::string& fixtureSkeletonText() {
  static const std::string text = readFile(std::string(ENGINE_TEST_SOURCE_DIR) + "/fixtures/fixture.json");
  return text;
}

// The same skeleton as a description that python3 writes with its json
// module: floats everywhere, ASCII escapes, keys sorted, indented.
inline const char kPythonDescription[] = R"PY(
import json, sys
def f(*xs): return [float(x) for x in xs]
def w(*pairs):
    out = []
    for (hx, hy, ax, ay) in pairs:
        out += [2.0, 1.0, float(hx), float(hy), 0.25, 2.0, float(ax), float(ay), 0.75]
    return out
bones = [("root", None, {}), ("hip", "root", {"y": 50, "rotation": 90, "length": 40}),
         ("arm", "hip", {"x": 40, "rotation": -90, "length": 30, "scaleX": 1.5, "shearY": 10, "color": "FF0000FF"}),
         ("hand", "arm", {"x": 30, "transform": "noScale", "skin": True}),
         ("aim", "root", {"x": 60, "y": 60})]
def bone(name, parent, extra):
    d = {k: (float(v) if isinstance(v, (int, float)) and not isinstance(v, bool) else v) for k, v in extra.items()}
    d["name"] = name
    if parent: d["parent"] = parent
    return d
doc = {
  "events": {"shout": {"string": "caf\u00e9 \"hey\"\n"}, "step": {"string": "left", "float": 5e-1, "int": 3}},
  "skins": [
    {"attachments": {
       "clip": {"clip": {"vertices": f(0, 0, 100, 0, 0, 100), "vertexCount": 3, "end": "arm", "type": "clipping"}},
       "hitbox": {"tip": {"rotation": 45.0, "y": 4.0, "x": 3.0, "type": "point"},
                  "hitbox": {"vertices": f(-10, -10, 10, -10, 10, 10, -10, 10), "vertexCount": 4, "type": "boundingbox"}},
       "arm": {"arm-linked": {"timelines": False, "path": "arm", "parent": "arm", "type": "linkedmesh"},
               "arm": {"height": 10.0, "width": 30.0, "hull": 4,
                       "vertices": w((40, -5, 0, -5), (40, 25, 30, -5), (10, 25, 30, 5), (10, -5, 0, 5)),
                       "triangles": [0, 1, 2, 0, 2, 3], "uvs": f(0, 1, 1, 1, 1, 0, 0, 0), "type": "mesh"}},
       "body": {"body": {"height": 20.0, "width": 40.0, "rotation": -90.0, "x": 10.0}}},
     "name": "default"},
    {"attachments": {"hand": {"hand": {"height": 22.0, "width": 20.0}},
                     "body": {"body": {"height": 2e1, "width": 4e1, "path": "body", "name": "body-red"}}},
     "bones": ["hand"], "name": "red"},
    {"attachments": {"arm": {"arm": {"path": "body-blue", "skin": "default", "parent": "arm", "type": "linkedmesh"}},
                     "body": {"body": {"color": "8080FFFF", "height": 20.0, "width": 40.0, "path": "body-blue", "name": "body-blue"}}},
     "name": "blue"}],
  "transform": [{"mixShearY": 0.0, "mixScaleX": 0.0, "mixX": 0.0, "mixRotate": 0.0, "x": 2.0, "rotation": 15.0,
                 "target": "root", "bones": ["aim"], "order": 0, "name": "follow"}],
  "ik": [{"softness": 1e-07, "mix": 0.5, "bendPositive": False, "target": "aim", "bones": ["hip", "arm"], "order": 1, "name": "reach"}],
  "slots": [{"attachment": "body", "bone": "hip", "name": "body"},
            {"blend": "additive", "dark": "102030", "color": "FF8000C0", "attachment": "arm", "bone": "arm", "name": "arm"},
            {"attachment": "hitbox", "bone": "hip", "name": "hitbox"},
            {"attachment": "clip", "bone": "root", "name": "clip"},
            {"blend": "screen", "attachment": "hand", "bone": "hand", "name": "hand"}],
  "bones": [bone(*b) for b in bones],
  "skeleton": {"images": "./images/", "height": 2e2, "width": 1e2, "y": -1e1, "x": -5e1, "spine": "4.1.24", "hash": "fixture-1"},
}
with open(sys.argv[1], "w") as out:
    json.dump(doc, out, sort_keys=True, indent=1, ensure_ascii=True)
)PY";

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the description through /usr/bin/python3; empty on failure.
inline std::string pythonSkeleton(const char* description, const char* name) {
  std::string dir = ENGINE_TEST_DATA_DIR;
  std::string script = dir + "/" + name + ".py", out = dir + "/" + name + ".json";
  {
    std::ofstream s(script, std::ios::binary);
    s << description;
  }
  std::string command = "/usr/bin/python3 '" + script + "' '" + out + "'";
  if (std::system(command.c_str()) != 0) return {};
  return readFile(out);
}

// Errors passed to the runtime's error hook during a test.
struct ErrorLog {
  static inline std::string last;
  static inline int count = 0;
  static void hook(const char* text) {
    last = text;
    ++count;
  }
};

// Resets the runtime's process-wide switches around each test.
class SkeletonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    skel::setErrorHook(&ErrorLog::hook);
    skel::setYDown(false);
    ErrorLog::last.clear();
    ErrorLog::count = 0;
  }
  void TearDown() override {
    skel::setErrorHook(nullptr);
    skel::setYDown(false);
    skel::setAtlasPageHooks(nullptr, nullptr);
  }
};

struct AtlasDeleter {
  void operator()(skel::Atlas* a) const { skel::Atlas::dispose(a); }
};
struct DataDeleter {
  void operator()(skel::SkeletonData* d) const { skel::SkeletonData::dispose(d); }
};
struct SkeletonDeleter {
  void operator()(skel::Skeleton* s) const { skel::Skeleton::dispose(s); }
};
using AtlasPtr = std::unique_ptr<skel::Atlas, AtlasDeleter>;
using DataPtr = std::unique_ptr<skel::SkeletonData, DataDeleter>;
using SkeletonPtr = std::unique_ptr<skel::Skeleton, SkeletonDeleter>;

inline AtlasPtr fixtureAtlas() {
  const std::string& text = fixtureAtlasText();
  return AtlasPtr(skel::Atlas::create(text.data(), text.size(), "", nullptr));
}

inline DataPtr readSkeleton(skel::Atlas* atlas, std::string_view json, std::string* error = nullptr) {
  skel::SkeletonJson reader(atlas);
  DataPtr data(reader.readSkeletonData(json));
  if (error) *error = std::string(reader.error());
  return data;
}

// A canonical text of everything the reader keeps, for comparing two reads.
std::string describe(const skel::SkeletonData& data);

}  // namespace skeleton_test

namespace skeleton_test {
// The lines of a text sorted (for data whose maps two writers order
// differently).
inline std::string sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (auto& line : lines) out += line + "\n";
  return out;
}
}  // namespace skeleton_test
