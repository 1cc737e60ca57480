// What the room's files share among themselves.
#pragma once

class CInstance;
struct CRoom;
struct CTile;
struct RoomTileRecord;

namespace room_detail {

// Off its layer: through the room's layer map when the layer is there,
// else only the on-layer flag cleared; the layer id becomes -1.
void LeaveLayer(CRoom* room, CInstance* instance);
// Out of the id map, the pending queues, the collision tree and its
// object's instance lists; its object reference cleared. Not unlinked from
// any room list and not released.
void LeaveWorld(CInstance* instance);

// CRoom::Assign's instance steps (world/room_instances.cpp): the instances
// of the source's records (skipping negative objects and carried ids), and
// copies of the source's live instances.
void CreateRecordInstances(CRoom* room, const CRoom& source);
void CopyLiveInstances(CRoom* room, const CRoom& source);

// A tile of the tile array made from a tile record: positions and depth
// as floats, the colour's low 24 bits the blend, its top byte the alpha.
CTile TileFromRecord(const RoomTileRecord& record);

}  // namespace room_detail

