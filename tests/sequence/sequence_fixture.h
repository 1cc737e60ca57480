// The fixture of the sequence model tests: a game set up as the loader does
// (object container, collector without its worker), empty sequence and
// curve tables, a fresh track registry and change counter, and the console
// captured.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "pal/console_output.h"
#include "sequence/anim_curve.h"
#include "sequence/sequence_model.h"
#include "value/gc_fixture.h"

namespace sequence_test {

class SequenceTest : public value_test::GCTest {
 protected:
  void SetUp() override {
    GCTest::SetUp();
    StartGame(false);
    ResetModel();
    previous_output_ = pal::InstallConsoleOutput(&out_);
  }
  void TearDown() override {
    pal::InstallConsoleOutput(previous_output_);
    ResetModel();
    GCTest::TearDown();
  }
  static void ResetModel() {
    SequenceTable_Clear();
    AnimCurve_FreeAll();
    TrackRegistry_Reset();
    SequenceObject_ResetCounter();
  }
  std::string Console() const { return out_.Stdout(); }
  // Occurrences of a text in the console output.
  int Count(const std::string& text) const {
    const std::string all = Console();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_output_ = nullptr;
};

// A channel of the type with points (posx, value) and no handles.
inline AnimationCurveChannel* Channel(int32_t type, std::initializer_list<std::pair<float, float>> points,
                                      int32_t iterations = 16) {
  auto* c = new AnimationCurveChannel();
  c->type = type;
  c->iterations = iterations;
  for (const auto& [x, y] : points) {
    auto* p = new CurvePoint();
    p->posx = x;
    p->value = y;
    c->AddPoint(p);
  }
  return c;
}

}  // namespace sequence_test
