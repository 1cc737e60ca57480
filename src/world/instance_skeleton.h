// What the instances ask of skeleton states (the posed skeletons of
// skeleton sprites). The skeletal-animation folder (skeleton/, above this
// one) defines these functions; the engine is one library, so the instances
// reach them without knowing their class.
#pragma once

#include <cstdint>

class CInstance;
class CSkeletonInstance;
class CSkeletonSprite;
class CSprite;
struct SpriteBox;

// A new state of the sprite's skeleton data (null when the sprite has none).
CSkeletonInstance* SkeletonState_Create(const CSprite* sprite);
// Frees the state, or keeps it until the pose that is using it ends.
void SkeletonState_Destroy(CSkeletonInstance* state);
// Whether the state poses the skeleton sprite's data.
bool SkeletonState_MadeFrom(const CSkeletonInstance* state, const CSkeletonSprite* skeleton);
// A copy of another state (instance_copy).
CSkeletonInstance* SkeletonState_Copy(const CSkeletonInstance* other);
// The frames of the animation on track 0 at the sprite's rate (0 without).
float SkeletonState_FrameCount(const CSkeletonInstance* state, const CSprite* sprite);
// Poses the state with the instance's frame and transform; the box of its
// bounding polygons (false when it has none).
bool SkeletonState_GetMinMax(CSkeletonInstance* state, CInstance* instance, SpriteBox* box);
// The hit tests against the bounding polygons of the pose the instance
// gives (room coordinates).
bool SkeletonState_CollidePoint(CSkeletonInstance* state, CInstance* instance, float x, float y);
bool SkeletonState_CollideRectangle(CSkeletonInstance* state, CInstance* instance, float x1, float y1, float x2,
                                    float y2);
bool SkeletonState_CollideEllipse(CSkeletonInstance* state, CInstance* instance, float x1, float y1, float x2,
                                  float y2);
bool SkeletonState_CollideLine(CSkeletonInstance* state, CInstance* instance, float x1, float y1, float x2,
                               float y2);
bool SkeletonState_CollideSkeleton(CSkeletonInstance* state, CInstance* instance, CSkeletonInstance* other,
                                   CInstance* other_instance);
// Instances lose their states with their sprite or their life (the world's
// table of states).
void InstanceSkeletons_Release(CInstance* instance);
// The copy's states become copies of the source's (instance copies).
void InstanceSkeletons_Copy(CInstance* copy, const CInstance* source);
void InstanceSkeletons_ReleaseAll();
// Every state made from the skeleton sprite's data goes (the data is going):
// the instances make states of what their sprites hold when next asked.
void InstanceSkeletons_ReleaseMadeFrom(const CSkeletonSprite* skeleton);
