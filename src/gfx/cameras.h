// A camera: turns a rectangle of the room (position, size, angle) into the
// view and projection matrices one view is drawn with, and optionally
// follows an instance across the room. The camera manager owns and numbers
// cameras; other code keeps free-standing cameras as plain transform holders.
//
// Matrices are row-major with row vectors (core/matrix.h); the inverse view's
// row 3 is the eye. A dirty camera (its view block changed) rebuilds its
// matrices before the next use, keeping its kind of projection.
#pragma once

#include <cstdint>

#include "core/matrix.h"
#include "value/rvalue.h"

class IBuffer;
class CInstance;
class CameraScriptHolder;

struct CCamera {
  // The collected object that keeps the camera's method scripts alive: made
  // when the camera first stores a method, in the global object container
  // until Free. Never shared: CopyTransforms copies no scripts, and a clone
  // stores its scripts through a holder of its own.
  CameraScriptHolder* script_holder;
  Matrix projection;
  Matrix view;
  Matrix view_projection;
  Matrix inverse_projection;
  Matrix inverse_view;
  Matrix inverse_view_projection;
  float view_x, view_y, view_width, view_height;
  float speed_x, speed_y;    // most a follow step moves; negative: unlimited
  float border_x, border_y;  // distance the followed instance keeps from the edges
  float angle;               // degrees
  int32_t target;            // instance id (>= 100000), object index, or none (< 0)
  int32_t id;
  RValue begin_script, end_script, update_script;
  uint8_t is_2d, dirty, room_owned, keep;

  CCamera* Init();
  void Free();

  void SetViewMat(const Matrix& m);
  void SetProjMat(const Matrix& m);
  void GetPosition(float* x, float* y, float* z) const;
  void Build2DView(float cx, float cy);
  void Build3DView(float cx, float cy);
  void RebuildFromView();
  void UpdateIs2D();
  bool IsOrthographic() const { return projection.m[11] == 0; }
  bool Is2D() const { return is_2d != 0; }
  void MarkDirty() { dirty = 1; }
  bool IsDirty() const { return dirty != 0; }
  static void CopyTransforms(CCamera* destination, const CCamera* source);

  // Scripts: a number, int32, int64, bool (a script index) or a method; the
  // number -1 is none. An invalid value raises "<name> :: invalid script
  // reference".
  void SetBeginScript(const RValue* value);
  void SetEndScript(const RValue* value);
  void SetUpdateScript(const RValue* value);
  // Runs the script with the camera manager's script instance as self and
  // other and the camera's id as the event object; true when the value names
  // a script (also when there is no instance to run it with).
  bool RunScript(const RValue* value);
  bool RunBeginScript() { return RunScript(&begin_script); }
  bool RunEndScript() { return RunScript(&end_script); }

  // The update script or the follow step, then a pending rebuild. False when
  // the update script destroyed this camera (it is not touched after the
  // script then).
  bool Update();
  // Makes the camera the renderer's current transform.
  void Apply();

  void Serialise(IBuffer* buffer) const;
  void Deserialise(IBuffer* buffer);
};

// The follow step's x for one axis (exposed for the tests of the rule).
float Camera_FollowAxis(float position, float size, float border, float speed, float instance_pos,
                        float room_size, bool has_room);

