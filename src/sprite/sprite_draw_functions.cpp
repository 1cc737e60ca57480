// Handlers of the sprite drawing built-ins: draw_self and the draw_sprite*
// family. Each checks its sprite, picks the frame and hands the draw to one
// of the sprite's draw operations; the only state they touch is the drawing
// instance, which the instance-bound draws set around their call.
#include "sprite/sprite_draw_functions.h"

#include <array>
#include <cmath>
#include <span>

#include "ds/ds_store.h"
#include "gfx/primitives.h"
#include "sprite/graphic_functions.h"
#include "gfx/view_world.h"
#include "sprite/sprite.h"
#include "sprite/sprite_self.h"
#include "sprite/sprite_table.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "vm/compare_epsilon.h"

namespace {

constexpr uint32_t kSpriteRefTag = 0x01000001u;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr const char* kNoSprite = "Trying to draw non-existing sprite.";

// A float frame as an int32 frame number: NaN gives 0, values past the
// int32 range the nearest end (the draw wraps them all the same).
int32_t FrameOf(double whole) {
  if (!(whole == whole)) return 0;
  if (whole <= -2147483648.0) return INT32_MIN;
  if (whole >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(whole);
}

// A draw's sprite, found (and checked) before the draw reads its number
// arguments: reading a struct as a number runs its valueOf, script code that
// may delete or replace the sprite, or throw to a handler outside. Again()
// (given the last argument read) then takes the slot's sprite anew; false
// (the draw stops, quietly) when a handler waits, or the slot holds no
// sprite or one of another kind.
struct DrawnSprite {
  CSprite* sprite = nullptr;
  int32_t index = -1;
  int32_t type = 0;

  bool Again(const RValue* args, int32_t last) {
    bool ran_code = false;
    for (int32_t i = 0; i <= last; ++i) ran_code = ran_code || DS_TextMayHaveRunCode(&args[i]);
    if (!ran_code) return true;
    if (Exception_HandlerFound()) return false;
    sprite = Sprite_Get(index);
    return sprite != nullptr && sprite->type == type;
  }
};

DrawnSprite Found(CSprite* sprite, int32_t index) {
  return sprite != nullptr ? DrawnSprite{sprite, index, sprite->type} : DrawnSprite{};
}

// Arguments [first, first + N) as floats, in argument order.
template <size_t N>
std::array<float, N> Floats(const RValue* args, int32_t first) {
  std::array<float, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = ZZGetFloat(args, first + static_cast<int32_t>(i));
  return out;
}

uint32_t Colour(const RValue* args, int32_t index) { return static_cast<uint32_t>(ZZGetInt32(args, index)); }

// The sprite of an index-only check (the index read as an int32 alone), or
// null after "Trying to draw non-existing sprite.".
DrawnSprite IndexedSprite(int32_t index) {
  CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr) Error_Raise(kNoSprite);
  return Found(sprite, index);
}

// The float frame of draw_sprite and draw_sprite_ext: -1 (within the
// comparison epsilon) stands for the calling instance's image index.
double FloatFrame(CScriptObject* self, const RValue* args) {
  const double frame = ZZGetFloat(args, 1);
  if (std::fabs(frame + 1.0) < vm::Compare_Epsilon()) {
    SpriteSelf caller;
    if (Sprite_Self(self, &caller)) return caller.pose.image;
  }
  return frame;
}

// The sprite kinds a draw refuses: vector and skeleton sprites raise the
// draw's own message; true when the draw goes on.
bool AcceptsKind(const CSprite& sprite, const char* vector_message, const char* skeleton_message) {
  if (sprite.type == SPRITE_TYPE_VECTOR && vector_message != nullptr) {
    Error_Raise("%s", vector_message);
    return false;
  }
  if (sprite.type == SPRITE_TYPE_SKELETON) {
    Error_Raise("%s", skeleton_message);
    // The stretched and tiled draws only report it.
    return vector_message == nullptr;
  }
  return true;
}

// The checked sprite of the full check's draws, or null when nothing is
// drawn. `vector_message` null: vector sprites are drawn and a skeleton
// sprite is reported and still drawn.
DrawnSprite CheckedSprite(CScriptObject* self, const RValue* args, int32_t* frame, const char* vector_message,
                          const char* skeleton_message) {
  int32_t index = -1;
  if (!GetSpriteArguments(self, args, &index, frame)) return {};
  CSprite* sprite = Sprite_Get(index);
  return AcceptsKind(*sprite, vector_message, skeleton_message) ? Found(sprite, index) : DrawnSprite{};
}

void F_DrawSelf(RValue*, CScriptObject* self, CScriptObject*, int32_t, RValue*) {
  SpriteSelf caller;
  if (!Sprite_Self(self, &caller)) {
    Builtin_RequireInstance(self);
    return;
  }
  const SpritePose& pose = caller.pose;
  CSprite* sprite = IndexedSprite(caller.sprite_index).sprite;
  if (sprite == nullptr) return;
  Draw_CurrentInstance = caller.instance;
  sprite->Draw(pose.image, pose.x, pose.y, pose.xscale, pose.yscale, pose.angle, pose.colour, pose.alpha);
  Draw_CurrentInstance = nullptr;
}

void F_DrawSprite(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 4)) return;
  const double frame = FloatFrame(self, args);
  DrawnSprite d = IndexedSprite(ZZGetInt32(args, 0));
  if (d.sprite == nullptr) return;
  const float x = ZZGetFloat(args, 2);
  const float y = ZZGetFloat(args, 3);
  if (!d.Again(args, 3)) return;
  d.sprite->DrawSimple(frame, x, y);
}

void F_DrawSpriteExt(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 9)) return;
  const double frame = FloatFrame(self, args);
  const int32_t index = ZZGetInt32(args, 0);
  DrawnSprite d = IndexedSprite(index);
  if (d.sprite == nullptr) return;
  const float alpha = ZZGetFloat(args, 8);
  const auto colour = static_cast<uint32_t>(ZZGetInt32(args, 7));
  const float rot = ZZGetFloat(args, 6);
  const float yscale = ZZGetFloat(args, 5);
  const float xscale = ZZGetFloat(args, 4);
  const float y = ZZGetFloat(args, 3);
  const float x = ZZGetFloat(args, 2);
  if (!d.Again(args, 8)) return;
  CInstance* const saved = Draw_CurrentInstance;
  SpriteSelf caller;
  Draw_CurrentInstance = Sprite_Self(self, &caller) && caller.sprite_index == index ? caller.instance : nullptr;
  d.sprite->Draw(frame, x, y, xscale, yscale, rot, colour, alpha);
  Draw_CurrentInstance = saved;
}

void F_DrawSpritePos(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 11)) return;
  const int32_t frame = ZZGetInt32(args, 1);
  const int32_t index = SpriteArg_Index(args, 0);
  DrawnSprite d = Found(Sprite_Get(index), index);
  if (d.sprite == nullptr) {
    Error_Raise(kNoSprite);
    return;
  }
  if (!AcceptsKind(*d.sprite, "draw_sprite_pos: not supported for vector sprites",
                   "draw_sprite_pos: not supported for skeleton based sprites"))
    return;
  const std::array<float, 9> v = Floats<9>(args, 2);
  if (!d.Again(args, 10)) return;
  d.sprite->DrawPos(frame, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}

void F_DrawSpritePart(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 8)) return;
  int32_t frame = 0;
  DrawnSprite d = CheckedSprite(self, args, &frame, "draw_sprite_part: not supported for vector sprites",
                                "draw_sprite_part: not supported for skeleton based sprites");
  if (d.sprite == nullptr) return;
  const std::array<float, 6> v = Floats<6>(args, 2);
  if (!d.Again(args, 7)) return;
  d.sprite->DrawPart(frame, v[0], v[1], v[2], v[3], v[4], v[5], 1.0f, 1.0f, kWhite, GR_Draw_GetAlpha());
}

void F_DrawSpritePartExt(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 12)) return;
  int32_t frame = 0;
  DrawnSprite d = CheckedSprite(self, args, &frame, "draw_sprite_part_ext: not supported for vector sprites",
                                "draw_sprite_part_ext: not supported for skeleton based sprites");
  if (d.sprite == nullptr) return;
  const std::array<float, 8> v = Floats<8>(args, 2);
  const uint32_t colour = Colour(args, 10);
  const float alpha = ZZGetFloat(args, 11);
  if (!d.Again(args, 11)) return;
  d.sprite->DrawPart(frame, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], colour, alpha);
}

void F_DrawSpriteGeneral(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 16)) return;
  int32_t frame = 0;
  DrawnSprite d = CheckedSprite(self, args, &frame, "draw_sprite_general: not supported for vector sprites",
                                "draw_sprite_general: not supported for skeleton based sprites");
  if (d.sprite == nullptr) return;
  const std::array<float, 9> v = Floats<9>(args, 2);
  const uint32_t c1 = Colour(args, 11), c2 = Colour(args, 12), c3 = Colour(args, 13), c4 = Colour(args, 14);
  const float alpha = ZZGetFloat(args, 15);
  if (!d.Again(args, 15)) return;
  d.sprite->DrawGeneral(frame, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], c1, c2, c3, c4, alpha);
}

void F_DrawSpriteStretched(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 6)) return;
  int32_t frame = 0;
  DrawnSprite d =
      CheckedSprite(self, args, &frame, nullptr, "draw_sprite_stretched: not supported for skeleton based sprites");
  if (d.sprite == nullptr) return;
  const std::array<float, 4> v = Floats<4>(args, 2);
  if (!d.Again(args, 5)) return;
  d.sprite->DrawStretched(frame, v[0], v[1], v[2], v[3], kWhite, GR_Draw_GetAlpha());
}

void F_DrawSpriteStretchedExt(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 8)) return;
  int32_t frame = 0;
  DrawnSprite d = CheckedSprite(self, args, &frame, nullptr,
                                "draw_sprite_stretched_ext: not supported for skeleton based sprites");
  if (d.sprite == nullptr) return;
  const std::array<float, 4> v = Floats<4>(args, 2);
  const uint32_t colour = Colour(args, 6);
  const float alpha = ZZGetFloat(args, 7);
  if (!d.Again(args, 7)) return;
  d.sprite->DrawStretched(frame, v[0], v[1], v[2], v[3], colour, alpha);
}

// The tiled draws cover the current room; without one they do nothing.
void F_DrawSpriteTiled(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  const ViewRoom room = View_RunningRoom();
  if (room.views == nullptr) return;
  if (!Builtin_HasArgs(argc, args, 4)) return;
  int32_t frame = 0;
  DrawnSprite d =
      CheckedSprite(self, args, &frame, nullptr, "draw_sprite_tiled: not supported for skeleton based sprites");
  if (d.sprite == nullptr) return;
  const std::array<float, 2> v = Floats<2>(args, 2);
  if (!d.Again(args, 3)) return;
  d.sprite->DrawTiled(frame, v[0], v[1], 1.0f, 1.0f, true, true, 0.0f, 0.0f, static_cast<float>(room.width),
                      static_cast<float>(room.height), kWhite, GR_Draw_GetAlpha());
}

void F_DrawSpriteTiledExt(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  const ViewRoom room = View_RunningRoom();
  if (room.views == nullptr) return;
  if (!Builtin_HasArgs(argc, args, 8)) return;
  int32_t frame = 0;
  DrawnSprite d =
      CheckedSprite(self, args, &frame, nullptr, "draw_sprite_tiled_ext: not supported for skeleton based sprites");
  if (d.sprite == nullptr) return;
  const std::array<float, 4> v = Floats<4>(args, 2);
  const uint32_t colour = Colour(args, 6);
  const float alpha = ZZGetFloat(args, 7);
  if (!d.Again(args, 7)) return;
  d.sprite->DrawTiled(frame, v[0], v[1], v[2], v[3], true, true, 0.0f, 0.0f, static_cast<float>(room.width),
                      static_cast<float>(room.height), colour, alpha);
}

constexpr BuiltinStandInRow kRows[] = {
    {"draw_self", 0, F_DrawSelf},
    {"draw_sprite", 4, F_DrawSprite},
    {"draw_sprite_ext", 9, F_DrawSpriteExt},
    {"draw_sprite_pos", 11, F_DrawSpritePos},
    {"draw_sprite_stretched", 6, F_DrawSpriteStretched},
    {"draw_sprite_stretched_ext", 8, F_DrawSpriteStretchedExt},
    {"draw_sprite_part", 8, F_DrawSpritePart},
    {"draw_sprite_part_ext", 12, F_DrawSpritePartExt},
    {"draw_sprite_general", 16, F_DrawSpriteGeneral},
    {"draw_sprite_tiled", 4, F_DrawSpriteTiled},
    {"draw_sprite_tiled_ext", 8, F_DrawSpriteTiledExt},
};

}  // namespace

int32_t SpriteArg_Index(const RValue* args, int index) {
  // The count once the argument is read: a struct's valueOf may add sprites.
  const int32_t n = ZZGetRefIndexIn(
      args, index, kSpriteRefTag, [] { return RefTable{Sprite_GetCount(), nullptr}; }, false, false);
  const int32_t count = Sprite_GetCount();
  if (n >= 0 && n < count && !Sprite_Exists(n)) {
    Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Builtin_CurrentName(), index + 1,
                "sprite", n, count);
  }
  return n;
}

int32_t SpriteArg_FlooredImageIndex(CScriptObject* self) {
  SpriteSelf caller;
  return Sprite_Self(self, &caller) ? FrameOf(std::floor(static_cast<double>(caller.pose.image))) : -1;
}

bool GetSpriteArguments(CScriptObject* self, const RValue* args, int32_t* sprite, int32_t* frame) {
  *frame = ZZGetInt32(args, 1);
  if (*frame == -1) *frame = SpriteArg_FlooredImageIndex(self);
  *sprite = SpriteArg_Index(args, 0);
  if (Sprite_Exists(*sprite)) return true;
  Error_Raise(kNoSprite);
  return false;
}

void SpriteDrawFunctions_AppendRows(std::vector<BuiltinStandInRow>& out) {
  BuiltinStandIn_AppendRows<kRows>(out);
}
std::span<const BuiltinStandInRow> SpriteDrawFunctions_Rows() { return BuiltinStandIn_RowsInMemory<kRows>(); }
