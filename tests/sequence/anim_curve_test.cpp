// Animation curves: sampling (linear, Bezier, centripetal Catmull-Rom)
// checked against an independent double-precision reference, evaluation,
// staleness, the sample cap, the curve table, real and colour tracks baked
// from keyframes and curves, sprite-frames times, and the curve chunk of the
// data file with its checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "sequence/anim_curve.h"
#include "sequence/sequence_track.h"
#include "sequence_fixture.h"
#include "gamekit/chunk_curves.h"
#include "services/game_load_error.h"
#include "vm/code_load_state.h"

namespace sequence_test {
namespace {

using AnimCurveTest = SequenceTest;

// ---- The reference ------------------------------------------------------------------------

// Computes the samples of each channel in double precision with python3
// from the points the test writes, and reads them back.
const char kReference[] = R"PY(
import json, math, sys
def bezier(points, k):
    out = []
    for i in range(len(points) - 1):
        x0, y0, _, _, ax, ay = points[i]
        x3, y3, bx, by, _, _ = points[i + 1]
        p = [(x0, y0), (x0 + ax, y0 + ay), (x3 + bx, y3 + by), (x3, y3)]
        for j in range(2 * k):
            u = j / (2.0 * k)
            v = 1.0 - u
            w = [v * v * v, 3 * v * v * u, 3 * v * u * u, u * u * u]
            out.append([sum(w[n] * p[n][0] for n in range(4)), sum(w[n] * p[n][1] for n in range(4))])
    out.append([points[-1][0], points[-1][1]])
    return out
def catmull(points, k):
    values = [p[1] for p in points]
    lo = min(values)
    hi = max(max(values), 1.1754943508222875e-38)
    rng = hi - lo
    if not rng > 1.0:
        rng = 1.0
    e = [[p[0], (p[1] - lo) / rng] for p in points]
    e = [e[0]] + e + [e[-1]]
    def step(a, b):
        d2 = (b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2
        if d2 == 0.0:
            d2 = 0.0001
        return math.sqrt(math.sqrt(d2))
    def blend(a, b, ta, tb, t):
        return [((tb - t) * a[n] + (t - ta) * b[n]) / (tb - ta) for n in range(2)]
    out = []
    for i in range(len(points) - 1):
        q0, q1, q2, q3 = e[i], e[i + 1], e[i + 2], e[i + 3]
        t0 = 0.0
        t1 = t0 + step(q0, q1)
        t2 = t1 + step(q1, q2)
        t3 = t2 + step(q2, q3)
        prev = q1[0]
        for j in range(k):
            t = t1 + j * (t2 - t1) / k
            a1 = blend(q0, q1, t0, t1, t); a2 = blend(q1, q2, t1, t2, t); a3 = blend(q2, q3, t2, t3, t)
            b1 = blend(a1, a2, t0, t2, t); b2 = blend(a2, a3, t1, t3, t)
            q = blend(b1, b2, t1, t2, t)
            x = max(q[0], prev)
            x = min(x, q2[0])
            prev = x
            out.append([x, q[1] * rng + lo])
    out.append([points[-1][0], points[-1][1]])
    return out
cases = json.load(open(sys.argv[1]))
json.dump([bezier(c["points"], c["k"]) if c["type"] == 2 else catmull(c["points"], c["k"]) for c in cases],
          open(sys.argv[2], "w"))
)PY";

// One curve for both the engine and the script. k is the channel's iterations, and the before and
// after pairs are offsets from the point, not absolute positions. The script treats type 2 as
// Bezier and other types as Catmull-Rom.
struct RefCase {
  int32_t type;
  int32_t k;
  std::vector<std::vector<float>> points;  // posx, value, before x, y, after x, y
};

// Minimal reader of the reference's output: a list of lists of [x, y].
std::vector<std::vector<std::pair<double, double>>> ReadSamples(const std::string& text) {
  // Bracket depth says what is being read: 1 is the list of cases, 2 one case, 3 one sample. A
  // case is appended on reaching depth 2, so one without samples still keeps its place in the
  // list.
  std::vector<std::vector<std::pair<double, double>>> out;
  int depth = 0;
  std::vector<double> numbers;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[') {
      ++depth;
      if (depth == 2) out.emplace_back();
      if (depth == 3) numbers.clear();
    } else if (c == ']') {
      if (depth == 3 && numbers.size() == 2) out.back().emplace_back(numbers[0], numbers[1]);
      --depth;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t used = 0;
      // stod also consumes an exponent such as the one in 1e-05 and reports the characters used.
      // The index moves on by one less, because the loop adds the last step.
      numbers.push_back(std::stod(text.substr(i), &used));
      i += used - 1;
    }
  }
  return out;
}

TEST_F(AnimCurveTest, SplineSamplesAgreeWithAnIndependentReference) {
  // The last Catmull-Rom case starts with two equal points, so the distance between them is 0 and
  // the reference puts 0.0001 in its place to keep the knots apart. Its values are also equal,
  // which exercises the lower limit of 1 on the value range.
  const std::vector<RefCase> cases = {
      {kCurveType_Bezier, 16, {{0, 0, 0, 0, 0.2f, 0.5f}, {0.5f, 1, -0.1f, 0, 0.1f, 0}, {1, 0.25f, -0.2f, 0.3f, 0, 0}}},
      {kCurveType_Bezier, 3, {{0, 2, 0, 0, 0.1f, -1}, {1, -3, -0.5f, 0.5f, 0, 0}}},
      {kCurveType_CatmullRom, 16, {{0, 0, 0, 0, 0, 0}, {0.4f, 3, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}}},
      {kCurveType_CatmullRom, 8, {{0, -5, 0, 0, 0, 0}, {0.3f, -2, 0, 0, 0, 0}, {0.7f, -4, 0, 0, 0, 0}, {1, -1, 0, 0, 0, 0}}},
      {kCurveType_CatmullRom, 4, {{0, 0.5f, 0, 0, 0, 0}, {0, 0.5f, 0, 0, 0, 0}, {1, 0.5f, 0, 0, 0, 0}}},
  };
  const std::string dir = ENGINE_TEST_DATA_DIR;
  const std::string in = dir + "/curve_points.json", out = dir + "/curve_samples.json", script = dir + "/curve_ref.py";
  {
    // The temporary stream closes at the end of this statement, and f closes at the end of the
    // block. Both files must be complete on disk before the script is started.
    std::ofstream(script) << kReference;
    std::ofstream f(in);
    // Nine significant digits are enough to bring a float back exactly, so the script works from
    // the same points as the engine.
    f.precision(9);
    f << "[";
    for (size_t i = 0; i < cases.size(); ++i) {
      f << (i ? "," : "") << "{\"type\":" << cases[i].type << ",\"k\":" << cases[i].k << ",\"points\":[";
      for (size_t p = 0; p < cases[i].points.size(); ++p) {
        f << (p ? "," : "") << "[";
        for (size_t n = 0; n < 6; ++n) f << (n ? "," : "") << static_cast<double>(cases[i].points[p][n]);
        f << "]";
      }
      f << "]}";
    }
    f << "]";
  }
  // The two sides meet only through files. A failed ASSERT here or below leaves the test at once,
  // before the removals at its end, so the files then stay in the data directory.
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + in + " " + out).c_str()), 0);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  const auto reference = ReadSamples(text.str());
  ASSERT_EQ(reference.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    auto* channel = new AnimationCurveChannel();
    channel->type = cases[i].type;
    channel->iterations = cases[i].k;
    for (const auto& v : cases[i].points) {
      auto* p = new CurvePoint();
      p->posx = v[0];
      p->value = v[1];
      p->beforeX = v[2];
      p->beforeY = v[3];
      p->afterX = v[4];
      p->afterY = v[5];
      channel->AddPoint(p);
    }
    const std::vector<CurveSample>& s = channel->GetSamples();
    // The sizes must agree before the loop indexes both lists. With three points and k = 16,
    // Bezier gives 2 * 32 + 1 = 65 samples and Catmull-Rom 2 * 16 + 1 = 33.
    ASSERT_EQ(s.size(), reference[i].size()) << "case " << i;
    for (size_t j = 0; j < s.size(); ++j) {
      // Compared within a tolerance, because the two sides round differently on the way to the
      // same formula.
      EXPECT_NEAR(s[j].x, reference[i][j].first, 1e-5) << "case " << i << " sample " << j;
      EXPECT_NEAR(s[j].y, reference[i][j].second, 1e-5) << "case " << i << " sample " << j;
    }
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(script.c_str());
}

TEST_F(AnimCurveTest, SampleCountsAndEvaluation) {
  AnimationCurveChannel* bezier = Channel(kCurveType_Bezier, {{0, 0}, {0.5f, 1}, {1, 0}});
  // Each of the two segments gives twice the iterations, 2 * 16, and the last point is added once:
  // 65. Catmull-Rom takes the iterations once per segment, hence 33 below.
  EXPECT_EQ(bezier->GetSamples().size(), 65u);
  AnimationCurveChannel* catmull = Channel(kCurveType_CatmullRom, {{0, 0}, {0.5f, 1}, {1, 0}});
  EXPECT_EQ(catmull->GetSamples().size(), 33u);
  // With 16 samples per segment, index 16 is the first sample of the second segment and must be
  // the middle point exactly, without rounding error.
  EXPECT_EQ(catmull->GetSamples()[16].x, 0.5f) << "each segment starts on its point";
  EXPECT_EQ(catmull->GetSamples()[16].y, 1.0f);

  AnimationCurveChannel* line = Channel(kCurveType_Linear, {{0, 0}, {0.5f, 10}, {1, 20}});
  const struct {
    // The rows at -1 and 2 check the clamps at both ends, and the NaN row checks that a position
    // that compares with nothing still gives a defined 0.
    float at, want;
  } points[] = {{0.25f, 5}, {0.75f, 15}, {-1, 0}, {2, 20}, {0.5f, 10}, {NAN, 0}};
  for (const auto& p : points) EXPECT_FLOAT_EQ(line->Evaluate(p.at), p.want) << p.at;

  // Fewer than two samples: none gives 0, one gives its value.
  EXPECT_EQ(Channel(kCurveType_Linear, {})->Evaluate(0.5f), 0.0f);
  EXPECT_EQ(Channel(kCurveType_Linear, {{0.3f, 7}})->Evaluate(0.9f), 7.0f);
  // A single point is enough for a linear channel but not for a spline: the answer is 0 instead of
  // 7, with one logged message for each spline type.
  EXPECT_EQ(Channel(kCurveType_Bezier, {{0.3f, 7}})->Evaluate(0.9f), 0.0f);
  EXPECT_EQ(Count("Cannot evaluate bezier animation curve, a minimum of 2 points is required"), 1);
  EXPECT_EQ(Channel(kCurveType_CatmullRom, {{0.3f, 7}})->Evaluate(0.9f), 0.0f);
  EXPECT_EQ(Count("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required"), 1);
  // Zero iterations means that the segment adds no samples, so the closing point is the one sample
  // left.
  EXPECT_EQ(Channel(kCurveType_Bezier, {{0, 1}, {1, 2}}, 0)->GetSamples().size(), 1u) << "only the last point";
}

TEST_F(AnimCurveTest, WritesAndPointChangesRebuildTheSamples) {
  AnimationCurveChannel* c = Channel(kCurveType_Linear, {{0, 0}, {1, 10}});
  EXPECT_FLOAT_EQ(c->Evaluate(0.5f), 5);
  EXPECT_FALSE(c->NeedsRebuild());
  c->points[1]->value = 20;  // unseen until touched
  c->points[1]->Touch();
  EXPECT_TRUE(c->NeedsRebuild());
  EXPECT_FLOAT_EQ(c->Evaluate(0.5f), 10);
  // Writing the type or the iterations empties the samples, even unchanged.
  c->Invalidate();
  EXPECT_TRUE(c->NeedsRebuild());
  // Writing the field directly bypasses whatever marks the samples stale, so Invalidate has to
  // follow by hand. The two points then form one Bezier segment of 32 samples plus the end: 33.
  c->type = kCurveType_Bezier;
  c->Invalidate();
  EXPECT_EQ(c->GetSamples().size(), 33u);

  // A curve sees its channels' changes.
  AnimationCurve* curve = AnimCurve_Create();
  curve->AddChannel(c);
  // Taken after AddChannel, so the addition itself does not count as a change since this stamp.
  const int32_t stamp = curve->modifiedStamp;
  EXPECT_FALSE(curve->IsChangedSince(stamp));
  // The change is made on a point, two levels below the curve, and the curve's own stamp is not
  // written here. IsChangedSince must therefore find it through the channel.
  c->points[0]->Touch();
  EXPECT_TRUE(curve->IsChangedSince(stamp));
}

TEST_F(AnimCurveTest, HugeIterationsAreLoweredToTheSampleCap) {
  // Two segments of a billion steps would ask for about two billion samples. The iterations are
  // lowered to fit the cap, and the lower bound below checks that the result stays above half of
  // it instead of collapsing to a few samples.
  AnimationCurveChannel* c = Channel(kCurveType_CatmullRom, {{0, 0}, {0.5f, 1}, {1, 0}}, 1000000000);
  EXPECT_LE(c->GetSamples().size(), static_cast<size_t>(kCurveMaxSamples));
  EXPECT_GT(c->GetSamples().size(), static_cast<size_t>(kCurveMaxSamples / 2));
  EXPECT_EQ(Count("iterations lowered"), 1);
  // Bezier doubles the iterations, and 2 * 2^30 = 2^31 does not fit a signed 32-bit integer, so
  // the limit has to be applied without overflowing.
  AnimationCurveChannel* b = Channel(kCurveType_Bezier, {{0, 0}, {1, 1}}, 1 << 30);
  EXPECT_LE(b->GetSamples().size(), static_cast<size_t>(kCurveMaxSamples));
  // The curve is symmetric between (0, 0) and (1, 1), so its middle must still be at 0.5 after the
  // lowering.
  EXPECT_NEAR(b->Evaluate(0.5f), 0.5f, 1e-4);
}

TEST_F(AnimCurveTest, TheCurveTableReusesSlotsAndFindsByName) {
  AnimationCurve* a = AnimCurve_Create();
  AnimationCurve* b = AnimCurve_Create();
  EXPECT_EQ(a->index, 0);
  EXPECT_EQ(b->index, 1);
  EXPECT_EQ(a->m_objectKind, 11);
  EXPECT_STREQ(a->m_className, "AnimationCurve");
  EXPECT_EQ(a->m_prototype, b->m_prototype);
  EXPECT_EQ(AnimCurve_SlotCount(), 2);
  // Deleting empties the slot without moving the others: b keeps index 1, and the next curve
  // created takes slot 0 again.
  AnimCurve_Delete(a);
  EXPECT_FALSE(AnimCurve_Exists(0));
  EXPECT_FALSE(AnimCurve_IsInTable(a));
  EXPECT_EQ(AnimCurve_Create()->index, 0) << "slot 0 of a full table is reused";
  b->name = "curve_b";
  // hasName is set along with the text before the lookups that rely on the name.
  b->hasName = true;
  EXPECT_EQ(AnimCurve_FindByName("curve_b"), b);
  EXPECT_EQ(AnimCurve_FindIndexByName("curve_x"), -1);
  EXPECT_STREQ(AnimCurve_GetName(1), "curve_b");
  std::vector<int32_t> ids;
  AnimCurve_ListIndices(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1}));
  auto* loose = new AnimationCurveChannel();
  EXPECT_EQ(loose->type, kCurveType_Linear);
  EXPECT_EQ(loose->iterations, 16);
  EXPECT_TRUE(loose->points.empty());
  // A curve made with plain new is not entered in the table, and -1 marks that.
  EXPECT_EQ((new AnimationCurve())->index, -1);
}

// ---- Tracks baked from keyframes ------------------------------------------------------------

RealTrack* Real(std::initializer_list<std::tuple<float, float, float, bool>> keys) {
  // Builds a real track from tuples of frame, length, value and stretch. The value travels in the
  // keyframe data, so the order differs from the arguments of AddKeyframeWith.
  auto* t = static_cast<RealTrack*>(SequenceTrack_New(eSTT_Real));
  for (const auto& [frame, length, value, stretch] : keys) {
    auto* d = new SequenceRealKeyframeData();
    d->value = value;
    // A null result means the keyframe was not stored. Checking it here keeps a bad setup from
    // showing up later as a wrong value.
    EXPECT_NE(t->keyframes->AddKeyframeWith(frame, length, stretch, 0, d), nullptr);
  }
  return t;
}

TEST_F(AnimCurveTest, RealTracksHoldOrInterpolateTheirPoints) {
  float v = -1;
  // A lone keyframe gives a single point, and its value holds before, at and after its frame.
  RealTrack* one = Real({{0, 1, 5, false}});
  for (float t : {-10.0f, 0.0f, 3.0f}) {
    ASSERT_TRUE(one->GetValue(0, t, 60, &v));
    EXPECT_EQ(v, 5);
  }
  EXPECT_EQ(one->channelPoints[0].size(), 1u);

  // The first keyframe ends at frame 10, before the next begins at 20, so it gives a point at each
  // end. With the last keyframe's start, that makes the points (0, 0), (10, 0) and (20, 10).
  RealTrack* two = Real({{0, 10, 0, false}, {20, 1, 10, false}});
  ASSERT_TRUE(two->GetValue(0, 0, 60, &v));
  ASSERT_EQ(two->channelPoints[0].size(), 3u);
  EXPECT_EQ(two->channelPoints[0][1].x, 10);
  // Frame 15 lies halfway between (10, 0) and (20, 10): 5 with interpolation, while without it the
  // earlier 0 holds. The other rows lie outside the points and take the nearest end.
  const struct {
    int32_t interpolation;
    float t, want;
  } cases[] = {{1, 15, 5}, {0, 15, 0}, {1, 25, 10}, {1, -3, 0}};
  for (const auto& c : cases) {
    two->interpolation = c.interpolation;
    ASSERT_TRUE(two->GetValue(0, c.t, 60, &v));
    EXPECT_FLOAT_EQ(v, c.want) << c.t;
  }
  // A stretched keyframe lasts until the next one begins, so there is no gap to interpolate
  // across: the value is still 0 at 19.5 and jumps to 10 at 20.
  RealTrack* stretched = Real({{0, 10, 0, true}, {20, 1, 10, true}});
  stretched->interpolation = 1;
  ASSERT_TRUE(stretched->GetValue(0, 19.5f, 20, &v));
  EXPECT_EQ(v, 0);
  ASSERT_TRUE(stretched->GetValue(0, 20, 20, &v));
  EXPECT_EQ(v, 10);
  float integral = 0;
  ASSERT_TRUE(two->Integrate(0, 30, &integral));
  EXPECT_GT(integral, 0);

  // A store change is seen at the next evaluation; a disabled or empty
  // track answers nothing.
  auto* added = new SequenceRealKeyframeData();
  added->value = 100;
  // The points were already built by the calls above, so this checks that a later change to the
  // store is noticed without being announced.
  two->keyframes->AddKeyframeWith(40, 1, false, 0, added);
  two->interpolation = 0;
  ASSERT_TRUE(two->GetValue(0, 45, 60, &v));
  EXPECT_EQ(v, 100);
  two->SetEnabled(false);
  // The marker value shows that a refused evaluation leaves the output untouched, so callers must
  // look at the result before using it.
  v = -7;
  EXPECT_FALSE(two->GetValue(0, 45, 60, &v));
  EXPECT_EQ(v, -7);
  EXPECT_FALSE(static_cast<RealTrack*>(SequenceTrack_New(eSTT_Real))->GetValue(0, 0, 60, &v));

  // Through links: the end of the chain answers.
  auto* linked = static_cast<RealTrack*>(SequenceTrack_New(eSTT_Real));
  // The link is made by serial and not by pointer. GetValue looks at the track's own keyframes
  // alone, while SequenceTrack_GetValueThroughLinks follows the link to the track that holds the
  // 5.
  linked->LinkTo(one->serial);
  EXPECT_FALSE(linked->GetValue(0, 0, 60, &v)) << "its own store is empty";
  ASSERT_TRUE(SequenceTrack_GetValueThroughLinks(linked, 0, 0, 60, &v));
  EXPECT_EQ(v, 5);
}

TEST_F(AnimCurveTest, RealTracksFollowTheCurvesTheirKeyframesName) {
  AnimationCurve* curve = AnimCurve_Create();
  curve->AddChannel(Channel(kCurveType_Linear, {{0, 0}, {1, 8}}));
  auto* t = static_cast<RealTrack*>(SequenceTrack_New(eSTT_Real));
  auto* d = new SequenceRealKeyframeData();
  d->curve.curveIndex = curve->index;
  t->keyframes->AddKeyframeWith(10, 4, false, 0, d);
  auto* missing = new SequenceRealKeyframeData();
  // A keyframe whose curve cannot be found logs a message and must not stop the other keyframes of
  // the track from being built.
  missing->curve.curveIndex = 7;  // the table has one slot
  t->keyframes->AddKeyframeWith(30, 4, false, 0, missing);
  auto* plain = new SequenceRealKeyframeData();
  plain->value = 3;
  t->keyframes->AddKeyframeWith(40, 1, false, 0, plain);
  t->interpolation = 1;
  float v = 0;
  // The curve's 0 to 1 range is spread over the keyframe's 4 frames: frame 12 is (12 - 10) / 4 =
  // 0.5 along, and halfway from 0 to 8 is 4.
  ASSERT_TRUE(t->GetValue(0, 12, 60, &v));
  EXPECT_FLOAT_EQ(v, 4) << "the curve over the keyframe's 4 frames";
  EXPECT_EQ(Count("Could not find anim curve.\n"), 1) << "once per build";
  // This second evaluation must not rebuild. If it did, the missing curve would be logged again
  // and the count of 2 at the end would come out higher.
  ASSERT_TRUE(t->GetValue(0, 40, 60, &v));
  EXPECT_EQ(v, 3) << "the other keyframes still give points";
  // A change of the curve's points rebuilds the track's channel.
  curve->channels[0]->points[1]->value = 16;
  curve->channels[0]->points[1]->Touch();
  ASSERT_TRUE(t->GetValue(0, 12, 60, &v));
  // Still halfway along, now from 0 to 16. The rebuild covers the whole channel, so the missing
  // curve is reported a second time.
  EXPECT_FLOAT_EQ(v, 8);
  EXPECT_EQ(Count("Could not find anim curve.\n"), 2);
}

TEST_F(AnimCurveTest, ColourTracksPackTheirFourChannels) {
  // One packed colour under each of the four channels, as the data file
  // stores a colour keyframe.
  auto* t = static_cast<ColourTrack*>(SequenceTrack_New(eSTT_Colour));
  KeyframeChannelMap* map = KeyframeChannelMap_New();
  // The four entries carry the same full colour and differ in their channel number, so each
  // channel has to take its own byte from it. Putting the four bytes together again must give the
  // original colour.
  for (int32_t channel = 0; channel < 4; ++channel) {
    auto* d = new SequenceColourKeyframeData();
    d->colour = 0xFFFF0000u;  // alpha 255, blue 255
    d->channel = channel;
    map->Insert(channel, d);
  }
  ASSERT_TRUE(t->keyframes->AddKeyframe(0, 1, false, map));
  uint32_t c = 0;
  ASSERT_TRUE(t->GetValue(0, 60, &c));
  EXPECT_EQ(c, 0xFFFF0000u);
  EXPECT_EQ(t->channelPoints.size(), 4u) << "channels 0 to 3 built";

  // A curve channel below 0 gives 255 for that channel.
  AnimationCurve* curve = AnimCurve_Create();
  // Both points have the same value, so the curve gives -100 wherever it is sampled. Without the
  // special case for negative values, such a number could not be packed into a byte.
  curve->AddChannel(Channel(kCurveType_Linear, {{0, -100}, {1, -100}}));
  auto* u = static_cast<ColourTrack*>(SequenceTrack_New(eSTT_Colour));
  auto* e = new SequenceColourKeyframeData();
  e->curve.curveIndex = curve->index;
  u->keyframes->AddKeyframeWith(0, 10, false, 0, e);
  ASSERT_TRUE(u->GetValue(5, 60, &c));
  EXPECT_EQ(c, 0xFFFFFFFFu);
}

TEST_F(AnimCurveTest, SpriteFramesTimes) {
  auto* t = static_cast<SpriteFramesTrack*>(SequenceTrack_New(eSTT_SpriteFrames));
  // Without keyframes there is no frame to show, and the answer is -1.
  EXPECT_EQ(t->GetFrameAt(0), -1);
  auto* a = new SequenceSpriteFramesKeyframeData();
  auto* b = new SequenceSpriteFramesKeyframeData();
  b->imageIndex = 3;
  t->keyframes->AddKeyframeWith(0, 4, false, 1, a);
  t->keyframes->AddKeyframeWith(4, 4, false, 1, b);
  EXPECT_FLOAT_EQ(t->GetFrameAt(2), 1.5f);
  // The whole part comes from the keyframe's image and the fraction from the time passed within
  // it: frame 5 is 1 of 4 frames into the second keyframe, so 3 + 0.25.
  EXPECT_FLOAT_EQ(t->GetFrameAt(5), 3.25f);
  // The second keyframe ends at frame 8. Unlike a real track, which holds its last value, this one
  // answers -1 past the end.
  EXPECT_FLOAT_EQ(t->GetFrameAt(9), -1);
}

// ---- The curve chunk -----------------------------------------------------------------------

// A block holding one ACRV chunk (data at offset 8) and, after it, names.
class ChunkBuilder {
 public:
  // Words are copied in the machine's own byte order.
  void U32(uint32_t v) { Put(&v, 4); }
  void F32(float v) { Put(&v, 4); }
  size_t Here() const { return bytes_.size(); }
  // Overwrites a word that has already been written and does not grow the buffer, so the position
  // must come from an earlier Here. Positions stay valid as bytes are added, where a pointer into
  // the vector might not.
  void Patch(size_t at, uint32_t v) { std::memcpy(&bytes_[at], &v, 4); }
  // Starts with 8 zero bytes in place of the chunk header, so that Here gives offsets from the
  // start of the file, the form the records store.
  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(8, 0);

 private:
  void Put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
};

// size counts the chunk's own data, while bytes also holds the names behind it. The two limits
// differ, and the loader must use the right one for each kind of offset.
struct ChunkFile {
  std::vector<uint8_t> bytes;
  uint32_t data = 8;
  uint32_t size = 0;
};

// Curves of channels {type, iterations, points}; names "curve_<i>" and
// "ch_<i>_<j>" placed after the chunk.
ChunkFile CurveChunk(const std::vector<std::vector<std::pair<int32_t, int32_t>>>& curves) {
  ChunkBuilder b;
  b.U32(1);
  b.U32(static_cast<uint32_t>(curves.size()));
  // The offset list comes before the records it points to, so it is written as zeros first and
  // each entry is patched when its record starts.
  const size_t offsets = b.Here();
  for (size_t i = 0; i < curves.size(); ++i) b.U32(0);
  std::vector<std::pair<size_t, std::string>> names;
  for (size_t i = 0; i < curves.size(); ++i) {
    b.Patch(offsets + 4 * i, static_cast<uint32_t>(b.Here()));
    // Remembers where the name word stands, since the text has no position yet. The zero written
    // next is replaced once the chunk is finished.
    names.emplace_back(b.Here(), "curve_" + std::to_string(i));
    b.U32(0);
    b.U32(0);
    b.U32(static_cast<uint32_t>(curves[i].size()));
    for (size_t j = 0; j < curves[i].size(); ++j) {
      names.emplace_back(b.Here(), "ch_" + std::to_string(i) + "_" + std::to_string(j));
      b.U32(0);
      b.U32(static_cast<uint32_t>(curves[i][j].first));
      b.U32(static_cast<uint32_t>(curves[i][j].second));
      b.U32(2);
      for (int p = 0; p < 2; ++p) {
        // Two points, (0, 0) and (1, 10), with the other four floats zero. A point takes 24 bytes.
        for (float f : {static_cast<float>(p), 10.0f * static_cast<float>(p), 0.0f, 0.0f, 0.0f, 0.0f}) b.F32(f);
      }
    }
  }
  ChunkFile file;
  // Measured before the names are appended, which leaves them outside the chunk but inside the
  // file. Moving this below the loop would hide a loader that limits names to the chunk.
  file.size = static_cast<uint32_t>(b.Here() - 8);
  for (const auto& [at, text] : names) {
    b.Patch(at, static_cast<uint32_t>(b.Here()));
    for (char c : text) b.bytes_.push_back(static_cast<uint8_t>(c));
    b.bytes_.push_back(0);
  }
  file.bytes = b.bytes_;
  return file;
}

class CurveChunkTest : public AnimCurveTest {
 protected:
  void TearDown() override {
    // The load state still holds a pointer to the bytes of a chunk local to the test, so it is
    // cleared before the rest of the teardown runs.
    CodeLoad_Reset();
    GameLoad_ResetErrors();
    AnimCurveTest::TearDown();
  }
  bool Load(ChunkFile& f) {
    // The loader reads through this pointer without a copy made here, so the caller's file must
    // outlive the load. Clearing the errors lets the error count speak for this load alone.
    CodeLoad_State().base = f.bytes.data();
    CodeLoad_State().size = f.bytes.size();
    GameLoad_ResetErrors();
    return AnimCurve_LoadChunk(f.data, f.size);
  }
};

TEST_F(CurveChunkTest, CurvesLoadInChunkOrderWithEveryChannelType) {
  // The empty second curve checks that a record without channels neither fails nor shifts the
  // curve after it.
  ChunkFile f = CurveChunk({{{0, 16}, {1, 8}, {2, 4}}, {}, {{2, 16}}});
  ASSERT_TRUE(Load(f)) << GameLoad_LastError();
  ASSERT_EQ(AnimCurve_FilledCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    AnimationCurve* c = AnimCurve_Get(i);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->index, i);
    EXPECT_EQ(c->fromDataFile, 1);
    EXPECT_EQ(c->name, "curve_" + std::to_string(i));
  }
  AnimationCurve* first = AnimCurve_Get(0);
  ASSERT_EQ(first->channels.size(), 3u);
  // Channel names are read from behind the chunk, so this also checks that name offsets count from
  // the start of the file.
  EXPECT_EQ(first->channels[1]->name, "ch_0_1");
  EXPECT_EQ(first->channels[1]->type, kCurveType_CatmullRom);
  EXPECT_EQ(first->channels[1]->iterations, 8);
  ASSERT_EQ(first->channels[2]->points.size(), 2u);
  EXPECT_EQ(first->channels[2]->points[1]->value, 10.0f);
  EXPECT_FLOAT_EQ(first->channels[0]->Evaluate(0.5f), 5.0f);
  EXPECT_TRUE(AnimCurve_Get(1)->channels.empty());

  // They stay through a full collection: the container holds them.
  GC_Update(kGCOldestGeneration);
  EXPECT_TRUE(InTable(first));
  EXPECT_TRUE(InTable(first->channels[2]->points[1]));
}

TEST_F(CurveChunkTest, TruncatedAndLyingChunksFailWithOneMessage) {
  const ChunkFile good = CurveChunk({{{0, 16}, {2, 4}}, {{1, 8}}});
  // Entry 0 of the offset list stands at byte 16, after the 8 header bytes and two words. A curve
  // record has 12 bytes before its channels, and a channel's point count lies 12 bytes into it,
  // which explains the patch positions below.
  const uint32_t first_record = [&] {
    uint32_t v;
    std::memcpy(&v, &good.bytes[16], 4);
    return v;
  }();
  // A row either patches one word or shortens the chunk. The large counts are picked for their
  // arithmetic: 0x10000000 channels of 16 header bytes make 2^32, which is 0 in 32 bits, and 2^31
  // is negative as a signed number.
  const struct {
    const char* what;
    size_t at;       // patch offset (0: none)
    uint32_t value;  // patched word
    int32_t cut;     // bytes cut from the chunk's end
  } cases[] = {
      {"a curve count beyond the chunk", 12, 1000, 0},
      {"an offset outside the chunk", 16, 5000, 0},
      {"an offset inside the list", 16, 12, 0},
      {"a channel count beyond the chunk", first_record + 8, 0x10000000u, 0},
      {"a point count of 2^31", first_record + 12 + 12, 0x80000000u, 0},
      {"a point count beyond the chunk", first_record + 12 + 12, 3000, 0},
      {"a name outside the file", first_record, 0x7FFFFFF0u, 0},
      {"truncated", 0, 0, 20},
      {"no count", 0, 0, static_cast<int32_t>(good.size) - 4},
  };
  for (const auto& c : cases) {
    // Curves left over from the previous row would otherwise still be in the table and spoil the
    // check for a missing second curve.
    ResetModel();
    ChunkFile f = good;
    if (c.at != 0) std::memcpy(&f.bytes[c.at], &c.value, 4);
    // Only the stated size shrinks and the bytes stay in memory. A read past the chunk's end would
    // thus find good data and succeed, so the failure has to come from the size check.
    f.size -= static_cast<uint32_t>(c.cut);
    EXPECT_FALSE(Load(f)) << c.what;
    EXPECT_EQ(GameLoad_ErrorCount(), 1) << c.what;
    EXPECT_NE(std::string(GameLoad_LastError()).find("ACRV"), std::string::npos) << c.what;
    // Some rows break in the second curve, after the first was read whole. What matters here is
    // that the curve being read at the failure does not stay in the table.
    EXPECT_EQ(AnimCurve_Get(1), nullptr) << c.what << ": the curve read half is not kept";
  }
}

TEST_F(CurveChunkTest, EmbeddedCurvesAreStandaloneOrInTheTable) {
  // gamekit's embedded record, inside a chunk of its own.
  gamekit::AnimCurveDesc desc;
  gamekit::CurveChannelDesc channel;
  channel.points.resize(1);
  channel.points[0].value = 4;
  desc.channels = {channel};
  gamekit::DataWriter w;
  w.BeginChunk("XCRV");
  gamekit::WriteEmbeddedCurve(w, desc);
  w.EndChunk();
  std::vector<uint8_t> bytes = w.Finish();
  CodeLoad_State().base = bytes.data();
  CodeLoad_State().size = bytes.size();
  // The chunk's data starts at byte 16 of the written file. Its one record fills it to the end, so
  // a correct read leaves the cursor exactly there.
  const uint64_t start = 16, end = bytes.size();
  uint64_t cursor = start;
  // With false the curve stays out of the table and keeps index -1; with true, further down, the
  // same bytes give a curve in slot 0.
  AnimationCurve* loose = AnimCurve_ReadEmbedded(&cursor, end, false);
  ASSERT_NE(loose, nullptr) << GameLoad_LastError();
  EXPECT_EQ(cursor, end);
  EXPECT_EQ(loose->index, -1);
  EXPECT_FALSE(loose->hasName);
  EXPECT_EQ(loose->channels[0]->Evaluate(0.5f), 4.0f);
  EXPECT_EQ(AnimCurve_FilledCount(), 0);
  // A successful read moves the cursor past the record, so it is set back to read the same record
  // again.
  cursor = start;
  AnimationCurve* kept = AnimCurve_ReadEmbedded(&cursor, end, true);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->index, 0);
  cursor = start;
  // Four bytes less cut into the last point. The read returns null and leaves the cursor where it
  // was, so a caller never continues from the middle of a record.
  EXPECT_EQ(AnimCurve_ReadEmbedded(&cursor, end - 4, false), nullptr) << "a point past the end";
  EXPECT_EQ(cursor, start);
}

}  // namespace
}  // namespace sequence_test
