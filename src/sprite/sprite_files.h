// Finding and recognising the files sprites are added from (the run-time
// sprite operations' own helpers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/load_save.h"

namespace sprite_files {

// True for a name beginning with "http://" or "https://" (exact case).
bool IsURL(const char* name);
// True when the name ends in the extension (given in lower case), compared
// without case.
bool HasExtension(const char* name, const char* extension);
// The file's full path: the save-area path when the file exists there, else
// its bundle path when it exists in the bundle (`in_bundle` set). False when
// it is in neither place (or the name is null or empty).
bool Locate(const char* name, std::string* path, bool* in_bundle);

enum class ImageContent { kNone, kJPEG, kGIF, kPNG, kPacked };
// What the first bytes say: JPEG (FF D8 FF), GIF ("GIF8"), PNG (89 "PNG"),
// the packed texture formats ("fioq", "2zoq").
ImageContent ContentOf(const uint8_t* data, size_t size);

}  // namespace sprite_files
