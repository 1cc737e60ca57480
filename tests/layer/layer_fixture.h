// A room built in code with instances registered under their ids, for the
// layer tests. Everything the fixture made leaves the engine's tables in
// TearDown: the room's layers first, then the instances.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "world/layer_instances.h"
#include "world/layer_ops.h"
#include "world/room_layers_load.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/room.h"

namespace layer_test {

// The layer's elements from first to last as short tags: "i<id>" for an
// instance element (with "*" when unbound), "s" sprite, "t" tile, "m"
// tilemap, "b" background, "p" particle system, "q" sequence.
inline std::string ElementOrder(const CLayer* layer) {
  std::string out;
  for (const CLayerElement* e = layer->m_elements.first; e != nullptr; e = e->m_next) {
    if (!out.empty()) out += ' ';
    switch (e->m_type) {
      case eLayerElementType_Instance: {
        const auto* ie = static_cast<const CLayerInstanceElement*>(e);
        out += "i" + std::to_string(ie->m_instanceId) + (ie->m_instance ? "" : "*");
        break;
      }
      case eLayerElementType_Sprite: out += 's'; break;
      case eLayerElementType_Tile: out += 't'; break;
      case eLayerElementType_Tilemap: out += 'm'; break;
      case eLayerElementType_Background: out += 'b'; break;
      case eLayerElementType_ParticleSystem: out += 'p'; break;
      case eLayerElementType_Sequence: out += 'q'; break;
      default: out += '?'; break;
    }
  }
  return out;
}


class LayerRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Layer_ResetGlobals();
    Run_Room = &room_;
  }
  void TearDown() override {
    Layer_FreeRoomLayers(&room_);
    Run_Room = nullptr;
    for (auto& i : instances_) Instance_Unregister(i.get());
    instances_.clear();
    Layer_ResetGlobals();
  }

  // A registered instance (not in the room's lists).
  CInstance* MakeInstance(int32_t id, float depth = 0.0f, uint32_t flags = 0) {
    instances_.push_back(std::make_unique<CInstance>(id, nullptr));
    CInstance* instance = instances_.back().get();
    instance->depth = depth;
    instance->m_instanceFlags |= flags;
    Instance_Register(instance);
    return instance;
  }

  static std::string Order(const CLayer* layer) { return ElementOrder(layer); }

  // The room's layers from first to last as "<depth><d if dynamic>".
  std::string Depths() const { return Depths(&room_); }
  static std::string Depths(const CRoom* room) {
    std::string out;
    for (const CLayer* l = Room_Layers(room)->layers.first; l != nullptr; l = l->m_next) {
      if (!out.empty()) out += ' ';
      out += std::to_string(l->m_depth) + (l->m_dynamic ? "d" : "");
    }
    return out;
  }

  // Links are consistent both ways and the count matches.
  static bool ListIsSound(const CLayer* layer) {
    int32_t n = 0;
    const CLayerElement* prev = nullptr;
    for (const CLayerElement* e = layer->m_elements.first; e != nullptr; e = e->m_next) {
      if (e->m_prev != prev || e->m_layer != layer) return false;
      prev = e;
      ++n;
    }
    return prev == layer->m_elements.last && n == layer->m_elements.count;
  }

  CRoom room_;
  std::vector<std::unique_ptr<CInstance>> instances_;
};

}  // namespace layer_test
