// Sprites added, replaced, duplicated and deleted while the game runs.
//
// A file name is looked up in the save area first, then in the game bundle.
// Its first bytes say what it holds: JPEG (FF D8 FF), GIF ("GIF8") or PNG
// (89 "PNG"); sprite_add_ext also takes the packed texture formats ("fioq",
// "2zoq"). A name ending in ".zzs" (any case) is a vector sprite file, one
// ending in ".json" (any case) a skeleton. A name beginning with "http://"
// or "https://" (exact case) is a URL.
//
// sprite_add and sprite_replace load synchronously. sprite_add_ext makes a
// sprite load request (gfx/texture_load_manager.h): the file is read (now,
// or on a worker for a bundle file), decoded on a job worker, and the
// manager's Update hands the strip to CSprite::LoadFromRequest and posts the
// image-loaded event (async subtype 60). The worker callbacks touch a request
// only under the manager's lock, finding it again by id each time; they
// never touch the sprite table.
//
// Everything here but the two worker callbacks runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

class CAsyncEvent;
struct SpriteLoadRequest;

// Flags of the URL context of sprite_add and sprite_replace.
enum : int32_t {
  kSpriteUrlPrecise = 1,
  kSpriteUrlTransparent = 2,
  kSpriteUrlSmooth = 4,
  kSpriteUrlReplace = 8,  // set by sprite_replace; nothing reads it
};

// The context an HTTP download of sprite_add / sprite_replace carries
// (owned by the request and freed by its clean-up callback).
struct SpriteUrlContext {
  int32_t spriteIndex = -1;
  int32_t frameCount = 0;
  int32_t xoffset = 0;
  int32_t yoffset = 0;
  int32_t flags = 0;
};

// The context of a sprite_add_ext download: the sprite load request's id.
struct SpriteAddExtUrlContext {
  int32_t requestId = -1;
};

// sprite_add: the new index, or -1 (null name, missing file, failed load:
// the new slot is dropped again).
int32_t Sprite_Add(const char* name, int32_t frames, bool transparent, bool smooth, int32_t xoffset,
                   int32_t yoffset);
// sprite_add_ext: the new index, or -1. A missing file posts the
// image-loaded event with "status" -3, a file that cannot be started -4
// (both with "id" -1 and "http_status" 0).
int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xoffset, int32_t yoffset, bool prefetch);
// sprite_replace: true when a local file loaded into the slot (an empty
// slot gets a new sprite); false for an index outside the table, a missing
// or bad file, or a URL.
bool Sprite_Replace(int32_t index, const char* name, int32_t frames, bool transparent, bool smooth,
                    int32_t xoffset, int32_t yoffset);
// sprite_duplicate: a new slot holding a copy with bitmaps, textures and page
// entries of its own; -1 for an index that names no sprite.
int32_t Sprite_Duplicate(int32_t index);
// The sprite becomes one 64 x 64 frame showing a filled ellipse in the draw
// colour; the index, or -1 when the index names no sprite or no surface
// could be made the target.
int32_t Sprite_MakePlaceholder(int32_t index);
// A new slot from 32-bit pixels (0xAARRGGBB words); the index, or -1 (no
// slot kept) for missing pixels, a size that is not positive or more frames
// than the image can hold.
int32_t Sprite_AddFromPixels(const uint32_t* pixels, int32_t width, int32_t height, int32_t frames, bool precise,
                             bool smooth, int32_t xoffset, int32_t yoffset);
// Copies the source slot into the destination slot (an empty destination
// gets a new sprite); false when either index is outside the table or the
// source slot is empty.
bool Sprite_Assign(int32_t destination, int32_t source);

// Marks the bounding box of every active and deactivated instance of the
// running room whose sprite is the index dirty (through the world's side of
// sprite/sprite_self.h); instances that use it only as their mask are not
// touched. Every change of a sprite's geometry calls it.
void Sprite_InvalidateInstanceBBoxes(int32_t index);

// ------------------------------------------------------------ callbacks
// The result callback of a sprite_add / sprite_replace download
// (AsyncProcessCallback): the image-loaded map {"filename", "id",
// "http_status", "status"} goes to *map_index and 60 is returned; with a 200
// status and bytes the sprite (when its slot still holds one) is loaded from
// them. `context` is a SpriteUrlContext.
int32_t Sprite_OnURLLoaded(CAsyncEvent* request, void* context, int32_t* map_index);
// The clean-up callback of such a download: frees its SpriteUrlContext.
void Sprite_FreeUrlContext(CAsyncEvent* request);
// The result callback of a sprite_add_ext download (`context` is a
// SpriteAddExtUrlContext): hands the bytes to the request, or ends it in
// state 13; no event of its own (returns -1, *map_index -1).
int32_t SpriteAddExt_OnURLLoaded(CAsyncEvent* request, void* context, int32_t* map_index);

// Caller holds the manager's lock: queues the decode job for the request's
// file bytes by their first four bytes; state 14 when that cannot be done.
void SpriteAddExt_DecodeImage(SpriteLoadRequest* request);
// Worker: a bundle file read for a request (LoadSaveFileCallback; `user` is
// the request id). Takes the block.
void SpriteAddExt_OnFileRead(char* block, size_t size, void* user);
// Worker: a decoded strip for a request. Takes the pixels (memory manager
// block; null when decoding failed).
void SpriteAddExt_OnDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t request_id);

// Main thread, when a sprite is deleted: frees the frame entries its
// listed requests hold but never handed over (they are staged records, not
// yet registered page entries).
void SpriteAddExt_DropStagedFrames(int32_t sprite_index);
