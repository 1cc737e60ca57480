// The movement workers of the command layer: step to contact, step out of
// contact, bounce, snap, head for a point, wrap by motion, and the distance
// between two bounding boxes. A position is free for the contact, outside and
// bounce moves when Command_IsFreeOrEmpty (world/placement.h) holds there
// with their `all` argument.
#pragma once

class CInstance;
class CScriptObject;

// Steps self one pixel at a time along `direction` (degrees) while the next
// step is free, at most nearest(max_distance) steps (1000 when max_distance
// <= 0). Nothing moves when self is not free where it stands.
void Command_MoveContact(CScriptObject* self, float direction, float max_distance, bool all);
// Steps self along `direction` until it is free, at most as many steps as
// Command_MoveContact; nothing moves when self is already free.
void Command_MoveOutside(CScriptObject* self, float direction, float max_distance, bool all);
// Turns self's motion away from what blocks it: the simple bounce negates
// the blocked speed components, the advanced one searches for free
// directions around the current one in 10-degree steps.
void Command_MoveBounce(CScriptObject* self, bool advanced, bool all);
// Moves self to the nearest multiple of hsnap / vsnap (a size <= 0 keeps
// that coordinate).
void Command_MoveSnap(CScriptObject* self, float hsnap, float vsnap);
// Sets self's motion towards (x, y) with the given speed.
void Command_MoveTowardsPoint(CScriptObject* self, float x, float y, float speed);
// Wraps self round the room in the axes asked for, following the sign of
// its motion and its sprite's scaled size.
void Command_WrapByMotion(CScriptObject* self, bool hor, bool vert);
// The distance between the two bounding boxes (0 when they touch or
// overlap); 1000000 when `instance` is null, is `other`, or is not live.
float Instance_BBoxDistance(CInstance* instance, CInstance* other);
