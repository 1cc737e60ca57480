// Capturing a game's window under an X server and checking the frame: the
// capture driver, exact-colour probes and the comparison with an expected
// image (rewritten instead when the test's write switch is set).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/frame_image.h"
#include "support/vesker_process.h"

// Runs the engine with `args` on the current display. A background driver
// waits (at most wait_seconds) for a visible window that `xdotool search
// <search>` finds, waits settle_seconds more, captures the window into
// `shot` and closes it with Alt+F4; every wait is bounded, so a game that
// never shows its window ends the driver too. True when the engine exited 0.
inline bool CaptureGameWindow(const std::vector<std::string> &args,
                              const std::string &search, int wait_seconds,
                              int settle_seconds, int timeout_seconds,
                              const std::string &shot, std::string *output) {
  std::remove(shot.c_str());
  VeskerRunLimits limits;
  limits.timeout_seconds = timeout_seconds;
  limits.leaks_checked = false; // the display driver's allocations at exit
  // One group, so that all of it runs in the background.
  const std::string driver =
      "{ w=$(timeout " + std::to_string(wait_seconds) +
      " xdotool search --sync --onlyvisible " + search +
      " | head -n 1); [ -n \"$w\" ] && sleep " +
      std::to_string(settle_seconds) +
      " && timeout 20 import -window \"$w\" '" + shot +
      "'; [ -n \"$w\" ] && xdotool windowfocus \"$w\" key alt+F4; }";
  const ProcessResult run = RunVesker(args, limits, driver);
  *output = run.output;
  return run.exit_code == 0;
}

struct FrameProbe {
  const char *what;
  int x, y;
  FrameRgb colour;
};

// Each probe's pixel has exactly its colour.
inline void ExpectFrameProbes(const FrameImage &frame,
                              std::initializer_list<FrameProbe> probes) {
  for (const FrameProbe &p : probes) {
    const FrameRgb c = frame.At(p.x, p.y);
    EXPECT_TRUE(c.r == p.colour.r && c.g == p.colour.g && c.b == p.colour.b)
        << p.what << " at " << p.x << "," << p.y << ": " << c.r << "," << c.g
        << "," << c.b;
  }
}

// The frame against the expected image at `expected_path`: at most 0.5% of
// its pixels may differ by more than 2 in a channel. With the environment
// variable `write_switch` set to 1 the frame is written there instead.
inline void ExpectFrameLikeImage(const FrameImage &frame,
                                 const std::string &expected_path,
                                 const char *write_switch,
                                 const std::string &shot) {
  if (const char *write = std::getenv(write_switch);
      write != nullptr && write[0] == '1') {
    ASSERT_TRUE(FrameImage_Write(expected_path, frame));
    GTEST_SKIP() << "wrote " << expected_path;
  }
  FrameImage expected;
  ASSERT_TRUE(FrameImage_Read(expected_path, &expected)) << expected_path;
  ASSERT_EQ(expected.width, frame.width);
  ASSERT_EQ(expected.height, frame.height);
  const int off = FrameImage_PixelsOff(frame, expected, 2);
  const int allowed = frame.width * frame.height / 200; // 0.5%
  EXPECT_LE(off, allowed) << off
                          << " pixels differ by more than 2 (frame kept at "
                          << shot << ")";
}
