// Paths: an ordered list of control points {x, y, speed} that is followed
// straight from point to point or smoothed into a curve, open or closed, and
// the table that holds every path of the game by index with its name.
//
// Invariants:
// - The computed polyline is always up to date: every change of the control
//   points, the kind, the closed flag or the precision recomputes it at once
//   (CPath::Compute); nothing is computed lazily. A point added at the end
//   makes again only the segments it changes (the rest stays as a whole
//   computation would make it).
// - The computed points grow by pushing (a full array is reallocated to
//   count + 10 entries, or to half as much again when that is more);
//   control points grow on insertion to count + 5, or to half as much again
//   when that is more.
// - Point speeds are percentages: 100 is the follower's own path speed.
//
// The path table: index = path id (ref values of asset type 5). A slot is
// null when free; free slots stay (the count never shrinks by a delete).
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct PathControlPoint {
  float x = 0.0f;
  float y = 0.0f;
  float speed = 0.0f;
};

struct PathComputedPoint {
  float x = 0.0f;
  float y = 0.0f;
  float speed = 0.0f;
  float length = 0.0f;  // distance along the polyline from the first point
};

// A path record as the PATH chunk holds it (control points already read).
struct PathRecord {
  int32_t kind = 0;       // stored as given
  bool closed = false;
  int32_t precision = 0;  // stored as given
  const PathControlPoint* points = nullptr;
  int32_t count = 0;
};

class CPath {
 public:
  CPath() = default;
  ~CPath();
  CPath(const CPath&) = delete;
  CPath& operator=(const CPath&) = delete;

  // 0 straight, 1 smooth; anything else becomes 0.
  void SetKind(int32_t kind);
  void SetClosed(bool closed);
  // Clamped to 0 .. 8.
  void SetPrecision(int32_t precision);

  float GetLength() const { return m_length; }
  int32_t GetPointCount() const { return m_controlCount; }
  int32_t GetKind() const { return m_kind; }
  bool GetClosed() const { return m_closed; }
  int32_t GetPrecision() const { return m_precision; }

  // Control points; an index out of range does nothing.
  int32_t AddPoint(float x, float y, float speed);
  void InsertPoint(int32_t index, float x, float y, float speed);
  void ChangePoint(int32_t index, float x, float y, float speed);
  void DeletePoint(int32_t index);
  // Frees both arrays (kind, closed and precision stay).
  void Clear();
  // The kind, the closed flag and exactly these control points in one
  // change (one Compute); the precision stays.
  void ReplacePoints(int32_t kind, bool closed, const PathControlPoint* points, int32_t count);
  // The point at index, or null outside 0 .. count - 1.
  const PathControlPoint* GetControlPoint(int32_t index) const;

  void Assign(const CPath& other);
  void Append(const CPath* other);
  void LoadFromRecord(const PathRecord& record);

  void Compute();

  // The point at `position` (0 .. 1 of the length). Without computed points
  // the result is (0, 0) at speed 100.
  void GetPosition(float position, float* x, float* y, float* speed) const;
  float GetX(float position) const;
  float GetY(float position) const;
  float GetSpeed(float position) const;
  // The centre of the control points' bounding box; (0, 0) without points.
  void GetCentre(float* x, float* y) const;

  void Shift(float dx, float dy);
  // Reverses the order of the control points (at least two).
  void Reverse();
  // Transforms about the centre.
  void Mirror();
  void Flip();
  void Rotate(float angle_degrees);
  void Rescale(float xscale, float yscale);

  // One line strip through the draw batch; relative (absolute false) puts
  // the path's start at (x, y).
  void Draw(float x, float y, bool absolute) const;

  // The computed polyline and the array sizes (for the followers, the path
  // drawing and the tests).
  int32_t GetComputedCount() const { return m_computedCount; }
  const PathComputedPoint* GetComputedPoint(int32_t index) const;
  int32_t GetControlCapacity() const { return m_controlCapacity; }
  int32_t GetComputedCapacity() const { return m_computedCapacity; }

 private:
  // Compute keeping the first `keep` computed points (at most
  // m_computedStable) and starting at control point or curve segment `from`.
  void ComputeFrom(int32_t keep, int32_t from);
  void PushComputed(float x, float y, float speed);
  void Subdivide(int32_t depth, const PathControlPoint& s, const PathControlPoint& k,
                 const PathControlPoint& e);
  void ReserveControl(int32_t capacity);
  // Kind, closed flag, precision and a new control array of exactly `count`
  // points copied from `points`, then Compute.
  void Replace(int32_t kind, bool closed, int32_t precision, const PathControlPoint* points, int32_t count);
  // Shift by -centre, the change, shift back, Compute.
  template <typename Change>
  void TransformAboutCentre(Change change);

  int32_t m_controlCapacity = 0;
  PathControlPoint* m_pControl = nullptr;
  int32_t m_computedCapacity = 0;
  PathComputedPoint* m_pComputed = nullptr;
  int32_t m_controlCount = 0;
  int32_t m_kind = 0;
  bool m_closed = true;
  int32_t m_precision = 4;
  int32_t m_computedCount = 0;
  // The head of the polyline that a point added at the end leaves as it is.
  int32_t m_computedStable = 0;
  float m_length = 0.0f;
};

// ---- The path table -----------------------------------------------------------

// Reads the PATH chunk: a slot count, then one record offset per slot (0 an
// empty slot); a record {name offset, kind, closed, precision, point count
// m, m x {x, y, speed}}. Offsets count from the start of the file. A chunk
// that does not lie inside the file is a load error (GameLoad_Error) and
// leaves the table as it was.
bool Path_Load(uint32_t data_offset, uint32_t size);

int32_t Path_GetCount();   // slots
int32_t Path_CountLive();  // slots holding a path
int32_t Path_Capacity();   // slots the arrays hold
bool Path_Exists(int32_t index);
CPath* Path_Get(int32_t index);
// "<undefined>" for a slot that does not exist or is empty.
const char* Path_GetName(int32_t index);
// The first index holding a path of exactly that name (case-sensitive), -1.
int32_t Path_FindByName(const char* name);
void Path_ListIndices(std::vector<int32_t>* out);
// A new empty path at the end, named "__newpath%d" with its index.
int32_t Path_Add();
// A copy of a path in a new slot at the end, or -1 for a bad source.
int32_t Path_Duplicate(int32_t index);
// Copies source into target (making the target's path when the slot is
// empty); false for bad indices. Assigning a path to itself raises the
// runtime error "ERROR: Can not assign a path to itself!".
bool Path_Assign(int32_t target, int32_t source);
bool Path_Delete(int32_t index);
void Path_FreeAll();
