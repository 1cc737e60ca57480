// The animation-curve built-ins called by name on a gamekit game with one
// curve from its data file: the argument rule, creation and destruction,
// channels by index and by name, evaluation with its clamps, equal x, a
// changed point and channels of fewer than two samples, and the queries by
// plain index that have no table row.
#include <string>
#include <vector>

#include "sequence_builtin_fixture.h"
#include "sequence_fixture.h"
#include "sequence/anim_curve.h"
#include "sequence/sequence_builtins.h"
#include "sequence/sequence_model.h"

namespace {

using sequence_builtin_test::kCurveTag;
using sequence_builtin_test::kSequenceTag;
using sequence_builtin_test::Obj;
using asset_test::Num;
using asset_test::Ref;

// A linear channel of the points, named.
AnimationCurveChannel* LinearChannel(std::initializer_list<std::pair<float, float>> points, const char* name) {
  AnimationCurveChannel* c = sequence_test::Channel(kCurveType_Linear, points);
  c->name = name;
  c->hasName = true;
  return c;
}

// The game starts with the data file's curve in slot 0, and the index expectations below build on
// that: the first curve a test creates gets index 1.
class AnimCurveBuiltinsTest : public sequence_builtin_test::SequenceBuiltinGameTest {
 protected:
  AnimationCurve* NewCurve() {
    const RValue v = Call("animcurve_create");
    EXPECT_EQ(v.kind, VALUE_OBJECT);
    // EXPECT does not stop the test, so a result of another kind becomes null here instead of
    // being cast to a curve.
    return v.kind == VALUE_OBJECT ? static_cast<AnimationCurve*>(v.pObj) : nullptr;
  }
  double Evaluate(AnimationCurveChannel* c, double x) { return Real("animcurve_channel_evaluate", {Obj(c), Num(x)}); }
};

TEST_F(AnimCurveBuiltinsTest, CreateExistsGetAndDestroy) {
  AnimationCurve* curve = NewCurve();
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->index, 1);
  // Object, plain number and tagged reference are three ways to name one curve, and each must lead
  // to the same object.
  for (const RValue& arg : {Obj(curve), Num(1), Ref(kCurveTag, 1)}) {
    EXPECT_EQ(Real("animcurve_exists", {arg}), 1);
    const RValue got = Call("animcurve_get", {arg});
    ASSERT_EQ(got.kind, VALUE_OBJECT);
    EXPECT_EQ(got.pObj, curve);
  }
  // Names are never looked up; a sequence reference is not a curve.
  EXPECT_EQ(Real("animcurve_exists", {Str("curve_ide")}), 0);
  // Index 0 does hold a curve, so the answer 0 comes from the tag and not from an empty slot.
  EXPECT_EQ(Real("animcurve_exists", {Ref(kSequenceTag, 0)}), 0);
  EXPECT_EQ(Raised("animcurve_exists", {}), "animcurve_exists() - requires an animcurve ID or struct");
  // Finding the text at position 0 with rfind is a starts-with test, so whatever follows this
  // prefix in the message is left open.
  EXPECT_EQ(Raised("animcurve_get", {Ref(kSequenceTag, 0)})
                .rfind("animcurve_get argument 1 incorrect type (sequence) expecting a animcurve", 0),
            0u);
  // Slots 0 and 1 exist, which makes 2 the first index past the table. The destroyed index 1
  // further down gives a different message, because that slot still exists but is empty.
  EXPECT_EQ(Raised("animcurve_get", {Num(2)})
                .rfind("animcurve_get argument 1 invalid reference to (animcurve) - requested 2 max is 2", 0),
            0u);

  // The data file's curve stays.
  EXPECT_EQ(Raised("animcurve_destroy", {Num(0)}), "animcurve_destroy() - can't delete a curve created in the IDE");
  // The refused destroy must have left the curve in place.
  EXPECT_EQ(Real("animcurve_exists", {Num(0)}), 1);

  // A successful destroy answers -1, which is not an error here. Afterwards neither the object nor
  // its old index may count as existing, and the filled count falls back to the data file's one
  // curve.
  EXPECT_EQ(Real("animcurve_destroy", {Obj(curve)}), -1);
  EXPECT_EQ(Real("animcurve_exists", {Obj(curve)}), 0);
  EXPECT_EQ(Real("animcurve_exists", {Num(1)}), 0);
  EXPECT_EQ(AnimCurve_FilledCount(), 1);
  EXPECT_EQ(Raised("animcurve_destroy", {Num(1)}), "animcurve_destroy() - specified curve not valid");
  EXPECT_EQ(Raised("animcurve_get", {Num(1)}), "animcurve_get() - specified curve not valid");
}

// Failures come in two kinds that scripts can tell apart: an unknown name or a plain index without
// a curve quietly gives -1, while a bad channel index or a wrong object raises an error.
TEST_F(AnimCurveBuiltinsTest, ChannelsByIndexAndByName) {
  AnimationCurve* curve = AnimCurve_Get(0);
  ASSERT_NE(curve, nullptr);
  ASSERT_EQ(curve->channels.size(), 2u);
  const RValue by_name = Call("animcurve_get_channel", {Num(0), Str("y")});
  ASSERT_EQ(by_name.kind, VALUE_OBJECT);
  EXPECT_EQ(by_name.pObj, curve->channels[1]);
  const RValue by_index = Call("animcurve_get_channel", {Obj(curve), Num(0)});
  ASSERT_EQ(by_index.kind, VALUE_OBJECT);
  EXPECT_EQ(by_index.pObj, curve->channels[0]);
  EXPECT_EQ(Raised("animcurve_get_channel", {Num(0), Str("z")}), "") << "an unknown name is silent";
  EXPECT_EQ(Real("animcurve_get_channel", {Num(0), Str("z")}), -1);
  EXPECT_EQ(Real("animcurve_get_channel", {Num(5), Num(0)}), -1) << "a plain index naming no curve is silent";
  // The curve has two channels, so 2 is the first index past the end. With -1 in the next check,
  // both sides of the range are covered.
  EXPECT_EQ(Raised("animcurve_get_channel", {Num(0), Num(2)}),
            "animcurve_get_channel() - specified channel index out of range");
  EXPECT_EQ(Raised("animcurve_get_channel", {Num(0), Num(-1)}),
            "animcurve_get_channel() - specified channel index out of range");
  // A channel is an object too, so this shows that the kind is checked before the object is used
  // as a curve.
  EXPECT_EQ(Raised("animcurve_get_channel", {Obj(curve->channels[0]), Num(0)}),
            "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
  EXPECT_EQ(Raised("animcurve_get_channel", {Num(0)}), "animcurve_get_channel() - wrong number of arguments");

  AnimationCurve* mine = NewCurve();
  // Pushed straight into the vector to plant an empty slot. The curve then holds null at 0 and the
  // channel y at 1.
  mine->channels.push_back(nullptr);
  mine->AddChannel(LinearChannel({{0, 1}}, "y"));
  EXPECT_EQ(Raised("animcurve_get_channel", {Obj(mine), Num(0)}),
            "animcurve_get_channel() - specified channel is invalid");

  EXPECT_EQ(Real("animcurve_get_channel_index", {Num(0), Str("y")}), 1);
  // Skipping a null channel does not renumber the rest: the answer is the position in the vector,
  // so y is still 1.
  EXPECT_EQ(Real("animcurve_get_channel_index", {Obj(mine), Str("y")}), 1) << "null channels are skipped";
  EXPECT_EQ(Real("animcurve_get_channel_index", {Num(0), Str("q")}), -1);
  EXPECT_EQ(Raised("animcurve_get_channel_index", {Num(0), Num(1)}),
            "animcurve_get_channel() - second parameter must be channel name");
  EXPECT_EQ(Raised("animcurve_get_channel_index", {Obj(mine->channels[1]), Str("y")}),
            "animcurve_get() - specified curve not valid");
}

TEST_F(AnimCurveBuiltinsTest, EvaluateClampsAndInterpolates) {
  AnimationCurveChannel* ramp = LinearChannel({{0, 2}, {0.5f, 4}, {1, 10}}, "ramp");
  struct Case {
    double x, want;
  };
  // Outside 0 to 1 the end values hold. Inside, x = 0.25 lies halfway between 2 and 4 and gives 3,
  // and x = 0.75 lies halfway between 4 and 10 and gives 7.
  const Case cases[] = {{-5, 2}, {0, 2}, {0.25, 3}, {0.5, 4}, {0.75, 7}, {1, 10}, {7, 10}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(Evaluate(ramp, c.x), c.want) << c.x;

  // Equal x: the first sample of the pair, no division by zero.
  EXPECT_FLOAT_EQ(Evaluate(LinearChannel({{0, 1}, {1, 5}, {1, 9}}, "end"), 1), 5);
  // x = 0.7 lies beyond both samples, yet the answer is the first one's 3 and not the last one's
  // 4.
  EXPECT_FLOAT_EQ(Evaluate(LinearChannel({{0.5f, 3}, {0.5f, 4}}, "flat"), 0.7), 3);

  // Fewer than two samples: the one sample's value, else 0.
  EXPECT_FLOAT_EQ(Evaluate(LinearChannel({{0.3f, 6}}, "one"), 0.9), 6);
  EXPECT_EQ(Evaluate(LinearChannel({}, "none"), 0.5), 0);
  // Built as a linear channel and switched before its first evaluation here. The check below
  // accepts either 0 or the lone point's 8.
  auto* catmull = LinearChannel({{0.2f, 8}}, "catmull");
  catmull->type = kCurveType_CatmullRom;
  const double one_point = Evaluate(catmull, 0.5);
  EXPECT_TRUE(one_point == 0 || one_point == 8) << one_point;

  // A changed point: the samples are rebuilt before the next evaluation.
  EXPECT_FLOAT_EQ(Evaluate(ramp, 0.75), 7);
  // Writing the value alone does not mark the samples as stale; Touch does that. Afterwards x =
  // 0.75 lies halfway between 4 and 20, which gives 12 where it was 7.
  ramp->points[2]->value = 20;
  ramp->points[2]->Touch();
  EXPECT_FLOAT_EQ(Evaluate(ramp, 0.75), 12);

  EXPECT_EQ(Raised("animcurve_channel_evaluate", {Obj(ramp)}),
            "animcurvechannel_evaluate() - wrong number of arguments");
  EXPECT_EQ(Raised("animcurve_channel_evaluate", {Num(0), Num(0.5)}),
            "animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
  // A curve is a valid object of the wrong kind, so it must be refused just like the number above.
  EXPECT_EQ(Raised("animcurve_channel_evaluate", {Obj(AnimCurve_Get(0)), Num(0.5)}),
            "animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
}

TEST_F(AnimCurveBuiltinsTest, NewChannelsAndPoints) {
  const RValue channel = Call("animcurve_channel_new");
  ASSERT_EQ(channel.kind, VALUE_OBJECT);
  // The cast below depends on this kind, since a script value carries no more than a pointer to
  // the base object.
  EXPECT_EQ(channel.pObj->m_objectKind, kObjectKind_AnimationCurveChannel);
  EXPECT_EQ(static_cast<AnimationCurveChannel*>(channel.pObj)->iterations, 16);
  const RValue point = Call("animcurve_point_new");
  ASSERT_EQ(point.kind, VALUE_OBJECT);
  EXPECT_EQ(point.pObj->m_objectKind, kObjectKind_CurvePoint);
}

// These functions cannot be reached by name, so the test calls the handlers directly and builds
// the argument array itself. Unlike the named calls, a bad curve, channel or point index gives -1
// here.
TEST_F(AnimCurveBuiltinsTest, QueriesByPlainIndex) {
  using Handler = ASSET_HANDLER((*));
  struct Case {
    Handler handler;
    const char* name;
    std::vector<double> args;
    double want;
  };
  const Case cases[] = {
      {F_AnimcurveGetNumChannels, "animcurve_get_numchannels", {0}, 2},
      {F_AnimcurveGetNumChannels, "animcurve_get_numchannels", {3}, -1},
      {F_AnimcurveGetChannelDescription, "animcurve_get_channel_description", {0, 1}, 1},
      {F_AnimcurveGetChannelDescription, "animcurve_get_channel_description", {0, 2}, -1},
      {F_AnimcurveGetChannelNumPoints, "animcurve_get_channel_numpoints", {0, 1}, 3},
      {F_AnimcurveGetChannelNumPoints, "animcurve_get_channel_numpoints", {-1, 0}, -1},
      {F_AnimcurveGetChannelPointX, "animcurve_get_channel_point_x", {0, 1, 1}, 0.5},
      {F_AnimcurveGetChannelPointX, "animcurve_get_channel_point_x", {0, 1, 3}, -1},
      {F_AnimcurveGetChannelPointValue, "animcurve_get_channel_point_value", {0, 1, 2}, 3},
      {F_AnimcurveGetChannelPointValue, "animcurve_get_channel_point_value", {0, 0, -1}, -1},
  };
  for (const Case& c : cases) {
    std::vector<RValue> args;
    for (double a : c.args) args.push_back(Num(a));
    RValue r;
    // The result starts as undefined, so the number compared below has to come from the handler.
    RValue_SetUndefined(&r);
    c.handler(&r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    EXPECT_EQ(r.val, c.want) << c.name;
    // Dropping the last argument leaves one too few, so each row also checks the argument count.
    // The message is built from the row's name, which must therefore match the name the handler
    // reports.
    args.pop_back();
    EXPECT_EQ(RaisedBy([&] { c.handler(&r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data()); }),
              std::string(c.name) + "() - wrong number of arguments");
  }
  RValue name;
  RValue_SetUndefined(&name);
  RValue arg = Num(0);
  F_AnimcurveGetName(&name, nullptr, nullptr, 1, &arg);
  ASSERT_EQ(name.kind, VALUE_STRING);
  EXPECT_STREQ(RefString_Text(name.pRefString), "curve_ide");
  // The result holds a string that the caller has to release, and its text must be read before
  // this point.
  RValue_Free(&name);
}

}  // namespace
