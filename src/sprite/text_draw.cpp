#include "sprite/text_draw.h"

namespace {

// The text state (main thread only).
struct TextState {
  int32_t halign = 0;
  int32_t valign = 0;
};
TextState s_text;

}  // namespace

void Text_SetHAlign(int32_t align) { s_text.halign = align == 1 || align == 2 ? align : 0; }
int32_t Text_GetHAlign() { return s_text.halign; }
void Text_SetVAlign(int32_t align) { s_text.valign = align == 1 || align == 2 ? align : 0; }
int32_t Text_GetVAlign() { return s_text.valign; }
