// The sprite draw operations: each chooses the frame, culls the sprite
// against the current view where it can, and hands the frame to the drawer
// of the sprite's kind (textured quads for a bitmap frame, the nine-slice
// draw, the vector draw). A frame the renderer refuses is reported on the
// debug console with a number naming the operation and path; the frame is
// skipped and drawing goes on.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/console.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/textured_quads.h"
#include "gfx/textured_quads_inline.h"
#include "gfx/view_area.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "sprite/skeleton_calls.h"
#include "value/error.h"
#include "vm/debug_link.h"

// Turns a sprite, an image number and a placement into a frame index and a call to a renderer. The
// CSprite draws turn away a sprite without frames before they wrap the frame, since the wrap needs
// a positive count, and then branch on the sprite's kind. A bitmap goes to the page calls
// (GR_TPE_) when the sprite has pages and to the texture calls (GR_Texture_) otherwise; DrawPos
// instead writes its own vertices. CSprite::Draw tries a short inline path first and falls back to
// DrawAnyCase. Draw_CurrentInstance is the state shared here: DrawSkeleton sets it around an
// instance's skeleton draw and leaves it null afterwards.
CInstance* Draw_CurrentInstance = nullptr;

namespace {

constexpr int32_t kSampleKind = 6;
constexpr int32_t kSampleSpriteDraw = 15;
constexpr int32_t kSampleSpriteDrawSimple = 16;

constexpr const char* kNineSliceRefusal =
    "This function can't be used to draw sprites that have nine-slice drawing enabled";

// The profiler's section around one draw, while the profiler records.
class ProfileSection {
 public:
  // The recording state is read once and kept, so the destructor ends a sample exactly when the
  // constructor began one, even if recording is switched on or off during the draw.
  explicit ProfileSection(int32_t index) : open_(Profiler_IsRecording()) {
    if (open_) [[unlikely]]
      Profiler_BeginSample(kSampleKind, index);
  }
  ~ProfileSection() {
    if (open_) [[unlikely]]
      Profiler_EndSample();
  }
  // A copy would carry the same flag and end the one sample twice.
  ProfileSection(const ProfileSection&) = delete;
  ProfileSection& operator=(const ProfileSection&) = delete;

 private:
  bool open_;
};

// A floored or truncated image as a frame number (NaN: 0; huge values
// clamped, they wrap all the same).
int64_t FrameNumber(double whole) {
  // NaN is the one value unequal to itself. It has to be caught before the clamp, which would pass
  // it through to a cast with no defined result.
  if (!(whole == whole)) return 0;
  // An int64_t ends near 9.2e18 and casting a double beyond that is undefined, so the limits sit
  // well inside the range.
  return static_cast<int64_t>(std::clamp(whole, -4.0e18, 4.0e18));
}

// Frame modulo the count, plus the count when negative.
inline int32_t Wrap(int64_t frame, int32_t count) {
  // The unsigned cast tests both ends with one comparison: with 4 frames, 3 is returned as it is,
  // while -1 becomes a huge number and goes on to Sprite_WrapFrame, giving 3. The count must be at
  // least 1, which the callers check first.
  if (static_cast<uint64_t>(frame) < static_cast<uint64_t>(count)) [[likely]]
    return static_cast<int32_t>(frame);
  return Sprite_WrapFrame(frame, count);
}

// Culling is off, or the sphere reaches into the view.
inline bool Visible(float x, float y, float radius) {
  // With culling off the view is not asked at all.
  return GR_NoCulling != 0 || GR_IsSphereVisible(x, y, Graphics::DrawDepth(), radius);
}

// Turns degrees into radians, 90 giving about 1.5708. The bitmap drawers take radians, while the
// vector, skeleton and nine-slice draws are handed the angle in degrees.
float Radians(float degrees) { return degrees != 0.0f ? degrees * 3.1415927f / 180.0f : 0.0f; }

// The format must hold exactly one %s. A null name is replaced by an empty string because %s needs
// a valid pointer.
void Report(const char* format, const char* name) { DebugOutputConsole.Output(format, name != nullptr ? name : ""); }

// A skeleton sprite's draw. The instance draws make their instance the
// drawing instance around the call (instance given); the others leave it.
void DrawSkeleton(const CSprite& s, CInstance* instance, double image, float x, float y, float xscale, float yscale,
                  float angle, uint32_t colour, double alpha) {
  // A sprite of skeleton type with no skeleton data draws nothing and reports nothing.
  if (s.skeleton == nullptr) return;
  if (instance == nullptr) {
    SkeletonSprite_Draw(&s, image, x, y, xscale, yscale, angle, colour, alpha);
    return;
  }
  // The global is set just for this call and then cleared to null, not put back to an earlier
  // value, so nothing after the draw may count on it still naming an instance.
  Draw_CurrentInstance = instance;
  SkeletonSprite_Draw(&s, image, x, y, xscale, yscale, angle, colour, alpha);
  Draw_CurrentInstance = nullptr;
}

}  // namespace

// ------------------------------------------------------------ helpers

namespace {

// A negative frame becomes a huge size_t, so the one comparison covers both ends. A frame without
// an entry gives a null page, which callers pass on or test.
TPE* PageOf(const CSprite& s, int32_t frame) {
  return static_cast<size_t>(frame) < s.tpes.size() ? s.tpes[static_cast<size_t>(frame)] : nullptr;
}
// Works as PageOf does, with -1 standing for no texture.
int32_t TextureOf(const CSprite& s, int32_t frame) {
  return static_cast<size_t>(frame) < s.textures.size() ? s.textures[static_cast<size_t>(frame)] : -1;
}

// Enabled nine-slice settings (inline: every draw asks).
inline bool NineSliced(const CSprite& s) { return s.nineSlice != nullptr && s.nineSlice->enabled; }

// The common guard of the draws that take an image or frame argument.
bool Refused(const CSprite& s, double image) { return s.frameCount < 1 || (s.sequence != nullptr && image < 0); }

}  // namespace

// ------------------------------------------------------------ draws

namespace {

// Every case of CSprite::Draw.
[[gnu::noinline]] void DrawAnyCase(CSprite& s, double image, float x, float y, float xscale, float yscale, float angle,
                                   uint32_t colour, double alpha) {
  // The guard comes before the profile section, so a refused draw leaves no sample. A negative
  // image is refused just for a sprite with a sequence; otherwise it wraps from the end.
  if (Refused(s, image)) return;
  ProfileSection section(kSampleSpriteDraw);
  if (s.type == SPRITE_TYPE_SKELETON) [[unlikely]] {
    DrawSkeleton(s, nullptr, image, x, y, xscale, yscale, angle, colour, alpha);
    return;
  }
  // An image within the frames is its own floor.
  const int32_t frame = image >= 0.0 && image < static_cast<double>(s.frameCount)
                            ? static_cast<int32_t>(image)
                            : Wrap(FrameNumber(std::floor(image)), s.frameCount);
  const float r = static_cast<float>(s.boundingRadius);
  // The radius grows with the larger of the two scales, so the circle still covers a sprite
  // stretched along one axis. Radius 10 with scales 2 and -3 gives 30; fabs is needed because
  // mirrored sprites have negative scales.
  if (!Visible(x, y, std::max(std::fabs(r * xscale), std::fabs(r * yscale)))) return;
  if (s.type == SPRITE_TYPE_VECTOR) [[unlikely]] {
    s.DrawVector(frame, static_cast<float>(s.xoffset), static_cast<float>(s.yoffset), x, y, xscale, yscale, angle, colour,
               alpha);
    return;
  }
  if (NineSliced(s)) [[unlikely]] {
    // The nine-slice draw takes the final size instead of scales: a sprite 64 wide at scale 1.5 is
    // passed as 96.
    s.nineSlice->Draw(x, y, static_cast<float>(s.width) * xscale, static_cast<float>(s.height) * yscale, angle, colour, alpha,
                    frame, &s, false);
    return;
  }
  const float xo = static_cast<float>(s.xoffset), yo = static_cast<float>(s.yoffset);
  const bool drawn = s.HasPages()
                         ? GR_TPE_DrawExt(PageOf(s, frame), xo, yo, x, y, xscale, yscale, Radians(angle), colour, alpha)
                         : GR_Texture_DrawExt(TextureOf(s, frame), xo, yo, x, y, xscale, yscale, Radians(angle),
                                              colour, alpha);
  if (!drawn) [[unlikely]]
    Report("Error attempting to draw sprite %s\n", s.name);
}

}  // namespace

// The common case (a bitmap frame on a page, an image within the frames, no
// sequence, no profiler, culling answered by the 2-D form, the front end's
// common-case quad) is decided and written inline; everything else is one
// tail call to the general path, which draws every case. The common case
// then makes no call and needs no stack frame.
void CSprite::Draw(double image, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                   double alpha) {
  // The image range test also rejects NaN and implies at least one frame, so Refused is not needed
  // here. It must come before the cast to int32_t below, which is defined just for values that
  // fit.
  if (type == SPRITE_TYPE_BITMAP && sequence == nullptr && image >= 0.0 && image < static_cast<double>(frameCount) &&
      !Profiler_IsRecording() && !NineSliced(*this) && HasPages()) [[likely]] {
    const auto frame = static_cast<int32_t>(image);
    const float r = static_cast<float>(boundingRadius);
    // The answer has three states: 0 is out of view, positive is in view, and negative means the
    // 2-D form could not decide. The negative case falls through to DrawAnyCase, which runs the
    // full test.
    const int seen = GR_NoCulling != 0 ? 1
                                       : GR_SphereVisibleIn2D(x, y, Graphics::DrawDepth(),
                                                              std::max(std::fabs(r * xscale), std::fabs(r * yscale)));
    if (seen == 0) return;
    // When the quad is not appended, control falls to the general path, which draws the sprite
    // from the start.
    if (seen > 0 && textured_quads_internal::AppendEntryQuad(PageOf(*this, frame), static_cast<float>(xoffset),
                                                             static_cast<float>(yoffset), x, y, xscale, yscale,
                                                             Radians(angle), colour, alpha)) [[likely]]
      return;
  }
  DrawAnyCase(*this, image, x, y, xscale, yscale, angle, colour, alpha);
}

void CSprite::DrawInstance(const SpritePose& pose, CInstance* instance) {
  // A null instance stops every kind of sprite here, not just skeletons. A negative image is not
  // refused even when the sprite has a sequence; it is truncated and wrapped.
  if (instance == nullptr || frameCount < 1) return;
  ProfileSection section(kSampleSpriteDraw);
  const float x = pose.x, y = pose.y;
  const float xscale = pose.xscale, yscale = pose.yscale;
  // Skeletons skip the cull, so their draw is reached wherever the instance stands.
  if (type != SPRITE_TYPE_SKELETON) {
    const float r = static_cast<float>(boundingRadius);
    if (!Visible(x, y, std::max(std::fabs(r * xscale), std::fabs(r * yscale)))) return;
  }
  const float image = pose.image;
  if (type == SPRITE_TYPE_SKELETON) {
    DrawSkeleton(*this, instance, image, x, y, xscale, yscale, pose.angle, pose.colour, pose.alpha);
    return;
  }
  // Truncates towards zero where CSprite::Draw floors. With 5 frames, image -0.5 gives frame 0
  // here but floors to -1 and wraps to frame 4 there.
  const int32_t frame = Wrap(FrameNumber(std::trunc(static_cast<double>(image))), frameCount);
  const float angle = pose.angle;
  const uint32_t colour = pose.colour;
  const double alpha = pose.alpha;
  if (type == SPRITE_TYPE_VECTOR) {
    DrawVector(frame, static_cast<float>(xoffset), static_cast<float>(yoffset), x, y, xscale, yscale, angle, colour,
               alpha);
    return;
  }
  if (NineSliced(*this)) {
    nineSlice->Draw(x, y, static_cast<float>(width) * xscale, static_cast<float>(height) * yscale, angle, colour, alpha,
                    frame, this, false);
    return;
  }
  const float xo = static_cast<float>(xoffset), yo = static_cast<float>(yoffset);
  if (HasPages()) {
    if (!GR_TPE_DrawExt(PageOf(*this, frame), xo, yo, x, y, xscale, yscale, Radians(angle), colour, alpha))
      Report("Error attempting to draw sprite (3) %s\n", name);
  } else if (!GR_Texture_DrawExt(TextureOf(*this, frame), xo, yo, x, y, xscale, yscale, Radians(angle), colour,
                                 alpha)) {
    Report("Error attempting to draw sprite (4) %s\n", name);
  }
}

void CSprite::DrawSimple(double image, float x, float y) {
  // Opened before the guard, so unlike in CSprite::Draw a refused draw still records a sample.
  ProfileSection section(kSampleSpriteDrawSimple);
  if (Refused(*this, image)) return;
  if (type == SPRITE_TYPE_SKELETON) {
    DrawSkeleton(*this, nullptr, image, x, y, 1.0f, 1.0f, 0.0f, 0xFFFFFFu, 1.0);
    return;
  }
  // Kept as a double because both the wrapped frame and the nine-slice branch below start from it.
  const double whole = std::trunc(image);
  const int32_t frame = Wrap(FrameNumber(whole), frameCount);
  if (!Visible(x, y, static_cast<float>(boundingRadius))) return;
  if (type == SPRITE_TYPE_VECTOR) {
    DrawVector(frame, static_cast<float>(xoffset), static_cast<float>(yoffset), x, y, 1.0f, 1.0f, 0.0f, 0xFFFFFFFFu,
               1.0);
    return;
  }
  if (NineSliced(*this)) {
    // The truncated image: the nine-slice draw wraps it.
    const auto unwrapped = static_cast<int32_t>(std::clamp<int64_t>(FrameNumber(whole), INT32_MIN, INT32_MAX));
    nineSlice->Draw(x, y, static_cast<float>(width), static_cast<float>(height), 0.0f, 0xFFFFFFFFu, 1.0, unwrapped,
                    this, false);
    return;
  }
  // The plain draw calls take no origin, so it is subtracted here: x 100 with an xoffset of 16
  // puts the left edge at 84.
  const float px = x - static_cast<float>(xoffset), py = y - static_cast<float>(yoffset);
  if (HasPages()) {
    if (!GR_TPE_Draw(PageOf(*this, frame), px, py)) Report("Error attempting to draw sprite (7) %s\n", name);
  } else if (!GR_Texture_Draw(TextureOf(*this, frame), px, py)) {
    Report("Error attempting to draw sprite (6) %s\n", name);
  }
}

void CSprite::DrawInstanceSimple(const SpritePose& pose, CInstance* instance) {
  if (instance == nullptr) return;
  ProfileSection section(kSampleSpriteDrawSimple);
  const float x = pose.x, y = pose.y;
  if (type != SPRITE_TYPE_SKELETON && !Visible(x, y, static_cast<float>(boundingRadius))) return;
  // Has to stay ahead of both Wrap calls below, which need a positive count.
  if (frameCount < 1) return;
  const float image = pose.image;
  if (type == SPRITE_TYPE_SKELETON) {
    DrawSkeleton(*this, instance, image, x, y, 1.0f, 1.0f, 0.0f, 0xFFFFFFu, 1.0);
    return;
  }
  const int32_t frame = Wrap(FrameNumber(std::trunc(static_cast<double>(image))), frameCount);
  if (type == SPRITE_TYPE_VECTOR) {
    DrawVector(frame, static_cast<float>(xoffset), static_cast<float>(yoffset), x, y, 1.0f, 1.0f, 0.0f, 0xFFFFFFFFu,
               1.0);
    return;
  }
  if (NineSliced(*this)) {
    // Here the image is wrapped before it is truncated, the reverse of the frame above, and for
    // negative fractions the order can matter: if -0.5 wraps to 3.5 of 4 frames, f is 3 while
    // frame is 0. The second Wrap keeps f within the frames whatever the float wrap returns.
    const float wrapped = Math_WrapFloat(image, static_cast<float>(frameCount));
    const int32_t f = Wrap(FrameNumber(std::trunc(static_cast<double>(wrapped))), frameCount);
    nineSlice->Draw(x, y, static_cast<float>(width), static_cast<float>(height), 0.0f, 0xFFFFFFFFu, 1.0, f, this,
                    false);
    return;
  }
  const float px = x - static_cast<float>(xoffset), py = y - static_cast<float>(yoffset);
  if (HasPages()) {
    if (!GR_TPE_Draw(PageOf(*this, frame), px, py)) Report("Error attempting to draw sprite (9) %s\n", name);
  } else if (!GR_Texture_Draw(TextureOf(*this, frame), px, py)) {
    Report("Error attempting to draw sprite (8) %s\n", name);
  }
}

void CSprite::DrawPos(int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      double alpha) {
  // Needs a page, because the texture coordinates come from the page entry's source rectangle.
  // Other kinds, and bitmaps without pages, return silently.
  if (Refused(*this, frame) || type != SPRITE_TYPE_BITMAP || !HasPages()) return;
  if (NineSliced(*this)) {
    Error_Raise("%s", kNineSliceRefusal);
    return;
  }
  const TPE* tpe = PageOf(*this, Wrap(frame, frameCount));
  // A missing page entry and a texture that can't be fetched both end as null and share one
  // report.
  Texture* t = tpe != nullptr ? GR_Texture_Get(tpe->texture, false, false, false, true) : nullptr;
  if (t == nullptr) {
    Report("Error attempting to draw sprite (5) %s\n", name);
    return;
  }
  // The 24 and the 6 are the vertex size in bytes and the vertex count. They must match the array
  // copied at the end, 6 x 24 = 144 bytes, or the copy would overrun the space reserved.
  auto* v = reinterpret_cast<Vertex24*>(Graphics::AllocVerts(4, t->backend, 24, 6));
  // Without vertex space the draw is dropped with no report.
  if (v == nullptr) return;
  const uint32_t* c = GR_Draw_GetQuadColours(0xFFFFFF, alpha);
  // Scales the source rectangle from page pixels to texture coordinates: if texelWidth is 1/1024,
  // srcX 256 becomes 0.25.
  const float uL = tpe->srcX * t->texelWidth, vT = tpe->srcY * t->texelHeight;
  const float uR = (tpe->srcX + tpe->srcW) * t->texelWidth, vB = (tpe->srcY + tpe->srcH) * t->texelHeight;
  const float z = Graphics::DrawDepth();
  // Pairs the caller's points with the image corners in the order top left, top right, bottom
  // right, bottom left. Points given in another order twist or mirror the picture.
  const Vertex24 p1{uL, vT, c[0], x1, y1, z}, p2{uR, vT, c[1], x2, y2, z}, p3{uR, vB, c[2], x3, y3, z},
      p4{uL, vB, c[3], x4, y4, z};
  // Two triangles that share the diagonal from p1 to p3, so six vertices are written for four
  // corners.
  const Vertex24 out[6] = {p1, p2, p3, p3, p4, p1};
  std::memcpy(v, out, sizeof out);
}

void CSprite::DrawStretched(int32_t frame, float x, float y, float w, float h, uint32_t colour, double alpha) {
  if (Refused(*this, frame)) return;
  // Written as a negated comparison so that NaN sizes are turned away too. The width and height
  // tests keep the divisions below from dividing by zero.
  if (!(w > 0.0f) || !(h > 0.0f) || width < 1 || height < 1) return;
  // A sprite 50 wide drawn at w 200 gets scale 4.
  const float xscale = w / static_cast<float>(width), yscale = h / static_cast<float>(height);
  frame = Wrap(frame, frameCount);
  if (type == SPRITE_TYPE_VECTOR) {
    // The origin is passed as zero instead of the sprite's own, so x and y are the top left corner
    // of the stretched box.
    DrawVector(frame, 0.0f, 0.0f, x, y, xscale, yscale, 0.0f, colour, alpha);
    return;
  }
  if (type == SPRITE_TYPE_SKELETON) return;
  if (NineSliced(*this)) {
    // The target size goes in directly, as the nine-slice draw works from a size and not from
    // scales.
    nineSlice->Draw(x, y, w, h, 0.0f, colour, alpha, frame, this, true);
    return;
  }
  if (HasPages()) {
    if (!GR_TPE_DrawExt(PageOf(*this, frame), 0, 0, x, y, xscale, yscale, 0, colour, alpha))
      Report("Error attempting to draw sprite (10) %s\n", name);
  } else if (!GR_Texture_DrawExt(TextureOf(*this, frame), 0, 0, x, y, xscale, yscale, 0, colour, alpha)) {
    Report("Error attempting to draw sprite (11) %s\n", name);
  }
}

void CSprite::DrawPart(int32_t frame, float left, float top, float w, float h, float x, float y, float xscale,
                       float yscale, uint32_t colour, double alpha) {
  // Vector and skeleton sprites draw nothing here and raise no error; the nine-slice error below
  // is for bitmap sprites alone.
  if (Refused(*this, frame) || type != SPRITE_TYPE_BITMAP) return;
  if (NineSliced(*this)) {
    Error_Raise("%s", kNineSliceRefusal);
    return;
  }
  frame = Wrap(frame, frameCount);
  if (HasPages()) {
    if (!GR_TPE_DrawPart(PageOf(*this, frame), left, top, w, h, x, y, xscale, yscale, 0, colour, alpha))
      Report("Error attempting to draw sprite (12) %s\n", name);
  } else if (!GR_Texture_DrawPart(TextureOf(*this, frame), left, top, w, h, x, y, xscale, yscale, 0, colour, alpha)) {
    Report("Error attempting to draw sprite (13) %s\n", name);
  }
}

void CSprite::DrawGeneral(int32_t frame, float left, float top, float w, float h, float x, float y, float xscale,
                          float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                          double alpha) {
  if (Refused(*this, frame) || type != SPRITE_TYPE_BITMAP) return;
  // The cull runs before the nine-slice check, so that error is raised just when culling is off or
  // the rectangle reaches the view.
  if (GR_NoCulling == 0) {
    // The middle of the drawn, rotated rectangle.
    const double dw = static_cast<double>(w) * xscale, dh = static_cast<double>(h) * yscale;
    const double a = static_cast<double>(angle) * 3.141592653589793 / 180.0;
    // Half of each rotated side is added to the corner. For a 100 by 40 part at scale 1, drawn at
    // (0, 0) with angle 90, the centre is (20, -50): positive angles turn the part towards smaller
    // y.
    const double cx = x + (dw * std::cos(a) + dh * std::sin(a)) / 2.0;
    const double cy = y + (dh * std::cos(a) - dw * std::sin(a)) / 2.0;
    // Half the diagonal reaches all four corners at any angle; 100 by 40 gives about 53.9.
    const double radius = std::sqrt(dw * dw + dh * dh) / 2.0;
    if (!GR_IsSphereVisible(static_cast<float>(cx), static_cast<float>(cy), Graphics::DrawDepth(),
                            static_cast<float>(radius)))
      return;
  }
  if (NineSliced(*this)) {
    Error_Raise("%s", kNineSliceRefusal);
    return;
  }
  frame = Wrap(frame, frameCount);
  if (HasPages()) {
    if (!GR_TPE_DrawGeneral(PageOf(*this, frame), left, top, w, h, x, y, xscale, yscale, Radians(angle), c1, c2, c3,
                            c4, alpha))
      Report("Error attempting to draw sprite (14) %s\n", name);
  } else if (!GR_Texture_DrawGeneral(TextureOf(*this, frame), left, top, w, h, x, y, xscale, yscale, Radians(angle),
                                     c1, c2, c3, c4, alpha)) {
    Report("Error attempting to draw sprite (15) %s\n", name);
  }
}

void CSprite::DrawTiled(int32_t frame, float x, float y, float xscale, float yscale, bool tile_x, bool tile_y,
                        float left, float top, float w, float h, uint32_t colour, double alpha) {
  if (Refused(*this, frame)) return;
  // The frame is wrapped once here, ahead of the branch, so the vector tiling also receives an
  // index within the frames.
  frame = Wrap(frame, frameCount);
  if (type == SPRITE_TYPE_VECTOR) {
    DrawTiledVector(frame, x, y, xscale, yscale, tile_x, tile_y, left, top, w, h, colour, alpha);
    return;
  }
  if (type == SPRITE_TYPE_SKELETON) return;
  // Vector sprites have already returned above, so this refusal concerns bitmap sprites alone.
  if (NineSliced(*this)) {
    Error_Raise("%s", kNineSliceRefusal);
    return;
  }
  const float xo = static_cast<float>(xoffset), yo = static_cast<float>(yoffset);
  if (HasPages()) {
    if (!GR_TPE_DrawTiled(PageOf(*this, frame), xo, yo, x, y, xscale, yscale, tile_x, tile_y, left, top, w, h, colour,
                          alpha))
      Report("Error attempting to draw sprite (16) %s\n", name);
  } else if (!GR_Texture_DrawTiled(TextureOf(*this, frame), xo, yo, x, y, xscale, yscale, tile_x, tile_y, left, top,
                                   w, h, colour, alpha)) {
    Report("Error attempting to draw sprite (17) %s\n", name);
  }
}
