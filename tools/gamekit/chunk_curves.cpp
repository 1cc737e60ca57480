/*
 * Serialises animation curves through a DataWriter, either as a chunk of records behind an offset
 * table or as a nameless record at the current position; both forms share one routine for channels
 * and points.
 */
#include "gamekit/chunk_curves.h"

namespace gamekit {

namespace {

void Name(DataWriter& w, const std::string& name) {
  if (name.empty()) {
    w.U32(0);
  } else {
    w.StringRef(name);
  }
}

void Channels(DataWriter& w, const AnimCurveDesc& curve) {
  w.U32(static_cast<uint32_t>(curve.channels.size()));
  for (const CurveChannelDesc& c : curve.channels) {
    Name(w, c.name);
    w.I32(c.type);
    w.I32(c.iterations);
    w.I32(static_cast<int32_t>(c.points.size()));
    for (const CurvePointDesc& p : c.points) {
      for (float f : {p.posx, p.value, p.before[0], p.before[1], p.after[0], p.after[1]}) w.F32(f);
    }
  }
}

}  // namespace

void WriteAcrv(DataWriter& w, const std::vector<AnimCurveDesc>& curves) {
  w.BeginChunk("ACRV");
  w.U32(1);
  w.U32(static_cast<uint32_t>(curves.size()));
  std::vector<std::string> labels;
  for (size_t i = 0; i < curves.size(); ++i) {
    labels.push_back(w.NewLabel("ACRV"));
    w.Ref(labels.back());
  }
  // The offsets above refer to labels that are bound only here. Aligning comes before binding, so
  // an offset lands on the name word and not on the padding ahead of it.
  for (size_t i = 0; i < curves.size(); ++i) {
    w.Align(4);
    w.Label(labels[i]);
    Name(w, curves[i].name);
    w.U32(0);
    Channels(w, curves[i]);
  }
  w.EndChunk();
}

void WriteEmbeddedCurve(DataWriter& w, const AnimCurveDesc& curve) {
  w.U32(0);
  Channels(w, curve);
}

}  // namespace gamekit
