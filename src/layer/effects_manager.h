// The one manager of layer effects: it makes the effect objects of the room
// assets' layers at game start, steps the running room's effects once per
// frame, forwards the room start and end to them, lends temporary surfaces
// to effect drawing and clears it all at game end. The descriptions it
// reads live in the description map (layer/effect_descriptions.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "layer/effect_descriptions.h"

class CInstance;
struct CRoom;
class CLayer;
class FXObject;

struct TempSurface {
  int32_t width = 0;
  int32_t height = 0;
  int32_t surface = -1;     // -1 when creation failed
  int32_t releasedAt = -1;  // frame counter at the last release
  bool inUse = false;
};

class EffectsManager {
 public:
  // Makes the layer effects of every room asset; nothing when already done.
  // The instance effect constructors run as is made when the first one runs.
  void Init();
  // The layer's effect object from its room data, or from its name
  // ("effect_" / "filter_" + X take "_" + the layer's name).
  void CreateLayerEffect(CRoom* room, CLayer* layer);
  // Steps the running room's visible, enabled effects (each FX object once),
  // collects unused temporary surfaces and counts the frame.
  void Update();
  // Takes the effects out of the room assets' layers, lets the script
  // instance go and frees the pooled surfaces.
  void Shutdown();

  // A pooled surface of that size not in use (a new one when there is none).
  int32_t AcquireTempSurface(int32_t width, int32_t height);
  void ReleaseTempSurface(int32_t surface);
  void CollectTempSurfaces();

  // A new FX object of the named effect, or null.
  FXObject* CreateFX(const char* name);
  static EffectDescription* GetDescription(const char* name) { return EffectDescriptions_Get(name); }

  CInstance* ScriptInstance() const { return scriptInstance_; }
  int32_t FrameCounter() const { return frameCounter_; }
  bool Initialised() const { return initialised_; }
  const std::vector<std::unique_ptr<TempSurface>>& TempSurfaces() const { return tempSurfaces_; }

  // Program-start state (tests).
  void Reset();

 private:
  CInstance* scriptInstance_ = nullptr;
  int32_t frameCounter_ = 0;
  std::vector<std::unique_ptr<TempSurface>> tempSurfaces_;
  bool initialised_ = false;
};

extern EffectsManager g_EffectsManager;

// Calls the named method ("room_start", "room_end") on the inner object of
// every effect of the running room's effect layers.
void FilterHost_RunRoomEvent(const char* method);
