// Frames per second of a game drawing N moving, animated 32 x 32 sprites in
// a 1280 x 720 window, against LÖVE 11 drawing the same scene, in the same
// run, for N = 1,000, 10,000 and 50,000.
//
// engine: the game of bench/sprite_fps/game.txt, built by gamekit at bench
//   start (the strip's playback speed set to a quarter frame a game frame),
//   run as `vesker -game FILE` in a window on the bench's own Xvfb on
//   llvmpipe. A controller makes N instances of a sprite object on the
//   room's instance layer; each has a Step event that moves it and bounces
//   it off the room's edges, and no Draw event, so the room's drawing draws
//   its sprite (BM_SpriteFps). BM_SpriteFpsDrawEvent runs the same scene
//   with the sprites drawn by a Draw event calling draw_self, which also
//   shows what running one event an instance costs. The room speed is far
//   above what the game reaches, so the frame pacing never waits.
// love: bench/sprite_fps/main.lua and conf.lua (vsync off, the audio and
//   sound modules off) with the same sprite strip, one love.graphics.draw a
//   sprite, LÖVE's own loop without its 1 ms sleep a frame; `love DIR` on
//   the same X server.
// Both read N and the time from the environment (SPRITE_FPS_COUNT,
// SPRITE_FPS_SECONDS: 10 s unless the bench's environment sets another for a
// quick look), count their frames from the first one and print
// the count; LP_NUM_THREADS is the same for both (4 unless set). The sides
// take turns for SPRITE_FPS_ROUNDS rounds (2 unless set); each keeps its
// best. When perf works, every run is sampled (perf record, 499 Hz) and the
// share of the process's samples spent in llvmpipe is printed beside the
// figures: its rasteriser threads ("llvmpipe-N") plus the driver library
// (swrast_dri.so, libgallium, libLLVM) in any other thread. The X server's
// own time (the frame's copy to the screen) is not in either process. Each
// run's screen is captured once halfway (ImageMagick's import) and the share
// of pixels that are not black printed beside it: a side that drew nothing
// gets a warning, as its figure does not measure the scene.
//
// Target: the engine at least 1.5x LÖVE's frames per second at 1,000
// sprites, where the program's own work was expected to rule, and at least
// 1.0x at 10,000 and 50,000.
//
// Measured (Release, an 8-core EPYC VM shared with other engineers' builds,
// load average 6 to 8; LP_NUM_THREADS=4, best of 2 rounds of 10 s):
//   default draw:  1,000: engine 35.3 fps, LÖVE 93.3, ratio 0.38
//                 10,000: engine  8.4 fps, LÖVE 14.2, ratio 0.59
//                 50,000: engine  2.2 fps, LÖVE  3.4, ratio 0.65
//   Draw event:    1,000: 35.6 / 95.8 (0.37); 10,000: 8.8 / 14.5 (0.61);
//                 50,000: 2.1 / 3.4 (0.62)
//   llvmpipe's share: engine 96%, 92%, 91%; LÖVE 95%, 93%, 94%. Both
//   screens about equally lit (55%, 98%, 100%).
// Neither side is bound by its own code: llvmpipe takes over 90% of both
// processes' samples at every N, and drawing from a Draw event costs the
// same as the default draw (the engine's own code is about 2% of its
// samples at 1,000 sprites). What the engine's frame adds is llvmpipe work:
//   - a fixed cost: with one sprite the engine makes 60 to 75 fps where
//     LÖVE makes 320 to 350. A frame clears the application surface (colour
//     and depth-stencil) and the window, draws the sprites into the
//     application surface, copies the surface into the back end's own
//     target with a whole-window textured draw, and presents by copying
//     that target into the window with a second one. LÖVE clears once and
//     draws straight into the window. In a 320 x 180 window the same
//     one-sprite game makes about 350 fps: most of the cost goes with the
//     window's pixels. Without the two copies and the clears (a trial build)
//     the one-sprite game made 383 fps against LÖVE's 335. Clearing a bound
//     target through the bound framebuffer (so the clear joins the drawing
//     that follows) made no measurable difference, A/B in one session.
//   - a higher cost a sprite pixel: at 10,000 and 50,000, about 1.4x LÖVE's
//     time a frame once the fixed cost is taken off. Taking the alpha test
//     and fog out of the textured pixel shader (a trial build) gained about
//     7% at 1,000; detaching the depth-stencil buffer while drawing about 5%;
//     binding single-level textures through a sampler without the mipmap
//     filter made no measurable difference.
// Later run (load about 1.3, one round of 10 s): 1,000: engine 42.9, LÖVE
// 113.2 (0.38); 10,000: 11.2 / 17.5 (0.64); 50,000: 2.6 / 3.6 (0.72). Single
// runs swing by up to 1.5x with the machine's other load.
// Since then the frame's two whole-window draws are device copies where
// they give the same pixels: the application surface goes onto the back
// end's target by a straight copy when it covers it one to one (the
// default), and the present is one turned copy into the window; built-in
// draws without the alpha test and fog use pixel programs without them.
// perf then shows two llvmpipe shaders where there were three (the sprites,
// and the turned copy at about 14% of the samples). Interleaved runs
// against the build before (load 30 to 36, so single figures are low; 4 s
// runs, LÖVE in the same rounds): 1,000: before 19.6 to 28.6 fps (0.29 to
// 0.31 of LÖVE), after 36.0 to 50.1 (0.53 to 0.57), LÖVE 64.7 to 91.4;
// CPU time a frame, all threads: before 32 to 45 ms, after 18 to 23 ms,
// LÖVE 11 to 13 ms. 10,000 (6 s runs): before 2.4 to 2.8 fps, after 3.3 to
// 3.6, LÖVE 2.6 to 3.1; CPU a frame 214 to 242 ms, 161 to 168 ms, 170 to
// 195 ms. 50,000: before 0.4 to 0.5, after 0.4 to 0.6, LÖVE 0.4 to 0.5;
// CPU a frame 1,380 to 1,414 ms, 1,027 to 1,259 ms, 1,067 to 1,352 ms.
// Where the engine's frame still costs more (perf at 999 Hz, 1,000
// sprites, load about 20): the sprites' pixel program is the same llvmpipe
// code on both sides (the same instructions, about 7.2 samples a frame
// each). The engine adds the present, whose turned copy into the window
// runs as a pixel program of llvmpipe's blitter (about 4.9 samples a
// frame; a trial build without it made 321 fps where the build with it
// made 210), and the depth-stencil clears. The surface's copy onto the back
// end's target is a plain memory copy. Trials that changed none of this:
// RGBA8 textures stored as BGRA8, targets without a depth-stencil buffer,
// a target stored like the window (BGRX8), the copy into the window not
// turned. LOVE gains nothing from llvmpipe's linear rasteriser either
// (LP_PERF=no_rast_linear leaves its figure unchanged).
// Since then a depth-stencil clear is carried out only before the first
// draw that tests depth or stencil (none in this scene). Interleaved runs
// (6 s, load 20 to 25), samples a frame: 1,000: before 26.9 to 27.6, after
// 19.8 to 23.1, LOVE 15.4 to 17.2; CPU a frame (the difference of a 6 s and
// a 2 s run): before 20.4 and 21.5 ms, after 19.0 and 19.9 ms, LOVE 14.8 ms.
// The bench at that load (best of 2, 10 s): 1,000: 55.9 against 72.1 fps
// (0.78); 10,000: 7.9 against 4.4 (1.82); 50,000: 0.7 against 0.5 (both
// screens still black at the capture: too few frames to call).
// Since then single-level RGBA8 render targets are stored blue first, as
// the window is, and a bound target's colour clear waits for the first
// draw into it (a copy over the whole target drops it). The present's
// turned copy had been a pixel program of llvmpipe's blitter because the
// channel orders differed, not because of the turn: in the window's own
// storage the turned copy runs top row first. With one order both the
// surface's copy onto the back end's target and the present are memory
// copies, and the back end's target, covered whole by the surface's copy,
// is no longer cleared first. A standalone check (a 1280 x 720 target
// cleared and copied into the window, then swapped, pinned to one core):
// 5.1 to 6.8 ms a frame with RGBA storage, 1.0 to 1.1 ms with blue-first
// storage, 0.8 to 1.2 ms for a clear of the window alone.
// Instructions a frame (callgrind, LP_NUM_THREADS=0 so the rasteriser runs
// in the main thread; the frame's own functions, counted over the frames
// after the first 90 s of start-up and shader compiles): before 118.0 M,
// with blue-first storage 87.2 M, with the waiting clear 88.5 M (it saves
// memory traffic, not instructions; the figures carry about a frame's
// rounding). Interleaved runs pinned to one core (taskset, 4 s each, load
// about 20): 1,000: before 51.1 fps, after 83.2, LOVE 74.4 (1.12); the
// waiting clear alone, against the build with blue-first storage only:
// 80.4 against 70.6 and 65.5 against 58.0 fps. Unpinned (5 s each, three
// rounds): before 54.0 to 71.0 fps, after 77.6 to 91.1, LOVE 83.5 to 120.8;
// CPU a frame, start-up included: 20.1 to 24.6 ms, 14.6 to 16.1 ms, 11.9
// to 15.6 ms. Draw event at 1,000 (the bench, best of 2): 69.3 against
// 80.7 fps (0.86). The bench unpinned at that
// load (best of 2, 10 s): 1,000: 65.6 against 78.5 fps (0.84; llvmpipe 79%
// and 85%); 10,000: 3.5 against 3.0 (1.16; 70%, 68%); 50,000: 0.9 against
// 0.9 (1.03; 63%, 71%). What the engine's frame still adds over LOVE's:
// the rasteriser's threads are waited for before the surface's copy, and
// two whole-window memory copies run on the main thread, where LOVE draws
// straight into the window; unpinned under load the wait looks the dearer
// part (pinned to one core, where nothing runs in parallel anyway, the
// engine is ahead).
// Since then the room is drawn straight into the window when nothing can
// read the application surface during the frame (its id never handed to a
// script, no pre-draw or post-draw events, no layer effects, the surface
// the window's size, the room's opaque clear, no views, no depth, stencil
// or destination-alpha blending): the frame no longer waits for the
// rasteriser before a surface copy, and the present copies nothing. This
// scene qualifies. Instructions a frame (callgrind, LP_NUM_THREADS=0, the
// frame's functions over 60 s after 90 s of start-up; 7 to 9 frames, so
// about a frame's rounding): before 74.4 M, after 73.3 M (the copies were
// memory copies: the gain is in memory traffic and the wait, not in
// instructions; llvmpipe's code is over 90% of them, the sprites' pixel
// program alone 62%). Interleaved runs (4 s each, load about 14 to 18),
// pinned to one core: before 90.4, 85.7, 80.4 fps; after 106.0, 107.5,
// 113.3; LOVE 93.1, 72.4, 99.0 (after / LOVE 1.14 to 1.48). Unpinned:
// before 95.4, 78.8, 84.7; after 92.3, 90.8, 100.9; LOVE 84.1, 87.3,
// 102.1. CPU a frame, all threads (perf stat task-clock, the difference of
// an 8 s and a 2 s run, two rounds): before 12.7 and 13.8 ms, after 11.3
// and 10.7 ms, LOVE 13.1 and 16.0 ms. The bench (best of 2, 10 s, load
// about 15): 1,000: 83.1 against 78.9 fps (1.05; llvmpipe 81% and 86%);
// 10,000: 6.7 against 3.6 (1.87; 83%, 70%); 50,000: 2.0 against 0.8
// (2.40; 85%, 71%). At 1,000 the engine now spends less CPU a frame than
// LOVE, llvmpipe's included (about 9 ms against 12 ms), but not 1.5x less
// time a frame: both frames are the main thread's drawing, llvmpipe's
// setup and binning of the same 2,000 triangles on the main thread, then a
// wait for the four rasteriser threads at the swap, which runs the same
// pixel program for the same pixels on both sides (perf: the rasteriser
// threads' JIT code is 49% of the engine's samples and 49% of LOVE's).
// What is left of the engine's own code is about 3% of its samples.
// Since then the sprites reach llvmpipe's path for screen-aligned
// rectangles (one rectangle set up for two triangles, filled a span at a
// time by a span program) instead of its triangle path. Four things kept
// them off it: its draw module cuts a draw of more than 1,023 vertices into
// runs of 1,023 and its setup looks for rectangles only in runs of whole
// six-vertex quads (long triangle lists now go as draws of at most 170
// quads); its vertex stage's clip test takes no guard band into account, so
// one sprite reaching past the window's side sent its whole draw through the
// clipping stages, which hand on triangles (such sprites now go as draws of
// their own, in order); the span program samples only blue-first textures
// (every single-sampled RGBA8 texture is now stored so); and the scissor
// test was always on (it is now on only while its rectangle leaves part of
// the target out). LOVE's window has a stencil buffer, which keeps it off
// that path. The bench (best of 2, 10 s, load about 9): 1,000: before
// 80.9 / 69.5 fps (1.16, single 4 s runs), after the runs of whole quads
// 106.0 / 82.3 (1.29), after the scissor 165.4 / 112.6 (1.47, best of 3 of
// 5 s), after the edge sprites 247.7 / 134.3 (1.84; rounds 210.4 / 134.3
// and 247.7 / 106.7); 10,000: 30.3 / 16.1 (1.88; before 16.3 / 14.3,
// 1.15); 50,000: 4.9 / 3.1 (1.56; before 3.8 / 2.9, 1.31). Draw event:
// 1,000: 225.0 / 117.8 (1.91; before 122.2 / 90.6, 1.35); 10,000: 28.8 /
// 15.3 (1.89); 50,000: 6.5 / 3.6 (1.83). llvmpipe's share 90% to 92% for
// the engine, 93% to 95% for LOVE; both screens equally lit. perf: the
// rasteriser threads now run the span program (about half the engine's
// samples) where they ran the triangle path's pixel program.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/xvfb_server.h"
#include "gamekit/chunk_sprites.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "gamekit/texture_pages.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kVeskerBinary = VESKER_BINARY;
constexpr const char* kSceneDir = SPRITE_FPS_DIR;
constexpr int kSeconds = 10;
constexpr int kDefaultRounds = 2;
constexpr int kPerfHz = 499;

// The scene's files, copied beside the sprite strip and the built game.
constexpr const char* kSceneFiles[] = {"game.txt",       "controller_create.asm", "controller_begin_step.asm",
                                       "sprite_create.asm", "sprite_step.asm",    "sprite_draw.asm",
                                       "main.lua",       "conf.lua"};

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  const int n = std::atoi(v);
  return n > 0 ? n : fallback;
}

// How long each run counts frames.
int Seconds() {
  static const int seconds = EnvInt("SPRITE_FPS_SECONDS", kSeconds);
  return seconds;
}

bool CommandWorks(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A fresh folder holding the scene for both sides: the sprite strip
// (sprite.png), main.lua and conf.lua for LÖVE, and the game gamekit built
// from game.txt; removed with the object.
class SceneDir {
 public:
  SceneDir() {
    char pattern[] = "/tmp/vesker_sprite_fps_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      error_ = "no temporary folder";
      return;
    }
    dir_ = pattern;
    std::error_code ec;
    for (const char* name : kSceneFiles) {
      fs::copy_file(fs::path(kSceneDir) / name, dir_ / name, fs::copy_options::overwrite_existing, ec);
      if (ec) {
        error_ = std::string("cannot copy ") + name + ": " + ec.message();
        return;
      }
    }
    try {
      // Four frames of a disc in four colours, side by side.
      gamekit::SpriteStripDesc strip;
      strip.width = strip.height = 32;
      strip.frames = 4;
      strip.shape = gamekit::StripShape::kDisc;
      strip.inset = 1;
      strip.colours = {0xE04040FFu, 0x40C060FFu, 0x4080F0FFu, 0xF0C030FFu};
      gamekit::TexturePageDesc page;
      page.width = 32 * 4;
      page.height = 32;
      page.pixels = gamekit::SpriteStripPixels(strip);
      const std::vector<uint8_t> png = gamekit::EncodePagePng(page);
      std::ofstream(dir_ / "sprite.png", std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

      gamekit::GameDesc desc = gamekit::LoadGameDescription(dir_.string());
      bool found = false;
      for (gamekit::SpriteDesc& s : desc.sprites) {
        if (s.name != "spr_sprite") continue;
        s.playback_speed = 0.25f;
        s.playback_speed_type = 1;  // frames a game frame
        found = true;
      }
      if (!found) {
        error_ = "game.txt has no spr_sprite";
        return;
      }
      const gamekit::BuiltGame game = gamekit::BuildGame(desc);
      game_ = (dir_ / "sprite_fps.win").string();
      std::ofstream out(game_, std::ios::binary);
      out.write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
      if (!out) error_ = "cannot write " + game_;
    } catch (const std::exception& e) {
      error_ = std::string("gamekit: ") + e.what();
    }
  }
  ~SceneDir() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  SceneDir(const SceneDir&) = delete;
  SceneDir& operator=(const SceneDir&) = delete;

  const std::string& Error() const { return error_; }
  std::string Dir() const { return dir_.string(); }
  const std::string& Game() const { return game_; }
  std::string PerfFile(const std::string& side) const { return (dir_ / ("perf_" + side + ".data")).string(); }
  std::string Shot(const std::string& side) const { return (dir_ / ("shot_" + side + ".png")).string(); }

 private:
  fs::path dir_;
  std::string game_;
  std::string error_;
};

// Whether perf can sample a child here; said once.
bool PerfWorks() {
  static const bool works = [] {
    const bool ok = CommandWorks("perf record -q -F 99 -o /dev/null -- true");
    if (!ok) std::printf("perf: not available\n");
    return ok;
  }();
  return works;
}

// The share (percent) of a recording's samples spent in llvmpipe: its
// rasteriser threads, and its libraries in any other thread. Negative when
// the recording cannot be read.
double LlvmpipeShare(const std::string& perf_file) {
  const std::string command = "perf report -i '" + perf_file + "' --stdio -q --sort comm,dso -t '|' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  double total = 0, llvmpipe = 0;
  char line[1024];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    // "  12.34%|comm|dso"
    std::string text(line);
    const size_t bar1 = text.find('|');
    const size_t bar2 = bar1 == std::string::npos ? std::string::npos : text.find('|', bar1 + 1);
    if (bar2 == std::string::npos) continue;
    const double percent = std::strtod(text.c_str(), nullptr);
    const std::string comm = text.substr(bar1 + 1, bar2 - bar1 - 1);
    const std::string dso = text.substr(bar2 + 1);
    total += percent;
    const bool driver = dso.find("swrast_dri") != std::string::npos || dso.find("libgallium") != std::string::npos ||
                        dso.find("libLLVM") != std::string::npos;
    if (comm.rfind("llvmpipe", 0) == 0 || driver) llvmpipe += percent;
  }
  pclose(p);
  return total > 0 ? llvmpipe * 100.0 / total : -1;
}

struct SideRun {
  double fps = -1;       // negative: the run failed
  double llvmpipe = -1;  // percent of the samples; negative: not sampled
  double lit = -1;       // percent of the screen not black halfway; negative: no picture
  std::string output;    // the run's output, for a failure
};

// The share (percent) of a screenshot's pixels that are not black; negative
// when there is no readable picture.
double LitShare(const std::string& png) {
  if (!fs::exists(png)) return -1;
  try {
    int32_t width = 0, height = 0;
    const std::vector<uint32_t> pixels = gamekit::DecodePngFile(png, &width, &height);
    if (pixels.empty()) return -1;
    size_t lit = 0;
    for (uint32_t p : pixels) lit += (p & 0xFFFFFF00u) != 0 ? 1 : 0;
    return static_cast<double>(lit) * 100.0 / static_cast<double>(pixels.size());
  } catch (const std::exception&) {
    return -1;
  }
}

// Runs a side's command with SPRITE_FPS_COUNT = sprites and reads the line
// "PREFIX FRAMES frames in MS ms" from its output.
SideRun RunSide(const std::string& command, const std::string& prefix, const std::string& perf_file,
                const std::string& shot, int sprites) {
  setenv("SPRITE_FPS_COUNT", std::to_string(sprites).c_str(), 1);
  const int seconds = Seconds();
  setenv("SPRITE_FPS_SECONDS", std::to_string(seconds).c_str(), 1);
  // Halfway through the counted time (start-up comes first) the screen is
  // captured once, to show that the side drew its sprites.
  std::error_code ec;
  fs::remove(shot, ec);
  std::string full = "(sleep " + std::to_string(seconds / 2 + 2) + "; import -window root '" + shot +
                     "') >/dev/null 2>&1 & timeout -k 5 " + std::to_string(seconds * 6 + 60) + " ";
  const bool sampled = PerfWorks();
  if (sampled) full += "perf record -q -F " + std::to_string(kPerfHz) + " -o '" + perf_file + "' -- ";
  // The capture is waited for, and the run's own exit code kept.
  full += command + " 2>&1; rc=$?; wait; exit $rc";
  SideRun run;
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return run;
  const std::string pattern = prefix + " %lf frames in %lf ms";
  char line[1024];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    run.output += line;
    double frames = 0, ms = 0;
    if (std::sscanf(line, pattern.c_str(), &frames, &ms) == 2 && ms > 0) run.fps = frames * 1000.0 / ms;
  }
  const int status = pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) run.fps = -1;
  if (sampled && run.fps > 0) run.llvmpipe = LlvmpipeShare(perf_file);
  run.lit = LitShare(shot);
  return run;
}

void Keep(SideRun* best, const SideRun& run) {
  if (run.fps > best->fps) *best = run;
}

std::string Share(double percent) {
  if (percent < 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f%%", percent);
  return text;
}

void RunScene(benchmark::State& state, bool draw_event) {
  const int sprites = static_cast<int>(state.range(0));
  setenv("LP_NUM_THREADS", "4", 0);
  if (!CommandWorks("command -v love")) {
    state.SkipWithError("love not found");
    return;
  }
  SceneDir scene;
  if (!scene.Error().empty()) {
    state.SkipWithError(scene.Error().c_str());
    return;
  }
  XvfbServer server("1280x720x24");
  if (!server.Running()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  setenv("SPRITE_FPS_DRAWN", draw_event ? "1" : "0", 1);
  const int rounds = EnvInt("SPRITE_FPS_ROUNDS", kDefaultRounds);
  const std::string engine_command = "'" + std::string(kVeskerBinary) + "' -game '" + scene.Game() + "'";
  const std::string love_command = "love '" + scene.Dir() + "'";
  const char* what = draw_event ? "Draw event (draw_self)" : "default draw";
  for (auto _ : state) {
    SideRun engine, love;
    for (int round = 1; round <= rounds; ++round) {
      const SideRun l = RunSide(love_command, "love fps:", scene.PerfFile("love"), scene.Shot("love"), sprites);
      const SideRun e = RunSide(engine_command, "sprite fps:", scene.PerfFile("engine"), scene.Shot("engine"), sprites);
      std::printf("%d sprites, %s, round %d: engine %.1f fps (llvmpipe %s, screen lit %s), "
                  "LOVE 11 %.1f fps (llvmpipe %s, screen lit %s)\n",
                  sprites, what, round, e.fps, Share(e.llvmpipe).c_str(), Share(e.lit).c_str(), l.fps,
                  Share(l.llvmpipe).c_str(), Share(l.lit).c_str());
      // A side that left the screen black drew nothing: its figure does not
      // measure the scene.
      if (e.lit >= 0 && e.lit < 1) std::printf("warning: the engine's screen was black: it drew no sprites\n");
      if (l.lit >= 0 && l.lit < 1) std::printf("warning: LOVE's screen was black: it drew no sprites\n");
      if (e.fps < 0) std::printf("engine run failed:\n%s\n", e.output.c_str());
      if (l.fps < 0) std::printf("LOVE run failed:\n%s\n", l.output.c_str());
      std::fflush(stdout);
      Keep(&engine, e);
      Keep(&love, l);
    }
    if (engine.fps <= 0 || love.fps <= 0) {
      state.SkipWithError("a side did not run");
      return;
    }
    const double ratio = engine.fps / love.fps;
    const double target = sprites <= 1000 ? 1.5 : 1.0;
    std::printf("%d sprites of 32 x 32 at 1280 x 720, %s (LP_NUM_THREADS=%s, best of %d, %d s each): "
                "engine %.1f fps, LOVE 11 %.1f fps, ratio %.2f (target at least %.1f); "
                "llvmpipe's share: engine %s, LOVE %s; screen lit: engine %s, LOVE %s\n",
                sprites, what, std::getenv("LP_NUM_THREADS"), rounds, Seconds(), engine.fps, love.fps, ratio, target,
                Share(engine.llvmpipe).c_str(), Share(love.llvmpipe).c_str(), Share(engine.lit).c_str(),
                Share(love.lit).c_str());
    std::fflush(stdout);
    state.counters["engine_fps"] = engine.fps;
    state.counters["love_fps"] = love.fps;
    state.counters["ratio"] = ratio;
    if (engine.llvmpipe >= 0) state.counters["engine_llvmpipe_pct"] = engine.llvmpipe;
    if (love.llvmpipe >= 0) state.counters["love_llvmpipe_pct"] = love.llvmpipe;
    if (engine.lit >= 0) state.counters["engine_lit_pct"] = engine.lit;
    if (love.lit >= 0) state.counters["love_lit_pct"] = love.lit;
  }
}

void BM_SpriteFps(benchmark::State& state) { RunScene(state, false); }
void BM_SpriteFpsDrawEvent(benchmark::State& state) { RunScene(state, true); }

}  // namespace

BENCHMARK(BM_SpriteFps)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SpriteFpsDrawEvent)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kSecond);
