// The skeleton runtime's posing against flat loops measured in the same run.
//
// Pose: updateWorldTransform of 200 skeletons of 60 bones (normal
// inheritance, one one-bone IK constraint on a leaf) plus the world vertices
// of 60 region attachments each, against a loop over plain arrays that does
// the same work in parent order: each bone's local 2x3 matrix from its
// rotation and scale (the same cosf/sinf), the product with its parent's,
// the IK bone turned toward its target (atan2f) and recomputed, then the four
// corners of each region through its bone.
//
// Skinning: the world vertices of one weighted mesh of 10,000 vertices with
// 4 bones each, against a loop that sums the same weighted products over the
// same arrays.
//
// The two sides alternate inside each iteration (their order swaps every
// time); both times (thread CPU time per side) and the ratio are printed, the
// ratio and times as medians over the pairs. Below 1 is faster than the
// reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "skeleton/runtime/skeleton.h"
#include "skeleton/runtime/skeleton_json.h"

namespace {

double cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void report(benchmark::State& state, const char* ours, const char* theirs, std::vector<double>& a,
            std::vector<double>& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size(); ++i) ratios.push_back(b[i] > 0 ? a[i] / b[i] : 0);
  state.counters[ours] = median(a) * 1e3;
  state.counters[theirs] = median(b) * 1e3;
  state.counters["ratio"] = median(ratios);
}

// Runs both sides once per iteration, their order swapping each time, and
// keeps each side's times.
template <class Ours, class Theirs>
void alternate(benchmark::State& state, Ours&& ours, Theirs&& theirs, std::vector<double>& a,
               std::vector<double>& b) {
  bool swap = false;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      bool runOurs = (side == 0) != swap;
      double t0 = cpuNow();
      if (runOurs) ours();
      else theirs();
      double t = cpuNow() - t0;
      (runOurs ? a : b).push_back(t);
    }
    swap = !swap;
  }
}

constexpr int kSkeletons = 200;
constexpr int kBones = 60;
constexpr float kDegRad = 3.14159265358979323846f / 180.0f;

// Bone i > 0 hangs from bone (i - 1) / 3; the last bone is the IK target
// (a child of the root) and the IK turns bone kBones - 2.
std::string poseSkeletonJson() {
  std::string json = R"({"skeleton": {"spine": "4.1.0"}, "bones": [{"name": "b0"})";
  for (int i = 1; i < kBones; ++i) {
    int parent = i == kBones - 1 ? 0 : (i - 1) / 3;
    json += ",{\"name\": \"b" + std::to_string(i) + "\", \"parent\": \"b" + std::to_string(parent) +
            "\", \"length\": 10, \"x\": " + std::to_string(5 + i % 7) + ", \"y\": " + std::to_string(i % 5 - 2) +
            ", \"rotation\": " + std::to_string((i * 37) % 360 - 180) + ", \"scaleX\": 1." + std::to_string(i % 9) +
            ", \"scaleY\": 0.9}";
  }
  json += R"(], "ik": [{"name": "ik", "bones": ["b)" + std::to_string(kBones - 2) + R"("], "target": "b)" +
          std::to_string(kBones - 1) + R"("}], "slots": [)";
  for (int i = 0; i < kBones; ++i)
    json += (i ? ",{\"name\": \"s" : "{\"name\": \"s") + std::to_string(i) + "\", \"bone\": \"b" +
            std::to_string(i) + "\", \"attachment\": \"r\"}";
  json += R"(], "skins": [{"name": "default", "attachments": {)";
  for (int i = 0; i < kBones; ++i)
    json += (i ? ",\"s" : "\"s") + std::to_string(i) +
            "\": {\"r\": {\"x\": 3, \"y\": 1, \"rotation\": 20, \"width\": 16, \"height\": 8}}";
  json += "}}]}";
  return json;
}

// Region attachments without an atlas.
class PlainLoader : public skel::AttachmentLoader {
 public:
  skel::Attachment* createAttachment(skel::Skin*, skel::AttachmentType type, std::string_view name,
                                     std::string_view) override {
    if (type == skel::AttachmentType::Region) return skel::create<skel::RegionAttachment>(name);
    if (type == skel::AttachmentType::Mesh) return skel::create<skel::MeshAttachment>(name);
    return nullptr;
  }
};

// The reference's plain arrays: local values, world 2x3 matrices, parents.
struct FlatSkeleton {
  std::vector<int> parent;
  std::vector<float> x, y, rotation, scaleX, scaleY, length;
  std::vector<float> world;   // a, b, c, d, x, y per bone
  std::vector<float> corner;  // 8 local corner values per bone's region
  int ikBone, ikTarget;
};

inline void flatLocal(const FlatSkeleton& s, int i, float rotation, float* m) {
  float cos = std::cos(rotation * kDegRad), sin = std::sin(rotation * kDegRad);
  float cosY = std::cos((rotation + 90) * kDegRad), sinY = std::sin((rotation + 90) * kDegRad);
  float la = cos * s.scaleX[size_t(i)], lb = cosY * s.scaleY[size_t(i)];
  float lc = sin * s.scaleX[size_t(i)], ld = sinY * s.scaleY[size_t(i)];
  int p = s.parent[size_t(i)];
  float* w = &const_cast<FlatSkeleton&>(s).world[size_t(i) * 6];
  if (p < 0) {
    w[0] = la, w[1] = lb, w[2] = lc, w[3] = ld, w[4] = s.x[size_t(i)], w[5] = s.y[size_t(i)];
    return;
  }
  const float* pw = &s.world[size_t(p) * 6];
  w[0] = pw[0] * la + pw[1] * lc;
  w[1] = pw[0] * lb + pw[1] * ld;
  w[2] = pw[2] * la + pw[3] * lc;
  w[3] = pw[2] * lb + pw[3] * ld;
  w[4] = pw[0] * s.x[size_t(i)] + pw[1] * s.y[size_t(i)] + pw[4];
  w[5] = pw[2] * s.x[size_t(i)] + pw[3] * s.y[size_t(i)] + pw[5];
  (void)m;
}

void flatPose(FlatSkeleton& s, float* out) {
  int n = int(s.parent.size());
  for (int i = 0; i < n; ++i) flatLocal(s, i, s.rotation[size_t(i)], nullptr);
  // The IK bone turns to point at its target, in its parent's space.
  {
    int i = s.ikBone, p = s.parent[size_t(i)];
    const float* pw = &s.world[size_t(p) * 6];
    const float* tw = &s.world[size_t(s.ikTarget) * 6];
    float det = pw[0] * pw[3] - pw[1] * pw[2];
    float dx = tw[4] - pw[4], dy = tw[5] - pw[5];
    float tx = (dx * pw[3] - dy * pw[1]) / det - s.x[size_t(i)];
    float ty = (dy * pw[0] - dx * pw[2]) / det - s.y[size_t(i)];
    flatLocal(s, i, std::atan2(ty, tx) / kDegRad, nullptr);
  }
  for (int i = 0; i < n; ++i) {
    const float* w = &s.world[size_t(i) * 6];
    const float* c = &s.corner[size_t(i) * 8];
    for (int k = 0; k < 4; ++k) {
      out[i * 8 + k * 2] = c[k * 2] * w[0] + c[k * 2 + 1] * w[1] + w[4];
      out[i * 8 + k * 2 + 1] = c[k * 2] * w[2] + c[k * 2 + 1] * w[3] + w[5];
    }
  }
}

void BM_PoseSkeletons(benchmark::State& state) {
  PlainLoader loader;
  skel::SkeletonJson reader(&loader);
  std::string json = poseSkeletonJson();
  skel::SkeletonData* data = reader.readSkeletonData(json);
  if (!data) {
    state.SkipWithError(reader.error().c_str());
    return;
  }
  std::vector<skel::Skeleton*> skeletons;
  std::vector<FlatSkeleton> flats(kSkeletons);
  for (int k = 0; k < kSkeletons; ++k) {
    skel::Skeleton* s = skel::Skeleton::create(*data);
    s->x = float(k);
    skeletons.push_back(s);
    FlatSkeleton& f = flats[size_t(k)];
    for (auto& bone : data->bones) {
      f.parent.push_back(bone->parent ? bone->parent->index : -1);
      f.x.push_back(bone->x + (bone->parent ? 0 : float(k)));
      f.y.push_back(bone->y);
      f.rotation.push_back(bone->rotation);
      f.scaleX.push_back(bone->scaleX);
      f.scaleY.push_back(bone->scaleY);
      f.length.push_back(bone->length);
    }
    f.world.resize(size_t(kBones) * 6);
    for (auto& slot : s->slots) {
      auto* r = static_cast<skel::RegionAttachment*>(slot->attachment());
      f.corner.insert(f.corner.end(), r->offset, r->offset + 8);
    }
    f.ikBone = kBones - 2;
    f.ikTarget = kBones - 1;
  }
  std::vector<float> vertices(size_t(kSkeletons) * kBones * 8), reference(vertices.size());
  auto ours = [&] {
    float* out = vertices.data();
    for (skel::Skeleton* s : skeletons) {
      s->updateWorldTransform();
      for (skel::Slot* slot : s->drawOrder) {
        static_cast<skel::RegionAttachment*>(slot->attachment())->computeWorldVertices(*slot, out, 0, 2);
        out += 8;
      }
    }
    benchmark::DoNotOptimize(vertices.data());
  };
  auto flat = [&] {
    float* out = reference.data();
    for (FlatSkeleton& f : flats) {
      flatPose(f, out);
      out += kBones * 8;
    }
    benchmark::DoNotOptimize(reference.data());
  };
  std::vector<double> a, b;
  alternate(state, ours, flat, a, b);
  // Both sides compute the same corners.
  double worst = 0;
  for (size_t i = 0; i < vertices.size(); ++i) worst = std::max(worst, double(std::fabs(vertices[i] - reference[i])));
  if (worst > 1e-2) state.SkipWithError(("the two sides disagree by " + std::to_string(worst)).c_str());
  report(state, "runtime_ms", "flat_ms", a, b);
  for (skel::Skeleton* s : skeletons) skel::Skeleton::dispose(s);
  skel::SkeletonData::dispose(data);
}
BENCHMARK(BM_PoseSkeletons)->Unit(benchmark::kMillisecond)->MinTime(2.0);

constexpr int kMeshVertices = 10000;
constexpr int kWeights = 4;

void BM_SkinWeightedMesh(benchmark::State& state) {
  // Eight bones in a chain; each vertex weighs four of them.
  std::string json = R"({"skeleton": {"spine": "4.1.0"}, "bones": [{"name": "b0", "rotation": 10})";
  for (int i = 1; i < 8; ++i)
    json += ",{\"name\": \"b" + std::to_string(i) + "\", \"parent\": \"b" + std::to_string(i - 1) +
            "\", \"x\": 12, \"rotation\": " + std::to_string(i * 11) + ", \"scaleX\": 1.05}";
  json += R"(], "slots": [{"name": "s", "bone": "b0", "attachment": "m"}], "skins": [{"name": "default",
    "attachments": {"s": {"m": {"type": "mesh", "uvs": [)";
  std::string uvs, verts, triangles = "0, 1, 2";
  for (int v = 0; v < kMeshVertices; ++v) {
    uvs += v ? ",0.5,0.5" : "0.5,0.5";
    if (v) verts += ",";
    verts += std::to_string(kWeights);
    for (int k = 0; k < kWeights; ++k) {
      for (int value : {(v + k) % 8, v % 17 - 8, v % 13 - 6}) {
        verts += ',';
        verts += std::to_string(value);
      }
      verts += ",0.25";
    }
  }
  json += uvs + R"(], "triangles": [)" + triangles + R"(], "vertices": [)" + verts + "]}}}}]}";
  PlainLoader loader;
  skel::SkeletonJson reader(&loader);
  skel::SkeletonData* data = reader.readSkeletonData(json);
  if (!data) {
    state.SkipWithError(reader.error().c_str());
    return;
  }
  skel::Skeleton* skeleton = skel::Skeleton::create(*data);
  skeleton->updateWorldTransform();
  skel::Slot& slot = *skeleton->slots[0];
  auto& mesh = static_cast<skel::MeshAttachment&>(*slot.attachment());
  // The reference's arrays: the same bone list and weights, the bones'
  // world matrices copied out.
  std::vector<int> boneList(mesh.bones.begin(), mesh.bones.end());
  std::vector<float> weights(mesh.vertices.begin(), mesh.vertices.end());
  std::vector<float> matrices;
  for (auto& bone : skeleton->bones)
    matrices.insert(matrices.end(), {bone->a, bone->b, bone->c, bone->d, bone->worldX, bone->worldY});
  std::vector<float> ours(size_t(kMeshVertices) * 2), theirs(ours.size());
  auto runtime = [&] {
    mesh.computeWorldVertices(slot, 0, mesh.worldVerticesLength, ours.data(), 0, 2);
    benchmark::DoNotOptimize(ours.data());
  };
  auto flat = [&] {
    const int* bones = boneList.data();
    const float* w = weights.data();
    const float* m = matrices.data();
    float* out = theirs.data();
    for (int v = 0; v < kMeshVertices; ++v) {
      int n = *bones++;
      float x = 0, y = 0;
      for (int k = 0; k < n; ++k, w += 3) {
        const float* b = m + *bones++ * 6;
        x += (w[0] * b[0] + w[1] * b[1] + b[4]) * w[2];
        y += (w[0] * b[2] + w[1] * b[3] + b[5]) * w[2];
      }
      out[v * 2] = x;
      out[v * 2 + 1] = y;
    }
    benchmark::DoNotOptimize(theirs.data());
  };
  std::vector<double> a, b;
  alternate(state, runtime, flat, a, b);
  for (size_t i = 0; i < ours.size(); ++i)
    if (std::fabs(ours[i] - theirs[i]) > 1e-3f) {
      state.SkipWithError("the two sides disagree");
      break;
    }
  report(state, "runtime_ms", "flat_ms", a, b);
  skel::Skeleton::dispose(skeleton);
  skel::SkeletonData::dispose(data);
}
BENCHMARK(BM_SkinWeightedMesh)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
