// What the JSON writers share: the containers and structs on the path being
// converted and the nesting depth (per thread).
#pragma once

#include <cstdint>

// Enters the container or struct on the conversion path; false (and nothing
// entered) when it is on the path already or the path is kJsonMaxDepth deep.
bool JsonPath_Enter(const void* container);
void JsonPath_Leave(const void* container);

// Scoped entry; Entered() says whether it took.
class JsonPathScope {
 public:
  explicit JsonPathScope(const void* container) : container_(container), entered_(JsonPath_Enter(container)) {}
  ~JsonPathScope() {
    if (entered_) JsonPath_Leave(container_);
  }
  JsonPathScope(const JsonPathScope&) = delete;
  JsonPathScope& operator=(const JsonPathScope&) = delete;
  bool Entered() const { return entered_; }

 private:
  const void* container_;
  bool entered_;
};
