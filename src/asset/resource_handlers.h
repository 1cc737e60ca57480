// The handlers of the asset built-in family (registered by
// Resource_InitFunctions in asset/resource_functions.cpp).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

// Gives all the asset handlers one signature through a macro, so adding a built-in here takes one
// line. A handler gets its inputs as args, with argc telling how many there are, and hands its
// answer back by writing to result rather than by returning. The room handlers check argc before
// they read an argument, then turn argument 0 into a room index and look the room up in the room
// table. A handler that leaves early keeps whatever result held by then, which is why some write
// their failure value first.
#define ASSET_HANDLER(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)

// Lookup.
ASSET_HANDLER(F_AssetGetIndex);
ASSET_HANDLER(F_AssetGetType);
ASSET_HANDLER(F_AssetGetIds);

// Tags.
ASSET_HANDLER(F_TagGetAssetIds);
ASSET_HANDLER(F_TagGetAssets);
ASSET_HANDLER(F_AssetGetTags);
ASSET_HANDLER(F_AssetAddTags);
ASSET_HANDLER(F_AssetRemoveTags);
ASSET_HANDLER(F_AssetHasTags);
ASSET_HANDLER(F_AssetHasAnyTag);
ASSET_HANDLER(F_AssetClearTags);

// Sprite queries and settings.
ASSET_HANDLER(F_SpriteExists);
ASSET_HANDLER(F_SpriteGetName);
ASSET_HANDLER(F_SpriteGetNumber);
ASSET_HANDLER(F_SpriteGetWidth);
ASSET_HANDLER(F_SpriteGetHeight);
ASSET_HANDLER(F_SpriteGetXOffset);
ASSET_HANDLER(F_SpriteGetYOffset);
ASSET_HANDLER(F_SpriteGetBBoxMode);
ASSET_HANDLER(F_SpriteGetBBoxLeft);
ASSET_HANDLER(F_SpriteGetBBoxRight);
ASSET_HANDLER(F_SpriteGetBBoxTop);
ASSET_HANDLER(F_SpriteGetBBoxBottom);
ASSET_HANDLER(F_SpriteGetSpeed);
ASSET_HANDLER(F_SpriteGetSpeedType);
ASSET_HANDLER(F_SpriteSetSpeed);
ASSET_HANDLER(F_SpriteSetOffset);
ASSET_HANDLER(F_SpriteSetBBoxMode);
ASSET_HANDLER(F_SpriteSetBBox);
ASSET_HANDLER(F_SpriteCollisionMask);
ASSET_HANDLER(F_SpriteGetNineSlice);
ASSET_HANDLER(F_SpriteSetNineSlice);
ASSET_HANDLER(F_SpriteNineSliceCreate);
ASSET_HANDLER(F_SpriteSetCacheSize);
ASSET_HANDLER(F_SpriteSetCacheSizeExt);
ASSET_HANDLER(F_SpriteGetTpe);

// Fonts.
ASSET_HANDLER(F_FontExists);
ASSET_HANDLER(F_FontGetName);
ASSET_HANDLER(F_FontGetFontName);
ASSET_HANDLER(F_FontGetSize);
ASSET_HANDLER(F_FontGetBold);
ASSET_HANDLER(F_FontGetItalic);
ASSET_HANDLER(F_FontGetFirst);
ASSET_HANDLER(F_FontGetLast);
ASSET_HANDLER(F_FontAddEnableAa);
ASSET_HANDLER(F_FontAddGetEnableAa);
ASSET_HANDLER(F_FontAdd);
ASSET_HANDLER(F_FontAddSprite);
ASSET_HANDLER(F_FontAddSpriteExt);
ASSET_HANDLER(F_FontReplaceSprite);
ASSET_HANDLER(F_FontReplaceSpriteExt);
ASSET_HANDLER(F_FontDelete);
ASSET_HANDLER(F_FontSetCacheSize);

// Paths.
ASSET_HANDLER(F_PathExists);
ASSET_HANDLER(F_PathGetName);
ASSET_HANDLER(F_PathGetLength);
ASSET_HANDLER(F_PathGetKind);
ASSET_HANDLER(F_PathGetClosed);
ASSET_HANDLER(F_PathGetPrecision);
ASSET_HANDLER(F_PathGetNumber);
ASSET_HANDLER(F_PathGetPointX);
ASSET_HANDLER(F_PathGetPointY);
ASSET_HANDLER(F_PathGetPointSpeed);
ASSET_HANDLER(F_PathGetX);
ASSET_HANDLER(F_PathGetY);
ASSET_HANDLER(F_PathGetSpeed);
ASSET_HANDLER(F_PathSetKind);
ASSET_HANDLER(F_PathSetClosed);
ASSET_HANDLER(F_PathSetPrecision);
ASSET_HANDLER(F_PathAdd);
ASSET_HANDLER(F_PathDuplicate);
ASSET_HANDLER(F_PathAssign);
ASSET_HANDLER(F_PathAppend);
ASSET_HANDLER(F_PathDelete);
ASSET_HANDLER(F_PathAddPoint);
ASSET_HANDLER(F_PathInsertPoint);
ASSET_HANDLER(F_PathChangePoint);
ASSET_HANDLER(F_PathDeletePoint);
ASSET_HANDLER(F_PathClearPoints);
ASSET_HANDLER(F_PathReverse);
ASSET_HANDLER(F_PathMirror);
ASSET_HANDLER(F_PathFlip);
ASSET_HANDLER(F_PathRotate);
ASSET_HANDLER(F_PathRescale);
ASSET_HANDLER(F_PathShift);

// Sprite creation, copying and saving.
ASSET_HANDLER(F_SpriteAdd);
ASSET_HANDLER(F_SpriteAddExt);
ASSET_HANDLER(F_SpriteReplace);
ASSET_HANDLER(F_SpriteCreateFromSurface);
ASSET_HANDLER(F_SpriteAddFromSurface);
ASSET_HANDLER(F_SpriteSetAlphaFromSprite);
ASSET_HANDLER(F_SpriteDuplicate);
ASSET_HANDLER(F_SpriteAssign);
ASSET_HANDLER(F_SpriteMerge);
ASSET_HANDLER(F_SpriteDelete);
ASSET_HANDLER(F_SpriteSave);
ASSET_HANDLER(F_SpriteSaveStrip);

// Texture groups and prefetching.
ASSET_HANDLER(F_SpritePrefetch);
ASSET_HANDLER(F_SpriteFlush);
ASSET_HANDLER(F_SpritePrefetchMulti);
ASSET_HANDLER(F_SpriteFlushMulti);
ASSET_HANDLER(F_TextureIsReady);
ASSET_HANDLER(F_TexturePrefetch);
ASSET_HANDLER(F_TextureFlush);
ASSET_HANDLER(F_TexturegroupGetTextures);
ASSET_HANDLER(F_TexturegroupGetSprites);
ASSET_HANDLER(F_TexturegroupGetFonts);
ASSET_HANDLER(F_TexturegroupGetTilesets);
ASSET_HANDLER(F_TexturegroupGetNames);
ASSET_HANDLER(F_TexturegroupLoad);
ASSET_HANDLER(F_TexturegroupUnload);
ASSET_HANDLER(F_TexturegroupGetStatus);
ASSET_HANDLER(F_TexturegroupSetMode);
ASSET_HANDLER(F_TextureDebugMessages);

// Scripts and timelines.
ASSET_HANDLER(F_ScriptExists);
ASSET_HANDLER(F_ScriptGetName);
// Also the console's way to call a function by its id.
ASSET_HANDLER(F_ScriptExecute);
ASSET_HANDLER(F_ScriptExecuteExt);
ASSET_HANDLER(F_TimelineExists);
ASSET_HANDLER(F_TimelineGetName);
ASSET_HANDLER(F_TimelineAdd);
ASSET_HANDLER(F_TimelineDelete);
ASSET_HANDLER(F_TimelineMomentClear);
ASSET_HANDLER(F_TimelineClear);
ASSET_HANDLER(F_TimelineMomentAddScript);
ASSET_HANDLER(F_TimelineSize);
ASSET_HANDLER(F_TimelineMaxMoment);

// Objects.
ASSET_HANDLER(F_ObjectExists);
ASSET_HANDLER(F_ObjectGetName);
ASSET_HANDLER(F_ObjectGetSprite);
ASSET_HANDLER(F_ObjectGetSolid);
ASSET_HANDLER(F_ObjectGetVisible);
ASSET_HANDLER(F_ObjectGetPersistent);
ASSET_HANDLER(F_ObjectGetMask);
ASSET_HANDLER(F_ObjectGetParent);
ASSET_HANDLER(F_ObjectGetPhysics);
ASSET_HANDLER(F_ObjectIsAncestor);
ASSET_HANDLER(F_ObjectSetSprite);
ASSET_HANDLER(F_ObjectSetSolid);
ASSET_HANDLER(F_ObjectSetVisible);
ASSET_HANDLER(F_ObjectSetPersistent);
ASSET_HANDLER(F_ObjectSetMask);

// Rooms.
ASSET_HANDLER(F_RoomExists);
ASSET_HANDLER(F_RoomGetName);
// Arguments 1 to 5 are optional flags that count as true when absent. A missing room leaves result
// untouched.
ASSET_HANDLER(F_RoomGetInfo);
// Reads the width before it takes the room pointer: a struct's valueOf may run during the read and
// free the room, so the room is looked up again by index afterwards.
ASSET_HANDLER(F_RoomSetWidth);
ASSET_HANDLER(F_RoomSetHeight);
ASSET_HANDLER(F_RoomSetPersistent);
ASSET_HANDLER(F_RoomSetBackgroundColour);
// Needs seven arguments: room, view, visible, then x, y, width and height of the port. All are
// read before the first field is written, so a throw among the numbers leaves the view unchanged.
ASSET_HANDLER(F_RoomSetViewport);
// Answers an array of five numbers, visible first as 1 or 0. A missing room or view gives five
// zeros, the same shape, so check room and view beforehand to tell the cases apart.
ASSET_HANDLER(F_RoomGetViewport);
ASSET_HANDLER(F_RoomSetViewEnabled);
ASSET_HANDLER(F_RoomAdd);
// Answers the new index, or -1 on failure. It clears room_owned on the copy's cameras so that they
// survive the end of the current room.
ASSET_HANDLER(F_RoomDuplicate);
// Frees the room it replaces, so no CRoom pointer to the destination may be kept across the call.
// Assigning a room to itself leaves an empty room under the same name.
ASSET_HANDLER(F_RoomAssign);
// Takes room, x, y and object. The result starts as an instance reference to -1 and stays so
// unless a record is added.
ASSET_HANDLER(F_RoomInstanceAdd);
ASSET_HANDLER(F_RoomInstanceClear);
// Answers -1 for a missing room or view as well as for a view whose camera_id is -1.
ASSET_HANDLER(F_RoomGetCamera);
ASSET_HANDLER(F_RoomSetCamera);

// Layer effects.
ASSET_HANDLER(F_FxCreate);
ASSET_HANDLER(F_FxGetName);
ASSET_HANDLER(F_FxGetParameterNames);
ASSET_HANDLER(F_FxGetParameter);
ASSET_HANDLER(F_FxGetParameters);
ASSET_HANDLER(F_FxGetSingleLayer);
ASSET_HANDLER(F_FxSetParameter);
ASSET_HANDLER(F_FxSetParameters);
ASSET_HANDLER(F_FxSetSingleLayer);
ASSET_HANDLER(F_LayerSetFx);
ASSET_HANDLER(F_LayerGetFx);
ASSET_HANDLER(F_LayerClearFx);
ASSET_HANDLER(F_LayerEnableFx);
ASSET_HANDLER(F_LayerFxIsEnabled);
