// Skeleton drawing: a posed skeleton as textured triangles in the
// renderer's batch (regions, meshes, clipping, per-slot colour and blend
// mode, the tint-black uniform), the outline of its bounding polygons, and
// the draws that pose a skeleton of their own first.
#pragma once

#include <cstdint>

#include "skeleton/skeleton_instance.h"
#include "skeleton/skeleton_sprite.h"

// The blend factors (render-state numbering) of a slot blend mode.
struct SkeletonBlend {
  uint32_t source;
  uint32_t destination;
};
SkeletonBlend Skeleton_BlendFactors(int32_t mode, bool premultiplied);

// draw_enable_skeleton_blendmodes (off until a game sets it).
void Skeleton_SetBlendModesEnabled(bool on);
bool Skeleton_BlendModesEnabled();

// The skeleton's triangles; angle in degrees, rotated about the pivot.
void SkeletonDraw_Skeleton(CSkeletonSprite& sprite, skel::Skeleton& skeleton, uint32_t colour, float alpha,
                           float angle, float pivot_x, float pivot_y);
// The box and the polygons of the bounds as lines.
void SkeletonDraw_Bounds(const skel::SkeletonBounds& bounds);

// The sprite draw: the owner instance's own state when it has one, else the
// default pose.
void SkeletonDraw_Sprite(const CSprite* sprite, CSkeletonSprite& data, float frame, float x, float y,
                         float xscale, float yscale, float angle, uint32_t colour, float alpha);
// draw_skeleton: the instance's state when given (it must show the sprite),
// else a temporary one.
void SkeletonDraw_Pose(CSkeletonSprite& data, const char* animation, const char* skin, float frame, float x,
                       float y, float xscale, float yscale, float angle, uint32_t colour, float alpha,
                       CSkeletonInstance* state);
// draw_skeleton_time.
void SkeletonDraw_AtTime(CSkeletonSprite& data, const char* animation, const char* skin, float seconds, float x,
                         float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
// draw_skeleton_collision.
void SkeletonDraw_Collision(CSkeletonSprite& data, const char* animation, float frame, float x, float y,
                            float xscale, float yscale, float angle, const CSprite* sprite);
// Resets the vertex scratch and the tint-black cache (tests).
void SkeletonDraw_Reset();
