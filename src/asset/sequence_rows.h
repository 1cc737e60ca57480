// The sequence and animation-curve rows of the asset family. The asset
// registrar lists them; sequences and curves live in a folder above this
// one, which defines the handlers (sequence/sequence_builtins.cpp and
// sequence/anim_curve_builtins.cpp).
#pragma once

#include "asset/resource_handlers.h"

// Sequences: fields, tracks, the asset functions and the constructors.
ASSET_HANDLER(F_SequenceLength);
ASSET_HANDLER(F_SequenceFps);
ASSET_HANDLER(F_SequenceLoopmode);
ASSET_HANDLER(F_SequenceName);
ASSET_HANDLER(F_SequenceGetLength);
ASSET_HANDLER(F_SequenceGetFps);
ASSET_HANDLER(F_SequenceGetLoopmode);
ASSET_HANDLER(F_SequenceGetName);
ASSET_HANDLER(F_SequenceGetTracks);
ASSET_HANDLER(F_SequenceTrackGetName);
ASSET_HANDLER(F_SequenceTrackGetType);
ASSET_HANDLER(F_SequenceTrackGetAnimcurves);
ASSET_HANDLER(F_SequenceTrackGetNumKeyframes);
ASSET_HANDLER(F_SequenceTrackGetKeyframe);
ASSET_HANDLER(F_SequenceTrackGetTracks);
ASSET_HANDLER(F_SequenceCreate);
ASSET_HANDLER(F_SequenceDestroy);
ASSET_HANDLER(F_SequenceGet);
ASSET_HANDLER(F_SequenceExists);
ASSET_HANDLER(F_SequenceKeyframeNew);
ASSET_HANDLER(F_SequenceKeyframeDataNew);
ASSET_HANDLER(F_SequenceTrackNew);
ASSET_HANDLER(F_SequenceGetObjects);
ASSET_HANDLER(F_SequenceInstanceOverrideObject);

// Animation curves.
ASSET_HANDLER(F_AnimcurveGet);
ASSET_HANDLER(F_AnimcurveGetChannel);
ASSET_HANDLER(F_AnimcurveGetChannelIndex);
ASSET_HANDLER(F_AnimcurveChannelEvaluate);
ASSET_HANDLER(F_AnimcurveCreate);
ASSET_HANDLER(F_AnimcurveDestroy);
ASSET_HANDLER(F_AnimcurveExists);
ASSET_HANDLER(F_AnimcurveChannelNew);
ASSET_HANDLER(F_AnimcurvePointNew);
