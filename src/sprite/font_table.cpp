// The font table, the current draw font and the text state reset.
#include "sprite/font_table.h"

#include <cstring>
#include <utility>
#include <vector>

#include "gfx/primitives.h"
#include "sprite/font.h"
#include "sprite/font_effects.h"
#include "sprite/font_internal.h"
#include "sprite/text_draw.h"

namespace {

struct FontTable {
  CFont** fonts = nullptr;
  char** names = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
};

struct CurrentFontState {
  int32_t index = -1;
  CFont* current = nullptr;
  CFont* defaultFont = nullptr;
};

FontTable g_table;
CurrentFontState g_current;
bool g_addAntialias = true;

// The fonts let go while a text draw holds them.
struct LetGo {
  int32_t holds = 0;
  std::vector<CFont*> fonts;
};
LetGo g_letGo;

constexpr int32_t kGrowBy = 5;
const char kUndefined[] = "<undefined>";

bool InRange(int32_t index) { return index >= 0 && index < g_table.count; }

void Resize(int32_t capacity) {
  CFont** fonts = new CFont*[static_cast<size_t>(capacity)]();
  char** names = new char*[static_cast<size_t>(capacity)]();
  const int32_t keep = g_table.count < capacity ? g_table.count : capacity;
  for (int32_t i = 0; i < keep; ++i) {
    fonts[i] = g_table.fonts[i];
    names[i] = g_table.names[i];
  }
  delete[] g_table.fonts;
  delete[] g_table.names;
  g_table.fonts = fonts;
  g_table.names = names;
  g_table.capacity = capacity;
}

}  // namespace

namespace font_internal {

// Destroys every font and both arrays (Font_Init's step 3).
void DestroyTable() {
  for (int32_t i = 0; i < g_table.count; ++i) {
    delete g_table.fonts[i];
    FreeName(&g_table.names[i]);
  }
  delete[] g_table.fonts;
  delete[] g_table.names;
  g_table = FontTable{};
  // The resolved pointer may name a font just destroyed.
  g_current.current = nullptr;
}

// Sizes the table for a FONT chunk of n slots (all empty).
void SizeTable(int32_t n) {
  DestroyTable();
  if (n <= 0) return;
  Resize(n);
  g_table.count = n;
}

}  // namespace font_internal

int32_t Font_GetCount() { return g_table.count; }

bool Font_Exists(int32_t index) { return InRange(index) && g_table.fonts[index] != nullptr; }

CFont* Font_Get(int32_t index) { return InRange(index) ? g_table.fonts[index] : nullptr; }

const char* Font_GetName(int32_t index) {
  if (!Font_Exists(index) || g_table.names[index] == nullptr) return kUndefined;
  return g_table.names[index];
}

int32_t Font_Find(const char* name) {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < g_table.count; ++i) {
    if (g_table.fonts[i] != nullptr && g_table.names[i] != nullptr && std::strcmp(g_table.names[i], name) == 0) {
      return i;
    }
  }
  return -1;
}

void Font_ListIndices(std::vector<int32_t>* out) {
  for (int32_t i = 0; i < g_table.count; ++i) {
    if (g_table.fonts[i] != nullptr) out->push_back(i);
  }
}

int32_t Font_CountValid() {
  int32_t n = 0;
  for (int32_t i = 0; i < g_table.count; ++i) n += g_table.fonts[i] != nullptr ? 1 : 0;
  return n;
}

bool Font_Delete(int32_t index) {
  if (!Font_Exists(index)) return false;
  CFont* font = g_table.fonts[index];
  g_table.fonts[index] = nullptr;
  font_internal::FreeName(&g_table.names[index]);
  if (g_current.current == font) g_current.current = nullptr;
  Font_Destroy(font);
  return true;
}

FontUseHold::FontUseHold() { ++g_letGo.holds; }

FontUseHold::~FontUseHold() {
  if (g_letGo.holds == 1) {
    // Still held while destroying: nothing a font's destructor does comes
    // back here, but a queue made meanwhile waits for the next round.
    while (!g_letGo.fonts.empty()) {
      const std::vector<CFont*> fonts = std::move(g_letGo.fonts);
      g_letGo.fonts.clear();
      for (CFont* font : fonts) delete font;
    }
  }
  --g_letGo.holds;
}

void Font_Destroy(CFont* font) {
  if (font == nullptr) return;
  if (g_letGo.holds > 0) {
    g_letGo.fonts.push_back(font);
    return;
  }
  delete font;
}

int32_t Font_TakeSlot() {
  if (g_table.count == g_table.capacity) Resize(g_table.capacity + kGrowBy);
  const int32_t index = g_table.count++;
  g_table.fonts[index] = nullptr;
  font_internal::FreeName(&g_table.names[index]);
  return index;
}

void Font_GiveBackSlot() {
  if (g_table.count <= 0) return;
  const int32_t index = --g_table.count;
  g_table.fonts[index] = nullptr;
  font_internal::FreeName(&g_table.names[index]);
}

void Font_SetSlot(int32_t index, CFont* font, const char* nameOrNull) {
  if (!InRange(index)) return;
  // The font drawn with now follows its slot to the new font: the old one
  // is the caller's to destroy.
  CFont* old = g_table.fonts[index];
  if (old != nullptr && g_current.current == old) g_current.current = font;
  g_table.fonts[index] = font;
  if (nameOrNull != nullptr) {
    font_internal::FreeName(&g_table.names[index]);
    g_table.names[index] = font_internal::CopyName(nameOrNull);
  }
}

void Font_Init() {
  font_internal::DestroyTable();
  // The default font's texture lives in the texture table, which is emptied
  // with the data file: the font goes too and is made again when needed.
  Font_DestroyDefault();
  Font_ResetSDFShaders();
  font_internal::StartFreeType();
}

// ------------------------------------------------------------ current font

void Font_SetCurrent(int32_t index) {
  if (Font_Exists(index)) {
    g_current.index = index;
    return;
  }
  Font_CreateDefault();
  g_current.index = -1;
}

int32_t Font_GetCurrent() { return g_current.index; }

CFont* Font_SelectCurrent() {
  if (Font_Exists(g_current.index)) {
    g_current.current = g_table.fonts[g_current.index];
  } else {
    Font_CreateDefault();
    g_current.current = g_current.defaultFont;
  }
  return g_current.current;
}

CFont* Font_Current() { return g_current.current; }

CFont* Font_Default() { return g_current.defaultFont; }

namespace font_internal {
CFont* CreateBuiltinFont();
CFont* CreateDebugFont();
bool IsVersion2Game();
}  // namespace font_internal

void Font_CreateDefault() {
  if (g_current.defaultFont != nullptr) return;
  g_current.defaultFont =
      font_internal::IsVersion2Game() ? font_internal::CreateBuiltinFont() : font_internal::CreateDebugFont();
}

void Font_DestroyDefault() {
  if (g_current.current == g_current.defaultFont) g_current.current = nullptr;
  delete g_current.defaultFont;
  g_current.defaultFont = nullptr;
}

void Text_ResetState() {
  g_current.index = -1;
  Text_SetHAlign(0);
  Text_SetVAlign(0);
  GR_Draw_SetAlpha(1.0);
  GR_Draw_SetColour(0xFFFFFFFFu);
}

void Font_SetAddAntialias(bool on) { g_addAntialias = on; }
bool Font_GetAddAntialias() { return g_addAntialias; }
