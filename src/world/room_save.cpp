#include "world/room_save.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "core/memory_manager.h"
#include "services/game_header.h"
#include "world/layer_instances.h"
#include "world/layer_ops.h"
#include "world/layer_records.h"
#include "world/layer_save.h"
#include "world/layer_storage.h"
#include "value/buffer.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/object_container_run.h"
#include "world/bounding_box.h"
#include "world/collision_tree.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/instance_save.h"
#include "world/instance_store.h"
#include "world/object_def.h"
#include "world/record_stream.h"
#include "world/world_physics.h"
#include "world/room.h"
#include "services/run_state.h"

namespace {

// The fewest bytes of the parts of a room record: a tile; the record
// without tiles, layers or instances (two one-byte texts, six header
// values, the slots, the views flag, the views and four counts).
constexpr int64_t kSavedTileBytes = 14 * 4;
// A layer record (world/layer_save.h): 12 header values, its name (a NUL at
// least) and the four element counts.
constexpr int64_t kSavedLayerMinBytes = 12 * 4 + 1 + 4 * 4;
constexpr int64_t kSavedRoomMinBytes = 1 + 6 * 4 + 1 + kRoomBackgroundSlots * 13 * 4 + 4 +
                                       kRoomViewSlots * 17 * 4 + 4 * 4;

// How many instances ahead the commit fetches the container's set slots and
// the layer map slots.
constexpr int kKeepAhead = 8;

// The text the buffer writes for a missing text.
constexpr char kNoText[] = "\x04";

struct RoomWriter : RecordOut {
  explicit RoomWriter(IBuffer* buffer) : RecordOut(buffer) {}
  void Flag(bool v) { S32(v ? 1 : 0); }
  void Text(const char* text) {
    if (!ok) return;
    Sync();
    if (buffer()->WriteString(text) != 0) ok = false;
    Load();
  }
};

struct RoomReader : RecordIn {
  explicit RoomReader(IBuffer* buffer) : RecordIn(buffer) {}
  bool Flag() { return S32() != 0; }
  // A text as a new copy; the missing-text mark gives none. A value that is
  // no text fails the read.
  char* Text() {
    if (!ok) return nullptr;
    Sync();
    char* text = buffer()->ReadString();
    Load();
    if (text == nullptr) {
      ok = false;
      return nullptr;
    }
    if (std::strcmp(text, kNoText) == 0) {
      MemoryManager::Free(text);
      return nullptr;
    }
    return text;
  }
  // A count of items of at least `min_bytes` each; -1 (and the read failed)
  // for a negative count or one the bytes left cannot hold.
  int32_t Count(int64_t min_bytes) {
    const int32_t n = S32();
    if (!ok || n < 0 || n > Left() / min_bytes) {
      ok = false;
      return -1;
    }
    return n;
  }
};

void WriteSlot(RoomWriter& w, const CBackGround& b) {
  w.Flag(b.visible);
  w.Flag(b.foreground);
  w.S32(b.index);
  w.F32(b.x);
  w.F32(b.y);
  w.Flag(b.htiled);
  w.Flag(b.vtiled);
  w.F32(b.hspeed);
  w.F32(b.vspeed);
  w.F32(b.xscale);
  w.F32(b.yscale);
  w.S32(b.blend);
  w.F32(b.alpha);
}

void ReadSlot(RoomReader& r, CBackGround& b) {
  b.visible = r.Flag();
  b.foreground = r.Flag();
  b.index = r.S32();
  b.x = r.F32();
  b.y = r.F32();
  b.htiled = r.Flag();
  b.vtiled = r.Flag();
  b.hspeed = r.F32();
  b.vspeed = r.F32();
  b.xscale = r.F32();
  b.yscale = r.F32();
  b.blend = r.S32();
  b.alpha = r.F32();
}

// The view rectangle is kept in whole pixels, truncated toward zero.
int32_t WholePixels(float v) { return Real_ToInt32(static_cast<double>(v)); }

void WriteView(RoomWriter& w, const CView& v) {
  w.Flag(v.visible);
  w.S32(WholePixels(v.xview));
  w.S32(WholePixels(v.yview));
  w.S32(WholePixels(v.wview));
  w.S32(WholePixels(v.hview));
  w.S32(v.xport);
  w.S32(v.yport);
  w.S32(v.wport);
  w.S32(v.hport);
  w.F32(v.angle);
  w.S32(v.hborder);
  w.S32(v.vborder);
  w.S32(v.hspeed);
  w.S32(v.vspeed);
  w.S32(v.object_index);
  w.S32(v.surface_id);
  w.S32(v.camera_id);
}

void ReadView(RoomReader& r, CView& v) {
  v.visible = r.Flag();
  v.xview = static_cast<float>(r.S32());
  v.yview = static_cast<float>(r.S32());
  v.wview = static_cast<float>(r.S32());
  v.hview = static_cast<float>(r.S32());
  v.xport = r.S32();
  v.yport = r.S32();
  v.wport = r.S32();
  v.hport = r.S32();
  v.angle = r.F32();
  v.hborder = r.S32();
  v.vborder = r.S32();
  v.hspeed = r.S32();
  v.vspeed = r.S32();
  v.object_index = r.S32();
  v.surface_id = r.S32();
  v.camera_id = r.S32();
}

void WriteTile(RoomWriter& w, const CTile& t) {
  w.F32(t.x);
  w.F32(t.y);
  w.S32(t.index);
  w.S32(t.xo);
  w.S32(t.yo);
  w.S32(t.w);
  w.S32(t.h);
  w.F32(t.depth);
  w.S32(t.id);
  w.F32(t.xscale);
  w.F32(t.yscale);
  w.S32(static_cast<int32_t>(t.blend));
  w.F32(t.alpha);
  w.Flag(t.visible);
}

void ReadTile(RoomReader& r, CTile& t) {
  t.x = r.F32();
  t.y = r.F32();
  t.index = r.S32();
  t.xo = r.S32();
  t.yo = r.S32();
  t.w = r.S32();
  t.h = r.S32();
  t.depth = r.F32();
  t.id = r.S32();
  t.xscale = r.F32();
  t.yscale = r.F32();
  t.blend = static_cast<uint32_t>(r.S32());
  t.alpha = r.F32();
  t.visible = r.Flag();
}

// The instances of one list: the count and each record. The boxes of a
// room that is not running are computed without the collision tree, which
// holds the running room's instances only.
bool WriteInstances(RoomWriter& w, const CRoom* room, const CInstanceList& list) {
  w.S32(list.m_count);
  const bool running = room == Run_Room;
  for (CInstance* i = list.m_pFirst; i != nullptr && w.ok; i = i->m_pNext) {
    if (!running && i->IsBBoxDirty()) Compute_BoundingBox(i, false);
    w.Sync();
    w.ok = Instance_Save(i, w.buffer());
    w.Load();
  }
  return w.ok;
}

// Deletes an instance that only the parse knows.
void DeleteParsed(CInstance* instance) {
  instance->m_pNext = nullptr;
  instance->m_pPrev = nullptr;
  instance->Release(false);
}

void DeleteListed(CInstanceList& list) {
  for (CInstance* i = list.m_pFirst; i != nullptr;) {
    CInstance* next = i->m_pNext;
    DeleteParsed(i);
    i = next;
  }
  list.Forget();
}

// Reads `n` instance records into the list of the detached room.
bool ReadInstances(RoomReader& r, CInstanceList& list, int32_t n, bool deactivated) {
  // Their records taken under one lock (those a failed read leaves are given back).
  InstanceStoreSetAside records(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    // Made bound to no object: the record's binding is the only one it
    // gets (a placeholder binding would only be undone by it).
    CInstance* instance = Instance_NewUnbound();
    if (instance == nullptr) return false;
    r.Sync();
    const bool loaded = Instance_Load(instance, r.buffer(), false);
    r.Load();
    if (!loaded) {
      DeleteParsed(instance);
      r.ok = false;
      return false;
    }
    // The binding enlisted it for the running world's collision updates
    // (when its object collides or is solid); the commit does that for the
    // room that runs. An instance on neither list nor in the tree has
    // nothing to leave.
    if (instance->m_dirtyBoundsNode.list != nullptr || instance->m_collisionNode.list != nullptr ||
        (instance->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0) {
      Collision_RemoveInstance(instance);
    }
    // An instance destroyed in the step that saved, and not yet freed, is
    // not entered: its events have run, and the room frees only the dead it
    // counted dying, so it would stay in the room unseen.
    if ((instance->m_instanceFlags & INSTANCE_FLAG_DEAD) != 0) {
      DeleteParsed(instance);
      continue;
    }
    if (deactivated) {
      instance->m_instanceFlags |= INSTANCE_FLAG_IN_DEACTIVATED_LIST;
    } else {
      instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_IN_DEACTIVATED_LIST);
    }
    list.Append(instance);
  }
  return true;
}

bool ParseFields(RoomReader& r, CRoom* room, IBuffer* buf) {
  if (r.Left() < kSavedRoomMinBytes) return false;
  room->m_caption = r.Text();
  room->m_width = r.S32();
  room->m_height = r.S32();
  room->m_speed = r.S32();
  room->m_persistent = r.Flag();
  room->m_colour = r.U32();
  room->m_showColour = r.Flag();
  room->m_creationCodeText = r.Text();
  for (CBackGround& b : room->m_backgrounds) ReadSlot(r, b);
  room->m_enableViews = r.Flag();
  for (CView& v : room->m_views) ReadView(r, v);

  const int32_t tiles = r.Count(kSavedTileBytes);
  if (tiles < 0) return false;
  room->m_tiles.assign(static_cast<size_t>(tiles), CTile{});
  for (CTile& t : room->m_tiles) ReadTile(r, t);
  if (!r.ok) return false;
  room->m_tileCount = tiles;
  room->m_lastTile = tiles - 1;

  const int32_t layers = r.Count(kSavedLayerMinBytes);
  if (layers < 0) return false;
  r.Sync();
  bool layers_read = true;
  for (int32_t i = 0; i < layers && layers_read; ++i) layers_read = Layer_ReadFromBuffer(room, buf);
  r.Load();
  if (!layers_read) return false;

  const int32_t active = r.Count(kInstanceSaveMinBytes);
  if (active < 0 || !ReadInstances(r, room->m_Active, active, false)) return false;
  const int32_t deactivated = r.Count(kInstanceSaveMinBytes);
  if (deactivated < 0 || !ReadInstances(r, room->m_Deactive, deactivated, true)) return false;
  return r.ok;
}

bool ParseInto(CRoom* room, IBuffer* buf) {
  RoomReader r(buf);
  const bool parsed = ParseFields(r, room, buf);
  r.Sync();
  return parsed;
}

// The layer the last instance went on, by its id. A room's instances
// mostly share a few layers, and putting instances on layers that exist
// makes and destroys none: the next instance of the same layer id goes on
// it without looking the id up again.
struct LayerHint {
  int32_t id = -1;
  CLayer* layer = nullptr;
};

// Layer_AddInstanceAtDepth for the commit (layers in use): the record's
// layer when the room has it, else the layer at the instance's depth.
void PutOnLayer(CRoom* room, CInstance* instance, LayerHint& hint) {
  if ((instance->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0) return;
  const int32_t id = instance->m_layerID;
  CLayer* layer = hint.layer != nullptr && hint.id == id ? hint.layer : Layer_FindById(room, id);
  if (layer == nullptr) {
    Layer_AddInstanceAtDepth(room, instance);
    return;
  }
  hint = {id, layer};
  Layer_AddInstance(room, layer, instance);
}

// Puts a parsed instance of the current room in the world (`hint` null:
// layers not in use).
void RegisterInstance(CRoom* room, CInstance* instance, bool deactivated, LayerHint* hint) {
  if (!deactivated && (instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) == 0 &&
      instance->m_pObject != nullptr) {
    instance->m_pObject->AddInstance(instance);
  }
  InstanceIdTable_Insert(instance);
  instance->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
  instance->MarkBBoxDirty();
  if (hint != nullptr) PutOnLayer(room, instance, *hint);
}

// True when no two of the ids are equal. Ids spread too thinly for a small
// bitmap answer false: the caller then looks each instance up.
bool IdsDistinct(const std::vector<int32_t>& ids) {
  if (ids.empty()) return true;
  const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
  const int64_t low = *lo;
  const int64_t span = int64_t{*hi} - low + 1;
  if (span > 64 * static_cast<int64_t>(ids.size()) + 4096) return false;
  std::vector<uint64_t> seen(static_cast<size_t>((span + 63) / 64), 0);
  for (const int32_t id : ids) {
    const uint64_t at = static_cast<uint64_t>(id - low);
    const uint64_t bit = uint64_t{1} << (at & 63);
    if ((seen[at >> 6] & bit) != 0) return false;
    seen[at >> 6] |= bit;
  }
  return true;
}

// The lines of an instance the commit reads, fetched a further few places
// on (10,000 instances are far more than the caches hold): the collector's
// fields, the room list link and flags, the collision list nodes and the
// id, and the layer id and depth. The fetch ahead of the set slots then
// reads them from the cache.
void FetchCommitLines(const CInstance* instance) {
  __builtin_prefetch(&instance->m_generation, 1);
  __builtin_prefetch(&instance->m_pNext, 1);
  __builtin_prefetch(&instance->m_id, 1);
  __builtin_prefetch(&instance->m_layerID, 1);
}

// The room keeps the instances of a list (Instance_Keep for each, the
// container taking them in one run) and, for the current room, registers
// each in turn and notes its id (`ids` not null) in the same pass over the
// list: the instances are read from memory once. Fetched ahead, an instance
// a few places on: the container's set slots and, when registering, the
// layer map slots (its element takes the element id the counter will then
// be at) and the last node of its id map bucket.
void CommitList(CRoom* room, CInstanceList& list, ObjectContainerAddRun& keep, bool deactivated,
                std::vector<int32_t>* ids) {
  const bool format2 = GameHeader().format2;
  const CRoomLayers* layers = ids != nullptr && format2 ? Room_Layers(room) : nullptr;
  LayerHint hint;
  LayerHint* on_layers = format2 && Layer_LayersInUse() && room != nullptr ? &hint : nullptr;
  CInstance* ahead = list.m_pFirst;
  for (int k = 0; k < kKeepAhead && ahead != nullptr; ++k) ahead = ahead->m_pNext;
  CInstance* far = ahead;
  for (int k = 0; k < kKeepAhead && far != nullptr; ++k) far = far->m_pNext;
  for (CInstance* i = list.m_pFirst; i != nullptr; i = i->m_pNext) {
    if (far != nullptr) {
      FetchCommitLines(far);
      far = far->m_pNext;
    }
    if (ahead != nullptr) {
      keep.Prefetch(ahead);
      if (ids != nullptr) {
        if (layers != nullptr) {
          layers->instanceElementMap.Prefetch(ahead->m_id);
          layers->elementMap.Prefetch(Layer_Globals().nextElementId + kKeepAhead);
        }
        // The id map appends behind the last node of the id's bucket.
        if (const InstanceIdNode* last = InstanceIdTable_Bucket(InstanceId_Bucket(ahead->m_id))->last) {
          __builtin_prefetch(last, 1);
        }
      }
      ahead = ahead->m_pNext;
    }
    keep.Add(i);
    i->m_flags |= OBJFLAG_OWNER_HELD;
    if (ids == nullptr) continue;
    RegisterInstance(room, i, deactivated, on_layers);
    ids->push_back(i->m_id);
  }
}

// A layer's first element that is not an instance element, noted before
// the instances go on layers. Putting instances on layers only adds
// instance elements (at the front of a layer's list, a deactivated one's at
// the back) and moves no other element, so the activation walk can start
// there: it meets the elements a walk of the whole list would activate, in
// that order, without reading the instance elements in front of them.
struct ActivationStart {
  const CLayer* layer;
  CLayerElement* first;
};

std::vector<ActivationStart> NoteActivationStarts(CRoom* room) {
  std::vector<ActivationStart> starts;
  CRoomLayers* layers = Room_Layers(room);
  if (layers == nullptr) return starts;
  for (CLayer* l = layers->layers.first; l != nullptr; l = l->m_next) {
    CLayerElement* e = l->m_elements.first;
    while (e != nullptr && e->m_type == eLayerElementType_Instance) e = e->m_next;
    starts.push_back({l, e});
  }
  std::sort(starts.begin(), starts.end(), [](const ActivationStart& a, const ActivationStart& b) {
    return std::less<const CLayer*>()(a.layer, b.layer);
  });
  return starts;
}

// Activates every element other than an instance element, layer by layer
// and in list order. A layer noted before the instances went on layers
// starts at its noted element; any other layer (made since) is walked whole.
void ActivateElements(CRoom* room, const std::vector<ActivationStart>& starts) {
  CRoomLayers* layers = Room_Layers(room);
  if (layers == nullptr) return;
  for (CLayer* l = layers->layers.first; l != nullptr; l = l->m_next) {
    CLayerElement* e = l->m_elements.first;
    const auto at = std::lower_bound(starts.begin(), starts.end(), l, [](const ActivationStart& s, const CLayer* key) {
      return std::less<const CLayer*>()(s.layer, key);
    });
    if (at != starts.end() && at->layer == l) e = at->first;
    for (; e != nullptr; e = e->m_next) {
      if (e->m_type != eLayerElementType_Instance) Layer_ActivateElement(room, l, e);
    }
  }
}

}  // namespace

bool Room_SaveRecord(CRoom* room, IBuffer* buf) {
  if (room == nullptr || buf == nullptr) return false;
  if (WorldPhysics_RoomHasWorld(room)) {
    // When the reporter returns (errors suppressed), the record is written
    // without the physics state.
    Error_Raise("ERROR: game_save unavailable for rooms using physics");
  }
  RoomWriter w(buf);
  w.Text(room->m_caption);
  w.S32(room->m_width);
  w.S32(room->m_height);
  w.S32(room->m_speed);
  w.Flag(room->m_persistent);
  w.U32(room->m_colour);
  w.Flag(room->m_showColour);
  w.Text(room->m_creationCodeText);
  for (const CBackGround& b : room->m_backgrounds) WriteSlot(w, b);
  w.Flag(room->m_enableViews);
  for (const CView& v : room->m_views) WriteView(w, v);
  const int32_t tiles = std::clamp(room->m_tileCount, 0, static_cast<int32_t>(room->m_tiles.size()));
  w.S32(tiles);
  for (int32_t i = 0; i < tiles && w.ok; ++i) WriteTile(w, room->m_tiles[static_cast<size_t>(i)]);
  w.Sync();
  if (!w.ok || !Layer_WriteRoomLayers(room, buf)) return false;
  w.Load();
  const bool written = WriteInstances(w, room, room->m_Active) && WriteInstances(w, room, room->m_Deactive);
  w.Sync();
  return written;
}

CRoom* Room_ParseRecord(IBuffer* buf) {
  if (buf == nullptr) return nullptr;
  LayerGlobals& g = Layer_Globals();
  const int32_t last_layer_id = g.lastLayerId;
  const int32_t next_element_id = g.nextElementId;
  CInstance* const script_instance = Layer_GetScriptInstance();
  auto* room = new CRoom(true);
  if (ParseInto(room, buf)) return room;
  Room_DiscardParsed(room);
  g.lastLayerId = last_layer_id;
  g.nextElementId = next_element_id;
  // A layer record with scripts made the layer scripts' instance.
  CInstance* made = Layer_GetScriptInstance();
  if (script_instance == nullptr && made != nullptr) {
    Layer_SetScriptInstance(nullptr);
    Instance_LetGo(made);
    made->Release(false);
  }
  return nullptr;
}

bool Room_CommitParsed(CRoom* room, bool is_current) {
  if (room == nullptr) return true;
  room->m_detached = false;
  const int32_t count = room->m_Active.m_count + room->m_Deactive.m_count;
  std::vector<int32_t> ids;
  if (is_current) {
    ids.reserve(static_cast<size_t>(count));
    if (GameHeader().format2) Layer_ReserveInstanceElements(room, count);
  }
  std::vector<int32_t>* noted = is_current ? &ids : nullptr;
  const std::vector<ActivationStart> starts = is_current ? NoteActivationStarts(room) : std::vector<ActivationStart>{};
  {
    // Nothing collects during the run.
    ObjectContainerAddRun keep;
    CommitList(room, room->m_Active, keep, false, noted);
    CommitList(room, room->m_Deactive, keep, true, noted);
  }
  if (!is_current) return true;
  ActivateElements(room, starts);
  return IdsDistinct(ids);
}

void Room_DiscardParsed(CRoom* room) {
  if (room == nullptr) return;
  DeleteListed(room->m_Active);
  DeleteListed(room->m_Deactive);
  room->m_detached = true;
  delete room;
}
