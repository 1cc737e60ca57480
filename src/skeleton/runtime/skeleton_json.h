// Reads skeleton data from the skeleton JSON text (versions 4.0 and 4.1 of
// the format), animations included.
#pragma once

#include "skeleton/runtime/attachments.h"
#include "skeleton/runtime/skin.h"

namespace skel {

class SkeletonJson {
 public:
  // Attachments come from the atlas (its attachment loader) or from the
  // given loader, which the reader does not own.
  explicit SkeletonJson(Atlas* atlas);
  explicit SkeletonJson(AttachmentLoader* loader);
  ~SkeletonJson();
  SkeletonJson(const SkeletonJson&) = delete;
  SkeletonJson& operator=(const SkeletonJson&) = delete;

  // The data, or null with error() set and the text passed to the error
  // hook. length is the text's size in bytes (a NUL ends it early). The
  // data's memory comes through the allocator hooks; json-c's parse tree
  // (its own malloc) is freed before the call returns.
  SkeletonData* readSkeletonData(const char* json, size_t length);
  SkeletonData* readSkeletonData(std::string_view json) { return readSkeletonData(json.data(), json.size()); }
  const String& error() const { return error_; }

  float scale = 1;  // applied to every length and position read

 private:
  AttachmentLoader* loader_;
  Owned<AtlasAttachmentLoader> ownLoader_;
  String error_;
};

}  // namespace skel
