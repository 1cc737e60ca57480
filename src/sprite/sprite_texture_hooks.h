// What the renderer's texture load manager asks of sprites (it may not
// include the sprite layer): whether an index names a sprite, a sprite's
// first-frame texture (the fallback sprite), and making a sprite from a
// finished sprite load request. Installed at start-up.
#pragma once

// Installs the hooks on the texture load manager (nothing without one).
void Sprite_InstallTextureLoadHooks();
