// The animation-curve built-ins: curves made, found and destroyed by
// scripts, their channels found by index or name, channels evaluated, new
// channels and points, and the six queries by plain index that have no row
// in the built-in table.
#include <cstdint>

#include "asset/asset_lookup.h"
#include "asset/sequence_rows.h"
#include "sequence/anim_curve.h"
#include "sequence/sequence_argument.h"
#include "sequence/sequence_builtins.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_string.h"

namespace {

// The curve of argument 0 of a handler without a table row: a plain index,
// silent when it names none.
AnimationCurve* PlainCurve(const RValue* args) { return AnimCurve_Get(ZZGetInt32(args, 0)); }

// Channel `arg` of a plain-index curve, or null (silent).
AnimationCurveChannel* PlainChannel(const RValue* args, int32_t arg) {
  const AnimationCurve* curve = PlainCurve(args);
  const int32_t c = ZZGetInt32(args, arg);
  // The null test comes first because the size test reads the curve, and negatives are refused
  // before the cast to size_t, where -1 would become a huge index. With 3 channels, 0 to 2 pass
  // and 3 answers null.
  if (curve == nullptr || c < 0 || c >= static_cast<int32_t>(curve->channels.size())) return nullptr;
  // The entry itself can be null, so callers test the result even for an index in range.
  return curve->channels[static_cast<size_t>(c)];
}

// Point args[2] of channel args[1] of curve args[0], each a plain index. PlainChannel passes a
// missing curve or channel on as null, so one null answer covers a failure at any of the three
// levels.
const CurvePoint* PlainPoint(const RValue* args) {
  const AnimationCurveChannel* channel = PlainChannel(args, 1);
  const int32_t p = ZZGetInt32(args, 2);
  if (channel == nullptr || p < 0 || p >= static_cast<int32_t>(channel->points.size())) return nullptr;
  return channel->points[static_cast<size_t>(p)];
}

// The first channel, in array order, whose name equals the text; -1.
int32_t ChannelIndexByName(const AnimationCurve& curve, const char* name) {
  for (size_t i = 0; i < curve.channels.size(); ++i) {
    const AnimationCurveChannel* c = curve.channels[i];
    // Null and unnamed entries are passed over, so a match is a real channel and callers may use
    // its index without a null test.
    if (c != nullptr && c->hasName && c->name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

// Reads a script value as a curve: an object must be of the curve kind, and anything else is taken
// as a reference to a slot of the curve table. Null is the one failure answer and no error is
// raised at this level, so handlers supply their own message.
AnimationCurve* AnimCurve_FromArgument(const RValue* arg) {
  if (arg == nullptr) return nullptr;
  if (RValue_GetKind(arg) == VALUE_OBJECT) {
    return SequenceBuiltin_ObjectOfKind<AnimationCurve>(arg, kObjectKind_AnimationCurve);
  }
  return AnimCurve_Get(SlotTableArg_Index(arg, kAssetAnimCurve, AnimCurve_SlotCount()));
}

// The shared helper gets AnimCurve_Create as the maker and the text for a failed creation; the
// script's arguments are not passed on.
void F_AnimcurveCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  TableAsset_Create(result, AnimCurve_Create, "animcurve_create() - could not create new curve");
}

// AnimCurve_FromArgument resolves the argument, so a curve object and a curve index are handled
// alike. The three messages keep apart a missing argument, one that names no curve, and a curve
// that may not be deleted.
void F_AnimcurveDestroy(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  TableAsset_Destroy(result, argc, args, AnimCurve_FromArgument, AnimCurve_Delete,
                     "animcurve_destroy() - requires a curve ID or object",
                     "animcurve_destroy() - specified curve not valid",
                     "animcurve_destroy() - can't delete a curve created in the IDE");
}

void F_AnimcurveGet(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  TableAsset_Get(result, argc, args, AnimCurve_FromArgument, "animcurve_get() - requires a curve ID",
                 "animcurve_get() - specified curve not valid");
}

// Passes the object kind and the asset type separately instead of AnimCurve_FromArgument, so
// telling a struct from an index is left to the helper.
void F_AnimcurveExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  TableAsset_Exists(result, argc, args, kObjectKind_AnimationCurve, kAssetAnimCurve, AnimCurve_Get,
                    "animcurve_exists() - requires an animcurve ID or struct");
}

// Failures differ by cause: a wrong object, a channel index out of range and a null channel raise
// an error, while an index that names no curve and an unknown channel name quietly leave -1.
// Scripts can depend on the quiet cases, so keep the split.
void F_AnimcurveGetChannel(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The failure answer is stored first, so each early return below leaves -1 in the result.
  RValue_SetReal(result, -1.0);
  if (!SequenceBuiltin_CountIs(argc, args, 2, "animcurve_get_channel")) return;
  const AnimationCurve* curve = nullptr;
  if (RValue_GetKind(&args[0]) == VALUE_OBJECT) {
    curve = SequenceBuiltin_ObjectOfKind<AnimationCurve>(&args[0], kObjectKind_AnimationCurve);
    if (curve == nullptr) {
      Error_Raise("animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
      return;
    }
  } else {
    curve = AnimCurve_Get(ZZGetInt32(args, 0));
    if (curve == nullptr) return;
  }
  if (RValue_GetKind(&args[1]) == VALUE_STRING) {
    const int32_t c = ChannelIndexByName(*curve, ZZGetString(args, 1));
    // ChannelIndexByName skips null entries, so this path needs no null test, unlike the path by
    // index below.
    if (c >= 0) RValue_SetObject(result, curve->channels[static_cast<size_t>(c)]);
    return;
  }
  const int32_t c = ZZGetInt32(args, 1);
  if (c < 0 || c >= static_cast<int32_t>(curve->channels.size())) {
    Error_Raise("animcurve_get_channel() - specified channel index out of range");
    return;
  }
  AnimationCurveChannel* channel = curve->channels[static_cast<size_t>(c)];
  if (channel == nullptr) {
    Error_Raise("animcurve_get_channel() - specified channel is invalid");
    return;
  }
  RValue_SetObject(result, channel);
}

// Unlike animcurve_get_channel, a curve index that names nothing raises an error here, and the
// channel must be given by name.
void F_AnimcurveGetChannelIndex(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!SequenceBuiltin_CountIs(argc, args, 2, "animcurve_get_channel_index")) return;
  const AnimationCurve* curve = AnimCurve_FromArgument(&args[0]);
  if (curve == nullptr) {
    Error_Raise("animcurve_get() - specified curve not valid");
    return;
  }
  if (RValue_GetKind(&args[1]) != VALUE_STRING) {
    Error_Raise("animcurve_get_channel() - second parameter must be channel name");
    return;
  }
  // An unknown name is not an error: the -1 of the search becomes the result. For channels named
  // a, b, b the text b gives 1.
  RValue_SetReal(result, ChannelIndexByName(*curve, ZZGetString(args, 1)));
}

void F_AnimcurveChannelEvaluate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The failure answer is 0 here, not the -1 of the lookups.
  RValue_SetReal(result, 0.0);
  if (argc != 2 || args == nullptr) {
    Error_Raise("animcurvechannel_evaluate() - wrong number of arguments");
    return;
  }
  AnimationCurveChannel* channel =
      SequenceBuiltin_ObjectOfKind<AnimationCurveChannel>(&args[0], kObjectKind_AnimationCurveChannel);
  if (channel == nullptr) {
    Error_Raise("animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
    return;
  }
  const float x = ZZGetFloat(args, 1);
  // Evaluate rebuilds stale samples first and clamps x to [0, 1]; a channel
  // with one sample gives its value and one without samples 0.
  RValue_SetReal(result, channel->Evaluate(x));
}

// The channel is handed out as a bare object, attached to no curve; the arguments are ignored.
void F_AnimcurveChannelNew(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetObject(result, new AnimationCurveChannel());
}

void F_AnimcurvePointNew(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetObject(result, new CurvePoint());
}

// ---- Without a table row -----------------------------------------------------------------

void F_AnimcurveGetName(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!SequenceBuiltin_CountIs(argc, args, 1, "animcurve_get_name")) return;
  if (const AnimationCurve* curve = PlainCurve(args)) {
    // A missing curve leaves the number -1, while an unnamed curve gives an empty string, so the
    // result's type tells the two apart.
    RValue_SetString(result, curve->hasName ? curve->name.c_str() : "");
  }
}

void F_AnimcurveGetNumChannels(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!SequenceBuiltin_CountIs(argc, args, 1, "animcurve_get_numchannels")) return;
  if (const AnimationCurve* curve = PlainCurve(args)) {
    RValue_SetReal(result, static_cast<double>(curve->channels.size()));
  }
}

void F_AnimcurveGetChannelDescription(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!SequenceBuiltin_CountIs(argc, args, 2, "animcurve_get_channel_description")) return;
  // The script gets the channel's type field as a number, not a text.
  if (const AnimationCurveChannel* c = PlainChannel(args, 1)) RValue_SetReal(result, c->type);
}

void F_AnimcurveGetChannelNumPoints(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!SequenceBuiltin_CountIs(argc, args, 2, "animcurve_get_channel_numpoints")) return;
  if (const AnimationCurveChannel* c = PlainChannel(args, 1)) {
    // A channel without points gives 0, which keeps it apart from the -1 of a missing channel.
    RValue_SetReal(result, static_cast<double>(c->points.size()));
  }
}

void F_AnimcurveGetChannelPointX(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!SequenceBuiltin_CountIs(argc, args, 3, "animcurve_get_channel_point_x")) return;
  if (const CurvePoint* p = PlainPoint(args)) RValue_SetReal(result, p->posx);
}

void F_AnimcurveGetChannelPointValue(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!SequenceBuiltin_CountIs(argc, args, 3, "animcurve_get_channel_point_value")) return;
  // The point's own value may be -1 too, so that result alone does not prove the point is missing.
  if (const CurvePoint* p = PlainPoint(args)) RValue_SetReal(result, p->value);
}
