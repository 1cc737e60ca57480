// libFuzzer target of the overlay's readers of outside text: a section's
// Paste (clipboard text parsed as JSON and offered to its widgets), the
// command line's word splitter and each word read as a value.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/static_init.h"
#include "overlay/console.h"
#include "overlay/debug_views.h"
#include "value/rvalue.h"

namespace {

DbgSection* g_section = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StaticInit_Run();
  g_section = DebugViews_CreateSection("S");
  DebugViews_AddElement(std::make_unique<DbgWidget>(DbgWidgetKind::kSlider, "hp", nullptr));
  DebugViews_AddElement(std::make_unique<DbgWidget>(DbgWidgetKind::kWatch, nullptr, nullptr));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A terminated copy of exactly the input, so a read past it is caught.
  std::vector<char> text(data, data + size);
  text.push_back(0);
  DbgSection_PasteText(g_section, text.data());
  std::vector<char> line = text;
  for (char* word : Console_Tokenise(line.data())) {
    RValue v;
    Console_ParseArgument(&v, word);
    RValue_Free(&v);
  }
  return 0;
}
