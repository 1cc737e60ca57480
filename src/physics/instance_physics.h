// An instance's physics body built from its object's physics settings (the
// world's CInstance::CreatePhysicsObject and RebuildPhysicsObject reach
// these through world/world_physics.h).
#pragma once

struct CRoom;
class CInstance;

// Builds the instance's body in the room's physics world from its object's
// physics settings (shape scaled by the image scale and the world's scale).
void Physics_CreateInstanceObject(CInstance* instance, CRoom* room);
// Drops the body the instance has and builds a new one in the running room
// when its object uses physics.
void Physics_RebuildInstanceObject(CInstance* instance);
