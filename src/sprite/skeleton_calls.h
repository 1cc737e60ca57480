// What the sprite code asks of skeleton sprites. The skeletal-animation
// folder (skeleton/, above this one) defines these functions; the engine is
// one library, so sprites reach them without knowing the class.
#pragma once

#include <cstdint>
#include <string>

class CScriptObject;
struct SpriteLoadRequest;
class CSkeletonSprite;
class CSprite;

// The skeleton of a data-file record: the texts (scrambled, json first, then
// atlas) and page_count page records of three words. Null when it does not
// build (the runtime's error is the last error).
CSkeletonSprite* SkeletonSprite_LoadFromChunk(const CSprite* sprite, const uint8_t* json, uint32_t json_length,
                                              const uint8_t* atlas, uint32_t atlas_length, const uint8_t* pages,
                                              uint32_t page_count);
// The skeleton of "dir/name.json" (or "dir/name"); null when it does not
// load.
CSkeletonSprite* SkeletonSprite_LoadFromFiles(const char* file_name);
void SkeletonSprite_Free(CSkeletonSprite* skeleton);
// A sprite load request of a skeleton: reads and parses the texts now and
// gives the request the skeleton and its page files to read (the request's
// page names and count). False when the texts do not load.
bool SkeletonSprite_StartRequest(SpriteLoadRequest* request, const char* file_name);
// The request's pages as textures, from the page files it read (or their
// decoded pixels); the request's file bytes are freed.
void SkeletonSprite_CreateRequestPages(SpriteLoadRequest* request);
// The texture load manager's skeleton jobs (user: the request id): once
// the page files are read, state 4 (decoded pixels wanted) or 6; once they
// are decoded, state 6.
void SkeletonSprite_PagesReadJob(void* user);
void SkeletonSprite_PagesDecodedJob(void* user);
// The sprite draw of a skeleton sprite (the drawing instance's state when it
// has one, else the default pose).
void SkeletonSprite_Draw(const CSprite* sprite, double frame, float x, float y, float xscale, float yscale,
                         float angle, uint32_t colour, double alpha);
int32_t SkeletonSprite_PageCount(const CSkeletonSprite* skeleton);
int32_t SkeletonSprite_PageTexture(const CSkeletonSprite* skeleton, int32_t page);
// The frames of the first animation at the game speed (0 without one).
int32_t SkeletonSprite_FirstAnimationFrames(const CSkeletonSprite* skeleton);
// The duration in seconds of the first animation (0 without one).
float SkeletonSprite_FirstAnimationDuration(const CSkeletonSprite* skeleton);
// sprite_get_info's skeleton members: "num_atlas", "atlas_textures",
// "premultiplied" and, with skeleton data, "animation_names", "skin_names",
// "bones" and "slots".
void SkeletonSprite_FillInfo(CScriptObject* info, const CSkeletonSprite* skeleton);
// The runtime's last error text.
std::string SkeletonSprite_LastError();
