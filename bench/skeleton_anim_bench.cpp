// The skeleton runtime's animation state against a flat loop measured in
// the same run.
//
// 200 animation states, each over its own skeleton of 40 bones, each frame
// updated by 1/60 s and applied: track 0 mixes from "walk" into "run" (a
// mix long enough to run through the whole measurement), track 1 plays
// "wave" over ten of the bones. Every bone has a rotate and a translate
// timeline in walk and run, keys with Bezier and linear curves.
//
// The reference keeps the same keys in plain arrays per timeline and does
// the same work: the times advanced, each timeline's frame found by binary
// search, the value on the same sampled Bezier (or the line), walk held
// under run, run blended over it by the mix weight the short way round,
// wave replacing on top, the local bone values written.
//
// The two sides alternate inside each iteration (their order swapping every
// time); both times (thread CPU time per side) and the ratio are printed,
// the ratio and times as medians over the pairs. Below 1 is faster than
// the reference. allocations_per_frame counts the runtime's allocations
// during the measured frames (there should be none).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "skeleton/runtime/animation.h"
#include "skeleton/runtime/animation_state.h"
#include "skeleton/runtime/skeleton.h"
#include "skeleton/runtime/skeleton_json.h"
#include "skeleton/runtime/skeleton_math.h"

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

constexpr int kStates = 200;
constexpr int kBones = 40;
constexpr int kWaveBones = 10;
constexpr float kFrame = 1.0f / 60;

std::atomic<long> g_allocations{0};
void* countingAllocate(size_t size, const char*, int) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size);
}
void* countingReallocate(void* block, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(block, size);
}

// ---- the skeleton file ----

struct KeyRule {
  float duration;
  int keys;
  int seed;
};

// Key k of value v: a value from the seed; a Bezier out of every even key.
float keyValue(int seed, int bone, int k, int v) {
  return float(((seed * 31 + bone * 17 + k * 13 + v * 7) % 121) - 60);
}

std::string keysJson(const KeyRule& r, int bone, bool translate) {
  std::string out = "[";
  for (int k = 0; k < r.keys; ++k) {
    float t = r.duration * float(k) / float(r.keys - 1);
    float t1 = r.duration * float(k + 1) / float(r.keys - 1);
    if (k) out += ",";
    out += "{\"time\": " + std::to_string(t);
    if (translate) {
      out += ", \"x\": " + std::to_string(keyValue(r.seed, bone, k, 0)) +
             ", \"y\": " + std::to_string(keyValue(r.seed, bone, k, 1));
    } else {
      out += ", \"value\": " + std::to_string(keyValue(r.seed, bone, k, 0));
    }
    if (k % 2 == 0 && k + 1 < r.keys) {
      out += ", \"curve\": [";
      for (int v = 0; v < (translate ? 2 : 1); ++v) {
        float a = keyValue(r.seed, bone, k, v), b = keyValue(r.seed, bone, k + 1, v);
        if (v) out += ",";
        out += std::to_string(t + (t1 - t) * 0.3f) + "," + std::to_string(a + (b - a) * 0.05f) + "," +
               std::to_string(t + (t1 - t) * 0.6f) + "," + std::to_string(b + (a - b) * 0.1f);
      }
      out += "]";
    }
    out += "}";
  }
  return out + "]";
}

const KeyRule kWalk{1.0f, 5, 1}, kRun{0.6f, 7, 2}, kWave{0.8f, 4, 3};

std::string animationJson() {
  std::string json = R"({"skeleton": {"spine": "4.1.0"}, "bones": [{"name": "b0"})";
  for (int i = 1; i < kBones; ++i)
    json += ",{\"name\": \"b" + std::to_string(i) + "\", \"parent\": \"b" + std::to_string((i - 1) / 2) +
            "\", \"x\": " + std::to_string(4 + i % 5) + ", \"rotation\": " + std::to_string((i * 29) % 180 - 90) + "}";
  json += "], \"animations\": {";
  auto animation = [&](const char* name, const KeyRule& rule, int bones, bool translate) {
    json += std::string("\"") + name + "\": {\"bones\": {";
    for (int i = 0; i < bones; ++i) {
      if (i) json += ",";
      json += "\"b" + std::to_string(i) + "\": {\"rotate\": " + keysJson(rule, i, false);
      if (translate) json += ", \"translate\": " + keysJson(rule, i, true);
      json += "}";
    }
    json += "}}";
  };
  animation("walk", kWalk, kBones, true);
  json += ",";
  animation("run", kRun, kBones, true);
  json += ",";
  animation("wave", kWave, kWaveBones, false);
  return json + "}}";
}

// ---- the reference ----

// One timeline's keys, as the reference keeps them.
struct FlatTimeline {
  int bone;
  bool translate;
  int values;
  std::vector<float> frames;   // time, values per frame
  std::vector<int> curves;     // per frame and value: -1 linear, else an offset into beziers
  std::vector<float> beziers;  // x(u), y(u) coefficients then 15 sampled times
};

constexpr int kSegments = 16;

void addBezier(FlatTimeline& t, float x0, float y0, float cx1, float cy1, float cx2, float cy2, float x3, float y3) {
  auto power = [&](double p0, double p1, double p2, double p3) {
    t.beziers.push_back(float(p3 - 3 * p2 + 3 * p1 - p0));
    t.beziers.push_back(float(3 * p2 - 6 * p1 + 3 * p0));
    t.beziers.push_back(float(3 * p1 - 3 * p0));
    t.beziers.push_back(float(p0));
  };
  power(x0, cx1, cx2, x3);
  power(y0, cy1, cy2, y3);
  for (int k = 1; k < kSegments; ++k) {
    double u = double(k) / kSegments, w = 1 - u;
    t.beziers.push_back(float(w * w * w * x0 + 3 * w * w * u * cx1 + 3 * w * u * u * cx2 + u * u * u * x3));
  }
}

FlatTimeline flatTimeline(const KeyRule& r, int bone, bool translate) {
  FlatTimeline t{bone, translate, translate ? 2 : 1, {}, {}, {}};
  for (int k = 0; k < r.keys; ++k) {
    t.frames.push_back(std::stof(std::to_string(r.duration * float(k) / float(r.keys - 1))));
    for (int v = 0; v < t.values; ++v) t.frames.push_back(keyValue(r.seed, bone, k, v));
  }
  int stride = t.values + 1;
  for (int k = 0; k < r.keys; ++k) {
    for (int v = 0; v < t.values; ++v) {
      if (k % 2 != 0 || k + 1 >= r.keys) {
        t.curves.push_back(-1);
        continue;
      }
      float x0 = t.frames[size_t(k * stride)], x3 = t.frames[size_t((k + 1) * stride)];
      float y0 = t.frames[size_t(k * stride + 1 + v)], y3 = t.frames[size_t((k + 1) * stride + 1 + v)];
      float a = keyValue(r.seed, bone, k, v), b = keyValue(r.seed, bone, k + 1, v);
      float tk = r.duration * float(k) / float(r.keys - 1), tk1 = r.duration * float(k + 1) / float(r.keys - 1);
      t.curves.push_back(int(t.beziers.size()));
      addBezier(t, x0, y0, std::stof(std::to_string(tk + (tk1 - tk) * 0.3f)),
                std::stof(std::to_string(a + (b - a) * 0.05f)), std::stof(std::to_string(tk + (tk1 - tk) * 0.6f)),
                std::stof(std::to_string(b + (a - b) * 0.1f)), x3, y3);
    }
  }
  return t;
}

inline float flatCurve(const FlatTimeline& t, int frame, int v, float time) {
  int stride = t.values + 1, n = int(t.frames.size()) / stride;
  float t0 = t.frames[size_t(frame * stride)], v0 = t.frames[size_t(frame * stride + 1 + v)];
  if (frame + 1 >= n) return v0;
  float t1 = t.frames[size_t((frame + 1) * stride)], v1 = t.frames[size_t((frame + 1) * stride + 1 + v)];
  int c = t.curves[size_t(frame * t.values + v)];
  if (c < 0) return t1 > t0 ? v0 + (v1 - v0) * (time - t0) / (t1 - t0) : v0;
  const float* b = &t.beziers[size_t(c)];
  const float* xs = b + 8;
  int k = 0;
  while (k < kSegments - 1 && xs[k] < time) ++k;
  float xa = k == 0 ? t0 : xs[k - 1], xb = k == kSegments - 1 ? t1 : xs[k];
  float ua = float(k) / kSegments, step = 1.0f / kSegments;
  float u = xb > xa ? ua + step * (time - xa) / (xb - xa) : ua;
  for (int i = 0; i < 3; ++i) {
    float x = ((b[0] * u + b[1]) * u + b[2]) * u + b[3];
    float dx = (3 * b[0] * u + 2 * b[1]) * u + b[2];
    if (!(dx > 0)) break;
    float next = u - (x - time) / dx;
    u = next < ua ? ua : next > ua + step ? ua + step : next;
  }
  return ((b[4] * u + b[5]) * u + b[6]) * u + b[7];
}

// The values at time; false before the first key.
inline bool flatEvaluate(const FlatTimeline& t, float time, float* out) {
  int stride = t.values + 1, lo = 0, hi = int(t.frames.size()) / stride;
  while (lo < hi) {
    int mid = (lo + hi) >> 1;
    if (t.frames[size_t(mid * stride)] <= time)
      lo = mid + 1;
    else
      hi = mid;
  }
  int frame = lo - 1;
  if (frame < 0) return false;
  for (int v = 0; v < t.values; ++v) out[v] = flatCurve(t, frame, v, time);
  return true;
}

struct FlatAnimation {
  std::vector<FlatTimeline> timelines;
  float duration;
};

FlatAnimation flatAnimation(const KeyRule& r, int bones, bool translate) {
  FlatAnimation a{{}, 0};
  for (int i = 0; i < bones; ++i) {
    a.timelines.push_back(flatTimeline(r, i, false));
    if (translate) a.timelines.push_back(flatTimeline(r, i, true));
  }
  a.duration = a.timelines.front().frames[a.timelines.front().frames.size() - size_t(a.timelines.front().values) - 1];
  return a;
}

struct FlatBones {
  std::vector<float> setupX, setupY, setupRotation;
  std::vector<float> x, y, rotation;
};

struct FlatState {
  float walkTime = 0, runTime = 0, waveTime = 0, mixTime = 0;
};

inline float loopTime(float t, float d) {
  double r = std::fmod(double(t), double(d));
  return r >= d ? 0 : float(r);
}

inline void advanceTime(float& t, float step) { t = float(double(t) + double(step)); }

// A timeline at weight alpha over the current values (alpha 1: the value).
inline void flatApply(const FlatTimeline& t, FlatBones& b, float time, float alpha) {
  float v[2];
  size_t i = size_t(t.bone);
  if (!flatEvaluate(t, time, v)) {
    // Before the first key: back toward the setup values.
    if (t.translate) {
      b.x[i] += (b.setupX[i] - b.x[i]) * alpha;
      b.y[i] += (b.setupY[i] - b.y[i]) * alpha;
    } else {
      b.rotation[i] += skel::wrapDegrees(b.setupRotation[i] - b.rotation[i]) * alpha;
    }
    return;
  }
  if (t.translate) {
    float tx = b.setupX[i] + v[0], ty = b.setupY[i] + v[1];
    b.x[i] = alpha == 1 ? tx : b.x[i] + (tx - b.x[i]) * alpha;
    b.y[i] = alpha == 1 ? ty : b.y[i] + (ty - b.y[i]) * alpha;
  } else {
    float target = b.setupRotation[i] + v[0];
    b.rotation[i] = alpha == 1 ? target : b.rotation[i] + skel::wrapDegrees(target - b.rotation[i]) * alpha;
  }
}

void BM_UpdateAndApply(benchmark::State& state) {
  skel::SkeletonJson reader(static_cast<skel::AttachmentLoader*>(nullptr));
  std::string json = animationJson();
  skel::SkeletonData* data = reader.readSkeletonData(json);
  if (!data) {
    state.SkipWithError(reader.error().c_str());
    return;
  }
  const skel::Animation* walk = data->findAnimation("walk");
  const skel::Animation* run = data->findAnimation("run");
  const skel::Animation* wave = data->findAnimation("wave");
  skel::AnimationStateData stateData(*data);
  stateData.setMix(walk, run, 1e6f);  // mixing all along
  std::vector<skel::Skeleton*> skeletons;
  std::vector<skel::AnimationState*> states;
  for (int k = 0; k < kStates; ++k) {
    skeletons.push_back(skel::Skeleton::create(*data));
    skel::AnimationState* s = skel::AnimationState::create(stateData);
    s->setAnimation(0, walk, true);
    s->setAnimation(0, run, true);
    s->setAnimation(1, wave, true);
    states.push_back(s);
  }
  // The reference: the same keys and setup values, per state its times and
  // bone values.
  FlatAnimation flatWalk = flatAnimation(kWalk, kBones, true), flatRun = flatAnimation(kRun, kBones, true);
  FlatAnimation flatWave = flatAnimation(kWave, kWaveBones, false);
  std::vector<FlatBones> bones(kStates);
  for (FlatBones& b : bones) {
    for (auto& bd : data->bones) {
      b.setupX.push_back(bd->x);
      b.setupY.push_back(bd->y);
      b.setupRotation.push_back(bd->rotation);
    }
    b.x = b.setupX, b.y = b.setupY, b.rotation = b.setupRotation;
  }
  std::vector<FlatState> times(kStates);
  const float mixDuration = 1e6f;

  auto ours = [&] {
    for (int k = 0; k < kStates; ++k) {
      states[size_t(k)]->update(kFrame);
      states[size_t(k)]->apply(*skeletons[size_t(k)]);
    }
    benchmark::DoNotOptimize(skeletons.data());
  };
  auto flat = [&] {
    for (int k = 0; k < kStates; ++k) {
      FlatState& t = times[size_t(k)];
      FlatBones& b = bones[size_t(k)];
      advanceTime(t.runTime, kFrame);
      advanceTime(t.walkTime, kFrame);
      advanceTime(t.mixTime, kFrame);
      advanceTime(t.waveTime, kFrame);
      float alpha = t.mixTime / mixDuration;
      float walkAt = loopTime(t.walkTime, flatWalk.duration), runAt = loopTime(t.runTime, flatRun.duration);
      float waveAt = loopTime(t.waveTime, flatWave.duration);
      for (const FlatTimeline& tl : flatWalk.timelines) flatApply(tl, b, walkAt, 1);  // held under run
      for (const FlatTimeline& tl : flatRun.timelines) flatApply(tl, b, runAt, alpha);
      for (const FlatTimeline& tl : flatWave.timelines) flatApply(tl, b, waveAt, 1);
    }
    benchmark::DoNotOptimize(bones.data());
  };

  skel::AllocatorHooks saved = skel::allocatorHooks();
  skel::setAllocatorHooks({&countingAllocate, nullptr, &countingReallocate});
  g_allocations = 0;
  std::vector<double> a, b;
  long frames = 0;
  bool swap = false;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      bool runOurs = (side == 0) != swap;
      double t0 = cpuNow();
      if (runOurs)
        ours();
      else
        flat();
      (runOurs ? a : b).push_back(cpuNow() - t0);
    }
    swap = !swap;
    ++frames;
  }
  long allocations = g_allocations.load();
  skel::setAllocatorHooks(saved);

  // Both sides wrote the same local values.
  double worst = 0;
  for (int k = 0; k < kStates; ++k)
    for (int i = 0; i < kBones; ++i) {
      const skel::Bone& bone = *skeletons[size_t(k)]->bones[size_t(i)];
      const FlatBones& f = bones[size_t(k)];
      worst = std::max({worst, double(std::fabs(skel::wrapDegrees(bone.rotation - f.rotation[size_t(i)]))),
                        double(std::fabs(bone.x - f.x[size_t(i)])), double(std::fabs(bone.y - f.y[size_t(i)]))});
    }
  if (worst > 1e-3) state.SkipWithError(("the two sides disagree by " + std::to_string(worst)).c_str());
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size(); ++i) ratios.push_back(b[i] > 0 ? a[i] / b[i] : 0);
  state.counters["runtime_ms"] = median(a) * 1e3;
  state.counters["flat_ms"] = median(b) * 1e3;
  state.counters["ratio"] = median(ratios);
  state.counters["allocations_per_frame"] = frames ? double(allocations) / double(frames) : 0;
  for (skel::AnimationState* s : states) skel::AnimationState::dispose(s);
  for (skel::Skeleton* s : skeletons) skel::Skeleton::dispose(s);
  skel::SkeletonData::dispose(data);
}
BENCHMARK(BM_UpdateAndApply)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
