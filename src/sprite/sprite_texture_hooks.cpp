// The sprite layer's hooks of the texture load manager.
#include "sprite/sprite_texture_hooks.h"

#include "sprite/skeleton_calls.h"

#include "gfx/texture_load_manager.h"
#include "gfx/texture_table.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"

namespace {

bool SpriteExists(int32_t index) { return Sprite_Exists(index); }

// The texture of the first frame's page entry; for a sprite without page
// entries its first frame texture; -1 for none.
int32_t FirstFrameTexture(int32_t index) {
  const CSprite* s = Sprite_Get(index);
  if (s == nullptr) return -1;
  if (s->HasPages()) {
    TPE entry;
    if (s->tpes[0] != nullptr && TexturePages_Read(s->tpes[0], &entry)) return entry.texture;
    return -1;
  }
  if (s->frameCount > 0 && !s->textures.empty()) return s->textures[0];
  return -1;
}

bool LoadFromRequest(int32_t index, SpriteLoadRequest* request) {
  CSprite* s = Sprite_Get(index);
  return s != nullptr && s->LoadFromRequest(request);
}

}  // namespace

void Sprite_InstallTextureLoadHooks() {
  TextureLoadSpriteHooks hooks;
  hooks.exists = SpriteExists;
  hooks.firstFrameTexture = FirstFrameTexture;
  hooks.loadFromRequest = LoadFromRequest;
  TextureLoadManager_SetSpriteHooks(hooks);
  // A skeleton request's page jobs, and the freeing of a skeleton the
  // sprite did not take.
  TextureLoadSkeletonHooks skeleton;
  skeleton.pagesReadJob = SkeletonSprite_PagesReadJob;
  skeleton.pagesDecodedJob = SkeletonSprite_PagesDecodedJob;
  skeleton.destroySkeleton = SkeletonSprite_Free;
  TextureLoadManager_SetSkeletonHooks(skeleton);
}
